// The de-esser's compressor: static curve, steady-state reduction, the RMS detector's
// time constant, a level exactly at the threshold and recovery.
#include "MonoCompressor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
    constexpr double sampleRate = 48000.0;

    double dbToGain (double db) { return std::pow (10.0, db / 20.0); }

    MonoCompressor makeCompressor (float threshold, float ratio, float attack, float release, int blockSize = 512)
    {
        MonoCompressor c;
        c.prepare (sampleRate, blockSize);
        c.setParameters (threshold, ratio, attack, release);
        return c;
    }

    /** Runs `seconds` of a constant input through the compressor in blocks of 512. */
    void run (MonoCompressor& c, float value, double seconds)
    {
        std::vector<float> block (512, value);
        for (int done = 0; done < (int) (seconds * sampleRate); done += 512)
            c.process (block.data(), 512);
    }
}

TEST (SibCutCompressor, StaticCurveReducesAboveTheThresholdByTheRatio)
{
    struct Case { float threshold, ratio, level, expectedDb; };
    const Case cases[] = {
        { -25.0f, 4.0f, -13.0f, -9.0f },     // (T - L)(1 - 1/R)
        { -25.0f, 4.0f, -40.0f, 0.0f },      // below the threshold: nothing
        { -30.0f, 2.0f, -20.0f, -5.0f },
        { -10.0f, 20.0f, 0.0f, -9.5f },
        { -25.0f, 1.0f, -5.0f, 0.0f },       // ratio 1: never any reduction
        { -25.0f, 4.0f, -25.0f, 0.0f },      // exactly at the threshold: both lines meet at 0
    };

    for (const auto& c : cases)
    {
        auto compressor = makeCompressor (c.threshold, c.ratio, 40.0f, 40.0f);
        EXPECT_NEAR (compressor.computeTargetGainDb (c.level), c.expectedDb, 1.0e-5f)
            << "T " << c.threshold << " R " << c.ratio << " L " << c.level;
    }
}

TEST (SibCutCompressor, SteadyLevelSettlesAtTheCurvesGain)
{
    // A steady level of -13 dB against -25 dB, 4 : 1: -9 dB, a gain of 0.355.
    auto c = makeCompressor (-25.0f, 4.0f, 5.0f, 40.0f);
    run (c, (float) dbToGain (-13.0), 3.0);

    EXPECT_NEAR (c.getSmoothedGainDb(), -9.0f, 0.01f);
    EXPECT_NEAR (c.getGains()[511], dbToGain (-9.0), 0.001);
    EXPECT_NEAR (c.getGains()[511], 0.355, 0.001);

    // A sine of the same RMS level gives the same reduction.
    auto s = makeCompressor (-25.0f, 4.0f, 5.0f, 40.0f);
    std::vector<float> block (480);
    const double amplitude = std::sqrt (2.0) * dbToGain (-13.0);
    for (int b = 0; b < 300; ++b)
    {
        for (int j = 0; j < 480; ++j)
            block[(size_t) j] = (float) (amplitude * std::sin (2.0 * M_PI * 5000.0 * (b * 480 + j) / sampleRate));
        s.process (block.data(), 480);
    }
    EXPECT_NEAR (s.getSmoothedGainDb(), -9.0f, 0.05f);
}

TEST (SibCutCompressor, RmsDetectorCoversSixtyThreePercentOfAStepIn200ms)
{
    auto c = makeCompressor (-25.0f, 4.0f, 40.0f, 40.0f, 9600);
    std::vector<float> block (9600, 0.5f);  // exactly 200 ms
    c.process (block.data(), 9600);

    const double meanSquareShare = (double) c.getEnvelope() * c.getEnvelope() / 0.25;
    EXPECT_NEAR (meanSquareShare, 1.0 - std::exp (-1.0), 1.0e-3);
}

TEST (SibCutCompressor, FasterAttackReachesTheReductionSooner)
{
    // Time until the gain is within 1 dB of its final -9 dB reduction after a level step.
    const auto timeToSettle = [] (float attackMs)
    {
        auto c = makeCompressor (-25.0f, 4.0f, attackMs, 40.0f, 1);
        const auto x = (float) dbToGain (-13.0);
        for (int j = 0; j < (int) (5.0 * sampleRate); ++j)
        {
            c.process (&x, 1);
            if (c.getSmoothedGainDb() < -8.0f)
                return j;
        }
        return std::numeric_limits<int>::max();
    };

    const int fast = timeToSettle (5.0f), slow = timeToSettle (250.0f);
    EXPECT_LT (fast, slow);
    // With 250 ms the gain lags the detector by at least a time constant's worth.
    EXPECT_GT (slow - fast, (int) (0.2 * sampleRate));
}

TEST (SibCutCompressor, GainRecoversWhenTheLevelFalls)
{
    auto c = makeCompressor (-25.0f, 4.0f, 5.0f, 40.0f);
    run (c, 0.5f, 1.0);
    ASSERT_LT (c.getSmoothedGainDb(), -10.0f);

    run (c, 0.0f, 4.0);  // the RMS detector falls below the threshold, then the release
    EXPECT_NEAR (c.getSmoothedGainDb(), 0.0f, 0.01f);
    EXPECT_NEAR (c.getGains()[511], 1.0f, 0.002f);
}

