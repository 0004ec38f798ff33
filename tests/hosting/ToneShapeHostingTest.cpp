// Loads the built ToneShape VST3 and LV2 binaries through the framework's hosting classes,
// as a host does: a band set on the host's parameters changes a sine's level as the
// band's formula says, and a saved project restores another instance.
#include "HostedPlugin.h"
#include "SignalGenerators.h"
#include "TransitionBound.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

namespace
{
    using namespace HostedPlugin;

    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 480;

    /** |H| at hz of the cookbook peak (A = 10^(dB/40), alpha = sin(w0) / 2Q), from the
        formula in double precision. */
    double peakMagnitude (double f0, double q, double gainDb, double hz)
    {
        const double A = std::pow (10.0, gainDb / 40.0);
        const double w0 = 2.0 * M_PI * f0 / sampleRate, alpha = std::sin (w0) / (2.0 * q);
        const std::complex<double> z1 = std::polar (1.0, -2.0 * M_PI * hz / sampleRate), z2 = z1 * z1;
        return std::abs ((1.0 + alpha * A - 2.0 * std::cos (w0) * z1 + (1.0 - alpha * A) * z2)
                         / (1.0 + alpha / A - 2.0 * std::cos (w0) * z1 + (1.0 - alpha / A) * z2));
    }

    double sineAmplitude (const juce::AudioBuffer<float>& b, int channel, double hz, long offset)
    {
        double s = 0, c = 0;
        for (int n = 0; n < b.getNumSamples(); ++n)
        {
            const double phase = 2.0 * M_PI * hz * (double) (n + offset) / sampleRate;
            s += b.getSample (channel, n) * std::sin (phase);
            c += b.getSample (channel, n) * std::cos (phase);
        }
        return 2.0 * std::sqrt (s * s + c * c) / b.getNumSamples();
    }

    class ToneShapeHosting : public testing::TestWithParam<Format>
    {
    protected:
        std::unique_ptr<juce::AudioPluginInstance> load()
        {
            juce::String error;
            auto instance = loadBuilt ("ToneShape", GetParam(), sampleRate, blockSize, error);
            EXPECT_NE (instance, nullptr) << error;
            if (instance != nullptr)
            {
                EXPECT_EQ (instance->getTotalNumInputChannels(), 16);
                EXPECT_EQ (instance->getTotalNumOutputChannels(), 16);
                instance->prepareToPlay (sampleRate, blockSize);
            }
            return instance;
        }

        /** Sets a parameter to a plain value through the hosted parameter's own text
            conversion: the formats map plain values to the host's 0..1 differently (LV2
            linearly over the range, VST3 with the parameter's skew). */
        static void set (juce::AudioPluginInstance& instance, const juce::String& name, float value)
        {
            auto* parameter = PluginHost::findParameter (instance, name);
            ASSERT_NE (parameter, nullptr) << name.toStdString();
            parameter->setValueNotifyingHost (parameter->getValueForText (juce::String (value)));
            EXPECT_NEAR (parameter->getCurrentValueAsText().getFloatValue(), value, 1.0e-3f * std::max (1.0f, std::abs (value)))
                << name.toStdString();
        }

        /** Sets a parameter from its text, as a user typing it in the host would. */
        static void setText (juce::AudioPluginInstance& instance, const juce::String& name, const juce::String& text)
        {
            auto* parameter = PluginHost::findParameter (instance, name);
            ASSERT_NE (parameter, nullptr) << name.toStdString();
            parameter->setValueNotifyingHost (parameter->getValueForText (text));
        }

        /** Runs `blocks` blocks of a 1 kHz sine (amplitude 0.5) on all 16 channels and
            returns the last one. */
        static juce::AudioBuffer<float> runSine (juce::AudioPluginInstance& instance, int blocks, long& offset)
        {
            juce::AudioBuffer<float> buffer (16, blockSize);
            juce::MidiBuffer midi;

            for (int b = 0; b < blocks; ++b)
            {
                for (int n = 0; n < blockSize; ++n)
                    for (int c = 0; c < 16; ++c)
                        buffer.setSample (c, n, (float) (0.5 * std::sin (2.0 * M_PI * 1000.0 * (double) (offset + n) / sampleRate)));
                instance.processBlock (buffer, midi);
                offset += blockSize;
            }
            return buffer;
        }
    };
}

