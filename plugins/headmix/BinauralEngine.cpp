#include "BinauralEngine.h"

#include "ConvexHull.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <tuple>

namespace
{
    /** Qhull's working memory per point of a hull on the sphere, with room: some 600
        bytes were measured for 10,000 to 200,000 points. */
    constexpr double hullBytesPerPoint = 1024.0;

    using Matrix = std::array<std::array<float, 3>, 3>;
    using ExactMatrix = std::array<std::array<double, 3>, 3>;

    /** A triangle's inverse matrix in float and in double, and which of them its gains
        are computed with. */
    struct TriangleInverse
    {
        Matrix single;
        ExactMatrix exact;
        bool inDouble = false;
    };

    /** Gains computed in float are off by up to some 3 x 2^-24 times the inverse's largest
        entry: up to this entry, below 5e-5 of a gain (the triangles of measurements a few
        degrees apart; KEMAR's thinnest gives 246). A thin or tiny triangle beyond it
        (corners a fraction of a degree apart) has its gains computed in double, or a
        direction inside could fall outside it and inside a neighbour. */
    constexpr double largestFloatInverseEntry = 256.0;

    /** The inverse of a triangle's matrix (its corners' unit vectors as rows), or nothing
        when its corners lie on a plane through the centre (the determinant is 0). */
    std::optional<TriangleInverse> invertIfRegular (const Matrix& rows)
    {
        double m[3][3];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                m[r][c] = (double) rows[(size_t) r][(size_t) c];

        // Cofactors: the inverse is their transpose over the determinant.
        double cofactor[3][3];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
            {
                const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
                cofactor[r][c] = m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1];
            }

        const double det = m[0][0] * cofactor[0][0] + m[0][1] * cofactor[0][1] + m[0][2] * cofactor[0][2];

        if (det == 0.0 || ! std::isfinite (det))
            return std::nullopt;

        TriangleInverse inverse;
        double largest = 0.0;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
            {
                inverse.exact[(size_t) r][(size_t) c] = cofactor[c][r] / det;
                largest = std::max (largest, std::abs (cofactor[c][r] / det));
            }

        inverse.single = BinauralEngine::inverseMatrix (rows);
        inverse.inDouble = ! (largest <= largestFloatInverseEntry);

        if (inverse.inDouble)
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    inverse.single[(size_t) r][(size_t) c] = (float) inverse.exact[(size_t) r][(size_t) c];

        return inverse;
    }
}

BinauralEngine::BinauralEngine()
    : sourceSlots ((size_t) numSlots)
{
}

void BinauralEngine::initialiseEngine (const char* path)
{
    if (path == nullptr || *path == 0)
        return;

    const juce::File file (juce::String::fromUTF8 (path));

    if (! file.existsAsFile())
        return;

    SofaFileSource source (path);
    initialiseEngine (source);
}

void BinauralEngine::initialiseEngine (MeasurementSource& source, const std::function<bool()>& shouldStop)
{
    isInitialised = setUp (source, nullptr, shouldStop);
}

void BinauralEngine::initialiseEngine (MeasurementSource& source, const std::vector<Direction>& directions,
                                       const std::function<bool()>& shouldStop)
{
    isInitialised = setUp (source, &directions, shouldStop);
}

void BinauralEngine::close()
{
    isInitialised = false;
}

void BinauralEngine::release()
{
    close();
    held = {};
    std::vector<int>().swap (rowOf);
    fft.reset();
    std::vector<double>().swap (magnitudeSum);
    std::vector<double>().swap (phaseSum);
    for (auto& slot : sourceSlots)
    {
        std::vector<float>().swap (slot.hrirLeft);
        std::vector<float>().swap (slot.hrirRight);
    }
    measurementsHeld = 0;
}

int BinauralEngine::transformSize (int length, int blockSize, int factor) noexcept
{
    const double needed = std::max ((double) length + blockSize - 1.0, (double) factor * length);

    // Beyond 2^30 points no transform is made (bytesToSetUp counts it as endless memory);
    // doubling further would leave the ints.
    if (! (needed <= (double) (1 << 30)))
        return std::numeric_limits<int>::max();

    int size = 1;
    while (size < needed)
        size <<= 1;
    return size;
}

