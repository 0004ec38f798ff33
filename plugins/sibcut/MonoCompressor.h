#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

/** The de-esser's feed-forward compressor on one detection signal.

    An RMS level detector (200 ms time constant) in the linear domain, a static gain
    computer with threshold, ratio and knee in dB, and attack/release smoothing of the gain
    change in dB. process() turns a block of detection samples into one linear gain per
    sample (getGains()), which the owner applies elsewhere.

    With a knee width of 0 the curve's two lines meet at the threshold: a level exactly
    at T asks for no gain change.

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

    /** The static curve: the gain change in dB (0 or below) for a level in dB. */
    float computeTargetGainDb (float levelDb) const noexcept;

    static float smoothingCoefficient (float timeMs, double sampleRate) noexcept;

    /** 10 log10 (meanSquare) in dB, -100 dB at or below 1e-10 (and for a NaN). Written
        without library calls or branches (log2 of the mantissa by its atanh series,
        error below 2e-5 dB) so that a loop over a block vectorises. */
    static inline float decibelsOfMeanSquare (float meanSquare) noexcept
    {
        const bool audible = meanSquare > 1.0e-10f;  // false for a NaN too
        const float x = audible ? meanSquare : 1.0f;

        // x = m 2^e with m in [sqrt(1/2), sqrt(2)): e from the bits above the mantissa
        // once sqrt(1/2)'s bit pattern is subtracted, m with e taken back out.
        std::int32_t bits;
        std::memcpy (&bits, &x, sizeof (bits));
        const std::int32_t e = (bits - 0x3f3504f3) >> 23;
        const std::int32_t mantissaBits = bits - e * (1 << 23);
        float m;
        std::memcpy (&m, &mantissaBits, sizeof (m));

        // ln m = 2 atanh t, t = (m - 1) / (m + 1), |t| <= 0.1716.
        const float t = (m - 1.0f) / (m + 1.0f);
        const float t2 = t * t;
        const float lnM = 2.0f * t * (1.0f + t2 * (1.0f / 3.0f + t2 * (1.0f / 5.0f + t2 * (1.0f / 7.0f + t2 * (1.0f / 9.0f)))));

        // 10 log10 x = 10 log10(2) (e + ln m / ln 2).
        constexpr float tenLog10Of2 = 3.01029996f;
        constexpr float inverseLn2 = 1.44269504f;
        const float db = tenLog10Of2 * ((float) e + lnM * inverseLn2);
        return audible ? db : -100.0f;
    }

    /** 10^(dB / 20) for a level in dB above -100 (0 at or below, and for a NaN; exactly 1
        at 0 dB). Written without library calls or branches (2^f of the fraction by its
        series, relative error below 1e-6) so that a loop over a block vectorises. */
    static inline float gainOfDecibels (float db) noexcept
    {
        constexpr float log2Of10Over20 = 0.166096404f;  // 10^(dB / 20) = 2^(dB log2(10) / 20)
        const bool audible = db > -100.0f;               // false for a NaN too
        const float y = std::min (audible ? db * log2Of10Over20 : 0.0f, 120.0f);

        // y = n + f, n an integer (rounded to nearest by the 1.5 * 2^23 shift), |f| <= 1/2.
        constexpr float roundingShift = 12582912.0f;
        const float n = (y + roundingShift) - roundingShift;
        const float f = (y - n) * 0.693147181f;  // ln 2 (y - n), |f| <= 0.347

        const float series = 1.0f + f * (1.0f + f * (0.5f + f * (1.0f / 6.0f + f * (1.0f / 24.0f
                                   + f * (1.0f / 120.0f + f * (1.0f / 720.0f + f * (1.0f / 5040.0f)))))));
        const std::int32_t scaleBits = ((std::int32_t) n + 127) * (1 << 23);
        float scale;
        std::memcpy (&scale, &scaleBits, sizeof (scale));

        const float gain = audible ? series * scale : 0.0f;
        return db == 0.0f ? 1.0f : gain;
    }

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
