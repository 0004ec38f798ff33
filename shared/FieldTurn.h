#pragma once

#include "KernelDispatch.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <vector>

// Where the compiler can build one function for a wider instruction set than the rest,
// the rotation loops also come in an AVX2 form chosen at run time.
#if (defined (__x86_64__) || defined (__i386__)) && defined (__GNUC__) && ! defined (__clang__)
 #define QOR_FIELDTURN_WIDE_VECTORS 1
 #define QOR_FIELDTURN_ALWAYS_INLINE __attribute__ ((always_inline)) inline
#else
 #define QOR_FIELDTURN_WIDE_VECTORS 0
 #define QOR_FIELDTURN_ALWAYS_INLINE
#endif

/** Rotates an ambisonic sound field (ACN channel order, SN3D or N3D alike) by a yaw, a
    pitch and a roll in degrees.

    Axes: x to the front, y to the left, z upwards; ACN first-order channels 1, 2, 3 are
    Y, Z, X. The rotation is R = Rx(roll) * Ry(pitch) * Rz(yaw) about the fixed axes:
    applied to a direction, the yaw acts first, then the pitch, then the roll. A positive
    yaw turns a front source to the left, a positive pitch moves it down, a positive roll
    lifts a source on the left.

    `shMatrix` maps input channels (columns) to output channels (rows). It is
    block-diagonal: entry (0, 0) is 1 and band l fills rows and columns l^2 .. l^2 + 2l.
    Bands above 1 come from the Ivanic-Ruedenberg recursion. With gains(d) the real
    spherical harmonics of direction d, shMatrix * gains(d) = gains(R * d).

    `process` rotates a stretch of a buffer in place. When the angles changed since the
    previous stretch, every coefficient moves linearly across the stretch from the
    previous matrix to the new one (sample j of a stretch of N samples uses
    a + j * (b - a) / N; b itself is first used by the next stretch). A change of order
    switches matrices at once, without a ramp.

    Threads: everything but `setResetYawPitchRoll` belongs to the audio thread (and to the
    owner's prepareToPlay and reset). `setResetYawPitchRoll` belongs to one other thread
    (the message thread); the reset orientation reaches the audio thread through a
    lock-free triple buffer, so `getResetYawPitchRoll` never sees a half-written matrix
    and never waits.

    Matrices are single-precision in both the float and the double instance; only the
    input copy follows the sample type T.
*/
template <typename T>
class FieldTurn
{
public:
    using Matrix = std::vector<std::vector<float>>;

    /** Angles in degrees. */
    struct YawPitchRoll
    {
        float yaw = 0.0f, pitch = 0.0f, roll = 0.0f;
    };

    //==============================================================================
    /** Angles 0, order 1, prepared for order 1 and 512 samples: shMatrix and
        previousShMatrix are the 4 x 4 identity and the reset orientation is all zeros. */
    FieldTurn()
    {
        for (auto* m : { &rollMatrix, &pitchMatrix, &yawMatrix, &rollPitchMatrix, &rotationMatrix,
                         &bandMatrix, &firstOrderMatrix, &previousBandMatrix, &resetMatrix,
                         &resetProductMatrix })
            *m = Matrix (3, std::vector<float> (3, 0.0f));

        for (auto* m : { &rollMatrix, &pitchMatrix, &yawMatrix })
            for (int i = 0; i < 3; ++i)
                (*m)[(size_t) i][(size_t) i] = 1.0f;

        prepareToPlay (1, 512);
        updateRotMat (0.0f, 0.0f, 0.0f, 1);
    }

