// ToneShape's processBlock at third order (16 channels), 48 kHz, 512-sample blocks, all
// eight bands active: steady, and with every band gliding all the time.
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

namespace
{
    constexpr int blockSize = 512;
    constexpr double sampleRate = 48000.0;

    void equalise (benchmark::State& state, bool gliding)
    {
        juce::ScopedJuceInitialiser_GUI juce;
        ToneShapeAudioProcessor processor;
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);

        auto& parameters = processor.getParameters();
        std::vector<juce::RangedAudioParameter*> gains;
        for (int k = 0; k < ToneShapeAudioProcessor::numBands; ++k)
        {
            auto* gain = parameters.getParameter ("EQ" + juce::String (k) + "_dBgain");
            gain->setValueNotifyingHost (gain->convertTo0to1 (3.0f));
            gains.push_back (gain);
        }

        juce::AudioBuffer<float> input (16, blockSize), buffer (16, blockSize);
        juce::Random random (1);
        for (int c = 0; c < 16; ++c)
            for (int i = 0; i < blockSize; ++i)
                input.setSample (c, i, 0.5f * (random.nextFloat() - 0.5f));
        juce::MidiBuffer midi;

        // Settle: the order is detected and the first glide is over.
        for (int i = 0; i < 20; ++i)
        {
            buffer.makeCopyOf (input, true);
            processor.processBlock (buffer, midi);
        }

        float gainDb = 3.0f;

        for (auto _ : state)
        {
            for (int c = 0; c < 16; ++c)
                buffer.copyFrom (c, 0, input, c, 0, blockSize);

            if (gliding)
            {
                // A new target for every band in every block: each block glides throughout.
                gainDb = gainDb > 6.0f ? -6.0f : gainDb + 0.5f;
                for (auto* gain : gains)
                    gain->setValueNotifyingHost (gain->convertTo0to1 (gainDb));
            }

            processor.processBlock (buffer, midi);
            benchmark::DoNotOptimize (buffer.getReadPointer (15));
        }

        state.counters["ns_per_frame"] = benchmark::Counter ((double) blockSize,
            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }

    void BM_ToneShapeAllBandsGliding (benchmark::State& state) { equalise (state, true); }
    void BM_ToneShapeSteadyBands (benchmark::State& state) { equalise (state, false); }
}

BENCHMARK (BM_ToneShapeAllBandsGliding);
BENCHMARK (BM_ToneShapeSteadyBands);
BENCHMARK_MAIN();
