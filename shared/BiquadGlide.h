#pragma once

#include <algorithm>
#include <array>
#include <complex>
#include <cstring>

/** The coefficient glide that both smoothed biquads (MultiSmoothIIR, MonoSmoothIIR) and
    SibCut's band splitter share.

    Coefficients are the normalised set b0, b1, b2, a1, a2 (already divided by a0), in the
    framework's order. A biquad's position is its gain and its two zeros and two poles,
    complex doubles:

        gain g = b0; zeros: roots of z^2 + (b1/b0) z + b2/b0; poles: roots of z^2 + a1 z + a2,

    each pair from the quadratic formula with the principal complex square root, written
    as 2c / (-b + s) and 2c / (-b - s) (s = sqrt(b^2 - 4c)).

    A new target is reached in one of three ways, over `glideLength` steps (one per sample)
    each, and the exact target values are in force from sample glideLength + 1 on:

    - The straight line in gain, zeros and poles. Each of the five moves in a straight
      line and the coefficients are rebuilt from the position at every step:

          b0 = Re g, b1 = Re(-g (z1 + z2)), b2 = Re(g z1 z2), a1 = -(Re p1 + Re p2), a2 = Re(p1 p2).

      Along a straight line each rebuilt coefficient is a polynomial of degree 3 at most in
      the step count, so the glide keeps the five coefficients as polynomials (in double
      precision) and evaluates them at every step: three multiply-adds per coefficient
      instead of complex arithmetic, and no error that grows along the glide.

    - The crossfade. When poles move far, the sections along the straight line can have a
      gain far above both ends at some frequencies (a peak turned into a low pass at the
      same frequency passes sections 40 dB louder than either), and a pole that moves
      quickly for its ringing time rings on its own. The line is therefore kept only when
      it keeps the bound (keepsBound): at every frequency of a grid and at the poles'
      frequencies along the way, no section of the line is louder than the louder of the
      two ends by more than 0.5 dB and a floor of -50 dB (below which the ends' ratio
      means little), and no pole moves further than its own distance from the unit
      circle. Otherwise the filter crossfades: the section in force is held (the outgoing
      section, with the filter's memory) while the target section (the incoming one, from
      silent memory) is run beside it. Over the first half of the steps the incoming
      section's input rises smoothly from 0 to the full input, so that its start hardly
      rings, while the outgoing section alone is heard; over the second half the output
      moves smoothly from the outgoing section's to the incoming one's,
      (1 - w) held + w incoming. Both curves are the smoothstep 3u^2 - 2u^3, and the output
      weights always sum to 1, so no sample is louder than the louder of the two sections
      would make it. After the last step only the incoming section runs. fillSteps hands
      the two weights to the filter with the coefficients, and outgoing() the held section.

    - The straight line in the coefficients. An incoming section that starts from silence
      lets through what it cancels until its poles have built up, which near them takes
      some Q / (pi f) seconds: a notch whose Q jumps from 0.6 to 16 at 186 Hz, crossfaded,
      lets a tone at its centre through at -5 dB, where both settings hold it near -60 dB.
      Where the incoming section cancels a frequency (below -20 dB) that the outgoing one
      holds down too (by 3 dB or more), and lags there by more than a sixteenth of the
      glide (crossfadeLeaks), the five coefficients move
      instead, from the old set to the new along 3u^2 - 2u^3 (u the share of the steps
      taken; it starts and ends at rest), where that line stays between its ends: at every
      frequency checked as above, no section louder than the louder end (0.5 dB, -50 dB)
      nor more than 20 dB quieter than the quieter one. For the equaliser's shapes at one
      centre the normalised coefficients are linear in 1 / (1 + alpha), so the line passes
      through the same shape at the Qs between: a notch stays a notch at its centre. The
      region of stable (a1, a2) is a triangle, so the line stays stable.
      The transposed direct form applies the coefficients of a row to the sample of that
      row but carries b1, a1 into the next sample and b2, a2 into the one after; along a
      line each tap would then act with a coefficient from another step, and the zeros of
      a notch would no longer cancel its centre (a Q jump at 500 Hz leaks -36 dB). The rows
      of this line therefore take b1 and a1 one step, b2 and a2 two steps ahead (the
      target itself past the end), so that every output sample is the old sample's section
      applied in full: y[n] = sum b_k(n) x[n-k] - sum a_k(n) y[n-k]. The line still runs
      glideLength steps and installs the exact target on the step after its last.
      A line between sections that ring longer than the glide itself cannot settle within
      it either: tones just beside the centre of a notch whose Q jumps up overshoot (a
      notch at 50 Hz from Q 0.1 to 10: +6.5 dB at 100 Hz, where a crossfade would pass the
      centre's tone at -2 dB of the input); that is the price of keeping the centre.
      Where that line breaks its own bound too, the filter crossfades all the same, and
      no transition of glideLength steps keeps every tone: a notch at 29 Hz taking over
      from a band pass at 1.2 kHz lets its centre through at some -11 dB of the input for
      a moment, and a resonant section crossfaded in rings at its corner (some 8 dB over
      the louder setting for a low shelf of Q 12 at 24 Hz).

    A new target during a straight line starts a fresh transition from where the line
    stands. A new target during a crossfade waits: retarget() leaves it for the call after
    the crossfade's end (owners call it at the start of every block), so no more than two
    sections ever run. An owner of a chain of sections crossfades the chain as a whole
    (crossfadeTo): the outgoing sections in a row on the input, the incoming ones in a row
    on their share of it, and the output moving from the one chain to the other.

    Sections that are no true second-order section (b0, b2 or a2 equal to 0) have no
    position, and neither has anything that makes the conversion non-finite. The line from
    or to such a section is the line in the coefficients, under the bound of the line in
    gain, zeros and poles. Non-finite coefficients are never installed: the filter holds
    the coefficients it has until finite ones arrive.

    Allocation-free; one thread (the audio thread, or the owner's prepare/reset).
*/
class BiquadGlide
{
public:
    using Coefficients = std::array<float, 5>;
    using PolesZeros = std::array<std::complex<double>, 5>;  // gain, zero 1, zero 2, pole 1, pole 2

