#include "HrirMeasurements.h"

#include "ConversionBudget.h"
#include "RegularFile.h"

#include <juce_core/juce_core.h>
#include <mysofa.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#if ! JUCE_WINDOWS
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace
{
    /** A number for a message: six significant digits, or a whole number. */
    std::string number (double value, const char* format = "%g")
    {
        char text[48];
        std::snprintf (text, sizeof (text), format, value);
        return text;
    }

    std::string whole (double value) { return number (value, "%.0f"); }

    /** A sampling rate as the file gives it: six significant digits, or as many more as
        it takes to read back as the same number, so that 7999.999 Hz does not pass for
        8000 Hz. */
    std::string rateAsRead (float value)
    {
        char text[48];
        for (int digits = 6; digits <= 9; ++digits)
        {
            std::snprintf (text, sizeof (text), "%.*g", digits, (double) value);
            if (std::strtof (text, nullptr) == value)
                break;
        }
        return text;
    }

    /** Frees a malloc'ed array however the scope ends: the array libmysofa left in the
        pointer by then (its resampler replaces the one it was given). */
    struct FreedAtExit
    {
        float*& values;
        ~FreedAtExit() { std::free (values); }
    };

    bool isStopped (const std::function<bool()>& shouldStop, std::string& error)
    {
        if (! (shouldStop && shouldStop()))
            return false;

        error = "the conversion was stopped";
        return true;
    }

    /** Puts the left ear first. The ears are the two receivers; receiver 0 is the left
        one unless the receiver positions (Cartesian, one per receiver, as the check
        reads them) place it on the right (negative y) and receiver 1 on the left
        (positive y). Then the receivers change places, with their positions, responses
        and delays: the order libmysofa's check expects. Data whose sizes do not match is
        left as it is, for the checks to refuse. */
    void putLeftEarFirst (MYSOFA_HRTF& hrtf)
    {
        char type[] = "Type", dimensions[] = "DIMENSION_LIST";
        const auto& receivers = hrtf.ReceiverPosition;
        const char* coordinates = mysofa_getAttribute (receivers.attributes, type);
        const char* layout = mysofa_getAttribute (receivers.attributes, dimensions);

        if (hrtf.R != 2 || receivers.values == nullptr || receivers.elements < 6
            || coordinates == nullptr || std::strcmp (coordinates, "cartesian") != 0
            || layout == nullptr || std::strcmp (layout, "R,C,I") != 0
            || ! (receivers.values[1] < 0.0f && receivers.values[4] > 0.0f)
            || hrtf.DataIR.values == nullptr || (double) hrtf.DataIR.elements != (double) hrtf.M * 2.0 * hrtf.N)
            return;

        std::swap_ranges (receivers.values, receivers.values + 3, receivers.values + 3);

        for (size_t m = 0; m < hrtf.M; ++m)
        {
            float* left = hrtf.DataIR.values + m * 2 * hrtf.N;
            std::swap_ranges (left, left + hrtf.N, left + hrtf.N);
        }

        auto& delays = hrtf.DataDelay;

        if (delays.values != nullptr && (delays.elements == 2 || (double) delays.elements == (double) hrtf.M * 2.0))
            for (size_t i = 0; i + 1 < delays.elements; i += 2)
                std::swap (delays.values[i], delays.values[i + 1]);
    }

    /** Checks every source position before anything converts or uses them: spherical
        positions (azimuth and elevation in degrees, distance) need finite angles and a
        finite distance above zero (a negative one would turn into the opposite
        direction), Cartesian ones finite coordinates away from the centre. */
    bool positionsAreUsable (const MYSOFA_HRTF& hrtf, std::string& error)
    {
        char type[] = "Type";
        const char* coordinates = mysofa_getAttribute (hrtf.SourcePosition.attributes, type);
        const bool spherical = coordinates != nullptr && std::strcmp (coordinates, "spherical") == 0;

        for (unsigned m = 0; m < hrtf.M; ++m)
        {
            const float* p = hrtf.SourcePosition.values + (size_t) m * 3;

            if (! (std::isfinite (p[0]) && std::isfinite (p[1]) && std::isfinite (p[2])))
            {
                error = "source position " + std::to_string (m + 1) + " is not a finite number";
                return false;
            }

            if (spherical && p[2] < 0.0f)
            {
                error = "source position " + std::to_string (m + 1) + " has a negative distance";
                return false;
            }

            if (spherical ? p[2] == 0.0f : (p[0] == 0.0f && p[1] == 0.0f && p[2] == 0.0f))
            {
                error = "source position " + std::to_string (m + 1) + " lies at the centre of the head";
                return false;
            }
        }

        return true;
    }

   #if ! JUCE_WINDOWS
    /** Whether `name` leads to the file open as `descriptor`: the same device and inode. */
    bool leadsTo (const std::string& name, int descriptor)
    {
        struct stat named {}, open {};
        return descriptor >= 0 && ::stat (name.c_str(), &named) == 0 && ::fstat (descriptor, &open) == 0
            && named.st_dev == open.st_dev && named.st_ino == open.st_ino;
    }

    /** The name of the opening `descriptor` among the process's open files, where the
        platform gives it one that leads to its file: /proc/self/fd/N on Linux, /dev/fd/N
        on macOS (on Linux a link to the former); empty where none does (Linux without /proc
        mounted). */
    std::string nameOfOpening (int descriptor)
    {
        for (const char* folder : { "/proc/self/fd/", "/dev/fd/" })
            if (auto name = folder + std::to_string (descriptor); leadsTo (name, descriptor))
                return name;

        return {};
    }
   #endif

    /** Why responses of `samples` samples at `fileRate` do not fit in a set. */
    std::string tooLong (const std::string& what, const std::string& samples, double duration, float fileRate)
    {
        return what + " (" + samples + " samples at " + rateAsRead (fileRate) + " Hz, " + number (1000.0 * duration)
             + " ms; a set holds at most " + number (1000.0 * HrirMeasurements::longestSamples / HrirMeasurements::longestSamplesRate)
             + " ms, " + whole (HrirMeasurements::longestSamples) + " samples at "
             + number (HrirMeasurements::longestSamplesRate / 1000.0) + " kHz)";
    }

    /** The delay of each ear's response (`Data.Delay`, [I,R] or [M,R] as libmysofa's check
        admits, in samples at the file's rate) in whole samples, measurement-major, and
        the longest; all 0 when the file has none. A fraction of a sample is rounded off:
        whole delays, such as those of responses cut at their onsets, are applied exactly,
        and a fractional shift would need an interpolating filter that colours every
        response and spreads it before its onset (rounding moves an ear by at most half a
        sample, 11 us at 44.1 kHz). Delays that are not finite numbers, negative ones and
        ones that make a response longer than a set holds are refused. */
    bool delaysAreUsable (const MYSOFA_HRTF& hrtf, std::vector<unsigned>& delays, unsigned& longest, std::string& error)
    {
        delays.assign ((size_t) hrtf.M * 2, 0);
        longest = 0;
        const auto& given = hrtf.DataDelay;

        if (given.values == nullptr)
            return true;

        char dimensions[] = "DIMENSION_LIST";
        const char* layout = mysofa_getAttribute (given.attributes, dimensions);
        const bool perMeasurement = layout != nullptr && std::strcmp (layout, "M,R") == 0;

        if ((double) given.elements != (perMeasurement ? (double) hrtf.M : 1.0) * (double) hrtf.R)
        {
            error = "its delays' sizes do not match its data";
            return false;
        }

        const float fileRate = hrtf.DataSamplingRate.values[0];

        for (unsigned m = 0; m < (perMeasurement ? hrtf.M : 1u); ++m)
            for (unsigned ear = 0; ear < 2; ++ear)
            {
                const double delay = (double) given.values[(size_t) m * hrtf.R + ear];
                const std::string which = "the delay of " + (perMeasurement ? "measurement " + std::to_string (m + 1) + " at " : std::string())
                                        + (ear == 0 ? "the left ear" : "the right ear");

                if (! std::isfinite (delay))
                {
                    error = which + " is not a finite number";
                    return false;
                }

                if (delay < 0.0)
                {
                    error = which + " is negative";
                    return false;
                }

                const double samples = std::round (delay);

                if (! HrirMeasurements::fitsInASet ((double) hrtf.N + samples, fileRate))
                {
                    error = tooLong (which + " makes its response too long", number (samples) + " + " + whole (hrtf.N),
                                     ((double) hrtf.N + samples) / fileRate, fileRate);
                    return false;
                }

                const auto delayed = (unsigned) samples;
                longest = std::max (longest, delayed);

                if (perMeasurement)
                    delays[(size_t) m * 2 + ear] = delayed;
                else
                    for (size_t i = 0; i < hrtf.M; ++i)
                        delays[i * 2 + ear] = delayed;
            }

        return true;
    }

    /** Sizes, sampling rate, delays and samples of the file; `delays` and `delayedLength`
        are the delays (delaysAreUsable) and the length of each response with the longest
        of them at the file's rate. */
    bool dataIsUsable (const MYSOFA_HRTF& hrtf, std::vector<unsigned>& delays, unsigned& delayedLength, std::string& error)
    {
        const auto m = (double) hrtf.M, r = (double) hrtf.R, n = (double) hrtf.N;

        // libmysofa reads responses stored as 64-bit floating-point numbers only; of any
        // other sample format it gives no samples at all.
        if (hrtf.DataIR.values == nullptr && hrtf.DataIR.elements == 0 && hrtf.M > 0 && hrtf.R > 0 && hrtf.N > 0)
        {
            error = "its responses are stored in a sample format that is not supported (only 64-bit floating point is)";
            return false;
        }

        if (hrtf.M == 0 || hrtf.R < 2 || hrtf.N == 0
            || hrtf.SourcePosition.values == nullptr || (double) hrtf.SourcePosition.elements < m * 3.0
            || hrtf.DataIR.values == nullptr || (double) hrtf.DataIR.elements != m * r * n
            || hrtf.DataSamplingRate.values == nullptr || hrtf.DataSamplingRate.elements != 1)
        {
            error = "its sizes do not match its data";
            return false;
        }

        // The triangulation of the directions cannot be stopped half-way and takes longer
        // the more there are: the count is bounded before anything is done with them.
        if (hrtf.M > ConversionBudget::mostMeasurements)
        {
            error = "it holds too many measurements to convert (" + std::to_string (hrtf.M) + "; at most "
                  + std::to_string (ConversionBudget::mostMeasurements) + ")";
            return false;
        }

        // Resampling to the set's rates stretches or shrinks every response by the ratio
        // of the rates, so both are bounded before anything is resampled.
        const float fileRate = hrtf.DataSamplingRate.values[0];

        if (! (fileRate >= HrirMeasurements::lowestFileRate && fileRate <= HrirMeasurements::highestFileRate))
        {
            error = "its sampling rate (" + rateAsRead (fileRate) + " Hz) lies outside "
                  + number (HrirMeasurements::lowestFileRate / 1000.0) + " to "
                  + number (HrirMeasurements::highestFileRate / 1000.0) + " kHz";
            return false;
        }

        // One comparison of durations decides for every rate of the sets at once.
        if (! HrirMeasurements::fitsInASet (n, fileRate))
        {
            error = tooLong ("its responses are too long", whole (n), n / fileRate, fileRate);
            return false;
        }

        unsigned longestDelay = 0;

        if (! delaysAreUsable (hrtf, delays, longestDelay, error))
            return false;

        const double delayed = n + longestDelay;

        // What a conversion holds grows with the measurements and their delayed length at
        // each rate of the sets: bounded before anything is resampled or set up.
        if (const double bytes = ConversionBudget::bytesToConvert (m, r, delayed, fileRate); bytes > ConversionBudget::mostBytes)
        {
            error = "it needs too much memory to convert (" + whole (bytes / 1048576.0) + " MB; at most "
                  + whole (ConversionBudget::mostBytes / 1048576.0) + " MB)";
            return false;
        }

        delayedLength = (unsigned) delayed;

        const float* samples = hrtf.DataIR.values;
        const size_t count = (size_t) hrtf.DataIR.elements;

        for (size_t i = 0; i < count; ++i)
            if (! std::isfinite (samples[i]))
            {
                error = "the response of measurement " + std::to_string (i / (size_t) hrtf.N / (size_t) hrtf.R + 1)
                      + " holds a value that is not a finite number";
                return false;
            }

        return true;
    }
}

