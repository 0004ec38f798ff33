// The per-sample level and gain passes select with comparisons; floating-point
// comparisons here never trap (no exceptions are enabled on the audio thread), and
// saying so lets the compiler turn the selects into vector blends.
#if defined (__GNUC__) && ! defined (__clang__)
 #pragma GCC optimize ("no-trapping-math")
#endif

#include "MonoCompressor.h"

#include <algorithm>
#include <cmath>

MonoCompressor::MonoCompressor()
{
    attackCoeff = smoothingCoefficient (attackMs, sampleRate);
    releaseCoeff = smoothingCoefficient (releaseMs, sampleRate);
}

float MonoCompressor::smoothingCoefficient (float timeMs, double rate) noexcept
{
    // exp(-1000 / (t * fs)) in single precision, the rate rounded to single precision.
    return std::exp (-1000.0f / (timeMs * (float) rate));
}

void MonoCompressor::prepare (double newSampleRate, int blockSize)
{
    sampleRate = newSampleRate;
    gains.resize ((size_t) std::max (1, blockSize));
    rmsCoeff = smoothingCoefficient (200.0f, sampleRate);
    attackCoeff = smoothingCoefficient (attackMs, sampleRate);
    releaseCoeff = smoothingCoefficient (releaseMs, sampleRate);
    reset();
}

void MonoCompressor::reset() noexcept
{
    smoothedGainDb = 0.0f;
    meanSquare = 0.0f;
    std::fill (gains.begin(), gains.end(), 0.0f);
}

void MonoCompressor::setParameters (float newThresholdDb, float newRatio, float newAttackMs, float newReleaseMs) noexcept
{
    thresholdDb = newThresholdDb;
    ratio = newRatio;
    attackMs = newAttackMs;
    releaseMs = newReleaseMs;
    attackCoeff = smoothingCoefficient (attackMs, sampleRate);
    releaseCoeff = smoothingCoefficient (releaseMs, sampleRate);
}

namespace
{
    /** The static curve's gain change in dB for a level: nothing below the knee
        [lo, hi), the quadratic knee, then (T - L)(1 - 1/R) from its upper end on, where
        the two meet. With a knee width of 0 the knee is empty and a level exactly at T
        takes the upper line: no change. */
    inline float targetGain (float level, float threshold, float ratio, float knee) noexcept
    {
        const float lo = threshold - knee * 0.5f, hi = threshold + knee * 0.5f;

        if (level < lo)
            return 0.0f;

        if (level < hi)
            return (1.0f / ratio - 1.0f) * (level - lo) * (level - lo) / (2.0f * knee);

        return (threshold + (level - threshold) / ratio) - level;
    }
}

float MonoCompressor::computeTargetGainDb (float levelDb) const noexcept
{
    return targetGain (levelDb, thresholdDb, ratio, kneeWidthDb);
}

void MonoCompressor::process (const float* input, int numSamples) noexcept
{
    numSamples = std::min (numSamples, (int) gains.size());
    float* work = gains.data();

    // In four passes over the block, so that the two passes with the logarithm and the
    // power have no dependence from sample to sample and vectorise; the recursions (the
    // detector, the smoothing) run on plain arithmetic.

    // 1. The detector's mean square (its RMS level squared).
    const float keep = rmsCoeff, take = 1.0f - rmsCoeff;
    float ms = meanSquare;

    for (int j = 0; j < numSamples; ++j)
    {
        const float x = input[j];
        ms = keep * ms + take * (x * x);
        work[j] = ms;
    }

    // An input that was not a number (or overflowed) would hold the detector there for
    // good; the level starts again from silence instead.
    meanSquare = std::isfinite (ms) ? ms : 0.0f;

    // 2. Its level in dB, 10 log10 of the mean square, -100 dB at the least (and for a
    //    mean square that is not a number).
    for (int j = 0; j < numSamples; ++j)
        work[j] = decibelsOfMeanSquare (work[j]);

    // 3. The gain computer and the attack/release smoothing of the gain change in dB:
    //    falling (or steady) gain: attack; recovering gain: release; a target that
    //    is not a number (a setting that is not one): hold.
    //    (Everything the loop reads is local, so the stores cannot make it reload.)
    const float attack = attackCoeff, release = releaseCoeff, makeUp = makeUpGainDb;
    const float threshold = thresholdDb, curveRatio = ratio, knee = kneeWidthDb;
    float smoothed = smoothedGainDb;

    for (int j = 0; j < numSamples; ++j)
    {
        const float targetGainDb = targetGain (work[j], threshold, curveRatio, knee);

        if (smoothed >= targetGainDb)
            smoothed = attack * smoothed + (1.0f - attack) * targetGainDb;
        else if (targetGainDb > smoothed)
            smoothed = release * smoothed + (1.0f - release) * targetGainDb;

        work[j] = smoothed + makeUp;
    }

    smoothedGainDb = smoothed;

    // 4. The linear gain.
    for (int j = 0; j < numSamples; ++j)
        work[j] = gainOfDecibels (work[j]);
}
