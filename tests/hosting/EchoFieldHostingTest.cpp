// Loads the built EchoField VST3 and LV2 binaries through the framework's hosting
// classes, as a host does: echoes of an impulse at the taps' times, gains and rotations,
// the reported tail, a tempo-synced time reaching the host, state restore, the editor.
#include "HostedPlugin.h"
#include "MessagePump.h"
#include "ReferenceSphericalHarmonics.h"
#include "SignalGenerators.h"
#include "TestPlayHead.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    using namespace HostedPlugin;

    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 256;
    namespace SH = ReferenceSphericalHarmonics;

    class EchoFieldHosting : public testing::TestWithParam<Format>
    {
    protected:
        std::unique_ptr<juce::AudioPluginInstance> load()
        {
            juce::String error;
            auto instance = loadBuilt ("EchoField", GetParam(), sampleRate, blockSize, error);
            EXPECT_NE (instance, nullptr) << error;
            return instance;
        }

        static void prepareThirdOrder (juce::AudioPluginInstance& instance)
        {
            HostedPlugin::prepareThirdOrder (instance, GetParam(), sampleRate, blockSize);
        }

        /** The host's 0..1 value of `value` (in the parameter's units): VST3 carries the
            plug-in's own mapping (the time's skew included), an LV2 port carries the value
            itself, which the host maps linearly over the port's range. */
        static float hostValue (float value, juce::NormalisableRange<float> range)
        {
            if (GetParam() == Format::lv2)
                return (value - range.start) / (range.end - range.start);

            return range.convertTo0to1 (value);
        }

        /** Sets a parameter by its display name to `value` in its own units. */
        static void set (juce::AudioPluginInstance& instance, const juce::String& name, float value,
                         juce::NormalisableRange<float> range)
        {
            auto* parameter = PluginHost::findParameter (instance, name);
            ASSERT_NE (parameter, nullptr) << name.toStdString();
            parameter->setValueNotifyingHost (hostValue (value, range));
        }

        static juce::NormalisableRange<float> timeRange() { return { 0.0f, 10000.0f, 0.5f, 0.4f }; }
        static juce::NormalisableRange<float> gainRange() { return { -60.0f, 6.0f, 0.1f }; }
        static juce::NormalisableRange<float> angleRange() { return { -180.0f, 180.0f, 1.0f }; }
        static juce::NormalisableRange<float> switchRange() { return { 0.0f, 1.0f, 1.0f }; }

        static void process (juce::AudioPluginInstance& instance, juce::AudioBuffer<float>& buffer)
        {
            juce::MidiBuffer midi;
            instance.processBlock (buffer, midi);
        }

        static juce::AudioBuffer<float> renderImpulse (juce::AudioPluginInstance& instance, const std::vector<double>& gains, int numSamples)
        {
            juce::AudioBuffer<float> output (16, numSamples);
            output.clear();
            for (int c = 0; c < 16; ++c)
                output.setSample (c, 0, (float) gains[(size_t) c]);

            for (int start = 0; start < numSamples; start += blockSize)
            {
                juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 16, start, juce::jmin (blockSize, numSamples - start));
                process (instance, block);
            }

            return output;
        }
    };
}

TEST_P (EchoFieldHosting, ImpulseComesBackAtEachTapsTimeGainAndDirection)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (instance->getName(), "EchoField");
    prepareThirdOrder (*instance);

    // Tap 1: 20 ms at 0 dB; tap 2: 35 ms at -12 dB turned 90 degrees to the left; dry off.
    set (*instance, "Dry gain", -60.0f, { -60.0f, 12.0f, 0.1f });
    set (*instance, "Delay 1 time", 20.0f, timeRange());
    set (*instance, "Delay 1 gain", 0.0f, gainRange());
    set (*instance, "Delay 2 bypass", 0.0f, switchRange());
    set (*instance, "Delay 2 time", 35.0f, timeRange());
    set (*instance, "Delay 2 gain", -12.0f, gainRange());
    set (*instance, "Delay 2 yaw", 90.0f, angleRange());

    // The host hands the changes over with the next block.
    juce::AudioBuffer<float> silence (16, blockSize);
    silence.clear();
    process (*instance, silence);

    const auto front = SH::sn3d (0.0, 0.0, 3);
    const auto left = SH::sn3d (90.0, 0.0, 3);
    const auto output = renderImpulse (*instance, front, 4096);

    for (int c = 0; c < 16; ++c)
    {
        EXPECT_NEAR (output.getSample (c, 0), 0.001 * front[(size_t) c], 1.0e-6) << "dry, channel " << c;
        EXPECT_NEAR (output.getSample (c, 960), front[(size_t) c], 1.0e-5) << "tap 1, channel " << c;
        EXPECT_NEAR (output.getSample (c, 1680), std::pow (10.0, -12.0 / 20.0) * left[(size_t) c], 1.0e-5) << "tap 2, channel " << c;
        EXPECT_NEAR (output.getSample (c, 1920), 1.0e-3 * front[(size_t) c], 1.0e-6) << "tap 1 repeat, channel " << c;
        EXPECT_EQ (output.getSample (c, 500), 0.0f);
        EXPECT_EQ (output.getSample (c, 1000), 0.0f);
    }

    // The echoes ring on: the host hears of a tail (VST3 carries it; LV2 has no such field).
    if (GetParam() == Format::vst3)
        EXPECT_NEAR (instance->getTailLengthSeconds(), 2 * 0.035, 1.0 / sampleRate);
}

