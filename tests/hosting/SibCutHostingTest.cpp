// Loads the built SibCut VST3 and LV2 binaries through the framework's hosting classes,
// as a host does: directional de-essing heard through the binary, state restore, editor.
#include "HostedPlugin.h"
#include "ReferenceBiquad.h"
#include "ReferenceSphericalHarmonics.h"
#include "SignalGenerators.h"
#include "TransitionBound.h"

#include <gtest/gtest.h>

namespace
{
    using namespace HostedPlugin;

    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 256;

    class SibCutHosting : public testing::TestWithParam<Format>
    {
    protected:
        std::unique_ptr<juce::AudioPluginInstance> load()
        {
            juce::String error;
            auto instance = loadBuilt ("SibCut", GetParam(), sampleRate, blockSize, error);
            EXPECT_NE (instance, nullptr) << error;
            return instance;
        }

        static void prepareThirdOrder (juce::AudioPluginInstance& instance)
        {
            HostedPlugin::prepareThirdOrder (instance, GetParam(), sampleRate, blockSize);
        }

        /** Runs a signal through in host blocks; returns the output. */
        static juce::AudioBuffer<float> run (juce::AudioPluginInstance& instance, const juce::AudioBuffer<float>& input)
        {
            juce::AudioBuffer<float> output (16, input.getNumSamples());
            juce::AudioBuffer<float> block (16, blockSize);
            juce::MidiBuffer midi;

            for (int start = 0; start + blockSize <= input.getNumSamples(); start += blockSize)
            {
                for (int c = 0; c < 16; ++c)
                    block.copyFrom (c, 0, input, c, start, blockSize);
                instance.processBlock (block, midi);
                for (int c = 0; c < 16; ++c)
                    output.copyFrom (c, start, block, c, 0, blockSize);
            }
            return output;
        }
    };

    /** A third-order SN3D plane wave of a sine. */
    juce::AudioBuffer<float> planeWave (double hz, double amplitude, double azimuth, double elevation, int numSamples)
    {
        const auto gains = ReferenceSphericalHarmonics::sn3dAll (azimuth, elevation);
        juce::AudioBuffer<float> buffer (16, numSamples);
        for (int j = 0; j < numSamples; ++j)
        {
            const double s = amplitude * std::sin (2.0 * M_PI * hz * j / sampleRate);
            for (int c = 0; c < 16; ++c)
                buffer.setSample (c, j, (float) (gains[(size_t) c] * s));
        }
        return buffer;
    }

    /** Output over input amplitude of the omnidirectional channel over the last 0.5 s. */
    double gainAtEnd (const juce::AudioBuffer<float>& out, double hz, double amplitude)
    {
        const int length = (int) sampleRate / 2;
        return ReferenceBiquad::sineAmplitude (out.getReadPointer (0), out.getNumSamples() - length, length, hz, sampleRate) / amplitude;
    }
}

