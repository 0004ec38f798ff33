#include "ConversionBudget.h"
#include "HrirConversion.h"
#include "HrirSets.h"

#include "BoundedChild.h"
#include "EditorTestSupport.h"
#include "HeadMixTestSupport.h"
#include "PluginProcessor.h"
#include "ReferenceSphericalHarmonics.h"

#include <gtest/gtest.h>
#include <mysofa.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace HeadMixTest;

namespace
{
    /** While set, called by the test program's renames (below) after each rename that
        succeeded, with its destination. Set and cleared while no other thread runs. */
    std::function<void (const char* to)> afterRename;

    /** While set, called by the test program's renames before each rename is tried. Set
        and cleared while no other thread runs. */
    std::function<void()> beforeRename;

    /** While true, the test program's renameat2 refuses to exchange two names, as a file
        system without the exchange does. */
    std::atomic<bool> exchangeRefused { false };
}

// The test program's own rename and renameat2: every rename in the program, the
// framework's and the conversion's, comes here rather than to the C library's, whose work
// they do; they let a test act at the moment a folder is about to be renamed or has been.
extern "C" int rename (const char* from, const char* to) noexcept
{
    if (beforeRename)
        beforeRename();

    const int result = ::renameat (AT_FDCWD, from, AT_FDCWD, to);

    if (result == 0 && afterRename)
        afterRename (to);

    return result;
}

