#pragma once

#include <cmath>
#include <vector>

/** The de-esser's feed-forward compressor on one detection signal.

    An RMS level detector (200 ms time constant) in the linear domain, a static gain
    computer with threshold, ratio and knee in dB, and attack/release smoothing of the gain
    change in dB. process() turns a block of detection samples into one linear gain per
    sample (getGains()), which the owner applies elsewhere.

    With a knee width of 0 the knee is the single level T: a sample whose level is exactly
    the threshold gives no target gain and leaves the smoothed gain as it is.

    prepare() where allocation is allowed; setParameters(), process() and reset() allocate
    nothing (audio thread).
*/
class MonoCompressor
{
public:
    MonoCompressor();

    /** Stores the rate, sizes the gain vector for blocks up to blockSize, sets the
        detector and smoothing coefficients and clears the running state. */
    void prepare (double sampleRate, int blockSize);

    /** No gain change, no level; the gains read 0 until the next process(). */
    void reset() noexcept;

    /** Threshold in dB, ratio n of n : 1, attack and release times in ms. */
    void setParameters (float thresholdDb, float ratio, float attackMs, float releaseMs) noexcept;

    /** Computes the linear gain for each of the numSamples detection samples
        (numSamples at most the prepared block size). */
    void process (const float* input, int numSamples) noexcept;

    const float* getGains() const noexcept { return gains.data(); }
    int getMaximumBlockSize() const noexcept { return (int) gains.size(); }

    /** Running state, for displays and tests. */
    float getSmoothedGainDb() const noexcept { return smoothedGainDb; }
    float getEnvelope() const noexcept { return std::sqrt (meanSquare); }
    float getAttackCoefficient() const noexcept { return attackCoeff; }
    float getReleaseCoefficient() const noexcept { return releaseCoeff; }
    float getRmsCoefficient() const noexcept { return rmsCoeff; }

    /** The static curve: the gain change in dB (0 or below) for a level in dB; NaN for a
        level exactly at the threshold with knee width 0. */
    float computeTargetGainDb (float levelDb) const noexcept;

    static float smoothingCoefficient (float timeMs, double sampleRate) noexcept;

private:
    float thresholdDb = -25.0f;
    float ratio = 4.0f;
    float kneeWidthDb = 0.0f;      // never changed by the de-esser
    float attackMs = 40.0f;
    float releaseMs = 40.0f;
    float makeUpGainDb = 0.0f;     // never changed by the de-esser
    float attackCoeff = 0.0f;
    float releaseCoeff = 0.0f;
    double sampleRate = 44100.0;
    float smoothedGainDb = 0.0f;   // carried from sample to sample, 0 or below
    float meanSquare = 0.0f;       // the detector's mean square (its RMS level squared), carried from sample to sample
    float rmsCoeff = 0.997735f;    // 10 ms at 44100 Hz until prepare()
    std::vector<float> gains;      // linear gain per sample of the block
};
