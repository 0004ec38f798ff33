#pragma once

#include "BiquadGlide.h"

#include <juce_dsp/juce_dsp.h>

#include <array>

template <typename SampleType>
class MonoSmoothIIR;

/** One biquad on one channel that glides to new coefficients, in the framework's filter
    manner: constructed from a coefficients pointer that it shares with its owner,
    processed through a replacing context, reset between runs.

    The owner writes new normalised values into the shared coefficient object in place
    (assignBiquad); at the start of the next block the filter moves to them over
    `glideLength` samples (BiquadGlide): by moving gain, zeros and poles in a straight line
    where that line stays within the louder of the two sections' gains, else by a
    crossfade from the section in force to the new one, or, where a crossfade would let
    through a tone that both sections cancel, by moving the coefficients themselves; the
    exact values are in force from sample glideLength + 1 on. A transition lasts the same time at every rate when the
    owner sets glideLengthFor (sampleRate).

    The memory is kept free of denormals by snapping every value of magnitude 1e-8 or
    less to 0 after each block, so a silent input soon gives exact zeros.

    First- and third-order sets (3 or 7 values) are filtered too, installed at once with
    the memory cleared; a change of order resets the filter at the next block.

    Threads: one thread at a time (the audio thread, or prepareToPlay/reset).
*/
template <>
class MonoSmoothIIR<float>
{
public:
    using CoefficientsPtr = juce::dsp::IIR::Coefficients<float>::Ptr;

    /** Takes the pointer (a null one stands for pass-through), glide length 1024, reset. */
    explicit MonoSmoothIIR (CoefficientsPtr coefficientsToUse);
    ~MonoSmoothIIR();

    /** Samples per glide for a glide as long as 1024 samples at 44100 Hz:
        round(sampleRate * 1024 / 44100), ties to even (1024, 1115, 2229 at 44.1, 48,
        96 kHz). */
    static int glideLengthFor (double sampleRate) noexcept;

    /** Sizes nothing (the memory has room for order 3), installs the values of
        `coefficients` at once (no glide) and clears the memory. Allocates nothing. */
    void reset (float unused = 0.0f) noexcept;

    /** Filters channel 0 of the context's output block in place. */
    void process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept;
    void processInternal (const juce::dsp::ProcessContextReplacing<float>& context) noexcept;

    /** Filters channel 0 of the context through `first`, then through `second`: the two
        as one chain. While both are biquads and neither glides, the result is that of
        first.process (context) followed by second.process (context), the two run in one
        loop so that their recursions overlap; so is a straight line in either. When one
        must crossfade (with the same glide length), both crossfade as a chain: the
        outgoing pair in a row and the incoming pair in a row, the output moving from the
        one to the other, and new values wait until they are done. Two sections that
        crossfaded each on its own would run old and new sections of the chain together. */
    static void processCascade (MonoSmoothIIR& first, MonoSmoothIIR& second,
                                const juce::dsp::ProcessContextReplacing<float>& context) noexcept;

    /** One glide step (one sample). */
    void updateCoefficients() noexcept { glide.step(); }

    static BiquadGlide::PolesZeros coeffsToPolesAndZeros (const BiquadGlide::Coefficients& c) noexcept
    {
        return BiquadGlide::coeffsToPolesAndZeros (c);
    }

    const BiquadGlide& getGlide() const noexcept { return glide; }
    int getOrder() const noexcept { return order; }
    const std::array<float, 3>& getState() const noexcept { return state; }

    /** The coefficients the owner wants (shared with the owner). */
    CoefficientsPtr coefficients;

    /** Samples per glide; set by the owner before reset (a value below 1: no glide). */
    int glideLength = 1024;

private:
    void installNow() noexcept;
    /** Hands new values to the glide; a crossfade that starts takes the memory along to
        the outgoing section. */
    BiquadGlide::Transition takeUp (const BiquadGlide::Coefficients& values) noexcept;
    void moveMemoryToOutgoing() noexcept;
    int orderOfCoefficients() const noexcept;
    /** Snaps decayed memory to zero, and memory that is not finite. */
    void snapMemory() noexcept;

    BiquadGlide glide;
    int order = 2;
    std::array<float, 7> otherOrderSet {};
    int otherOrderSize = 0;
    std::array<float, 3> state {};  // filter memory
    std::array<float, 2> outgoingState {};  // the memory of the section a crossfade fades out

    JUCE_DECLARE_NON_COPYABLE (MonoSmoothIIR)
};