    /** Sizes the matrices for order `order` (clamped to at least 1) and the input copy
        for `order` and `blockSize` samples, then rebuilds the matrix from the stored
        angles and order (the order is clamped to the new maximum). Computed bands survive
        a resize; new entries start at 0. Allocates: not for the audio thread while the
        sizes change. */
    void prepareToPlay (int order, int blockSize)
    {
        preparedOrder = std::max (1, order);
        preparedBlockSize = std::max (1, blockSize);

        const auto numChannels = (size_t) ((preparedOrder + 1) * (preparedOrder + 1));
        const auto bandSize = (size_t) (2 * preparedOrder + 1);

        for (auto* m : { &shMatrix, &previousShMatrix })
        {
            m->resize (numChannels);
            for (auto& row : *m)
                row.resize (numChannels, 0.0f);
        }

        for (auto* m : { &bandMatrix, &previousBandMatrix })
        {
            m->resize (bandSize);
            for (auto& row : *m)
                row.resize (bandSize, 0.0f);
        }

        // Start and step of every band coefficient, bands stored one after another.
        size_t numBandEntries = 0;
        for (int l = 0; l <= preparedOrder; ++l)
            numBandEntries += (size_t) ((2 * l + 1) * (2 * l + 1));
        coefficientStart.resize (numBandEntries);
        coefficientStep.resize (numBandEntries);

        inputCopy.setSize ((int) numChannels, preparedBlockSize);

        prepareRecursionWeights();
        recursionBelow.resize (bandSize * bandSize);
        recursionP.resize (3 * bandSize * bandSize);

        matrixOrder = std::min (matrixOrder, preparedOrder);
        updateRotMat (yawAngle, pitchAngle, rollAngle, matrixOrder);
    }

    /** previousShMatrix := shMatrix (first (order + 1)^2 rows and columns), then builds
        shMatrix bands 0 .. order for the angles (degrees). Stores neither the angles nor
        the order. Allocates nothing. */
    void updateRotMat (float yaw, float pitch, float roll, int order)
    {
        order = juce::jlimit (0, preparedOrder, order);

        // Only the bands' blocks: every entry outside them is 0 in both matrices.
        for (int l = 0; l <= order; ++l)
        {
            const auto first = (size_t) (l * l), size = (size_t) (2 * l + 1);
            for (size_t i = first; i < first + size; ++i)
                for (size_t j = first; j < first + size; ++j)
                    previousShMatrix[i][j] = shMatrix[i][j];
        }

        constexpr float pi = juce::MathConstants<float>::pi;
        fillRotation (yaw / 180.0f * pi, pitch / 180.0f * pi, roll / 180.0f * pi,
                      rollMatrix, pitchMatrix, yawMatrix, rollPitchMatrix, rotationMatrix);

        shMatrix[0][0] = 1.0f;

        if (order < 1)
            return;

        // First order: R with rows and columns in ACN order Y, Z, X.
        static constexpr int yzx[3] = { 1, 2, 0 };
        for (size_t i = 0; i < 3; ++i)
            for (size_t j = 0; j < 3; ++j)
            {
                const auto value = rotationMatrix[(size_t) yzx[i]][(size_t) yzx[j]];
                firstOrderMatrix[i][j] = value;
                shMatrix[1 + i][1 + j] = value;
                previousBandMatrix[i][j] = value;
            }

        for (int l = 2; l <= order; ++l)
        {
            buildBand (l);

            const auto size = (size_t) (2 * l + 1);
            const auto first = (size_t) (l * l);
            for (size_t i = 0; i < size; ++i)
                for (size_t j = 0; j < size; ++j)
                {
                    shMatrix[first + i][first + j] = bandMatrix[i][j];
                    previousBandMatrix[i][j] = bandMatrix[i][j];
                }
        }
    }

    /** C := A * B for matrices held as rows (3 x 3 here). C must already have its size;
        each entry sums over the columns of A in ascending order. */
    template <typename MatrixA, typename MatrixB, typename MatrixC>
    static void matrixMultiply (const MatrixA& a, const MatrixB& b, MatrixC& c)
    {
        const auto rows = c.size();
        const auto columns = c[0].size();
        const auto inner = b.size();

        for (auto& row : c)
            std::fill (row.begin(), row.end(), 0.0f);

        for (size_t j = 0; j < columns; ++j)
            for (size_t k = 0; k < inner; ++k)
                for (size_t i = 0; i < rows; ++i)
                    c[i][j] += a[i][k] * b[k][j];
    }

