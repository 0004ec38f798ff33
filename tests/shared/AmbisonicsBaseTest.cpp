// AmbisonicsBase against the closed-form reference harmonics, fixed vectors worked out by
// hand, and the in-phase weights. Conventions: ACN order, azimuth positive to the left,
// elevation positive upwards, no Condon-Shortley phase.
#include "AmbisonicsBase.h"
#include "ReferenceSphericalHarmonics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace
{
    namespace ref = ReferenceSphericalHarmonics;

    // Single-precision gains against double references of magnitude up to ~2.
    constexpr double gainTolerance = 2.0e-6;

    /** AmbisonicsBase forms cos (elevation) as sqrt (1 - x^2) from the single-precision
        sine x, so close to the poles its error grows like float epsilon / cos (elevation):
        about 1e-5 half a degree from a pole. */
    double toleranceAt (float elevation, double base)
    {
        // The absolute value keeps elevations past 90, whose cosine is negative, from reaching the
        // clamp, and the clamp itself stops the division from blowing up at a pole. The added term
        // is 2e-7 at elevation 0, 4e-7 at 60 and at most 2e-4 at 90.
        const double c = std::cos (ref::degreesToRadians (elevation));
        return base + 2.0e-7 / std::max (std::abs (c), 1.0e-3);
    }

    void expectGainsNear (const std::vector<float>& actual, const std::vector<double>& expected,
                          double tolerance, const std::string& context)
    {
        // A length mismatch returns from this helper, so the loop cannot read past the end of
        // actual. It does not end the calling test, which goes on to its next direction.
        ASSERT_EQ (actual.size(), expected.size()) << context;
        for (size_t k = 0; k < expected.size(); ++k)
            EXPECT_NEAR (actual[k], expected[k], tolerance) << context << ", ACN channel " << k;
    }

    std::string describe (float azimuth, float elevation, int order)
    {
        return "azimuth " + std::to_string (azimuth) + ", elevation " + std::to_string (elevation)
             + ", order " + std::to_string (order);
    }
}

//==============================================================================
TEST (AmbisonicsBase, Sn3dGainsMatchClosedFormHarmonicsOnAGridOfDirections)
{
    std::vector<float> gains;

    // Steps of 15 are exact in single precision, so both loops land on their end values and the
    // grid includes the two poles and the back direction as both -180 and 180. The gains vector is
    // reused from call to call, so each order must resize what the last one left.
    for (int order = 0; order <= ref::maxOrder; ++order)
        for (float azimuth = -180.0f; azimuth <= 180.0f; azimuth += 15.0f)
            for (float elevation = -90.0f; elevation <= 90.0f; elevation += 15.0f)
            {
                AmbisonicsBase::ambiChannelsSN3D (azimuth, elevation, order, gains);
                expectGainsNear (gains, ref::sn3d (azimuth, elevation, order),
                                 toleranceAt (elevation, gainTolerance), describe (azimuth, elevation, order));
            }
}

TEST (AmbisonicsBase, Sn3dAndN3dGainsMatchClosedFormHarmonicsForRandomDirections)
{
    // The fixed seed makes a failing trial come back on the next run.
    std::mt19937 random (20240611);
    // Two full turns either way of front, so azimuths outside -180 to 180 must wrap to the same
    // gains as the reference.
    std::uniform_real_distribution<float> azimuthDistribution (-360.0f, 360.0f);
    std::uniform_real_distribution<float> elevationDistribution (-90.0f, 90.0f);
    std::vector<float> gains;

    for (int trial = 0; trial < 500; ++trial)
    {
        const float azimuth = azimuthDistribution (random);
        const float elevation = elevationDistribution (random);
        // Cycles through the orders from 0 to maxOrder, so each gets an even share of the trials.
        const int order = trial % (ref::maxOrder + 1);

        AmbisonicsBase::ambiChannelsSN3D (azimuth, elevation, order, gains);
        expectGainsNear (gains, ref::sn3d (azimuth, elevation, order), toleranceAt (elevation, gainTolerance),
                         "SN3D " + describe (azimuth, elevation, order));

        AmbisonicsBase::ambiChannelsN3D (azimuth, elevation, order, gains);
        // N3D scales degree n by sqrt (2n + 1), which is sqrt (7) or about 2.65 at degree 3. The
        // error grows by the same factor, hence three times the SN3D tolerance.
        expectGainsNear (gains, ref::n3d (azimuth, elevation, order), 3.0 * toleranceAt (elevation, gainTolerance),
                         "N3D " + describe (azimuth, elevation, order));
    }
}

