#include "HrirConversion.h"

#include "AmbisonicsBase.h"
#include "HrirSets.h"

#include <cerrno>
#include <cmath>
#include <limits>

#if JUCE_WINDOWS
 #include <direct.h>
#else
 #include <cstdio>
 #include <sys/stat.h>
#endif

namespace
{
    std::vector<std::array<float, 2>> anglesOfOrder (int order)
    {
        switch (order)
        {
            case 1: return { { 45, -35 }, { -45, -35 }, { 135, -35 }, { -135, -35 }, { 45, 35 }, { -45, 35 }, { 135, 35 }, { -135, 35 } };
            case 2: return { { 62, -16 }, { -62, -16 }, { 130, -46 }, { -130, -46 }, { 118, 16 }, { -118, 16 }, { 50, 46 }, { -50, 46 },
                             { 0, -63 }, { 0, 0 }, { 180, 0 }, { 180, 63 } };
            default: return { { 45, -35 }, { -45, -35 }, { 135, -35 }, { -135, -35 }, { 90, -45 }, { -90, -45 }, { 45, 0 }, { -45, 0 },
                              { 90, 0 }, { -90, 0 }, { 135, 0 }, { -135, 0 }, { 45, 35 }, { -45, 35 }, { 135, 35 }, { -135, 35 },
                              { 90, 45 }, { -90, 45 }, { 0, -45 }, { 180, -45 }, { 0, -90 }, { 0, 0 }, { 180, 0 }, { 0, 45 }, { 180, 45 }, { 0, 90 } };
        }
    }

    /** Y (Y^T Y)^-1, in double precision, rounded to six decimals. */
    std::vector<std::vector<float>> modeMatchingDecoder (int order)
    {
        const auto angles = anglesOfOrder (order);
        const int S = (int) angles.size();
        const int C = (order + 1) * (order + 1);

        std::vector<std::vector<double>> Y ((size_t) S);
        std::vector<float> gains;
        for (int s = 0; s < S; ++s)
        {
            AmbisonicsBase::ambiChannelsSN3D (angles[(size_t) s][0], angles[(size_t) s][1], order, gains);
            Y[(size_t) s].assign (gains.begin(), gains.end());
        }

        // G = Y^T Y, inverted by Gauss-Jordan elimination with partial pivoting.
        std::vector<std::vector<double>> G ((size_t) C, std::vector<double> ((size_t) (2 * C), 0.0));
        for (int i = 0; i < C; ++i)
        {
            for (int j = 0; j < C; ++j)
                for (int s = 0; s < S; ++s)
                    G[(size_t) i][(size_t) j] += Y[(size_t) s][(size_t) i] * Y[(size_t) s][(size_t) j];
            G[(size_t) i][(size_t) (C + i)] = 1.0;
        }

        for (int col = 0; col < C; ++col)
        {
            int pivot = col;
            for (int r = col + 1; r < C; ++r)
                if (std::abs (G[(size_t) r][(size_t) col]) > std::abs (G[(size_t) pivot][(size_t) col]))
                    pivot = r;
            std::swap (G[(size_t) col], G[(size_t) pivot]);

            const double p = G[(size_t) col][(size_t) col];
            for (auto& x : G[(size_t) col])
                x /= p;

            for (int r = 0; r < C; ++r)
                if (r != col)
                {
                    const double f = G[(size_t) r][(size_t) col];
                    for (int j = 0; j < 2 * C; ++j)
                        G[(size_t) r][(size_t) j] -= f * G[(size_t) col][(size_t) j];
                }
        }

        std::vector<std::vector<float>> D ((size_t) S, std::vector<float> ((size_t) C, 0.0f));
        for (int s = 0; s < S; ++s)
            for (int c = 0; c < C; ++c)
            {
                double sum = 0.0;
                for (int j = 0; j < C; ++j)
                    sum += Y[(size_t) s][(size_t) j] * G[(size_t) j][(size_t) (C + c)];
                const double rounded = std::round (sum * 1.0e6) / 1.0e6;
                D[(size_t) s][(size_t) c] = (float) (rounded == 0.0 ? 0.0 : rounded);
            }

        return D;
    }