    /** What a call of retarget() started. */
    enum class Transition
    {
        none,      // nothing new: the same target, a target that waits for a crossfade's end, or one not finite
        line,      // the straight line
        crossfade  // the owner moves its memory to the outgoing section and clears the incoming one's
    };

    /** Entries of a row of fillSteps(): b0, b1, b2, a1, a2, then the two weights. */
    enum { inputWeightEntry = 5, outputWeightEntry = 6, rowSize = 8 };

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
        When they differ and no crossfade is under way, they become the target and a
        transition of glideLength steps starts from where the filter stands: the straight
        line in gain, zeros and poles where it keeps the bound, else a crossfade, or the
        line in the coefficients where a crossfade would leak and that line keeps its
        bound. During a crossfade nothing changes (the values are taken up by the first
        call after its end). */
    Transition retarget (const Coefficients& values) noexcept;

    /** Starts a crossfade from the coefficients in force to `values`, even equal ones,
        unless a crossfade is under way (then nothing: Transition::none). For the owner of a
        chain of sections: when one section of a chain must crossfade, every section
        crossfades with it, so that the chain moves from its old response to its new one as
        a whole (sections that crossfade on their own at once would mix old and new
        sections of the chain along the way). Values that are not finite are held off as
        in retarget(). */
    Transition crossfadeTo (const Coefficients& values) noexcept;

    /** True when both are crossfading at the same step of the same length, or neither
        crossfades: sections whose crossfades can run as one chain. */
    bool inStepWith (const BiquadGlide& other) const noexcept
    {
        return isCrossfading() == other.isCrossfading()
               && (! isCrossfading() || (glideCounter == other.glideCounter && glideLength == other.glideLength));
    }

    /** Whether retarget() would move from the coefficients `from` to `to` on a straight
        line (in gain, zeros and poles or in the coefficients) rather than crossfade. */
    static bool lineKeepsBound (const Coefficients& from, const Coefficients& to) noexcept;

