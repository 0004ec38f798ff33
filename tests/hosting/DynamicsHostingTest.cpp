// Loads the built LevelSquash and NoiseHold VST3 and LV2 binaries through the framework's
// hosting classes, as a host does: a steady sine comes out at the level the static curve
// gives, a full-scale level exactly at the threshold comes out unchanged, a saved project
// restores, and each shows its own editor.
#include "HostedPlugin.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    using namespace HostedPlugin;

    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;


    class DynamicsHosting : public testing::TestWithParam<Target>
    {
    protected:
        std::unique_ptr<juce::AudioPluginInstance> load()
        {
            juce::String error;
            auto instance = loadBuilt (GetParam().name, GetParam().format, sampleRate, blockSize, error);
            EXPECT_NE (instance, nullptr) << error;
            return instance;
        }

        static void prepareThirdOrder (juce::AudioPluginInstance& instance)
        {
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (juce::AudioChannelSet::ambisonic (3));
            layout.outputBuses.add (juce::AudioChannelSet::ambisonic (3));
            instance.setBusesLayout (layout);  // LV2 ports are fixed at 16 in, 16 out anyway

            ASSERT_EQ (instance.getTotalNumInputChannels(), 16);
            ASSERT_EQ (instance.getTotalNumOutputChannels(), 16);
            instance.prepareToPlay (sampleRate, blockSize);
        }

        /** A sine of RMS level `levelDb` (dBFS) on all 16 channels, run through in blocks;
            returns the output's RMS level in dB over the last 0.1 s. */
        static double outputLevelForSine (juce::AudioPluginInstance& instance, double levelDb, int numBlocks = 150)
        {
            const double amplitude = std::sqrt (2.0) * std::pow (10.0, levelDb / 20.0);
            juce::AudioBuffer<float> buffer (16, blockSize);
            juce::MidiBuffer midi;
            double sum = 0.0;
            int count = 0;
            const int measured = (int) (0.1 * sampleRate);

            for (int b = 0; b < numBlocks; ++b)
            {
                for (int i = 0; i < blockSize; ++i)
                {
                    const auto t = (double) (b * blockSize + i) / sampleRate;
                    const auto x = (float) (amplitude * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * t));
                    for (int ch = 0; ch < 16; ++ch)
                        buffer.setSample (ch, i, x);
                }

                instance.processBlock (buffer, midi);

                if ((numBlocks - b) * blockSize <= measured)
                    for (int i = 0; i < blockSize; ++i, ++count)
                        sum += (double) buffer.getSample (7, i) * buffer.getSample (7, i);
            }

            return sum > 0.0 ? 10.0 * std::log10 (sum / count) : -1000.0;
        }
    };
}

INSTANTIATE_TEST_SUITE_P (Binaries, DynamicsHosting,
                          testing::Values (Target { "LevelSquash", Format::vst3 }, Target { "LevelSquash", Format::lv2 },
                                           Target { "NoiseHold", Format::vst3 }, Target { "NoiseHold", Format::lv2 }),
                          targetName);

// The RMS detector reads a sine at its RMS level L; the output is L plus the curve's
// gain change: T + (L - T) / R for the compressor above its knee, T + (L - T) R for the
// expander below it, the soft knee's quadratic inside it.
TEST_P (DynamicsHosting, SteadySineComesOutAtTheLevelOfTheStaticCurve)
{
    struct Case { float threshold, ratio, knee; double levelDb, expectedOutDb; };
    const bool compressor = juce::String (GetParam().name) == "LevelSquash";
    const std::vector<Case> cases = compressor
        ? std::vector<Case> { { -30, 4, 0, -10, -25 }, { -20, 2, 10, -20, -20.625 }, { -20, 3, 0, -35, -35 } }
        : std::vector<Case> { { -30, 3, 0, -40, -60 }, { -20, 2, 10, -20, -21.25 }, { -40, 2, 0, -25, -25 } };

    for (const auto& c : cases)
    {
        auto instance = load();
        ASSERT_NE (instance, nullptr);
        EXPECT_EQ (instance->getName(), GetParam().name);
        prepareThirdOrder (*instance);
        set (*instance, "Threshold", c.threshold, -60, 0);
        set (*instance, "Ratio", c.ratio, 1, 20);
        set (*instance, "Knee Width", c.knee, 0, 10);
        set (*instance, "Attack", 200, 0.5f, 200);
        set (*instance, "Release", 200, 0.5f, 200);

        EXPECT_NEAR (outputLevelForSine (*instance, c.levelDb), c.expectedOutDb, 0.03)
            << "T " << c.threshold << " R " << c.ratio << " W " << c.knee << " at " << c.levelDb << " dB";
    }
}

