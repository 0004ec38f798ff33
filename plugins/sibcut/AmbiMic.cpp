#include "AmbiMic.h"

#include "AmbisonicsBase.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
    int orderOfChannel (int channel) noexcept
    {
        return (int) std::floor (std::sqrt ((float) channel));
    }

    /** Equal within single precision: apart by at most the smallest normal float, or by
        at most 2^-23 of the larger magnitude. */
    bool nearlyEqual (float a, float b) noexcept
    {
        const float difference = std::abs (a - b);
        return difference <= FLT_MIN || difference <= FLT_EPSILON * std::max (std::abs (a), std::abs (b));
    }
}

AmbiMic::AmbiMic()
{
    prepare();

    weights.assign (maxOrder + 1, 0.0f);
    previousSteering.assign (maxChannels, 0.0f);
    previousWeights.assign (maxOrder + 1, 0.0f);
    steering.assign (maxChannels, 0.0f);
    upperWeights.assign (maxOrder + 1, 0.0f);
    lowerWeights.assign (maxOrder + 1, 0.0f);

    AmbisonicsBase::ambiChannelsN3D (0.0f, 0.0f, maxOrder, frontGains);
}

void AmbiMic::prepare()
{
    // Weights: at most b + 2 = maxOrder + 1 values; gains: (maxOrder + 1)^2 channels.
    for (auto* v : { &weights, &previousWeights, &upperWeights, &lowerWeights })
        v->reserve (maxOrder + 1);

    for (auto* v : { &previousSteering, &steering, &frontGains })
        v->reserve (maxChannels);
}

float AmbiMic::clampOrder (float order) noexcept
{
    // A value that is not a number (a damaged parameter) counts as omnidirectional.
    if (! (order >= 0.0f))
        return 0.0f;

    return std::min (order, (float) maxOrder);
}

void AmbiMic::updateWeights (float order)
{
    order = clampOrder (order);

    // The weights in force so far become the previous ones, even when nothing changes.
    previousWeights = weights;

    if (order == lastOrder)
        return;

    // Blend the in-phase weights of orders b and b + 1; order maxOrder itself is the top
    // of the segment below it.
    const int c = (int) std::floor (order);
    const int b = c == maxOrder ? maxOrder - 1 : c;
    const float f = c == maxOrder ? 1.0f : order - (float) c;

    AmbisonicsBase::getInPhaseWeights3D (b + 1, upperWeights);
    AmbisonicsBase::getInPhaseWeights3D (b, lowerWeights);
    lowerWeights.push_back (0.0f);

    const auto size = (size_t) b + 2;
    weights.resize (size);

    for (size_t n = 0; n < size; ++n)
        weights[n] = f * upperWeights[n] + (1.0f - f) * lowerWeights[n];

    // A weight that joins starts from 0.
    previousWeights.resize (size, 0.0f);
    lastOrder = order;
}

float AmbiMic::normalisation()
{
    // The front gain of the weighted pattern: sum of Y_i(front)^2 * w[n(i)]. The N3D
    // harmonics of one order square-sum to 2n + 1, so this is sum (2n + 1) w[n].
    const int count = (int) (weights.size() * weights.size());
    float k = 0.0f;

    for (int i = 0; i < count; ++i)
        k += frontGains[(size_t) i] * frontGains[(size_t) i] * weights[(size_t) orderOfChannel (i)];

    return k;
}

void AmbiMic::updateSteering (float azimuth, float elevation, float order)
{
    order = clampOrder (order);
    const int m = (int) std::ceil (order);

    AmbisonicsBase::ambiChannelsN3D (azimuth, elevation, m, steering);

    // A channel that joins ramps up from 0; one that leaves stops at the block boundary.
    previousSteering.resize (steering.size(), 0.0f);

    const float k = normalisation();

    for (size_t i = 0; i < steering.size(); ++i)
    {
        steering[i] /= k;
        steering[i] *= std::sqrt ((float) (2 * orderOfChannel ((int) i) + 1));
    }
}

void AmbiMic::render (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& micBuffer, int numSamples)
{
    if (numSamples <= 0)
    {
        previousSteering = steering;
        return;
    }

    auto* out = micBuffer.getWritePointer (0);
    juce::FloatVectorOperations::clear (out, numSamples);

    const int channels = std::min ((int) steering.size(), input.getNumChannels());
    const float rampStep = 1.0f / (float) numSamples;

    for (int i = 0; i < channels; ++i)
    {
        const auto n = (size_t) orderOfChannel (i);
        const float g0 = previousWeights[n] * previousSteering[(size_t) i];
        const float g1 = weights[n] * steering[(size_t) i];
        const auto* in = input.getReadPointer (i);

        if (nearlyEqual (g0, g1))
        {
            if (! nearlyEqual (g1, 0.0f))
                juce::FloatVectorOperations::addWithMultiply (out, in, g1, numSamples);

            continue;
        }

        // Sample j gets g0 + j (g1 - g0) / N; g1 itself holds from the next block.
        const float increment = (g1 - g0) * rampStep;

        for (int j = 0; j < numSamples; ++j)
            out[j] += (g0 + (float) j * increment) * in[j];
    }

    previousSteering = steering;
}

void AmbiMic::reset (float azimuth, float elevation, float order)
{
    order = clampOrder (order);

    AmbisonicsBase::ambiChannelsN3D (azimuth, elevation, (int) std::ceil (order), previousSteering);

    for (size_t i = 0; i < previousSteering.size(); ++i)
        previousSteering[i] *= std::sqrt ((float) (2 * orderOfChannel ((int) i) + 1));

    updateWeights (order);

    const float k = normalisation();

    for (auto& gain : previousSteering)
        gain /= k;
}

float AmbiMic::getGain (int channel) const noexcept
{
    if (channel < 0 || channel >= (int) steering.size())
        return 0.0f;

    const auto n = (size_t) orderOfChannel (channel);
    return n < weights.size() ? weights[n] * steering[(size_t) channel] : 0.0f;
}