TEST (SibCutCompressor, InputThatIsNotANumberLeavesNoTrace)
{
    auto c = makeCompressor (-25.0f, 4.0f, 5.0f, 40.0f);
    std::vector<float> block (512, 0.3f);
    block[100] = std::numeric_limits<float>::quiet_NaN();
    c.process (block.data(), 512);
    for (int j = 0; j < 512; ++j)
        ASSERT_TRUE (std::isfinite (c.getGains()[j])) << j;

    // The detector starts again and measures the steady level as a fresh one does.
    auto fresh = makeCompressor (-25.0f, 4.0f, 5.0f, 40.0f);
    run (c, 0.3f, 3.0);
    run (fresh, 0.3f, 3.0);
    EXPECT_NEAR (c.getSmoothedGainDb(), fresh.getSmoothedGainDb(), 0.01f);
}

TEST (SibCutCompressor, SteadyLevelExactlyAtTheThresholdEndsWithNoGainChange)
{
    // The detector's mean square under a steady input, followed here with the same float
    // operations until it stands still; the threshold is then moved onto exactly that
    // level, from 12 dB below it (a reduction in force) or from 12 dB above it.
    constexpr float x = 0.1f;
    constexpr int blockSize = 480, settleBlocks = 300;  // 3 s
    const std::vector<float> block (blockSize, x);

    struct Case { const char* from; float thresholdOffset, gainBefore; };
    const Case cases[] = { { "above", -12.0f, 0.75f * -12.0f }, { "below", 12.0f, 0.0f } };

    for (const auto& test : cases)
    {
        SCOPED_TRACE (testing::Message() << "level reaching the threshold from " << test.from);
        auto c = makeCompressor (-20.0f, 4.0f, 5.0f, 40.0f, blockSize);
        const float keep = c.getRmsCoefficient(), take = 1.0f - keep;
        float meanSquare = 0.0f, before = -1.0f;

        for (int b = 0; b < settleBlocks; ++b)
        {
            before = meanSquare;
            for (int j = 0; j < blockSize; ++j)
                meanSquare = keep * meanSquare + take * (x * x);
        }
        ASSERT_EQ (meanSquare, before) << "the detector stands still";
        const float level = MonoCompressor::decibelsOfMeanSquare (meanSquare);
        ASSERT_NEAR (level, -20.0f, 0.01f);

        c.setParameters (level + test.thresholdOffset, 4.0f, 5.0f, 40.0f);
        for (int b = 0; b < settleBlocks; ++b)
            c.process (block.data(), blockSize);
        ASSERT_NEAR (c.getSmoothedGainDb(), test.gainBefore, 0.01f);

        // Exactly at the threshold: no change asked for, reached within a few release times.
        c.setParameters (level, 4.0f, 5.0f, 40.0f);
        for (int b = 0; b < 50; ++b)  // 500 ms: twelve release time constants
            c.process (block.data(), blockSize);
        EXPECT_NEAR (c.getSmoothedGainDb(), 0.0f, 0.01f);
        EXPECT_NEAR (c.getGains()[blockSize - 1], 1.0f, 0.001f);
    }
}

TEST (SibCutCompressor, ResetReturnsToNoReductionAndNoLevel)
{
    auto c = makeCompressor (-25.0f, 4.0f, 5.0f, 40.0f);
    run (c, 0.5f, 0.5);
    c.reset();
    EXPECT_EQ (c.getSmoothedGainDb(), 0.0f);
    EXPECT_EQ (c.getEnvelope(), 0.0f);
    EXPECT_EQ (c.getGains()[0], 0.0f);
}

TEST (SibCutCompressor, DecibelConversionsMatchTheLibraryFunctions)
{
    // Mean squares from -100 dB to +40 dB, and the floor below.
    double worstLevel = 0.0;
    for (double db = -99.99; db < 40.0; db += 0.0137)
    {
        const auto ms = (float) std::pow (10.0, db / 10.0);
        worstLevel = std::max (worstLevel, std::abs (MonoCompressor::decibelsOfMeanSquare (ms) - 10.0 * std::log10 ((double) ms)));
    }
    EXPECT_LT (worstLevel, 2.0e-5);  // dB

    EXPECT_EQ (MonoCompressor::decibelsOfMeanSquare (1.0e-11f), -100.0f);
    EXPECT_EQ (MonoCompressor::decibelsOfMeanSquare (0.0f), -100.0f);
    EXPECT_EQ (MonoCompressor::decibelsOfMeanSquare (-1.0f), -100.0f);
    EXPECT_EQ (MonoCompressor::decibelsOfMeanSquare (std::numeric_limits<float>::quiet_NaN()), -100.0f);
    EXPECT_EQ (MonoCompressor::decibelsOfMeanSquare (1.0f), 0.0f);

    double worstGain = 0.0;
    for (double db = -99.99; db <= 24.0; db += 0.0113)
    {
        const double exact = std::pow (10.0, (double) (float) db / 20.0);
        worstGain = std::max (worstGain, std::abs (MonoCompressor::gainOfDecibels ((float) db) / exact - 1.0));
    }
    EXPECT_LT (worstGain, 1.0e-6);  // relative: the float product dB * log2(10) / 20 alone rounds to 7e-7

    EXPECT_EQ (MonoCompressor::gainOfDecibels (0.0f), 1.0f);
    EXPECT_EQ (MonoCompressor::gainOfDecibels (-100.0f), 0.0f);
    EXPECT_EQ (MonoCompressor::gainOfDecibels (-300.0f), 0.0f);
    EXPECT_EQ (MonoCompressor::gainOfDecibels (std::numeric_limits<float>::quiet_NaN()), 0.0f);
}
