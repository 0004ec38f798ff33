/*
 * Filters one channel in place, either through a biquad whose coefficients move under a
 * BiquadGlide or through a first- or third-order set that changes at once. A block first compares
 * the shared coefficients with what is installed, then runs the samples, then cleans the filter
 * memory. The biquad keeps two memories: state for the section in force or fading in,
 * outgoingState for the one fading out. The cascade function runs two such filters as one chain,
 * so that a crossfade covers both, and hands over to the separate filters when their glides do not
 * allow it.
 */
#include "MonoSmoothIIR.h"

#include <algorithm>
#include <cmath>

namespace
{
    /** One sample through a second-order section in transposed direct form II
        (coefficients b0 b1 b2 a1 a2, a0 = 1). */
    template <typename Coefficients>
    inline float throughSection (const Coefficients& c, float in, float& s1, float& s2) noexcept
    {
        const float y = c[0] * in + s1;
        // s1 needs the old s2, so it is updated before s2 is overwritten.
        s1 = c[1] * in - c[3] * y + s2;
        s2 = c[2] * in - c[4] * y;
        return y;
    }
}

MonoSmoothIIR<float>::MonoSmoothIIR (CoefficientsPtr coefficientsToUse)
    : coefficients (std::move (coefficientsToUse))
{
    reset();
}

MonoSmoothIIR<float>::~MonoSmoothIIR() = default;

int MonoSmoothIIR<float>::glideLengthFor (double sampleRate) noexcept
{
    // For example 48000 * 1024 / 44100 = 1114.56, which gives 1115.
    const double samples = std::nearbyint (sampleRate * 1024.0 / 44100.0);  // ties to even
    // The limit comes before the cast, since converting a double outside the range of int is
    // undefined. A negative rate gives 0, an infinite or NaN rate 1024.
    return std::isfinite (samples) ? (int) juce::jlimit (0.0, 1.0e9, samples) : 1024;
}

int MonoSmoothIIR<float>::orderOfCoefficients() const noexcept
{
    // Null counts as a biquad, matching the pass-through set that installNow() installs for it.
    if (coefficients == nullptr)
        return 2;

    // A set holds order + 1 feed-forward and order feedback values, a0 being left out: 3 values
    // give order 1, 5 give 2, 7 give 3. An empty set gives order 0, for which the block passes
    // unfiltered.
    const int size = coefficients->coefficients.size();
    return size >= 1 ? (size - 1) / 2 : 0;
}

void MonoSmoothIIR<float>::reset (float) noexcept
{
    state.fill (0.0f);
    outgoingState.fill (0.0f);
    installNow();
}

void MonoSmoothIIR<float>::installNow() noexcept
{
    glide.glideLength = glideLength;
    order = orderOfCoefficients();

    if (coefficients == nullptr)
    {
        glide.install ({ 1.0f, 0.0f, 0.0f, 0.0f, 0.0f });
        return;
    }

    const auto& values = coefficients->coefficients;

    if (order == 2 && values.size() == 5)
    {
        glide.install ({ values[0], values[1], values[2], values[3], values[4] });
        return;
    }

    // This copy is what later blocks compare the shared values with, to notice that the owner has
    // rewritten them in place.
    otherOrderSize = std::min (values.size(), (int) otherOrderSet.size());
    otherOrderSet.fill (0.0f);
    for (int i = 0; i < otherOrderSize; ++i)
        otherOrderSet[(size_t) i] = values[i];
}

void MonoSmoothIIR<float>::process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept
{
    processInternal (context);
}

