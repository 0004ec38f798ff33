#include "BinauralEngine.h"

#include "ConvexHull.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <limits>
#include <optional>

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
    isInitialised = false;
    auto set = source.read (targetSampleRate, error, shouldStop);

    if (! set.has_value())
    {
        if (error.empty())
            error = "it could not be read";
        return;
    }

    isInitialised = build (*set, shouldStop);
}

void BinauralEngine::close()
{
    isInitialised = false;
}

void BinauralEngine::release()
{
    close();
    releaseSpectra();
}

void BinauralEngine::releaseSpectra()
{
    for (auto* table : { &magnitudesLeft, &magnitudesRight, &phasesLeft, &phasesRight })
        Table().swap (*table);
}

int BinauralEngine::transformSize (int length, int blockSize) noexcept
{
    int size = 1;
    while (size < length + blockSize - 1)
        size <<= 1;
    return size;
}

double BinauralEngine::bytesToSetUp (double measurements, int length, int blockSize) noexcept
{
    if (length < 0 || length > (1 << 28) || blockSize < 1 || blockSize > (1 << 28))
        return std::numeric_limits<double>::infinity();

    const double m = measurements, n = (double) transformSize (length, blockSize);

    // The measurements as the source hands them over (positions and two responses each),
    // kept until the spectra are made; the four spectra of n / 2 + 1 bins each.
    const double read = m * (12.0 + 2.0 * length * 4.0);
    const double spectra = m * 4.0 * (n / 2.0 + 1.0) * 4.0;

    // Directions (the new and the kept), Qhull's working structures and the triangles
    // taken from it: some two per measurement, each with three corners and its inverse in
    // float and in double, in vectors that may have grown to twice that.
    const double hull = m * (2.0 * 24.0 + hullBytesPerPoint + 2.0 * (3.0 * 8.0 + 36.0 + 72.0) * 2.0);

    // The transform's work arrays and plans, and the slots' responses.
    const double fixed = 64.0 * n + (double) numSlots * 2.0 * length * 4.0;

    return read + spectra + hull + fixed;
}