double BinauralEngine::bytesToSetUp (double measurements, double heldMeasurements, int length, int size) noexcept
{
    if (length < 0 || length > (1 << 28) || size < 1 || size > (1 << 30))
        return std::numeric_limits<double>::infinity();

    const double m = measurements, n = (double) size;

    // Positions as the source hands them over, directions (the new and the kept), their
    // angles, their order for the hull and the directions in that order, Qhull's working
    // structures and the triangles taken from it: some two per measurement, each with
    // three corners and its inverse in float and in double, in vectors that may have grown
    // to twice that; the place of each measurement among those read.
    const double hull = m * (12.0 + 2.0 * 24.0 + 16.0 + 8.0 + 24.0 + hullBytesPerPoint
                             + 2.0 * (3.0 * 8.0 + 36.0 + 72.0) * 2.0 + 4.0);

    // The responses read (positions and two ears each).
    const double responses = heldMeasurements * (12.0 + 2.0 * length * 4.0);

    // The transform's work arrays and plans, the two sums of its bins in double, and the
    // slots' responses.
    const double fixed = 64.0 * n + 2.0 * (n / 2.0 + 1.0) * 8.0 + (double) numSlots * 2.0 * length * 4.0;

    return hull + responses + fixed;
}

namespace
{
    constexpr double toDegrees = 180.0 / juce::MathConstants<double>::pi;

    /** The azimuth (0 to 360, 0 at the poles) and elevation of a position, in degrees
        rounded to hundredths: the same numbers for one direction however it is written. */
    std::array<double, 2> anglesOf (const std::array<float, 3>& p) noexcept
    {
        const double x = p[0], y = p[1], z = p[2];

        // Hundredths of a degree: far finer than any measurement grid, far coarser than
        // the rounding of a float position (some 1e-5 degrees).
        double azimuth = std::round (std::atan2 (y, x) * toDegrees * 100.0) / 100.0;
        const double elevation = std::round (std::atan2 (z, std::sqrt (x * x + y * y)) * toDegrees * 100.0) / 100.0;

        if (azimuth < 0.0)
            azimuth += 360.0;
        if (azimuth >= 360.0 || std::abs (elevation) == 90.0)
            azimuth = 0.0;

        return { azimuth, elevation };
    }

    std::array<double, 3> unitVector (const std::array<double, 2>& angles) noexcept
    {
        const double a = angles[0] / toDegrees, e = angles[1] / toDegrees;
        return { std::cos (a) * std::cos (e), std::sin (a) * std::cos (e), std::sin (e) };
    }
}

std::array<double, 3> BinauralEngine::directionOf (const std::array<float, 3>& p) noexcept
{
    return unitVector (anglesOf (p));
}