    /** Rotates samples startSample .. startSample + numSamples - 1 of `buffer` in place by
        the angles (degrees) at `order` (clamped to 0 .. the prepared order).

        The buffer should have at least (order + 1)^2 channels; missing ones count as
        silent inputs. Channels from (order + 1)^2 up come out silent. A stretch longer
        than the block size given to prepareToPlay is processed in pieces, with one ramp
        spanning the whole stretch. Allocates nothing. */
    void process (juce::AudioBuffer<T>& buffer, int startSample, int numSamples, int order,
                  float yaw, float pitch, float roll)
    {
        yawAngle = yaw;
        pitchAngle = pitch;
        rollAngle = roll;

        order = juce::jlimit (0, preparedOrder, order);

        if (order != matrixOrder)
        {
            matrixOrder = order;
            updateRotMat (yawAngle, pitchAngle, rollAngle, matrixOrder);
        }

        // After an order change previousShMatrix equals shMatrix: no ramp.
        if (matrixOrder != previousMatrixOrder)
            updateRotMat (yawAngle, pitchAngle, rollAngle, matrixOrder);

        // Exact comparison; a NaN counts as a change.
        const bool changed = yawAngle != previousYawAngle
                          || pitchAngle != previousPitchAngle
                          || rollAngle != previousRollAngle;

        if (changed)
            updateRotMat (yawAngle, pitchAngle, rollAngle, matrixOrder);

        numSamples = std::max (0, numSamples);
        const int numChannels = buffer.getNumChannels();
        const int numUsed = (matrixOrder + 1) * (matrixOrder + 1);

        for (int ch = numUsed; ch < numChannels; ++ch)
            buffer.clear (ch, startSample, numSamples);

        if (numSamples > 0)
        {
            prepareCoefficients (changed, numSamples);

            for (int offset = 0; offset < numSamples; offset += preparedBlockSize)
            {
                const int length = std::min (preparedBlockSize, numSamples - offset);
                rotatePiece (buffer, startSample + offset, length, offset, changed);
            }
        }

        previousYawAngle = yawAngle;
        previousPitchAngle = pitchAngle;
        previousRollAngle = rollAngle;
        previousMatrixOrder = matrixOrder;
    }

    /** Rotates the first numSamples samples of `buffer` by the stored angles
        (yawAngle, pitchAngle, rollAngle) at the stored matrixOrder, for owners that set
        those members before each block. */
    void process (juce::AudioBuffer<T>& buffer, int numSamples)
    {
        process (buffer, 0, numSamples, matrixOrder, yawAngle, pitchAngle, rollAngle);
    }

    /** Audio thread: the orientation (degrees) relative to the reset orientation, with the
        signs reversed so that it turns the field against a measured head movement. Gives
        (0, 0, 0) until the first setResetYawPitchRoll. */
    YawPitchRoll getResetYawPitchRoll (float yaw, float pitch, float roll)
    {
        collectResetMatrix();

        constexpr float degreesToRadians = 0.0174532924f;
        fillRotation (yaw * degreesToRadians, pitch * degreesToRadians, roll * degreesToRadians,
                      rollMatrix, pitchMatrix, yawMatrix, rollPitchMatrix, rotationMatrix);

        matrixMultiply (resetMatrix, rotationMatrix, resetProductMatrix);
        const auto& v = resetProductMatrix;

        constexpr float pi = juce::MathConstants<float>::pi;
        YawPitchRoll result;
        result.yaw = std::atan2 (v[0][1], v[0][0]) / pi * 180.0f;
        result.pitch = std::atan2 (-v[0][2], std::sqrt (v[1][2] * v[1][2] + v[2][2] * v[2][2])) / pi * 180.0f;
        result.roll = std::atan2 (v[1][2], v[2][2]) / pi * 180.0f;
        return result;
    }

