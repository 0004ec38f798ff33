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

float MonoCompressor::computeTargetGainDb (float levelDb) const noexcept
{
    const float lo = thresholdDb - kneeWidthDb * 0.5f;
    const float hi = thresholdDb + kneeWidthDb * 0.5f;
    float outputLevelDb;

    if (levelDb < lo)
        outputLevelDb = levelDb;
    else if (levelDb <= hi)
        outputLevelDb = levelDb + (1.0f / ratio - 1.0f) * (levelDb - lo) * (levelDb - lo) / (2.0f * kneeWidthDb);
    else
        outputLevelDb = thresholdDb + (levelDb - thresholdDb) / ratio;

    return outputLevelDb - levelDb;
}

void MonoCompressor::process (const float* input, int numSamples) noexcept
{
    numSamples = std::min (numSamples, (int) gains.size());

    // The detector keeps the mean square; its level in dB is 10 log10 of it, which
    // saves the square root per sample. A mean square below the lower knee edge gives
    // no target gain at all, so its logarithm is not needed either.
    const float lo = thresholdDb - kneeWidthDb * 0.5f;
    const float quietBelow = lo > -100.0f ? std::pow (10.0f, lo * 0.1f) : 0.0f;
    constexpr float dbToLog2 = 0.05f * 3.32192809f;  // 10^(G / 20) = 2^(G * log2(10) / 20)

    for (int j = 0; j < numSamples; ++j)
    {
        const float x = input[j];
        meanSquare = rmsCoeff * meanSquare + (1.0f - rmsCoeff) * x * x;

        float targetGainDb = 0.0f;

        if (! (meanSquare < quietBelow))
        {
            // Levels below -100 dB, silence and a level that is not a number read -100 dB.
            const float levelDb = meanSquare > 0.0f ? std::max (-100.0f, 10.0f * std::log10 (meanSquare)) : -100.0f;
            targetGainDb = computeTargetGainDb (levelDb);
        }

        // Falling (or steady) gain: attack; recovering gain: release; no target: hold.
        if (smoothedGainDb >= targetGainDb)
            smoothedGainDb = attackCoeff * smoothedGainDb + (1.0f - attackCoeff) * targetGainDb;
        else if (targetGainDb > smoothedGainDb)
            smoothedGainDb = releaseCoeff * smoothedGainDb + (1.0f - releaseCoeff) * targetGainDb;

        const float g = smoothedGainDb + makeUpGainDb;
        gains[(size_t) j] = g == 0.0f ? 1.0f : (g > -100.0f ? std::exp2 (g * dbToLog2) : 0.0f);
    }

    // An input that was not a number (or overflowed) would hold the detector there for
    // good; the level starts again from silence instead.
    if (! std::isfinite (meanSquare))
        meanSquare = 0.0f;
}
