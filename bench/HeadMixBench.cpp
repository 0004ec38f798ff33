// HeadMix's processBlock per method: third order in, stereo out, 48 kHz, 512-sample blocks;
// switching into the binaural method at 44.1 and 192 kHz in 32-sample blocks; and the conversion
// of the KEMAR measurement into a set (all 15 files).
#include "PluginProcessor.h"

#include "BinauralEngine.h"
#include "HrirConversion.h"

#include <benchmark/benchmark.h>

namespace
{
    constexpr int blockSize = 512;
    constexpr double sampleRate = 48000.0;

    void decode (benchmark::State& state, int method)
    {
        juce::ScopedJuceInitialiser_GUI juce;
        HeadMixAudioProcessor processor;
        auto* parameter = processor.getParameters().getParameter ("method");
        parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) method));
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);

        // A third-order input with signal in every order, so the binaural method runs all
        // 16 channels.
        juce::AudioBuffer<float> buffer (16, blockSize);
        juce::AudioBuffer<float> input (16, blockSize);
        juce::Random random (1);
        for (int c = 0; c < 16; ++c)
            for (int i = 0; i < blockSize; ++i)
                input.setSample (c, i, random.nextFloat() - 0.5f);
        juce::MidiBuffer midi;

        for (auto _ : state)
        {
            buffer.makeCopyOf (input, true);
            processor.processBlock (buffer, midi);
            benchmark::DoNotOptimize (buffer.getReadPointer (1));
        }

        if (method == 3 && processor.currentOrder.load() != 3)
            state.SkipWithError ("the binaural method did not run at third order");

        state.counters["ns_per_frame"] = benchmark::Counter ((double) blockSize,
            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }

    void BM_HeadMixStereoDecode (benchmark::State& state) { decode (state, 0); }
    void BM_HeadMixUhjIir (benchmark::State& state) { decode (state, 1); }
    void BM_HeadMixUhjFir (benchmark::State& state) { decode (state, 2); }
    void BM_HeadMixBinauralThirdOrder (benchmark::State& state) { decode (state, 3); }

    /** Switching between the stereo decode and the binaural method every block in
        32-sample blocks: each switch into the binaural method resets the convolution and
        all 16 inputs join it again, its history as long as the longest response it can
        hold at the rate. The built-in set is as long at every rate, so 44.1 kHz and
        192 kHz differ in the history alone (8192 against 35,662 samples): a reset and a
        join that cost the same whatever the history read the same at both. */
    void switchIntoBinaural (benchmark::State& state, double rate)
    {
        constexpr int smallBlock = 32;
        juce::ScopedJuceInitialiser_GUI juce;
        HeadMixAudioProcessor processor;
        auto* parameter = processor.getParameters().getParameter ("method");
        processor.setRateAndBufferSizeDetails (rate, smallBlock);
        processor.prepareToPlay (rate, smallBlock);

        juce::AudioBuffer<float> buffer (16, smallBlock);
        juce::Random random (1);
        juce::MidiBuffer midi;

        for (auto _ : state)
        {
            for (const int method : { 0, 3 })
            {
                parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) method));
                for (int c = 0; c < 16; ++c)
                    for (int i = 0; i < smallBlock; ++i)
                        buffer.setSample (c, i, random.nextFloat() - 0.5f);
                processor.processBlock (buffer, midi);
                benchmark::DoNotOptimize (buffer.getReadPointer (1));
            }
        }

        if (! processor.hrtfAvailable.load())
            state.SkipWithError ("no set for the binaural method");

        state.counters["ns_per_frame"] = benchmark::Counter ((double) (2 * smallBlock),
            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }

    void BM_HeadMixSwitchIntoBinaural44k32 (benchmark::State& state) { switchIntoBinaural (state, 44100.0); }
    void BM_HeadMixSwitchIntoBinaural192k32 (benchmark::State& state) { switchIntoBinaural (state, 192000.0); }

    void BM_HeadMixConvertKemar (benchmark::State& state)
    {
        const auto root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                              .getNonexistentChildFile ("headmix-bench", "", false).getChildFile ("HRTFs");

        for (auto _ : state)
        {
            BinauralEngine engine;
            SofaFileSource source ("/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa");
            if (HrirConversion::convert (source, "KEMAR", root, engine) != 0)
                state.SkipWithError ("conversion failed");
        }

        root.getParentDirectory().deleteRecursively();
    }
}

BENCHMARK (BM_HeadMixStereoDecode);
BENCHMARK (BM_HeadMixUhjIir);
BENCHMARK (BM_HeadMixUhjFir);
BENCHMARK (BM_HeadMixBinauralThirdOrder);
BENCHMARK (BM_HeadMixSwitchIntoBinaural44k32);
BENCHMARK (BM_HeadMixSwitchIntoBinaural192k32);
BENCHMARK (BM_HeadMixConvertKemar)->Unit (benchmark::kSecond)->Iterations (1);
BENCHMARK_MAIN();
