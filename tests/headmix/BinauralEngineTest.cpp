#include "BinauralEngine.h"
#include "ConversionBudget.h"
#include "HrirConversion.h"

#include "BoundedChild.h"
#include "HeadMixTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace HeadMixTest;

TEST (BinauralEngine, TransformSizeHoldsResponseAndBlock)
{
    struct Case { int length; int fftSize; };
    for (const auto c : { Case { 256, 2048 }, Case { 1025, 2048 }, Case { 1026, 4096 } })
    {
        SyntheticSource source (sphereGrid(), c.length, [] (int, int, int n) { return n == 0 ? 1.0f : 0.0f; });
        BinauralEngine engine;
        engine.engineBlockSize = 1024;
        engine.initialiseEngine (source);
        ASSERT_TRUE (engine.isInitialised);
        EXPECT_EQ (engine.filterLength, c.length);
        EXPECT_EQ (engine.fftSize, c.fftSize) << c.length;
    }

    // A conversion's transform holds 32 times the response too: the smallest power of
    // two from 32 x 512 = 16384 on, from 32 x 2230 = 71360 on.
    EXPECT_EQ (BinauralEngine::transformSize (512, 1024, 32), 16384);
    EXPECT_EQ (BinauralEngine::transformSize (513, 1024, 32), 32768);
    EXPECT_EQ (BinauralEngine::transformSize (2230, 1024, 32), 131072);
    EXPECT_EQ (BinauralEngine::transformSize (16, 1024, 32), 2048) << "never less than the block needs";
}

TEST (BinauralEngine, IdenticalMeasurementsGiveThatResponseInEveryDirection)
{
    const auto h = [] (int, int ear, int n) { return (float) (std::exp (-0.1 * n) * std::cos (0.7 * n + ear)); };
    SyntheticSource source (sphereGrid(), 64, h);
    BinauralEngine engine;
    engine.initialiseEngine (source);
    ASSERT_TRUE (engine.isInitialised);

    juce::Random random (5);
    for (int trial = 0; trial < 20; ++trial)
    {
        auto& slot = engine.sourceSlots[(size_t) trial];
        slot.sourceAzimuth = (random.nextFloat() * 2.0f - 1.0f) * juce::MathConstants<float>::pi;
        slot.sourceElevation = (random.nextFloat() - 0.5f) * juce::MathConstants<float>::pi;
        engine.updateHRTF (trial);

        for (int n = 0; n < 64; ++n)
        {
            ASSERT_NEAR (slot.hrirLeft[(size_t) n], h (0, 0, n), 1.0e-4) << "trial " << trial << " sample " << n;
            ASSERT_NEAR (slot.hrirRight[(size_t) n], h (0, 1, n), 1.0e-4) << "trial " << trial << " sample " << n;
        }
    }
}

TEST (BinauralEngine, SlotAtAMeasuredDirectionReproducesTheKemarMeasurement)
{
    SofaFileSource source (kemarPath());
    std::string error;
    const auto measured = source.readAll (44100.0, error, {});
    ASSERT_TRUE (measured.has_value()) << error;

    BinauralEngine engine;
    engine.initialiseEngine (kemarPath());
    ASSERT_TRUE (engine.isInitialised);
    ASSERT_EQ (engine.filterLength, measured->filterLength);

    for (const int m : { 0, 123, 400, measured->size() - 1 })
    {
        const auto& p = measured->positions[(size_t) m];
        auto& slot = engine.sourceSlots[5];
        slot.sourceAzimuth = std::atan2 (p[1], p[0]);
        slot.sourceElevation = std::atan2 (p[2], std::sqrt (p[0] * p[0] + p[1] * p[1]));
        engine.updateHRTF (5);

        for (int ear = 0; ear < 2; ++ear)
        {
            const float* expected = measured->response (m, ear);
            const auto& actual = ear == 0 ? slot.hrirLeft : slot.hrirRight;
            float peak = 0.0f;
            for (int n = 0; n < engine.filterLength; ++n)
                peak = std::max (peak, std::abs (expected[n]));
            for (int n = 0; n < engine.filterLength; ++n)
                ASSERT_NEAR (actual[(size_t) n], expected[n], 2.0e-3f * peak) << "measurement " << m << " ear " << ear << " sample " << n;
        }
    }
}

