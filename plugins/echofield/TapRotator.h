#pragma once

#include "FieldTurn.h"
#include "TapKernels.h"

#include <algorithm>

/** The rotation of one EchoField tap: FieldTurn's matrices, block ramp and bookkeeping,
    with a step that adds the rotated tap straight into the wet sum instead of rotating a
    buffer in place (which would copy the tap first and add it to the sum afterwards).

    processAdding (tap, wet, n) gives wet + the result of FieldTurn::process (tap, n), by
    the stored angles (yawAngle, pitchAngle, rollAngle) at the stored matrixOrder: when the
    angles changed since the previous block the coefficients move linearly across the
    block from the previous matrix to the new one (sample j uses a + j (b - a) / n),
    otherwise the current matrix applies. A change of order switches at once.

    Audio thread; allocates nothing. numSamples must not exceed the block size given to
    prepareToPlay (the step itself needs no storage, but FieldTurn's other entry does).
*/
template <typename T>
class TapRotator : public FieldTurn<T>
{
public:
    using Base = FieldTurn<T>;

    /** Adds the rotated first numSamples samples of `tap` into `wet` on channels
        0 .. (matrixOrder + 1)^2 - 1 (as far as both buffers have them). */
    void processAdding (const juce::AudioBuffer<T>& tap, juce::AudioBuffer<T>& wet, int numSamples)
    {
        const int order = std::max (0, Base::matrixOrder);

        // After an order change the previous matrix equals the current one: no ramp.
        if (order != Base::previousMatrixOrder)
            Base::updateRotMat (Base::yawAngle, Base::pitchAngle, Base::rollAngle, order);

        // Exact comparison; a NaN counts as a change.
        const bool changed = Base::yawAngle != Base::previousYawAngle
                          || Base::pitchAngle != Base::previousPitchAngle
                          || Base::rollAngle != Base::previousRollAngle;

        if (changed)
            Base::updateRotMat (Base::yawAngle, Base::pitchAngle, Base::rollAngle, order);

        if (numSamples > 0)
        {
            const int numChannels = std::min ({ (order + 1) * (order + 1), tap.getNumChannels(), wet.getNumChannels() });

            for (int l = 0; l <= order; ++l)
            {
                const int first = l * l, size = 2 * l + 1;

                if (first + size > numChannels)
                    break;

                if (changed)
                    addBand<true> (tap, wet, first, size, numSamples);
                else
                    addBand<false> (tap, wet, first, size, numSamples);
            }
        }

        Base::previousYawAngle = Base::yawAngle;
        Base::previousPitchAngle = Base::pitchAngle;
        Base::previousRollAngle = Base::rollAngle;
        Base::previousMatrixOrder = order;
    }

private:
    static constexpr int maxBandSize = 7;

    template <bool ramp>
    void addBand (const juce::AudioBuffer<T>& tap, juce::AudioBuffer<T>& wet, int first, int size, int numSamples)
    {
        float start[maxBandSize * maxBandSize], step[maxBandSize * maxBandSize];
        const auto count = (float) numSamples;

        for (int r = 0; r < size; ++r)
            for (int c = 0; c < size; ++c)
            {
                const float b = Base::shMatrix[(size_t) (first + r)][(size_t) (first + c)];
                const float a = ramp ? Base::previousShMatrix[(size_t) (first + r)][(size_t) (first + c)] : b;
                start[r * size + c] = a;
                step[r * size + c] = ramp ? (b - a) / count : 0.0f;
            }

        const T* inputs[maxBandSize];
        T* outputs[maxBandSize];
        for (int i = 0; i < size; ++i)
        {
            inputs[i] = tap.getReadPointer (first + i);
            outputs[i] = wet.getWritePointer (first + i);
        }

        kernels->bandAdd[size / 2][ramp ? 1 : 0] (outputs, inputs, start, step, numSamples);
    }

    const TapKernels<T>* kernels = &TapKernels<T>::chosen();
};