    /** Message thread (one thread only): makes the orientation (degrees) the reset
        orientation. Works in storage of its own and publishes the transposed rotation
        without locks; the audio thread picks it up at its next getResetYawPitchRoll. */
    void setResetYawPitchRoll (float yaw, float pitch, float roll)
    {
        constexpr float degreesToRadians = 0.0174532924f;
        Matrix3 rx {}, ry {}, rz {}, rxy {}, r0 {};
        fillRotation (yaw * degreesToRadians, pitch * degreesToRadians, roll * degreesToRadians,
                      rx, ry, rz, rxy, r0);

        auto& slot = resetSlots[(size_t) resetWriteSlot];
        for (size_t i = 0; i < 3; ++i)
            for (size_t j = 0; j < 3; ++j)
                slot[i][j] = r0[j][i];

        resetWriteSlot = resetMiddle.exchange (resetWriteSlot | resetNewData, std::memory_order_acq_rel) & resetSlotMask;
    }

    //==============================================================================
    // Audio thread only, like every member below but the reset hand-over.
    Matrix rollMatrix;          // rotation about x by the roll
    Matrix pitchMatrix;         // rotation about y by the pitch
    Matrix yawMatrix;           // rotation about z by the yaw
    Matrix rollPitchMatrix;     // rollMatrix * pitchMatrix
    Matrix rotationMatrix;      // R = rollPitchMatrix * yawMatrix
    Matrix bandMatrix;          // the band being built, indexed m + l, n + l
    Matrix firstOrderMatrix;    // R in ACN order Y, Z, X
    Matrix previousBandMatrix;  // the band below the one being built
    Matrix resetMatrix;         // the audio thread's copy of the reset orientation (all zeros until set)
    Matrix resetProductMatrix;  // resetMatrix * R, the last result of getResetYawPitchRoll

    juce::AudioBuffer<T> inputCopy;  // the piece being rotated, (P + 1)^2 channels x block size

    float yawAngle = 0.0f, pitchAngle = 0.0f, rollAngle = 0.0f;                          // degrees
    float previousYawAngle = 0.0f, previousPitchAngle = 0.0f, previousRollAngle = 0.0f;  // degrees
    int matrixOrder = 1;
    int previousMatrixOrder = 1;

    Matrix shMatrix;          // current rotation, rows = outputs, columns = inputs
    Matrix previousShMatrix;  // the matrix before the last updateRotMat

private:
    using Matrix3 = std::array<std::array<float, 3>, 3>;

    /** Fills the angle-dependent entries of the elementary rotations (angles in radians)
        and forms rollPitch = Rx * Ry and rotation = Rx * Ry * Rz. */
    template <typename M>
    static void fillRotation (float yaw, float pitch, float roll, M& rx, M& ry, M& rz, M& rxy, M& rotation)
    {
        const float cy = std::cos (yaw), sy = std::sin (yaw);
        const float cp = std::cos (pitch), sp = std::sin (pitch);
        const float cr = std::cos (roll), sr = std::sin (roll);

        rx[0][0] = 1.0f; rx[0][1] = 0.0f; rx[0][2] = 0.0f;
        rx[1][0] = 0.0f; rx[1][1] = cr;   rx[1][2] = -sr;
        rx[2][0] = 0.0f; rx[2][1] = sr;   rx[2][2] = cr;

        ry[0][0] = cp;   ry[0][1] = 0.0f; ry[0][2] = sp;
        ry[1][0] = 0.0f; ry[1][1] = 1.0f; ry[1][2] = 0.0f;
        ry[2][0] = -sp;  ry[2][1] = 0.0f; ry[2][2] = cp;

        rz[0][0] = cy;   rz[0][1] = -sy;  rz[0][2] = 0.0f;
        rz[1][0] = sy;   rz[1][1] = cy;   rz[1][2] = 0.0f;
        rz[2][0] = 0.0f; rz[2][1] = 0.0f; rz[2][2] = 1.0f;

        matrixMultiply (rx, ry, rxy);
        matrixMultiply (rxy, rz, rotation);
    }

    //==============================================================================
    // The Ivanic-Ruedenberg recursion: band l from band l - 1 (previousBandMatrix) and
    // the first-order rotation. Indices m, n run from -l to l.

