#include "HrirConversion.h"

#include "AmbisonicsBase.h"
#include "HrirSets.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#if JUCE_WINDOWS
 #include <direct.h>
#else
 #include <cstdio>
 #include <fcntl.h>
 #include <sys/file.h>
 #include <sys/stat.h>
 #include <unistd.h>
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

    if (peak > HrirSets::loudestFloatSample)
        return "the converted set would clip (its peak is " + juce::String (juce::Decibels::gainToDecibels (peak), 1)
             + " dB above full scale, more than a set file holds)";

    return {};
}

bool HrirConversion::writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    if (! file.deleteFile())
        return false;

    auto stream = file.createOutputStream();

    if (stream == nullptr || ! stream->openedOk())
        return false;

    float peak = 0.0f;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        peak = juce::jmax (peak, buffer.getMagnitude (c, 0, buffer.getNumSamples()));

    // 24 bits would clip what lies beyond full scale; 32 bits are float samples.
    const int bits = peak > 1.0f ? 32 : 24;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate,
        juce::AudioChannelSet::canonicalChannelSet (buffer.getNumChannels()), bits, {}, 0));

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
    /** The work folders of conversions lie here, beside the sets' folder. */
    juce::File workFoldersOf (const juce::File& root) { return root.getSiblingFile ("Converting"); }

    /** In a work folder: the file whose lock the conversion holds while it runs, and which
        names the set it converts. */
    const char* const lockFileName = "lock";

    /** A conversion's hold on its work folder: an exclusive flock on the folder's lock file,
        taken without waiting and kept as long as the conversion runs. The system lets it
        go when the process ends, however it ends, so a work folder whose lock can be
        taken belongs to no running conversion, of this process or another. (flock, not
        fcntl: fcntl's locks belong to the process, so a conversion's own would not keep
        out another conversion of the same host, and closing any descriptor of the file
        would drop them.) */
    class FolderHold
    {
    public:
        FolderHold() = default;
        FolderHold (const FolderHold&) = delete;
        FolderHold& operator= (const FolderHold&) = delete;

       #if JUCE_WINDOWS
        // No hold across processes here: the conversion works as before, and no work
        // folder is judged abandoned.
        bool take (const juce::File&, bool create) { held = create; return held; }
        bool isHeld() const noexcept { return held; }
        bool writeName (const juce::String&) { return true; }
        juce::String readName() const { return {}; }

    private:
        bool held = false;
       #else
        ~FolderHold() { release(); }

        /** Takes the hold of `folder`; `create` makes its lock file when it is missing (a
            folder just made). False, with errno, when the lock file is missing (ENOENT),
            another holds it (EWOULDBLOCK), or what was locked is no longer the folder's
            lock file (ENOENT: another has just removed the folder). */
        bool take (const juce::File& folder, bool create)
        {
            release();
            const auto path = folder.getChildFile (lockFileName).getFullPathName();
            const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0);
            fd = ::open (path.toRawUTF8(), flags, 0600);

            if (fd < 0)
                return false;

            if (::flock (fd, LOCK_EX | LOCK_NB) != 0)
            {
                const int error = errno;
                release();
                errno = error;
                return false;
            }

            // Between the open and the lock, whoever held the lock may have removed the
            // folder: the lock is only worth anything on the file still under the name.
            struct stat locked {}, named {};
            if (::fstat (fd, &locked) != 0 || ::lstat (path.toRawUTF8(), &named) != 0
                || locked.st_dev != named.st_dev || locked.st_ino != named.st_ino)
            {
                release();
                errno = ENOENT;
                return false;
            }

            return true;
        }

        bool isHeld() const noexcept { return fd >= 0; }

        bool writeName (const juce::String& name)
        {
            const char* text = name.toRawUTF8();
            const auto size = (ssize_t) std::strlen (text);
            return fd >= 0 && ::pwrite (fd, text, (size_t) size, 0) == size && ::ftruncate (fd, size) == 0;
        }

        /** The set's name the lock file holds: nothing when it holds no valid set name. */
        juce::String readName() const
        {
            char text[1024];
            const auto size = fd >= 0 ? ::pread (fd, text, sizeof (text), 0) : -1;

            if (size <= 0 || size == (ssize_t) sizeof (text) || ! juce::CharPointer_UTF8::isValidString (text, (int) size))
                return {};

            const auto name = juce::String::fromUTF8 (text, (int) size);
            return HrirSets::isValidSetName (name) ? name : juce::String();
        }

    private:
        void release()
        {
            if (fd >= 0)
                ::close (fd);  // lets the lock go
            fd = -1;
        }

        int fd = -1;
       #endif
    };

    /** A folder below `parent` that no other conversion, in this process or another, can
        be given: `stem`, or "stem (2)", "stem (3)" and so on when that is taken, with its
        hold taken. Making a folder fails when it exists (juce::File::createDirectory then
        succeeds), so the first conversion to make one owns it, unless another's tidying
        up removes it while it is still empty or takes its hold first: then the next name
        is tried. A default File when none can be made. */
    juce::File makeOwnFolder (const juce::File& parent, const juce::String& stem, FolderHold& hold)
    {
        if (! parent.createDirectory())
            return {};

        for (int n = 1; n < std::numeric_limits<int>::max(); ++n)
        {
            const auto folder = HrirSets::childOf (parent, n == 1 ? stem : stem + " (" + juce::String (n) + ")");

           #if JUCE_WINDOWS
            if (::_wmkdir (folder.getFullPathName().toWideCharPointer()) != 0)
           #else
            if (::mkdir (folder.getFullPathName().toRawUTF8(), 0777) != 0)
           #endif
            {
                if (errno == EEXIST)
                    continue;
                break;
            }

            if (hold.take (folder, true))
                return folder;

            if (errno != ENOENT && errno != EWOULDBLOCK)
            {
                folder.deleteFile();  // empty still: the lock file could not be made
                break;
            }
        }

        return {};
    }

    /** Removes a work folder whose hold is taken (or that no conversion holds any more),
        its lock file last: a removal cut short leaves the folder with its lock file, for
        the next tidying up to finish. False when something in it stays. */
    bool removeWorkFolder (const juce::File& folder)
    {
        bool removed = true;

        for (const auto& child : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
            if (child.getFileName() != lockFileName)
                removed = child.deleteRecursively() && removed;

        return removed && folder.getChildFile (lockFileName).deleteFile() && folder.deleteFile();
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

    /** Where the set of a conversion that replaced one is put aside when the two cannot
        trade places in one step: "previous 1", "previous 2" and so on, the last one put
        aside under the highest number. */
    const char* const previousStem = "previous ";

    /** In a work folder that no conversion holds any more: the set that held the name last
        before the conversion put it aside, or a default File when none was put aside. */
    juce::File lastPutAside (const juce::File& folder)
    {
        juce::File last;
        int highest = 0;

        for (const auto& child : folder.findChildFiles (juce::File::findDirectories, false))
        {
            const auto name = child.getFileName();
            const auto number = name.fromFirstOccurrenceOf (previousStem, false, false);

            if (name.startsWith (previousStem) && number.containsOnly ("0123456789") && number.isNotEmpty()
                && number.getIntValue() > highest && ! child.isSymbolicLink())
            {
                highest = number.getIntValue();
                last = child;
            }
        }

        return last;
    }
}

void HrirConversion::tidyWorkFolders (const juce::File& root)
{
    const auto workFolders = workFoldersOf (root);

    for (const auto& folder : workFolders.findChildFiles (juce::File::findDirectories, false))
    {
        // Only folders of the work folders' own: a link leads elsewhere.
        if (folder.isSymbolicLink())
            continue;

        // A conversion stopped as it made its folder, or one that is about to take it:
        // taking the hold fails when it has gone, and the conversion makes another.
        if (folder.deleteFile())
            continue;

        // A running conversion's, or no conversion's (nothing here made it): left alone.
        FolderHold hold;
        if (! hold.take (folder, false))
            continue;

        // The conversion ended before its set went into place and after the set that held
        // the name went aside: that set comes back, unless the name holds a set again.
        if (const auto aside = lastPutAside (folder); aside != juce::File())
        {
            const auto target = HrirSets::setFolder (root, hold.readName());

            // Nowhere to put it back: it stays with its folder.
            if (target == juce::File() || ! root.createDirectory())
                continue;

            if (const auto moved = moveFolder (aside, target); moved != Move::done && moved != Move::destinationTaken)
                continue;
        }

        removeWorkFolder (folder);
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

    // What conversions that no longer run left behind goes first (a set put aside back
    // into place), so that work folders do not pile up with every host that was killed.
    tidyWorkFolders (root);

    // The conversion's own folder lies beside the sets' folder (on the same file system,
    // so the final move is a rename), where no set list looks. The set is written into
    // it, and a set it replaces is put aside into it. Another conversion of the name (a
    // second instance, another host) has a folder of its own. The folder's lock file,
    // held while the conversion runs, names the set, for a set put aside to find its way
    // back should the conversion end before its own set is in place.
    const auto workFolder = workFoldersOf (root);
    FolderHold hold;
    const auto own = makeOwnFolder (workFolder, setName, hold);
    const auto temporary = own.getChildFile ("set");

    // Whatever ends the conversion, an exception (memory running out) included, takes
    // its own folder with it: what is left there, nothing or the sets put aside.
    struct RemovedAtExit
    {
        const juce::File& folder;
        ~RemovedAtExit() { try { if (folder != juce::File()) removeWorkFolder (folder); } catch (...) {} }
    } removedAtExit { own };

    if (own == juce::File() || ! hold.writeName (setName) || ! temporary.createDirectory())
        return refuse ("the folder " + workFolder.getFullPathName() + " cannot be written");

    const auto fail = [&] (const juce::String& why)
    {
        removeWorkFolder (own);
        return refuse (why);
    };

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

            const auto file = HrirSets::childOf (temporary, HrirSets::fileName (setName, order, rate));
            if (! writeWav (file, set, rate))
                return fail ("the file " + file.getFullPathName() + " cannot be written");
        }
    }

    // The set goes into place in one step. Where the file system can, it trades places
    // with what holds the name, which then leaves with this conversion's folder: whenever
    // the process ends, the name holds the old set or the new one.
    const auto target = HrirSets::childOf (root, setName);
    const auto cannotReplace = "the set's folder " + target.getFullPathName() + " cannot be written";

    if (! root.createDirectory())
        return fail (cannotReplace);

   #if JUCE_LINUX
    for (;;)
    {
        if (::renameat2 (AT_FDCWD, temporary.getFullPathName().toRawUTF8(),
                         AT_FDCWD, target.getFullPathName().toRawUTF8(), RENAME_EXCHANGE) == 0)
            return 0;

        // Any other failure (a file system, kernel or sandbox without the exchange) leaves
        // it to the two steps below.
        if (errno != ENOENT)
            break;

        // Nothing holds the name, unless another conversion has just put its set there.
        const auto moved = moveFolder (temporary, target);

        if (moved == Move::done)
            return 0;

        if (moved != Move::destinationTaken)
            return fail (cannotReplace);
    }
   #endif

    // Elsewhere, what holds the name goes aside into this conversion's folder first, and
    // stays there until the set is in place; another conversion of the name may put its
    // set there in between, which then goes aside too. Should this conversion end in
    // between, the next conversion or the plug-in's start puts the set that went aside
    // last back (tidyWorkFolders).
    juce::File setAside;

    for (int attempt = 1;; ++attempt)
    {
        const auto moved = moveFolder (temporary, target);

        if (moved == Move::done)
            return 0;

        if (moved != Move::destinationTaken)
            break;

        // Unless another conversion has just put it aside itself.
        const auto aside = own.getChildFile (previousStem + juce::String (attempt));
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
