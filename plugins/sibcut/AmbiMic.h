#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/** A steerable virtual microphone over an ambisonic signal (ACN, SN3D) of order 0 to 3.

    The microphone signal is a weighted sum of the input channels: the spherical harmonics
    of the look direction, tapered per order by in-phase weights (no rear lobes) and
    normalised so that a plane wave from the look direction passes with gain 1. The
    directivity is a fractional order from 0 (omnidirectional) to maxOrder (the narrowest
    in-phase pattern); a fractional order blends the weights of its two neighbouring
    integer orders. When direction or order change, every channel's gain ramps linearly
    across the block from the previous block's gain.

    Per block, in this order:
        updateWeights (q);  updateSteering (azimuth, elevation, q);  render (input, mic, n);
    and reset (azimuth, elevation, q) so that the next block starts without a ramp.

    Channel i's gain is weights[n(i)] * steering[i], n(i) = floor(sqrt(i)) its order.
    Every vector is sized for maxOrder at construction and by prepare(); nothing grows
    later, so the audio thread never allocates here. Angles in degrees, azimuth positive
    to the left, elevation positive upwards.

    Audio thread (or whichever thread runs the processor's prepare/reset while the host is
    not processing).
*/
class AmbiMic
{
public:
    AmbiMic();

    /** Reserves every vector for the highest order, so that order changes on the audio
        thread never grow a vector. Call where allocation is allowed. */
    void prepare();

    /** Sets the order weights for a fractional order in 0..maxOrder. Makes the weights in
        force so far the previous ones. */
    void updateWeights (float order);

    /** Steering gains for the look direction at the fractional order of the last
        updateWeights. */
    void updateSteering (float azimuth, float elevation, float order);

    /** Writes the block's microphone signal into channel 0 of micBuffer (samples
        0..numSamples-1), from input channels 0..(ceil(order)+1)^2-1 (fewer if the input
        has fewer). The gains ramp from the previous block's to this block's. */
    void render (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& micBuffer, int numSamples);

    /** Makes the gains for this direction and order the previous ones: the next block with
        the same settings renders with constant gains. */
    void reset (float azimuth, float elevation, float order);

    /** The gain of ACN channel i that the next render reaches (0 for channels not used). */
    float getGain (int channel) const noexcept;

    /** Number of channels the last updateSteering uses: (ceil(order) + 1)^2. */
    int getNumChannels() const noexcept { return (int) steering.size(); }

    static constexpr int maxOrder = 3;
    static constexpr int maxChannels = (maxOrder + 1) * (maxOrder + 1);

private:
    /** Sum over n < weights.size() of (2n + 1) weights[n]: the front gain before
        normalisation. */
    float normalisation();

    static float clampOrder (float order) noexcept;

    std::vector<float> weights;           // order weights of the current fractional order
    std::vector<float> previousSteering;  // steering gains at the end of the last block
    std::vector<float> previousWeights;   // order weights at the end of the last block
    std::vector<float> frontGains;        // N3D harmonics of the front, computed once
    std::vector<float> steering;          // steering gains of the current block
    std::vector<float> upperWeights;      // scratch: in-phase weights of order b + 1
    std::vector<float> lowerWeights;      // scratch: in-phase weights of order b, padded with 0
    float lastOrder = -1.0f;              // fractional order of the last updateWeights
};
