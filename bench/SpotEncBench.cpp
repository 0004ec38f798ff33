// SpotEnc's processBlock: stereo in, third order out, 48 kHz, 512-sample blocks.
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

namespace
{
    constexpr int blockSize = 512;
    constexpr double sampleRate = 48000.0;

    void encode (benchmark::State& state, bool moving)
    {
        // This is declared before the processor, so JUCE's message system exists while the
        // processor is built and is torn down only after the processor is gone.
        juce::ScopedJuceInitialiser_GUI juce;
        SpotEncAudioProcessor processor;
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);

        juce::AudioBuffer<float> buffer (16, blockSize);
        juce::AudioBuffer<float> input (2, blockSize);
        // The fixed seed gives the same noise, between -0.5 and 0.5, in each run, so timings
        // compare on equal input.
        juce::Random random (1);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                input.setSample (c, i, random.nextFloat() - 0.5f);
        juce::MidiBuffer midi;
        auto* azimuth = processor.getParameters().getParameter ("azimuth");
        auto* width = processor.getParameters().getParameter ("width");
        width->setValueNotifyingHost (width->convertTo0to1 (40.0f));
        float angle = 0.0f;

        // The refill is needed because processBlock() writes its output into the same buffer, over
        // the two input channels.
        for (auto _ : state)
        {
            // What a host does per block: fill the input, move the automated parameter.
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, input, c, 0, blockSize);
            if (moving)
            {
                // The angle wraps from 179 to -180, one degree further round the circle, so the
                // source turns steadily without a jump, 360 blocks per turn.
                angle = angle >= 179.0f ? -180.0f : angle + 1.0f;
                azimuth->setValueNotifyingHost (azimuth->convertTo0to1 (angle));
            }

            processor.processBlock (buffer, midi);
            benchmark::DoNotOptimize (buffer.getReadPointer (15));
        }

        // The rate is frames per second and the inversion makes it time per frame: a block taking
        // 51.2 µs shows as 100 ns.
        state.counters["ns_per_frame"] = benchmark::Counter ((double) blockSize,
            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }

    void BM_SpotEncMovingSource (benchmark::State& state) { encode (state, true); }
    void BM_SpotEncSteadySource (benchmark::State& state) { encode (state, false); }
}

BENCHMARK (BM_SpotEncMovingSource);
BENCHMARK (BM_SpotEncSteadySource);
BENCHMARK_MAIN();
