// FieldTurn<T>: the rotation matrix against closed-form harmonics of rotated directions,
// hand-worked matrices that pin the sign conventions, the ramp, long stretches, the reset
// orientation and the real-time rules (no allocation, no torn reset matrix).
//
// Conventions: x front, y left, z up; R = Rx(roll) * Ry(pitch) * Rz(yaw); ACN order, where
// the first-order channels 1, 2, 3 are Y, Z, X.
#include "AllocationCounter.h"
#include "AmbisonicsBase.h"
#include "FieldTurn.h"
#include "ReferenceRotation.h"
#include "ReferenceSphericalHarmonics.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

namespace
{
    namespace ref = ReferenceSphericalHarmonics;

    using ReferenceRotation::Matrix3;
    using ReferenceRotation::multiply;
    using ReferenceRotation::rotation;
    using ReferenceRotation::rotate;

    struct Angles
    {
        // In degrees, and in this order, since the tests fill the struct by position.
        float yaw, pitch, roll;
    };

    // Overload for angles; the inner call takes a matrix and resolves to ReferenceRotation's
    // rotate. It gives the tests an expected direction that does not depend on FieldTurn.
    ref::Direction rotate (const Angles& a, const ref::Direction& d)
    {
        return rotate (rotation (a.yaw, a.pitch, a.roll), d);
    }

    /** Uniformly distributed on the sphere. */
    ref::Direction randomDirection (std::mt19937& random)
    {
        // Equal steps of height cut equal areas from a sphere, so a uniform z gives a uniform
        // direction. A uniform elevation would crowd the points at the poles.
        std::uniform_real_distribution<double> z (-1.0, 1.0), phi (-juce::MathConstants<double>::pi, juce::MathConstants<double>::pi);
        const double height = z (random), angle = phi (random);
        // Keeps the vector at unit length: a height of 0.6 leaves a radius of 0.8 in the
        // horizontal plane.
        const double radius = std::sqrt (1.0 - height * height);
        return { radius * std::cos (angle), radius * std::sin (angle), height };
    }

    Angles randomAngles (std::mt19937& random)
    {
        // Pitch also runs over the full circle, past the range in which yaw, pitch and roll are a
        // unique description. That is fine here, because the tests compare the rotations and not
        // the angles.
        std::uniform_real_distribution<float> angle (-180.0f, 180.0f);
        return { angle (random), angle (random), angle (random) };
    }

    // Applies shMatrix to a gain vector the way a single sample would be rotated: rows are output
    // channels, columns are input channels. The matrix needs at least as many rows and columns as
    // there are gains; a shorter vector uses just the top left corner, for instance 4 x 4 at first
    // order.
    template <typename T>
    std::vector<double> multiply (const FieldTurn<T>& rotator, const std::vector<double>& gains)
    {
        std::vector<double> result (gains.size(), 0.0);
        for (size_t r = 0; r < gains.size(); ++r)
            for (size_t c = 0; c < gains.size(); ++c)
                result[r] += (double) rotator.shMatrix[r][c] * gains[c];
        return result;
    }

    /** A buffer whose channel c holds gains[c] on every sample (channels past the gains 0). */
    template <typename T>
    juce::AudioBuffer<T> constantBuffer (const std::vector<double>& gains, int numChannels, int numSamples)
    {
        juce::AudioBuffer<T> buffer (numChannels, numSamples);
        // A new AudioBuffer has undefined contents, so channels beyond the gains would hold
        // garbage without this.
        buffer.clear();
        for (int c = 0; c < numChannels && c < (int) gains.size(); ++c)
            std::fill (buffer.getWritePointer (c), buffer.getWritePointer (c) + numSamples, (T) gains[(size_t) c]);
        return buffer;
    }

    // The same seed gives the same samples, so two rotators can be fed identical input. The values
    // are drawn as float for both sample types, which makes the float and double runs process the
    // same noise.
    template <typename T>
    juce::AudioBuffer<T> noiseBuffer (int numChannels, int numSamples, unsigned seed)
    {
        std::mt19937 random (seed);
        std::uniform_real_distribution<float> sample (-1.0f, 1.0f);
        juce::AudioBuffer<T> buffer (numChannels, numSamples);
        for (int c = 0; c < numChannels; ++c)
            for (int j = 0; j < numSamples; ++j)
                buffer.setSample (c, j, (T) sample (random));
        return buffer;
    }

    // Brings the rotator to rest at the given angles. The first call may ramp from whatever came
    // before, and the second makes the old and the new matrix equal, so the next process call
    // starts from these angles exactly. The scratch buffer is silent because just the rotator's
    // state matters.
    template <typename T>
    void settle (FieldTurn<T>& rotator, Angles a, int order)
    {
        juce::AudioBuffer<T> scratch (16, 8);
        scratch.clear();
        rotator.process (scratch, 0, 8, order, a.yaw, a.pitch, a.roll);
        rotator.process (scratch, 0, 8, order, a.yaw, a.pitch, a.roll);
    }

