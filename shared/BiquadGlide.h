#pragma once

#include <algorithm>
#include <array>
#include <complex>
#include <cstring>

/** The coefficient glide that both smoothed biquads (MultiSmoothIIR, MonoSmoothIIR) share.

    Coefficients are the normalised set b0, b1, b2, a1, a2 (already divided by a0), in the
    framework's order. A biquad's position is its gain and its two zeros and two poles,
    complex doubles:

        gain g = b0; zeros: roots of z^2 + (b1/b0) z + b2/b0; poles: roots of z^2 + a1 z + a2,

    each pair from the quadratic formula with the principal complex square root, written
    as 2c / (-b + s) and 2c / (-b - s) (s = sqrt(b^2 - 4c)). A glide moves each of the
    five in a straight line, one step per sample, for `glideLength` steps, and rebuilds
    the coefficients from the position at every step:

        b0 = Re g, b1 = Re(-g (z1 + z2)), b2 = Re(g z1 z2), a1 = -(Re p1 + Re p2), a2 = Re(p1 p2).

    The step after the last one installs the exact target values and ends the glide, so
    the target is in force from sample glideLength + 1 on.

    Along a straight line each rebuilt coefficient is a polynomial of degree 3 at most in
    the step count, so the glide keeps the five coefficients as polynomials (in double
    precision) and evaluates them at every step: three multiply-adds per coefficient
    instead of complex arithmetic, and no error that grows along the glide.

    Sections that are no true second-order section (b0, b2 or a2 equal to 0) have no such
    position, and neither has anything that makes the conversion non-finite. A glide
    from or to such a section moves the five coefficients themselves in a straight line
    instead; between two stable sections that path stays stable (the stable (a1, a2)
    region is convex). Non-finite coefficients are never installed: the filter holds the
    coefficients it has until finite ones arrive.

    Allocation-free; one thread (the audio thread, or the owner's prepare/reset).
*/
class BiquadGlide
{
public:
    using Coefficients = std::array<float, 5>;
    using PolesZeros = std::array<std::complex<double>, 5>;  // gain, zero 1, zero 2, pole 1, pole 2

    /** Gain, zero 1, zero 2, pole 1, pole 2 of a normalised set (non-finite entries for
        a section that is not of true second order). */
    static PolesZeros coeffsToPolesAndZeros (const Coefficients& c) noexcept;

    /** The normalised set of a position (in double precision). */
    static std::array<double, 5> polesAndZerosToCoeffs (const PolesZeros& position) noexcept;

    /** True when the set has a finite gain/zero/pole position that a glide can start or
        end at. */
    static bool hasPolesAndZeros (const Coefficients& c) noexcept;

    static bool isFinite (const Coefficients& c) noexcept;

    //==============================================================================
    /** Makes `values` the current and the target set at once and ends any glide. A
        non-finite set leaves the current set as it is and becomes only the target. */
    void install (const Coefficients& values) noexcept;

    /** Compares `values` with the target, value by value (a NaN counts as different).
        When they differ, they become the target and a fresh glide of glideLength steps
        starts from the current position. Returns true when the target changed. */
    bool retarget (const Coefficients& values) noexcept;

    /** One glide step (one sample). Nothing when not gliding. */
    void step() noexcept
    {
        if (! gliding)
            return;

        if (glideCounter++ < glideLength)
        {
            const double t = (double) glideCounter;
            for (int i = 0; i < 5; ++i)
                currentCoefficients[(size_t) i] = (float) valueAt (i, t);
        }
        else
        {
            finish();
        }
    }

    /** numSteps steps at once (a block in which no channel is filtered). */
    void advance (int numSteps) noexcept;

