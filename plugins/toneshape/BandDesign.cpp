/*
 * Computes the filter coefficients of one band and the response they produce, with no stored
 * state. design picks one of two formula families by band type: shelfOrPeak, which takes a gain,
 * or passOrNotch, which does not. Its six numbers can go through normalise, which scales them so
 * that a0 is 1. magnitude divides by the full denominator, so it accepts a set before or after
 * that step.
 */
#include "BandDesign.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace BandDesign
{
    float decibelsToGain (float dB) noexcept
    {
        // +6 dB gives 10^0.3, about 1.995. A NaN fails the comparison and so yields 0.
        return dB > -100.0f ? std::pow (10.0f, dB * 0.05f) : 0.0f;
    }

    namespace
    {
        constexpr float pi = 3.14159265358979323846f;

        Coefficients shelfOrPeak (int type, float f, float q, float g, float fs) noexcept
        {
            // A is the square root of the linear gain because the peak applies it twice, as alpha
            // * A above and alpha / A below. The floor keeps that division finite when the gain is
            // 0.
            const float A = std::sqrt (std::max (g, 1.0e-15f));
            const float omega = 2.0f * pi * std::max (f, 2.0f) / fs;
            const float c = std::cos (omega), s = std::sin (omega);

            if (type == lowShelf || type == highShelf)
            {
                const float beta = s * std::sqrt (A) / q;

                if (type == lowShelf)
                    return { A * (A + 1 - (A - 1) * c + beta), 2 * A * ((A - 1) - (A + 1) * c), A * (A + 1 - (A - 1) * c - beta),
                             A + 1 + (A - 1) * c + beta, -2 * ((A - 1) + (A + 1) * c), A + 1 + (A - 1) * c - beta };

                return { A * (A + 1 + (A - 1) * c + beta), -2 * A * ((A - 1) + (A + 1) * c), A * (A + 1 + (A - 1) * c - beta),
                         A + 1 - (A - 1) * c + beta, 2 * ((A - 1) - (A + 1) * c), A + 1 - (A - 1) * c - beta };
            }

            const float alpha = s / (2.0f * q);
            return { 1 + alpha * A, -2 * c, 1 - alpha * A, 1 + alpha / A, -2 * c, 1 - alpha / A };
        }

        Coefficients passOrNotch (int type, float f, float q, float fs) noexcept
        {
            const float t = std::tan (pi * f / fs);
            // The high pass works with t and the others with 1 / t, which is why nn - 1 and 1 - nn
            // swap places in a1. f must be above 0, or 1 / t is infinite. At f = fs / 4 and q = 1,
            // n and nn are 1, so c1 and a2 are both 1/3 and a1 is 0.
            const float n = type == highPass ? t : 1.0f / t;
            const float nn = n * n;
            const float c1 = 1.0f / (1.0f + n / q + nn);
            const float a2 = c1 * (1.0f - n / q + nn);

            switch (type)
            {
                case highPass: return { c1, -2 * c1, c1, 1.0f, 2 * c1 * (nn - 1), a2 };
                case lowPass:  return { c1, 2 * c1, c1, 1.0f, 2 * c1 * (1 - nn), a2 };
                case bandPass: return { c1 * n / q, 0.0f, -c1 * n / q, 1.0f, 2 * c1 * (1 - nn), a2 };
                default:       return { c1 * (1 + nn), 2 * c1 * (1 - nn), c1 * (1 + nn), 1.0f, 2 * c1 * (1 - nn), a2 };
            }
        }
    }

    Coefficients design (const Settings& band, double sampleRate) noexcept
    {
        const double rate = sampleRate > 0.0 && std::isfinite (sampleRate) ? sampleRate : fallbackSampleRate;
        const float fs = (float) rate;

        // With gain 1, A is 1 and each numerator term equals its denominator term, so the filter
        // passes the signal unchanged.
        if (band.bypassed)
            return shelfOrPeak (lowShelf, 1000.0f, 1.0f, 1.0f, fs);

        // At a rate of 32 kHz the cap is 15680 Hz, so a 20 kHz band is moved down; at 44.1 kHz it
        // is 21609 Hz and 20 kHz stands.
        const float f = std::min (band.frequency, maxFrequencyFraction * fs);
        // After this, the default case of passOrNotch is reached by the notch alone.
        const int type = band.type >= lowShelf && band.type <= notch ? band.type : peak;

        if (type == lowShelf || type == highShelf || type == peak)
            return shelfOrPeak (type, f, band.q, decibelsToGain (band.gainDb), fs);

        return passOrNotch (type, f, band.q, fs);
    }

    Coefficients normalise (const Coefficients& c) noexcept
    {
        // The same single-precision steps as assignBiquad, which fills the band filters.
        const float a0Inverse = c[3] != 0.0f ? 1.0f / c[3] : 0.0f;
        // A zero a0 gives 0, 0, 0, 1, 0, 0, for which magnitude returns 0 instead of dividing 0 by
        // 0.
        return { c[0] * a0Inverse, c[1] * a0Inverse, c[2] * a0Inverse, 1.0f, c[4] * a0Inverse, c[5] * a0Inverse };
    }

    double magnitude (const Coefficients& c, double hz, double sampleRate) noexcept
    {
        const double rate = sampleRate > 0.0 && std::isfinite (sampleRate) ? sampleRate : fallbackSampleRate;
        // z1 is one sample of delay at hz, so the rate must be the one the set was designed for,
        // or the curve shifts in frequency. At 0 Hz z1 is 1 and the result is the sum of the b
        // terms over the sum of the a terms.
        const auto z1 = std::polar (1.0, -2.0 * 3.14159265358979323846 * hz / rate);
        const auto z2 = z1 * z1;
        const auto numerator = (double) c[0] + (double) c[1] * z1 + (double) c[2] * z2;
        const auto denominator = (double) c[3] + (double) c[4] * z1 + (double) c[5] * z2;
        return std::abs (numerator / denominator);
    }
}