    // Matrix entries are single precision; products of up to seven of them.
    constexpr double matrixTolerance = 3.0e-5;
}

//==============================================================================
template <typename T>
class FieldTurnTyped : public ::testing::Test {};

using SampleTypes = ::testing::Types<float, double>;
// Runs each typed test once with float and once with double samples; the matrix entries are single
// precision in both cases.
TYPED_TEST_SUITE (FieldTurnTyped, SampleTypes);

// The defining property of the rotation: the matrix times the gains of a direction equals the
// gains of the rotated direction.
TYPED_TEST (FieldTurnTyped, RotatedGainsEqualGainsOfTheRotatedDirectionInSn3dAndN3d)
{
    std::mt19937 random (1234);
    FieldTurn<TypeParam> rotator;
    rotator.prepareToPlay (3, 64);

    for (int trial = 0; trial < 300; ++trial)
    {
        // Cycles through orders 1, 2 and 3 on a rotator prepared for 3, so the order also changes
        // between consecutive updates.
        const int order = 1 + trial % 3;
        const auto angles = randomAngles (random);
        const auto direction = randomDirection (random);
        const auto rotated = rotate (angles, direction);

        rotator.updateRotMat (angles.yaw, angles.pitch, angles.roll, order);

        const auto sn3dActual = multiply (rotator, ref::sn3d (direction, order));
        const auto sn3dExpected = ref::sn3d (rotated, order);
        // The same matrix must serve N3D. The two normalisations differ by a factor that is
        // constant within a degree, and the matrix mixes channels of one degree only, so the
        // factor passes straight through.
        const auto n3dActual = multiply (rotator, ref::n3d (direction, order));
        const auto n3dExpected = ref::n3d (rotated, order);

        for (size_t k = 0; k < sn3dExpected.size(); ++k)
        {
            EXPECT_NEAR (sn3dActual[k], sn3dExpected[k], matrixTolerance)
                << "SN3D, trial " << trial << ", order " << order << ", ACN channel " << k
                << ", yaw " << angles.yaw << ", pitch " << angles.pitch << ", roll " << angles.roll;
            // N3D gains are up to sqrt (7), about 2.65, times the SN3D ones, and the error grows
            // with them.
            EXPECT_NEAR (n3dActual[k], n3dExpected[k], 3.0 * matrixTolerance)
                << "N3D, trial " << trial << ", order " << order << ", ACN channel " << k;
        }
    }
}

TEST (FieldTurn, EveryBandBlockIsOrthogonalAndNothingOutsideTheBlocksIsUsed)
{
    std::mt19937 random (99);
    FieldTurn<float> rotator;
    rotator.prepareToPlay (3, 64);

    for (int trial = 0; trial < 100; ++trial)
    {
        const auto angles = randomAngles (random);
        rotator.updateRotMat (angles.yaw, angles.pitch, angles.roll, 3);

        for (int l = 0; l <= 3; ++l)
        {
            // Band l occupies 2l + 1 channels from ACN l^2 on, so band 2 is channels 4 to 8.
            const int first = l * l, size = 2 * l + 1;
            for (int i = 0; i < size; ++i)
                for (int j = 0; j < size; ++j)
                {
                    // The dot product of rows i and j of the block must be 1 for a row with itself
                    // and 0 for two different rows. This means the rotation keeps the energy of
                    // each band.
                    double dot = 0.0;
                    for (int k = 0; k < size; ++k)
                        dot += (double) rotator.shMatrix[(size_t) (first + i)][(size_t) (first + k)]
                             * (double) rotator.shMatrix[(size_t) (first + j)][(size_t) (first + k)];
                    EXPECT_NEAR (dot, i == j ? 1.0 : 0.0, matrixTolerance) << "band " << l << ", rows " << i << ", " << j;
                }
        }

        // Entries that link two different degrees are compared exactly, not within a tolerance:
        // they must stay at zero, not merely come out small, through all the updates.
        for (size_t r = 0; r < 16; ++r)
            for (size_t c = 0; c < 16; ++c)
                if (ref::degreeOf ((int) r) != ref::degreeOf ((int) c))
                    EXPECT_EQ (rotator.shMatrix[r][c], 0.0f) << "entry " << r << ", " << c;
    }
}

TEST (FieldTurn, ZeroAnglesGiveTheIdentityForEveryBand)
{
    FieldTurn<float> rotator;
    rotator.prepareToPlay (3, 64);
    rotator.updateRotMat (0.0f, 0.0f, 0.0f, 3);

    for (size_t r = 0; r < 16; ++r)
        for (size_t c = 0; c < 16; ++c)
            EXPECT_NEAR (rotator.shMatrix[r][c], r == c ? 1.0 : 0.0, 1.0e-6) << "entry " << r << ", " << c;
}

