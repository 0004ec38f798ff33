#include "HrirConversion.h"
#include "HrirSets.h"

#include "HeadMixTestSupport.h"
#include "ReferenceSphericalHarmonics.h"

#include <gtest/gtest.h>
#include <mysofa.h>

#include <cstdlib>

using namespace HeadMixTest;

namespace
{
    std::unique_ptr<juce::AudioFormatReader> openWav (const juce::File& file)
    {
        juce::WavAudioFormat wav;
        return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (file.createInputStream().release(), true));
    }

    juce::AudioBuffer<float> readWav (const juce::File& file)
    {
        auto reader = openWav (file);
        juce::AudioBuffer<float> buffer;
        if (reader != nullptr)
        {
            buffer.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
            reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
        }
        return buffer;
    }

    /** The KEMAR measurement converted once for the whole suite. */
    class KemarConversion : public testing::Test
    {
    protected:
        static void SetUpTestSuite()
        {
            folder = std::make_unique<TemporaryFolder>();
            BinauralEngine engine;
            SofaFileSource source (kemarPath());
            const auto start = juce::Time::getMillisecondCounterHiRes();
            result = HrirConversion::convert (source, "KEMAR", root(), engine);
            std::cout << "KEMAR conversion: " << (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0 << " s" << std::endl;
        }

        static void TearDownTestSuite() { folder.reset(); }

        static juce::File root() { return folder->folder.getChildFile ("HRTFs"); }
        static juce::File file (int order, double rate) { return root().getChildFile ("KEMAR").getChildFile (HrirSets::fileName ("KEMAR", order, rate)); }

        static std::unique_ptr<TemporaryFolder> folder;
        static int result;
    };

    std::unique_ptr<TemporaryFolder> KemarConversion::folder;
    int KemarConversion::result = -1;

    /** The KEMAR file as libmysofa loads it, changed by `patch` before it is checked, as a
        crafted file would arrive (read afresh for every rate). */
    class PatchedKemar : public MeasurementSource
    {
    public:
        using Patch = std::function<void (MYSOFA_HRTF&)>;

        explicit PatchedKemar (Patch patchToApply) : patch (std::move (patchToApply)) {}

        std::optional<HrirMeasurements> read (double sampleRate, std::string& error,
                                              const std::function<bool()>& shouldStop) override
        {
            int status = 0;
            std::unique_ptr<MYSOFA_HRTF, void (*) (MYSOFA_HRTF*)> hrtf (mysofa_load (kemarPath(), &status), &mysofa_free);
            if (hrtf == nullptr)
            {
                error = "the KEMAR file did not load";
                return std::nullopt;
            }
            patch (*hrtf);
            return SofaFileSource::measurementsOf (*hrtf, sampleRate, error, shouldStop);
        }

    private:
        Patch patch;
    };

    /** Each spherical source position (azimuth, elevation in degrees, distance) of the set. */
    PatchedKemar::Patch everyPosition (std::function<void (float& azimuth, float& elevation, float& distance)> change)
    {
        return [change] (MYSOFA_HRTF& h)
        {
            for (unsigned m = 0; m < h.M; ++m)
                change (h.SourcePosition.values[m * 3], h.SourcePosition.values[m * 3 + 1], h.SourcePosition.values[m * 3 + 2]);
        };
    }

    PatchedKemar::Patch everySample (std::function<float (unsigned index, float value)> change)
    {
        return [change] (MYSOFA_HRTF& h)
        {
            for (unsigned i = 0; i < h.DataIR.elements; ++i)
                h.DataIR.values[i] = change (i, h.DataIR.values[i]);
        };
    }

    /** Gives the set `m` measurements of `n` samples at `rate`: the (malloc'ed) positions
        and samples take the place of the set's own. */
    void replaceMeasurements (MYSOFA_HRTF& h, float* positions, float* samples, unsigned m, unsigned n, float rate)
    {
        std::free (h.SourcePosition.values);
        std::free (h.DataIR.values);
        h.SourcePosition.values = positions;
        h.SourcePosition.elements = m * 3;
        h.DataIR.values = samples;
        h.DataIR.elements = m * h.R * n;
        h.M = m;
        h.N = n;
        h.DataSamplingRate.values[0] = rate;
    }

    /** A made-up set in KEMAR's structure: `m` measurements of `n` samples at `rate`, each
        response an impulse, at KEMAR's positions taken in turn. */
    PatchedKemar::Patch madeUp (unsigned m, unsigned n, float rate)
    {
        return [=] (MYSOFA_HRTF& h)
        {
            auto* positions = static_cast<float*> (std::malloc ((size_t) m * 3 * sizeof (float)));
            for (size_t i = 0; i < (size_t) m * 3; ++i)
                positions[i] = h.SourcePosition.values[i % ((size_t) h.M * 3)];

            auto* samples = static_cast<float*> (std::calloc ((size_t) m * h.R * n, sizeof (float)));
            for (size_t r = 0; r < (size_t) m * h.R; ++r)
                samples[r * n] = 0.5f;

            replaceMeasurements (h, positions, samples, m, n, rate);
        };
    }

    using Direction = std::array<float, 2>;  // azimuth, elevation in degrees

    /** A made-up set in KEMAR's structure: a measurement at each of `positions`, whose
        responses (`n` samples at `rate`) are those of the direction `carried` names for it:
        a pair of decaying tones whose level and phase change smoothly with that direction. */
    PatchedKemar::Patch measuredAt (std::vector<Direction> positions, std::vector<Direction> carried, unsigned n, float rate)
    {
        return [=] (MYSOFA_HRTF& h)
        {
            const auto m = (unsigned) positions.size();
            auto* p = static_cast<float*> (std::malloc ((size_t) m * 3 * sizeof (float)));
            auto* samples = static_cast<float*> (std::calloc ((size_t) m * h.R * n, sizeof (float)));

            for (unsigned i = 0; i < m; ++i)
            {
                p[i * 3] = positions[i][0];
                p[i * 3 + 1] = positions[i][1];
                p[i * 3 + 2] = 1.2f;

                const auto d = cartesian (carried[i][0], carried[i][1]);
                for (unsigned ear = 0; ear < h.R; ++ear)
                {
                    const double side = ear == 0 ? 1.0 : -1.0;
                    const double level = 0.25 * (1.0 + 0.6 * side * d[1]) * (1.0 + 0.2 * d[0]);
                    const double phase = 0.8 * d[0] + 0.5 * d[2] - 0.4 * side * d[1];
                    for (unsigned k = 0; k < n; ++k)
                        samples[((size_t) i * h.R + ear) * n + k]
                            = (float) (level * std::exp (-0.15 * k) * std::cos (0.45 * k + phase));
                }
            }

            replaceMeasurements (h, p, samples, m, n, rate);
        };
    }
}