void MonoSmoothIIR<float>::processInternal (const juce::dsp::ProcessContextReplacing<float>& context) noexcept
{
    auto& block = context.getOutputBlock();

    if (block.getNumChannels() == 0 || coefficients == nullptr)
        return;

    // Must come before the branches below: it brings order, the installed set and the cleared
    // memory into line with the new number of values.
    if (orderOfCoefficients() != order)
        reset();

    float* x = block.getChannelPointer (0);
    const int numSamples = (int) block.getNumSamples();
    const auto& values = coefficients->coefficients;

    if (order == 2)
    {
        glide.glideLength = glideLength;
        takeUp ({ values[0], values[1], values[2], values[3], values[4] });

        // Read only after takeUp(), which may just have moved this memory to the outgoing section
        // and zeroed it.
        float s1 = state[0], s2 = state[1];
        int n = 0;

        if (glide.isCrossfading())
        {
            // The outgoing section on the full input, the incoming one on its weighted
            // share, until the crossfade's last step.
            const auto out = glide.outgoing();
            float o1 = outgoingState[0], o2 = outgoingState[1];

            // Ends with the block or with the crossfade, whichever comes first. In the first case
            // outgoingState carries the fade into the next block; in the second the loop below
            // goes on from the same n, s1 and s2.
            for (; n < numSamples && glide.isCrossfading(); ++n)
            {
                glide.step();
                const auto& c = glide.current();
                const auto& weight = glide.getWeights();
                const float in = x[n];

                const float held = throughSection (out, in, o1, o2);

                const float share = weight[0] * in;
                const float y = throughSection (c, share, s1, s2);
                // With weight[1] = 0.25 the output is 0.75 of the outgoing section plus 0.25 of
                // the incoming one.
                x[n] = (1.0f - weight[1]) * held + weight[1] * y;
            }

            outgoingState = { o1, o2 };
        }

        for (; n < numSamples; ++n)
        {
            glide.step();
            const auto& c = glide.current();
            x[n] = throughSection (c, x[n], s1, s2);
        }

        state[0] = s1;
        state[1] = s2;
    }
    else if (order == 1 || order == 3)
    {
        bool same = values.size() == otherOrderSize;
        for (int i = 0; same && i < otherOrderSize; ++i)
            same = values[i] == otherOrderSet[(size_t) i];

        if (! same)
            reset();

        // The feedback values follow the order + 1 feed-forward ones: a starts at index 2 for
        // order 1 and at index 4 for order 3.
        const float* b = otherOrderSet.data();
        const float* a = otherOrderSet.data() + order + 1;

        for (int n = 0; n < numSamples; ++n)
        {
            const float in = x[n];
            const float y = b[0] * in + state[0];

            // Going upwards, each memory value reads its successor before that one is overwritten;
            // the last has no successor and adds 0.
            for (int i = 0; i < order; ++i)
                state[(size_t) i] = b[i + 1] * in - a[i] * y + (i + 1 < order ? state[(size_t) i + 1] : 0.0f);

            x[n] = y;
        }
    }

    snapMemory();
}

BiquadGlide::Transition MonoSmoothIIR<float>::takeUp (const BiquadGlide::Coefficients& values) noexcept
{
    const auto transition = glide.retarget (values);
    // Without a crossfade the memory stays where it is, and the section runs on from it.
    if (transition == BiquadGlide::Transition::crossfade)
        moveMemoryToOutgoing();
    return transition;
}

void MonoSmoothIIR<float>::moveMemoryToOutgoing() noexcept
{
    // The memory goes with the section it belongs to, which now fades out; the incoming
    // section starts from silence.
    outgoingState = { state[0], state[1] };
    state[0] = state[1] = 0.0f;
}

void MonoSmoothIIR<float>::snapMemory() noexcept
{
    // Snap decayed memory to zero; memory that input which was not a number left
    // behind starts afresh.
    const auto snap = [] (float& s)
    {
        // The negated comparison also catches NaN, which compares false with everything;
        // infinities need the second test. So -3e-9 becomes 0 and 1e-7 stays.
        if (! (std::abs (s) > 1.0e-8f) || ! std::isfinite (s))
            s = 0.0f;
    };

    for (auto& s : state)
        snap (s);
    for (auto& s : outgoingState)
        snap (s);
}

