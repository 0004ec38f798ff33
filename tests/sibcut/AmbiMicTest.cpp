// The virtual microphone: its pattern against closed-form in-phase weights and Legendre
// polynomials, its normalisation, and the per-block gain ramps.
#include "AmbiMic.h"

#include "AllocationCounter.h"
#include "ReferenceSphericalHarmonics.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    using ReferenceSphericalHarmonics::degreeOf;
    using ReferenceSphericalHarmonics::sn3dAll;

    double factorial (int n) { return std::tgamma (n + 1.0); }

    /** In-phase weights of integer order N, padded with zeros to four values. */
    std::array<double, 4> inPhase (int order)
    {
        std::array<double, 4> w {};
        for (int n = 0; n <= order; ++n)
            w[(size_t) n] = factorial (order) * factorial (order + 1) / (factorial (order + n + 1) * factorial (order - n));
        return w;
    }

    /** The blend of the two neighbouring integer orders of a fractional order in 0..3. */
    std::array<double, 4> blendedWeights (double order)
    {
        if (order >= 3.0)
            return inPhase (3);

        const int c = (int) std::floor (order);
        const double f = order - c;
        const auto lower = inPhase (c), upper = inPhase (c + 1);
        std::array<double, 4> w {};
        for (size_t n = 0; n < 4; ++n)
            w[n] = (1.0 - f) * lower[n] + f * upper[n];
        return w;
    }

    double legendre (int n, double x)
    {
        switch (n)
        {
            case 0: return 1.0;
            case 1: return x;
            case 2: return (3.0 * x * x - 1.0) / 2.0;
            default: return (5.0 * x * x * x - 3.0 * x) / 2.0;
        }
    }

    /** Gain of the normalised pattern at angle gamma from the look direction. */
    double patternGain (double order, double cosGamma)
    {
        const auto w = blendedWeights (order);
        double sum = 0.0, norm = 0.0;
        for (int n = 0; n < 4; ++n)
        {
            sum += (2 * n + 1) * w[(size_t) n] * legendre (n, cosGamma);
            norm += (2 * n + 1) * w[(size_t) n];
        }
        return sum / norm;
    }

    std::array<double, 3> unitVector (double azimuth, double elevation)
    {
        const double a = ReferenceSphericalHarmonics::degreesToRadians (azimuth);
        const double e = ReferenceSphericalHarmonics::degreesToRadians (elevation);
        return { std::cos (a) * std::cos (e), std::sin (a) * std::cos (e), std::sin (e) };
    }

    /** A third-order plane wave of constant amplitude 1 from a direction. */
    juce::AudioBuffer<float> planeWave (double azimuth, double elevation, int numSamples)
    {
        const auto gains = sn3dAll (azimuth, elevation);
        juce::AudioBuffer<float> buffer (16, numSamples);
        for (int c = 0; c < 16; ++c)
            for (int j = 0; j < numSamples; ++j)
                buffer.setSample (c, j, (float) gains[(size_t) c]);
        return buffer;
    }

    /** Ones in one channel, zeros elsewhere: the microphone then shows that channel's gain. */
    juce::AudioBuffer<float> onesIn (int channel, int numSamples)
    {
        juce::AudioBuffer<float> buffer (16, numSamples);
        buffer.clear();
        for (int j = 0; j < numSamples; ++j)
            buffer.setSample (channel, j, 1.0f);
        return buffer;
    }

    juce::AudioBuffer<float> renderBlock (AmbiMic& mic, const juce::AudioBuffer<float>& input,
                                          float azimuth, float elevation, float order)
    {
        juce::AudioBuffer<float> out (1, input.getNumSamples());
        mic.updateWeights (order);
        mic.updateSteering (azimuth, elevation, order);
        mic.render (input, out, input.getNumSamples());
        return out;
    }
}