TEST_F (KemarConversion, WritesFifteenFilesOfTheResampledLength)
{
    ASSERT_EQ (result, 0);
    EXPECT_EQ (root().getChildFile ("KEMAR").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 15);
    // The work folder holds nothing once the set is in place.
    EXPECT_EQ (root().getSiblingFile ("Converting").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);

    for (const double rate : HrirSets::rates)
    {
        SofaFileSource source (kemarPath());
        std::string error;
        const auto measured = source.read (rate, error, {});
        ASSERT_TRUE (measured.has_value());

        for (int order = 1; order <= 3; ++order)
        {
            auto reader = openWav (file (order, rate));
            ASSERT_NE (reader, nullptr) << order << " " << rate;
            EXPECT_EQ ((int) reader->numChannels, (order + 1) * (order + 1));
            EXPECT_EQ (reader->sampleRate, rate);
            EXPECT_EQ (reader->bitsPerSample, 24u);
            EXPECT_EQ ((int) reader->lengthInSamples, measured->filterLength) << rate;
        }
    }
}

TEST_F (KemarConversion, SourceAtTheFrontIsEqualInBothEarsAndAtTheLeftLouderAndEarlierThere)
{
    ASSERT_EQ (result, 0);
    const double rate = 48000.0;
    const auto set = readWav (file (3, rate));
    ASSERT_EQ (set.getNumChannels(), 16);
    const int length = set.getNumSamples();

    // The ears' responses to a plane wave encoded with independent SN3D gains; the right
    // ear takes the channels with m < 0 negated.
    const auto render = [&] (double azimuth, std::vector<float>& left, std::vector<float>& right)
    {
        const auto gains = ReferenceSphericalHarmonics::sn3d (azimuth, 0.0, 3);
        left.assign ((size_t) length, 0.0f);
        right.assign ((size_t) length, 0.0f);
        for (int c = 0; c < 16; ++c)
        {
            const int n = ReferenceSphericalHarmonics::degreeOf (c);
            const double sign = c - n * n - n < 0 ? -1.0 : 1.0;
            for (int k = 0; k < length; ++k)
            {
                left[(size_t) k] += (float) (gains[(size_t) c] * set.getSample (c, k));
                right[(size_t) k] += (float) (sign * gains[(size_t) c] * set.getSample (c, k));
            }
        }
    };

    std::vector<float> left, right;
    render (0.0, left, right);
    for (int k = 0; k < length; ++k)
        ASSERT_NEAR (left[(size_t) k], right[(size_t) k], 1.0e-6f);

    render (90.0, left, right);
    const double highLeft = energyAbove (left.data(), length, rate, 3000.0);
    const double highRight = energyAbove (right.data(), length, rate, 3000.0);
    EXPECT_GT (highLeft, 4.0 * highRight) << "interaural level difference above 3 kHz";

    // Interaural time difference, from the phase at low frequencies (where the ear uses it):
    // a head of about 9 cm radius delays the far ear by some 0.6 to 0.8 ms.
    for (const double f : { 300.0, 500.0, 700.0 })
    {
        const double itd = delayAt (left.data(), right.data(), length, rate, f);
        EXPECT_GT (itd, 0.4e-3) << f << " Hz: the left ear hears it first";
        EXPECT_LT (itd, 1.0e-3) << f << " Hz";
    }
}

