// EchoField's processBlock at third order (16 channels), 48 kHz, 512-sample blocks, five
// active taps with rotation and feedback: once with steady settings and once with every
// tap's yaw moving every block (rotation ramps on all five taps).
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

namespace
{
    constexpr int blockSize = 512;
    constexpr double sampleRate = 48000.0;

    void setParameter (EchoFieldAudioProcessor& p, const juce::String& id, float value)
    {
        auto* parameter = p.getParameters().getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    juce::String tapId (int tap, const char* suffix) { return "Delay" + juce::String (tap) + suffix; }

    void fiveTaps (benchmark::State& state, bool moving)
    {
        juce::ScopedJuceInitialiser_GUI juce;
        EchoFieldAudioProcessor processor;

        const float times[] = { 125.0f, 250.0f, 375.0f, 500.0f, 750.0f };
        for (int i = 0; i < 5; ++i)
        {
            setParameter (processor, tapId (i, "_bypass"), 0.0f);
            setParameter (processor, tapId (i, "_time"), times[i]);
            setParameter (processor, tapId (i, "_dBfeedback"), -6.0f - 2.0f * (float) i);
            setParameter (processor, tapId (i, "_yaw"), 30.0f + 40.0f * (float) i);
            setParameter (processor, tapId (i, "_pitch"), -15.0f * (float) i);
            setParameter (processor, tapId (i, "_roll"), 10.0f * (float) i);
        }

        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);

        juce::AudioBuffer<float> input (16, blockSize), buffer (16, blockSize);
        juce::Random random (1);
        for (int c = 0; c < 16; ++c)
            for (int i = 0; i < blockSize; ++i)
                input.setSample (c, i, random.nextFloat() - 0.5f);

        juce::MidiBuffer midi;
        auto* yaw = processor.getParameters().getParameter (tapId (0, "_yaw"));
        float angle = 0.0f;

        // Fill the lines once round, so the benchmark reads echoes, not silence.
        for (int block = 0; block < 100; ++block)
        {
            buffer.makeCopyOf (input, true);
            processor.processBlock (buffer, midi);
        }

        for (auto _ : state)
        {
            for (int c = 0; c < 16; ++c)
                buffer.copyFrom (c, 0, input, c, 0, blockSize);

            if (moving)
            {
                angle = angle >= 179.0f ? -180.0f : angle + 1.0f;
                for (int i = 0; i < 5; ++i)
                    processor.getParameters().getRawParameterValue (tapId (i, "_yaw"))->store (angle + (float) i);
                yaw->setValueNotifyingHost (yaw->convertTo0to1 (angle));
            }

            processor.processBlock (buffer, midi);
            benchmark::DoNotOptimize (buffer.getReadPointer (15));
        }

        state.counters["ns_per_frame"] = benchmark::Counter ((double) blockSize,
            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }

    void BM_EchoFieldFiveTapsSteady (benchmark::State& state) { fiveTaps (state, false); }
    void BM_EchoFieldFiveTapsMovingRotation (benchmark::State& state) { fiveTaps (state, true); }
}

BENCHMARK (BM_EchoFieldFiveTapsSteady);
BENCHMARK (BM_EchoFieldFiveTapsMovingRotation);
BENCHMARK_MAIN();