TEST_P (ToneShapeHosting, PeakBandSetByTheHostChangesTheSineAsItsFormulaSays)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (instance->getName(), "ToneShape");

    // Band 5 (1 kHz by default) as a peak of +9 dB with Q 2 near 1 kHz; the others stay flat.
    set (*instance, "EQ 5 frequency", 1100.0f);
    set (*instance, "EQ 5 Q", 2.0f);
    set (*instance, "EQ 5 gain", 9.0f);

    long offset = 0;
    runSine (*instance, 30, offset);  // glide and settle

    const auto output = runSine (*instance, 1, offset);
    const long start = offset - blockSize;

    // The host's parameter values as the plug-in holds them (rounded to their steps).
    const double expected = 0.5 * peakMagnitude (1100.0, 2.0, 9.0, 1000.0);
    for (int c = 0; c < 16; ++c)
        EXPECT_NEAR (sineAmplitude (output, c, 1000.0, start), expected, 2.0e-3) << "channel " << c;

    // The output gain is a plain factor on top.
    set (*instance, "Output Gain", -6.0f);
    runSine (*instance, 3, offset);
    const auto quieter = runSine (*instance, 1, offset);
    EXPECT_NEAR (sineAmplitude (quieter, 3, 1000.0, offset - blockSize), expected * std::pow (10.0, -6.0 / 20.0), 2.0e-3);
}

TEST_P (ToneShapeHosting, StateSavedByOneInstanceRestoresAnother)
{
    auto first = load();
    ASSERT_NE (first, nullptr);
    set (*first, "EQ 2 frequency", 400.0f);
    set (*first, "EQ 2 gain", -10.0f);
    set (*first, "EQ2 type", 0.0f);
    setText (*first, "EQ7 bypass", GetParam() == Format::vst3 ? "Bypass" : "1");
    set (*first, "Output Gain", 3.0f);

    long offset = 0;
    runSine (*first, 30, offset);
    const auto expected = runSine (*first, 1, offset);

    juce::MemoryBlock state;
    first->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    auto second = load();
    ASSERT_NE (second, nullptr);
    second->setStateInformation (state.getData(), (int) state.getSize());

    long offset2 = 0;
    runSine (*second, 30, offset2);
    const auto restored = runSine (*second, 1, offset2);

    for (const auto* name : { "EQ 2 frequency", "EQ 2 gain", "EQ2 type", "EQ7 bypass", "Output Gain" })
        EXPECT_NEAR (PluginHost::findParameter (*second, name)->getValue(),
                     PluginHost::findParameter (*first, name)->getValue(), 1.0e-6) << name;
    for (int c = 0; c < 16; ++c)
        for (int n = 0; n < blockSize; ++n)
            ASSERT_NEAR (restored.getSample (c, n), expected.getSample (c, n), 1.0e-5) << "channel " << c;
}

TEST_P (ToneShapeHosting, ShowsItsOwnEditorAtItsFixedSize)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    // The generic editor would size itself to its parameter list instead.
    expectEditorSize (*instance, 450, 500);
}

