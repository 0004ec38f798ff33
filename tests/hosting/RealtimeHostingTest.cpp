// The built VST3 and LV2 binaries of every plug-in on a host's audio thread: after the first
// block nothing allocates, whatever the block sizes, and not even the first block after
// prepare runs the first-use initialisation of a static (a lock inside the runtime).
// Both counts take in the plug-in's wrapper, the framework inside the binary and the
// plug-in's own code.
#include "HostedPlugin.h"

#include "AllocationCounter.h"
#include "FirstUseStatics.h"
#include "SignalGenerators.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <thread>
#include <utility>

namespace
{
    using namespace HostedPlugin;

    constexpr double sampleRate = 48000.0;
    constexpr int announcedBlockSize = 512;

    /** Whether this process has the binary loaded now. */
    bool isLoaded (const juce::File& binary)
    {
        void* handle = ::dlopen (binary.getFullPathName().toRawUTF8(), RTLD_LAZY | RTLD_NOLOAD);
        if (handle != nullptr)
            ::dlclose (handle);
        return handle != nullptr;
    }

    /** Third order in and out where the plug-in takes it, else its third-order side with
        stereo on the other (HeadMix's output, SpotEnc's input); LV2 ports are fixed. Then
        prepared. */
    void prepare (juce::AudioPluginInstance& instance)
    {
        const auto third = juce::AudioChannelSet::ambisonic (3), stereo = juce::AudioChannelSet::stereo();
        const std::pair<juce::AudioChannelSet, juce::AudioChannelSet> layouts[] { { third, third }, { third, stereo }, { stereo, third } };

        for (const auto& [input, output] : layouts)
        {
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (input);
            layout.outputBuses.add (output);
            if (instance.setBusesLayout (layout))
                break;
        }

        ASSERT_GT (instance.getTotalNumInputChannels(), 0);
        ASSERT_GT (instance.getTotalNumOutputChannels(), 0);
        instance.prepareToPlay (sampleRate, announcedBlockSize);
    }

    /** Runs `work` on a thread of its own, as a host's audio thread. */
    template <typename Work>
    void onAudioThread (Work&& work)
    {
        std::thread audio (std::forward<Work> (work));
        audio.join();
    }

    class RealtimeHosting : public testing::TestWithParam<Target>
    {
    protected:
        std::unique_ptr<juce::AudioPluginInstance> load()
        {
            juce::String error;
            auto instance = loadBuilt (GetParam().name, GetParam().format, sampleRate, announcedBlockSize, error);
            EXPECT_NE (instance, nullptr) << error;
            return instance;
        }

        static juce::AudioBuffer<float> bufferFor (const juce::AudioPluginInstance& instance)
        {
            const int channels = juce::jmax (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
            return Signals::noise (channels, announcedBlockSize, 0.25f);
        }
    };
}

INSTANTIATE_TEST_SUITE_P (Binaries, RealtimeHosting, testing::ValuesIn (everyBinary()), targetName);

TEST_P (RealtimeHosting, ProcessingAllocatesNothingAfterTheFirstBlockWhateverTheBlockSizes)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    prepare (*instance);

    // Growing and shrinking, as a host that splits its blocks at automation points sends
    // them, up to the announced size; 0 and 1 among them.
    const int sizes[] = { 1, 2, 64, 65, 511, 512, 0, 300, 301, 512, 17, 256, 480, 511, 1, 512 };

    std::size_t allocations = 0;
    onAudioThread ([&]
    {
        auto source = bufferFor (*instance);
        auto buffer = source;
        juce::MidiBuffer midi;
        instance->processBlock (buffer, midi);  // the first block may settle what it needs

        AllocationCounter counter;
        for (int round = 0; round < 4; ++round)
            for (const int size : sizes)
            {
                // A view of the first `size` samples, refilled with the input.
                juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), size);
                for (int c = 0; c < block.getNumChannels(); ++c)
                    juce::FloatVectorOperations::copy (block.getWritePointer (c), source.getReadPointer (c), size);
                instance->processBlock (block, midi);
            }
        allocations = counter.count();
    });

    EXPECT_EQ (allocations, 0u);
}

TEST_P (RealtimeHosting, FirstBlockAfterPrepareRunsNoFirstUseInitialisationOfAStatic)
{
    const auto binary = binaryOf (GetParam());
    ASSERT_TRUE (binary.existsAsFile()) << binary.getFullPathName();

    // A static counts only at its first use in a process.
    if (isLoaded (binary))
        GTEST_SKIP() << "the binary has run in this process before; the check needs a process of its own";

    auto instance = load();
    ASSERT_NE (instance, nullptr);
    prepare (*instance);
    const void* entry = entryPointOf (GetParam());
    ASSERT_NE (entry, nullptr);

    std::size_t statics = 0;
    std::string found;
    onAudioThread ([&]
    {
        auto buffer = bufferFor (*instance);
        juce::MidiBuffer midi;

        FirstUseStatics counter;
        instance->processBlock (buffer, midi);
        statics = counter.countInModuleOf (entry);
        found = counter.describe();
    });

    EXPECT_EQ (statics, 0u) << found;
}
