#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>

/** How far two builds of one single-precision biquad kernel (transposed direct form II)
    may drift apart on the same input when one rounds every product and sum on its own and
    the other fuses multiply-adds, worked out from the arithmetic.

    Per sample each build forms three sums of at most three terms,
        y = b0 x + s1,   s1' = b1 x + s2 - a1 y,   s2' = b2 x - a2 y,
    and either way each lies within gamma(3) of its exact value relative to the sum of
    the terms' magnitudes (u = 2^-24, gamma(k) = k u / (1 - k u)); the builds then differ
    by at most 2 gamma(3) times that sum. With |s1| <= |y| + |b0 x| and
    |s2| <= |b2 x| + |a2 y| the sum is at most
        (2|b0| + |b1| + 2|b2|) X + (1 + |a1| + 2|a2|) Y
    for peak input X and peak output Y. While a glide runs, the coefficients themselves
    come from a cubic evaluated in single precision (six operations, gamma(6) each way)
    from terms narrowed from double (an ulp, 2u, each way); over one 32-sample stretch the
    terms beyond the constant one stay below the coefficient's own bound, so a coefficient
    c differs by at most 2 (gamma(6) + 2u) * 2|c|max, adding
        4 (gamma(6) + 2u) ((|b0| + |b1| + |b2|) X + (|a1| + |a2|) Y).
    These differences enter the recursion as an extra input to 1/A(z) (y = (B x + e) / A),
    so they reach the output weighted by at most ||1/A||_1, the sum of the magnitudes of
    its impulse response; a difference already in the input passes with at most ||B/A||_1,
    which also bounds the peak output. A glide moves gain, zeros and poles along straight
    lines over 1024 samples; the bounds are taken as the largest over that line, sampled at
    65 points (the norms move smoothly along it, and a margin of 10 % covers what lies
    between the points), and the frozen-coefficient sums apply to so slow a change. */
namespace BiquadRoundingBound
{
    using Set = std::array<double, 5>;  // b0, b1, b2, a1, a2 (a0 = 1)

    constexpr double unitRoundoff = 0x1p-24;

    inline double gamma (int k) { return k * unitRoundoff / (1.0 - k * unitRoundoff); }

    /** Bounds on a section's coefficients and on the sums of its impulse responses. */
    struct Section
    {
        double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        double errorGain = 0;  // ||1/A||_1
        double gain = 0;       // ||B/A||_1
    };

    /** Gain, zero 1, zero 2, pole 1, pole 2 as the glide places them: the roots of
        z^2 + p z + q as 2q / (-p + s) and 2q / (-p - s), s the principal square root of
        p^2 - 4q, that is (-p - s) / 2 and (-p + s) / 2. */
    inline std::array<std::complex<double>, 5> position (const Set& c)
    {
        const auto roots = [] (double p, double q)
        {
            const auto s = std::sqrt (std::complex<double> (p * p - 4.0 * q));
            return std::array<std::complex<double>, 2> { (-p - s) * 0.5, (-p + s) * 0.5 };
        };
        const auto z = roots (c[1] / c[0], c[2] / c[0]);
        const auto p = roots (c[3], c[4]);
        return { c[0], z[0], z[1], p[0], p[1] };
    }

    /** Sums of |h| over the impulse responses of 1/A and B/A (poles well inside the unit
        circle: 4000 samples reach far below double precision). */
    inline std::array<double, 2> impulseSums (const Set& c)
    {
        double y1 = 0, y2 = 0, w1 = 0, w2 = 0, sumA = 0, sumBA = 0;
        for (int n = 0; n < 4000; ++n)
        {
            const double x0 = n == 0 ? 1.0 : 0.0, x1 = n == 1 ? 1.0 : 0.0, x2 = n == 2 ? 1.0 : 0.0;
            const double w = x0 - c[3] * w1 - c[4] * w2;  // 1/A
            const double y = c[0] * x0 + c[1] * x1 + c[2] * x2 - c[3] * y1 - c[4] * y2;  // B/A
            sumA += std::abs (w);
            sumBA += std::abs (y);
            w2 = w1; w1 = w; y2 = y1; y1 = y;
        }
        return { sumA, sumBA };
    }

    /** The bounds of a glide from `from` to `to` (or of one set at rest, to = from). */
    inline Section glide (const Set& from, const Set& to)
    {
        const auto a = position (from), b = position (to);
        Section s;

        for (int k = 0; k <= 64; ++k)
        {
            const double t = k / 64.0;
            std::array<std::complex<double>, 5> q;
            for (size_t i = 0; i < 5; ++i)
                q[i] = a[i] + t * (b[i] - a[i]);

            const Set c { q[0].real(), (-q[0] * (q[1] + q[2])).real(), (q[0] * q[1] * q[2]).real(),
                          -(q[3] + q[4]).real(), (q[3] * q[4]).real() };
            const auto sums = impulseSums (c);
            s.b0 = std::max (s.b0, std::abs (c[0]));
            s.b1 = std::max (s.b1, std::abs (c[1]));
            s.b2 = std::max (s.b2, std::abs (c[2]));
            s.a1 = std::max (s.a1, std::abs (c[3]));
            s.a2 = std::max (s.a2, std::abs (c[4]));
            s.errorGain = std::max (s.errorGain, 1.1 * sums[0]);
            s.gain = std::max (s.gain, 1.1 * sums[1]);
        }

        return s;
    }

    /** Peak output of a section for peak input peakIn. */
    inline double peakOut (const Section& s, double peakIn) { return s.gain * peakIn; }

    /** The largest difference between the builds at a section's output, given the largest
        difference at its input and its peak input. */
    inline double through (const Section& s, double peakIn, double differenceIn)
    {
        const double y = peakOut (s, peakIn);
        const double rounding = 2.0 * gamma (3) * ((2.0 * s.b0 + s.b1 + 2.0 * s.b2) * peakIn
                                                   + (1.0 + s.a1 + 2.0 * s.a2) * y);
        const double coefficients = 4.0 * (gamma (6) + 2.0 * unitRoundoff)
                                    * ((s.b0 + s.b1 + s.b2) * peakIn + (s.a1 + s.a2) * y);
        return s.gain * differenceIn + s.errorGain * (rounding + coefficients);
    }

    /** A crossfade from `from` to `to`, both at rest: the outgoing section runs on the
        full input and the incoming one on its share of it (at most the input), and the
        output is held + w d with d = incoming - held and w in [0, 1], that is
        (1 - w) held + w incoming: the sections' differences reach the output weighted by
        1 - w and w, at most the larger of the two. Besides, d is rounded (u of
        |incoming| + |held| in each build) and the mix may be fused or not (gamma(2) of
        |held| + |d| each way). */
    struct Crossfade
    {
        Section from, to;
    };

    inline Crossfade crossfade (const Set& from, const Set& to) { return { glide (from, from), glide (to, to) }; }

    inline double peakOut (const Crossfade& c, double peakIn)
    {
        return std::max (peakOut (c.from, peakIn), peakOut (c.to, peakIn));
    }

    inline double through (const Crossfade& c, double peakIn, double differenceIn)
    {
        const double held = peakOut (c.from, peakIn), incoming = peakOut (c.to, peakIn);
        const double mix = 2.0 * unitRoundoff * (held + incoming) + 2.0 * gamma (2) * (2.0 * held + incoming);
        return std::max (through (c.from, peakIn, differenceIn), through (c.to, peakIn, differenceIn)) + mix;
    }
}