TEST_F (KemarConversion, ConvertingAgainReplacesTheSetWithTheSameFiles)
{
    ASSERT_EQ (result, 0);
    juce::MemoryBlock before;
    file (2, 96000.0).loadFileAsData (before);

    // A stale file in the set folder disappears with the old set.
    root().getChildFile ("KEMAR").getChildFile ("stale.txt").replaceWithText ("x");

    BinauralEngine engine;
    SofaFileSource source (kemarPath());
    ASSERT_EQ (HrirConversion::convert (source, "KEMAR", root(), engine), 0);

    juce::MemoryBlock after;
    file (2, 96000.0).loadFileAsData (after);
    EXPECT_EQ (before, after);
    EXPECT_FALSE (root().getChildFile ("KEMAR").getChildFile ("stale.txt").exists());
}

TEST (HrirConversion, DecodersFollowTheModeMatchingRule)
{
    struct Row { int order; int loudspeaker; std::vector<float> values; };
    const Row rows[] = {
        { 1, 0, { 0.125f, 0.215804f, -0.217931f, 0.215804f } },
        { 1, 1, { 0.125f, -0.215804f, -0.217931f, 0.215804f } },
        { 2, 0, { 0.082398f, 0.211438f, -0.068965f, 0.111765f, 0.273241f, -0.16961f, -0.163353f, -0.091731f, -0.189457f } },
        { 3, 0, { 0.03846f, 0.057885f, -0.057432f, 0.057885f, 0.101922f, -0.101865f, -0.001002f, -0.101865f, 0.0f,
                  0.078596f, -0.167716f, 0.059822f, 0.099368f, 0.059822f, 0.0f, -0.078596f } },
    };

    for (const auto& row : rows)
    {
        const auto& d = HrirConversion::decoder (row.order);
        ASSERT_EQ ((int) d.size(), HrirConversion::nArrayLdspkrs[row.order - 1]);
        for (size_t c = 0; c < row.values.size(); ++c)
            EXPECT_NEAR (d[(size_t) row.loudspeaker][c], row.values[c], 1.01e-6) << "order " << row.order << " channel " << c;
    }

    // Mode matching: D^T Y = I, so every plane wave is decoded and re-encoded unchanged;
    // with six-decimal rounding, within 1e-4.
    for (int order = 1; order <= 3; ++order)
    {
        const auto& d = HrirConversion::decoder (order);
        const auto& angles = HrirConversion::arrayAngles (order);
        const int channels = (order + 1) * (order + 1);
        for (int i = 0; i < channels; ++i)
            for (int j = 0; j < channels; ++j)
            {
                double sum = 0.0;
                for (size_t s = 0; s < angles.size(); ++s)
                    sum += d[s][(size_t) i] * ReferenceSphericalHarmonics::sn3d (angles[s][0], angles[s][1], order)[(size_t) j];
                EXPECT_NEAR (sum, i == j ? 1.0 : 0.0, 1.0e-4) << "order " << order << " (" << i << ", " << j << ")";
            }
    }
}

