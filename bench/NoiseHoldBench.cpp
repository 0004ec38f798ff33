// NoiseHold's processBlock: third order (16 channels), 48 kHz, 512-sample blocks.
#include "PluginProcessor.h"

#include "DynamicsBench.h"

namespace
{
    void BM_NoiseHoldExpandingRms (benchmark::State& state)  { DynamicsBench::run<NoiseHoldAudioProcessor> (state, 1.0f); }
    void BM_NoiseHoldExpandingPeak (benchmark::State& state) { DynamicsBench::run<NoiseHoldAudioProcessor> (state, 0.0f); }
}

// Registration happens during static initialisation, before main runs the cases, so a function
// without its own line here would never be timed.
BENCHMARK (BM_NoiseHoldExpandingRms);
BENCHMARK (BM_NoiseHoldExpandingPeak);
BENCHMARK_MAIN();