// Threshold 0 dB, no knee, peak detector, every channel at a steady 1.0 (a full-scale
// square wave or a clipped signal): the level sits exactly on the threshold, where the
// curve asks for no change. After a louder passage (LevelSquash reducing) or a quieter one
// (NoiseHold's gate shut) the signal comes out unchanged within a few release times.
TEST_P (DynamicsHosting, FullScaleLevelExactlyAtTheThresholdComesOutUnchanged)
{
    for (const float before : { 2.0f, 0.5f })
    {
        SCOPED_TRACE (testing::Message() << "after a passage at " << before);
        auto instance = load();
        ASSERT_NE (instance, nullptr);
        prepareThirdOrder (*instance);
        set (*instance, "Threshold", 0, -60, 0);
        set (*instance, "Knee Width", 0, 0, 10);
        set (*instance, "Ratio", 20, 1, 20);
        set (*instance, "Level Detection", 0, 0, 1);
        set (*instance, "Attack", 5, 0.5f, 200);
        set (*instance, "Release", 50, 0.5f, 200);

        juce::AudioBuffer<float> buffer (16, blockSize);
        juce::MidiBuffer midi;
        const auto runSteady = [&] (float value, int numBlocks)
        {
            for (int b = 0; b < numBlocks; ++b)
            {
                for (int ch = 0; ch < 16; ++ch)
                    juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), value, blockSize);
                instance->processBlock (buffer, midi);
            }
        };

        runSteady (before, 50);
        const bool acted = std::abs (buffer.getSample (0, blockSize - 1) - before) > 0.1f * before;
        runSteady (1.0f, 50);  // half a second: ten release times

        for (int ch = 0; ch < 16; ++ch)
            for (int i = 0; i < blockSize; ++i)
                ASSERT_NEAR (buffer.getSample (ch, i), 1.0f, 1.0e-3f) << "channel " << ch << " sample " << i;

        const bool compressor = juce::String (GetParam().name) == "LevelSquash";
        EXPECT_EQ (acted, compressor == (before > 1.0f)) << "the passage before was compressed or gated";
    }
}

TEST_P (DynamicsHosting, StateSavedByOneInstanceRestoresAnother)
{
    auto first = load();
    ASSERT_NE (first, nullptr);
    prepareThirdOrder (*first);
    set (*first, "Threshold", -37.0f, -60, 0);
    set (*first, "Ratio", 6.0f, 1, 20);
    set (*first, "Input Gain", 4.0f, -60, 24);
    set (*first, "Make Up Gain", -3.0f, -24, 24);
    set (*first, "Level Detection", 0.0f, 0, 1);
    const auto expected = outputLevelForSine (*first, -20.0, 40);

    juce::MemoryBlock state;
    first->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    auto second = load();
    ASSERT_NE (second, nullptr);
    prepareThirdOrder (*second);
    second->setStateInformation (state.getData(), (int) state.getSize());

    // The LV2 host learns the restored values from the plug-in while it processes.
    EXPECT_NEAR (outputLevelForSine (*second, -20.0, 40), expected, 1.0e-6);

    for (const auto* name : { "Threshold", "Ratio", "Input Gain", "Make Up Gain", "Level Detection" })
        EXPECT_NEAR (PluginHost::findParameter (*second, name)->getValue(),
                     PluginHost::findParameter (*first, name)->getValue(), 1.0e-6) << name;
}

TEST_P (DynamicsHosting, ShowsItsOwnEditorAtItsFixedSize)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    expectEditorSize (*instance, 590, 365);
}