bool BinauralEngine::build (const HrirMeasurements& set, const std::function<bool()>& shouldStop)
{
    const int M = set.size();
    const int L = set.filterLength;

    const auto fail = [this] (const char* reason)
    {
        error = reason;
        return false;
    };

    const auto stopped = [&] { return shouldStop && shouldStop(); };

    if (M < 4 || L <= 0 || set.responses.size() < (size_t) M * 2 * (size_t) L)
        return fail ("it holds fewer than four measurements");

    filterLength = L;

    fftSize = transformSize (L, engineBlockSize);

    // Repeatable results: a conversion of the same file gives the same set.
    fft = std::make_unique<RealFFT> (fftSize, RealFFT::Planning::estimated);
    numBins = fftSize / 2 + 1;

    // Unit vectors of the measurement positions.
    std::vector<std::array<double, 3>> directions ((size_t) M);
    for (int m = 0; m < M; ++m)
    {
        const auto& p = set.positions[(size_t) m];
        const float r = std::sqrt (p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        if (! (r > 0.0f) || ! std::isfinite (r))
            return fail ("a source position gives no direction");
        for (int c = 0; c < 3; ++c)
            directions[(size_t) m][(size_t) c] = (double) (p[(size_t) c] / r);
    }

    // The triangulation depends on the directions alone: a set-up from the directions of
    // the last one (the next rate of a conversion) keeps it.
    if (directions != measurementDirections || triangleInverses.empty())
    {
        measurementDirections.clear();
        hullTriangles.clear();
        triangleInverses.clear();
        exactInverses.clear();
        gainsInDouble.clear();

        // The hull must hold the centre of the head well inside: a direction outside
        // every triangle would otherwise be extrapolated from the nearest ones, with gains
        // that grow without bound.
        const auto hull = ConvexHull::triangulate (directions);
        ++triangulations;

        if (! hull.has_value() || hull->originDepth < minimumCentreDepth)
            return fail ("its measurement directions do not surround the head");

        // Every triangle of the hull whose corners are independent directions; only a
        // triangle through the centre (zero determinant) could never give usable gains.
        // However thin a triangle is (beside a dense ring of measurements round a pole),
        // the directions inside it take their gains from it.
        const auto& corners = hull->triangles;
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
            return fail ("its measurement directions do not surround the head");

        measurementDirections = std::move (directions);
        hullTriangles = std::move (triangles);
        triangleInverses = std::move (inverses);
        exactInverses = std::move (exacts);
        gainsInDouble = std::move (inDouble);
    }

    // The triangulation of many directions takes a while: a stop request made meanwhile
    // is seen before the tables are made.
    if (stopped())
        return fail ("the conversion was stopped");

    // Magnitude and unwrapped phase of every measured response (each value is written
    // below). Tables larger than the last set-up's replace them: those are given back
    // first, never held beside them.
    const size_t tableSize = (size_t) M * (size_t) numBins;

    if (tableSize > magnitudesLeft.capacity())
        releaseSpectra();

    magnitudesLeft.resize (tableSize);
    magnitudesRight.resize (tableSize);
    phasesLeft.resize (tableSize);
    phasesRight.resize (tableSize);

    for (int m = 0; m < M; ++m)
    {
        if (stopped())
            return fail ("the conversion was stopped");

        for (int ear = 0; ear < 2; ++ear)
        {
            float* in = fft->timeInput();
            std::fill (in, in + fftSize, 0.0f);
            std::copy (set.response (m, ear), set.response (m, ear) + L, in);
            fft->forward();
            const auto* bins = fft->spectrumOutput();

            float* magnitude = (ear == 0 ? magnitudesLeft : magnitudesRight).data() + (size_t) m * (size_t) numBins;
            float* phase = (ear == 0 ? phasesLeft : phasesRight).data() + (size_t) m * (size_t) numBins;
            float previousRaw = 0.0f;

            for (int k = 0; k < numBins; ++k)
            {
                const float re = bins[k].real(), im = bins[k].imag();
                magnitude[k] = std::sqrt (re * re + im * im);
                const float raw = std::atan2 (im, re);

                if (k == 0)
                {
                    phase[k] = raw;
                }
                else
                {
                    // One 2 pi correction per step brings neighbouring bins within pi.
                    double step = (double) (raw - previousRaw);
                    if (step > juce::MathConstants<double>::pi)
                        step -= juce::MathConstants<double>::twoPi;
                    else if (step < -juce::MathConstants<double>::pi)
                        step += juce::MathConstants<double>::twoPi;
                    phase[k] = phase[k - 1] + (float) step;
                }

                previousRaw = raw;
            }
        }
    }

    for (auto& slot : sourceSlots)
    {
        slot.hrirLeft.assign ((size_t) L, 0.0f);
        slot.hrirRight.assign ((size_t) L, 0.0f);
    }

    isInitialised = true;
    for (int i = 0; i < numSlots; ++i)
    {
        if (stopped())
        {
            isInitialised = false;
            return fail ("the conversion was stopped");
        }
        updateHRTF (i);
    }

    error.clear();
    return true;
}

void BinauralEngine::updateHRTF (int i)
{
    if (! isInitialised || i < 0 || i >= numSlots || triangleInverses.empty())
        return;

    auto& slot = sourceSlots[(size_t) i];
    const float a = slot.sourceAzimuth, e = slot.sourceElevation;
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
    std::array<float, 3> gains {};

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

    const size_t corners[3] = { hullTriangles[taken * 3], hullTriangles[taken * 3 + 1], hullTriangles[taken * 3 + 2] };

    for (int ear = 0; ear < 2; ++ear)
    {
        const auto& magnitudes = ear == 0 ? magnitudesLeft : magnitudesRight;
        const auto& phases = ear == 0 ? phasesLeft : phasesRight;
        auto* spectrum = fft->spectrumInput();

        for (int k = 0; k < numBins; ++k)
        {
            float magnitude = 0.0f, phase = 0.0f;
            for (int c = 0; c < 3; ++c)
            {
                const size_t index = corners[c] * (size_t) numBins + (size_t) k;
                magnitude += gains[(size_t) c] * magnitudes[index];
                phase += gains[(size_t) c] * phases[index];
            }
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
