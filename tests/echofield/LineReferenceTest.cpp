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
        { 30.0f, -1.0f, 0.0f, 3, 1000, 40000, true }, // cleared again
        { 30.0f, -1.0f, 0.0f, 1, 4096, 40000 },       // lower order in the block that completes the round
        { 200.0f, -1.0f, 0.0f, 3, 512, 20000 },       // reads back what channels 4 .. 15 wrote after the clear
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

TEST (EchoFieldLineReference, SoundsExactlyLikeTheFirstLineThroughRandomSequencesOfChanges)
{
    // Short rings, so that clears, order changes, delays (none, short, near and equal to
    // the ring's length, longer) and blocks (one sample up to twice the ring) meet in
    // every combination: in a block that completes the first round since a clear, while
    // filling, after wrapping.
    juce::Random random (2022);
    constexpr double samplesPerMs = 48.0;

    for (int sequence = 0; sequence < 2000; ++sequence)
    {
        const int length = 1 + random.nextInt (120);
        std::vector<Step> steps;

        for (int k = 0, count = 2 + random.nextInt (8); k < count; ++k)
        {
            int delay = 0;
            switch (random.nextInt (6))
            {
                case 0:  delay = 0; break;
                case 1:  delay = 1 + random.nextInt (3); break;
                case 2:  delay = random.nextInt (length + 1); break;
                case 3:  delay = std::max (0, length - 1 - random.nextInt (3)); break;
                case 4:  delay = length; break;
                default: delay = length + 1 + random.nextInt (50); break;  // held at the length
            }

            Step step;
            step.ms = (float) ((delay + 0.5) / samplesPerMs);  // truncates to `delay` samples
            step.feedbackDb = random.nextInt (4) == 0 ? -100.0f : -12.0f * random.nextFloat();
            step.gainDb = -6.0f * random.nextFloat();
            step.order = random.nextInt (4);
            step.block = 1 + random.nextInt (2 * length);
            step.samples = 1 + random.nextInt (3 * length);
            step.clearFirst = random.nextInt (3) == 0;
            steps.push_back (step);
        }

        SCOPED_TRACE (testing::Message() << "sequence " << sequence << ", ring of " << length);
        expectSameAsReference<float> (steps, length);
        if (HasFatalFailure())
            return;
        expectSameAsReference<double> (steps, length);
        if (HasFatalFailure())
            return;
    }
}