TEST (SibCutAmbiMic, FocusZeroIsChannelZeroAloneInAnyDirection)
{
    for (const auto& [azimuth, elevation] : { std::pair { 0.0f, 0.0f }, { 135.0f, -40.0f }, { -90.0f, 70.0f } })
    {
        AmbiMic mic;
        mic.reset (azimuth, elevation, 0.0f);
        auto input = planeWave (20.0, 10.0, 64);
        input.applyGain (0, 0, 64, 0.7f);  // W differs from the other channels
        const auto out = renderBlock (mic, input, azimuth, elevation, 0.0f);

        EXPECT_EQ (mic.getNumChannels(), 1);
        for (int j = 0; j < 64; ++j)
            ASSERT_FLOAT_EQ (out.getSample (0, j), 0.7f);
    }
}

TEST (SibCutAmbiMic, FirstOrderFullFocusIsACardioidWithHalfGains)
{
    const float azimuth = 50.0f, elevation = -20.0f;
    AmbiMic mic;
    mic.reset (azimuth, elevation, 1.0f);
    mic.updateWeights (1.0f);
    mic.updateSteering (azimuth, elevation, 1.0f);

    const auto sn3d = sn3dAll (azimuth, elevation);
    ASSERT_EQ (mic.getNumChannels(), 4);
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR (mic.getGain (c), 0.5 * sn3d[(size_t) c], 1.0e-6) << c;
}

TEST (SibCutAmbiMic, PatternFollowsTheInPhaseWeightsOfTheFractionalOrder)
{
    // Rendered gain of a plane wave against sum (2n+1) w_n P_n(cos gamma) / sum (2n+1) w_n.
    const float lookAzimuth = -30.0f, lookElevation = 25.0f;
    const auto look = unitVector (lookAzimuth, lookElevation);

    struct Source { double azimuth, elevation; };
    const Source sources[] = { { -30, 25 }, { 60, 0 }, { 150, -25 }, { -100, 80 }, { 10, -60 } };

    for (const float order : { 0.5f, 1.0f, 1.5f, 2.0f, 2.25f, 3.0f })
        for (const auto& s : sources)
        {
            AmbiMic mic;
            mic.reset (lookAzimuth, lookElevation, order);
            const auto out = renderBlock (mic, planeWave (s.azimuth, s.elevation, 8), lookAzimuth, lookElevation, order);

            const auto v = unitVector (s.azimuth, s.elevation);
            const double cosGamma = look[0] * v[0] + look[1] * v[1] + look[2] * v[2];
            EXPECT_NEAR (out.getSample (0, 7), patternGain (order, cosGamma), 2.0e-5)
                << "order " << order << " source " << s.azimuth << "/" << s.elevation;
        }
}

TEST (SibCutAmbiMic, ThirdOrderPatternHasUnitGainAheadAndANullBehind)
{
    // 1 - 3 * 0.6 + 5 * 0.2 - 7 / 35 = 0 directly behind.
    AmbiMic mic;
    mic.reset (70.0f, 10.0f, 3.0f);
    const auto ahead = renderBlock (mic, planeWave (70.0, 10.0, 8), 70.0f, 10.0f, 3.0f);
    const auto behind = renderBlock (mic, planeWave (-110.0, -10.0, 8), 70.0f, 10.0f, 3.0f);

    EXPECT_NEAR (ahead.getSample (0, 0), 1.0f, 1.0e-5f);
    EXPECT_NEAR (behind.getSample (0, 0), 0.0f, 1.0e-5f);
}