// Before prepareToPlay the rotator is already a valid first-order one: 4 x 4 identities as both
// the current and the previous matrix, so there is nothing to ramp from. The values are set and
// not computed, hence the exact comparison.
TEST (FieldTurn, FreshRotatorHoldsIdentityMatricesAndNoResetOrientation)
{
    FieldTurn<float> rotator;
    EXPECT_EQ (rotator.matrixOrder, 1);
    ASSERT_EQ (rotator.shMatrix.size(), 4u);
    for (size_t r = 0; r < 4; ++r)
        for (size_t c = 0; c < 4; ++c)
        {
            EXPECT_EQ (rotator.shMatrix[r][c], r == c ? 1.0f : 0.0f);
            EXPECT_EQ (rotator.previousShMatrix[r][c], r == c ? 1.0f : 0.0f);
        }
    // All zeros is the state before any re-centre, which is not a rotation.
    // ResetOrientationIsZeroUntilTheFirstReCentre shows what reading it gives.
    for (const auto& row : rotator.resetMatrix)
        for (float v : row)
            EXPECT_EQ (v, 0.0f);
}

//==============================================================================
// Quarter turns about each axis, worked out by hand from the Cartesian forms of the SN3D
// harmonics (Y = y, Z = z, X = x; V = sqrt3 xy, T = sqrt3 yz, R = (3z^2 - 1) / 2,
// S = sqrt3 xz, U = sqrt3 / 2 (x^2 - y^2)) and the image of (x, y, z) under R:
// yaw 90 (x, y, z) -> (-y, x, z), pitch 90 -> (z, y, -x), roll 90 -> (x, -z, y).
struct QuarterTurnCase
{
    // Appears in the failure messages only.
    const char* name;
    Angles angles;
    double firstOrder[3][3];   // rows and columns Y, Z, X
    double secondOrder[5][5];  // rows and columns ACN 4 to 8
};

TEST (FieldTurn, QuarterTurnsPinTheSignConventions)
{
    const double h = std::sqrt (3.0) / 2.0;
    // Each row expresses a rotated harmonic in the unrotated ones. Yaw 90 makes the new y equal to
    // the old x, so row Y has its 1 in column X. Pitch 90 makes the new z equal to -x, so R
    // becomes (3x^2 - 1) / 2 = -0.5 R + h U, which is the third row of its second-order block.
    // Straight ahead confirms it: 0.25 + 0.75 = 1.
    const QuarterTurnCase cases[] = {
        { "yaw 90", { 90.0f, 0.0f, 0.0f },
          { { 0, 0, 1 }, { 0, 1, 0 }, { -1, 0, 0 } },
          { { -1, 0, 0, 0, 0 }, { 0, 0, 0, 1, 0 }, { 0, 0, 1, 0, 0 }, { 0, -1, 0, 0, 0 }, { 0, 0, 0, 0, -1 } } },
        { "pitch 90", { 0.0f, 90.0f, 0.0f },
          { { 1, 0, 0 }, { 0, 0, -1 }, { 0, 1, 0 } },
          { { 0, 1, 0, 0, 0 }, { -1, 0, 0, 0, 0 }, { 0, 0, -0.5, 0, h }, { 0, 0, 0, -1, 0 }, { 0, 0, h, 0, 0.5 } } },
        { "roll 90", { 0.0f, 0.0f, 90.0f },
          { { 0, -1, 0 }, { 1, 0, 0 }, { 0, 0, 1 } },
          { { 0, 0, 0, -1, 0 }, { 0, -1, 0, 0, 0 }, { 0, 0, -0.5, 0, -h }, { 1, 0, 0, 0, 0 }, { 0, 0, -h, 0, 0.5 } } },
    };

    for (const auto& c : cases)
    {
        FieldTurn<float> rotator;
        rotator.prepareToPlay (3, 64);
        rotator.updateRotMat (c.angles.yaw, c.angles.pitch, c.angles.roll, 2);

        // The offset of 1 skips the omnidirectional channel, which no rotation changes.
        for (size_t i = 0; i < 3; ++i)
            for (size_t j = 0; j < 3; ++j)
                EXPECT_NEAR (rotator.shMatrix[1 + i][1 + j], c.firstOrder[i][j], 1.0e-6)
                    << c.name << ", first-order entry " << i << ", " << j;

        // The second-order block starts at ACN 4.
        for (size_t i = 0; i < 5; ++i)
            for (size_t j = 0; j < 5; ++j)
                EXPECT_NEAR (rotator.shMatrix[4 + i][4 + j], c.secondOrder[i][j], 1.0e-6)
                    << c.name << ", second-order entry " << 4 + i << ", " << 4 + j;
    }
}