    /** One glide step (one sample). Nothing when not gliding. */
    void step() noexcept
    {
        if (! gliding)
            return;

        if (glideCounter++ < glideLength)
        {
            if (crossfading)
            {
                weights = crossfadeWeights (glideCounter);
                return;
            }

            rowAt (glideCounter, currentCoefficients.data());
        }
        else
        {
            finish();
        }
    }

    /** The incoming section's input weight and output weight at the sample of the last
        step() (both 1 outside a crossfade). */
    const std::array<float, 2>& getWeights() const noexcept { return weights; }

    /** numSteps steps at once (a block in which no channel is filtered). */
    void advance (int numSteps) noexcept;

    /** numSamples steps, writing the coefficients in force at each sample into rows of
        eight floats (b0, b1, b2, a1, a2, the incoming section's input weight, its output
        weight, one unused; the weights are 1 outside a crossfade). The same as calling
        step() before each sample, but with the glide held in registers: for filters that
        run their samples in a loop of their own. */
    __attribute__ ((always_inline)) inline void fillSteps (float* rows, int numSamples) noexcept
    {
        int n = 0;

        if (gliding && crossfading)
        {
            // The incoming section's coefficients stay at the target; only the weights move.
            const int steps = std::max (0, std::min (numSamples, glideLength - glideCounter));

            for (; n < steps; ++n)
            {
                float* row = rows + n * rowSize;
                for (int i = 0; i < 5; ++i)
                    row[i] = targetCoefficients[(size_t) i];

                const auto w = crossfadeWeights (glideCounter + 1 + n);
                row[inputWeightEntry] = w[0];
                row[outputWeightEntry] = w[1];
                row[7] = 0.0f;
            }

            glideCounter += steps;
            if (steps > 0)
                weights = crossfadeWeights (glideCounter);

            if (n < numSamples)
            {
                ++glideCounter;
                finish();
            }
        }
        else if (gliding)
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
                    const double ti = t0 + lead (i);
                    const double c1 = poly[1][i], c2 = poly[2][i], c3 = poly[3][i];
                    e0[i] = (float) valueAt (i, ti);
                    e1[i] = (float) (c1 + (2.0 * c2 + 3.0 * c3 * ti) * ti);
                    e2[i] = (float) (c2 + 3.0 * c3 * ti);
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
                        rows[n * 8 + i] = (float) valueAt (i, (double) (glideCounter + 1 + n) + lead (i));
               #endif

                if (alignedTaps)
                {
                    finishAlignedStretch (rows, steps);
                }
                else
                {
                    glideCounter += steps;
                    const double t = (double) glideCounter;
                    for (int i = 0; i < 5; ++i)
                        currentCoefficients[(size_t) i] = (float) valueAt (i, t);
                }
            }