TEST (SibCutAmbiMic, SteadySettingsGiveConstantGainsAndATurnRampsAcrossTheBlock)
{
    constexpr int N = 100;
    const float order = 1.0f;
    AmbiMic mic;
    mic.reset (0.0f, 0.0f, order);

    // Y (channel 1) and W (channel 0) with a constant look direction: constant gains.
    auto y = renderBlock (mic, onesIn (1, N), 0.0f, 0.0f, order);
    for (int j = 0; j < N; ++j)
        ASSERT_NEAR (y.getSample (0, j), 0.0f, 1.0e-7f);

    // Turn to +90 (left): Y's gain ramps from 0 to 0.5, X's from 0.5 to 0, W keeps 0.5;
    // the first sample still has the old gain.
    AmbiMic twin;
    twin.reset (0.0f, 0.0f, order);
    AmbiMic third;
    third.reset (0.0f, 0.0f, order);

    y = renderBlock (mic, onesIn (1, N), 90.0f, 0.0f, order);
    const auto x = renderBlock (twin, onesIn (3, N), 90.0f, 0.0f, order);
    const auto w = renderBlock (third, onesIn (0, N), 90.0f, 0.0f, order);

    for (int j = 0; j < N; ++j)
    {
        ASSERT_NEAR (y.getSample (0, j), 0.5f * (float) j / N, 1.0e-6f) << j;
        ASSERT_NEAR (x.getSample (0, j), 0.5f * (1.0f - (float) j / N), 1.0e-6f) << j;
        ASSERT_NEAR (w.getSample (0, j), 0.5f, 1.0e-6f) << j;
    }

    // The next block holds the new gains.
    y = renderBlock (mic, onesIn (1, N), 90.0f, 0.0f, order);
    for (int j = 0; j < N; ++j)
        ASSERT_NEAR (y.getSample (0, j), 0.5f, 1.0e-6f);
}

TEST (SibCutAmbiMic, ChannelsLeaveAtTheBoundaryAndJoinFromZero)
{
    constexpr int N = 64;

    // Order 3 down to 2.5 keeps channels 9..15 (ceil 3); down to 2 drops them at once.
    AmbiMic mic;
    mic.reset (0.0f, 0.0f, 3.0f);
    const auto before = renderBlock (mic, onesIn (13, N), 0.0f, 0.0f, 3.0f);
    EXPECT_GT (std::abs (before.getSample (0, 0)), 0.01f);
    const auto after = renderBlock (mic, onesIn (13, N), 0.0f, 0.0f, 2.0f);
    for (int j = 0; j < N; ++j)
        ASSERT_EQ (after.getSample (0, j), 0.0f) << j;

    // Focus from 0 to half of third order (1.5): X (channel 3) and R (channel 6) join with
    // a ramp that starts at 0 and heads for their new gains.
    for (const int channel : { 3, 6 })
    {
        AmbiMic joining;
        joining.reset (0.0f, 0.0f, 0.0f);
        const auto ramp = renderBlock (joining, onesIn (channel, N), 0.0f, 0.0f, 1.5f);
        const float target = joining.getGain (channel);
        EXPECT_GT (std::abs (target), 0.01f);
        for (int j = 0; j < N; ++j)
            ASSERT_NEAR (ramp.getSample (0, j), target * (float) j / N, 1.0e-6f) << channel << " " << j;
    }
}

TEST (SibCutAmbiMic, SilenceAfterSignalRendersSilence)
{
    AmbiMic mic;
    mic.reset (0.0f, 0.0f, 2.0f);
    renderBlock (mic, planeWave (0.0, 0.0, 32), 0.0f, 0.0f, 2.0f);

    juce::AudioBuffer<float> silence (16, 32);
    silence.clear();
    const auto out = renderBlock (mic, silence, 0.0f, 0.0f, 2.0f);
    EXPECT_EQ (out.getMagnitude (0, 0, 32), 0.0f);
}

TEST (SibCutAmbiMic, OrderChangesAllocateNothingOncePrepared)
{
    AmbiMic mic;
    mic.prepare();
    mic.reset (0.0f, 0.0f, 0.0f);  // shrinks every vector to order 0
    auto input = planeWave (30.0, 0.0, 128);
    juce::AudioBuffer<float> out (1, 128);

    AllocationCounter counter;
    for (const float order : { 3.0f, 0.0f, 1.5f, 2.0f, 0.3f, 3.0f, 1.0f, 2.7f })
    {
        mic.updateWeights (order);
        mic.updateSteering (40.0f * order, -10.0f, order);
        mic.render (input, out, 128);
    }
    mic.reset (10.0f, 0.0f, 3.0f);
    EXPECT_EQ (counter.count(), 0u);
}