// Positive yaw turns the field to the left: a source at azimuth 0 must end at azimuth 90. A matrix
// transposed by mistake would send it to -90, which still passes the orthogonality test.
TEST (FieldTurn, YawOfNinetyTurnsAFrontSourceToTheLeft)
{
    FieldTurn<float> rotator;
    rotator.prepareToPlay (3, 64);
    rotator.updateRotMat (90.0f, 0.0f, 0.0f, 3);

    const auto actual = multiply (rotator, ref::sn3d (0.0, 0.0, 3));
    const auto expected = ref::sn3d (90.0, 0.0, 3);
    for (size_t k = 0; k < 16; ++k)
        EXPECT_NEAR (actual[k], expected[k], 1.0e-5) << "ACN channel " << k;
}

//==============================================================================
TEST (FieldTurn, ChangedStretchStartsAtTheOldCoefficientAndMovesLinearly)
{
    // Order 1, yaw 0 -> 90: the X input feeds Y through sin (yaw) and X through cos (yaw),
    // so Y ramps 0 -> 1 and X ramps 1 -> 0, reaching the end values at the next stretch.
    constexpr int numSamples = 256;
    FieldTurn<float> rotator;
    rotator.prepareToPlay (3, numSamples);
    // Without this the ramp's starting matrix would be whatever the rotator held before, and the
    // expected start values would rest on that.
    settle (rotator, { 0.0f, 0.0f, 0.0f }, 1);

    // Only channel 3, X, carries a signal, so the outputs show column X of the matrix directly.
    auto buffer = constantBuffer<float> ({ 0.0, 0.0, 0.0, 1.0 }, 4, numSamples);
    rotator.process (buffer, 0, numSamples, 1, 90.0f, 0.0f, 0.0f);

    // The first sample must use the old matrix alone. That is the identity here, so the values are
    // exact.
    EXPECT_EQ (buffer.getSample (1, 0), 0.0f);
    EXPECT_EQ (buffer.getSample (3, 0), 1.0f);
    for (int j = 0; j < numSamples; ++j)
    {
        // The divisor is the length, not the length minus one. The last sample reaches 255/256,
        // about 0.996, and the next stretch starts at 1, so the ramp continues across the boundary
        // in equal steps.
        const double fraction = (double) j / numSamples;
        EXPECT_NEAR (buffer.getSample (0, j), 0.0, 1.0e-7) << "sample " << j;
        EXPECT_NEAR (buffer.getSample (1, j), fraction, 1.0e-6) << "sample " << j;
        EXPECT_NEAR (buffer.getSample (2, j), 0.0, 1.0e-7) << "sample " << j;
        EXPECT_NEAR (buffer.getSample (3, j), 1.0 - fraction, 1.0e-6) << "sample " << j;
    }

    // Same angles again: the new matrix throughout.
    buffer = constantBuffer<float> ({ 0.0, 0.0, 0.0, 1.0 }, 4, numSamples);
    rotator.process (buffer, 0, numSamples, 1, 90.0f, 0.0f, 0.0f);
    for (int j = 0; j < numSamples; ++j)
    {
        EXPECT_NEAR (buffer.getSample (1, j), 1.0, 1.0e-6) << "sample " << j;
        EXPECT_NEAR (buffer.getSample (3, j), 0.0, 1.0e-6) << "sample " << j;
    }
}

TYPED_TEST (FieldTurnTyped, RampBlendsLinearlyBetweenTheGainsOfTheOldAndTheNewRotation)
{
    // A source at d, encoded at third order, rotated first by A, then by B. Across the
    // changed stretch every channel moves linearly from gains(A d) to gains(B d). The
    // stretch starts mid-buffer and is longer than the prepared block size.
    constexpr int prepared = 100, start = 7, numSamples = 333;
    // The two orientations differ in all three angles, so every channel except the omnidirectional
    // one has a general matrix row to blend.
    const Angles a { 20.0f, -35.0f, 50.0f }, b { -70.0f, 15.0f, 120.0f };
    const auto d = ref::toDirection (30.0, 40.0);
    const auto source = ref::sn3d (d, 3);
    const auto fromGains = ref::sn3d (rotate (a, d), 3);
    const auto toGains = ref::sn3d (rotate (b, d), 3);

    FieldTurn<TypeParam> rotator;
    rotator.prepareToPlay (3, prepared);
    settle (rotator, a, 3);

    auto buffer = constantBuffer<TypeParam> (source, 16, start + numSamples + 5);
    // With 333 samples against 100 prepared, the work cannot fit in a single prepared block. The
    // ramp must still run once over the whole stretch; one that restarted for each block would
    // miss the expected line.
    rotator.process (buffer, start, numSamples, 3, b.yaw, b.pitch, b.roll);

    for (int k = 0; k < 16; ++k)
    {
        // Samples before the start must be left bit for bit as they were, and the same goes for
        // the five after the end.
        for (int j = 0; j < start; ++j)
            EXPECT_EQ (buffer.getSample (k, j), (TypeParam) source[(size_t) k]) << "untouched sample " << j;

        for (int j = 0; j < numSamples; ++j)
        {
            const double fraction = (double) j / numSamples;
            const double expected = fromGains[(size_t) k] + fraction * (toGains[(size_t) k] - fromGains[(size_t) k]);
            ASSERT_NEAR (buffer.getSample (k, start + j), expected, matrixTolerance)
                << "ACN channel " << k << ", sample " << j;
        }

        for (int j = start + numSamples; j < buffer.getNumSamples(); ++j)
            EXPECT_EQ (buffer.getSample (k, j), (TypeParam) source[(size_t) k]) << "untouched sample " << j;
    }
}