    constexpr double degree = 0.017453292519943295;  // radians

    void filter (const float* x, float* y, int length, float b0, float b1, float b2, float a1, float a2)
    {
        float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (int n = 0; n < length; ++n)
        {
            const float out = b0 * x[n] + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1; x1 = x[n];
            y2 = y1; y1 = out;
            y[n] = out;
        }
    }
}

const std::vector<float>& HrirConversion::correctionGains (int order)
{
    static const std::vector<float> gains[3] = {
        { -1.414153f, -0.816532f },
        { -1.581129f, -1.224742f, -0.632464f },
        { -1.668386f, -1.436647f, -1.021452f, -0.508190f } };
    return gains[juce::jlimit (1, 3, order) - 1];
}

const std::vector<std::array<float, 2>>& HrirConversion::arrayAngles (int order)
{
    static const std::vector<std::array<float, 2>> angles[3] = { anglesOfOrder (1), anglesOfOrder (2), anglesOfOrder (3) };
    return angles[juce::jlimit (1, 3, order) - 1];
}

const std::vector<std::vector<float>>& HrirConversion::decoder (int order)
{
    static const std::vector<std::vector<float>> decoders[3] = { modeMatchingDecoder (1), modeMatchingDecoder (2), modeMatchingDecoder (3) };
    return decoders[juce::jlimit (1, 3, order) - 1];
}

HrirConversion::Crossover HrirConversion::crossover (float frequency, double sampleRate)
{
    Crossover c;
    c.k = (float) std::tan ((double) frequency * juce::MathConstants<double>::pi / sampleRate);
    const float K = c.k;
    const float Q = K * K + 2.0f * K + 1.0f;
    c.a1 = 2.0f * (K * K - 1.0f) / Q;
    c.a2 = (K * K - 2.0f * K + 1.0f) / Q;
    c.b0Low = c.b2Low = K * K / Q;
    c.b1Low = 2.0f * K * K / Q;
    c.b0High = c.b2High = 1.0f / Q;
    c.b1High = -2.0f / Q;
    return c;
}

juce::AudioBuffer<float> HrirConversion::renderOrder (BinauralEngine& engine, int order, const std::function<bool()>& shouldStop)
{
    const int L = engine.filterLength;
    const int C = (order + 1) * (order + 1);
    const auto& angles = arrayAngles (order);
    const auto& D = decoder (order);

    juce::AudioBuffer<float> H (C, L);
    H.clear();
    auto& slot = engine.sourceSlots[0];

    for (size_t s = 0; s < angles.size(); ++s)
    {
        if (shouldStop && shouldStop())
            return H;

        const auto azimuth = (float) (angles[s][0] * degree);
        const auto elevation = (float) (angles[s][1] * degree);

        if (std::abs (azimuth - slot.sourceAzimuth) > 0.001f || std::abs (elevation - slot.sourceElevation) > 0.001f)
        {
            slot.sourceAzimuth = azimuth;
            slot.sourceElevation = elevation;
            engine.updateHRTF (0);
        }

        for (int c = 0; c < C; ++c)
            H.addFrom (c, 0, slot.hrirLeft.data(), L, D[s][(size_t) c]);
    }

    // Dual-band correction: low band plus the degree's gain times the high band.
    const auto x = crossover (crossover_freqs[order - 1], engine.targetSampleRate);
    const auto& gains = correctionGains (order);
    std::vector<float> low ((size_t) L), high ((size_t) L);
    juce::AudioBuffer<float> out (C, L);

    for (int c = 0; c < C; ++c)
    {
        filter (H.getReadPointer (c), low.data(), L, x.b0Low, x.b1Low, x.b2Low, x.a1, x.a2);
        filter (H.getReadPointer (c), high.data(), L, x.b0High, x.b1High, x.b2High, x.a1, x.a2);
        const float g = gains[(size_t) (int) std::floor (std::sqrt ((double) c))];
        auto* o = out.getWritePointer (c);
        for (int n = 0; n < L; ++n)
            o[n] = low[(size_t) n] + g * high[(size_t) n];
    }

    return out;
}