std::optional<HrirMeasurements> MeasurementSource::readAll (double sampleRate, std::string& error,
                                                             const std::function<bool()>& shouldStop)
{
    const auto all = positions (error, shouldStop);

    if (! all.has_value())
        return std::nullopt;

    std::vector<int> which (all->size());
    for (size_t m = 0; m < which.size(); ++m)
        which[m] = (int) m;

    return read (sampleRate, which, error, shouldStop);
}

SofaFileSource::SofaFileSource (std::string pathToRead)
    : path (std::move (pathToRead)), hrtf (nullptr, &mysofa_free)
{
}

SofaFileSource::~SofaFileSource() = default;

MYSOFA_HRTF* SofaFileSource::load (int& status)
{
   #if ! JUCE_WINDOWS
    // Read by the file's own name, only while it still leads to the file that was checked:
    // a FIFO put there would hold libmysofa until something writes to it.
    if (! leadsTo (reading, opened))
    {
        status = replacedStatus;
        return nullptr;
    }
   #endif

    return mysofa_load (reading.c_str(), &status);
}

std::string SofaFileSource::loadFailure (int status) const
{
    if (status == replacedStatus)
        return replaced;

    const auto code = " (error " + std::to_string (status) + ")";

    if (status == MYSOFA_NO_MEMORY)
        return "there is not enough memory to read it" + code;

    if (status != MYSOFA_INVALID_FORMAT)
        return "it is not a SOFA file that can be read" + code;

    // libmysofa gives this code both to what is no HDF5 file at all and to a SOFA file
    // whose responses it will not load for their size (beyond 256 MiB as 64-bit numbers).
    // An HDF5 file starts with its signature at offset 0, 512, 1024 or a larger power of
    // two.
    const unsigned char signature[8] = { 0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n' };

   #if JUCE_WINDOWS
    std::ifstream in (reading, std::ios::binary);
    in.seekg (0, std::ios::end);
    const auto size = (long long) in.tellg();
    const auto readAt = [&in] (long long offset, unsigned char* bytes)
    {
        in.seekg (offset);
        return (bool) in.read (reinterpret_cast<char*> (bytes), 8);
    };
   #else
    // Through the opening that was checked, whatever its name leads to now.
    struct stat info {};
    const auto size = ::fstat (opened, &info) == 0 ? (long long) info.st_size : 0;
    const auto readAt = [this] (long long offset, unsigned char* bytes) { return ::pread (opened, bytes, 8, (off_t) offset) == 8; };
   #endif

    for (long long offset = 0; offset + 8 <= size; offset = offset == 0 ? 512 : offset * 2)
    {
        unsigned char start[8] = {};
        if (! readAt (offset, start))
            break;
        if (std::equal (start, start + 8, signature))
            return "it could not be read, perhaps because it is too large" + code;
    }

    return "it is not a SOFA file that can be read" + code;
}

bool SofaFileSource::open (std::string& error)
{
    if (hrtf != nullptr)
        return true;

    // libmysofa opens what it is named and reads it to the end, and a FIFO would hold it
    // until something writes to it. So the file is opened here once, without waiting for a
    // writer, and only when it is a regular file. libmysofa then reads that same opening
    // through its name among the process's open files, whatever is put under the file's
    // own name meanwhile; where the platform gives it no such name (Linux without /proc),
    // through the file's own name, while that still leads to the opening's file (the same
    // device and inode) before and after the reading. The look for the HDF5 signature
    // reads the opening itself.
   #if JUCE_WINDOWS
    reading = path;
   #else
    opened = RegularFile::open (path.c_str());
    const juce::ScopeGuard closeAtEnd { [&]
    {
        if (opened >= 0)
            ::close (opened);

        opened = -1;
        reading.clear();  // a name of the opening goes with it
    } };

    if (opened < 0)
    {
        error = RegularFile::isRegular (juce::File (juce::String::fromUTF8 (path.c_str())))
                    ? "it cannot be opened"
                    : "it is not a regular file (it may be a FIFO, a socket or a device)";
        return false;
    }

    reading = nameOfOpening (opened);

    // libmysofa reads the name "-" as its standard input.
    if (reading.empty())
        reading = path == "-" ? "./-" : path;

    if (::access (reading.c_str(), R_OK) != 0)
    {
        error = "it cannot be opened";
        return false;
    }
   #endif

    int status = 0;
    std::unique_ptr<MYSOFA_HRTF, void (*) (MYSOFA_HRTF*)> loaded (load (status), &mysofa_free);

   #if ! JUCE_WINDOWS
    if (loaded != nullptr && ! leadsTo (reading, opened))
    {
        error = replaced;
        return false;
    }
   #endif

    if (loaded == nullptr)
    {
        error = loadFailure (status);
        return false;
    }

    auto& h = *loaded;
    putLeftEarFirst (h);

    if (const int checked = mysofa_check (&h); checked != MYSOFA_OK)
    {
        error = "it is not a SimpleFreeFieldHRIR measurement that can be read (error " + std::to_string (checked) + ")";
        return false;
    }

    std::vector<unsigned> delaysOfFile;
    unsigned length = 0;

    if (! dataIsUsable (h, delaysOfFile, length, error) || ! positionsAreUsable (h, error))
        return false;

    mysofa_tocartesian (&h);
    std::vector<std::array<float, 3>> positionsOfFile (h.M);

    for (unsigned m = 0; m < h.M; ++m)
    {
        auto& p = positionsOfFile[m];
        for (unsigned c = 0; c < 3; ++c)
            p[c] = h.SourcePosition.values[m * 3 + c];

        // A distance so large or small that its square leaves the floats gives no direction.
        const float r = std::sqrt (p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        if (! (r > 0.0f && std::isfinite (r)))
        {
            error = "source position " + std::to_string (m + 1) + " is too far from the centre, or too close, to give a direction";
            return false;
        }
    }

    hrtf = std::move (loaded);
    delays = std::move (delaysOfFile);
    delayedLength = length;
    cartesian = std::move (positionsOfFile);
    return true;
}

std::optional<std::vector<std::array<float, 3>>> SofaFileSource::positions (std::string& error,
                                                                            const std::function<bool()>&)
{
    error.clear();

    if (! open (error))
        return std::nullopt;

    return cartesian;
}

std::optional<HrirMeasurements> SofaFileSource::read (double sampleRate, const std::vector<int>& which, std::string& error,
                                                      const std::function<bool()>& shouldStop)
{
    error.clear();

    if (! open (error))
        return std::nullopt;

    for (const int m : which)
        if (m < 0 || m >= (int) hrtf->M)
        {
            error = "a measurement that is not there was asked for";
            return std::nullopt;
        }

    // libmysofa resamples each response on its own, from a reset state, so resampling a
    // few measurements at a time, or only some of them, gives the samples of resampling
    // them all at once, and a stop request is seen between them. About 64k samples a step.
    const unsigned R = hrtf->R, N = hrtf->N;
    const float fileRateAsRead = hrtf->DataSamplingRate.values[0];
    const auto expectedLength = (unsigned) std::ceil ((double) delayedLength * sampleRate / (double) fileRateAsRead);
    const auto count = (unsigned) which.size();
    const unsigned step = std::max (1u, 65536u / (R * std::max (expectedLength, delayedLength)));
    float fileRate = fileRateAsRead;
    HrirMeasurements set;
    set.positions.reserve (which.size());

    for (const int m : which)
        set.positions.push_back (cartesian[(size_t) m]);

    for (unsigned first = 0; first < count; first += step)
    {
        if (isStopped (shouldStop, error))
            return std::nullopt;

        const unsigned inStep = std::min (step, count - first);
        const size_t samples = (size_t) inStep * R * delayedLength;

        // A measurement set of its own for those responses, each delayed by its delay; it
        // has no delays of its own, which libmysofa would rescale. libmysofa replaces
        // (frees and allocates) its DataIR array, so that array comes from malloc.
        MYSOFA_HRTF part {};
        part.I = 1;
        part.C = 3;
        part.R = R;
        part.E = hrtf->E;
        part.N = delayedLength;
        part.M = inStep;
        part.DataIR.values = static_cast<float*> (std::calloc (samples, sizeof (float)));
        const FreedAtExit partSamples { part.DataIR.values };
        part.DataIR.elements = (unsigned) samples;
        part.DataSamplingRate.values = &fileRate;
        part.DataSamplingRate.elements = 1;

        if (part.DataIR.values == nullptr)
        {
            error = "there is not enough memory to read it";
            return std::nullopt;
        }

        for (size_t i = 0; i < inStep; ++i)
        {
            const auto m = (size_t) which[first + i];

            for (size_t receiver = 0; receiver < R; ++receiver)
            {
                const float* response = hrtf->DataIR.values + (m * R + receiver) * N;
                const size_t delay = receiver < 2 ? delays[m * 2 + receiver] : 0;
                std::copy (response, response + N, part.DataIR.values + (i * R + receiver) * delayedLength + delay);
            }
        }

        const int status = mysofa_resample (&part, (float) sampleRate);

        // The length is libmysofa's (its rounding of the ratio may differ from ours by one).
        if (first == 0 && status == MYSOFA_OK && part.N > 0 && part.N <= expectedLength + 1)
        {
            set.filterLength = (int) part.N;
            set.responses.resize ((size_t) count * 2 * part.N);
        }

        const auto L = (size_t) set.filterLength;
        const bool resampled = status == MYSOFA_OK && part.DataIR.values != nullptr && L > 0 && part.N == L;

        // libmysofa's resampler keeps the waveform's sample values: a response at twice
        // the rate has twice as many samples of the same size, and so, as a filter at that
        // rate, twice the gain. Scaling by the file's rate over the new one keeps the gain
        // of the measurement as filed (at the file's own rate nothing changes).
        const auto gain = (float) ((double) fileRateAsRead / sampleRate);

        if (resampled)
            for (size_t i = 0; i < inStep; ++i)
                for (size_t ear = 0; ear < 2; ++ear)
                    std::transform (part.DataIR.values + (i * R + ear) * L, part.DataIR.values + (i * R + ear + 1) * L,
                                    set.responses.begin() + (ptrdiff_t) (((first + i) * 2 + ear) * L),
                                    [gain] (float x) { return x * gain; });

        fileRate = fileRateAsRead;

        if (! resampled)
        {
            error = "it could not be resampled to " + number (sampleRate) + " Hz (error " + std::to_string (status) + ")";
            return std::nullopt;
        }
    }

    return set;
}
