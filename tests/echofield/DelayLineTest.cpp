// The tap delay line EchoField<T>: whole-sample delays, feedback, dry and wet weights,
// checked against a direct model of the recursion on a full history (no ring).
#include "EchoField.h"

#include "SignalGenerators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
    constexpr double sampleRate = 48000.0;

    float dBToGain (float dB) { return dB <= -100.0f ? 0.0f : std::pow (10.0f, dB / 20.0f); }

    /** The line's output for one channel, computed on the whole signal at once:
        v[n] = fb * y[n] + x[n] is what enters the line at n, y[n] = v[n - d] (0 before the
        start; x[n] itself when d = 0), out[n] = dry x[n] + wet g y[n]. */
    std::vector<double> model (const std::vector<float>& x, int d, float gainDb, float feedbackDb,
                               float dry, float wet)
    {
        const double fb = dBToGain (feedbackDb), g = dBToGain (gainDb);
        std::vector<double> v (x.size()), out (x.size());

        for (size_t n = 0; n < x.size(); ++n)
        {
            const double y = d == 0 ? x[n] : (n >= (size_t) d ? v[n - (size_t) d] : 0.0);
            v[n] = fb * y + x[n];
            out[n] = dry * x[n] + wet * g * y;
        }

        return out;
    }

    template <typename T>
    juce::AudioBuffer<T> run (EchoField<T>& line, const juce::AudioBuffer<T>& input, const std::vector<int>& blocks)
    {
        juce::AudioBuffer<T> output (input.getNumChannels(), input.getNumSamples());
        output.clear();
        int position = 0;
        size_t next = 0;

        while (position < input.getNumSamples())
        {
            const int size = juce::jmin (blocks[next++ % blocks.size()], input.getNumSamples() - position);
            juce::AudioBuffer<T> in (input.getNumChannels(), size), out (input.getNumChannels(), size);
            for (int c = 0; c < input.getNumChannels(); ++c)
                in.copyFrom (c, 0, input, c, position, size);
            out.clear();
            line.process (in, out, size);
            for (int c = 0; c < input.getNumChannels(); ++c)
                output.copyFrom (c, position, out, c, 0, size);
            position += size;
        }

        return output;
    }

    juce::AudioBuffer<float> impulse (int numChannels, int numSamples, float amplitude = 1.0f)
    {
        juce::AudioBuffer<float> buffer (numChannels, numSamples);
        buffer.clear();
        for (int c = 0; c < numChannels; ++c)
            buffer.setSample (c, 0, amplitude);
        return buffer;
    }

    std::vector<float> channel (const juce::AudioBuffer<float>& buffer, int c)
    {
        return { buffer.getReadPointer (c), buffer.getReadPointer (c) + buffer.getNumSamples() };
    }
}

TEST (EchoFieldLine, MillisecondsBecomeWholeSamplesWithinTheRing)
{
    struct Case { float ms; int samples; };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const int length = 480512;

    const Case cases[] = {
        { 10.0f, 480 },
        { 10.01f, 480 },          // truncated toward zero
        { 0.0f, 0 },
        { 0.02f, 0 },             // less than one sample
        { 62.5f, 3000 },
        { 10000.0f, 480000 },
        { 10010.0f, 480480 },     // within the extra block
        { 20000.0f, length },     // longer than the ring: held at its length
        { -5.0f, 0 },
        { nan, 0 },
        { inf, length },
        { -inf, 0 },
    };

    EchoField<float> line;
    line.prepare (sampleRate, 4, length);

    for (const auto& c : cases)
    {
        line.setDelay (c.ms);
        EXPECT_EQ (line.getDelaySamples(), c.samples) << c.ms << " ms";
    }
}