    // The recursion reads flat copies of the first-order matrix and of band l - 1, which
    // buildBand makes at its start.
    float first (int i, int j) const noexcept
    {
        return recursionFirst[(size_t) (i + 1)][(size_t) (j + 1)];
    }

    float below (int l, int a, int b) const noexcept
    {
        return recursionBelow[(size_t) ((a + l - 1) * (2 * l - 1) + (b + l - 1))];
    }

    float computeP (int i, int l, int a, int b) const noexcept
    {
        if (b == l)
            return first (i, 1) * below (l, a, l - 1) - first (i, -1) * below (l, a, -l + 1);

        if (b == -l)
            return first (i, 1) * below (l, a, -l + 1) + first (i, -1) * below (l, a, l - 1);

        return first (i, 0) * below (l, a, b);
    }

    /** P(i, a, b) as buildBand worked it out for the band in progress. */
    float termP (int i, int l, int a, int b) const noexcept
    {
        return recursionP[(size_t) (((i + 1) * (2 * l - 1) + (a + l - 1)) * (2 * l + 1) + (b + l))];
    }

    float termU (int l, int m, int n) const noexcept { return termP (0, l, m, n); }

    float termV (int l, int m, int n) const noexcept
    {
        if (m == 0)
            return termP (1, l, 1, n) + termP (-1, l, -1, n);

        if (m > 0)
            return termP (1, l, m - 1, n) * (m == 1 ? std::sqrt (2.0f) : 1.0f)
                 - (m == 1 ? 0.0f : termP (-1, l, -m + 1, n));

        return (m == -1 ? 0.0f : termP (1, l, m + 1, n))
             + termP (-1, l, -m - 1, n) * (m == -1 ? std::sqrt (2.0f) : 1.0f);
    }

    float termW (int l, int m, int n) const noexcept
    {
        if (m > 0)
            return termP (1, l, m + 1, n) + termP (-1, l, -m - 1, n);

        return termP (1, l, m - 1, n) - termP (-1, l, -m + 1, n);
    }

    /** The weights u, v, w of every entry (m, n) of bands 2 .. P, in single precision:
        they depend on l, m and n only, so they are worked out once here rather than in
        every rebuild. */
    void prepareRecursionWeights()
    {
        recursionWeights.clear();

        for (int l = 2; l <= preparedOrder; ++l)
        {
            const auto lf = (float) l;

            for (int m = -l; m <= l; ++m)
            {
                const auto mf = (float) std::abs (m);

                for (int n = -l; n <= l; ++n)
                {
                    const auto nf = (float) n;
                    const float d = (std::abs (n) == l) ? 2.0f * lf * (2.0f * lf - 1.0f)
                                                        : lf * lf - nf * nf;

                    const float u = std::sqrt ((lf * lf - mf * mf) / d);
                    float v = 0.5f * std::sqrt ((m == 0 ? 2.0f : 1.0f) * (lf + mf) * (lf + mf - 1.0f) / d);
                    if (m == 0)
                        v = -v;
                    const float w = (m == 0) ? 0.0f
                                             : -0.5f * std::sqrt ((lf - mf) * (lf - mf - 1.0f) / d);

                    recursionWeights.push_back ({ u, v, w });
                }
            }
        }
    }

