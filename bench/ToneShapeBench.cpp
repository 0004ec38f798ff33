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

    /** A prepared ToneShape with every band at +3 dB, fed the same block of noise in
        every block, settled (the order is detected and the first glide is over). */
    struct Equaliser
    {
        Equaliser()
        {
            processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
            processor.prepareToPlay (sampleRate, blockSize);

            for (int k = 0; k < ToneShapeAudioProcessor::numBands; ++k)
            {
                auto* gain = parameter ("EQ" + juce::String (k) + "_dBgain");
                gain->setValueNotifyingHost (gain->convertTo0to1 (3.0f));
                gains.push_back (gain);
            }

            juce::Random random (1);
            for (int c = 0; c < 16; ++c)
                for (int i = 0; i < blockSize; ++i)
                    input.setSample (c, i, 0.5f * (random.nextFloat() - 0.5f));

            for (int i = 0; i < 20; ++i)
                block();
        }

        juce::RangedAudioParameter* parameter (const juce::String& id)
        {
            return processor.getParameters().getParameter (id);
        }

        static void set (juce::RangedAudioParameter* p, float value)
        {
            p->setValueNotifyingHost (p->convertTo0to1 (value));
        }

        void block()
        {
            for (int c = 0; c < 16; ++c)
                buffer.copyFrom (c, 0, input, c, 0, blockSize);
            processor.processBlock (buffer, midi);
            benchmark::DoNotOptimize (buffer.getReadPointer (15));
        }

        juce::ScopedJuceInitialiser_GUI juce;
        ToneShapeAudioProcessor processor;
        std::vector<juce::RangedAudioParameter*> gains;
        juce::AudioBuffer<float> input { 16, blockSize }, buffer { 16, blockSize };
        juce::MidiBuffer midi;
    };

    void perFrame (benchmark::State& state, int framesPerIteration)
    {
        state.counters["ns_per_frame"] = benchmark::Counter ((double) framesPerIteration,
            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }

    void equalise (benchmark::State& state, bool gliding)
    {
        Equaliser eq;
        float gainDb = 3.0f;

        for (auto _ : state)
        {
            if (gliding)
            {
                // A new target for every band in every block: each block glides throughout.
                gainDb = gainDb > 6.0f ? -6.0f : gainDb + 0.5f;
                for (auto* gain : eq.gains)
                    Equaliser::set (gain, gainDb);
            }

            eq.block();
        }

        perFrame (state, blockSize);
    }

    void BM_ToneShapeAllBandsGliding (benchmark::State& state) { equalise (state, true); }
    void BM_ToneShapeSteadyBands (benchmark::State& state) { equalise (state, false); }

    void BM_ToneShapeChainCrossfading (benchmark::State& state)
    {
        Equaliser eq;
        auto* type = eq.parameter ("EQ4_type");
        bool lowPass = false;

        for (auto _ : state)
        {
            // Band 5 turns from a peak into a low pass and back: the chain crossfades over
            // the two timed blocks; the block after them (its last step) is not timed.
            state.PauseTiming();
            lowPass = ! lowPass;
            Equaliser::set (type, lowPass ? 3.0f : 2.0f);
            state.ResumeTiming();

            eq.block();
            eq.block();

            state.PauseTiming();
            eq.block();
            state.ResumeTiming();
        }

        perFrame (state, 2 * blockSize);
    }

    void BM_ToneShapeNotchQJumping (benchmark::State& state)
    {
        Equaliser eq;
        Equaliser::set (eq.parameter ("EQ3_type"), 6.0f);  // band 4: a notch at 500 Hz
        auto* q = eq.parameter ("EQ3_Q");
        for (int i = 0; i < 20; ++i)
            eq.block();
        bool high = false;

        for (auto _ : state)
        {
            high = ! high;
            Equaliser::set (q, high ? 10.0f : 0.1f);
            eq.block();
        }

        perFrame (state, blockSize);
    }
}

BENCHMARK (BM_ToneShapeAllBandsGliding);
BENCHMARK (BM_ToneShapeSteadyBands);
BENCHMARK (BM_ToneShapeChainCrossfading);
BENCHMARK (BM_ToneShapeNotchQJumping);
BENCHMARK_MAIN();
