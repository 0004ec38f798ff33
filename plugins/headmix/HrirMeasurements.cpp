#include "HrirMeasurements.h"

#include "HrirConversion.h"

#include <mysofa.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

    /** Sizes, sampling rate and samples of the file; `resampledLength` is the length of
        each response at `sampleRate`. */
    bool dataIsUsable (const MYSOFA_HRTF& hrtf, double sampleRate, unsigned& resampledLength, std::string& error)
    {
        const auto m = (double) hrtf.M, r = (double) hrtf.R, n = (double) hrtf.N;

        if (hrtf.M == 0 || hrtf.R < 2 || hrtf.N == 0
            || hrtf.SourcePosition.values == nullptr || (double) hrtf.SourcePosition.elements < m * 3.0
            || hrtf.DataIR.values == nullptr || (double) hrtf.DataIR.elements != m * r * n
            || hrtf.DataSamplingRate.values == nullptr || hrtf.DataSamplingRate.elements != 1)
        {
            error = "its sizes do not match its data";
            return false;
        }

        // Resampling to the set's rates stretches or shrinks every response by the ratio
        // of the rates, so both are bounded before anything is resampled.
        const double fileRate = (double) hrtf.DataSamplingRate.values[0];

        if (! (fileRate >= HrirMeasurements::lowestFileRate && fileRate <= HrirMeasurements::highestFileRate))
        {
            error = "its sampling rate (" + number (fileRate) + " Hz) lies outside "
                  + number (HrirMeasurements::lowestFileRate / 1000.0) + " to "
                  + number (HrirMeasurements::highestFileRate / 1000.0) + " kHz";
            return false;
        }

        const double length = std::ceil (n * sampleRate / fileRate);

        if (length > (double) HrirMeasurements::longestResponse (sampleRate))
        {
            error = "its responses are too long (" + number (1000.0 * n / fileRate) + " ms; at most "
                  + number (std::floor (1000.0 * HrirMeasurements::longestResponse (44100.0) / 44100.0)) + " ms)";
            return false;
        }

        // What a conversion holds grows with the measurements and their length at each
        // rate of the sets: bounded before anything is resampled or set up.
        if (const double bytes = HrirConversion::bytesToConvert (m, r, n, fileRate); bytes > HrirConversion::mostBytes)
        {
            error = "it needs too much memory to convert (" + whole (bytes / 1048576.0) + " MB; at most "
                  + whole (HrirConversion::mostBytes / 1048576.0) + " MB)";
            return false;
        }

        resampledLength = (unsigned) length;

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

std::optional<HrirMeasurements> SofaFileSource::read (double sampleRate, std::string& error,
                                                      const std::function<bool()>& shouldStop)
{
    error.clear();
    int status = 0;
    const std::unique_ptr<MYSOFA_HRTF, void (*) (MYSOFA_HRTF*)> hrtf (mysofa_load (path.c_str(), &status), &mysofa_free);

    if (hrtf == nullptr)
    {
        error = "it is not a SOFA file that can be read (error " + std::to_string (status) + ")";
        return std::nullopt;
    }

    return measurementsOf (*hrtf, sampleRate, error, shouldStop);
}

std::optional<HrirMeasurements> SofaFileSource::measurementsOf (MYSOFA_HRTF& hrtf, double sampleRate, std::string& error,
                                                                const std::function<bool()>& shouldStop)
{
    error.clear();

    if (const int status = mysofa_check (&hrtf); status != MYSOFA_OK)
    {
        error = "it is not a SimpleFreeFieldHRIR measurement that can be read (error " + std::to_string (status) + ")";
        return std::nullopt;
    }

    unsigned expectedLength = 0;

    if (! dataIsUsable (hrtf, sampleRate, expectedLength, error) || ! positionsAreUsable (hrtf, error))
        return std::nullopt;

    // libmysofa resamples each response on its own, from a reset state, so resampling a
    // few measurements at a time gives the samples of resampling them all at once, and a
    // stop request is seen between them. About 64k samples a step.
    const unsigned R = hrtf.R, N = hrtf.N;
    const unsigned step = std::max (1u, 65536u / (R * std::max (expectedLength, N)));
    float fileRate = hrtf.DataSamplingRate.values[0];
    HrirMeasurements set;

    for (unsigned first = 0; first < hrtf.M; first += step)
    {
        if (isStopped (shouldStop, error))
            return std::nullopt;

        const unsigned count = std::min (step, hrtf.M - first);
        const size_t samples = (size_t) count * R * N;

        // A measurement set of its own for those responses; libmysofa replaces (frees and
        // allocates) its DataIR array, so that array comes from malloc.
        MYSOFA_HRTF part {};
        part.I = 1;
        part.C = 3;
        part.R = R;
        part.E = hrtf.E;
        part.N = N;
        part.M = count;
        part.DataIR.values = static_cast<float*> (std::malloc (samples * sizeof (float)));
        const FreedAtExit partSamples { part.DataIR.values };
        part.DataIR.elements = (unsigned) samples;
        part.DataSamplingRate.values = &fileRate;
        part.DataSamplingRate.elements = 1;

        if (part.DataIR.values == nullptr)
        {
            error = "there is not enough memory to read it";
            return std::nullopt;
        }

        std::memcpy (part.DataIR.values, hrtf.DataIR.values + (size_t) first * R * N, samples * sizeof (float));
        const int status = mysofa_resample (&part, (float) sampleRate);

        // The length is libmysofa's (its rounding of the ratio may differ from ours by one).
        if (first == 0 && status == MYSOFA_OK && part.N > 0 && part.N <= expectedLength + 1)
        {
            set.filterLength = (int) part.N;
            set.responses.resize ((size_t) hrtf.M * 2 * part.N);
        }

        const auto L = (size_t) set.filterLength;
        const bool resampled = status == MYSOFA_OK && part.DataIR.values != nullptr && L > 0 && part.N == L;

        if (resampled)
            for (size_t i = 0; i < count; ++i)
                for (size_t ear = 0; ear < 2; ++ear)
                    std::copy (part.DataIR.values + (i * R + ear) * L, part.DataIR.values + (i * R + ear + 1) * L,
                               set.responses.begin() + (ptrdiff_t) (((first + i) * 2 + ear) * L));

        fileRate = hrtf.DataSamplingRate.values[0];

        if (! resampled)
        {
            error = "it could not be resampled to " + number (sampleRate) + " Hz (error " + std::to_string (status) + ")";
            return std::nullopt;
        }
    }

    mysofa_tocartesian (&hrtf);
    set.positions.resize (hrtf.M);

    for (unsigned m = 0; m < hrtf.M; ++m)
    {
        auto& p = set.positions[m];
        for (unsigned c = 0; c < 3; ++c)
            p[c] = hrtf.SourcePosition.values[m * 3 + c];

        // A distance so large or small that its square leaves the floats gives no direction.
        const float r = std::sqrt (p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        if (! (r > 0.0f && std::isfinite (r)))
        {
            error = "source position " + std::to_string (m + 1) + " is too far from the centre, or too close, to give a direction";
            return std::nullopt;
        }
    }

    return set;
}