TEST (EchoFieldLine, ImpulseRepeatsAtMultiplesOfTheDelayScaledByTheFeedback)
{
    struct Case { float ms; float gainDb, feedbackDb; };
    const Case cases[] = {
        { 10.0f, 0.0f, -60.0f },   // 1, 1e-3, 1e-6 at 480, 960, 1440
        { 2.5f, -6.0f, -20.0f },
        { 1.0f, 0.0f, 0.0f },      // no decay
        { 5.0f, 3.0f, -100.0f },   // feedback off: a single echo
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.ms);
        EchoField<float> line;
        line.prepare (sampleRate, 1, 48000);
        line.setDelay (c.ms);
        line.setGain (c.gainDb);
        line.setFeedback (c.feedbackDb);
        line.setDry (0.0f);
        line.setWet (1.0f);

        const int total = 4000;
        const auto out = run (line, impulse (1, total), { total });
        const int d = (int) (c.ms * sampleRate / 1000.0);
        const double g = std::pow (10.0, c.gainDb / 20.0);
        const double fb = c.feedbackDb <= -100.0f ? 0.0 : std::pow (10.0, c.feedbackDb / 20.0);

        for (int n = 0; n < total; ++n)
        {
            const double expected = (n > 0 && n % d == 0) ? g * std::pow (fb, n / d - 1) : 0.0;
            ASSERT_NEAR (out.getSample (0, n), expected, 1.0e-6 * std::max (1.0, expected)) << "sample " << n;
        }
    }

    // The figures of a 10 ms tap at -60 dB feedback, written out.
    EchoField<float> line;
    line.prepare (sampleRate, 1, 48000);
    line.setDelay (10.0f);
    line.setGain (0.0f);
    line.setFeedback (-60.0f);
    line.setDry (0.0f);
    const auto out = run (line, impulse (1, 2000), { 2000 });
    EXPECT_FLOAT_EQ (out.getSample (0, 480), 1.0f);
    EXPECT_NEAR (out.getSample (0, 960), 1.0e-3f, 1.0e-9f);
    EXPECT_NEAR (out.getSample (0, 1440), 1.0e-6f, 1.0e-12f);
}

TEST (EchoFieldLine, NoiseMatchesTheDirectModelInAnyBlockSplit)
{
    struct Case { float ms; float gainDb, feedbackDb, dry, wet; int ringLength; std::vector<int> blocks; };
    const Case cases[] = {
        { 7.3f, -3.0f, -6.0f, 0.0f, 1.0f, 2000, { 4000 } },
        { 7.3f, -3.0f, -6.0f, 0.0f, 1.0f, 2000, { 1000, 1000, 1000, 1000 } },  // two blocks = one
        { 0.05f, 0.0f, -1.0f, 0.5f, 0.25f, 700, { 1, 7, 64, 333, 3 } },         // delay of 2: shorter than a block
        { 0.0f, 2.0f, -3.0f, 1.0f, 0.5f, 300, { 17, 100 } },                    // no delay
        { 1.0f, -1.0f, -0.5f, 0.0f, 1.0f, 48, { 13, 64, 5 } },                  // delay = ring length, wraps often
    };

    const auto input = Signals::noise (3, 4000, 0.5f, 5);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.ms << " ms, first block " << c.blocks[0]);
        EchoField<float> line;
        line.prepare (sampleRate, 3, c.ringLength);
        line.setOrder (1);
        line.setDelay (c.ms);
        line.setGain (c.gainDb);
        line.setFeedback (c.feedbackDb);
        line.setDry (c.dry);
        line.setWet (c.wet);

        const auto out = run (line, input, c.blocks);
        const int d = line.getDelaySamples();

        for (int ch = 0; ch < 3; ++ch)
        {
            const auto expected = model (channel (input, ch), d, c.gainDb, c.feedbackDb, c.dry, c.wet);
            for (int n = 0; n < input.getNumSamples(); ++n)
                ASSERT_NEAR (out.getSample (ch, n), expected[(size_t) n], 2.0e-5) << "channel " << ch << " sample " << n;
        }
    }
}