TEST (HrirConversion, CrossoverHalvesArePrewarpedAndSubtractToAnAllpass)
{
    EXPECT_NEAR (HrirConversion::crossover (690.0f, 44100.0).k, 0.049194f, 1.0e-6f);
    EXPECT_NEAR (HrirConversion::crossover (1250.0f, 48000.0).k, 0.081995f, 1.0e-6f);

    for (const double rate : HrirSets::rates)
        for (const float fc : HrirConversion::crossover_freqs)
        {
            const auto x = HrirConversion::crossover (fc, rate);
            for (const double f : { 20.0, 100.0, (double) fc, 5000.0, 0.45 * rate })
            {
                const std::complex<double> z1 = std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * f / rate);
                const auto z2 = z1 * z1;
                const auto den = 1.0 + (double) x.a1 * z1 + (double) x.a2 * z2;
                const auto low = ((double) x.b0Low + (double) x.b1Low * z1 + (double) x.b2Low * z2) / den;
                const auto high = ((double) x.b0High + (double) x.b1High * z1 + (double) x.b2High * z2) / den;
                EXPECT_NEAR (std::abs (low - high), 1.0, 5.0e-4) << fc << " Hz crossover at " << f << " Hz, " << rate;
                if (f == (double) fc)
                    EXPECT_NEAR (std::abs (low), 0.5, 1.0e-3) << "-6 dB at the crossover";
            }
        }
}

TEST (HrirConversion, IdenticalResponsesEverywhereLeaveOnlyTheOmnidirectionalChannel)
{
    TemporaryFolder temporary;
    const auto h = [] (int, int, int n) { return (float) (0.5 * std::exp (-0.05 * n) * std::sin (0.3 * n + 0.2)); };
    SyntheticSource source (sphereGrid(), 96, h);
    BinauralEngine engine;
    const auto root = temporary.folder.getChildFile ("HRTFs");
    ASSERT_EQ (HrirConversion::convert (source, "Flat", root, engine), 0);

    for (int order = 1; order <= 3; ++order)
    {
        const auto set = readWav (root.getChildFile ("Flat").getChildFile (HrirSets::fileName ("Flat", order, 44100.0)));
        ASSERT_EQ (set.getNumChannels(), (order + 1) * (order + 1));
        const auto x = HrirConversion::crossover (HrirConversion::crossover_freqs[order - 1], 44100.0);
        const float g = HrirConversion::correctionGains (order)[0];

        // Channel 0 = low band of h + g x high band, by a direct-form filter of our own here.
        double xl1 = 0, xl2 = 0, yl1 = 0, yl2 = 0, yh1 = 0, yh2 = 0;
        for (int n = 0; n < set.getNumSamples(); ++n)
        {
            const double in = h (0, 0, n);
            const double low = x.b0Low * in + x.b1Low * xl1 + x.b2Low * xl2 - x.a1 * yl1 - x.a2 * yl2;
            const double high = x.b0High * in + x.b1High * xl1 + x.b2High * xl2 - x.a1 * yh1 - x.a2 * yh2;
            xl2 = xl1; xl1 = in; yl2 = yl1; yl1 = low; yh2 = yh1; yh1 = high;
            ASSERT_NEAR (set.getSample (0, n), low + g * high, 2.0e-5) << "order " << order << " sample " << n;
        }

        for (int c = 1; c < set.getNumChannels(); ++c)
            EXPECT_LT (set.getMagnitude (c, 0, set.getNumSamples()), 2.0e-5f) << "order " << order << " channel " << c;
    }
}

