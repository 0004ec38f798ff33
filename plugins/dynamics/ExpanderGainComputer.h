#pragma once

#include "FastDecibels.h"

/** NoiseHold's static curve: downward expansion below the threshold with a quadratic
    soft knee, turning into a gate at the top of the ratio range.

    With T the threshold (dB), W the knee width (dB) and R the ratio (a ratio above 19.9
    acts as 200, the gate), a detected level L (dB) is mapped to an output level
        (L - T) R + T                              below the knee (L < T - W/2),
        L + (L - T - W/2)^2 (1 - R) / (2W)         inside it,
        L                                          above it (L >= T + W/2),
    and the gain change asked for is output - L, 0 or below. It never asks for less than
    -101 dB: deeper targets (the gate on silence would ask for -13930 dB) only delay the
    opening when the signal returns, by the time the smoothing needs to climb back to
    audible gains, and swallow the onset. The floor lies 1 dB past the suite's silence
    (-100 dB) so that the smoothed gain change, which approaches its target only
    exponentially, does cross -100 dB (after about 2.1 release times from open), and it
    climbs back from there in about 2.1 attack times. (A single-precision smoother stops
    short of its target by up to 2^-17 / (1 - c) dB here, 0.13 dB for 200 ms at 192 kHz:
    well inside that 1 dB.) A gain change at or below -100 dB is a closed gate: silent
    whatever the make-up gain (closesToSilence).

    The upper line includes its end, where it meets the knee: with W = 0 the knee is the
    single level T, where its formula has no value (0/0), and both lines give T there, a
    change of 0 dB.

    set() once per block; targetGainDb() per sample, branch-free. Any thread.
*/
struct ExpanderGainComputer
{
    static constexpr float gateRatio = 200.0f;
    static constexpr float deepestTargetDb = -101.0f;

    /** A gain change at or below -100 dB (the suite's silence) silences the output,
        make-up gain or not. */
    static constexpr bool closesToSilence = true;

    /** The ratio the curve uses for a `ratio` parameter value. */
    static float effectiveRatio (float ratio) noexcept { return ratio > 19.9f ? gateRatio : ratio; }

    void set (float threshold, float ratio, float kneeWidth) noexcept
    {
        t = threshold;
        halfKnee = kneeWidth * 0.5f;
        lo = threshold - halfKnee;
        hi = threshold + halfKnee;
        r = effectiveRatio (ratio);
        kneeFactor = (1.0f - r) / (2.0f * kneeWidth);
    }

    float targetGainDb (float level) const noexcept
    {
        const float d = level - t - halfKnee;
        const float knee = level + d * d * kneeFactor;
        const float below = (level - t) * r + t;
        const float upper = FastDecibels::select (level >= hi, level, knee);
        const float out = FastDecibels::select (level < lo, below, upper);
        const float target = out - level;
        return FastDecibels::select (target < deepestTargetDb, deepestTargetDb, target);
    }

    /** The gain rises (attack: the expander opens) when the target lies above the current
        gain change; otherwise it closes further or holds (release). */
    static bool isAttack (double target, double current) noexcept { return target > current; }

    float t = -30.0f, halfKnee = 0.0f, lo = -30.0f, hi = -30.0f, r = 2.0f, kneeFactor = 0.0f;
};