TEST (FieldTurn, UnchangedAnglesApplyOneConstantMatrix)
{
    const Angles a { 33.0f, 12.0f, -75.0f };
    const auto d = ref::toDirection (-110.0, -20.0);

    FieldTurn<float> rotator;
    rotator.prepareToPlay (3, 128);
    // After settling, the next call finds the old and the new matrix equal, which is the case
    // under test.
    settle (rotator, a, 3);

    auto buffer = constantBuffer<float> (ref::sn3d (d, 3), 16, 128);
    rotator.process (buffer, 0, 128, 3, a.yaw, a.pitch, a.roll);

    const auto expected = ref::sn3d (rotate (a, d), 3);
    for (int k = 0; k < 16; ++k)
    {
        EXPECT_NEAR (buffer.getSample (k, 0), expected[(size_t) k], matrixTolerance) << "ACN channel " << k;
        // Constant input through one constant matrix must give identical samples, so this compares
        // exactly. A leftover ramp, however slight, would show as a difference.
        for (int j = 1; j < 128; ++j)
            ASSERT_EQ (buffer.getSample (k, j), buffer.getSample (k, 0)) << "ACN channel " << k << ", sample " << j;
    }
}

// A ramp needs two matrices of the same order. When the order changes there is no such pair, so
// the new matrix applies from sample 0 on.
TEST (FieldTurn, OrderChangeSwitchesMatricesWithoutRampAndSilencesChannelsAboveTheOrder)
{
    const Angles a { 10.0f, 20.0f, 30.0f }, b { -50.0f, 5.0f, 60.0f }, c { 140.0f, -45.0f, 0.0f };
    const auto d = ref::toDirection (75.0, 10.0);
    const auto source = ref::sn3d (d, 3);

    FieldTurn<float> rotator;
    rotator.prepareToPlay (3, 64);
    settle (rotator, a, 3);

    // Down to first order with new angles: the new rotation from the first sample on.
    auto buffer = constantBuffer<float> (source, 16, 64);
    rotator.process (buffer, 0, 64, 1, b.yaw, b.pitch, b.roll);
    EXPECT_EQ (rotator.matrixOrder, 1);

    const auto expectedB = ref::sn3d (rotate (b, d), 1);
    // Sample 0 is included on purpose: with a ramp it would still carry the gains of the earlier
    // angles.
    for (int j = 0; j < 64; ++j)
    {
        for (int k = 0; k < 4; ++k)
            ASSERT_NEAR (buffer.getSample (k, j), expectedB[(size_t) k], matrixTolerance) << "channel " << k << ", sample " << j;
        // Order 1 uses (1 + 1)^2 = 4 channels. The other 12 held third-order signal before the
        // call and must be cleared, or unrotated components would remain in the output.
        for (int k = 4; k < 16; ++k)
            ASSERT_EQ (buffer.getSample (k, j), 0.0f) << "channel " << k << ", sample " << j;
    }

    // Back up to third order with other angles: again no ramp.
    buffer = constantBuffer<float> (source, 16, 64);
    rotator.process (buffer, 0, 64, 3, c.yaw, c.pitch, c.roll);

    const auto expectedC = ref::sn3d (rotate (c, d), 3);
    for (int j = 0; j < 64; ++j)
        for (int k = 0; k < 16; ++k)
            ASSERT_NEAR (buffer.getSample (k, j), expectedC[(size_t) k], matrixTolerance) << "channel " << k << ", sample " << j;
}

