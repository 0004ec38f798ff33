#include "BinauralEngine.h"

#include "ConvexHull.h"

#include <juce_core/juce_core.h>

#include <cmath>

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
    measurementDirections.clear();
    hullTriangles.clear();
    triangleInverses.clear();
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

    // Smallest power of two that holds L + B - 1 samples.
    fftSize = 1;
    while (fftSize < L + engineBlockSize - 1)
        fftSize <<= 1;

    // Repeatable results: a conversion of the same file gives the same set.
    fft = std::make_unique<RealFFT> (fftSize, RealFFT::Planning::estimated);
    numBins = fftSize / 2 + 1;

    // Unit vectors of the measurement positions.
    measurementDirections.assign ((size_t) M, {});
    for (int m = 0; m < M; ++m)
    {
        const auto& p = set.positions[(size_t) m];
        const float r = std::sqrt (p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        if (! (r > 0.0f) || ! std::isfinite (r))
            return fail ("a source position gives no direction");
        for (int c = 0; c < 3; ++c)
            measurementDirections[(size_t) m][(size_t) c] = (double) (p[(size_t) c] / r);
    }

    // The hull must hold the centre of the head well inside: a direction outside every
    // triangle would otherwise be extrapolated from the nearest ones, with gains that
    // grow without bound.
    const auto hull = ConvexHull::triangulate (measurementDirections);
    hullTriangles.clear();
    triangleInverses.clear();

    if (! hull.has_value() || hull->originDepth < minimumCentreDepth)
        return fail ("its measurement directions do not surround the head");

    // Triangles of the hull whose corners are independent directions; a triangle through
    // the centre (zero determinant) could never give usable gains.
    const auto& corners = hull->triangles;

    for (size_t t = 0; t + 2 < corners.size(); t += 3)
    {
        std::array<std::array<float, 3>, 3> rows {};
        for (int v = 0; v < 3; ++v)
            for (int c = 0; c < 3; ++c)
                rows[(size_t) v][(size_t) c] = (float) measurementDirections[corners[t + (size_t) v]][(size_t) c];

        // Corners on a plane through the centre (within rounding) leave the
        // triangle's matrix singular.
        const double det = (double) rows[0][0] * ((double) rows[1][1] * rows[2][2] - (double) rows[2][1] * rows[1][2])
                         + (double) rows[0][1] * ((double) rows[1][2] * rows[2][0] - (double) rows[2][2] * rows[1][0])
                         + (double) rows[0][2] * ((double) rows[1][0] * rows[2][1] - (double) rows[2][0] * rows[1][1]);

        if (! (std::abs (det) > 1.0e-6))
            continue;

        const auto inverse = inverseMatrix (rows);

        hullTriangles.insert (hullTriangles.end(), corners.begin() + (ptrdiff_t) t, corners.begin() + (ptrdiff_t) t + 3);
        triangleInverses.push_back (inverse);
    }

    if (triangleInverses.empty())
        return fail ("its measurement directions do not surround the head");

    // Magnitude and unwrapped phase of every measured response.
    const size_t tableSize = (size_t) M * (size_t) numBins;
    magnitudesLeft.assign (tableSize, 0.0f);
    magnitudesRight.assign (tableSize, 0.0f);
    phasesLeft.assign (tableSize, 0.0f);
    phasesRight.assign (tableSize, 0.0f);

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
