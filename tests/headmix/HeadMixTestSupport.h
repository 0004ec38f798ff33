#pragma once

#include "HrirMeasurements.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <algorithm>
#include <complex>
#include <functional>
#include <vector>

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
            : allPositions (std::move (positionsToUse)), length (lengthToUse), response (std::move (f)) {}

        std::optional<std::vector<std::array<float, 3>>> positions (std::string& error, const std::function<bool()>&) override
        {
            error.clear();
            return allPositions;
        }

        std::optional<HrirMeasurements> read (double, const std::vector<int>& which, std::string& error,
                                              const std::function<bool()>&) override
        {
            error.clear();
            HrirMeasurements set;
            set.filterLength = length;
            set.responses.resize (which.size() * 2 * (size_t) length);
            for (size_t i = 0; i < which.size(); ++i)
            {
                set.positions.push_back (allPositions[(size_t) which[i]]);
                for (int ear = 0; ear < 2; ++ear)
                    for (int n = 0; n < length; ++n)
                        set.responses[(i * 2 + (size_t) ear) * (size_t) length + (size_t) n] = response (which[i], ear, n);
            }
            readCount += (int) which.size();
            return set;
        }

        int readCount = 0;  // measurements read, over every read

    private:
        std::vector<std::array<float, 3>> allPositions;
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

    /** The gain of a response played as a filter at its rate, in dB at one frequency: the
        magnitude of its DFT there. */
    inline double levelAt (const float* x, int length, double sampleRate, double frequency)
    {
        std::complex<double> sum;
        for (int n = 0; n < length; ++n)
            sum += (double) x[n] * std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * frequency * n / sampleRate);
        return 20.0 * std::log10 (std::abs (sum));
    }
}

namespace HeadMixTest
{
    /** How far apart the magnitude responses of two sets (or two files of sets) lie, in dB,
        as they play, each at its own rate: the root mean square of the difference of their
        levels over every channel and over 0.2 to 18 kHz in steps of 25 Hz, each frequency
        of each channel weighted by its energy in both. The spectra are direct DFTs of the
        samples at those frequencies, whatever the lengths: the gain of each response as a
        filter at its rate. */
    inline double spectralDeviationDb (const juce::AudioBuffer<float>& a, double rateA,
                                       const juce::AudioBuffer<float>& b, double rateB)
    {
        const auto spectrum = [] (const float* x, int length, double rate, double frequency)
        {
            // Phasor by recurrence in double: exact enough over a few thousand samples.
            const auto step = std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * frequency / rate);
            std::complex<double> sum, phasor (1.0, 0.0);
            for (int n = 0; n < length; ++n)
            {
                sum += (double) x[n] * phasor;
                phasor *= step;
            }
            return std::norm (sum);
        };

        struct Point { double energyA, energyB; };
        std::vector<Point> points;
        double largest = 0.0;

        for (int c = 0; c < std::min (a.getNumChannels(), b.getNumChannels()); ++c)
            for (double f = 200.0; f <= 18000.0; f += 25.0)
            {
                const Point p { spectrum (a.getReadPointer (c), a.getNumSamples(), rateA, f),
                                spectrum (b.getReadPointer (c), b.getNumSamples(), rateB, f) };
                largest = std::max ({ largest, p.energyA, p.energyB });
                points.push_back (p);
            }

        // A floor far below anything audible keeps exact zeros out of the logarithm.
        const double floor = 1.0e-12 * largest;
        double sum = 0.0, weights = 0.0;
        for (const auto& p : points)
        {
            const double weight = p.energyA + p.energyB;
            const double db = 10.0 * std::log10 ((p.energyA + floor) / (p.energyB + floor));
            sum += weight * db * db;
            weights += weight;
        }
        return weights > 0.0 ? std::sqrt (sum / weights) : 0.0;
    }
}
