#pragma once

#include "FastDecibels.h"

/** LevelSquash's static curve: downward compression above the threshold with a
    quadratic soft knee.

    With T the threshold (dB), W the knee width (dB) and R the ratio (R : 1), a detected
    level L (dB) is mapped to an output level
        L                                          below the knee (L < T - W/2),
        L + (1/R - 1) (L - T + W/2)^2 / (2W)       inside it,
        T + (L - T) / R                            above it (L >= T + W/2),
    and the gain change asked for is output - L, 0 or below. The curve is continuous at
    both ends of the knee. The upper line includes its end, where it meets the knee: with
    W = 0 the knee is the single level T, where its formula has no value (0/0), and both
    lines give T there, a change of 0 dB.

    set() once per block; targetGainDb() per sample, branch-free so that a block of levels
    is converted in vector code. Any thread; no allocation.
*/
struct CompressorGainComputer
{
    /** The output gain is the gain change plus the make-up gain, whatever the change. */
    static constexpr bool closesToSilence = false;

    void set (float threshold, float ratio, float kneeWidth) noexcept
    {
        t = threshold;
        halfKnee = kneeWidth * 0.5f;
        lo = threshold - halfKnee;
        hi = threshold + halfKnee;
        slope = 1.0f / ratio;
        kneeFactor = (slope - 1.0f) / (2.0f * kneeWidth);
    }

    float targetGainDb (float level) const noexcept
    {
        const float d = level - t + halfKnee;
        const float knee = level + kneeFactor * d * d;
        const float above = t + (level - t) * slope;
        const float upper = FastDecibels::select (level >= hi, above, knee);
        const float out = FastDecibels::select (level < lo, level, upper);
        return out - level;
    }

    /** The gain falls further (attack) when the target lies below the current gain
        change; otherwise it recovers (release). Not called for a NaN target. */
    static bool isAttack (double target, double current) noexcept { return target < current; }

    float t = -30.0f, halfKnee = 0.0f, lo = -30.0f, hi = -30.0f, slope = 0.5f, kneeFactor = 0.0f;
};
