#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <vector>

/** Independent references for second-order sections: the analytic frequency response,
    a direct-form-I filter in double precision, a section built from its gain, zeros and
    poles, the equaliser's seven band shapes from their published formulas, and the
    amplitude of a sine measured in a signal. */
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

    /** The equaliser's band shapes, numbered as ToneShape's type parameter. */
    enum Shape { lowShelf, highPass, peak, lowPass, highShelf, bandPass, notch, numShapes };

    inline const char* shapeName (int shape)
    {
        static const char* const names[] = { "low shelf", "high pass", "peak", "low pass", "high shelf", "band pass", "notch" };
        return shape >= 0 && shape < numShapes ? names[shape] : "?";
    }

    /** A band of `shape` at frequency f (Hz), quality q and gain (dB), normalised, in
        double precision: the shelves and the peak from the biquad cookbook (A = 10^(dB/40),
        w0 = 2 pi f / fs, alpha = sin w0 / 2Q, shelf slope term 2 sqrt(A) alpha), the
        passes, band pass and notch as bilinear transforms of the analog prototypes with
        the frequency pre-warped (K = tan(pi f / fs)). */
    inline Set band (int shape, double f, double q, double gainDb, double fs)
    {
        const double A = std::pow (10.0, gainDb / 40.0);
        const double w0 = 2.0 * M_PI * f / fs, c = std::cos (w0), alpha = std::sin (w0) / (2.0 * q);
        const double beta = 2.0 * std::sqrt (A) * alpha;
        const double K = std::tan (M_PI * f / fs), KK = K * K, d = 1.0 + K / q + KK;
        std::array<double, 6> t {};  // b0, b1, b2, a0, a1, a2

        switch (shape)
        {
            case lowShelf:
                t = { A * ((A + 1) - (A - 1) * c + beta), 2 * A * ((A - 1) - (A + 1) * c), A * ((A + 1) - (A - 1) * c - beta),
                      (A + 1) + (A - 1) * c + beta, -2 * ((A - 1) + (A + 1) * c), (A + 1) + (A - 1) * c - beta };
                break;
            case highShelf:
                t = { A * ((A + 1) + (A - 1) * c + beta), -2 * A * ((A - 1) + (A + 1) * c), A * ((A + 1) + (A - 1) * c - beta),
                      (A + 1) - (A - 1) * c + beta, 2 * ((A - 1) - (A + 1) * c), (A + 1) - (A - 1) * c - beta };
                break;
            case peak:
                t = { 1 + alpha * A, -2 * c, 1 - alpha * A, 1 + alpha / A, -2 * c, 1 - alpha / A };
                break;
            case highPass:  t = { 1, -2, 1, d, 2 * (KK - 1), 1 - K / q + KK }; break;
            case lowPass:   t = { KK, 2 * KK, KK, d, 2 * (KK - 1), 1 - K / q + KK }; break;
            case bandPass:  t = { K / q, 0, -K / q, d, 2 * (KK - 1), 1 - K / q + KK }; break;
            default:        t = { 1 + KK, 2 * (KK - 1), 1 + KK, d, 2 * (KK - 1), 1 - K / q + KK }; break;
        }

        return { t[0] / t[3], t[1] / t[3], t[2] / t[3], t[4] / t[3], t[5] / t[3] };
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

    /** Filters x in double precision, direct form I, through a section whose coefficients
        move from `from` to `to` from sample `start` on: at the k-th sample of the move
        (k = 1 to steps) each is from + (to - from) (3u^2 - 2u^3), u = k / steps, and `to`
        after. Every output sample is that sample's section applied in full. */
    inline std::vector<double> filterAlongCoefficients (const Set& from, const Set& to, int start, int steps,
                                                        const std::vector<double>& x)
    {
        std::vector<double> y (x.size());
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

        for (size_t n = 0; n < x.size(); ++n)
        {
            const int k = (int) n - start + 1;
            const double u = k <= 0 ? 0.0 : std::min (1.0, (double) k / steps), s = u * u * (3.0 - 2.0 * u);
            Set c;
            for (size_t i = 0; i < c.size(); ++i)
                c[i] = from[i] + (to[i] - from[i]) * s;

            y[n] = c[0] * x[n] + c[1] * x1 + c[2] * x2 - c[3] * y1 - c[4] * y2;
            x2 = x1; x1 = x[n]; y2 = y1; y1 = y[n];
        }
        return y;
    }

    /** The weights at step k (1 to length) of a crossfade from one section to another:
        the new section's share of the input rises from 0 to 1 over the first half of the
        steps, its share of the output over the second half, each along the smoothstep
        3u^2 - 2u^3. */
    inline std::array<double, 2> crossfadeWeights (int k, int length)
    {
        const auto smoothstep = [] (double u)
        {
            u = std::min (1.0, std::max (0.0, u));
            return u * u * (3.0 - 2.0 * u);
        };
        const double half = 0.5 * length;
        return { smoothstep (k / half), smoothstep ((k - half) / (length - half)) };
    }

    /** A chain of sections in double precision (direct form I) that changes by
        crossfades: on crossfadeTo() the chain in force keeps its memory and the full input
        and is faded out, the new chain starts from silence on its share of the input;
        `steps` samples later (the step taken before each sample) the new chain runs alone.
        A single section is a chain of one. */
    class CrossfadingChain
    {
    public:
        explicit CrossfadingChain (std::vector<Set> initial)
            : chain (std::move (initial)), memory (chain.size()) {}

        void crossfadeTo (std::vector<Set> to, int steps)
        {
            outgoing = std::move (chain);
            outgoingMemory = std::move (memory);
            chain = std::move (to);
            memory.assign (chain.size(), Memory {});
            length = steps;
            taken = 0;
        }

        bool isCrossfading() const { return taken < length; }

        double process (double x)
        {
            if (! isCrossfading())
                return run (chain, memory, x);

            const auto w = crossfadeWeights (++taken, length);
            const double held = run (outgoing, outgoingMemory, x);
            const double incoming = run (chain, memory, w[0] * x);
            return (1.0 - w[1]) * held + w[1] * incoming;
        }

    private:
        using Memory = std::array<double, 4>;  // x[n-1], x[n-2], y[n-1], y[n-2]

        static double run (const std::vector<Set>& sections, std::vector<Memory>& memories, double x)
        {
            for (size_t k = 0; k < sections.size(); ++k)
            {
                const auto& c = sections[k];
                auto& m = memories[k];
                const double y = c[0] * x + c[1] * m[0] + c[2] * m[1] - c[3] * m[2] - c[4] * m[3];
                m = { x, m[0], y, m[2] };
                x = y;
            }
            return x;
        }

        std::vector<Set> chain, outgoing;
        std::vector<Memory> memory, outgoingMemory;
        int length = 0, taken = 0;
    };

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