extern "C" int renameat2 (int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) noexcept
{
    if (beforeRename)
        beforeRename();

    if ((flags & RENAME_EXCHANGE) != 0 && exchangeRefused)
    {
        errno = EINVAL;
        return -1;
    }

    const int result = (int) ::syscall (SYS_renameat2, fromFolder, from, toFolder, to, flags);

    if (result == 0 && afterRename)
        afterRename (to);

    return result;
}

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

    /** A copy of what libmysofa loaded, every part of it allocated as libmysofa allocates
        it, for mysofa_free to release. */
    MYSOFA_HRTF* copyOf (const MYSOFA_HRTF& original)
    {
        const auto copyAttributes = [] (const MYSOFA_ATTRIBUTE* from)
        {
            MYSOFA_ATTRIBUTE* first = nullptr;
            for (auto** to = &first; from != nullptr; from = from->next, to = &(*to)->next)
            {
                *to = static_cast<MYSOFA_ATTRIBUTE*> (std::calloc (1, sizeof (MYSOFA_ATTRIBUTE)));
                (*to)->name = from->name != nullptr ? strdup (from->name) : nullptr;
                (*to)->value = from->value != nullptr ? strdup (from->value) : nullptr;
            }
            return first;
        };
        const auto copyArray = [&] (MYSOFA_ARRAY& to, const MYSOFA_ARRAY& from)
        {
            to.elements = from.elements;
            to.values = nullptr;
            if (from.values != nullptr)
            {
                to.values = static_cast<float*> (std::malloc (std::max (1u, from.elements) * sizeof (float)));
                std::copy (from.values, from.values + from.elements, to.values);
            }
            to.attributes = copyAttributes (from.attributes);
        };

        auto* h = static_cast<MYSOFA_HRTF*> (std::calloc (1, sizeof (MYSOFA_HRTF)));
        h->I = original.I, h->C = original.C, h->R = original.R, h->E = original.E, h->N = original.N, h->M = original.M;
        copyArray (h->ListenerPosition, original.ListenerPosition);
        copyArray (h->ReceiverPosition, original.ReceiverPosition);
        copyArray (h->SourcePosition, original.SourcePosition);
        copyArray (h->EmitterPosition, original.EmitterPosition);
        copyArray (h->ListenerUp, original.ListenerUp);
        copyArray (h->ListenerView, original.ListenerView);
        copyArray (h->DataIR, original.DataIR);
        copyArray (h->DataSamplingRate, original.DataSamplingRate);
        copyArray (h->DataDelay, original.DataDelay);
        h->attributes = copyAttributes (original.attributes);

        auto** to = &h->variables;
        for (auto* from = original.variables; from != nullptr; from = from->next, to = &(*to)->next)
        {
            *to = static_cast<MYSOFA_VARIABLE*> (std::calloc (1, sizeof (MYSOFA_VARIABLE)));
            (*to)->name = from->name != nullptr ? strdup (from->name) : nullptr;
            (*to)->value = static_cast<MYSOFA_ARRAY*> (std::calloc (1, sizeof (MYSOFA_ARRAY)));
            if (from->value != nullptr)
                copyArray (*(*to)->value, *from->value);
        }

        return h;
    }

    /** The KEMAR file as libmysofa loads it, changed by `patch` before it is checked, as a
        crafted file would arrive. Given `loaded` (the file as libmysofa loaded it once),
        a copy of that is changed instead, which saves loading the file again. */
    class PatchedKemar : public SofaFileSource
    {
    public:
        using Patch = std::function<void (MYSOFA_HRTF&)>;

        explicit PatchedKemar (Patch patchToApply, const MYSOFA_HRTF* loaded = nullptr)
            : SofaFileSource (kemarPath()), patch (std::move (patchToApply)), loadedOnce (loaded) {}

    protected:
        MYSOFA_HRTF* load (int& status) override
        {
            status = MYSOFA_OK;
            auto* hrtf = loadedOnce != nullptr ? copyOf (*loadedOnce) : SofaFileSource::load (status);
            if (hrtf != nullptr)
                patch (*hrtf);
            return hrtf;
        }

    private:
        Patch patch;
        const MYSOFA_HRTF* loadedOnce;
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

    /** Data.Delay as libmysofa loads it: `values` (samples at the file's rate) laid out
        as `layout` says ("I,R" or "M,R"). */
    void setDelays (MYSOFA_HRTF& h, const std::vector<float>& values, const char* layout)
    {
        std::free (h.DataDelay.values);
        h.DataDelay.values = static_cast<float*> (std::malloc (values.size() * sizeof (float)));
        std::copy (values.begin(), values.end(), h.DataDelay.values);
        h.DataDelay.elements = (unsigned) values.size();

        for (auto* a = h.DataDelay.attributes; a != nullptr; a = a->next)
            if (std::strcmp (a->name, "DIMENSION_LIST") == 0)
            {
                std::free (a->value);
                a->value = strdup (layout);
            }
    }

    PatchedKemar::Patch delays (std::vector<float> values, const char* layout)
    {
        return [=] (MYSOFA_HRTF& h) { setDelays (h, values, layout); };
    }

    /** One delay of `value` at measurement `m` (counted from 0) and `ear`, none elsewhere. */
    PatchedKemar::Patch delayOf (unsigned m, int ear, float value)
    {
        return [=] (MYSOFA_HRTF& h)
        {
            std::vector<float> values ((size_t) h.M * 2, 0.0f);
            values[m * 2 + (unsigned) ear] = value;
            setDelays (h, values, "M,R");
        };
    }

    /** KEMAR's responses moved to their onsets (the first sample within 40 dB of the
        peak), the rest filled with zeros; with the onsets as the delays ([M,R]) when
        `keepOnsets` says so. */
    PatchedKemar::Patch movedToOnsets (bool keepOnsets)
    {
        return [=] (MYSOFA_HRTF& h)
        {
            std::vector<float> onsets ((size_t) h.M * h.R);
            for (size_t r = 0; r < onsets.size(); ++r)
            {
                float* x = h.DataIR.values + r * h.N;
                const int first = onset (x, (int) h.N, 0.01f);
                std::copy (x + first, x + h.N, x);
                std::fill (x + h.N - first, x + h.N, 0.0f);
                onsets[r] = (float) first;
            }
            if (keepOnsets)
                setDelays (h, onsets, "M,R");
        };
    }

    /** The receivers in the other order: receiver 0 the right ear, at negative y, with its
        responses and delays. */
    void swapReceivers (MYSOFA_HRTF& h)
    {
        std::swap_ranges (h.ReceiverPosition.values, h.ReceiverPosition.values + 3, h.ReceiverPosition.values + 3);
        for (unsigned m = 0; m < h.M; ++m)
            std::swap_ranges (h.DataIR.values + m * 2 * h.N, h.DataIR.values + (m * 2 + 1) * h.N, h.DataIR.values + (m * 2 + 1) * h.N);
        for (unsigned i = 0; i + 1 < h.DataDelay.elements; i += 2)
            std::swap (h.DataDelay.values[i], h.DataDelay.values[i + 1]);
    }

    /** The ears' responses of a set (of any order, from its channels) to a plane wave from
        `azimuth` on the horizon, encoded with independent SN3D gains; the right ear takes
        the channels with m < 0 negated. */
    void renderEars (const juce::AudioBuffer<float>& set, double azimuth, std::vector<float>& left, std::vector<float>& right)
    {
        const int length = set.getNumSamples();
        const int channels = set.getNumChannels();
        const int order = (int) std::lround (std::sqrt ((double) channels)) - 1;
        const auto gains = ReferenceSphericalHarmonics::sn3d (azimuth, 0.0, order);
        left.assign ((size_t) length, 0.0f);
        right.assign ((size_t) length, 0.0f);
        for (int c = 0; c < channels; ++c)
        {
            const int n = ReferenceSphericalHarmonics::degreeOf (c);
            const double sign = c - n * n - n < 0 ? -1.0 : 1.0;
            for (int k = 0; k < length; ++k)
            {
                left[(size_t) k] += (float) (gains[(size_t) c] * set.getSample (c, k));
                right[(size_t) k] += (float) (sign * gains[(size_t) c] * set.getSample (c, k));
            }
        }
    }

    /** || a - b || / || b || over all channels, the shorter one taken as zeros beyond its end. */
    double relativeDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        double difference = 0.0, reference = 0.0;
        for (int c = 0; c < std::min (a.getNumChannels(), b.getNumChannels()); ++c)
            for (int n = 0; n < std::max (a.getNumSamples(), b.getNumSamples()); ++n)
            {
                const double x = n < a.getNumSamples() ? a.getSample (c, n) : 0.0;
                const double y = n < b.getNumSamples() ? b.getSample (c, n) : 0.0;
                difference += (x - y) * (x - y);
                reference += y * y;
            }
        return std::sqrt (difference / reference);
    }

    /** A copy of the KEMAR file whose responses are declared 32-bit floats: the datatype
        message in the object header of Data.IR (found through the link of that name)
        rewritten from IEEE double to IEEE single. */
    juce::File kemarWithFloatSamples (const juce::File& folder)
    {
        juce::MemoryBlock data;
        EXPECT_TRUE (juce::File (kemarPath()).loadFileAsData (data));
        auto* bytes = static_cast<unsigned char*> (data.getData());
        const auto end = bytes + data.getSize();

        const unsigned char link[] = { 7, 'D', 'a', 't', 'a', '.', 'I', 'R' };
        const unsigned char doubles[] = { 0x11, 0x20, 0x3f, 0x00, 8, 0, 0, 0, 0, 0, 64, 0, 52, 11, 0, 52, 0xff, 0x03, 0, 0 };
        const unsigned char singles[] = { 0x11, 0x20, 0x1f, 0x00, 4, 0, 0, 0, 0, 0, 32, 0, 23, 8, 0, 23, 127, 0, 0, 0 };

        const auto* name = std::search (bytes, end, std::begin (link), std::end (link));
        if (name + sizeof (link) + 8 > end)
        {
            ADD_FAILURE() << "no link to Data.IR in the KEMAR file";
            return {};
        }

        uint64_t header = 0;
        for (int i = 7; i >= 0; --i)
            header = header << 8 | name[sizeof (link) + (size_t) i];

        auto* type = std::search (bytes + std::min<uint64_t> (header, data.getSize()), end, std::begin (doubles), std::end (doubles));
        if (type == end)
        {
            ADD_FAILURE() << "no datatype message for Data.IR in the KEMAR file";
            return {};
        }

        std::copy (std::begin (singles), std::end (singles), type);
        auto file = folder.getChildFile ("Float.sofa");
        EXPECT_TRUE (file.replaceWithData (data.getData(), data.getSize()));
        return file;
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
        const auto measured = source.readAll (rate, error, {});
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

    const auto render = [&] (double azimuth, std::vector<float>& left, std::vector<float>& right) { renderEars (set, azimuth, left, right); };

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

TEST_F (KemarConversion, ResponsesMovedToTheirOnsetsWithTheOnsetsAsDelaysConvertToKemarsSet)
{
    // Time-aligned sets keep the time difference between the ears in their delays: applied,
    // they give back KEMAR's set and its time difference (up to what lay before the
    // onsets); ignored, most of that difference is lost. The order of the receivers does
    // not matter.
    ASSERT_EQ (result, 0);
    const struct
    {
        const char* name;
        PatchedKemar::Patch patch;
    } files[] = {
        { "Delayed", movedToOnsets (true) },
        { "Undelayed", movedToOnsets (false) },
        { "DelayedSwapped", [] (MYSOFA_HRTF& h) { movedToOnsets (true) (h); swapReceivers (h); } },
    };

    for (const auto& f : files)
    {
        PatchedKemar source (f.patch);
        BinauralEngine engine;
        juce::String reason;
        ASSERT_EQ (HrirConversion::convert (source, f.name, root(), engine, {}, &reason), 0) << f.name << ": " << reason;
    }

    const auto setOf = [&] (const char* name, double rate)
    {
        return readWav (root().getChildFile (name).getChildFile (HrirSets::fileName (name, 3, rate)));
    };

    for (const double rate : HrirSets::rates)
    {
        const auto kemar = readWav (file (3, rate)), delayed = setOf ("Delayed", rate), undelayed = setOf ("Undelayed", rate);
        ASSERT_EQ (delayed.getNumChannels(), 16);
        EXPECT_LT (relativeDifference (delayed, kemar), 0.5 * relativeDifference (undelayed, kemar)) << rate;

        // The far ear hears a source at the side later, as much later as with KEMAR's set
        // (some 0.65 to 0.75 ms at 500 Hz); without the delays about 0.5 ms less.
        for (const double azimuth : { 60.0, 90.0, 120.0 })
        {
            const auto itdOf = [&] (const juce::AudioBuffer<float>& set)
            {
                std::vector<float> left, right;
                renderEars (set, azimuth, left, right);
                return delayAt (left.data(), right.data(), (int) left.size(), rate, 500.0);
            };
            const double itd = itdOf (kemar);
            EXPECT_NEAR (itdOf (delayed), itd, 0.03e-3) << azimuth << " degrees at " << rate;
            EXPECT_GT (std::abs (itdOf (undelayed) - itd), 0.3e-3) << azimuth << " degrees at " << rate;
        }

        juce::MemoryBlock a, b;
        root().getChildFile ("Delayed").getChildFile (HrirSets::fileName ("Delayed", 3, rate)).loadFileAsData (a);
        root().getChildFile ("DelayedSwapped").getChildFile (HrirSets::fileName ("DelayedSwapped", 3, rate)).loadFileAsData (b);
        EXPECT_TRUE (a.getSize() > 0 && a == b) << rate;
    }
}

TEST_F (KemarConversion, ReceiversInTheOtherOrderConvertToTheSameSet)
{
    // Receiver 0 on the right (negative y), receiver 1 on the left: the ears follow the
    // positions. Where the positions do not tell the ears apart, receiver 0 is the left.
    ASSERT_EQ (result, 0);
    PatchedKemar swapped (swapReceivers);
    BinauralEngine engine;
    juce::String reason;
    ASSERT_EQ (HrirConversion::convert (swapped, "Swapped", root(), engine, {}, &reason), 0) << reason;

    for (const double rate : HrirSets::rates)
        for (int order = 1; order <= 3; ++order)
        {
            juce::MemoryBlock a, b;
            file (order, rate).loadFileAsData (a);
            root().getChildFile ("Swapped").getChildFile (HrirSets::fileName ("Swapped", order, rate)).loadFileAsData (b);
            EXPECT_TRUE (a.getSize() > 0 && a == b) << order << " " << rate;
        }

    PatchedKemar kemar ([] (MYSOFA_HRTF&) {});
    PatchedKemar untold ([] (MYSOFA_HRTF& h) { std::fill (h.ReceiverPosition.values, h.ReceiverPosition.values + 6, 0.0f); });
    std::string error;
    const auto a = kemar.readAll (44100.0, error, {});
    const auto b = untold.readAll (44100.0, error, {});
    ASSERT_TRUE (a.has_value() && b.has_value()) << error;
    EXPECT_EQ (a->responses, b->responses);
}

namespace
{
    /** Every response followed by `zeros` more samples of silence. */
    PatchedKemar::Patch padded (unsigned zeros)
    {
        return [zeros] (MYSOFA_HRTF& h)
        {
            const unsigned n = h.N + zeros;
            auto* samples = static_cast<float*> (std::calloc ((size_t) h.M * h.R * n, sizeof (float)));
            for (size_t r = 0; r < (size_t) h.M * h.R; ++r)
                std::copy (h.DataIR.values + r * h.N, h.DataIR.values + (r + 1) * h.N, samples + r * n);
            std::free (h.DataIR.values);
            h.DataIR.values = samples;
            h.DataIR.elements = h.M * h.R * n;
            h.N = n;
        };
    }

    /** The KEMAR file, counting the measurements read at each rate. */
    class CountingKemar : public PatchedKemar
    {
    public:
        CountingKemar() : PatchedKemar ([] (MYSOFA_HRTF&) {}) {}

        std::optional<HrirMeasurements> read (double sampleRate, const std::vector<int>& which, std::string& error,
                                              const std::function<bool()>& shouldStop) override
        {
            readAtRate[sampleRate] += (int) which.size();
            return PatchedKemar::read (sampleRate, which, error, shouldStop);
        }

        std::map<double, int> readAtRate;
    };
}

TEST_F (KemarConversion, EveryRatesSetSoundsLikeTheNinetySixKilohertzSet)
{
    // One head at every rate: the magnitude responses of each rate's set, as they play at
    // that rate, lie within 0.5 dB of the 96 kHz set's, whatever the rate does to the
    // responses' lengths and to the number of their samples.
    ASSERT_EQ (result, 0);

    for (int order = 1; order <= 3; ++order)
        for (const double rate : HrirSets::rates)
            EXPECT_LT (spectralDeviationDb (readWav (file (order, rate)), rate, readWav (file (order, 96000.0)), 96000.0), 0.5)
                << "order " << order << " at " << rate << " Hz";
}

TEST_F (KemarConversion, EveryRatesSetPlaysAsLoudAndAsBalancedAsTheMeasurementsOwnRate)
{
    // KEMAR is measured at 44.1 kHz, where its set is the measurement as filed (nothing is
    // resampled). At every other rate each order's set must give a source in front the
    // same level, and a source at +90 or -90 degrees the same balance between the ears, at
    // 1 and 8 kHz: within 0.5 dB, each set played at its own rate.
    ASSERT_EQ (result, 0);

    struct Hearing { double front, leftSource, rightSource; };
    const auto hear = [] (const juce::AudioBuffer<float>& set, double rate, double frequency)
    {
        std::vector<float> left, right;
        const auto level = [&] (const std::vector<float>& ear) { return levelAt (ear.data(), (int) ear.size(), rate, frequency); };
        Hearing h {};
        renderEars (set, 0.0, left, right);
        h.front = level (left);
        renderEars (set, 90.0, left, right);
        h.leftSource = level (left) - level (right);
        renderEars (set, -90.0, left, right);
        h.rightSource = level (right) - level (left);
        return h;
    };

    for (int order = 1; order <= 3; ++order)
        for (const double frequency : { 1000.0, 8000.0 })
        {
            const auto reference = hear (readWav (file (order, 44100.0)), 44100.0, frequency);
            EXPECT_GT (reference.leftSource, 1.0) << "order " << order << " at " << frequency << " Hz";

            for (const double rate : HrirSets::rates)
            {
                const auto h = hear (readWav (file (order, rate)), rate, frequency);
                SCOPED_TRACE ("order " + std::to_string (order) + " at " + std::to_string (rate) + " Hz, "
                              + std::to_string (frequency) + " Hz");
                EXPECT_NEAR (h.front, reference.front, 0.5);
                EXPECT_NEAR (h.leftSource, reference.leftSource, 0.5);
                EXPECT_NEAR (h.rightSource, reference.rightSource, 0.5);
            }
        }
}

TEST_F (KemarConversion, ResponsesFollowedBySilenceConvertToKemarsSet)
{
    // Zeros after the responses measure nothing: KEMAR with 1 and with 600 more samples of
    // silence converts to KEMAR's set within 0.5 dB at every rate and order.
    ASSERT_EQ (result, 0);

    for (const unsigned zeros : { 1u, 600u })
    {
        const auto name = "Padded" + juce::String (zeros);
        PatchedKemar source (padded (zeros));
        BinauralEngine engine;
        juce::String reason;
        ASSERT_EQ (HrirConversion::convert (source, name, root(), engine, {}, &reason), 0) << reason;

        for (int order = 1; order <= 3; ++order)
            for (const double rate : HrirSets::rates)
            {
                const auto set = readWav (root().getChildFile (name).getChildFile (HrirSets::fileName (name, order, rate)));
                ASSERT_EQ (set.getNumChannels(), (order + 1) * (order + 1));
                EXPECT_LT (spectralDeviationDb (set, rate, readWav (file (order, rate)), rate), 0.5)
                    << zeros << " zeros, order " << order << " at " << rate << " Hz";
            }
    }
}

TEST_F (KemarConversion, ASetLouderThanFullScaleIsWrittenInFloatSamplesAndPlaysAsLoudAsItsMeasurements)
{
    // Resampled to a rate below its measurements', a set's samples grow as it keeps their
    // level, beyond full scale for measurements near it. KEMAR made 8 times as loud holds
    // such a set at 44.1 kHz: it converts, into 8 times KEMAR's set, in float samples where
    // 24 bits would clip and in 24 bits elsewhere, and reads back as such. 100 times as
    // loud (+40 dB) lies beyond what a set file holds and is refused.
    ASSERT_EQ (result, 0);
    constexpr float gain = 8.0f;
    PatchedKemar source (everySample ([] (unsigned, float x) { return gain * x; }));
    BinauralEngine engine;
    juce::String reason;
    ASSERT_EQ (HrirConversion::convert (source, "Loud", root(), engine, {}, &reason), 0) << reason;

    int floatFiles = 0;
    for (int order = 1; order <= 3; ++order)
        for (const double rate : HrirSets::rates)
        {
            const auto name = HrirSets::fileName ("Loud", order, rate);
            const auto loudFile = root().getChildFile ("Loud").getChildFile (name);
            const auto kemar = readWav (file (order, rate));
            const auto loud = HrirSets::read (root(), "Loud", order, rate);
            ASSERT_TRUE (loud.has_value()) << name;
            ASSERT_EQ (loud->getNumChannels(), kemar.getNumChannels());
            ASSERT_EQ (loud->getNumSamples(), kemar.getNumSamples());

            float peak = 0.0f, error = 0.0f;
            for (int c = 0; c < kemar.getNumChannels(); ++c)
                for (int n = 0; n < kemar.getNumSamples(); ++n)
                {
                    peak = std::max (peak, std::abs (loud->getSample (c, n)));
                    error = std::max (error, std::abs (loud->getSample (c, n) - gain * kemar.getSample (c, n)));
                }

            // KEMAR's own files are 24-bit: 8 of their steps, and a step of the loud file.
            EXPECT_LT (error, (gain + 1.0f) / 8388608.0f) << name;

            const auto reader = openWav (loudFile);
            ASSERT_NE (reader, nullptr) << name;
            EXPECT_EQ (reader->usesFloatingPointData, peak > 1.0f) << name << ", peak " << peak;
            EXPECT_EQ ((int) reader->bitsPerSample, peak > 1.0f ? 32 : 24) << name;
            floatFiles += peak > 1.0f ? 1 : 0;
        }

    EXPECT_GT (floatFiles, 0);
    EXPECT_LT (floatFiles, 15);

    PatchedKemar tooLoud (everySample ([] (unsigned, float x) { return 100.0f * x; }));
    EXPECT_EQ (HrirConversion::convert (tooLoud, "TooLoud", root(), engine, {}, &reason), -1);
    EXPECT_TRUE (reason.contains ("would clip")) << reason;
    EXPECT_FALSE (root().getChildFile ("TooLoud").exists());
}

TEST_F (KemarConversion, OneDirectionWrittenInAnyWayConvertsToTheSameSet)
{
    // KEMAR's lowest ring (-40 degrees) closes the hull with one flat face, which a
    // triangulation may cut in many ways: each notation of the same directions must give
    // the same cut, and so the same files.
    ASSERT_EQ (result, 0);

    const auto lowestRing = [] (MYSOFA_HRTF& h, const std::function<void (float& azimuth)>& change)
    {
        float lowest = 90.0f;
        for (unsigned m = 0; m < h.M; ++m)
            lowest = std::min (lowest, h.SourcePosition.values[m * 3 + 1]);
        for (unsigned m = 0; m < h.M; ++m)
            if (h.SourcePosition.values[m * 3 + 1] == lowest)
                change (h.SourcePosition.values[m * 3]);
    };

    const struct
    {
        const char* name;
        PatchedKemar::Patch patch;
    } variants[] = {
        { "Ring360", [&] (MYSOFA_HRTF& h) { lowestRing (h, [] (float& a) { a += 360.0f; }); } },
        { "Centimetres", [] (MYSOFA_HRTF& h)
          {
              mysofa_tocartesian (&h);
              for (unsigned i = 0; i < h.M * 3; ++i)
                  h.SourcePosition.values[i] *= 100.0f;
          } },
        // Two turns more on every azimuth; above 45 degrees, over the pole (elevation
        // 180 - e, the azimuth half a turn on).
        { "OverThePole", everyPosition ([] (float& a, float& e, float&)
          {
              a += 720.0f;
              if (e > 45.0f)
              {
                  e = 180.0f - e;
                  a += 180.0f;
              }
          }) },
    };

    for (const auto& v : variants)
    {
        PatchedKemar source (v.patch);
        BinauralEngine engine;
        juce::String reason;
        ASSERT_EQ (HrirConversion::convert (source, v.name, root(), engine, {}, &reason), 0) << v.name << ": " << reason;

        for (const double rate : HrirSets::rates)
            for (int order = 1; order <= 3; ++order)
            {
                juce::MemoryBlock a, b;
                file (order, rate).loadFileAsData (a);
                root().getChildFile (v.name).getChildFile (HrirSets::fileName (v.name, order, rate)).loadFileAsData (b);
                EXPECT_TRUE (a.getSize() > 0 && a == b) << v.name << ", order " << order << " at " << rate << " Hz";
            }
    }
}

namespace
{
    /** The set that `base` makes, its measurements listed in another order: `rearrange`
        turns the list 0..M-1 into the order (measurement i of the result is measurement
        order[i] of the set, with its position, responses and delays). */
    PatchedKemar::Patch reordered (PatchedKemar::Patch base, std::function<void (std::vector<unsigned>&)> rearrange)
    {
        return [=] (MYSOFA_HRTF& h)
        {
            base (h);
            std::vector<unsigned> order (h.M);
            for (unsigned m = 0; m < h.M; ++m)
                order[m] = m;
            rearrange (order);

            const auto permute = [&] (MYSOFA_ARRAY& array, size_t perMeasurement)
            {
                if (array.values == nullptr || (size_t) array.elements != (size_t) h.M * perMeasurement)
                    return;
                std::vector<float> original (array.values, array.values + array.elements);
                for (size_t i = 0; i < h.M; ++i)
                    std::copy (original.begin() + (ptrdiff_t) (order[i] * perMeasurement),
                               original.begin() + (ptrdiff_t) ((order[i] + 1) * perMeasurement),
                               array.values + i * perMeasurement);
            };

            permute (h.SourcePosition, 3);
            permute (h.DataIR, (size_t) h.R * h.N);
            permute (h.DataDelay, h.R);  // [M,R] delays only; [I,R] are the same for all
        };
    }
}

TEST_F (KemarConversion, TheSameMeasurementsInAnotherOrderConvertToTheSameSet)
{
    // Neighbouring directions of an equiangular grid lie on one plane, and so does KEMAR's
    // ring at -40 degrees, which closes the hull from below: such a face of the hull can be
    // cut into triangles in more than one way. The cut, and with it the set, follows from
    // the directions alone, not from the order a file lists them in.
    ASSERT_EQ (result, 0);

    std::vector<Direction> grid;  // every 10 degrees, and the poles
    for (int e = -80; e <= 80; e += 10)
        for (int a = 0; a < 360; a += 10)
            grid.push_back ({ (float) a, (float) e });
    grid.push_back ({ 0.0f, 90.0f });
    grid.push_back ({ 0.0f, -90.0f });

    const auto asListed = [] (MYSOFA_HRTF&) {};
    const auto onGrid = measuredAt (grid, grid, 64, 48000.0f);
    const auto reversed = [] (std::vector<unsigned>& order) { std::reverse (order.begin(), order.end()); };
    const auto shuffled = [] (unsigned seed)
    {
        return [seed] (std::vector<unsigned>& order)
        {
            std::mt19937 random (seed);
            std::shuffle (order.begin(), order.end(), random);
        };
    };

    struct Row
    {
        const char* name;
        const char* original;  // the set of the same measurements in their own order
        PatchedKemar::Patch patch;
    };
    const Row rows[] = {
        { "Grid", nullptr, onGrid },
        { "KemarReversed", "KEMAR", reordered (asListed, reversed) },
        { "KemarShuffled1", "KEMAR", reordered (asListed, shuffled (1)) },
        { "KemarShuffled2", "KEMAR", reordered (asListed, shuffled (2)) },
        { "GridReversed", "Grid", reordered (onGrid, reversed) },
        { "GridShuffled", "Grid", reordered (onGrid, shuffled (3)) },
    };

    for (const auto& row : rows)
    {
        PatchedKemar source (row.patch);
        BinauralEngine engine;
        juce::String reason;
        ASSERT_EQ (HrirConversion::convert (source, row.name, root(), engine, {}, &reason), 0) << row.name << ": " << reason;

        if (row.original == nullptr)
            continue;

        for (const double rate : HrirSets::rates)
            for (int order = 1; order <= 3; ++order)
            {
                juce::MemoryBlock a, b;
                root().getChildFile (row.original).getChildFile (HrirSets::fileName (row.original, order, rate)).loadFileAsData (a);
                root().getChildFile (row.name).getChildFile (HrirSets::fileName (row.name, order, rate)).loadFileAsData (b);
                EXPECT_TRUE (a.getSize() > 0 && a == b) << row.name << ", order " << order << " at " << rate << " Hz";
            }
    }
}

TEST (HrirConversion, OnlyTheMeasurementsTheLoudspeakersAreInterpolatedFromAreResampled)
{
    // Each of the 8 + 12 + 26 loudspeakers is interpolated from the three corners of its
    // triangle, and a fresh engine's slots (all to the front) from three more: at most
    // 3 x 47 of KEMAR's 710 measurements are resampled at each rate.
    TemporaryFolder temporary;
    CountingKemar source;
    BinauralEngine engine;
    juce::String reason;
    ASSERT_EQ (HrirConversion::convert (source, "Counted", temporary.folder.getChildFile ("HRTFs"), engine, {}, &reason), 0) << reason;

    ASSERT_EQ (source.readAtRate.size(), std::size (HrirSets::rates));
    for (const auto& [rate, count] : source.readAtRate)
    {
        EXPECT_LE (count, 3 * 47) << rate;
        EXPECT_GE (count, 3) << rate;
    }

    // Those measurements come out of the resampler as they do when all are resampled, and
    // an engine that holds them all gives each loudspeaker the same responses.
    for (const double rate : { 44100.0, 88200.0, 192000.0 })
    {
        std::string error;
        const auto all = source.readAll (rate, error, {});
        ASSERT_TRUE (all.has_value()) << error;
        const std::vector<int> some { 3, 200, 201, 709 };
        const auto part = source.read (rate, some, error, {});
        ASSERT_TRUE (part.has_value()) << error;
        ASSERT_EQ (part->filterLength, all->filterLength);

        for (size_t i = 0; i < some.size(); ++i)
        {
            EXPECT_EQ (part->positions[i], all->positions[(size_t) some[i]]);
            for (int ear = 0; ear < 2; ++ear)
                EXPECT_TRUE (std::equal (part->response ((int) i, ear), part->response ((int) i, ear) + part->filterLength,
                                         all->response (some[i], ear)))
                    << "measurement " << some[i] << " ear " << ear << " at " << rate;
        }

        BinauralEngine everything, corners;
        for (auto* e : { &everything, &corners })
        {
            e->targetSampleRate = rate;
            e->transformFactor = HrirConversion::transformFactor;
        }
        everything.initialiseEngine (source);
        corners.initialiseEngine (source, HrirConversion::loudspeakerDirections());
        ASSERT_TRUE (everything.isInitialised && corners.isInitialised);
        EXPECT_LE (corners.measurementsHeld, 3 * 47);

        for (const auto& d : HrirConversion::loudspeakerDirections())
        {
            for (auto* e : { &everything, &corners })
            {
                e->sourceSlots[0].sourceAzimuth = d[0];
                e->sourceSlots[0].sourceElevation = d[1];
                e->updateHRTF (0);
            }
            EXPECT_EQ (everything.sourceSlots[0].hrirLeft, corners.sourceSlots[0].hrirLeft) << d[0] << " " << d[1] << " at " << rate;
        }
    }
}

TEST (HrirConversion, WhatIsReadIsTheRegularFileThatWasCheckedAndNothingWaitsOnAFifo)
{
    // libmysofa opens what it is named and waits on a FIFO for a writer. A FIFO named as
    // the file is refused at once; one renamed over the file once it has been checked
    // (here just before libmysofa opens it) is never opened: the file that was checked is
    // read. Each row runs in a child, which a wait would hold until the clock ends it.
    TemporaryFolder temporary;
    const auto kemarCopy = temporary.folder.getChildFile ("Kemar.sofa");
    ASSERT_TRUE (juce::File (kemarPath()).copyFileTo (kemarCopy));
    const auto fifoNamedAsTheFile = temporary.folder.getChildFile ("Fifo.sofa");
    ASSERT_EQ (::mkfifo (fifoNamedAsTheFile.getFullPathName().toRawUTF8(), 0600), 0);

    /** Renames a FIFO over the file just before libmysofa opens it. */
    struct FifoPutInPlace : public SofaFileSource
    {
        FifoPutInPlace (const juce::File& fileIn, const juce::File& fifoIn)
            : SofaFileSource (fileIn.getFullPathName().toStdString()), file (fileIn), fifo (fifoIn) {}

        MYSOFA_HRTF* load (int& status) override
        {
            swapped = ::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600) == 0
                   && std::rename (fifo.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()) == 0;
            return SofaFileSource::load (status);
        }

        juce::File file, fifo;
        bool swapped = false;
    };

    std::string kemarError;
    const auto kemarPositions = SofaFileSource (kemarPath()).positions (kemarError, {});
    ASSERT_TRUE (kemarPositions.has_value()) << kemarError;

    // Exit codes: 0 as expected, 1 refused or read otherwise, 2 the FIFO was not put in place.
    const auto swappedRow = BoundedChild::run ([&]
    {
        FifoPutInPlace source (kemarCopy, temporary.folder.getChildFile ("NewFifo"));
        std::string error;
        const auto positions = source.positions (error, {});
        return ! source.swapped ? 2 : positions.has_value() && *positions == *kemarPositions ? 0 : 1;
    }, 60, 120);
    EXPECT_TRUE (swappedRow.succeeded()) << swappedRow.describe();

    const auto fifoRow = BoundedChild::run ([&]
    {
        SofaFileSource source (fifoNamedAsTheFile.getFullPathName().toStdString());
        std::string error;
        const bool refused = ! source.positions (error, {}).has_value()
                          && error == "it is not a regular file (it may be a FIFO, a socket or a device)";
        return refused ? 0 : 1;
    }, 60, 120);
    EXPECT_TRUE (fifoRow.succeeded()) << fifoRow.describe();
}