TEST (BinauralEngine, FlatFacesOfTheHullAreCutTheSameWayWhateverTheOrderOfTheDirections)
{
    // A face of the hull with more than three corners on one plane can be cut into
    // triangles in more than one way: each of a cube's square faces in two, each
    // quadrilateral of an equiangular grid in two, the disc of a lowest ring (nothing
    // measured beneath it) in many. Listed in any order, the same directions give the same
    // triangles of the same directions, in the same order, corners included; each point is
    // a corner (a closed surface of V corners cut into triangles has 2V - 4 of them).
    std::vector<std::array<float, 3>> cube;
    for (const int a : { 45, 135, 225, 315 })
        for (const double e : { -35.26439, 35.26439 })
            cube.push_back (cartesian (a, e));

    std::vector<std::array<float, 3>> grid;
    for (int e = -80; e <= 80; e += 10)
        for (int a = 0; a < 360; a += 10)
            grid.push_back (cartesian (a, e));
    grid.push_back (cartesian (0, 90));
    grid.push_back (cartesian (0, -90));

    std::vector<std::array<float, 3>> rings;  // a ring at -40 degrees, the lowest
    for (const int e : { -40, 0, 40 })
        for (int a = 0; a < 360; a += 30)
            rings.push_back (cartesian (a, e));
    rings.push_back (cartesian (0, 90));

    const auto impulse = [] (int, int, int n) { return n == 0 ? 1.0f : 0.0f; };

    using Triangle = std::array<std::array<double, 3>, 3>;
    const auto trianglesOf = [&] (const std::vector<std::array<float, 3>>& points)
    {
        SyntheticSource source (points, 8, impulse);
        BinauralEngine engine;
        engine.initialiseEngine (source);
        EXPECT_TRUE (engine.isInitialised) << engine.error;

        std::vector<Triangle> triangles;
        for (size_t t = 0; t + 2 < engine.hullTriangles.size(); t += 3)
            triangles.push_back ({ engine.measurementDirections[engine.hullTriangles[t]],
                                   engine.measurementDirections[engine.hullTriangles[t + 1]],
                                   engine.measurementDirections[engine.hullTriangles[t + 2]] });
        return triangles;
    };

    const struct
    {
        const char* what;
        const std::vector<std::array<float, 3>>& points;
    } rows[] = { { "a cube", cube }, { "a 10-degree grid", grid }, { "rings above a lowest ring", rings } };

    for (const auto& row : rows)
    {
        const auto listed = trianglesOf (row.points);
        EXPECT_EQ (listed.size(), 2 * row.points.size() - 4) << row.what;

        auto reversed = row.points;
        std::reverse (reversed.begin(), reversed.end());
        EXPECT_TRUE (trianglesOf (reversed) == listed) << row.what << ", reversed";

        for (const unsigned seed : { 1u, 2u, 3u })
        {
            auto shuffled = row.points;
            std::mt19937 random (seed);
            std::shuffle (shuffled.begin(), shuffled.end(), random);
            EXPECT_TRUE (trianglesOf (shuffled) == listed) << row.what << ", shuffled with seed " << seed;
        }
    }
}

TEST (BinauralEngine, ADirectionGivenTwiceTakesTheMeasurementListedFirst)
{
    // A cube's corners with the first corner listed once more, carrying another response:
    // in whatever order, the cube's triangles, and at that corner the response of the copy
    // that comes first in the list.
    struct Measurement
    {
        std::array<float, 3> position;
        float height;  // of its impulse
    };
    std::vector<Measurement> measurements;
    for (const int a : { 45, 135, 225, 315 })
        for (const double e : { -35.26439, 35.26439 })
            measurements.push_back ({ cartesian (a, e), 1.0f });
    measurements.push_back ({ cartesian (45, -35.26439, 3.0), 2.0f });  // corner 0 again, further away

    for (unsigned seed = 0; seed < 6; ++seed)
    {
        auto listed = measurements;
        if (seed == 1)
            std::reverse (listed.begin(), listed.end());
        else if (seed > 1)
            std::shuffle (listed.begin(), listed.end(), std::mt19937 (seed));

        std::vector<std::array<float, 3>> points;
        for (const auto& m : listed)
            points.push_back (m.position);
        SyntheticSource source (points, 8, [&] (int m, int, int n) { return n == 0 ? listed[(size_t) m].height : 0.0f; });
        BinauralEngine engine;
        engine.initialiseEngine (source);
        ASSERT_TRUE (engine.isInitialised) << engine.error;
        EXPECT_EQ (engine.hullTriangles.size(), 3u * 12u) << seed;

        const auto first = std::find_if (listed.begin(), listed.end(), [] (const Measurement& m) { return m.position[2] < 0.0f && m.position[0] > 0.0f && m.position[1] > 0.0f; });
        auto& slot = engine.sourceSlots[0];
        slot.sourceAzimuth = 45.0f * juce::MathConstants<float>::pi / 180.0f;
        slot.sourceElevation = -35.26439f * juce::MathConstants<float>::pi / 180.0f;
        engine.updateHRTF (0);
        EXPECT_NEAR (slot.hrirLeft[0], first->height, 1.0e-3f) << seed;
    }
}