    void buildBand (int l)
    {
        for (size_t i = 0; i < 3; ++i)
            for (size_t j = 0; j < 3; ++j)
                recursionFirst[i][j] = firstOrderMatrix[i][j];

        const auto belowSize = (size_t) (2 * l - 1);
        for (size_t a = 0; a < belowSize; ++a)
            for (size_t b = 0; b < belowSize; ++b)
                recursionBelow[a * belowSize + b] = previousBandMatrix[a][b];

        // Every P the band's entries use, each worked out once (the same products as
        // computeP, without its tests in the inner loop).
        const int width = 2 * l + 1;
        for (int i = -1; i <= 1; ++i)
        {
            for (int a = -(l - 1); a <= l - 1; ++a)
            {
                float* row = recursionP.data() + ((i + 1) * (2 * l - 1) + (a + l - 1)) * width;
                const float f0 = first (i, 0);

                row[0] = computeP (i, l, a, -l);
                for (int b = -l + 1; b <= l - 1; ++b)
                    row[b + l] = f0 * below (l, a, b);
                row[2 * l] = computeP (i, l, a, l);
            }
        }

        // Bands 2 .. l - 1 come first in the weights table.
        size_t k = 0;
        for (int below = 2; below < l; ++below)
            k += (size_t) ((2 * below + 1) * (2 * below + 1));

        for (int m = -l; m <= l; ++m)
        {
            for (int n = -l; n <= l; ++n, ++k)
            {
                const auto& weights = recursionWeights[k];
                const float u = weights[0], v = weights[1], w = weights[2];

                // A term with a zero coefficient would read outside band l - 1.
                float value = 0.0f;
                if (u != 0.0f) value += u * termU (l, m, n);
                if (v != 0.0f) value += v * termV (l, m, n);
                if (w != 0.0f) value += w * termW (l, m, n);

                bandMatrix[(size_t) (m + l)][(size_t) (n + l)] = value;
            }
        }
    }

    //==============================================================================
    /** Start and per-sample step of every band coefficient: for a ramp over numSamples
        from previousShMatrix to shMatrix, or shMatrix with step 0. */
    void prepareCoefficients (bool ramp, int numSamples)
    {
        const auto count = (float) numSamples;
        size_t k = 0;

        for (int l = 0; l <= matrixOrder; ++l)
        {
            const int first = l * l, size = 2 * l + 1;
            for (int r = first; r < first + size; ++r)
                for (int c = first; c < first + size; ++c, ++k)
                {
                    const float b = shMatrix[(size_t) r][(size_t) c];
                    const float a = ramp ? previousShMatrix[(size_t) r][(size_t) c] : b;
                    coefficientStart[k] = a;
                    coefficientStep[k] = ramp ? (b - a) / count : 0.0f;
                }
        }
    }

    /** Rotates one piece of at most preparedBlockSize samples; rampOffset is the position
        of the piece's first sample within the whole stretch. */
    void rotatePiece (juce::AudioBuffer<T>& buffer, int start, int length, int rampOffset, bool ramp)
    {
        const int numChannels = buffer.getNumChannels();
        const int numInputs = std::min ((matrixOrder + 1) * (matrixOrder + 1), numChannels);

        for (int ch = 0; ch < numInputs; ++ch)
            inputCopy.copyFrom (ch, 0, buffer, ch, start, length);

        const T* inputs[maxBandSize];
        T* outputs[maxBandSize];
        size_t k = 0;

        for (int l = 0; l <= matrixOrder; ++l)
        {
            const int first = l * l, size = 2 * l + 1;
            const int numRows = juce::jlimit (0, size, numChannels - first);

            if (size > maxBandSize || numRows < size)
            {
                // Orders above 3, or a band cut short by a buffer with too few channels.
                rotateBandGeneric (buffer, start, length, rampOffset, ramp, first, size, numRows, k);
                k += (size_t) (size * size);
                continue;
            }

            for (int i = 0; i < size; ++i)
            {
                inputs[i] = inputCopy.getReadPointer (first + i);
                outputs[i] = buffer.getWritePointer (first + i, start);
            }

            if (ramp)
                rotateBandOfSize<true> (size, outputs, inputs, coefficientStart.data() + k,
                                        coefficientStep.data() + k, length, rampOffset);
            else
                rotateBandOfSize<false> (size, outputs, inputs, coefficientStart.data() + k,
                                         nullptr, length, 0);

            k += (size_t) (size * size);
        }
    }

    template <bool ramp>
    static void rotateBandOfSize (int size, T* const* outputs, const T* const* inputs, const float* start,
                                  const float* step, int numSamples, int rampOffset)
    {
        rotateBandOn<ramp> (kernelPath(), size, outputs, inputs, start, step, numSamples, rampOffset);
    }

public:
    /** The build of the rotation loops that process() runs: the AVX2 one where
        qor::wideKernelsAllowed() says so, else the portable one. Fixed for the process. */
    static qor::KernelPath kernelPath() noexcept
    {
       #if QOR_FIELDTURN_WIDE_VECTORS
        return hasWideVectors ? qor::KernelPath::wide : qor::KernelPath::portable;
       #else
        return qor::KernelPath::portable;
       #endif
    }

