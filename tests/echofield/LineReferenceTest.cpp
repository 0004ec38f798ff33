// The delay line clears in constant time (it counts what was written since, and reads
// older positions as silence); it must sound exactly like the line first built, which
// zeroed its whole ring, kept here as the reference.
#include "EchoField.h"
#include "ReferenceEchoField.h"

#include "SignalGenerators.h"

#include <gtest/gtest.h>

namespace
{
    /** One stretch of a run: its settings, then `samples` samples in blocks of `block`. */
    struct Step
    {
        float ms, feedbackDb, gainDb;
        int order, block, samples;
        bool clearFirst = false;
    };

    template <typename T>
    void expectSameAsReference (const std::vector<Step>& steps, int ringLength)
    {
        constexpr double rate = 48000.0;
        EchoField<T> line;
        ReferenceEchoField<T> reference;
        line.prepare (rate, 16, ringLength);
        reference.prepare (rate, 16, ringLength);

        int seed = 100;
        for (const auto& step : steps)
        {
            SCOPED_TRACE (testing::Message() << step.ms << " ms, order " << step.order << ", blocks of " << step.block);

            if (step.clearFirst)
            {
                line.clear();
                reference.clear();
            }


            line.setDelay (step.ms);
            reference.setDelay (step.ms);
            ASSERT_EQ (line.getDelaySamples(), reference.getDelaySamples());
            line.setFeedback (step.feedbackDb);
            reference.setFeedback (step.feedbackDb);
            line.setGain (step.gainDb);
            reference.setGain (step.gainDb);
            line.setDry (0.0f);
            reference.setDry (0.0f);
            line.setOrder (step.order);
            reference.setOrder (step.order);

            for (int done = 0; done < step.samples; done += step.block)
            {
                const int n = juce::jmin (step.block, step.samples - done);
                const auto noise = Signals::noise (16, n, 0.5f, seed++);
                juce::AudioBuffer<T> input (16, n), out (16, n), expected (16, n);
                for (int c = 0; c < 16; ++c)
                    for (int j = 0; j < n; ++j)
                    {
                        input.setSample (c, j, (T) noise.getSample (c, j));
                        out.setSample (c, j, (T) 7);
                        expected.setSample (c, j, (T) 7);
                    }

                line.process (input, out, n);
                reference.process (input, expected, n);

                for (int c = 0; c < 16; ++c)
                    for (int j = 0; j < n; ++j)
                        ASSERT_EQ (out.getSample (c, j), expected.getSample (c, j))
                            << "channel " << c << ", sample " << done + j << " of the step";
            }
        }
    }
}

TEST (EchoFieldLineReference, SoundsExactlyLikeTheFirstLineThroughDelayFeedbackOrderAndClearChanges)
{
    // A ring of 70000 samples (1.46 s): short and long delays, the whole ring, none;
    // shorter and longer than the blocks; lower orders that leave channels out, before
    // and after a clear, while the ring fills again and after it has wrapped.
    const std::vector<Step> steps = {
        { 10.0f, -3.0f, -6.0f, 3, 512, 20000 },
        { 250.0f, -1.0f, 0.0f, 3, 333, 30000 },
        { 249.0f, 0.0f, -2.0f, 3, 64, 5000 },
        { 0.5f, -6.0f, -1.0f, 3, 1, 300 },            // 24 samples, blocks of one
        { 0.5f, -6.0f, -1.0f, 3, 100, 3000 },         // shorter than the block
        { 1200.0f, -2.0f, 0.0f, 3, 512, 80000 },
        { 1.0e6f, -1.0f, 0.0f, 3, 511, 5000 },        // the whole ring
        { 0.0f, -4.0f, -3.0f, 3, 256, 2000 },         // no delay
        { 37.0f, -2.0f, -1.0f, 1, 512, 10000 },       // channels 4 .. 15 left out
        { 37.0f, -2.0f, -1.0f, 3, 512, 10000 },       // ... and back
        { 120.0f, -1.5f, 0.0f, 3, 300, 20000, true }, // cleared
        { 120.0f, -1.5f, 0.0f, 2, 77, 6000 },         // lower order while filling again
        { 1400.0f, -1.0f, 0.0f, 3, 512, 90000 },      // past the wrap of the refilled ring
        { 80.0f, -1.0f, 0.0f, 3, 1024, 30000 },
    };

    {
        SCOPED_TRACE ("float");
        expectSameAsReference<float> (steps, 70000);
    }
    {
        SCOPED_TRACE ("double");
        expectSameAsReference<double> (steps, 70000);
    }
}