//==============================================================================
struct FixedGainsCase
{
    float azimuth, elevation;
    int order;
    // Holds (order + 1)^2 SN3D gains in ACN order; any other length fails the size check in
    // expectGainsNear.
    std::vector<double> expected;
};

TEST (AmbisonicsBase, Sn3dGainsOfHandWorkedDirections)
{
    // Straight ahead is x = 1, y = z = 0: channel 6 is (3z^2 - 1) / 2 = -0.5, channel 8 is sqrt
    // (3) / 2, channel 13 is -sqrt (3/8) and channel 15 is sqrt (5/8). At azimuth 45, elevation
    // 30, channels 1 and 3 are both 0.707107 * 0.866025 = 0.612372, and channel 2 is sin (30) =
    // 0.5.
    const std::vector<FixedGainsCase> cases {
        { 0.0f, 0.0f, 3, { 1, 0, 0, 1, 0, 0, -0.5, 0, 0.866025, 0, 0, 0, 0, -0.612372, 0, 0.790569 } },
        { 90.0f, 0.0f, 3, { 1, 1, 0, 0, 0, 0, -0.5, 0, -0.866025, -0.790569, 0, -0.612372, 0, 0, 0, 0 } },
        { 45.0f, 30.0f, 1, { 1, 0.612372, 0.5, 0.612372 } },
        { 0.0f, 0.0f, 0, { 1 } },
    };

    std::vector<float> gains;
    for (const auto& c : cases)
    {
        AmbisonicsBase::ambiChannelsSN3D (c.azimuth, c.elevation, c.order, gains);
        // The expected values carry six decimals; zeros may carry rounding residues.
        expectGainsNear (gains, c.expected, 1.0e-6, describe (c.azimuth, c.elevation, c.order));
    }
}

// At the pole the azimuth has no meaning, so the same result is expected for each of the five
// azimuths.
TEST (AmbisonicsBase, StraightUpGivesOneOnTheZonalChannelsAndZeroElsewhere)
{
    std::vector<float> gains;

    for (float azimuth : { -135.0f, 0.0f, 37.0f, 90.0f, 180.0f })
    {
        AmbisonicsBase::ambiChannelsSN3D (azimuth, 90.0f, 3, gains);
        ASSERT_EQ (gains.size(), 16u);

        for (size_t k = 0; k < gains.size(); ++k)
        {
            // The zonal channel of degree n sits at ACN n(n + 1), which gives 0, 2, 6 and 12. Its
            // SN3D gain straight up is 1, while the other channels carry a factor cos (elevation)
            // that vanishes there.
            const bool zonal = (k == 0 || k == 2 || k == 6 || k == 12);
            EXPECT_NEAR (gains[k], zonal ? 1.0 : 0.0, 1.0e-6) << "azimuth " << azimuth << ", ACN channel " << k;
        }
    }
}

TEST (AmbisonicsBase, N3dGainsAreSn3dGainsTimesRootOfTwoNPlusOne)
{
    std::vector<float> sn3d, n3d;

    for (float azimuth : { 0.0f, 45.0f, -100.0f, 170.0f })
        for (float elevation : { -60.0f, 0.0f, 30.0f, 80.0f })
        {
            AmbisonicsBase::ambiChannelsSN3D (azimuth, elevation, 3, sn3d);
            AmbisonicsBase::ambiChannelsN3D (azimuth, elevation, 3, n3d);
            ASSERT_EQ (n3d.size(), 16u);

            for (size_t k = 0; k < 16; ++k)
            {
                // Channels 0, 1 to 3, 4 to 8 and 9 to 15 have degrees 0 to 3, so their factors are
                // 1, 1.732, 2.236 and 2.646.
                const int n = ref::degreeOf ((int) k);
                EXPECT_NEAR (n3d[k], sn3d[k] * std::sqrt (2.0 * n + 1.0), 1.0e-6)
                    << describe (azimuth, elevation, 3) << ", ACN channel " << k;
            }
        }

    // The loop above compares the library with itself, so an error common to both functions would
    // pass. This case pins absolute values: 0.612372 * 1.732 = 1.06066 on channels 1 and 3, and
    // 0.866 on channel 2.
    AmbisonicsBase::ambiChannelsN3D (45.0f, 30.0f, 1, n3d);
    expectGainsNear (n3d, { 1.0, 0.612372 * std::sqrt (3.0), 0.5 * std::sqrt (3.0), 0.612372 * std::sqrt (3.0) },
                     2.0e-6, "N3D azimuth 45, elevation 30");
}