TEST_P (ToneShapeHosting, ABandChangeSendsOutNoMoreThanTheLouderSetting)
{
    // The changes the built plug-in faces when a user picks another type, drags a band
    // far or automates a jump, with a sine on all 16 channels at -12 dBFS: the largest
    // output from the change on, against the steady outputs of an instance that holds
    // each setting throughout. The first four rows are those the fault was found with; the
    // four after the notch at 1 kHz are heard at a notch's own centre, which both settings
    // cancel.
    using namespace ReferenceBiquad;
    using TransitionBound::Setting;
    using TransitionBound::setting;
    struct Row
    {
        const char* name;
        std::vector<int> bands;
        std::vector<std::vector<Setting>> settings;
        int secondAt;
        double ownTone = 0.0;  // Hz, heard besides the usual tones
    };
    const Row rows[] = {
        { "peak into low pass at 500 Hz", { 4 }, { { setting (peak, 500.0) }, { setting (lowPass, 500.0) } }, 0 },
        { "low pass 10 kHz to 100 Hz", { 4 }, { { setting (lowPass, 10000.0) }, { setting (lowPass, 100.0) } }, 0 },
        { "peak 0 dB to +12 dB", { 4 }, { { setting (peak, 500.0, 1.0, 0.0) }, { setting (peak, 500.0, 1.0, 12.0) } }, 0 },
        { "high shelf +12 dB into notch", { 4 }, { { setting (highShelf, 500.0, 1.0, 12.0) }, { setting (notch, 500.0, 1.0) } }, 0 },
        { "high pass into low pass at 500 Hz", { 4 }, { { setting (highPass, 500.0) }, { setting (lowPass, 500.0) } }, 0 },
        { "high shelf -24 dB to +24 dB", { 4 }, { { setting (highShelf, 500.0, 0.7071, -24.0) }, { setting (highShelf, 500.0, 0.7071, 24.0) } }, 0 },
        { "notch Q 0.1 to 10 at 1 kHz", { 4 }, { { setting (notch, 1000.0, 0.1) }, { setting (notch, 1000.0, 10.0) } }, 0 },
        { "notch Q 0.6 to 16 at 186 Hz", { 4 }, { { setting (notch, 186.0, 0.6) }, { setting (notch, 186.0, 16.0) } }, 0, 186.0 },
        { "notch Q 0.1 to 10 at 50 Hz", { 4 }, { { setting (notch, 50.0, 0.1) }, { setting (notch, 50.0, 10.0) } }, 0 },
        { "notch Q 10 to 0.1 at 50 Hz", { 4 }, { { setting (notch, 50.0, 10.0) }, { setting (notch, 50.0, 0.1) } }, 0 },
        { "notch Q 0.1 to 10 at 500 Hz", { 4 }, { { setting (notch, 500.0, 0.1) }, { setting (notch, 500.0, 10.0) } }, 0 },
        { "low pass 10 kHz to 100 Hz, back halfway", { 4 },
          { { setting (lowPass, 10000.0) }, { setting (lowPass, 100.0) }, { setting (lowPass, 10000.0) } }, 512 },
        { "bands 2 and 3 trade a low pass at 200 Hz and a high pass at 5 kHz", { 1, 2 },
          { { setting (lowPass, 200.0), setting (highPass, 5000.0) }, { setting (highPass, 5000.0), setting (lowPass, 200.0) } }, 0 },
    };
    constexpr int block = 256;

    auto changing = load();
    auto holding = load();
    ASSERT_NE (changing, nullptr);
    ASSERT_NE (holding, nullptr);
    for (auto* instance : { changing.get(), holding.get() })
        instance->prepareToPlay (sampleRate, block);

    const auto apply = [] (juce::AudioPluginInstance& instance, const std::vector<int>& bands, const std::vector<Setting>& settings)
    {
        for (size_t k = 0; k < bands.size(); ++k)
        {
            const juce::String n (bands[k] + 1);
            const auto& s = settings[k];
            set (instance, "EQ" + n + " type", (float) s.shape);
            set (instance, "EQ " + n + " frequency", (float) s.frequency);
            set (instance, "EQ " + n + " Q", (float) s.q);
            set (instance, "EQ " + n + " gain", (float) s.gainDb);
        }
    };
    const auto processWith = [] (juce::AudioPluginInstance& instance)
    {
        return [&instance] (juce::AudioBuffer<float>& b)
        {
            juce::MidiBuffer midi;
            instance.processBlock (b, midi);
        };
    };

    for (const auto& row : rows)
    {
        std::vector<double> tones (std::begin (TransitionBound::tones), std::end (TransitionBound::tones));
        if (row.ownTone > 0.0)
            tones.push_back (row.ownTone);

        // Long enough for the band that rings longest to forget its start.
        std::vector<Setting> all;
        for (const auto& settings : row.settings)
            all.insert (all.end(), settings.begin(), settings.end());
        const int settle = TransitionBound::settleFor (all, sampleRate, 16384);

        for (double hz : tones)
        {
            SCOPED_TRACE (testing::Message() << row.name << ", " << hz << " Hz");

            // The steady output of each setting, on an instance that has held it long.
            double louder = 0.0;
            for (const auto& settings : row.settings)
            {
                apply (*holding, row.bands, settings);
                louder = std::max (louder, TransitionBound::steadyAmplitude (processWith (*holding), hz, sampleRate, 16, block,
                                                                             settle + 8192));
            }

            // The change, after the first setting has been in force long (parameters reach
            // the plug-in with the next block in some formats).
            apply (*changing, row.bands, row.settings[0]);
            std::vector<int> offsets { 0 };
            if (row.settings.size() > 2)
                offsets.push_back (row.secondAt);

            const double largest = TransitionBound::largestOutput (
                processWith (*changing),
                [&] (int at) { apply (*changing, row.bands, row.settings[at == 0 ? 1 : 2]); },
                offsets, hz, sampleRate, 16, block, settle);

            EXPECT_LE (largest, TransitionBound::limit (std::vector<double> { louder / TransitionBound::amplitude }))
                << TransitionBound::excess (largest, louder);
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, ToneShapeHosting, testing::Values (Format::vst3, Format::lv2), formatName);