TEST (FieldTurn, FirstOrderBufferOnAThirdOrderRotator)
{
    // A four-channel bus on a rotator prepared for third order.
    const Angles a { 60.0f, 0.0f, 0.0f };
    const auto d = ref::toDirection (0.0, 0.0);

    FieldTurn<float> rotator;
    rotator.prepareToPlay (3, 32);
    // Settled at order 1, so the call below sees neither an order change nor a ramp.
    settle (rotator, a, 1);

    auto buffer = constantBuffer<float> (ref::sn3d (d, 1), 4, 32);
    rotator.process (buffer, 0, 32, 1, a.yaw, a.pitch, a.roll);

    // Yaw 60 moves the front source to azimuth 60: Y = sin (60) = 0.866 and X = cos (60) = 0.5.
    const auto expected = ref::sn3d (60.0, 0.0, 1);
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR (buffer.getSample (k, 31), expected[(size_t) k], 1.0e-6) << "channel " << k;
}

TEST (FieldTurn, ProcessWithStoredAnglesAndOrder)
{
    // The form for owners that set yawAngle, pitchAngle, rollAngle and matrixOrder first.
    FieldTurn<double> rotator;
    rotator.prepareToPlay (3, 64);
    // Pitch and roll keep their initial values; the expected result needs them to be zero.
    rotator.yawAngle = -90.0f;
    rotator.matrixOrder = 2;
    // Called twice for the same reason as in settle: the second update makes the previous matrix
    // equal to the current one, so process has nothing to ramp and sample 0 is already fully
    // rotated.
    rotator.updateRotMat (rotator.yawAngle, rotator.pitchAngle, rotator.rollAngle, rotator.matrixOrder);
    rotator.updateRotMat (rotator.yawAngle, rotator.pitchAngle, rotator.rollAngle, rotator.matrixOrder);

    auto buffer = constantBuffer<double> (ref::sn3d (0.0, 0.0, 3), 16, 64);
    // This overload takes neither angles nor order; it applies the matrices as the updates above
    // left them.
    rotator.process (buffer, 64);

    const auto expected = ref::sn3d (-90.0, 0.0, 2);
    // The stored order 2 covers 9 channels, so the third-order part of the input, channels 9 to
    // 15, must come out silent.
    for (int k = 0; k < 16; ++k)
        EXPECT_NEAR (buffer.getSample (k, 0), k < 9 ? expected[(size_t) k] : 0.0, 1.0e-6) << "channel " << k;
}

TEST (FieldTurn, FourthOrderRotatesGainsAndProcessesLikeItsMatrix)
{
    // Beyond the closed-form reference: the library's own fourth-order harmonics, and the
    // per-coefficient path that rotates bands wider than seven channels.
    std::mt19937 random (4);
    FieldTurn<float> rotator;
    rotator.prepareToPlay (4, 40);
    std::vector<float> source, target;

    for (int trial = 0; trial < 50; ++trial)
    {
        const auto angles = randomAngles (random);
        const auto d = randomDirection (random);
        // The library takes azimuth and elevation in degrees, so both directions are converted
        // from Cartesian form first.
        const auto sourceAngles = ref::toAzimuthElevation (d);
        const auto targetAngles = ref::toAzimuthElevation (rotate (angles, d));
        AmbisonicsBase::ambiChannelsSN3D ((float) sourceAngles.azimuth, (float) sourceAngles.elevation, 4, source);
        AmbisonicsBase::ambiChannelsSN3D ((float) targetAngles.azimuth, (float) targetAngles.elevation, 4, target);

        settle (rotator, angles, 4);
        // Fourth order needs (4 + 1)^2 = 25 channels, the last nine of which form band 4. The 100
        // samples also exceed the 40 prepared.
        juce::AudioBuffer<float> buffer (25, 100);
        for (int k = 0; k < 25; ++k)
            std::fill (buffer.getWritePointer (k), buffer.getWritePointer (k) + 100, source[(size_t) k]);
        rotator.process (buffer, 0, 100, 4, angles.yaw, angles.pitch, angles.roll);

        for (int k = 0; k < 25; ++k)
        {
            // Looser than matrixTolerance because both sides come from single-precision harmonics,
            // whose own error grows for directions near a pole.
            EXPECT_NEAR (buffer.getSample (k, 0), target[(size_t) k], 1.0e-4) << "trial " << trial << ", ACN channel " << k;
            // The last sample lies well past the prepared length and must still equal the first
            // exactly, so no block may treat the matrix differently.
            EXPECT_EQ (buffer.getSample (k, 99), buffer.getSample (k, 0)) << "trial " << trial << ", ACN channel " << k;
        }
    }
}