TEST (EchoFieldLine, WithoutDelayTheRingStillTakesInputAndFeedback)
{
    // d = 0: the output is x (dry + wet g) and the ring receives x (1 + fb) unread; a
    // later delay of 5 samples reads that back.
    EchoField<float> line;
    line.prepare (sampleRate, 1, 100);
    line.setDelay (0.0f);
    line.setGain (-6.0f);
    line.setFeedback (-12.0f);
    line.setDry (0.5f);
    line.setWet (2.0f);

    juce::AudioBuffer<float> in (1, 10), out (1, 10);
    for (int j = 0; j < 10; ++j)
        in.setSample (0, j, (float) (j + 1));
    line.process (in, out, 10);

    const float g = dBToGain (-6.0f), fb = dBToGain (-12.0f);
    for (int j = 0; j < 10; ++j)
        ASSERT_NEAR (out.getSample (0, j), (j + 1) * (0.5f + 2.0f * g), 1.0e-5f);

    line.setDelay (5.0f * 1000.0f / (float) sampleRate + 1.0e-4f);
    ASSERT_EQ (line.getDelaySamples(), 5);
    line.setDry (0.0f);
    line.setWet (1.0f);
    line.setGain (0.0f);
    in.clear();
    line.process (in, out, 5);

    // Written 5 samples ago: inputs 6 .. 10, each times (1 + fb).
    for (int j = 0; j < 5; ++j)
        ASSERT_NEAR (out.getSample (0, j), (j + 6) * (1.0f + fb), 1.0e-4f);
}

TEST (EchoFieldLine, ADelayOfTheWholeRingReadsItsOldestSample)
{
    EchoField<float> line;
    line.prepare (sampleRate, 1, 64);
    line.setDelay (1.0e6f);  // held at the ring's length
    ASSERT_EQ (line.getDelaySamples(), 64);
    line.setGain (0.0f);
    line.setFeedback (-100.0f);
    line.setDry (0.0f);

    const auto out = run (line, impulse (1, 200), { 30 });
    for (int n = 0; n < 200; ++n)
        ASSERT_EQ (out.getSample (0, n), n == 64 ? 1.0f : 0.0f) << n;
}

TEST (EchoFieldLine, ProcessesOnlyTheChannelsOfItsOrderAndNothingInAnEmptyBlock)
{
    EchoField<float> line;
    line.prepare (sampleRate, 16, 1000);
    line.setDelay (0.0f);
    line.setGain (0.0f);
    line.setDry (0.0f);

    const auto input = Signals::noise (16, 50);

    for (const int order : { 0, 1, 2, 3 })
    {
        line.setOrder (order);
        juce::AudioBuffer<float> out (16, 50);
        for (int c = 0; c < 16; ++c)
            juce::FloatVectorOperations::fill (out.getWritePointer (c), 7.0f, 50);

        line.process (input, out, 50);
        const int used = (order + 1) * (order + 1);

        for (int c = 0; c < 16; ++c)
            EXPECT_EQ (out.getSample (c, 10), c < used ? input.getSample (c, 10) : 7.0f)
                << "order " << order << " channel " << c;
    }

    const int before = line.getWritePosition();
    juce::AudioBuffer<float> empty (16, 0);
    line.process (empty, empty, 0);
    EXPECT_EQ (line.getWritePosition(), before);
}

TEST (EchoFieldLine, DoubleLineMatchesTheModel)
{
    EchoField<double> line;
    line.prepare (sampleRate, 2, 3000);
    line.setOrder (0);
    line.setDelay (3.1f);
    line.setGain (-2.0f);
    line.setFeedback (-3.0f);
    line.setDry (0.0f);

    const auto noise = Signals::noise (1, 2000, 0.5f, 9);
    juce::AudioBuffer<double> input (1, 2000);
    for (int n = 0; n < 2000; ++n)
        input.setSample (0, n, noise.getSample (0, n));

    const auto out = run (line, input, { 100, 37 });
    const auto expected = model (channel (noise, 0), line.getDelaySamples(), -2.0f, -3.0f, 0.0f, 1.0f);
    for (int n = 0; n < 2000; ++n)
        ASSERT_NEAR (out.getSample (0, n), expected[(size_t) n], 1.0e-6) << n;
}

