// Loads the built SpotEnc VST3 and LV2 binaries through the framework's hosting classes,
// as a host does, and checks what a user hears and what a project restores.
#include "HostedPlugin.h"
#include "ReferenceSphericalHarmonics.h"
#include "SignalGenerators.h"

#include <gtest/gtest.h>

namespace
{
    using namespace HostedPlugin;

    // The same rate and block size are used to load and to prepare an instance, and every block
    // the tests process is this long.
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 256;

    // Each test runs once per plug-in format. The helpers are meant to be called in order: load,
    // then prepareStereoToThirdOrder, then process, which relies on the 16-channel layout.
    class SpotEncHosting : public testing::TestWithParam<Format>
    {
    protected:
        // May return null: EXPECT_NE records the failure but carries on, so a test must assert on
        // the pointer before dereferencing it.
        std::unique_ptr<juce::AudioPluginInstance> load()
        {
            juce::String error;
            auto instance = loadBuilt ("SpotEnc", GetParam(), sampleRate, blockSize, error);
            EXPECT_NE (instance, nullptr) << error;
            return instance;
        }

        // Returns void because the ASSERT_ macros need it; a failed one leaves this helper before
        // prepareToPlay, not the calling test.
        static void prepareStereoToThirdOrder (juce::AudioPluginInstance& instance)
        {
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (juce::AudioChannelSet::stereo());
            // Order 3 has (3 + 1) * (3 + 1) = 16 channels, the count asserted below.
            layout.outputBuses.add (juce::AudioChannelSet::ambisonic (3));

            // VST3 negotiates the layout; LV2 ports are fixed at stereo in, 16 out.
            if (! instance.setBusesLayout (layout))
                ASSERT_EQ (GetParam(), Format::lv2) << "VST3 refused stereo in / third order out";

            ASSERT_EQ (instance.getTotalNumInputChannels(), 2);
            ASSERT_EQ (instance.getTotalNumOutputChannels(), 16);
            instance.prepareToPlay (sampleRate, blockSize);
        }

        static juce::AudioBuffer<float> process (juce::AudioPluginInstance& instance, const juce::AudioBuffer<float>& stereo)
        {
            // processBlock works in place, so the buffer needs the larger of the two channel
            // counts: 2 inputs go in and 16 outputs replace them.
            juce::AudioBuffer<float> buffer (16, stereo.getNumSamples());
            // A new AudioBuffer's samples are uninitialised; clearing keeps stray values out of
            // the 14 channels that carry no input.
            buffer.clear();
            buffer.copyFrom (0, 0, stereo, 0, 0, stereo.getNumSamples());
            buffer.copyFrom (1, 0, stereo, 1, 0, stereo.getNumSamples());
            juce::MidiBuffer midi;
            instance.processBlock (buffer, midi);
            return buffer;
        }
    };
}

TEST_P (SpotEncHosting, EncodesStereoWithIndependentSphericalHarmonicGains)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (instance->getName(), "SpotEnc");
    prepareStereoToThirdOrder (*instance);

    const float azimuth = 40.0f, elevation = 15.0f, width = 60.0f;
    set (*instance, "Azimuth", azimuth, -180, 180);
    set (*instance, "Elevation", elevation, -90, 90);
    set (*instance, "Width", width, 0, 180);

    const auto input = Signals::noise (2, blockSize, 0.5f, 3);
    // The parameters reach the plug-in with the next block, which ramps; the blocks after
    // it are steady.
    for (int i = 0; i < 3; ++i)
        process (*instance, input);
    const auto output = process (*instance, input);

    // The sources sit half the width either side of the azimuth, left on the larger angle: 40 + 30
    // = 70 degrees and 40 - 30 = 10 degrees, both at elevation 15.
    const auto left = ReferenceSphericalHarmonics::sn3d (azimuth + width / 2, elevation, 3);
    const auto right = ReferenceSphericalHarmonics::sn3d (azimuth - width / 2, elevation, 3);

    // Every output is half the sum of both inputs, each weighted by its own direction's gain. In
    // channel 0, where both SN3D gains are 1, inputs of 0.4 and 0.2 give 0.3.
    for (int k = 0; k < 16; ++k)
        for (int i = 0; i < blockSize; ++i)
            ASSERT_NEAR (output.getSample (k, i),
                         0.5 * (left[(size_t) k] * input.getSample (0, i) + right[(size_t) k] * input.getSample (1, i)),
                         1.0e-5)
                << "channel " << k << " sample " << i;
}

TEST_P (SpotEncHosting, StateSavedByOneInstanceRestoresAnother)
{
    auto first = load();
    ASSERT_NE (first, nullptr);
    prepareStereoToThirdOrder (*first);
    set (*first, "Azimuth", -100.0f, -180, 180);
    set (*first, "Elevation", 30.0f, -90, 90);
    set (*first, "Width", 20.0f, 0, 180);
    set (*first, "Order", 2.0f, 1, 3);

    const auto input = Signals::sines (2, blockSize);
    // These blocks deliver the settings and let the ramp finish, so both the reference block and
    // the state saved after it reflect them.
    for (int i = 0; i < 3; ++i)
        process (*first, input);
    const auto expected = process (*first, input);

    juce::MemoryBlock state;
    first->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    // None of the settings are made on this instance, so a match with the first can only come from
    // the state.
    auto second = load();
    ASSERT_NE (second, nullptr);
    prepareStereoToThirdOrder (*second);
    second->setStateInformation (state.getData(), (int) state.getSize());

    // As many blocks as the first instance had, so that the compared block comes after any ramp
    // here too.
    for (int i = 0; i < 3; ++i)
        process (*second, input);
    const auto restored = process (*second, input);

    for (const auto* name : { "Azimuth", "Elevation", "Width", "Order" })
        EXPECT_NEAR (PluginHost::findParameter (*second, name)->getValue(),
                     PluginHost::findParameter (*first, name)->getValue(), 1.0e-6) << name;

    for (int k = 0; k < 16; ++k)
        for (int i = 0; i < blockSize; ++i)
            ASSERT_NEAR (restored.getSample (k, i), expected.getSample (k, i), 1.0e-6) << "channel " << k;

    // Order 2 leaves the third-order channels silent.
    EXPECT_EQ (restored.getMagnitude (9, 0, blockSize), 0.0f);
    // Orders 0 to 2 fill (2 + 1) * (2 + 1) = 9 channels, so channel 8 is the last in use. Sound
    // here shows that the silence in channel 9 comes from the order and not from a dead output.
    EXPECT_GT (restored.getMagnitude (8, 0, blockSize), 0.0f);
}

// GoogleTest applies this to the whole suite, including the test defined after it.
INSTANTIATE_TEST_SUITE_P (Formats, SpotEncHosting, testing::Values (Format::vst3, Format::lv2), formatName);

TEST_P (SpotEncHosting, ShowsItsOwnEditorAtItsFixedSize)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    // The generic editor would size itself to its parameter list instead.
    expectEditorSize (*instance, 490, 375);
}