const std::vector<BinauralEngine::Direction>& HrirConversion::loudspeakerDirections()
{
    static const auto directions = []
    {
        std::vector<BinauralEngine::Direction> all;
        for (int order = 1; order <= 3; ++order)
            for (const auto& angles : arrayAngles (order))
                all.push_back ({ (float) (angles[0] * degree), (float) (angles[1] * degree) });
        return all;
    }();
    return directions;
}

void HrirConversion::setUpEngine (BinauralEngine& engine, MeasurementSource& source, double rate,
                                  const std::function<bool()>& shouldStop)
{
    engine.targetSampleRate = rate;
    engine.engineBlockSize = engineBlockSize;
    engine.transformFactor = transformFactor;
    engine.withRightEar = false;  // the sets hold the left ear only

    if (engine.isInitialised)
        engine.close();

    engine.initialiseEngine (source, loudspeakerDirections(), shouldStop);
}

juce::String HrirConversion::faultOf (const juce::AudioBuffer<float>& set)
{
    float peak = 0.0f;

    for (int c = 0; c < set.getNumChannels(); ++c)
        for (int n = 0; n < set.getNumSamples(); ++n)
        {
            const float x = set.getSample (c, n);
            if (! std::isfinite (x))
                return "its responses overflow in the conversion (the result is not a finite number)";
            peak = juce::jmax (peak, std::abs (x));
        }

    if (peak < 1.0f / 8388608.0f)
        return "the converted set is silent";

    if (peak > 1.0f)
        return "the converted set would clip (its peak is " + juce::String (juce::Decibels::gainToDecibels (peak), 1) + " dB above full scale)";

    return {};
}

bool HrirConversion::writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    if (! file.deleteFile())
        return false;

    auto stream = file.createOutputStream();

    if (stream == nullptr || ! stream->openedOk())
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate,
        juce::AudioChannelSet::canonicalChannelSet (buffer.getNumChannels()), 24, {}, 0));

    if (writer == nullptr)
        return false;

    stream.release();  // the writer owns it now
    const bool written = writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    const bool flushed = writer->flush();
    writer.reset();
    return written && flushed && file.getSize() > 0;
}

namespace
{
    /** A folder below `parent` that no other conversion, in this process or another, can
        be given: `stem`, or "stem (2)", "stem (3)" and so on when that is taken. Making a
        folder fails when it exists (juce::File::createDirectory then succeeds), so the
        first conversion to make one owns it. A default File when none can be made. */
    juce::File makeOwnFolder (const juce::File& parent, const juce::String& stem)
    {
        if (! parent.createDirectory())
            return {};

        for (int n = 1; n < std::numeric_limits<int>::max(); ++n)
        {
            const auto folder = parent.getChildFile (n == 1 ? stem : stem + " (" + juce::String (n) + ")");

           #if JUCE_WINDOWS
            if (::_wmkdir (folder.getFullPathName().toWideCharPointer()) == 0)
           #else
            if (::mkdir (folder.getFullPathName().toRawUTF8(), 0777) == 0)
           #endif
                return folder;

            if (errno != EEXIST)
                break;
        }

        return {};
    }

    enum class Move { done, destinationTaken, sourceGone, failed };