TEST (HrirConversion, FailuresReturnMinusOneAndLeaveNoHalfWrittenSet)
{
    TemporaryFolder temporary;
    const auto root = temporary.folder.getChildFile ("HRTFs");
    const auto impulse = [] (int, int, int n) { return n == 0 ? 1.0f : 0.0f; };

    // An existing set of the name survives every failed conversion.
    const auto keep = root.getChildFile ("Mine").getChildFile ("Mine_1_44100.wav");
    ASSERT_TRUE (keep.create());
    keep.replaceWithText ("old set");

    // Measurements that give no usable triangles.
    std::vector<std::array<float, 3>> horizontal;
    for (int a = 0; a < 360; a += 10)
        horizontal.push_back (cartesian (a, 0));
    SyntheticSource flat (horizontal, 32, impulse);
    BinauralEngine engine;
    EXPECT_EQ (HrirConversion::convert (flat, "Mine", root, engine), -1);

    // A file that is no SOFA file.
    const auto text = temporary.folder.getChildFile ("Mine.sofa");
    text.replaceWithText ("not a measurement");
    SofaFileSource unreadable (text.getFullPathName().toStdString());
    EXPECT_EQ (HrirConversion::convert (unreadable, "Mine", root, engine), -1);

    EXPECT_EQ (keep.loadFileAsString(), "old set");
    EXPECT_EQ (root.getChildFile ("Mine").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    EXPECT_EQ (root.getSiblingFile ("Converting").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);

    // Names that would leave the sets' folder.
    SyntheticSource good (sphereGrid(), 32, impulse);
    for (const char* name : { "", ".", "..", "../Escaped", "a/b", "a\\b" })
        EXPECT_EQ (HrirConversion::convert (good, name, root, engine), -1) << name;
    EXPECT_FALSE (temporary.folder.getChildFile ("Escaped").exists());

    // A sets' folder that cannot be created (a file stands in its place).
    const auto blocked = temporary.folder.getChildFile ("Blocked");
    blocked.replaceWithText ("a file");
    EXPECT_EQ (HrirConversion::convert (good, "Mine", blocked.getChildFile ("HRTFs"), engine), -1);
}

TEST (HrirConversion, DamagedOrUnusualMeasurementsAreRefusedWithAReasonAndKeepTheSetThere)
{
    // Faults that once hung the conversion or let it grow without bound fail here at once;
    // should one come back, the address space gives out long before the machine's memory.
    const ScopedAddressSpaceLimit limit (1536.0 * 1024 * 1024);

    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const auto rate = [] (float value) { return [value] (MYSOFA_HRTF& h) { h.DataSamplingRate.values[0] = value; }; };
    const auto position = [] (unsigned m, int coordinate, float value)
    {
        return [=] (MYSOFA_HRTF& h) { h.SourcePosition.values[m * 3 + (unsigned) coordinate] = value; };
    };

    struct Row
    {
        const char* what;
        PatchedKemar::Patch patch;
        const char* reason;  // a part of the reason given
    };
    const Row rows[] = {
        { "a rate of 1 GHz", rate (1.0e9f), "sampling rate (1e+09 Hz) lies outside 8 to 768 kHz" },
        { "a rate of 1 kHz", rate (1000.0f), "sampling rate (1000 Hz)" },
        { "a rate of 100 Hz", rate (100.0f), "sampling rate (100 Hz)" },
        { "no rate", rate (0.0f), "sampling rate (0 Hz)" },
        { "a rate that is not a number", rate (nan), "sampling rate" },
        // 0.32 s: longer than the sets hold (8192 samples at 44.1 kHz).
        { "responses of 2560 samples at 8 kHz", madeUp (142, 2560, 8000.0f), "responses are too long" },
        // 4100 x 2 x 8192 samples at 44.1 kHz, the longest responses there are.
        { "4100 measurements of the longest responses", madeUp (4100, 1486, 8000.0f), "needs too much memory" },
        { "one infinite distance", position (100, 2, inf), "source position 101 is not a finite number" },
        { "an azimuth that is not a number", position (5, 0, nan), "source position 6 is not a finite number" },
        { "an infinite elevation", position (7, 1, -inf), "source position 8 is not a finite number" },
        { "negative distances", everyPosition ([] (float&, float&, float& d) { d = -d; }), "source position 1 has a negative distance" },
        { "a distance of zero", position (3, 2, 0.0f), "source position 4 lies at the centre" },
        { "a distance of 1e30 m", position (9, 2, 1.0e30f), "source position 10 is too far" },
        { "Cartesian positions, one at the centre",
          [] (MYSOFA_HRTF& h) { mysofa_tocartesian (&h); std::fill (h.SourcePosition.values + 6, h.SourcePosition.values + 9, 0.0f); },
          "source position 3 lies at the centre" },
        { "a block of samples that are not numbers",
          everySample ([] (unsigned i, float x) { return i >= 200 * 1024 + 64 && i < 200 * 1024 + 128 ? std::numeric_limits<float>::quiet_NaN() : x; }),
          "measurement 201 holds a value that is not a finite number" },
        { "an infinite sample", everySample ([] (unsigned i, float x) { return i == 5000 ? std::numeric_limits<float>::infinity() : x; }),
          "not a finite number" },
        { "every response an impulse of 1e30", everySample ([] (unsigned i, float) { return i % 512 == 0 ? 1.0e30f : 0.0f; }),
          "overflow" },
        { "every response silent", everySample ([] (unsigned, float) { return 0.0f; }), "silent" },
        { "every response 100 times louder", everySample ([] (unsigned, float x) { return 100.0f * x; }), "would clip" },
        { "every direction at 30 degrees of elevation", everyPosition ([] (float&, float& e, float&) { e = 30.0f; }),
          "directions do not surround the head" },
        { "every direction mirrored into the upper half", everyPosition ([] (float&, float& e, float&) { e = std::abs (e); }),
          "directions do not surround the head" },
    };

    for (const auto& row : rows)
    {
        TemporaryFolder temporary;
        const auto root = temporary.folder.getChildFile ("HRTFs");
        const auto kept = root.getChildFile ("Mine").getChildFile ("Mine_1_44100.wav");
        ASSERT_TRUE (kept.create());
        kept.replaceWithText ("the set that was there");

        PatchedKemar source (row.patch);
        BinauralEngine engine;
        juce::String reason;
        EXPECT_EQ (HrirConversion::convert (source, "Mine", root, engine, {}, &reason), -1) << row.what;
        EXPECT_TRUE (reason.contains (row.reason)) << row.what << ": " << reason;

        EXPECT_EQ (kept.loadFileAsString(), "the set that was there") << row.what;
        EXPECT_EQ (root.getChildFile ("Mine").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << row.what;
        EXPECT_EQ (root.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << row.what;
        EXPECT_EQ (root.getSiblingFile ("Converting").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << row.what;
    }
}

TEST (HrirConversion, CartesianPositionsWithNegativeCoordinatesReadAsTheirSphericalOriginals)
{
    // Negative distances are refused; negative coordinates are every other direction.
    PatchedKemar spherical ([] (MYSOFA_HRTF&) {});
    PatchedKemar cartesian ([] (MYSOFA_HRTF& h) { mysofa_tocartesian (&h); });
    std::string error;
    const auto a = spherical.read (44100.0, error, {});
    ASSERT_TRUE (a.has_value()) << error;
    const auto b = cartesian.read (44100.0, error, {});
    ASSERT_TRUE (b.has_value()) << error;
    EXPECT_EQ (a->positions, b->positions);
    EXPECT_EQ (a->responses, b->responses);
}

TEST (HrirConversion, AStopRequestEndsTheConversionAtItsNextStepAndWritesNothing)
{
    // The processor's destructor waits for a running conversion, so the conversion must
    // look for a stop request at every measurement and loudspeaker, not only between its
    // files: a request then ends it within one such step.
    TemporaryFolder temporary;
    const auto root = temporary.folder.getChildFile ("HRTFs");
    const auto kept = root.getChildFile ("Mine").getChildFile ("Mine_1_44100.wav");
    ASSERT_TRUE (kept.create());
    kept.replaceWithText ("the set that was there");

    const auto h = [] (int m, int ear, int n) { return (float) (0.3 * std::exp (-0.2 * n) * std::cos (0.5 * n + m + ear)); };
    SyntheticSource source (sphereGrid(), 32, h);
    BinauralEngine engine;

    int asks = 0;
    ASSERT_EQ (HrirConversion::convert (source, "Other", root, engine, [&] { return ++asks < 0; }), 0);
    const int measurements = (int) sphereGrid().size(), loudspeakers = 8 + 12 + 26;
    EXPECT_GE (asks, 5 * (measurements + loudspeakers)) << "a question at every measurement and loudspeaker of every rate";
    ASSERT_TRUE (root.getChildFile ("Other").deleteRecursively());

    for (const int from : { 1, asks / 3, 2 * asks / 3, asks })
    {
        int asked = 0;
        juce::String reason;
        EXPECT_EQ (HrirConversion::convert (source, "Mine", root, engine, [&] { return ++asked >= from; }, &reason), -1) << from;
        EXPECT_EQ (reason, "the conversion was stopped") << from;
        EXPECT_LE (asked - from, 1) << "no further step after the request, " << from;

        EXPECT_EQ (kept.loadFileAsString(), "the set that was there") << from;
        EXPECT_EQ (root.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << from;
        EXPECT_EQ (root.getSiblingFile ("Converting").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << from;
    }

    // Reading a SOFA file gives up between its resampled responses.
    PatchedKemar kemar ([] (MYSOFA_HRTF&) {});
    int asked = 0;
    std::string error;
    EXPECT_FALSE (kemar.read (192000.0, error, [&] { return ++asked >= 2; }).has_value());
    EXPECT_EQ (error, "the conversion was stopped");
    EXPECT_EQ (asked, 2);
}

TEST (HrirConversion, DenseRingsBesideMeasuredPolesConvertAsThePolesAlone)
{
    // Every 10 degrees of elevation up to 80 each way and every 15 of azimuth, and both
    // poles: each loudspeaker of the three arrays lies in a triangle of this grid.
    std::vector<Direction> grid;
    for (int e = -80; e <= 80; e += 10)
        for (int a = 0; a < 360; a += 15)
            grid.push_back ({ (float) a, (float) e });
    const Direction north { 0.0f, 90.0f }, south { 0.0f, -90.0f };
    grid.push_back (north);
    grid.push_back (south);

    // The same, with a ring every half degree of azimuth half a degree from each pole,
    // each ring point carrying exactly its pole's responses: the triangles between a pole
    // and its ring are very thin, and whatever direction they hold, the interpolation
    // between the pole's responses gives the pole's responses.
    auto ringed = grid, carried = grid;
    for (int k = 0; k < 720; ++k)
        for (const auto& pole : { north, south })
        {
            ringed.push_back ({ 0.5f * (float) k, pole[1] > 0.0f ? 89.5f : -89.5f });
            carried.push_back (pole);
        }

    TemporaryFolder temporary;
    const auto root = temporary.folder.getChildFile ("HRTFs");
    PatchedKemar plain (measuredAt (grid, grid, 64, 48000.0f));
    PatchedKemar withRings (measuredAt (ringed, carried, 64, 48000.0f));
    BinauralEngine engine;
    juce::String reason;
    ASSERT_EQ (HrirConversion::convert (plain, "Plain", root, engine, {}, &reason), 0) << reason;
    ASSERT_EQ (HrirConversion::convert (withRings, "Rings", root, engine, {}, &reason), 0) << reason;

    for (const double rate : HrirSets::rates)
        for (int order = 1; order <= 3; ++order)
        {
            const auto a = readWav (root.getChildFile ("Plain").getChildFile (HrirSets::fileName ("Plain", order, rate)));
            const auto b = readWav (root.getChildFile ("Rings").getChildFile (HrirSets::fileName ("Rings", order, rate)));
            ASSERT_EQ (a.getNumChannels(), (order + 1) * (order + 1));
            ASSERT_EQ (b.getNumChannels(), a.getNumChannels());
            ASSERT_EQ (b.getNumSamples(), a.getNumSamples());

            for (int c = 0; c < a.getNumChannels(); ++c)
            {
                double difference = 0.0, energy = 0.0;
                for (int n = 0; n < a.getNumSamples(); ++n)
                {
                    difference += juce::square ((double) b.getSample (c, n) - a.getSample (c, n));
                    energy += juce::square ((double) a.getSample (c, n));
                }
                // Within a few steps of 24 bits over a channel's energy.
                EXPECT_LE (std::sqrt (difference), 1.0e-3 * std::sqrt (energy) + 1.0e-6)
                    << "order " << order << " at " << rate << " Hz, channel " << c;
            }
        }
}

TEST (HrirConversion, FilesThatWouldNeedTooMuchMemoryAreRefusedBeforeAnythingIsResampled)
{
    // Should a refusal come too late, the address space gives out long before the machine's memory.
    const ScopedAddressSpaceLimit limit (1536.0 * 1024 * 1024);

    // The engine keeps four spectra per measurement, of at least 1025 bins (a transform
    // of at least 2048 points, for blocks of 1024 samples) in floats: one measurement
    // more than that leaves room for is refused, whatever else it needs.
    const auto beyondTheSpectra = (unsigned) (HrirConversion::mostBytes / (4.0 * 1025.0 * 4.0)) + 1;

    struct Row
    {
        const char* what;
        unsigned measurements, length;
        float rate;
        bool refused;
    };
    const Row rows[] = {
        { "400,000 measurements of 16 samples at 48 kHz", 400000, 16, 48000.0f, true },
        { "200,000 measurements of 8 samples at 44.1 kHz", 200000, 8, 44100.0f, true },
        { "one measurement more than the spectra leave room for", beyondTheSpectra, 16, 48000.0f, true },
        // The densest measured sets, with room: half as many measurements again.
        { "11,950 measurements of 256 samples at 44.1 kHz", 11950, 256, 44100.0f, false },
        { "11,950 measurements of 1024 samples at 44.1 kHz", 11950, 1024, 44100.0f, false },
        { "11,950 measurements of 1024 samples at 48 kHz", 11950, 1024, 48000.0f, false },
        { "17,925 measurements of 1024 samples at 44.1 kHz", 17925, 1024, 44100.0f, false },
    };

    for (const auto& row : rows)
    {
        PatchedKemar source (madeUp (row.measurements, row.length, row.rate));

        // A file that passes every check is stopped at its first resampling step. The
        // refusal comes at the first rate, before any is converted; what passes there
        // passes at the highest rate too, where the conversion holds the most.
        for (const double rate : { HrirSets::rates[0], 192000.0 })
        {
            if (row.refused && rate != HrirSets::rates[0])
                continue;

            int asks = 0;
            std::string error;
            EXPECT_FALSE (source.read (rate, error, [&] { ++asks; return true; }).has_value()) << row.what;

            if (row.refused)
            {
                EXPECT_NE (error.find ("it needs too much memory to convert"), std::string::npos) << row.what << ": " << error;
                EXPECT_EQ (asks, 0) << row.what << ": refused before anything is resampled";
            }
            else
            {
                EXPECT_EQ (error, "the conversion was stopped") << row.what << " at " << rate << " Hz";
            }
        }
    }

    // The conversion says why.
    TemporaryFolder temporary;
    const auto root = temporary.folder.getChildFile ("HRTFs");
    PatchedKemar source (madeUp (beyondTheSpectra, 16, 48000.0f));
    BinauralEngine engine;
    juce::String reason;
    EXPECT_EQ (HrirConversion::convert (source, "Large", root, engine, {}, &reason), -1);
    EXPECT_TRUE (reason.startsWith ("it needs too much memory to convert (")) << reason;
    EXPECT_EQ (engine.triangulations, 0);
    EXPECT_EQ (root.getSiblingFile ("Converting").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST (HrirConversion, TheDirectionsAreTriangulatedOnceForAllRates)
{
    TemporaryFolder temporary;
    const auto root = temporary.folder.getChildFile ("HRTFs");
    const auto h = [] (int m, int ear, int n) { return (float) (0.3 * std::exp (-0.2 * n) * std::cos (0.5 * n + 0.1 * m + ear)); };
    SyntheticSource first (sphereGrid(), 32, h);
    BinauralEngine engine;
    ASSERT_EQ (HrirConversion::convert (first, "First", root, engine), 0);
    EXPECT_EQ (engine.triangulations, 1) << "one hull for the five rates";

    // Other directions in the same engine (the processor keeps one for all its
    // conversions): a hull of their own, and the set a fresh engine makes of them.
    auto turned = sphereGrid();
    for (auto& p : turned)
        p = { 0.8f * p[0] - 0.6f * p[1], 0.6f * p[0] + 0.8f * p[1], p[2] };
    SyntheticSource second (turned, 32, h);
    ASSERT_EQ (HrirConversion::convert (second, "Second", root, engine), 0);
    EXPECT_EQ (engine.triangulations, 2);

    BinauralEngine fresh;
    ASSERT_EQ (HrirConversion::convert (second, "Fresh", root, fresh), 0);
    for (const double rate : HrirSets::rates)
        for (int order = 1; order <= 3; ++order)
        {
            juce::MemoryBlock a, b;
            ASSERT_TRUE (root.getChildFile ("Second").getChildFile (HrirSets::fileName ("Second", order, rate)).loadFileAsData (a));
            ASSERT_TRUE (root.getChildFile ("Fresh").getChildFile (HrirSets::fileName ("Fresh", order, rate)).loadFileAsData (b));
            EXPECT_EQ (a, b) << order << " " << rate;
        }
}