TEST (BinauralEngine, InverseMatrixOfIdentityAndOfASingularMatrix)
{
    const std::array<std::array<float, 3>, 3> identity { { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } } };
    EXPECT_EQ (BinauralEngine::inverseMatrix (identity), identity);

    const std::array<std::array<float, 3>, 3> twoEqualRows { { { 1, 2, 3 }, { 4, 5, 6 }, { 1, 2, 3 } } };
    const std::array<std::array<float, 3>, 3> zeros {};
    EXPECT_EQ (BinauralEngine::inverseMatrix (twoEqualRows), zeros);

    const std::array<std::array<float, 3>, 3> m { { { 2, 0, 1 }, { 1, 3, 0 }, { 0, 1, 4 } } };
    const auto inverse = BinauralEngine::inverseMatrix (m);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
        {
            float sum = 0.0f;
            for (int k = 0; k < 3; ++k)
                sum += m[(size_t) r][(size_t) k] * inverse[(size_t) k][(size_t) c];
            EXPECT_NEAR (sum, r == c ? 1.0f : 0.0f, 1.0e-6f);
        }
}

TEST (BinauralEngine, MeasurementsThatDoNotSurroundTheHeadAreRefused)
{
    const auto impulse = [] (int, int, int n) { return n == 0 ? 1.0f : 0.0f; };

    const auto ring = [] (double elevation)
    {
        std::vector<std::array<float, 3>> points;
        for (int a = 0; a < 360; a += 15)
            points.push_back (cartesian (a, elevation));
        return points;
    };

    // Every 15 degrees of azimuth at elevations from `lowest` up to 75, and the top: the
    // centre then lies sin (-lowest) deep inside the hull (the plane of the lowest ring).
    const auto cap = [] (double lowest)
    {
        std::vector<std::array<float, 3>> points;
        for (double e = lowest; e <= 75.0; e += 15.0)
            for (int a = 0; a < 360; a += 15)
                points.push_back (cartesian (a, e));
        points.push_back (cartesian (0, 90));
        return points;
    };

    std::vector<std::array<float, 3>> tilted;  // a great circle: all points on a plane through the centre
    for (int a = 0; a < 360; a += 15)
        tilted.push_back ({ (float) std::cos (a * 0.0174533), (float) (0.5 * std::sin (a * 0.0174533)),
                            (float) (0.8660254 * std::sin (a * 0.0174533)) });

    auto thirtyDegrees = ring (30.0);  // a circle of latitude, two rings a hair apart
    for (int a = 0; a < 360; a += 15)
        thirtyDegrees.push_back (cartesian (a + 7.5, 30.001));

    struct Row
    {
        const char* what;
        std::vector<std::array<float, 3>> points;
        bool accepted;
    };
    const Row rows[] = {
        { "the horizontal circle", ring (0.0), false },
        { "a tilted great circle", tilted, false },
        { "three directions", { cartesian (0, 0), cartesian (90, 0), cartesian (0, 90) }, false },
        { "a point at the centre", { { 0, 0, 0 }, cartesian (90, 0), cartesian (0, 90), cartesian (0, -90), cartesian (180, 0) }, false },
        { "circles at 30 degrees of elevation", thirtyDegrees, false },
        { "the upper half", cap (0.0), false },
        { "down to 3 degrees below the horizon", cap (-3.0), false },
        { "down to 20 degrees below the horizon", cap (-20.0), true },
        { "the whole sphere", sphereGrid(), true },
    };

    for (const auto& row : rows)
    {
        SyntheticSource source (row.points, 16, impulse);
        BinauralEngine engine;
        engine.initialiseEngine (source);
        EXPECT_EQ (engine.isInitialised, row.accepted) << row.what << ": " << engine.error;
        EXPECT_EQ (engine.error.empty(), row.accepted) << row.what << ": " << engine.error;
    }
}