    /** Renames a folder in one step. */
    Move moveFolder (const juce::File& from, const juce::File& to)
    {
       #if JUCE_WINDOWS
        if (! to.exists() && from.moveFileTo (to))
            return Move::done;
        return ! from.exists() ? Move::sourceGone : to.exists() ? Move::destinationTaken : Move::failed;
       #else
        if (::rename (from.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()) == 0)
            return Move::done;

        switch (errno)
        {
            case EEXIST: case ENOTEMPTY: case ENOTDIR: return Move::destinationTaken;  // a folder with files, or a file
            case ENOENT: return Move::sourceGone;
            default: return Move::failed;
        }
       #endif
    }
}

int HrirConversion::convert (MeasurementSource& source, const juce::String& setName, const juce::File& root,
                             BinauralEngine& engine, const std::function<bool()>& shouldStop, juce::String* reason)
{
    const auto refuse = [reason] (const juce::String& why)
    {
        if (reason != nullptr)
            *reason = why;
        return -1;
    };

    if (! HrirSets::isValidSetName (setName))
        return refuse ("its name cannot name a set");

    // The conversion's own folder lies beside the sets' folder (on the same file system,
    // so the final move is a rename), where no set list looks. The set is written into
    // it, and a set it replaces is put aside into it. Another conversion of the name (a
    // second instance, another host) has a folder of its own.
    const auto workFolder = root.getSiblingFile ("Converting");
    const auto own = makeOwnFolder (workFolder, setName);
    const auto temporary = own.getChildFile ("set");

    if (own == juce::File() || ! temporary.createDirectory())
        return refuse ("the folder " + workFolder.getFullPathName() + " cannot be written");

    const auto fail = [&] (const juce::String& why)
    {
        own.deleteRecursively();
        return refuse (why);
    };

    // Whatever ends the conversion, an exception (memory running out) included, takes
    // its own folder with it: what is left there, nothing or the sets put aside.
    struct RemovedAtExit
    {
        const juce::File& folder;
        ~RemovedAtExit() { try { folder.deleteRecursively(); } catch (...) {} }
    } removedAtExit { own };

    const auto stopped = [&] { return shouldStop && shouldStop(); };

    // Nothing of an earlier conversion is held while this one reads and sets up.
    engine.release();

    for (const double rate : HrirSets::rates)
    {
        setUpEngine (engine, source, rate, shouldStop);

        if (! engine.isInitialised)
            return fail (juce::String::fromUTF8 (engine.error.c_str()));

        for (int order = 1; order <= 3; ++order)
        {
            const auto set = renderOrder (engine, order, shouldStop);

            // A stop request may have cut the rendering short.
            if (stopped())
                return fail ("the conversion was stopped");

            // Nothing that would play as silence or noise is written.
            if (const auto fault = faultOf (set); fault.isNotEmpty())
                return fail (fault);

            const auto file = temporary.getChildFile (HrirSets::fileName (setName, order, rate));
            if (! writeWav (file, set, rate))
                return fail ("the file " + file.getFullPathName() + " cannot be written");
        }
    }

    // The set goes into place in one move. What holds its name goes aside into this
    // conversion's folder first, and stays there until the set is in place; another
    // conversion of the name may put its set there in between, which then goes aside too.
    const auto target = root.getChildFile (setName);
    const auto cannotReplace = "the set's folder " + target.getFullPathName() + " cannot be written";

    if (! root.createDirectory())
        return fail (cannotReplace);

    juce::File setAside;

    for (int attempt = 1;; ++attempt)
    {
        const auto moved = moveFolder (temporary, target);

        if (moved == Move::done)
            return 0;

        if (moved != Move::destinationTaken)
            break;

        // Unless another conversion has just put it aside itself.
        const auto aside = own.getChildFile ("previous " + juce::String (attempt));
        const auto movedAside = moveFolder (target, aside);

        if (movedAside == Move::done)
            setAside = aside;
        else if (movedAside != Move::sourceGone)
            break;
    }

    // What was there last goes back.
    if (setAside != juce::File() && ! target.exists())
        moveFolder (setAside, target);

    return fail (cannotReplace);
}