//==============================================================================
TYPED_TEST (FieldTurnTyped, StretchLongerThanThePreparedBlockEqualsOnePreparedForTheWholeLength)
{
    constexpr int length = 1000;
    const Angles a { 5.0f, 10.0f, 15.0f }, b { 95.0f, -40.0f, 170.0f };

    // 50 is no multiple of the rotator's internal tile, so pieces and tiles do not line up.
    for (int preparedSmall : { 50, 64, 999 })
    {
        FieldTurn<TypeParam> small, whole;
        small.prepareToPlay (3, preparedSmall);
        whole.prepareToPlay (3, length);
        settle (small, a, 3);
        settle (whole, a, 3);

        // The first pass ramps from a to b and the second holds b, so both ways of processing are
        // compared, and the second also shows that the two rotators ended in the same state.
        for (const auto& angles : { b, b })  // a changed stretch, then an unchanged one
        {
            // Both buffers use seed 7 and therefore start out identical.
            auto viaPieces = noiseBuffer<TypeParam> (16, length, 7);
            auto inOneGo = noiseBuffer<TypeParam> (16, length, 7);
            small.process (viaPieces, 0, length, 3, angles.yaw, angles.pitch, angles.roll);
            whole.process (inOneGo, 0, length, 3, angles.yaw, angles.pitch, angles.roll);

            // Exact equality means the place where a stretch is divided must not influence the
            // arithmetic: a sample's ramp position has to follow from its place in the whole
            // stretch. At 999 prepared, just one sample is left over for a second piece.
            for (int k = 0; k < 16; ++k)
                for (int j = 0; j < length; ++j)
                    ASSERT_EQ (viaPieces.getSample (k, j), inOneGo.getSample (k, j))
                        << "prepared " << preparedSmall << ", channel " << k << ", sample " << j;
        }
    }
}

TEST (FieldTurn, ProcessAllocatesNothing)
{
    FieldTurn<float> rotator;
    rotator.prepareToPlay (3, 512);
    auto buffer = noiseBuffer<float> (16, 2048, 3);
    // Done before the counter exists, so the re-centre itself is not measured; the counted part
    // starts with a new reset matrix waiting to be read.
    rotator.setResetYawPitchRoll (10.0f, 20.0f, 30.0f);

    AllocationCounter counter;
    rotator.process (buffer, 0, 512, 3, 10.0f, 0.0f, 0.0f);     // changed
    rotator.process (buffer, 0, 512, 3, 10.0f, 0.0f, 0.0f);     // unchanged
    // Also starts mid-buffer, and the next call switches back to order 3, so a change of order is
    // counted in both directions.
    rotator.process (buffer, 100, 300, 1, 10.0f, 0.0f, 0.0f);   // order change
    rotator.process (buffer, 0, 2048, 3, 20.0f, 5.0f, 1.0f);    // longer than prepared, changed
    rotator.process (buffer, 0, 2048, 3, 20.0f, 5.0f, 1.0f);    // longer than prepared, unchanged
    // An empty stretch with new angles must be accepted as well.
    rotator.process (buffer, 0, 0, 3, 30.0f, 5.0f, 1.0f);       // empty
    rotator.updateRotMat (1.0f, 2.0f, 3.0f, 3);
    const auto relative = rotator.getResetYawPitchRoll (1.0f, 2.0f, 3.0f);
    // Read before the checks that follow, as building test messages may allocate.
    EXPECT_EQ (counter.count(), 0u);
    EXPECT_TRUE (std::isfinite (relative.yaw));
}

//==============================================================================
TEST (FieldTurn, ResetOrientationIsZeroUntilTheFirstReCentre)
{
    FieldTurn<float> rotator;
    for (const auto& a : { Angles { 0.0f, 0.0f, 0.0f }, Angles { 30.0f, 10.0f, -20.0f }, Angles { -170.0f, 80.0f, 95.0f } })
    {
        const auto relative = rotator.getResetYawPitchRoll (a.yaw, a.pitch, a.roll);
        EXPECT_EQ (relative.yaw, 0.0f);
        EXPECT_EQ (relative.pitch, 0.0f);
        EXPECT_EQ (relative.roll, 0.0f);
    }
}