void MonoSmoothIIR<float>::processCascade (MonoSmoothIIR& first, MonoSmoothIIR& second,
                                           const juce::dsp::ProcessContextReplacing<float>& context) noexcept
{
    auto& block = context.getOutputBlock();
    bool biquads = block.getNumChannels() > 0 && first.glideLength == second.glideLength;

    // Both the installed and the wanted order must be 2: a pending change of order is left to
    // processInternal(), which resets the filter for it.
    for (auto* f : { &first, &second })
        biquads = biquads && f->coefficients != nullptr && f->order == 2 && f->orderOfCoefficients() == 2;

    if (! biquads)
    {
        first.processInternal (context);
        // Works on what the first filter has just written into the block, which is what makes the
        // two a chain.
        second.processInternal (context);
        return;
    }

    // New values, taken up by the pair as one chain: while it crossfades they wait, and
    // when one section must crossfade the other crossfades with it.
    if (! first.glide.isCrossfading() && ! second.glide.isCrossfading())
    {
        bool crossfades = false;

        for (auto* f : { &first, &second })
        {
            const auto& values = f->coefficients->coefficients;
            f->glide.glideLength = f->glideLength;
            // takeUp() stands left of the || so that the second section still takes its values
            // when the first has already reported a crossfade.
            crossfades = f->takeUp ({ values[0], values[1], values[2], values[3], values[4] }) == BiquadGlide::Transition::crossfade
                         || crossfades;
        }

        // The memory moves only where crossfadeTo() starts a crossfade here. Moving it twice would
        // overwrite outgoingState with the zeros that the first move left in state.
        if (crossfades)
            for (auto* f : { &first, &second })
                if (f->glide.crossfadeTo (f->glide.target()) == BiquadGlide::Transition::crossfade)
                    f->moveMemoryToOutgoing();
    }

    const bool inStep = first.glide.inStepWith (second.glide);

    if (! inStep || (first.glide.isGliding() && ! first.glide.isCrossfading())
        || (second.glide.isGliding() && ! second.glide.isCrossfading()))
    {
        // Straight lines (or, should they ever fall out of step, crossfades of their own).
        first.processInternal (context);
        second.processInternal (context);
        return;
    }

    float* x = block.getChannelPointer (0);
    const int numSamples = (int) block.getNumSamples();
    float s1 = first.state[0], s2 = first.state[1], t1 = second.state[0], t2 = second.state[1];
    int n = 0;

    if (first.glide.isCrossfading())
    {
        // The outgoing pair in a row on the input, the incoming pair in a row on its share.
        const auto c = first.glide.current(), d = second.glide.current();
        const auto co = first.glide.outgoing(), d0 = second.glide.outgoing();
        float o1 = first.outgoingState[0], o2 = first.outgoingState[1];
        float q1 = second.outgoingState[0], q2 = second.outgoingState[1];

        for (; n < numSamples && first.glide.isCrossfading(); ++n)
        {
            first.glide.step();
            // Stepped along with the first so that both glides stay in step; the weights are read
            // from the first alone and stand for the pair.
            second.glide.step();
            const auto& weight = first.glide.getWeights();
            const float in = x[n];

            const float held = throughSection (d0, throughSection (co, in, o1, o2), q1, q2);

            // The weight is applied once, at the head of the incoming pair; its second section
            // takes the first one's output as it is.
            const float share = weight[0] * in;
            const float y = throughSection (c, share, s1, s2);
            const float z = throughSection (d, y, t1, t2);

            x[n] = (1.0f - weight[1]) * held + weight[1] * z;
        }

        first.outgoingState = { o1, o2 };
        second.outgoingState = { q1, q2 };
    }

    // At rest: both sections in one loop, so that their recursions overlap.
    const auto c = first.glide.current(), d = second.glide.current();

    // No glide steps are needed here: straight lines have returned above, and samples are left
    // only once a crossfade is over.
    for (; n < numSamples; ++n)
    {
        x[n] = throughSection (d, throughSection (c, x[n], s1, s2), t1, t2);
    }

    first.state[0] = s1;
    first.state[1] = s2;
    second.state[0] = t1;
    second.state[1] = t2;
    first.snapMemory();
    second.snapMemory();
}