    /** One band of `size` channels (1, 3, 5 or 7) through the given build of the rotation
        loops (see rotateBand), whatever the process chose; the AVX2 one only where the
        processor has it, else the portable one (qor::runnableKernelPath). Both builds do
        the same arithmetic in the same order (the AVX2 one has no fused multiply-add), so
        they agree to the bit. Lets a test run both on one input. Allocates nothing. */
    template <bool ramp>
    static void rotateBandWith (qor::KernelPath path, int size, T* const* outputs, const T* const* inputs,
                                const float* start, const float* step, int numSamples, int rampOffset)
    {
        rotateBandOn<ramp> (qor::runnableKernelPath (path), size, outputs, inputs, start, step, numSamples, rampOffset);
    }

private:
    /** rotateBandWith for a build this processor can run. */
    template <bool ramp>
    static void rotateBandOn (qor::KernelPath path, int size, T* const* outputs, const T* const* inputs,
                              const float* start, const float* step, int numSamples, int rampOffset)
    {
       #if QOR_FIELDTURN_WIDE_VECTORS
        if (path == qor::KernelPath::wide)
        {
            rotateBandOfSizeWide<ramp> (size, outputs, inputs, start, step, numSamples, rampOffset);
            return;
        }
       #else
        juce::ignoreUnused (path);
       #endif

        switch (size)
        {
            case 1:  rotateBand<1, ramp> (outputs, inputs, start, step, numSamples, rampOffset); break;
            case 3:  rotateBand<3, ramp> (outputs, inputs, start, step, numSamples, rampOffset); break;
            case 5:  rotateBand<5, ramp> (outputs, inputs, start, step, numSamples, rampOffset); break;
            default: rotateBand<7, ramp> (outputs, inputs, start, step, numSamples, rampOffset); break;
        }
    }

   #if QOR_FIELDTURN_WIDE_VECTORS
    /** The same loops compiled for 256-bit vectors (AVX2, without fused multiply-add, so
        every product and sum rounds exactly as in the portable build), chosen at run time
        through qor::wideKernelsAllowed(). */
    template <bool ramp>
    __attribute__ ((target ("avx2")))
    static void rotateBandOfSizeWide (int size, T* const* outputs, const T* const* inputs, const float* start,
                                      const float* step, int numSamples, int rampOffset)
    {
        switch (size)
        {
            case 1:  rotateBand<1, ramp> (outputs, inputs, start, step, numSamples, rampOffset); break;
            case 3:  rotateBand<3, ramp> (outputs, inputs, start, step, numSamples, rampOffset); break;
            case 5:  rotateBand<5, ramp> (outputs, inputs, start, step, numSamples, rampOffset); break;
            default: rotateBand<7, ramp> (outputs, inputs, start, step, numSamples, rampOffset); break;
        }
    }

    // Asked once per process (QOR_PORTABLE_KERNELS=1 rules the AVX2 build out).
    static inline const bool hasWideVectors = qor::wideKernelsAllowed();
   #endif