bool BinauralEngine::triangulate (const std::vector<std::array<float, 3>>& positions)
{
    std::vector<std::array<double, 2>> angles (positions.size());
    std::vector<std::array<double, 3>> directions (positions.size());
    for (size_t m = 0; m < positions.size(); ++m)
    {
        angles[m] = anglesOf (positions[m]);
        directions[m] = unitVector (angles[m]);
    }

    // The triangulation depends on the directions alone: a set-up from the directions of
    // the last one (the next rate of a conversion) keeps it.
    if (directions == measurementDirections && ! triangleInverses.empty())
        return true;

    measurementDirections.clear();
    hullTriangles.clear();
    triangleInverses.clear();
    exactInverses.clear();
    gainsInDouble.clear();

    // A face of the hull with more than three corners on one plane (neighbours on an
    // equiangular grid, a lowest ring with nothing measured beneath it) can be cut into
    // triangles in more than one way, and the hull cuts it by the order of its points. So
    // the hull is given the distinct directions in an order of their own: by elevation
    // from the lowest up, then by azimuth from the front turning left (the order of most
    // files, KEMAR's among them). The same directions then give the same triangles however
    // a file lists them. Of measurements at one direction, the first in the file is taken.
    std::vector<std::size_t> hullOrder (positions.size());
    for (size_t m = 0; m < hullOrder.size(); ++m)
        hullOrder[m] = m;

    const auto below = [&] (std::size_t i, std::size_t j)
    {
        return std::tie (angles[i][1], angles[i][0]) < std::tie (angles[j][1], angles[j][0]);
    };
    std::stable_sort (hullOrder.begin(), hullOrder.end(), below);
    hullOrder.erase (std::unique (hullOrder.begin(), hullOrder.end(), [&] (std::size_t i, std::size_t j) { return angles[i] == angles[j]; }),
                     hullOrder.end());

    std::vector<std::array<double, 3>> points (hullOrder.size());
    for (size_t i = 0; i < hullOrder.size(); ++i)
        points[i] = directions[hullOrder[i]];

    // The hull must hold the centre of the head well inside: a direction outside every
    // triangle would otherwise be extrapolated from the nearest ones, with gains that
    // grow without bound.
    auto hull = ConvexHull::triangulate (points);
    ++triangulations;

    if (! hull.has_value() || hull->originDepth < minimumCentreDepth)
        return false;

    // Every triangle of the hull whose corners are independent directions; only a
    // triangle through the centre (zero determinant) could never give usable gains.
    // However thin a triangle is (beside a dense ring of measurements round a pole), the
    // directions inside it take their gains from it. Its corners are measurements.
    auto& corners = hull->triangles;
    for (auto& corner : corners)
        corner = hullOrder[corner];
    std::vector<std::size_t> triangles;
    std::vector<Matrix> inverses;
    std::vector<ExactMatrix> exacts;
    std::vector<bool> inDouble;

    for (size_t t = 0; t + 2 < corners.size(); t += 3)
    {
        Matrix rows {};
        for (int v = 0; v < 3; ++v)
            for (int c = 0; c < 3; ++c)
                rows[(size_t) v][(size_t) c] = (float) directions[corners[t + (size_t) v]][(size_t) c];

        const auto inverse = invertIfRegular (rows);

        if (! inverse.has_value())
            continue;

        triangles.insert (triangles.end(), corners.begin() + (ptrdiff_t) t, corners.begin() + (ptrdiff_t) t + 3);
        inverses.push_back (inverse->single);
        exacts.push_back (inverse->exact);
        inDouble.push_back (inverse->inDouble);
    }

    if (inverses.empty())
        return false;

    measurementDirections = std::move (directions);
    hullTriangles = std::move (triangles);
    triangleInverses = std::move (inverses);
    exactInverses = std::move (exacts);
    gainsInDouble = std::move (inDouble);
    return true;
}