TEST (FieldTurn, ResetOrientationExamples)
{
    {
        FieldTurn<float> rotator;
        rotator.setResetYawPitchRoll (30.0f, 0.0f, 0.0f);
        // The result is the turn that leads from the current orientation back to the centre: 30 -
        // 40 = -10.
        const auto relative = rotator.getResetYawPitchRoll (40.0f, 0.0f, 0.0f);
        EXPECT_NEAR (relative.yaw, -10.0f, 1.0e-4f);
        EXPECT_NEAR (relative.pitch, 0.0f, 1.0e-4f);
        EXPECT_NEAR (relative.roll, 0.0f, 1.0e-4f);
    }

    // Asking at the centre itself must give zero. Pitch -89 is close to the point where yaw and
    // roll turn about the same axis and small errors in the matrix grow in the angles, hence the
    // wider tolerance of 1e-3.
    for (const auto& a : { Angles { 30.0f, 10.0f, -20.0f }, Angles { -120.0f, 45.0f, 170.0f }, Angles { 0.0f, -89.0f, 0.0f } })
    {
        FieldTurn<float> rotator;
        rotator.setResetYawPitchRoll (a.yaw, a.pitch, a.roll);
        const auto relative = rotator.getResetYawPitchRoll (a.yaw, a.pitch, a.roll);
        EXPECT_NEAR (relative.yaw, 0.0f, 1.0e-3f) << a.yaw << ", " << a.pitch << ", " << a.roll;
        EXPECT_NEAR (relative.pitch, 0.0f, 1.0e-3f);
        EXPECT_NEAR (relative.roll, 0.0f, 1.0e-3f);
    }

    {
        // Re-centred at the zero orientation: the angles come back negated.
        FieldTurn<float> rotator;
        rotator.setResetYawPitchRoll (0.0f, 0.0f, 0.0f);
        // With three non-zero angles this also fixes their order. The inverse of Rx(r) * Ry(p) *
        // Rz(y) is Rz(-y) * Ry(-p) * Rx(-r), so the negated angles describe the way back when roll
        // is applied first and yaw last.
        const auto relative = rotator.getResetYawPitchRoll (25.0f, -15.0f, 40.0f);
        EXPECT_NEAR (relative.yaw, -25.0f, 1.0e-3f);
        EXPECT_NEAR (relative.pitch, 15.0f, 1.0e-3f);
        EXPECT_NEAR (relative.roll, -40.0f, 1.0e-3f);
    }

    {
        // A later re-centre replaces the earlier one.
        FieldTurn<float> rotator;
        rotator.setResetYawPitchRoll (30.0f, 0.0f, 0.0f);
        // Reads once in between, so that the first matrix has been taken up before it is replaced.
        rotator.getResetYawPitchRoll (0.0f, 0.0f, 0.0f);
        rotator.setResetYawPitchRoll (50.0f, 0.0f, 0.0f);
        // Two re-centres with no read between them: the last one must win, not the first one
        // waiting.
        rotator.setResetYawPitchRoll (-20.0f, 0.0f, 0.0f);
        EXPECT_NEAR (rotator.getResetYawPitchRoll (0.0f, 0.0f, 0.0f).yaw, -20.0f, 1.0e-4f);
        // The second read finds no newer matrix and must still answer from the last one.
        EXPECT_NEAR (rotator.getResetYawPitchRoll (0.0f, 0.0f, 0.0f).yaw, -20.0f, 1.0e-4f);
    }
}

TEST (FieldTurn, AudioThreadNeverSeesAHalfWrittenResetMatrix)
{
    // One thread keeps re-centring at two orientations in turn while another reads. Every
    // read must match one of the two complete matrices; a mixture of their rows would not.
    FieldTurn<float> rotator;
    const Angles first { 30.0f, 10.0f, -20.0f }, second { -100.0f, -50.0f, 140.0f };
    // With the probe at the first orientation, a read against the first matrix gives zero angles,
    // and one against the second gives relativeToSecond. The two answers are far apart, so each
    // read can be assigned to one of them.
    const Angles probe = first;

    // Measured while there is just one thread, so it is a dependable reference. The rotator is
    // then put back to the first orientation, which makes reads valid even before the writer has
    // started.
    rotator.setResetYawPitchRoll (second.yaw, second.pitch, second.roll);
    const auto relativeToSecond = rotator.getResetYawPitchRoll (probe.yaw, probe.pitch, probe.roll);
    rotator.setResetYawPitchRoll (first.yaw, first.pitch, first.roll);

    std::atomic<bool> stop { false };
    std::thread writer ([&]
    {
        // The count bounds the writer if the reader is slow, and the flag ends it early if the
        // reader finishes first.
        for (int i = 0; i < 200000 && ! stop.load(); ++i)
        {
            const auto& a = (i % 2 == 0) ? second : first;
            rotator.setResetYawPitchRoll (a.yaw, a.pitch, a.roll);
        }
    });

    // Counted and checked once at the end, so a failure does not print up to 200000 messages.
    int mismatches = 0;
    for (int i = 0; i < 200000; ++i)
    {
        const auto r = rotator.getResetYawPitchRoll (probe.yaw, probe.pitch, probe.roll);
        const bool isFirst = std::abs (r.yaw) < 1.0e-3f && std::abs (r.pitch) < 1.0e-3f && std::abs (r.roll) < 1.0e-3f;
        const bool isSecond = std::abs (r.yaw - relativeToSecond.yaw) < 1.0e-3f
                           && std::abs (r.pitch - relativeToSecond.pitch) < 1.0e-3f
                           && std::abs (r.roll - relativeToSecond.roll) < 1.0e-3f;
        if (! (isFirst || isSecond))
            ++mismatches;
    }

    stop = true;
    // The thread must be joined before the rotator and the flag it refers to go out of scope, and
    // destroying a thread that is still joinable ends the program. An ASSERT that returned between
    // its start and this line would do just that.
    writer.join();
    EXPECT_EQ (mismatches, 0);
}
