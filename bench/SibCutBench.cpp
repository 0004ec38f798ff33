// SibCut's processBlock at third order (16 channels in and out), 48 kHz, 512-sample
// blocks: steady settings, and a virtual microphone and band moved every block; and the
// band splitter's share of it (split and recombine of 16 channels) on its own, steady and
// over the two blocks of a crossfade (the band moved far: the old network and the new one
// both run).
#include "BandSplitter.h"
#include "PluginProcessor.h"

#include <vector>

#include <benchmark/benchmark.h>

namespace
{
    constexpr int blockSize = 512;
    constexpr double sampleRate = 48000.0;

    void deEss (benchmark::State& state, bool moving)
    {
        juce::ScopedJuceInitialiser_GUI juce;
        SibCutAudioProcessor processor;
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);

        auto& parameters = processor.getParameters();
        const auto set = [&] (const char* id, float value)
        {
            auto* parameter = parameters.getParameter (id);
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        };
        set ("virtualMicFocus", 100.0f);
        set ("threshold", -40.0f);

        juce::AudioBuffer<float> buffer (16, blockSize);
        juce::AudioBuffer<float> input (16, blockSize);
        juce::Random random (1);
        for (int c = 0; c < 16; ++c)
            for (int i = 0; i < blockSize; ++i)
                input.setSample (c, i, 0.5f * (random.nextFloat() - 0.5f));
        juce::MidiBuffer midi;
        float angle = 0.0f;
        float centre = 4000.0f;

        for (auto _ : state)
        {
            // What a host does per block: fill the input, move the automated parameters.
            for (int c = 0; c < 16; ++c)
                buffer.copyFrom (c, 0, input, c, 0, blockSize);
            if (moving)
            {
                angle = angle >= 179.0f ? -180.0f : angle + 1.0f;
                centre = centre >= 8000.0f ? 4000.0f : centre + 10.0f;
                set ("virtualMicAzimuth", angle);
                set ("bandCentre", centre);
            }

            processor.processBlock (buffer, midi);
            benchmark::DoNotOptimize (buffer.getReadPointer (15));
        }

        state.counters["ns_per_frame"] = benchmark::Counter ((double) blockSize,
            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }

    void BM_SibCutSteady (benchmark::State& state) { deEss (state, false); }
    void BM_SibCutMovingMicAndBand (benchmark::State& state) { deEss (state, true); }

    void splitBands (benchmark::State& state, bool crossfading)
    {
        BandSplitter splitter;
        splitter.prepare (sampleRate, blockSize, 16);
        splitter.setBand (5000.0f, 1.0f);
        splitter.restart (16);

        juce::AudioBuffer<float> input (16, blockSize), buffer (16, blockSize);
        juce::Random random (2);
        for (int c = 0; c < 16; ++c)
            for (int i = 0; i < blockSize; ++i)
                input.setSample (c, i, 0.5f * (random.nextFloat() - 0.5f));
        const std::vector<float> gains (blockSize, 0.5f);

        const auto block = [&]
        {
            buffer.makeCopyOf (input, true);
            splitter.copyInput (buffer, 16, blockSize);
            splitter.split (blockSize, 16);
            splitter.combine (buffer, blockSize, 16, gains.data(), false);
            benchmark::DoNotOptimize (buffer.getReadPointer (15));
        };

        bool low = false;

        for (auto _ : state)
        {
            if (! crossfading)
            {
                block();
                continue;
            }

            // The band moves between 5 kHz and 1 kHz: the network crossfades over the two
            // timed blocks; the block after them (its last step) is not timed.
            state.PauseTiming();
            low = ! low;
            splitter.setBand (low ? 1000.0f : 5000.0f, 1.0f);
            state.ResumeTiming();

            block();
            block();

            state.PauseTiming();
            block();
            state.ResumeTiming();
        }

        state.counters["ns_per_frame"] = benchmark::Counter ((double) ((crossfading ? 2 : 1) * blockSize),
            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }

    void BM_SibCutBandSplitterOnly (benchmark::State& state) { splitBands (state, false); }
    void BM_SibCutBandSplitterCrossfading (benchmark::State& state) { splitBands (state, true); }
}

BENCHMARK (BM_SibCutSteady);
BENCHMARK (BM_SibCutMovingMicAndBand);
BENCHMARK (BM_SibCutBandSplitterOnly);
BENCHMARK (BM_SibCutBandSplitterCrossfading);
BENCHMARK_MAIN();
