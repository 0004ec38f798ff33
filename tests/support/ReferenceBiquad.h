#pragma once

#include <array>
#include <cmath>
#include <complex>
#include <vector>

/** Independent references for second-order sections: the analytic frequency response,
    a direct-form-I filter in double precision, a section built from its gain, zeros and
    poles, and the amplitude of a sine measured in a signal. */
namespace ReferenceBiquad
{
    using Set = std::array<double, 5>;  // b0, b1, b2, a1, a2 (a0 = 1)

    /** |H(e^jw)| at frequency hz. */
    inline double magnitude (const Set& c, double hz, double sampleRate)
    {
        const std::complex<double> z1 = std::polar (1.0, -2.0 * M_PI * hz / sampleRate);
        const auto z2 = z1 * z1;
        return std::abs ((c[0] + c[1] * z1 + c[2] * z2) / (1.0 + c[3] * z1 + c[4] * z2));
    }

    /** The set of g (z - z1)(z - z2) / ((z - p1)(z - p2)) for conjugate pairs
        z1 = zero, z2 = conj(zero), p1 = pole, p2 = conj(pole). */
    inline Set fromConjugatePairs (double gain, std::complex<double> zero, std::complex<double> pole)
    {
        return { gain, -2.0 * gain * zero.real(), gain * std::norm (zero), -2.0 * pole.real(), std::norm (pole) };
    }

    /** Filters x in double precision, direct form I. */
    inline std::vector<double> filter (const Set& c, const std::vector<double>& x)
    {
        std::vector<double> y (x.size());
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

        for (size_t n = 0; n < x.size(); ++n)
        {
            y[n] = c[0] * x[n] + c[1] * x1 + c[2] * x2 - c[3] * y1 - c[4] * y2;
            x2 = x1; x1 = x[n]; y2 = y1; y1 = y[n];
        }
        return y;
    }

    /** Amplitude of the sine of frequency hz in samples [start, start + length), by
        projection onto sine and cosine over whole periods (length should hold many). */
    inline double sineAmplitude (const float* samples, int start, int length, double hz, double sampleRate)
    {
        double s = 0, c = 0;

        for (int n = start; n < start + length; ++n)
        {
            const double phase = 2.0 * M_PI * hz * n / sampleRate;
            s += samples[n] * std::sin (phase);
            c += samples[n] * std::cos (phase);
        }
        return 2.0 * std::sqrt (s * s + c * c) / length;
    }

    inline double toDb (double gain) { return 20.0 * std::log10 (gain); }
}