TEST_F (KemarConversion, WithoutProcAFileConvertsAndOneReplacedUnderItsNameIsRefused)
{
    // Where the process's open files have no names (Linux without /proc), libmysofa reads
    // the file by its own name, and only the file that was opened and checked: a regular
    // file or a FIFO put under the name just before libmysofa opens it, or a file put
    // there while libmysofa reads, is refused, and nothing waits on the FIFO. Run in a
    // child with a mount namespace of its own, from which /proc is taken (as root;
    // elsewhere the test is skipped).
    ASSERT_EQ (result, 0);
    TemporaryFolder temporary;
    const auto chosen = temporary.folder.getChildFile ("Chosen.sofa");
    const auto other = temporary.folder.getChildFile ("Other.sofa");
    ASSERT_TRUE (juce::File (kemarPath()).copyFileTo (chosen));
    const auto fifo = temporary.folder.getChildFile ("Fifo");

    /** Puts `replacement` (made by `make`) under the file's name just before libmysofa
        opens it, or once it has read it (`whileRead`). */
    struct ReplacedOnLoad : public SofaFileSource
    {
        ReplacedOnLoad (const juce::File& fileIn, const juce::File& replacementIn, std::function<bool()> makeIn, bool whileReadIn)
            : SofaFileSource (fileIn.getFullPathName().toStdString()), file (fileIn), replacement (replacementIn),
              make (std::move (makeIn)), whileRead (whileReadIn) {}

        MYSOFA_HRTF* load (int& status) override
        {
            const auto replace = [this]
            {
                replaced = make() && std::rename (replacement.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()) == 0;
            };

            if (! whileRead)
                replace();
            auto* loaded = SofaFileSource::load (status);
            if (whileRead)
                replace();
            return loaded;
        }

        juce::File file, replacement;
        std::function<bool()> make;
        bool whileRead, replaced = false;
    };

    constexpr int noNamespace = 77;
    const auto outcome = BoundedChild::run ([&]
    {
        // Private first, so that taking /proc away stays inside this namespace.
        if (::unshare (CLONE_NEWNS) != 0 || ::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::umount2 ("/proc", MNT_DETACH) != 0)
            return noNamespace;

        struct stat info {};
        if (::stat ("/proc/self/fd/0", &info) == 0 || ::stat ("/dev/fd/0", &info) == 0)
            return 1;

        int failed = 0;
        BoundedChild::nowDoing ("converting without /proc");
        BinauralEngine engine;
        SofaFileSource source (chosen.getFullPathName().toStdString());
        juce::String reason;
        if (HrirConversion::convert (source, "NoProc", root(), engine, {}, &reason) != 0)
        {
            std::cerr << "without /proc: " << reason << std::endl;
            failed |= 2;
        }

        struct Row
        {
            const char* what;
            juce::File replacement;
            std::function<bool()> make;
            bool whileRead;
        };
        const Row rows[] = {
            { "another SOFA file", other, [&] { return juce::File (kemarPath()).copyFileTo (other); }, false },
            { "a FIFO", fifo, [&] { return ::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600) == 0; }, false },
            { "another SOFA file while it is read", other, [&] { return juce::File (kemarPath()).copyFileTo (other); }, true },
        };

        for (const auto& row : rows)
        {
            BoundedChild::nowDoing (std::string ("reading a file replaced by ") + row.what);
            if (! (chosen.deleteFile() && juce::File (kemarPath()).copyFileTo (chosen)))
                return 8;

            ReplacedOnLoad replacedSource (chosen, row.replacement, row.make, row.whileRead);
            std::string error;
            const bool refused = ! replacedSource.positions (error, {}).has_value();
            if (! replacedSource.replaced || ! refused || error != "it was replaced while it was being read")
            {
                std::cerr << "replaced by " << row.what << ": " << (refused ? error : "read") << std::endl;
                failed |= 4;
            }
        }

        return failed;
    }, 60, 120);

    if (outcome.exited && outcome.exitCode == noNamespace)
        GTEST_SKIP() << "no mount namespace without /proc can be made here";

    ASSERT_TRUE (outcome.succeeded()) << outcome.describe();

    for (const double rate : HrirSets::rates)
        for (int order = 1; order <= 3; ++order)
        {
            juce::MemoryBlock a, b;
            file (order, rate).loadFileAsData (a);
            root().getChildFile ("NoProc").getChildFile (HrirSets::fileName ("NoProc", order, rate)).loadFileAsData (b);
            EXPECT_TRUE (a.getSize() > 0 && a == b) << "order " << order << " at " << rate << " Hz";
        }
}