    /** numSamples steps, writing the coefficients in force at each sample into rows of
        eight floats (b0, b1, b2, a1, a2 and three unused). The same as calling step()
        before each sample, but with the glide held in registers: for filters that run
        their samples in a loop of their own. */
    __attribute__ ((always_inline)) inline void fillSteps (float* rows, int numSamples) noexcept
    {
        int n = 0;

        if (gliding)
        {
            const int steps = std::max (0, std::min (numSamples, glideLength - glideCounter));

            if (steps > 0)
            {
               #if defined (__GNUC__)
                // The cubics re-centred on this stretch's first sample (in double), then
                // evaluated in single precision, all eight lanes in one vector: over a
                // stretch of a few dozen samples the terms beyond the first are small, so
                // this stays within about an ulp of evaluating in double and narrowing.
                typedef float Lanes __attribute__ ((vector_size (32)));
                const double t0 = (double) glideCounter + 1.0;
                Lanes e0, e1, e2, e3;

                for (int i = 0; i < 8; ++i)
                {
                    const double c1 = poly[1][i], c2 = poly[2][i], c3 = poly[3][i];
                    e0[i] = (float) valueAt (i, t0);
                    e1[i] = (float) (c1 + (2.0 * c2 + 3.0 * c3 * t0) * t0);
                    e2[i] = (float) (c2 + 3.0 * c3 * t0);
                    e3[i] = (float) c3;
                }

                // Samples since the stretch's first (exact as floats), in every lane: kept
                // as a vector, so that builds without 256-bit registers need not spread a
                // scalar over the lanes through the stack at every sample.
                Lanes u {};
                const Lanes one = u + 1.0f;

                for (; n < steps; ++n, u += one)
                {
                    const Lanes v = ((e3 * u + e2) * u + e1) * u + e0;
                    std::memcpy (rows + n * 8, &v, sizeof (v));
                }
               #else
                for (; n < steps; ++n)
                    for (int i = 0; i < 8; ++i)
                        rows[n * 8 + i] = (float) valueAt (i, (double) (glideCounter + 1 + n));
               #endif

                glideCounter += steps;
                const double t = (double) glideCounter;
                for (int i = 0; i < 5; ++i)
                    currentCoefficients[(size_t) i] = (float) valueAt (i, t);
            }

            if (n < numSamples)
            {
                ++glideCounter;
                finish();  // the step after the last installs the exact target
            }
        }

        for (; n < numSamples; ++n)
            for (int i = 0; i < 5; ++i)
                rows[n * 8 + i] = currentCoefficients[(size_t) i];
    }

    /** Where gain, zeros and poles stand now (meaningful while hasPosition()). */
    PolesZeros currentPolesZeros() const noexcept;

    /** False when the current set is not a true second-order section, or while a glide
        moves the coefficients themselves. */
    bool hasPosition() const noexcept { return positionValid; }

    bool isGliding() const noexcept { return gliding; }
    bool glidesInPolesAndZeros() const noexcept { return gliding && inPolesZeros; }

    const Coefficients& current() const noexcept { return currentCoefficients; }
    const Coefficients& target() const noexcept { return targetCoefficients; }
    const PolesZeros& targetPolesAndZeros() const noexcept { return targetPolesZeros; }
    int getGlideCounter() const noexcept { return glideCounter; }

    /** Samples per glide; a value below 1 installs new coefficients at the next sample. */
    int glideLength = 1024;

private:
    void finish() noexcept;
    void startPolesZerosGlide (const PolesZeros& from) noexcept;
    void startCoefficientGlide (const std::array<double, 5>& from) noexcept;

    Coefficients targetCoefficients { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f };
    Coefficients currentCoefficients { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f };
    PolesZeros targetPolesZeros {};
    PolesZeros startPolesZeros {};   // position at the glide's start
    PolesZeros polesZerosStep {};    // per-sample increment of each of the five
    bool targetValid = false;        // the target has a position
    bool positionValid = false;      // the current set has a position (idle, or gliding in poles and zeros)
    bool inPolesZeros = false;       // the running glide moves gain, zeros and poles
    bool gliding = false;
    int glideCounter = 0;

    /** Coefficient i (b0, b1, b2, a1, a2) after t glide steps. */
    double valueAt (int i, double t) const noexcept
    {
        return ((poly[3][i] * t + poly[2][i]) * t + poly[1][i]) * t + poly[0][i];
    }

    /** Holds the coefficients where they stand: constant from now on. */
    void freeze() noexcept;

    // The five coefficients along the glide as cubics in the step count t (power-basis
    // terms c0..c3; entries 5 to 7 stay 0, so that the evaluation runs as vectors).
    alignas (32) double poly[4][8] {};
};