TEST (BinauralEngine, UnreadableFilesLeaveItNotSetUp)
{
    HeadMixTest::TemporaryFolder temporary;
    const auto notSofa = temporary.folder.getChildFile ("text.sofa");
    notSofa.replaceWithText ("not a measurement");

    BinauralEngine engine;
    engine.initialiseEngine (notSofa.getFullPathName().toRawUTF8());
    EXPECT_FALSE (engine.isInitialised);
    EXPECT_FALSE (engine.error.empty());

    // Missing file, folder, null and empty path: nothing happens.
    engine.error.clear();
    const std::string folderPath = temporary.folder.getFullPathName().toStdString();
    for (const char* path : { "/nonexistent/file.sofa", folderPath.c_str(), (const char*) nullptr, "" })
    {
        engine.initialiseEngine (path);
        EXPECT_FALSE (engine.isInitialised);
        EXPECT_TRUE (engine.error.empty());
    }
}

TEST (BinauralEngine, ATinyTriangleOfMeasurementsInterpolatesItsCorners)
{
    // Three measurements a hundredth of a degree apart beside a grid over the sphere: the
    // determinant of their triangle lies below the rounding of its terms in float. Each
    // direction inside takes its gains from that triangle: impulses of 1, 2 and 4 at the
    // corners (3 everywhere else) give an impulse of the gains' mix of them.
    auto points = sphereGrid();
    const std::array<std::array<double, 2>, 3> corners { { { 10.0, 20.0 }, { 10.01, 20.0 }, { 10.0, 20.01 } } };
    const float heights[3] = { 1.0f, 2.0f, 4.0f };
    const int first = (int) points.size();
    for (const auto& c : corners)
        points.push_back (cartesian (c[0], c[1]));

    SyntheticSource source (points, 32, [&] (int m, int, int n)
    {
        return n != 0 ? 0.0f : (m >= first ? heights[m - first] : 3.0f);
    });
    BinauralEngine engine;
    engine.initialiseEngine (source);
    ASSERT_TRUE (engine.isInitialised) << engine.error;

    const double mixes[][3] = { { 1.0 / 3, 1.0 / 3, 1.0 / 3 }, { 0.7, 0.2, 0.1 }, { 0.1, 0.15, 0.75 } };
    for (const auto& g : mixes)
    {
        // The direction of g1 a + g2 b + g3 c, whose gains in the triangle are g.
        double d[3] = {};
        for (int i = 0; i < 3; ++i)
        {
            const auto p = cartesian (corners[(size_t) i][0], corners[(size_t) i][1]);
            for (int k = 0; k < 3; ++k)
                d[k] += g[i] * (double) p[(size_t) k];
        }

        auto& slot = engine.sourceSlots[0];
        slot.sourceAzimuth = (float) std::atan2 (d[1], d[0]);
        slot.sourceElevation = (float) std::atan2 (d[2], std::hypot (d[0], d[1]));
        engine.updateHRTF (0);

        const double expected = g[0] * heights[0] + g[1] * heights[1] + g[2] * heights[2];
        EXPECT_NEAR (slot.hrirLeft[0], expected, 0.02) << g[0] << " " << g[1] << " " << g[2];
        EXPECT_NEAR (slot.hrirRight[0], expected, 0.02) << g[0] << " " << g[1] << " " << g[2];
    }
}

TEST (BinauralEngine, TransformSizesGrowWithTheResponsesUpToTheLargestTransformAndNoFurther)
{
    // The smallest power of two of at least 32 times the length, up to 2^30 points; for
    // longer responses none, whose memory counts as endless. In a child, since a size
    // doubled past the ints never grows again.
    const auto outcome = BoundedChild::run ([]
    {
        int wrong = 0;

        // From 32 samples on, 32 times the length (a power of two) also holds a block.
        for (int log2 = 5; log2 <= 28; ++log2)
        {
            const int length = 1 << log2;
            const auto size = (juce::int64) BinauralEngine::transformSize (length, 512, 32);
            const auto expected = (juce::int64) 32 * length;
            const bool fits = expected <= ((juce::int64) 1 << 30);

            if (fits ? size != expected : BinauralEngine::bytesToSetUp (3.0, 3.0, length, (int) size) < 1.0e300)
                ++wrong;
        }

        // A file of two responses of 4 Mi samples at 8 kHz: at 192 kHz each is some 10^8
        // samples, a transform of 2^32 points.
        if (ConversionBudget::bytesToConvert (2.0, 2.0, 4194304.0, 8000.0) < 1.0e300)
            ++wrong;

        return wrong;
    }, 20);

    EXPECT_TRUE (outcome.succeeded()) << outcome.describe();
}
