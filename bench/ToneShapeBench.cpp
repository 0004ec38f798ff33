// ToneShape's processBlock at third order (16 channels), 48 kHz, 512-sample blocks, all
// eight bands active: steady; with every band gliding on a straight line all the time (a
// new gain in every block, so that every block also decides eight new lines); the two
// blocks of a crossfade of the chain (a band's type changed: all eight bands run as the
// old chain and as the new one); and a notch whose Q jumps between 0.1 and 10 in every
// block (each block decides a line in the coefficients, after the checks of the line in
// gain, zeros and poles and of the crossfade, and glides on it).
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

    void BM_ToneShapeChainCrossfading (benchmark::State& state)
    {
        juce::ScopedJuceInitialiser_GUI juce;
        ToneShapeAudioProcessor processor;
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);

        auto& parameters = processor.getParameters();
        for (int k = 0; k < ToneShapeAudioProcessor::numBands; ++k)
        {
            auto* gain = parameters.getParameter ("EQ" + juce::String (k) + "_dBgain");
            gain->setValueNotifyingHost (gain->convertTo0to1 (3.0f));
        }
        auto* type = parameters.getParameter ("EQ4_type");

        juce::AudioBuffer<float> input (16, blockSize), buffer (16, blockSize);
        juce::Random random (1);
        for (int c = 0; c < 16; ++c)
            for (int i = 0; i < blockSize; ++i)
                input.setSample (c, i, 0.5f * (random.nextFloat() - 0.5f));
        juce::MidiBuffer midi;

        const auto block = [&]
        {
            for (int c = 0; c < 16; ++c)
                buffer.copyFrom (c, 0, input, c, 0, blockSize);
            processor.processBlock (buffer, midi);
            benchmark::DoNotOptimize (buffer.getReadPointer (15));
        };

        for (int i = 0; i < 20; ++i)
            block();

        bool lowPass = false;

        for (auto _ : state)
        {
            // Band 5 turns from a peak into a low pass and back: the chain crossfades over
            // the two timed blocks; the block after them (its last step) is not timed.
            state.PauseTiming();
            lowPass = ! lowPass;
            type->setValueNotifyingHost (type->convertTo0to1 (lowPass ? 3.0f : 2.0f));
            state.ResumeTiming();

            block();
            block();

            state.PauseTiming();
            block();
            state.ResumeTiming();
        }

        state.counters["ns_per_frame"] = benchmark::Counter ((double) (2 * blockSize),
            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }
}

namespace
{
    void BM_ToneShapeNotchQJumping (benchmark::State& state)
    {
        juce::ScopedJuceInitialiser_GUI juce;
        ToneShapeAudioProcessor processor;
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);

        auto& parameters = processor.getParameters();
        for (int k = 0; k < ToneShapeAudioProcessor::numBands; ++k)
        {
            auto* gain = parameters.getParameter ("EQ" + juce::String (k) + "_dBgain");
            gain->setValueNotifyingHost (gain->convertTo0to1 (3.0f));
        }
        auto* type = parameters.getParameter ("EQ3_type");
        type->setValueNotifyingHost (type->convertTo0to1 (6.0f));  // band 4: a notch at 500 Hz
        auto* q = parameters.getParameter ("EQ3_Q");

        juce::AudioBuffer<float> input (16, blockSize), buffer (16, blockSize);
        juce::Random random (1);
        for (int c = 0; c < 16; ++c)
            for (int i = 0; i < blockSize; ++i)
                input.setSample (c, i, 0.5f * (random.nextFloat() - 0.5f));
        juce::MidiBuffer midi;

        for (int i = 0; i < 20; ++i)
        {
            buffer.makeCopyOf (input, true);
            processor.processBlock (buffer, midi);
        }

        bool high = false;

        for (auto _ : state)
        {
            for (int c = 0; c < 16; ++c)
                buffer.copyFrom (c, 0, input, c, 0, blockSize);

            high = ! high;
            q->setValueNotifyingHost (q->convertTo0to1 (high ? 10.0f : 0.1f));

            processor.processBlock (buffer, midi);
            benchmark::DoNotOptimize (buffer.getReadPointer (15));
        }

        state.counters["ns_per_frame"] = benchmark::Counter ((double) blockSize,
            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }
}

BENCHMARK (BM_ToneShapeAllBandsGliding);
BENCHMARK (BM_ToneShapeSteadyBands);
BENCHMARK (BM_ToneShapeChainCrossfading);
BENCHMARK (BM_ToneShapeNotchQJumping);
BENCHMARK_MAIN();