bool BinauralEngine::setUp (MeasurementSource& source, const std::vector<Direction>* directions,
                            const std::function<bool()>& shouldStop)
{
    isInitialised = false;

    const auto fail = [this] (const std::string& reason)
    {
        error = reason.empty() ? "it could not be read" : reason;
        return false;
    };

    const auto stopped = [&] { return shouldStop && shouldStop(); };

    const auto positions = source.positions (error, shouldStop);

    if (! positions.has_value())
        return fail (error);

    if (positions->size() < 4)
        return fail ("it holds fewer than four measurements");

    for (const auto& p : *positions)
    {
        const float r = std::sqrt (p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        if (! (r > 0.0f) || ! std::isfinite (r))
            return fail ("a source position gives no direction");
    }

    if (! triangulate (*positions))
        return fail ("its measurement directions do not surround the head");

    // The triangulation of many directions takes a while: a stop request made meanwhile
    // is seen before anything is read.
    if (stopped())
        return fail ("the conversion was stopped");

    // The measurements to read: all of them, or the corners of the triangles of the
    // directions to come and of the slots' present ones.
    std::vector<int> which;
    const int M = (int) positions->size();

    if (directions == nullptr)
    {
        which.resize ((size_t) M);
        for (int m = 0; m < M; ++m)
            which[(size_t) m] = m;
    }
    else
    {
        std::vector<bool> needed ((size_t) M, false);
        auto wanted = *directions;
        for (const auto& slot : sourceSlots)
            if (std::find (wanted.begin(), wanted.end(), Direction { slot.sourceAzimuth, slot.sourceElevation }) == wanted.end())
                wanted.push_back ({ slot.sourceAzimuth, slot.sourceElevation });

        // Each direction's search runs over every triangle: a stop request is seen
        // between them.
        for (const auto& direction : wanted)
        {
            if (stopped())
                return fail ("the conversion was stopped");

            std::array<float, 3> gains {};
            const size_t t = triangleOf (direction, gains);
            for (size_t v = 0; v < 3; ++v)
                needed[hullTriangles[t * 3 + v]] = true;
        }

        for (int m = 0; m < M; ++m)
            if (needed[(size_t) m])
                which.push_back (m);
    }

    // The responses of an earlier set-up are given back before the new ones are read.
    held = {};
    measurementsHeld = 0;

    auto set = source.read (targetSampleRate, which, error, shouldStop);

    if (! set.has_value())
        return fail (error);

    const int L = set->filterLength;

    if (L <= 0 || set->size() != (int) which.size() || set->responses.size() < which.size() * 2 * (size_t) L)
        return fail ("its responses could not be read");

    held = std::move (*set);
    measurementsHeld = (int) which.size();
    rowOf.assign ((size_t) M, -1);
    for (size_t i = 0; i < which.size(); ++i)
        rowOf[(size_t) which[i]] = (int) i;

    filterLength = L;
    const int size = transformSize (L, engineBlockSize, transformFactor);

    // Repeatable results: a conversion of the same file gives the same set.
    if (fft == nullptr || size != fftSize)
    {
        fft.reset();
        fft = std::make_unique<RealFFT> (size, RealFFT::Planning::estimated);
    }

    fftSize = size;
    numBins = fftSize / 2 + 1;
    magnitudeSum.assign ((size_t) numBins, 0.0);
    phaseSum.assign ((size_t) numBins, 0.0);

    for (auto& slot : sourceSlots)
    {
        slot.hrirLeft.assign ((size_t) L, 0.0f);
        slot.hrirRight.assign ((size_t) L, 0.0f);
    }

    // Every slot gets the responses of its direction; slots turned the same way share
    // them.
    isInitialised = true;
    for (int i = 0; i < numSlots; ++i)
    {
        if (stopped())
        {
            isInitialised = false;
            return fail ("the conversion was stopped");
        }

        auto& slot = sourceSlots[(size_t) i];
        const auto same = std::find_if (sourceSlots.begin(), sourceSlots.begin() + i, [&] (const hrtfContainer& other)
        {
            return other.sourceAzimuth == slot.sourceAzimuth && other.sourceElevation == slot.sourceElevation;
        });

        if (same != sourceSlots.begin() + i)
        {
            slot.hrirLeft = same->hrirLeft;
            slot.hrirRight = same->hrirRight;
        }
        else
        {
            updateHRTF (i);
        }
    }

    error.clear();
    return true;
}

size_t BinauralEngine::triangleOf (const Direction& direction, std::array<float, 3>& gains) const
{
    const float a = direction[0], e = direction[1];
    const float v[3] = { std::cos (a) * std::cos (e), std::sin (a) * std::cos (e), std::sin (e) };

    const auto gainsOf = [&] (size_t t)
    {
        std::array<float, 3> g {};
        if (gainsInDouble[t])
            for (int j = 0; j < 3; ++j)
                g[(size_t) j] = (float) ((double) v[0] * exactInverses[t][0][(size_t) j]
                                       + (double) v[1] * exactInverses[t][1][(size_t) j]
                                       + (double) v[2] * exactInverses[t][2][(size_t) j]);
        else
            for (int j = 0; j < 3; ++j)
                g[(size_t) j] = v[0] * triangleInverses[t][0][(size_t) j]
                              + v[1] * triangleInverses[t][1][(size_t) j]
                              + v[2] * triangleInverses[t][2][(size_t) j];
        return g;
    };

    const size_t numTriangles = triangleInverses.size();
    size_t taken = numTriangles;

    // The containing triangle; then, for a direction just outside every triangle (on an
    // edge, within rounding), the first within a small tolerance.
    for (size_t t = 0; t < numTriangles && taken == numTriangles; ++t)
    {
        const auto g = gainsOf (t);
        if (g[0] >= 0.0f && g[1] >= 0.0f && g[2] >= 0.0f)
            taken = t, gains = g;
    }

    for (size_t t = 0; t < numTriangles && taken == numTriangles; ++t)
    {
        const auto g = gainsOf (t);
        if ((double) g[0] >= -0.01 && (double) g[1] >= -0.01 && (double) g[2] >= -0.01)
            taken = t, gains = g;
    }

    if (taken == numTriangles)
    {
        // Measurements that cover only part of the sphere: the last triangle, as computed.
        taken = numTriangles - 1;
        gains = gainsOf (taken);
    }
    else
    {
        const float sum = gains[0] + gains[1] + gains[2];
        if (sum != 0.0f && std::isfinite (sum))
            for (auto& g : gains)
                g /= sum;
    }

    return taken;
}

void BinauralEngine::updateHRTF (int i)
{
    if (! isInitialised || i < 0 || i >= numSlots || triangleInverses.empty())
        return;

    auto& slot = sourceSlots[(size_t) i];
    std::array<float, 3> gains {};
    const size_t taken = triangleOf ({ slot.sourceAzimuth, slot.sourceElevation }, gains);

    int rows[3];
    for (size_t c = 0; c < 3; ++c)
        rows[c] = rowOf[hullTriangles[taken * 3 + c]];

    // A direction the set-up was not told of, whose corners were not read.
    if (rows[0] < 0 || rows[1] < 0 || rows[2] < 0)
    {
        std::fill (slot.hrirLeft.begin(), slot.hrirLeft.end(), 0.0f);
        std::fill (slot.hrirRight.begin(), slot.hrirRight.end(), 0.0f);
        return;
    }

    for (int ear = 0; ear < (withRightEar ? 2 : 1); ++ear)
    {
        std::fill (magnitudeSum.begin(), magnitudeSum.end(), 0.0);
        std::fill (phaseSum.begin(), phaseSum.end(), 0.0);

        for (size_t c = 0; c < 3; ++c)
        {
            // A corner without weight adds nothing (a direction on a measured one).
            if (gains[c] == 0.0f)
                continue;

            float* in = fft->timeInput();
            const float* response = held.response (rows[c], ear);
            std::copy (response, response + filterLength, in);
            std::fill (in + filterLength, in + fftSize, 0.0f);
            fft->forward();
            const auto* bins = fft->spectrumOutput();
            const double g = gains[c];

            // Magnitude and unwrapped phase of each bin: one 2 pi correction per step
            // brings neighbouring bins within pi.
            float previousRaw = 0.0f;
            double phase = 0.0;

            for (int k = 0; k < numBins; ++k)
            {
                const float re = bins[k].real(), im = bins[k].imag();
                const float raw = std::atan2 (im, re);

                if (k == 0)
                {
                    phase = raw;
                }
                else
                {
                    double step = (double) (raw - previousRaw);
                    if (step > juce::MathConstants<double>::pi)
                        step -= juce::MathConstants<double>::twoPi;
                    else if (step < -juce::MathConstants<double>::pi)
                        step += juce::MathConstants<double>::twoPi;
                    phase += step;
                }

                previousRaw = raw;
                magnitudeSum[(size_t) k] += g * (double) std::sqrt (re * re + im * im);
                phaseSum[(size_t) k] += g * phase;
            }
        }

        auto* spectrum = fft->spectrumInput();
        for (int k = 0; k < numBins; ++k)
        {
            const auto magnitude = (float) magnitudeSum[(size_t) k], phase = (float) phaseSum[(size_t) k];
            spectrum[k] = { std::cos (phase) * magnitude, std::sin (phase) * magnitude };
        }

        // The imaginary parts of the DC and Nyquist bins do not exist for a real signal.
        spectrum[0].imag (0.0f);
        spectrum[numBins - 1].imag (0.0f);

        fft->inverse();
        const float scale = 1.0f / (float) fftSize;
        auto& hrir = ear == 0 ? slot.hrirLeft : slot.hrirRight;
        for (int n = 0; n < filterLength; ++n)
            hrir[(size_t) n] = fft->timeOutput()[n] * scale;
    }
}

std::array<std::array<float, 3>, 3> BinauralEngine::inverseMatrix (const std::array<std::array<float, 3>, 3>& m)
{
    const float det = 0.0f
                    + m[0][0] * (m[1][1] * m[2][2] - m[2][1] * m[1][2])
                    + m[0][1] * (m[1][2] * m[2][0] - m[2][2] * m[1][0])
                    + m[0][2] * (m[1][0] * m[2][1] - m[2][0] * m[1][1]);

    std::array<std::array<float, 3>, 3> r {};

    if (det == 0.0f || ! std::isfinite (det))
        return r;

    r[0] = { (m[1][1] * m[2][2] - m[2][1] * m[1][2]) / det, (m[2][1] * m[0][2] - m[0][1] * m[2][2]) / det, (m[0][1] * m[1][2] - m[1][1] * m[0][2]) / det };
    r[1] = { (m[1][2] * m[2][0] - m[2][2] * m[1][0]) / det, (m[2][2] * m[0][0] - m[0][2] * m[2][0]) / det, (m[0][2] * m[1][0] - m[1][2] * m[0][0]) / det };
    r[2] = { (m[1][0] * m[2][1] - m[2][0] * m[1][1]) / det, (m[2][0] * m[0][1] - m[2][1] * m[0][0]) / det, (m[0][0] * m[1][1] - m[1][0] * m[0][1]) / det };
    return r;
}
