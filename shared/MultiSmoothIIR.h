#pragma once

#include "BiquadGlide.h"
#include "KernelDispatch.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <vector>

/** Writes a biquad (b0, b1, b2, a0, a1, a2) into `target` in place, normalised by a0 (a
    zero a0 stores zeros). Allocates nothing once `target` has held a second-order set,
    so an owner can install new values on the audio thread. */
void assignBiquad (juce::dsp::IIR::Coefficients<float>& target,
                   float b0, float b1, float b2, float a0, float a1, float a2);

template <typename SampleType>
class MultiSmoothIIR;

/** One and the same biquad over many channels, gliding to new coefficients.

    Channels are filtered in groups of four (one four-lane vector per group), in the
    transposed direct form II (y = b0 x + s1; s1 = b1 x - a1 y + s2; s2 = b2 x - a2 y).
    Whenever the values in `coefficients` differ from the target (a NaN counts as
    different), the filter moves to them over 1024 samples (BiquadGlide): by moving gain,
    zeros and poles in a straight line where that line stays within the louder of the two
    sections' gains, else by a crossfade from the section in force to the new one, or, where
    a crossfade would let through a tone that both sections cancel (a notch whose Q jumps),
    by moving the coefficients themselves; the exact new values are in force from the
    1025th sample on, whatever the block size and the sample rate. A new target during a straight line starts a fresh 1024-sample
    transition from where the filter stands; one during a crossfade is taken up at the
    first block after it.

    Only the first `activeGroups` groups are filtered (a plug-in working at a lower
    detected order filters only that order's channels); the channels of the other groups
    pass untouched. A last group that lacks channels (9 channels: lanes 9 to 11) runs on
    silent lanes whose output is dropped.

    First- and third-order sets (3 or 7 values) are filtered too, but without a glide:
    they are installed at once with the memory cleared. Longer sets pass audio through.

    Use:
        filter.prepare (sampleRate, maximumBlockSize, numChannels);   // prepareToPlay
        assignBiquad (*filter.coefficients, ...);                     // audio thread
        filter.activeGroups = ...;                                    // audio thread
        filter.process (buffer);                                      // audio thread
        filter.clear();                            // e.g. on an order change, audio thread

    Threads: one thread at a time (the audio thread, or prepareToPlay/reset while no block
    is processed). The owner writes `coefficients`, `activeGroups` and `spec` where
    `process` cannot run at the same moment.
*/
template <>
class MultiSmoothIIR<float>
{
public:
    using CoefficientsPtr = juce::dsp::IIR::Coefficients<float>::Ptr;

    static constexpr int lanesPerGroup = 4;
    static constexpr int glideLength = 1024;   // samples per glide, at every sample rate

    /** Pass-through coefficients (b0 = 1), one active group, no storage until reset(). */
    MultiSmoothIIR();
    ~MultiSmoothIIR();

    /** The coefficients the owner wants (normalised b0, b1, b2, a1, a2). */
    CoefficientsPtr coefficients;

    /** Groups of four channels to filter; at most spec.numChannels take effect. */
    int activeGroups = 1;

    /** Sample rate, largest block size, and in numChannels the number of four-channel
        groups. The filter itself does not depend on the rate or the block size: any
        block length is processed. */
    juce::dsp::ProcessSpec spec { 44100.0, 0, 0 };

    //==============================================================================
    /** Sets spec for numChannels channels (ceil(numChannels / 4) groups), makes every
        group active and calls reset(). Allocates: prepareToPlay. */
    void prepare (double sampleRate, int maximumBlockSize, int numChannels);

    /** Sizes the storage for spec's group count (allocates only when it changes),
        installs the values of `coefficients` at once (no glide) and clears the memory. */
    void reset();

    /** As reset(), but never allocates: clears the filter memory and installs the values
        of `coefficients` without a glide. For the audio thread (an order change). */
    void clear() noexcept;

    /** Filters min(activeGroups, groups, ceil(channels / 4)) groups of the buffer in
        place, gliding where needed. Denormals are flushed for the call; the caller's
        floating-point mode is restored. Before the first reset() nothing is filtered. */
    void process (juce::AudioBuffer<float>& buffer) noexcept;

    /** Runs several filters one after the other over the buffer, as calling process()
        on each in turn does, but a cascade of bands costs one interleaving of the
        channels per stretch of samples, and the bands run two at a time with their
        memory in registers. Filters whose active groups differ from the first's, or
        whose sets are not biquads, run on their own in the same order.

        The filters form one chain for their changes: when a new value makes one of them
        crossfade, all crossfade together (the old bands in a row, the new ones in a row,
        the output moving from the one to the other), and while they crossfade new values
        wait. Bands that crossfade each on its own would mix old and new bands along the
        way: a boost moved from one band to another would pass through both at once. */
    static void processChain (MultiSmoothIIR* const* filters, int numFilters,
                              juce::AudioBuffer<float>& buffer) noexcept;

    /** processChain through the given build of the chunk kernel rather than the one the
        process chose (the AVX2 one only where the processor has it, else the portable
        one: qor::runnableKernelPath): lets a test run both kernels on one input. */
    static void processChainWith (qor::KernelPath path, MultiSmoothIIR* const* filters, int numFilters,
                                  juce::AudioBuffer<float>& buffer) noexcept;

    /** The build of the chunk kernel that process() and processChain() run: AVX2 with
        FMA where qor::wideKernelsAllowed(), else the portable one. */
    static qor::KernelPath kernelPath() noexcept;

    //==============================================================================
    /** One glide step (one sample). */
    void interpolateCoefficients() noexcept { glide.step(); }

    static BiquadGlide::PolesZeros coeffsToPolesAndZeros (const BiquadGlide::Coefficients& c) noexcept
    {
        return BiquadGlide::coeffsToPolesAndZeros (c);
    }

    /** The coefficient glide: current and target values, position, progress. */
    const BiquadGlide& getGlide() const noexcept { return glide; }

    /** Groups the storage is sized for (0 before the first reset). */
    int getNumGroups() const noexcept { return preparedGroups; }

    /** The filter order in force (2 for a biquad). */
    int getOrder() const noexcept { return order; }

private:
    friend struct MultiSmoothIIRChain;

    /** Takes up new values in `coefficients` at the start of a block: starts a glide
        (unless mayMove is false: a crossfade of the chain is under way), or installs a set
        of another order at once. */
    BiquadGlide::Transition takeNewCoefficients (bool mayMove) noexcept;
    /** Another filter of the chain crossfades: this one crossfades with it, to its target. */
    void crossfadeWithChain() noexcept;
    void moveMemoryToOutgoing() noexcept;
    void installNow() noexcept;
    int groupsFor (const juce::AudioBuffer<float>& buffer) const noexcept;
    void processOtherOrder (juce::AudioBuffer<float>& buffer, int numGroups) noexcept;
    void clearNonFiniteMemory (int numGroups) noexcept;

    BiquadGlide glide;
    int order = 2;                          // order of the set in force
    std::array<float, 7> otherOrderSet {};  // a first- or third-order set in force
    int otherOrderSize = 0;

    // Memory rows of 4 x groups lanes: three for the set in force (orders up to 3), then
    // two for the section a crossfade fades out.
    static constexpr int outgoingRow = 3, memoryRows = 5;

    int preparedGroups = 0;
    std::vector<float> state;
    std::vector<float> scratch;  // interleaved frames of a chunk, then this filter's glide table

    JUCE_DECLARE_NON_COPYABLE (MultiSmoothIIR)
};