            if (n < numSamples)
            {
                ++glideCounter;
                finish();  // the step after the last installs the exact target
            }
        }

        for (; n < numSamples; ++n)
        {
            float* row = rows + n * rowSize;
            for (int i = 0; i < 5; ++i)
                row[i] = currentCoefficients[(size_t) i];
            row[inputWeightEntry] = row[outputWeightEntry] = 1.0f;
            row[7] = 0.0f;
        }
    }

    /** Where gain, zeros and poles stand now (meaningful while hasPosition()). */
    PolesZeros currentPolesZeros() const noexcept;

    /** False when the current set is not a true second-order section, or while a glide
        moves the coefficients themselves. */
    bool hasPosition() const noexcept { return positionValid; }

    /** A transition (line or crossfade) is under way. */
    bool isGliding() const noexcept { return gliding; }
    bool glidesInPolesAndZeros() const noexcept { return gliding && inPolesZeros && ! crossfading; }
    bool glidesInCoefficients() const noexcept { return gliding && alignedTaps && ! crossfading; }
    bool isCrossfading() const noexcept { return gliding && crossfading; }

    /** During a crossfade, the section faded out: the coefficients in force when it began. */
    const Coefficients& outgoing() const noexcept { return outgoingCoefficients; }

    /** The coefficients in force (during a crossfade: the incoming section's, the target). */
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
    void startCrossfade (const Coefficients& from) noexcept;

    /** The two lines' checks: the line in gain, zeros and poles (and the line from or to
        a section without them) must keep its poles' moves within their distance from the
        unit circle; the line in the coefficients must stay between its two ends. */
    enum class Check { polesAndZerosLine, coefficientLine };

    /** Whether the line now set up (poly), from the coefficients `from` to the target,
        keeps the bound. */
    bool keepsBound (const Coefficients& from, Check check) const noexcept;

    /** Whether a crossfade from `from` to the target would let through, while the incoming
        section builds up, a frequency that both sections cancel. */
    bool crossfadeLeaks (const Coefficients& from) const noexcept;

    /** The input and output weights of the incoming section at crossfade step k (1 to
        glideLength): the input rises over the first half, the output over the second. */
    std::array<float, 2> crossfadeWeights (int k) const noexcept
    {
        const double half = 0.5 * (double) glideLength;
        const auto smoothstep = [] (double u)
        {
            u = std::min (1.0, std::max (0.0, u));
            return (float) (u * u * (3.0 - 2.0 * u));
        };
        return { smoothstep ((double) k / half), smoothstep (((double) k - half) / ((double) glideLength - half)) };
    }

    /** The constant path at `values` (the line's polynomials of degree 0). */
    void holdAt (const double* values) noexcept;

    Coefficients targetCoefficients { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f };
    Coefficients currentCoefficients { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f };
    PolesZeros targetPolesZeros {};
    PolesZeros startPolesZeros {};   // position at the glide's start
    PolesZeros polesZerosStep {};    // per-sample increment of each of the five
    bool targetValid = false;        // the target has a position
    bool positionValid = false;      // the current set has a position (idle, or gliding in poles and zeros)
    bool inPolesZeros = false;       // the running glide moves gain, zeros and poles
    bool crossfading = false;        // the running transition is a crossfade
    bool alignedTaps = false;        // the running line moves the coefficients themselves, its taps aligned
    bool gliding = false;
    int glideCounter = 0;
    Coefficients outgoingCoefficients { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f };
    std::array<float, 2> weights { 1.0f, 1.0f };

    /** Coefficient i (b0, b1, b2, a1, a2) after t glide steps. */
    double valueAt (int i, double t) const noexcept
    {
        return ((poly[3][i] * t + poly[2][i]) * t + poly[1][i]) * t + poly[0][i];
    }

    /** How many steps ahead of the sample's own step entry i of a row is taken from the
        line: 0, except on a line in the coefficients, where b1 and a1 lead by one step
        and b2 and a2 by two (see alignedTaps). */
    double lead (int i) const noexcept { return leads[i]; }

    /** After fillSteps() has written `steps` rows of a line in the coefficients from the
        step after glideCounter: the rows whose leading taps lie at or past the line's end
        take the exact target there, and the glide moves on by `steps`. */
    void finishAlignedStretch (float* rows, int steps) noexcept;

    /** The five coefficients of the row for step k (1 to glideLength) of a line: each from
        the line at its lead, the exact target once that lies at or past the line's end. */
    void rowAt (int k, float* row) const noexcept
    {
        for (int i = 0; i < 5; ++i)
        {
            const double t = (double) k + lead (i);
            row[i] = alignedTaps && t >= (double) glideLength ? targetCoefficients[(size_t) i] : (float) valueAt (i, t);
        }
    }

    /** Holds the coefficients where they stand: constant from now on. */
    void freeze() noexcept;

    // The five coefficients along the glide as cubics in the step count t (power-basis
    // terms c0..c3), so that the evaluation runs as vectors. Entries 5 and 6 are the
    // weights of a row outside a crossfade (constant 1), entry 7 stays 0.
    alignas (32) double poly[4][8] { { 0, 0, 0, 0, 0, 1, 1, 0 } };

    // Steps by which each entry of a row leads its sample (lead()); all 0 but on a line
    // in the coefficients.
    alignas (32) double leads[8] {};
};