    /** out[r][j] = sum over c of k_rc(j) * in[c][j] for one whole band of `size`
        channels, with k_rc(j) = start_rc + step_rc * (rampOffset + j) when ramping, else
        start_rc. The band size is a compile-time constant so that the sum over the inputs
        unrolls and the loop over samples, innermost, vectorises; the coefficient is formed
        per sample from its position rather than accumulated, which keeps the samples
        independent of one another and the result independent of how a stretch is cut. */
    template <int size, bool ramp>
    QOR_FIELDTURN_ALWAYS_INLINE
    static void rotateBand (T* const* outputs, const T* const* inputs, const float* start,
                            const float* step, int numSamples, int rampOffset)
    {
        const T* __restrict x[(size_t) size];
        for (int c = 0; c < size; ++c)
            x[c] = inputs[c];

        for (int r = 0; r < size; ++r)
        {
            float a[(size_t) size], s[(size_t) size];
            for (int c = 0; c < size; ++c)
            {
                a[c] = start[r * size + c];
                s[c] = ramp ? step[r * size + c] : 0.0f;
            }

            T* __restrict y = outputs[r];

            if constexpr (ramp)
            {
                for (int j = 0; j < numSamples; ++j)
                {
                    const auto position = (float) (rampOffset + j);
                    T sum = {};
                    for (int c = 0; c < size; ++c)
                        sum += (T) (a[c] + s[c] * position) * x[c][j];
                    y[j] = sum;
                }
            }
            else
            {
                T g[(size_t) size];
                for (int c = 0; c < size; ++c)
                    g[c] = (T) a[c];

                for (int j = 0; j < numSamples; ++j)
                {
                    T sum = {};
                    for (int c = 0; c < size; ++c)
                        sum += g[c] * x[c][j];
                    y[j] = sum;
                }
            }
        }
    }

    void rotateBandGeneric (juce::AudioBuffer<T>& buffer, int start, int length, int rampOffset,
                            bool ramp, int first, int size, int numRows, size_t k)
    {
        for (int r = 0; r < numRows; ++r)
        {
            T* y = buffer.getWritePointer (first + r, start);
            std::fill (y, y + length, T {});

            for (int c = 0; c < numRows; ++c)
            {
                const T* x = inputCopy.getReadPointer (first + c);
                const auto index = k + (size_t) (r * size + c);

                const float a = coefficientStart[index], s = coefficientStep[index];

                if (ramp)
                {
                    for (int j = 0; j < length; ++j)
                        y[j] += (T) (a + s * (float) (rampOffset + j)) * x[j];
                }
                else
                {
                    for (int j = 0; j < length; ++j)
                        y[j] += (T) a * x[j];
                }
            }
        }
    }

    //==============================================================================
    /** Reads the newest reset orientation, if one was published, into resetMatrix. */
    void collectResetMatrix()
    {
        if ((resetMiddle.load (std::memory_order_relaxed) & resetNewData) == 0)
            return;

        resetReadSlot = resetMiddle.exchange (resetReadSlot, std::memory_order_acq_rel) & resetSlotMask;

        const auto& slot = resetSlots[(size_t) resetReadSlot];
        for (size_t i = 0; i < 3; ++i)
            for (size_t j = 0; j < 3; ++j)
                resetMatrix[i][j] = slot[i][j];
    }

    static constexpr int maxBandSize = 7;  // band 3

    int preparedOrder = 1;
    int preparedBlockSize = 512;

    std::vector<float> coefficientStart, coefficientStep;  // audio thread: see prepareCoefficients

    std::vector<std::array<float, 3>> recursionWeights;  // u, v, w per band entry; set in prepareToPlay
    std::array<std::array<float, 3>, 3> recursionFirst {};  // buildBand's copy of firstOrderMatrix
    std::vector<float> recursionBelow;                      // buildBand's copy of band l - 1, flat
    std::vector<float> recursionP;                          // buildBand's P(i, a, b) of the band in progress

    // Reset orientation hand-over, a triple buffer: at any time each slot belongs to the
    // writer (message thread), to the reader (audio thread) or to neither (the middle).
    // The writer fills its slot and swaps it into the middle with the new-data flag; the
    // reader swaps the middle out only when the flag is set. Release/acquire on the swaps
    // orders the nine values.
    static constexpr int resetSlotMask = 3;
    static constexpr int resetNewData = 4;
    std::array<Matrix3, 3> resetSlots {};   // all zeros: no reset yet
    std::atomic<int> resetMiddle { 1 };     // written by both threads, through exchange only
    int resetWriteSlot = 0;                 // message thread only
    int resetReadSlot = 2;                  // audio thread only
    static_assert (std::atomic<int>::is_always_lock_free);
};