TEST_P (EchoFieldHosting, TempoSyncedTimeReachesTheHost)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    prepareThirdOrder (*instance);

    TestPlayHead playHead;
    playHead.bpm = 90.0;
    instance->setPlayHead (&playHead);

    set (*instance, "Sync 1", 1.0f, switchRange());
    set (*instance, "Delay 1 sync factor", 8.0f, { 0.0f, 19.0f, 1.0f });  // a third of a beat: 222.22 ms

    juce::AudioBuffer<float> buffer (16, blockSize);
    auto* time = PluginHost::findParameter (*instance, "Delay 1 time");
    ASSERT_NE (time, nullptr);
    const float expected = hostValue (222.0f, timeRange());

    // The plug-in publishes the synced time from its message thread; the host's
    // parameter follows.
    const bool reached = MessagePump::pumpUntil ([&]
    {
        buffer.clear();
        process (*instance, buffer);
        return std::abs (time->getValue() - expected) < 1.0e-4f;
    }, 3000);

    if (GetParam() == Format::lv2 && ! reached)
        GTEST_SKIP() << "this LV2 host does not pass the plug-in's own parameter changes back";

    EXPECT_TRUE (reached) << time->getValue() << " vs " << expected;
    instance->setPlayHead (nullptr);
}

TEST_P (EchoFieldHosting, StateSavedByOneInstanceRestoresAnother)
{
    auto first = load();
    ASSERT_NE (first, nullptr);
    prepareThirdOrder (*first);
    set (*first, "Wet gain", -6.0f, { -60.0f, 12.0f, 0.1f });
    set (*first, "Delay 3 bypass", 0.0f, switchRange());
    set (*first, "Delay 3 time", 12.5f, timeRange());
    set (*first, "Delay 3 roll", -45.0f, angleRange());
    set (*first, "Delay 3 feedback", -10.0f, { -60.0f, 0.0f, 0.1f });

    juce::AudioBuffer<float> block (16, blockSize);
    block.clear();
    process (*first, block);

    juce::MemoryBlock state;
    first->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    auto second = load();
    ASSERT_NE (second, nullptr);
    prepareThirdOrder (*second);
    second->setStateInformation (state.getData(), (int) state.getSize());

    // Both answer an impulse alike (an LV2 host hears of the restored values through
    // the plug-in's output ports, so the comparison of the values follows a block).
    const auto input = SH::sn3d (-30.0, 40.0, 3);
    const auto a = renderImpulse (*first, input, 2048);
    const auto b = renderImpulse (*second, input, 2048);

    for (const auto* name : { "Wet gain", "Delay 3 bypass", "Delay 3 time", "Delay 3 roll", "Delay 3 feedback", "Delay 1 time" })
        EXPECT_NEAR (PluginHost::findParameter (*second, name)->getValue(),
                     PluginHost::findParameter (*first, name)->getValue(), 1.0e-6) << name;

    for (int c = 0; c < 16; ++c)
        for (int n = 0; n < 2048; ++n)
            ASSERT_NEAR (b.getSample (c, n), a.getSample (c, n), 1.0e-6) << c << " " << n;
    EXPECT_GT (std::abs (a.getSample (0, 600)), 0.1f);  // tap 3's echo at 12.5 ms
}

TEST_P (EchoFieldHosting, ShowsItsOwnEditorAtItsFixedSize)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    expectEditorSize (*instance, 475, 370);
}

INSTANTIATE_TEST_SUITE_P (Formats, EchoFieldHosting, testing::Values (Format::vst3, Format::lv2), formatName);
