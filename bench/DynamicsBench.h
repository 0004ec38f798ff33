#pragma once

// The block loop both dynamics benchmarks time: 16 channels of noise whose level moves
// across the threshold every few blocks, so the gain keeps working (attack and release,
// knee and both lines of the curve), at 48 kHz in 512-sample blocks.
#include <benchmark/benchmark.h>
#include <juce_audio_processors/juce_audio_processors.h>

namespace DynamicsBench
{
    constexpr int blockSize = 512;
    constexpr double sampleRate = 48000.0;
    constexpr int numChannels = 16;

    inline void set (juce::AudioProcessorValueTreeState& parameters, const char* id, float value)
    {
        auto* parameter = parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    template <typename Processor>
    void run (benchmark::State& state, float levelDetect)
    {
        juce::ScopedJuceInitialiser_GUI juce;
        Processor processor;
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);

        auto& parameters = processor.getParameters();
        set (parameters, "levelDetect", levelDetect);
        set (parameters, "kneeWidth", 6.0f);
        set (parameters, "makeUpGain", 3.0f);

        // Eight blocks of noise, each 10 dB louder than the one before: -70 to 0 dBFS.
        constexpr int numInputBlocks = 8;
        juce::AudioBuffer<float> input (numChannels, blockSize * numInputBlocks);
        juce::Random random (1);
        for (int b = 0; b < numInputBlocks; ++b)
        {
            const float amplitude = juce::Decibels::decibelsToGain (-70.0f + 10.0f * (float) b);
            for (int c = 0; c < numChannels; ++c)
                for (int i = 0; i < blockSize; ++i)
                    input.setSample (c, b * blockSize + i, amplitude * (2.0f * random.nextFloat() - 1.0f));
        }

        juce::AudioBuffer<float> buffer (numChannels, blockSize);
        juce::MidiBuffer midi;
        int next = 0;

        for (auto _ : state)
        {
            for (int c = 0; c < numChannels; ++c)
                buffer.copyFrom (c, 0, input, c, next * blockSize, blockSize);
            next = (next + 1) % numInputBlocks;

            processor.processBlock (buffer, midi);
            benchmark::DoNotOptimize (buffer.getReadPointer (15));
        }

        state.counters["ns_per_frame"] = benchmark::Counter ((double) blockSize,
            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }
}