TEST_P (SibCutHosting, ReducesALoudSibilantFromTheLookDirectionOnly)
{
    // A loud 6 kHz sine against the default band (5 kHz, one octave, 4 : 1) and a threshold
    // of -40 dB, with a third-order focus at azimuth 90 (left): its band level of about
    // -16 dB asks for 18 dB of reduction.
    struct Case { const char* what; double hz, azimuth; bool reduced; };
    const Case cases[] = {
        { "6 kHz from the left", 6000.0, 90.0, true },
        { "6 kHz from the right, in the rear null", 6000.0, -90.0, false },
        { "250 Hz from the left", 250.0, 90.0, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto instance = load();
        ASSERT_NE (instance, nullptr);
        EXPECT_EQ (instance->getName(), "SibCut");
        prepareThirdOrder (*instance);
        set (*instance, "Virtual Mic Azimuth", 90.0f, -180.0f, 180.0f);
        set (*instance, "Virtual Mic Focus", 100.0f, 0.0f, 100.0f);
        set (*instance, "Threshold", -40.0f, -90.0f, 0.0f);

        const double amplitude = 0.5;
        const auto out = run (*instance, planeWave (c.hz, amplitude, c.azimuth, 0.0, 2 * 48000));
        const double gain = gainAtEnd (out, c.hz, amplitude);

        // Unreduced, the bands sum to within 0.7 dB of the input; reduced, the band is
        // cut by several dB (without its middle band a 6 kHz tone keeps about -6 dB).
        if (c.reduced)
            EXPECT_LT (ReferenceBiquad::toDb (gain), -3.0);
        else
            EXPECT_NEAR (ReferenceBiquad::toDb (gain), 0.0, 0.7);
    }
}

TEST_P (SibCutHosting, StateSavedByOneInstanceRestoresAnother)
{
    auto first = load();
    ASSERT_NE (first, nullptr);
    prepareThirdOrder (*first);
    set (*first, "Band Centre Frequency", 7000.0f, 1000.0f, 14000.0f);
    set (*first, "Threshold", -40.0f, -90.0f, 0.0f);
    set (*first, "Virtual Mic Elevation", 30.0f, -90.0f, 90.0f);
    set (*first, "Monitor", 1.0f, 0.0f, 1.0f);

    // Some formats hand parameter changes to the plug-in with the next block.
    const auto input = Signals::noise (16, 8 * blockSize, 0.3f, 5);
    run (*first, input);

    juce::MemoryBlock state;
    first->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    auto second = load();
    ASSERT_NE (second, nullptr);
    prepareThirdOrder (*second);
    second->setStateInformation (state.getData(), (int) state.getSize());
    run (*second, input);

    for (const auto* name : { "Band Centre Frequency", "Threshold", "Virtual Mic Elevation", "Monitor", "Ratio" })
        EXPECT_NEAR (PluginHost::findParameter (*second, name)->getValue(),
                     PluginHost::findParameter (*first, name)->getValue(), 1.0e-6) << name;

    // Both instances now sound alike: the monitored band of the same input.
    const auto a = run (*first, input);
    const auto b = run (*second, input);
    for (int c = 0; c < 16; ++c)
        for (int j = 0; j < input.getNumSamples(); ++j)
            ASSERT_NEAR (a.getSample (c, j), b.getSample (c, j), 1.0e-6) << c;
    EXPECT_GT (a.getRMSLevel (0, 0, input.getNumSamples()), 0.01f);
}

TEST_P (SibCutHosting, ShowsItsOwnEditorAtItsFixedSize)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    expectEditorSize (*instance, 350, 405);
}

TEST_P (SibCutHosting, MovingTheBandSendsOutNoMoreThanTheLouderBand)
{
    // Band moves with a sine on all 16 channels at -12 dBFS and the threshold at its top
    // (no reduction): the largest output from the move on, against the steady outputs of
    // an instance that holds each band throughout. The first row is the one the fault was
    // found with.
    struct Band { float centre, width; };
    struct Row { const char* name; std::vector<Band> bands; };
    const Row rows[] = {
        { "centre 5 kHz to 1 kHz", { { 5000, 1 }, { 1000, 1 } } },
        { "centre 1 kHz to 14 kHz", { { 1000, 1 }, { 14000, 1 } } },
        { "width 0.1 to 3 octaves", { { 5000, 0.1f }, { 5000, 3 } } },
        { "centre 5 kHz to 1 kHz, back halfway", { { 5000, 1 }, { 1000, 1 }, { 5000, 1 } } },
    };

    auto changing = load();
    auto holding = load();
    ASSERT_NE (changing, nullptr);
    ASSERT_NE (holding, nullptr);
    for (auto* instance : { changing.get(), holding.get() })
    {
        prepareThirdOrder (*instance);
        set (*instance, "Threshold", 0.0f, -90.0f, 0.0f);
    }

    const auto apply = [] (juce::AudioPluginInstance& instance, const Band& band)
    {
        set (instance, "Band Centre Frequency", band.centre, 1000.0f, 14000.0f);
        set (instance, "Band Width", band.width, 0.1f, 3.0f);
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
        for (double hz : TransitionBound::tones)
        {
            SCOPED_TRACE (testing::Message() << row.name << ", " << hz << " Hz");

            double louder = 0.0;
            for (const auto& band : row.bands)
            {
                apply (*holding, band);
                louder = std::max (louder, TransitionBound::steadyAmplitude (processWith (*holding), hz, sampleRate, 16, blockSize));
            }

            apply (*changing, row.bands[0]);
            std::vector<int> offsets { 0 };
            if (row.bands.size() > 2)
                offsets.push_back (512);

            const double largest = TransitionBound::largestOutput (
                processWith (*changing), [&] (int at) { apply (*changing, row.bands[at == 0 ? 1 : 2]); },
                offsets, hz, sampleRate, 16, blockSize, 16384);

            EXPECT_LE (largest, TransitionBound::limit (std::vector<double> { louder / TransitionBound::amplitude }))
                << TransitionBound::excess (largest, louder);
        }
}

INSTANTIATE_TEST_SUITE_P (Formats, SibCutHosting, testing::Values (Format::vst3, Format::lv2), formatName);