// Elevation 100 has the same sine as 80, and the cosine formed as a square root is never negative,
// so both give the gains of 80 at the unchanged azimuth. True geometry would land on the opposite
// azimuth instead; this test fixes the folding behaviour.
TEST (AmbisonicsBase, ElevationBeyondNinetyFoldsBack)
{
    std::vector<float> above, folded;

    for (float azimuth : { 0.0f, 30.0f, -120.0f })
        for (float elevation : { 10.0f, 45.0f, 80.0f, -30.0f })
        {
            AmbisonicsBase::ambiChannelsSN3D (azimuth, elevation, 3, above);
            AmbisonicsBase::ambiChannelsSN3D (azimuth, 180.0f - elevation, 3, folded);
            ASSERT_EQ (above.size(), folded.size());

            for (size_t k = 0; k < above.size(); ++k)
                EXPECT_NEAR (folded[k], above[k], 2.0e-6)
                    << "azimuth " << azimuth << ", elevation " << elevation << ", ACN channel " << k;
        }
}

TEST (AmbisonicsBase, ResultVectorIsResizedToTheExactLength)
{
    for (int order = 0; order <= 4; ++order)
    {
        const auto expectedGains = (size_t) ((order + 1) * (order + 1));

        // The fill value 99 and the three starting lengths stand for a caller's reused vector. 40
        // is above the 25 gains of order 4, so this one must shrink for each order, while the
        // single-element one must grow from order 1 on.
        std::vector<float> tooLong (40, 99.0f), tooShort (1, 99.0f), empty;
        AmbisonicsBase::ambiChannelsSN3D (10.0f, 20.0f, order, tooLong);
        AmbisonicsBase::ambiChannelsN3D (10.0f, 20.0f, order, tooShort);
        AmbisonicsBase::ambiChannelsSN3D (10.0f, 20.0f, order, empty);
        EXPECT_EQ (tooLong.size(), expectedGains) << "order " << order;
        EXPECT_EQ (tooShort.size(), expectedGains) << "order " << order;
        EXPECT_EQ (empty.size(), expectedGains) << "order " << order;

        std::vector<float> weightsTooLong (12, 99.0f), weightsEmpty;
        AmbisonicsBase::getInPhaseWeights3D (order, weightsTooLong);
        AmbisonicsBase::getInPhaseWeights3D (order, weightsEmpty);
        EXPECT_EQ (weightsTooLong.size(), (size_t) order + 1) << "order " << order;
        EXPECT_EQ (weightsEmpty.size(), (size_t) order + 1) << "order " << order;
    }
}

//==============================================================================
TEST (AmbisonicsBase, InPhaseWeightsForOrdersZeroToFour)
{
    // Row N holds the weights of degrees 0 to N, which follow N! (N+1)! / ((N+n+1)! (N-n)!). For N
    // = 3, n = 2 that is 6 * 24 / (720 * 1) = 0.2, and for n = 3 it is 144 / 5040 = 1/35. There is
    // one weight per degree, not one per channel.
    const std::vector<std::vector<double>> expected {
        { 1.0 },
        { 1.0, 1.0 / 3.0 },
        { 1.0, 0.5, 0.1 },
        { 1.0, 0.6, 0.2, 1.0 / 35.0 },
        { 1.0, 2.0 / 3.0, 2.0 / 7.0, 1.0 / 14.0, 1.0 / 126.0 },
    };

    std::vector<float> weights;
    for (int order = 0; order < (int) expected.size(); ++order)
    {
        AmbisonicsBase::getInPhaseWeights3D (order, weights);
        ASSERT_EQ (weights.size(), expected[(size_t) order].size()) << "order " << order;

        for (size_t n = 0; n < weights.size(); ++n)
            EXPECT_NEAR (weights[n], expected[(size_t) order][n], 1.0e-7) << "order " << order << ", w" << n;
    }
}
