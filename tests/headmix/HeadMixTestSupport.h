#pragma once

#include "HrirMeasurements.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <complex>
#include <functional>

#include <sys/resource.h>
#include <unistd.h>

namespace HeadMixTest
{
    inline const char* kemarPath() { return "/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa"; }

    /** A folder of its own below the system's temporary folder, removed at the end. The
        process id is in the name: tests run in parallel processes, and two of them could
        otherwise both find the same name free and share the folder. */
    struct TemporaryFolder
    {
        juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getNonexistentChildFile ("headmix-test-" + juce::String ((int) ::getpid()), "", false);
        TemporaryFolder() { folder.createDirectory(); }
        ~TemporaryFolder() { folder.deleteRecursively(); }
    };

    /** Lowers the process's address-space limit to what it uses now plus `extraBytes`, and
        restores the limit at the end: work that grows memory without bound then fails
        soon instead of taking the machine's memory. No limit under the sanitizers, whose
        shadow memory and allocators reserve address space. */
    class ScopedAddressSpaceLimit
    {
    public:
        explicit ScopedAddressSpaceLimit (double extraBytes)
        {
           #if ! QOR_SANITIZER_ALLOCATOR
            const auto status = juce::File ("/proc/self/status").loadFileAsString();
            const auto inUse = status.fromFirstOccurrenceOf ("VmSize:", false, false).trim().getLargeIntValue() * 1024;

            if (inUse > 0 && getrlimit (RLIMIT_AS, &previous) == 0)
            {
                rlimit lowered = previous;
                lowered.rlim_cur = (rlim_t) ((double) inUse + extraBytes);
                if (previous.rlim_cur == RLIM_INFINITY || lowered.rlim_cur < previous.rlim_cur)
                    active = setrlimit (RLIMIT_AS, &lowered) == 0;
            }
           #else
            juce::ignoreUnused (extraBytes);
           #endif
        }

        ~ScopedAddressSpaceLimit()
        {
            if (active)
                setrlimit (RLIMIT_AS, &previous);
        }

    private:
        rlimit previous {};
        bool active = false;
    };

    /** Measurements made up in code: the given directions (azimuth, elevation in degrees),
        each with the responses that `response (measurement, ear, sample)` gives. */
    class SyntheticSource : public MeasurementSource
    {
    public:
        using ResponseFunction = std::function<float (int measurement, int ear, int sample)>;

        SyntheticSource (std::vector<std::array<float, 3>> positionsToUse, int lengthToUse, ResponseFunction f)
            : positions (std::move (positionsToUse)), length (lengthToUse), response (std::move (f)) {}

        std::optional<HrirMeasurements> read (double, std::string& error, const std::function<bool()>&) override
        {
            error.clear();
            HrirMeasurements set;
            set.filterLength = length;
            set.positions = positions;
            set.responses.resize (positions.size() * 2 * (size_t) length);
            for (int m = 0; m < (int) positions.size(); ++m)
                for (int ear = 0; ear < 2; ++ear)
                    for (int n = 0; n < length; ++n)
                        set.responses[((size_t) m * 2 + (size_t) ear) * (size_t) length + (size_t) n] = response (m, ear, n);
            return set;
        }

    private:
        std::vector<std::array<float, 3>> positions;
        int length;
        ResponseFunction response;
    };

    inline std::array<float, 3> cartesian (double azimuthDegrees, double elevationDegrees, double distance = 1.0)
    {
        const double a = azimuthDegrees * juce::MathConstants<double>::pi / 180.0;
        const double e = elevationDegrees * juce::MathConstants<double>::pi / 180.0;
        return { (float) (distance * std::cos (a) * std::cos (e)), (float) (distance * std::sin (a) * std::cos (e)),
                 (float) (distance * std::sin (e)) };
    }

    /** A grid over the whole sphere: every 30 degrees of azimuth at elevations -60..60, and the poles. */
    inline std::vector<std::array<float, 3>> sphereGrid()
    {
        std::vector<std::array<float, 3>> points;
        for (int e = -60; e <= 60; e += 30)
            for (int a = 0; a < 360; a += 30)
                points.push_back (cartesian (a, e, 1.4));
        points.push_back (cartesian (0, 90, 1.4));
        points.push_back (cartesian (0, -90, 1.4));
        return points;
    }

    /** Energy of a signal above `fromHz`, by a direct DFT. */
    inline double energyAbove (const float* x, int length, double sampleRate, double fromHz)
    {
        double energy = 0.0;
        const int bins = length / 2;
        for (int k = 1; k <= bins; ++k)
        {
            if (k * sampleRate / length < fromHz)
                continue;
            double re = 0.0, im = 0.0;
            for (int n = 0; n < length; ++n)
            {
                const double phase = 2.0 * juce::MathConstants<double>::pi * k * n / length;
                re += x[n] * std::cos (phase);
                im -= x[n] * std::sin (phase);
            }
            energy += re * re + im * im;
        }
        return energy;
    }
}

namespace HeadMixTest
{
    /** First sample at which |x| reaches `fraction` of its peak. */
    inline int onset (const float* x, int length, float fraction = 0.2f)
    {
        float peak = 0.0f;
        for (int n = 0; n < length; ++n)
            peak = std::max (peak, std::abs (x[n]));
        for (int n = 0; n < length; ++n)
            if (std::abs (x[n]) >= fraction * peak)
                return n;
        return length;
    }
}

namespace HeadMixTest
{
    /** How much later b is than a at one frequency, in seconds, from the phase difference
        of their DFTs at that frequency (exact for a pure delay below half a period). */
    inline double delayAt (const float* a, const float* b, int length, double sampleRate, double frequency)
    {
        std::complex<double> A, B;
        for (int n = 0; n < length; ++n)
        {
            const auto e = std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * frequency * n / sampleRate);
            A += (double) a[n] * e;
            B += (double) b[n] * e;
        }
        return -std::arg (B / A) / (2.0 * juce::MathConstants<double>::pi * frequency);
    }
}
