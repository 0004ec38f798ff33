// LevelSquash's processBlock: third order (16 channels), 48 kHz, 512-sample blocks.
#include "PluginProcessor.h"

#include "DynamicsBench.h"

namespace
{
    // Both cases go through the same templated run and differ only in the float passed: 1 here, 0
    // in the peak case below.
    void BM_LevelSquashCompressingRms (benchmark::State& state)  { DynamicsBench::run<LevelSquashAudioProcessor> (state, 1.0f); }
    void BM_LevelSquashCompressingPeak (benchmark::State& state) { DynamicsBench::run<LevelSquashAudioProcessor> (state, 0.0f); }
}

BENCHMARK (BM_LevelSquashCompressingRms);
BENCHMARK (BM_LevelSquashCompressingPeak);
BENCHMARK_MAIN();