TEST (HrirConversion, AFileLibmysofaWillNotLoadForItsSizeIsNotCalledNoSofaFile)
{
    // libmysofa loads no responses beyond 256 MiB as 64-bit numbers, and refuses such a
    // file with the code it gives to what is no HDF5 file at all. KEMAR's responses
    // declared as 32,769 measurements of 2 x 512 samples are one measurement more.
    TemporaryFolder temporary;
    juce::MemoryBlock data;
    ASSERT_TRUE (juce::File (kemarPath()).loadFileAsData (data));
    auto* bytes = static_cast<unsigned char*> (data.getData());

    const auto dimensions = [] (uint64_t m)
    {
        std::vector<unsigned char> v;
        for (const uint64_t d : { m, (uint64_t) 2, (uint64_t) 512 })
            for (int i = 0; i < 8; ++i)
                v.push_back ((unsigned char) (d >> (8 * i)));
        return v;
    };

    const auto kemar = dimensions (710), large = dimensions (32769);
    auto* found = std::search (bytes, bytes + data.getSize(), kemar.begin(), kemar.end());
    ASSERT_NE (found, bytes + data.getSize()) << "no dataspace of 710 x 2 x 512 in the KEMAR file";
    std::copy (large.begin(), large.end(), found);
    const auto tooLarge = temporary.folder.getChildFile ("Large.sofa");
    ASSERT_TRUE (tooLarge.replaceWithData (data.getData(), data.getSize()));

    const auto text = temporary.folder.getChildFile ("Text.sofa");
    text.replaceWithText ("not a measurement");

    struct Row
    {
        juce::File file;
        const char* reason;
    };
    for (const auto& row : { Row { tooLarge, "it could not be read, perhaps because it is too large (error 10000)" },
                             Row { text, "it is not a SOFA file that can be read (error 10000)" } })
    {
        SofaFileSource source (row.file.getFullPathName().toStdString());
        BinauralEngine engine;
        juce::String reason;
        EXPECT_EQ (HrirConversion::convert (source, "Refused", temporary.folder.getChildFile ("HRTFs"), engine, {}, &reason), -1);
        EXPECT_EQ (reason, row.reason) << row.file.getFileName();
    }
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
        { "a rate just below 8 kHz", rate (7999.999f), "sampling rate (7999.999 Hz) lies outside 8 to 768 kHz" },
        { "a rate just above 768 kHz", rate (768000.0625f), "sampling rate (768000.06 Hz) lies outside" },
        // 0.32 s: longer than the sets hold (8192 samples at 44.1 kHz).
        { "responses of 2560 samples at 8 kHz", madeUp (142, 2560, 8000.0f), "responses are too long" },
        { "3,000,000 measurements", madeUp (3000000, 8, 44100.0f), "holds too many measurements to convert (3000000; at most " },
        // Data.Delay, in samples at the file's rate: KEMAR's responses are 512 samples at 44.1 kHz.
        { "a delay that is not a number", delayOf (5, 0, nan), "the delay of measurement 6 at the left ear is not a finite number" },
        { "an infinite delay", delays ({ 0.0f, inf }, "I,R"), "the delay of the right ear is not a finite number" },
        { "a delay of 1e30 samples", delayOf (2, 1, 1.0e30f), "the delay of measurement 3 at the right ear makes its response too long" },
        { "a negative delay", delayOf (700, 1, -1.0f), "the delay of measurement 701 at the right ear is negative" },
        { "a delay of -0.25 samples", delays ({ -0.25f, 0.0f }, "I,R"), "the delay of the left ear is negative" },
        { "a delay that takes a response one sample past 8192", delayOf (0, 0, 8192.0f - 512.0f + 1.0f),
          "the delay of measurement 1 at the left ear makes its response too long (7681 + 512 samples at 44100 Hz" },
        { "one delay per receiver where each measurement needs them", delays ({ 0.0f, 0.0f }, "M,R"), "delays' sizes do not match" },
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

TEST (HrirConversion, ResponsesAsLongAsASetHoldsAreReadAtEveryRateAndLongerOnesAtNone)
{
    // A set holds 8192 samples at 44.1 kHz (185.76 ms): a file's responses, with their
    // delays, are read at every rate of the sets when they last no longer, and at none
    // when they do, so a conversion never stops half-way for their length.
    struct Row
    {
        unsigned samples;
        float fileRate;
        float delay;
        bool fits;
    };
    const Row rows[] = {
        { 8192, 44100.0f, 0.0f, true },   { 8193, 44100.0f, 0.0f, false },
        { 1486, 8000.0f, 0.0f, true },    { 1487, 8000.0f, 0.0f, false },     // 185.75 ms, 185.875 ms
        { 8916, 48000.0f, 0.0f, true },   { 8917, 48000.0f, 0.0f, false },    // 185.75 ms, 185.77 ms
        { 35665, 192000.0f, 0.0f, true }, { 35666, 192000.0f, 0.0f, false },  // 185.755 ms, 185.7604 ms
        { 8000, 44100.0f, 192.0f, true }, { 8000, 44100.0f, 193.0f, false },
    };

    for (const auto& row : rows)
        for (const double rate : HrirSets::rates)
        {
            PatchedKemar source ([&] (MYSOFA_HRTF& h)
            {
                madeUp (2, row.samples, row.fileRate) (h);
                setDelays (h, { row.delay, row.delay }, "I,R");
            });
            std::string error;
            const auto set = source.readAll (rate, error, {});
            const double length = (row.samples + row.delay) * rate / row.fileRate;

            if (row.fits)
            {
                ASSERT_TRUE (set.has_value()) << row.samples << " at " << row.fileRate << ", read at " << rate << ": " << error;
                EXPECT_GE (set->filterLength, length) << "nothing is cut off, " << row.samples << " at " << row.fileRate << ", " << rate;
                EXPECT_LE (set->filterLength, HrirMeasurements::longestResponse (rate)) << "the player keeps it whole, " << row.samples << ", " << rate;
            }
            else
            {
                EXPECT_FALSE (set.has_value()) << row.samples << " at " << row.fileRate << ", read at " << rate;
                EXPECT_NE (error.find ("too long"), std::string::npos) << error;
            }
        }
}

TEST (HrirConversion, DelaysMoveEachResponseByWholeSamplesAtTheFilesRateBeforeItIsResampled)
{
    // Impulses at sample 0 with delays [M,R]; at twice the file's rate each impulse
    // reappears at twice its delay. Fractions of a sample are rounded to the nearest.
    PatchedKemar source ([] (MYSOFA_HRTF& h)
    {
        madeUp (8, 64, 44100.0f) (h);
        setDelays (h, { 3.0f, 10.0f, 2.4f, 2.6f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f }, "M,R");
    });

    const struct
    {
        int measurement, ear, sample;
    } peaks[] = { { 0, 0, 3 }, { 0, 1, 10 }, { 1, 0, 2 }, { 1, 1, 3 }, { 2, 0, 0 } };

    for (const double rate : { 44100.0, 88200.0 })
    {
        std::string error;
        const auto set = source.readAll (rate, error, {});
        ASSERT_TRUE (set.has_value()) << error;
        const int scale = (int) (rate / 44100.0);
        EXPECT_EQ (set->filterLength, (64 + 10) * scale) << "the longest delay lengthens every response";

        for (const auto& p : peaks)
        {
            const float* x = set->response (p.measurement, p.ear);
            EXPECT_EQ (std::max_element (x, x + set->filterLength, [] (float a, float b) { return std::abs (a) < std::abs (b); }) - x,
                       p.sample * scale) << "measurement " << p.measurement << " ear " << p.ear << " at " << rate;
        }
    }
}

TEST (HrirConversion, ResponsesStoredAs32BitFloatsAreRefusedAsAnUnsupportedSampleFormat)
{
    TemporaryFolder temporary;
    SofaFileSource source (kemarWithFloatSamples (temporary.folder).getFullPathName().toStdString());
    BinauralEngine engine;
    juce::String reason;
    EXPECT_EQ (HrirConversion::convert (source, "Float", temporary.folder.getChildFile ("HRTFs"), engine, {}, &reason), -1);
    EXPECT_TRUE (reason.contains ("sample format that is not supported")) << reason;
}

TEST (HrirConversion, CartesianPositionsWithNegativeCoordinatesReadAsTheirSphericalOriginals)
{
    // Negative distances are refused; negative coordinates are every other direction.
    PatchedKemar spherical ([] (MYSOFA_HRTF&) {});
    PatchedKemar cartesian ([] (MYSOFA_HRTF& h) { mysofa_tocartesian (&h); });
    std::string error;
    const auto a = spherical.readAll (44100.0, error, {});
    ASSERT_TRUE (a.has_value()) << error;
    const auto b = cartesian.readAll (44100.0, error, {});
    ASSERT_TRUE (b.has_value()) << error;
    EXPECT_EQ (a->positions, b->positions);
    EXPECT_EQ (a->responses, b->responses);
}

TEST (HrirConversion, AStopRequestEndsTheConversionAtItsNextStepAndWritesNothing)
{
    // The processor's destructor waits for a running conversion, so the conversion must
    // look for a stop request between the measurements it reads and at every loudspeaker,
    // not only between its files: a request then ends it within one such step.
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
    const int loudspeakers = 8 + 12 + 26;
    EXPECT_GE (asks, 5 * loudspeakers) << "a question at every loudspeaker of every rate";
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
    EXPECT_FALSE (kemar.readAll (192000.0, error, [&] { return ++asked >= 2; }).has_value());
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

    // What grows beyond the bound within the measurements a conversion takes: the
    // responses as libmysofa loads them (64-bit samples), 2.28 GB for a thousand of the
    // longest a set holds (185.76 ms) at 768 kHz, and as much for two thousand of half
    // that length at 384 kHz. The made-up samples are zeros but for one impulse per
    // response, so that little of them is ever touched.
    struct Row
    {
        const char* what;
        unsigned measurements, length;
        float rate;
        bool refused;
    };
    const Row rows[] = {
        { "1,000 measurements of 142,663 samples at 768 kHz", 1000, 142663, 768000.0f, true },
        { "2,000 measurements of 71,331 samples at 384 kHz", 2000, 71331, 384000.0f, true },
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
            EXPECT_FALSE (source.readAll (rate, error, [&] { ++asks; return true; }).has_value()) << row.what;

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
    PatchedKemar source (madeUp (1000, 142663, 768000.0f));
    BinauralEngine engine;
    juce::String reason;
    EXPECT_EQ (HrirConversion::convert (source, "Large", root, engine, {}, &reason), -1);
    EXPECT_TRUE (reason.startsWith ("it needs too much memory to convert (")) << reason;
    EXPECT_EQ (engine.triangulations, 0);
    EXPECT_EQ (root.getSiblingFile ("Converting").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST (HrirConversion, FilesOfMoreMeasurementsThanAConversionTakesAreRefusedBeforeTheirDirectionsAreTriangulated)
{
    // Neither libmysofa's load nor the triangulation of the directions can be stopped,
    // and both take longer the more measurements there are: a stop request (the plug-in
    // closed) would wait for them. Sets four times as dense as the densest measured ones
    // (some 12,000 directions) are still converted.
    const ScopedAddressSpaceLimit limit (1536.0 * 1024 * 1024);
    const unsigned most = ConversionBudget::mostMeasurements;
    const auto tooMany = "it holds too many measurements to convert (";

    struct Row
    {
        const char* what;
        unsigned measurements;
        bool refused;
    };
    const Row rows[] = {
        { "one more than a conversion takes", most + 1, true },
        { "3,000,000", 3000000, true },
        { "as many as a conversion takes", most, false },
        { "48,000: four times the densest measured sets", 48000, false },
    };

    for (const auto& row : rows)
    {
        // Refused (or, when taken, stopped at its first question) through the conversion,
        // before any direction is triangulated, with nothing left behind.
        TemporaryFolder temporary;
        const auto root = temporary.folder.getChildFile ("HRTFs");
        PatchedKemar source (madeUp (row.measurements, 8, 48000.0f));
        BinauralEngine engine;
        juce::String reason;
        int asks = 0;
        const auto stopAtOnce = [&] { ++asks; return true; };

        if (row.refused)
        {
            EXPECT_EQ (HrirConversion::convert (source, "Dense", root, engine, stopAtOnce, &reason), -1) << row.what;
            EXPECT_EQ (reason, tooMany + juce::String (row.measurements) + "; at most " + juce::String (most) + ")") << row.what;
            EXPECT_EQ (engine.triangulations, 0) << row.what;
            EXPECT_EQ (asks, 0) << row.what;
            EXPECT_EQ (root.getSiblingFile ("Converting").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << row.what;
        }
        else
        {
            // Read in full, and stopped at the first resampling step.
            std::string error;
            EXPECT_FALSE (source.readAll (44100.0, error, stopAtOnce).has_value()) << row.what;
            EXPECT_EQ (error, "the conversion was stopped") << row.what;
            EXPECT_EQ (asks, 1) << row.what;
        }
    }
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

namespace
{
    /** Raised once by one thread, waited for by others. */
    class Signal
    {
    public:
        void raise()
        {
            {
                const std::lock_guard<std::mutex> lock (mutex);
                raised = true;
            }
            condition.notify_all();
        }

        void wait()
        {
            std::unique_lock<std::mutex> lock (mutex);
            condition.wait (lock, [this] { return raised; });
        }

    private:
        std::mutex mutex;
        std::condition_variable condition;
        bool raised = false;
    };

    /** The bytes of each file of a set, by file name. */
    std::map<juce::String, juce::MemoryBlock> filesOf (const juce::File& folder)
    {
        std::map<juce::String, juce::MemoryBlock> files;
        for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
            f.loadFileAsData (files[f.getFileName()]);
        return files;
    }
}

TEST (HrirConversion, ThreadTwoConversionsOfOneNameAtOnceBothSucceedAndLeaveOneWholeSet)
{
    // Two instances of the plug-in, or two hosts of one user, convert files of one name
    // at the same time. Each conversion must have a folder of its own to write in, and
    // neither may remove the other's. The set in place at the end is all of one of them.
    TemporaryFolder temporary;
    const auto root = temporary.folder.getChildFile ("HRTFs");
    SyntheticSource sources[] = {
        { sphereGrid(), 32, [] (int m, int ear, int n) { return (float) (0.3 * std::exp (-0.2 * n) * std::cos (0.5 * n + m + ear)); } },
        { sphereGrid(), 32, [] (int m, int ear, int n) { return (float) (0.2 * std::exp (-0.3 * n) * std::cos (0.7 * n + m - ear)); } },
    };

    // Each source's set, converted alone.
    std::map<juce::String, juce::MemoryBlock> alone[2];
    for (int i = 0; i < 2; ++i)
    {
        const auto aloneRoot = temporary.folder.getChildFile ("Alone" + juce::String (i));
        BinauralEngine engine;
        ASSERT_EQ (HrirConversion::convert (sources[i], "Same", aloneRoot, engine), 0);
        alone[i] = filesOf (aloneRoot.getChildFile ("Same"));
        ASSERT_EQ (alone[i].size(), 15u);
    }
    ASSERT_NE (alone[0], alone[1]);

    const auto target = root.getChildFile ("Same");

    // How the two overlap: the second starts at the moment the first has put its set in
    // place, before the first has finished; or both ask their first question whether to
    // stop before either goes on, then run to their ends together. A conversion's first
    // question comes once its folder is made.
    enum class Overlap { secondStartsAsTheFirstPutsItsSetInPlace, bothRenderAtOnce };

    for (const auto overlap : { Overlap::secondStartsAsTheFirstPutsItsSetInPlace, Overlap::bothRenderAtOnce })
    {
        SCOPED_TRACE (overlap == Overlap::bothRenderAtOnce ? "both render at once" : "the second starts as the first puts its set in place");

        // A set of the name is there already, to be replaced.
        ASSERT_TRUE (target.createDirectory() && target.getChildFile ("Same_1_44100.wav").replaceWithText ("an older set"));

        Signal asked[2], done[2];
        std::atomic<int> results[2] { { -2 }, { -2 } };
        juce::String reasons[2];
        std::thread threads[2];

        const auto start = [&] (int i)
        {
            threads[i] = std::thread ([&, i]
            {
                BinauralEngine engine;
                bool first = true;
                results[i] = HrirConversion::convert (sources[i], "Same", root, engine, [&, i]
                {
                    if (std::exchange (first, false))
                    {
                        asked[i].raise();
                        // The first conversion goes on once the second has asked too; the
                        // second, when it starts as the first puts its set in place, once
                        // the first has finished.
                        if (overlap == Overlap::bothRenderAtOnce)
                            asked[1 - i].wait();
                        else if (i == 1)
                            done[0].wait();
                    }
                    return false;
                }, &reasons[i]);
                asked[i].raise();
                done[i].raise();
            });
        };

        std::atomic<bool> secondStarted { false };
        const auto targetPath = target.getFullPathName();  // read by afterRename until it is cleared
        if (overlap == Overlap::secondStartsAsTheFirstPutsItsSetInPlace)
        {
            afterRename = [&] (const char* to)
            {
                // In the first conversion's rename of its set into place: the second
                // starts, and the first goes on once the second's folder is made.
                if (targetPath == juce::String::fromUTF8 (to) && ! secondStarted.exchange (true))
                {
                    start (1);
                    asked[1].wait();
                }
            };
        }
        else
        {
            secondStarted = true;
            start (1);
        }

        start (0);
        threads[0].join();
        if (! secondStarted.exchange (true))
            start (1);  // the set never went into place: no overlap, the second alone
        threads[1].join();
        afterRename = nullptr;

        EXPECT_EQ (results[0].load(), 0) << reasons[0];
        EXPECT_EQ (results[1].load(), 0) << reasons[1];
        const auto inPlace = filesOf (target);
        EXPECT_TRUE (inPlace == alone[0] || inPlace == alone[1]) << inPlace.size() << " files, of neither conversion alone";
        EXPECT_EQ (root.getSiblingFile ("Converting").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    }
}

namespace
{
    /** Two made-up measurements whose sets differ: the set of a name before and after a
        conversion replaces it. */
    std::array<SyntheticSource, 2> twoSources()
    {
        return { SyntheticSource { sphereGrid(), 32, [] (int m, int ear, int n) { return (float) (0.3 * std::exp (-0.2 * n) * std::cos (0.5 * n + m + ear)); } },
                 SyntheticSource { sphereGrid(), 32, [] (int m, int ear, int n) { return (float) (0.2 * std::exp (-0.3 * n) * std::cos (0.7 * n + m - ear)); } } };
    }

    /** Whether the file system below `folder` exchanges two names in one step. */
    bool exchangesNames (const juce::File& folder)
    {
        const auto a = folder.getChildFile ("exchange a"), b = folder.getChildFile ("exchange b");
        const bool made = a.createDirectory() && b.createDirectory();
        const bool exchanged = made && ::syscall (SYS_renameat2, AT_FDCWD, a.getFullPathName().toRawUTF8(),
                                                  AT_FDCWD, b.getFullPathName().toRawUTF8(), RENAME_EXCHANGE) == 0;
        a.deleteRecursively();
        b.deleteRecursively();
        return exchanged;
    }
}

TEST (HrirConversion, AReplaceKilledAtAnyStepLeavesAWholeSetUnderTheNameAndTheNextStartOrConversionNothingOfIt)
{
    // A host killed while a conversion replaces a set: the conversion stops itself, in a
    // process of its own, at each of its renames in turn, and at two of its questions
    // whether to stop (its folder made, and half way through its files). Where the file
    // system exchanges two folders in one step the name holds a whole set at once;
    // elsewhere the set put aside comes back when the plug-in starts or the next
    // conversion (of another name) runs. Either way nothing of the killed conversion is
    // left after that.
    ScopedHome home;
    const auto root = home.setsFolder();  // where the plug-in looks as it starts
    const auto converting = root.getSiblingFile ("Converting");
    const auto target = root.getChildFile ("Same");
    auto sources = twoSources();

    const auto aloneRoot = home.home.folder.getChildFile ("Alone");
    std::map<juce::String, juce::MemoryBlock> alone[2];
    int questions = 0;
    for (int i = 0; i < 2; ++i)
    {
        BinauralEngine engine;
        ASSERT_EQ (HrirConversion::convert (sources[(size_t) i], "Same", aloneRoot.getChildFile (juce::String (i)), engine,
                                            [&] { ++questions; return false; }), 0);
        alone[i] = filesOf (aloneRoot.getChildFile (juce::String (i)).getChildFile ("Same"));
        ASSERT_EQ (alone[i].size(), 15u);
    }
    ASSERT_NE (alone[0], alone[1]);
    questions /= 2;

    ASSERT_TRUE (root.createDirectory());
    const bool canExchange = exchangesNames (root);
    std::cout << "the file system " << (canExchange ? "exchanges" : "does not exchange") << " two names in one step" << std::endl;

    enum class Kill { beforeRename, atQuestion };
    enum class TidiedBy { pluginStart, nextConversion };

    for (const auto tidiedBy : { TidiedBy::pluginStart, TidiedBy::nextConversion })
        for (const bool exchange : { true, false })
            for (const auto kill : { Kill::atQuestion, Kill::beforeRename })
                for (int count = 0;; ++count)
                {
                    if (kill == Kill::atQuestion && count > 1)
                        break;
                    ASSERT_LT (count, 16) << "the conversion never ran to its end";

                    const int at = kill == Kill::atQuestion ? (count == 0 ? 0 : questions / 2) : count;
                    const auto what = juce::String (tidiedBy == TidiedBy::pluginStart ? "tidied by the plug-in's start, " : "tidied by the next conversion, ")
                                    + (exchange ? "with" : "without") + " the exchange, killed "
                                    + (kill == Kill::atQuestion ? "at question " : "before rename ") + juce::String (at);
                    SCOPED_TRACE (what);

                    // The set the conversion replaces.
                    ASSERT_TRUE (target.deleteRecursively() && aloneRoot.getChildFile ("0").getChildFile ("Same").copyDirectoryTo (target));

                    const auto outcome = BoundedChild::run ([&]
                    {
                        exchangeRefused = ! exchange;
                        int renames = 0, asked = 0;
                        if (kill == Kill::beforeRename)
                            beforeRename = [&] { if (renames++ == at) ::raise (SIGKILL); };

                        BinauralEngine engine;
                        return HrirConversion::convert (sources[1], "Same", root, engine, [&]
                        {
                            if (kill == Kill::atQuestion && asked++ == at)
                                ::raise (SIGKILL);
                            return false;
                        }) == 0 ? 0 : 1;
                    }, 120);

                    // Past its last rename: the conversion ran to its end.
                    const bool finished = outcome.exited;
                    if (finished)
                    {
                        ASSERT_TRUE (kill == Kill::beforeRename && count > 0) << outcome.describe();
                        ASSERT_EQ (outcome.exitCode, 0);
                    }
                    else
                    {
                        ASSERT_EQ (outcome.signal, SIGKILL) << outcome.describe();
                    }

                    if (exchange && canExchange)
                    {
                        const auto inPlace = filesOf (target);
                        EXPECT_TRUE (inPlace == alone[0] || inPlace == alone[1]) << "at once: " << inPlace.size() << " files, of neither set";
                    }

                    if (tidiedBy == TidiedBy::pluginStart)
                    {
                        HeadMixAudioProcessor processor;
                    }
                    else
                    {
                        BinauralEngine engine;
                        EXPECT_EQ (HrirConversion::convert (sources[0], "Other", root, engine), 0);
                        root.getChildFile ("Other").deleteRecursively();
                    }

                    const auto inPlace = filesOf (target);
                    EXPECT_TRUE (inPlace == alone[0] || inPlace == alone[1]) << inPlace.size() << " files, of neither set";
                    if (finished)
                        EXPECT_TRUE (inPlace == alone[1]);
                    EXPECT_EQ (converting.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);

                    if (finished)
                        break;
                }
}

TEST (HrirConversion, ThreadTidyingUpLeavesTheFoldersOfRunningConversionsAndOfNoConversionAlone)
{
    // A conversion works while another conversion runs to its end and a tidying up (as at
    // a plug-in's start) goes through the work folders: neither takes the running
    // conversion's folder. A folder that no conversion made (no
    // lock file), and a link to a folder elsewhere, stay as they are too.
    TemporaryFolder temporary;
    const auto root = temporary.folder.getChildFile ("HRTFs");
    const auto converting = root.getSiblingFile ("Converting");
    auto sources = twoSources();

    const auto foreign = converting.getChildFile ("Not a conversion's");
    ASSERT_TRUE (foreign.getChildFile ("set").createDirectory() && foreign.getChildFile ("set").getChildFile ("a.wav").replaceWithText ("kept"));
    const auto elsewhere = temporary.folder.getChildFile ("Elsewhere");
    ASSERT_TRUE (elsewhere.getChildFile ("set").createDirectory() && elsewhere.getChildFile ("lock").replaceWithText ("Same"));
    ASSERT_TRUE (elsewhere.createSymbolicLink (converting.getChildFile ("Link"), false));

    Signal paused, resume;
    int result = -2;
    juce::String reason;
    std::thread first ([&]
    {
        BinauralEngine engine;
        bool once = true;
        result = HrirConversion::convert (sources[0], "First", root, engine, [&]
        {
            // The first question comes once the conversion's folder is made.
            if (std::exchange (once, false))
            {
                paused.raise();
                resume.wait();
            }
            return false;
        }, &reason);
    });

    paused.wait();
    BinauralEngine engine;
    EXPECT_EQ (HrirConversion::convert (sources[1], "Second", root, engine), 0);
    HrirConversion::tidyWorkFolders (root);
    resume.raise();
    first.join();

    EXPECT_EQ (result, 0) << reason;
    EXPECT_EQ (root.getChildFile ("First").getNumberOfChildFiles (juce::File::findFiles), 15);
    EXPECT_EQ (root.getChildFile ("Second").getNumberOfChildFiles (juce::File::findFiles), 15);
    EXPECT_EQ (foreign.getChildFile ("set").getChildFile ("a.wav").loadFileAsString(), "kept");
    EXPECT_TRUE (elsewhere.getChildFile ("set").isDirectory());
    EXPECT_EQ (elsewhere.getChildFile ("lock").loadFileAsString(), "Same");
    EXPECT_EQ (converting.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2);
}

namespace
{
    /** One change made to a file as libmysofa loads it, for the mutation test below. */
    struct Mutation
    {
        std::string what;
        std::string group;     // what it changes: of two changes to one thing, the later may undo the earlier
        bool refused = false;  // a file with this change alone to its `group` is refused, whatever else it holds
        PatchedKemar::Patch patch;
    };

    /** The measurements the arrays hold room for, whatever M says: the changes below index
        the arrays by their own sizes, never by a dimension another change may have set. */
    unsigned positionsIn (const MYSOFA_HRTF& h) { return h.SourcePosition.values == nullptr ? 0 : h.SourcePosition.elements / 3; }

    MYSOFA_ARRAY* arrayNamed (MYSOFA_HRTF& h, int which)
    {
        MYSOFA_ARRAY* arrays[] = { &h.ListenerPosition, &h.ReceiverPosition, &h.SourcePosition, &h.EmitterPosition,
                                   &h.ListenerUp, &h.ListenerView, &h.DataIR, &h.DataSamplingRate, &h.DataDelay };
        return which < 9 ? arrays[which] : nullptr;
    }

    /** A change drawn from `next` (a source of 64-bit random numbers). */
    Mutation randomMutation (const std::function<uint64_t()>& next)
    {
        const auto below = [&] (uint64_t n) { return (unsigned) (next() % n); };
        const auto pick = [&] (auto&& values) { return values[below (std::size (values))]; };
        const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
        // As many digits as read back as the same float: 7999.999 is not shown as 8000.
        const auto text = [] (float x)
        {
            char shown[32];
            for (int digits = 6; digits <= 9; ++digits)
                if (std::snprintf (shown, sizeof (shown), "%.*g", digits, (double) x); std::strtof (shown, nullptr) == x || x != x)
                    break;
            return std::string (shown);
        };

        // Weighted towards what the checks read value by value (delays, positions,
        // responses, attributes) over sizes, which most changes make a mismatch.
        const int kinds[] = { 0, 0, 1, 1, 2, 3, 3, 3, 3, 4, 4, 4, 5, 5, 6, 6, 6, 7, 8, 8, 8 };

        switch (pick (kinds))
        {
            case 0:  // a dimension against the arrays' sizes
            {
                const unsigned huge = 0xffffffffu;
                const int which = (int) below (4);
                const char* names[] = { "M", "N", "R", "E" };
                const std::vector<std::function<unsigned (unsigned)>> changes = {
                    [] (unsigned x) { return x - 1; }, [] (unsigned x) { return x + 1; }, [] (unsigned) { return 0u; },
                    [] (unsigned x) { return x * 2; }, [] (unsigned x) { return x / 2; }, [=] (unsigned) { return huge; },
                    [] (unsigned) { return 1u; }, [] (unsigned) { return 3u; },
                };
                const unsigned c = below (changes.size());
                const auto change = changes[c];
                const char* changeNames[] = { "-1", "+1", "=0", "*2", "/2", "=0xffffffff", "=1", "=3" };
                // KEMAR has M = 710, N = 512, R = 2: every change of those leaves the arrays
                // of another size, or fewer than two ears; E is read by nothing of ours.
                return { std::string (names[which]) + changeNames[c], "dimensions", which != 3,
                         [=] (MYSOFA_HRTF& h)
                         {
                             unsigned* d[] = { &h.M, &h.N, &h.R, &h.E };
                             *d[which] = change (*d[which]);
                         } };
            }
            case 1:  // the sampling rate's value
            {
                const float values[] = { 0.0f, -44100.0f, nan, inf, -inf, 1.0e30f, 1.0e-30f, 1000.0f, 7999.999f,
                                         768000.0625f, 44100.0f, 48000.0f, 96000.0f, 768000.0f, 100000.0f };
                const float v = pick (values);
                const bool outside = ! (v >= 8000.0f && v <= 768000.0f);
                return { "sampling rate " + text (v), "rate", outside,
                         [=] (MYSOFA_HRTF& h)
                         {
                             if (h.DataSamplingRate.values != nullptr && h.DataSamplingRate.elements > 0)
                                 h.DataSamplingRate.values[0] = v;
                         } };
            }
            case 2:  // the sampling rate's element count
            {
                const unsigned count = pick (std::array<unsigned, 3> { 0, 2, 5 });
                return { "sampling rate of " + std::to_string (count) + " elements", "rate", false,
                         [=] (MYSOFA_HRTF& h)
                         {
                             auto& a = h.DataSamplingRate;
                             const float first = a.values != nullptr && a.elements > 0 ? a.values[0] : 44100.0f;
                             std::free (a.values);
                             a.values = count == 0 ? nullptr : static_cast<float*> (std::malloc (count * sizeof (float)));
                             for (unsigned i = 0; i < count; ++i)
                                 a.values[i] = first;
                             a.elements = count;
                         } };
            }
            case 3:  // Data.Delay's layout, count and values
            {
                const char* layouts[] = { "I,R", "I,R", "M,R", "M,R", "R", "M,R,N", "" };
                const char* layout = pick (layouts);
                // -1: M x 2, -2: one less, -3: one more
                const int counts[] = { 0, 1, 2, 2, 3, -1, -1, -2, -3 };
                const int count = pick (counts);
                // 7681 makes KEMAR's responses (512 samples) too long at 44.1 kHz, not at
                // higher rates; 150,000 at any rate a file may have.
                const float values[] = { 0.0f, 0.4f, 1.0f, 3.0f, 200.0f, nan, inf, -1.0f, -0.25f, 1.0e30f, 7681.0f, 150000.0f };
                const float v = pick (values);
                const bool everywhere = below (2) == 0;  // the value in every element, else in one
                const unsigned at = (unsigned) next();
                const bool bad = ! std::isfinite (v) || v < 0.0f || v >= 150000.0f;
                const std::string where = everywhere ? "every delay " : "one delay ";
                return { "delays " + std::string (layout) + " count " + std::to_string (count) + ", " + where + text (v), "delay",
                         bad && everywhere && count != 0,
                         [=] (MYSOFA_HRTF& h)
                         {
                             const unsigned m = positionsIn (h);
                             const long long pairs = m * 2LL;
                             const auto n = (size_t) std::max (0LL, count >= 0 ? count : count == -1 ? pairs : count == -2 ? pairs - 1 : pairs + 1);
                             std::vector<float> d (n, 0.0f);
                             if (everywhere)
                                 std::fill (d.begin(), d.end(), v);
                             else if (n > 0)
                                 d[at % n] = v;
                             setDelays (h, d, layout);
                             if (n == 0)
                             {
                                 std::free (h.DataDelay.values);
                                 h.DataDelay.values = nullptr;
                             }
                         } };
            }
            case 4:  // one coordinate of one source position
            {
                const float values[] = { nan, inf, -inf, 0.0f, 1.0e30f, -1.0e30f, 1.0e-30f, -1.0e-30f, 1.0f };
                const float v = pick (values);
                const unsigned at = (unsigned) next(), coordinate = below (3);
                return { "source position " + std::to_string (at % 710 + 1) + " coordinate " + std::to_string (coordinate) + " = " + text (v),
                         "positions", ! std::isfinite (v),
                         [=] (MYSOFA_HRTF& h)
                         {
                             if (const unsigned m = positionsIn (h); m > 0)
                                 h.SourcePosition.values[(at % m) * 3 + coordinate] = v;
                         } };
            }
            case 5:  // the source positions as a whole
            {
                const int kind = (int) below (7);
                const char* names[] = { "every other position a duplicate of its neighbour", "one position a duplicate of another",
                                        "every position in the upper hemisphere", "every position in the left hemisphere",
                                        "every distance times 1e30", "every distance times 1e-30", "every distance times 1e15" };
                const unsigned a = (unsigned) next(), b = (unsigned) next();
                return { names[kind], "positions", kind == 4 || kind == 5,
                         [=] (MYSOFA_HRTF& h)
                         {
                             const unsigned m = positionsIn (h);
                             float* p = h.SourcePosition.values;
                             if (m == 0)
                                 return;
                             if (kind == 0)
                                 for (unsigned i = 1; i < m; i += 2)
                                     std::copy (p + (i - 1) * 3, p + i * 3, p + i * 3);
                             else if (kind == 1)
                                 std::copy (p + (a % m) * 3, p + (a % m + 1) * 3, p + (b % m) * 3);
                             else
                                 for (unsigned i = 0; i < m; ++i)
                                 {
                                     if (kind == 2) p[i * 3 + 1] = std::abs (p[i * 3 + 1]);
                                     if (kind == 3) p[i * 3] = std::fmod (std::abs (p[i * 3]), 180.0f);
                                     if (kind == 4) p[i * 3 + 2] *= 1.0e30f;
                                     if (kind == 5) p[i * 3 + 2] *= 1.0e-30f;
                                     if (kind == 6) p[i * 3 + 2] *= 1.0e15f;
                                 }
                         } };
            }
            case 6:  // the responses
            {
                const int kind = (int) below (8);
                const float values[] = { nan, inf, -inf, 1.0e30f, 1.0e6f, -1.0e6f };
                const float v = pick (values);
                const unsigned at = (unsigned) next();
                const std::string names[] = { "one sample " + text (v), "every sample 0", "one response 0",
                                              "every sample times 1e-10", "every sample times 100", "every sample times 1e30",
                                              "the responses one element shorter", "one response's first sample " + text (v) };
                // Silent (0, or 1e-10 of KEMAR's level) or clipped (100 times) sets are
                // refused as surely as samples that are not numbers.
                const bool refused = ((kind == 0 || kind == 7) && ! std::isfinite (v)) || kind == 1 || kind == 3 || kind == 4 || kind == 6;
                return { names[kind], "responses", refused,
                         [=] (MYSOFA_HRTF& h)
                         {
                             auto& d = h.DataIR;
                             if (d.values == nullptr || d.elements == 0)
                                 return;
                             const unsigned n = std::min (512u, d.elements);
                             switch (kind)
                             {
                                 case 0: d.values[at % d.elements] = v; break;
                                 case 1: std::fill (d.values, d.values + d.elements, 0.0f); break;
                                 case 2: std::fill_n (d.values + (at % (d.elements / n)) * n, n, 0.0f); break;
                                 case 3: for (unsigned i = 0; i < d.elements; ++i) d.values[i] *= 1.0e-10f; break;
                                 case 4: for (unsigned i = 0; i < d.elements; ++i) d.values[i] *= 100.0f; break;
                                 case 5: for (unsigned i = 0; i < d.elements; ++i) d.values[i] *= 1.0e30f; break;
                                 case 6: d.elements -= 1; break;
                                 default: d.values[(at % (d.elements / n)) * n] = v; break;
                             }
                         } };
            }
            case 7:  // the source positions' element count
            {
                const int change = pick (std::array<int, 3> { -1, -3, -2130 });
                return { "source positions " + std::to_string (change) + " elements", "dimensions", true,
                         [=] (MYSOFA_HRTF& h)
                         {
                             auto& a = h.SourcePosition;
                             a.elements = (unsigned) std::max (0, (int) a.elements + change);
                         } };
            }
            default:  // an attribute: its text changed, or the attribute gone
            {
                const int array = (int) below (10);  // 9: the file's own
                const char* arrayNames[] = { "ListenerPosition", "ReceiverPosition", "SourcePosition", "EmitterPosition", "ListenerUp",
                                             "ListenerView", "Data.IR", "Data.SamplingRate", "Data.Delay", "the file" };
                const char* attributes[] = { "Type", "Units", "DIMENSION_LIST", "Conventions", "SOFAConventions", "DataType", "RoomType",
                                             "SOFAConventionsVersion" };
                const char* attribute = array == 9 ? attributes[3 + below (5)] : attributes[below (3)];
                const char* texts[] = { nullptr, "", "cartesian", "spherical", "metre", "degree, degree, metre", "hertz", "I,C", "M,C",
                                        "I,R", "M,R", "M,R,N", "R,C,I", "E,C,I", "SOFA", "SimpleFreeFieldHRIR", "FIR", "TF", "free field",
                                        "Spherical", "x" };
                const char* value = pick (texts);
                return { std::string (arrayNames[array]) + " " + attribute + (value == nullptr ? " removed" : " = \"" + std::string (value) + "\""),
                         std::string ("attribute ") + arrayNames[array] + attribute, false,
                         [=] (MYSOFA_HRTF& h)
                         {
                             auto** link = array == 9 ? &h.attributes : &arrayNamed (h, array)->attributes;
                             for (; *link != nullptr; link = &(*link)->next)
                                 if (std::strcmp ((*link)->name, attribute) == 0)
                                 {
                                     auto* found = *link;
                                     if (value == nullptr)
                                     {
                                         *link = found->next;
                                         std::free (found->name);
                                         std::free (found->value);
                                         std::free (found);
                                     }
                                     else
                                     {
                                         std::free (found->value);
                                         found->value = strdup (value);
                                     }
                                     return;
                                 }
                         } };
            }
        }
    }
}

TEST (HrirConversion, RandomlyMutatedKemarFilesAreRefusedWithAReasonOrConvertToFiniteSets)
{
    // Copies of the KEMAR file, each with one to three random changes of its sizes,
    // sampling rate, delays, source positions, responses or of the attributes libmysofa's
    // check reads, go through the whole conversion: the checks in front of libmysofa's
    // check and resampler, the triangulation and the engine decide on each. Whatever they
    // decide, a copy is either refused with a reason and leaves nothing behind, or
    // converts into fifteen set files the player reads, every sample a finite number.
    // A whole conversion takes seconds, so only the first few copies that pass every
    // check convert in full; the others stop once the first rate's three files are
    // written, and those files are read back before the stop.
    // The copies run in child processes, a batch each, so that a copy that crashes or
    // loops fails the test by name (and the copies after it still run).
    constexpr uint64_t seed = 20261218;
    constexpr int copies = 500, batch = 100, wholeConversions = 4;

    std::mt19937_64 random (seed);
    const std::function<uint64_t()> next = [&] { return random(); };
    struct Copy
    {
        std::vector<Mutation> changes;
        std::string what;
        bool mustBeRefused = false;
    };
    std::vector<Copy> all ((size_t) copies);

    for (auto& copy : all)
    {
        const auto count = 1 + next() % 3;
        for (uint64_t i = 0; i < count; ++i)
            copy.changes.push_back (randomMutation (next));

        std::map<std::string, std::vector<const Mutation*>> byGroup;
        for (const auto& change : copy.changes)
        {
            byGroup[change.group].push_back (&change);
            copy.what += (copy.what.empty() ? "" : "; ") + change.what;
        }
        // A change that is refused on its own is refused beside others, unless another
        // change to the same thing may undo it, or the sizes changed too (an M and an N
        // that multiply to the same size may make another file of the data, whose checks
        // see other measurements).
        const bool resized = byGroup.count ("dimensions") != 0;
        for (const auto& [group, changes] : byGroup)
            if (! resized || group == "dimensions")
                copy.mustBeRefused = copy.mustBeRefused || (changes.size() == 1 && changes[0]->refused);
    }

    // The file is loaded once (which takes longer than refusing a copy); each copy
    // starts from a copy of what was loaded.
    int status = 0;
    const std::unique_ptr<MYSOFA_HRTF, void (*) (MYSOFA_HRTF*)> kemar (mysofa_load (kemarPath(), &status), &mysofa_free);
    ASSERT_NE (kemar, nullptr) << status;

    TemporaryFolder temporary;
    const auto report = temporary.folder.getChildFile ("report.txt");
    const auto start = juce::Time::getMillisecondCounterHiRes();
    int converted = 0, stoppedCount = 0, refusedCount = 0;

    for (int first = 0; first < copies;)
    {
        const int end = std::min (copies, (first / batch + 1) * batch);
        report.deleteFile();

        const auto outcome = BoundedChild::run ([&]
        {
            // Should a check come too late for a copy's size, the address space gives out
            // long before the machine's memory.
            const ScopedAddressSpaceLimit limit (1536.0 * 1024 * 1024);
            juce::FileOutputStream out (report);

            for (int i = first; i < end; ++i)
            {
                const auto& copy = all[(size_t) i];
                const auto name = "copy " + std::to_string (i) + " (" + copy.what + ")";
                BoundedChild::nowDoing (name);
                BoundedChild::allowProcessorTime (120);

                const auto folder = temporary.folder.getChildFile ("copy " + juce::String (i));
                const auto root = folder.getChildFile ("HRTFs");
                PatchedKemar source ([&] (MYSOFA_HRTF& h) { for (const auto& change : copy.changes) change.patch (h); }, kemar.get());
                BinauralEngine engine;
                juce::String reason;
                std::vector<std::string> faults;
                const auto fault = [&] (const std::string& what) { faults.push_back (what); };
                const auto checkFinite = [&] (const juce::AudioBuffer<float>& set, const std::string& file)
                {
                    for (int c = 0; c < set.getNumChannels(); ++c)
                        for (int n = 0; n < set.getNumSamples(); ++n)
                            if (! std::isfinite (set.getSample (c, n)))
                                return fault ("converted, but " + file + " holds a value that is not finite");
                };

                // Past the whole conversions: stopped once the first rate's files are written.
                const bool whole = converted < wholeConversions;
                bool firstRateRead = false;
                const auto stopAfterTheFirstRate = [&]
                {
                    if (whole)
                        return false;
                    const auto files = root.getSiblingFile ("Converting").findChildFiles (juce::File::findFiles, true, "*.wav");
                    if (files.size() < 3)
                        return false;
                    for (const auto& file : files)
                    {
                        const int order = file.getFileNameWithoutExtension().fromFirstOccurrenceOf ("_", false, false).getIntValue();
                        const auto in = HrirSets::openSetFile (file);
                        const auto set = in != nullptr ? HrirSets::readSetFile (*in, order) : std::nullopt;
                        if (! set.has_value())
                            fault ("the file " + file.getFileName().toStdString() + " of the first rate cannot be read");
                        else
                            checkFinite (*set, file.getFileName().toStdString());
                    }
                    firstRateRead = true;
                    return true;
                };

                const int result = HrirConversion::convert (source, "Mutated", root, engine, stopAfterTheFirstRate, &reason);
                const bool stopped = firstRateRead && reason == "the conversion was stopped";

                if (result == -1)
                {
                    if (reason.isEmpty())
                        fault ("refused without a reason");
                    if (root.getChildFile ("Mutated").exists())
                        fault ("refused, but a set folder is left");
                    if (stopped && copy.mustBeRefused)
                        fault ("passed every check and converted at the first rate, though it must be refused");
                }
                else if (result == 0)
                {
                    if (copy.mustBeRefused)
                        fault ("converted, though it must be refused");

                    const auto files = root.getChildFile ("Mutated").findChildFiles (juce::File::findFilesAndDirectories, true);
                    if (files.size() != 15)
                        fault ("converted into " + std::to_string (files.size()) + " files");

                    for (const double rate : HrirSets::rates)
                        for (int order = 1; order <= 3; ++order)
                        {
                            const auto set = HrirSets::read (root, "Mutated", order, rate);
                            const auto file = HrirSets::fileName ("Mutated", order, rate).toStdString();
                            if (! set.has_value())
                                fault ("converted, but " + file + " cannot be read");
                            else
                                checkFinite (*set, file);
                        }
                }
                else
                {
                    fault ("returned " + std::to_string (result));
                }

                if (root.getSiblingFile ("Converting").getNumberOfChildFiles (juce::File::findFilesAndDirectories) != 0)
                    fault ("something is left in the folder of conversions");

                out << (result == 0 ? "converted" : stopped ? "stopped" : "refused") << "\t" << i << "\t" << reason << "\n";
                if (result == 0)
                    ++converted;
                for (const auto& f : faults)
                    out << "FAULT\t" << i << "\t" << juce::String (f) << "\t" << reason << "\n";
                out.flush();
                folder.deleteRecursively();
            }

            return 0;
        }, 120);

        int last = first - 1;  // the last copy the child reported on
        juce::StringArray lines;
        report.readLines (lines);
        for (const auto& line : lines)
        {
            const auto fields = juce::StringArray::fromTokens (line, "\t", "");
            if (fields.size() < 3)
                continue;
            const int i = fields[1].getIntValue();
            last = std::max (last, i);
            if (fields[0] == "converted")
                ++converted;
            else if (fields[0] == "stopped")
                ++stoppedCount;
            else if (fields[0] == "refused")
                ++refusedCount;
            else
                ADD_FAILURE() << "copy " << i << " (" << all[(size_t) i].what << "): " << fields[2] << "; reason: \"" << fields[3] << "\"";
        }

        if (! outcome.succeeded())
        {
            // The copy after the last one reported ended the child; the batch goes on after it.
            ADD_FAILURE() << "the batch's child " << outcome.describe();
            ++last;
        }

        first = last + 1;
    }

    std::cout << copies << " mutated copies from seed " << seed << ": " << converted << " converted, " << stoppedCount
              << " stopped after the first rate, " << refusedCount << " refused, in "
              << (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0 << " s" << std::endl;
}