TEST (EchoFieldLine, AfterAClearEveryDelayPlaysSilenceFromBeforeIt)
{
    // The ring (1000 samples) is filled with loud noise and wrapped, then cleared; what
    // follows must be what a line with an empty history plays, at every delay, across
    // further wraps, and on channels that sat out part of the time since the clear.
    struct Case { float ms; int orderAfterClear; int samplesAtThatOrder; std::vector<int> blocks; };
    const Case cases[] = {
        { 0.025f, 3, 0, { 64 } },             // one sample
        { 0.15f, 3, 0, { 5, 64, 7 } },        // 7 samples, shorter than the blocks
        { 6.9f, 3, 0, { 100, 1, 333 } },      // 331 samples
        { 20.8f, 3, 0, { 256 } },             // 998: reads the whole ring back
        { 1.0e6f, 3, 0, { 37, 512 } },        // the whole ring
        { 6.9f, 1, 700, { 100, 1, 333 } },    // channels 4 .. 15 left out for 700 samples
        { 1.0e6f, 0, 1500, { 256 } },         // ... and for longer than the ring
    };

    const int length = 1000, total = 3500;
    const auto before = Signals::noise (16, 2300, 0.9f, 11);
    const auto after = Signals::noise (16, total, 0.5f, 12);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.ms << " ms, order " << c.orderAfterClear);
        EchoField<float> line;
        line.prepare (sampleRate, 16, length);
        line.setOrder (3);
        line.setDelay (c.ms);
        line.setGain (-2.0f);
        line.setFeedback (-1.0f);
        line.setDry (0.25f);
        line.setWet (1.0f);
        run (line, before, { 97, 512 });

        // The ring's memory is left as it is: the clear costs the same however long the
        // ring.
        juce::AudioBuffer<float> ringBefore;
        ringBefore.makeCopyOf (line.getRing());
        line.clear();
        for (int ch = 0; ch < 16; ++ch)
            ASSERT_EQ (std::memcmp (ringBefore.getReadPointer (ch), line.getRing().getReadPointer (ch),
                                    sizeof (float) * (size_t) length), 0) << "channel " << ch;

        // First at the lower order (channels above it untouched), then at order 3.
        const int first = c.samplesAtThatOrder;
        juce::AudioBuffer<float> head (16, first), tail (16, total - first);
        for (int ch = 0; ch < 16; ++ch)
        {
            head.copyFrom (ch, 0, after, ch, 0, first);
            tail.copyFrom (ch, 0, after, ch, first, total - first);
        }

        line.setOrder (c.orderAfterClear);
        const auto outHead = first > 0 ? run (line, head, c.blocks) : head;
        line.setOrder (3);
        const auto outTail = run (line, tail, c.blocks);
        const int d = line.getDelaySamples();
        const int lowerChannels = (c.orderAfterClear + 1) * (c.orderAfterClear + 1);

        for (int ch = 0; ch < 16; ++ch)
        {
            // A channel left out at first starts its history when it joins in.
            const bool joinsLater = ch >= lowerChannels;
            const auto expected = model (channel (joinsLater ? tail : after, ch), d, -2.0f, -1.0f, 0.25f, 1.0f);

            for (int n = 0; n < (int) expected.size(); ++n)
            {
                const float got = joinsLater || n >= first ? outTail.getSample (ch, joinsLater ? n : n - first)
                                                           : outHead.getSample (ch, n);
                ASSERT_NEAR (got, expected[(size_t) n], 2.0e-5) << "channel " << ch << " sample " << n;
            }
        }
    }
}
