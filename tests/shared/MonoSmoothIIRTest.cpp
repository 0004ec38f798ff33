/*
 * Checks a one-channel IIR filter that moves gradually to new coefficients, by filtering noise,
 * sines and silence in blocks and comparing the output with double-precision references or
 * analytic limits. A test builds a filter from one section, overwrites its coefficients between
 * blocks, and the following process call picks up the change and starts a straight line or a
 * crossfade. The change therefore belongs to a block start, and the references are switched at the
 * sample where that block begins. Where a test sets a glide length, it does so and calls reset
 * before installing the new target. The later tests run two filters as a cascade and hold it to
 * the same standards.
 */
#include "MonoSmoothIIR.h"
#include "MultiSmoothIIR.h"

#include "AllocationCounter.h"
#include "ReferenceBiquad.h"
#include "SignalGenerators.h"
#include "TransitionBound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace
{
    using Set = ReferenceBiquad::Set;
    using Coefficients = juce::dsp::IIR::Coefficients<float>;

    // A and B lie far apart (a straight line between them is far louder than both ends at
    // some frequencies: the filter crossfades); the two near A are joined to A and to each
    // other by straight lines.
    const Set sectionA = ReferenceBiquad::fromConjugatePairs (0.8, std::polar (0.9, 0.6), std::polar (0.7, 0.3));
    const Set sectionB = ReferenceBiquad::fromConjugatePairs (1.3, std::polar (0.5, 2.1), std::polar (0.95, 1.2));
    // The zeros at radius 0.99 nearly cancel tones around 0.2 radians per sample, while the poles
    // at 0.4 die away within a few samples, so C differs strongly from both A and B.
    const Set sectionC = ReferenceBiquad::fromConjugatePairs (0.6, std::polar (0.99, 0.2), std::polar (0.4, 2.5));
    const Set nearA = ReferenceBiquad::fromConjugatePairs (0.9, std::polar (0.85, 0.7), std::polar (0.75, 0.36));
    const Set nearerA = ReferenceBiquad::fromConjugatePairs (1.0, std::polar (0.8, 0.8), std::polar (0.78, 0.42));

    // Gives the filter a newly allocated set of its own, so that a later install changes no other
    // filter. A Set holds b0, b1, b2, a1, a2 for a section with a0 = 1, and the JUCE constructor
    // wants that 1 in fourth place.
    Coefficients::Ptr makeSet (const Set& c)
    {
        return new Coefficients ((float) c[0], (float) c[1], (float) c[2], 1.0f, (float) c[3], (float) c[4]);
    }

    // Overwrites the values inside the filter's existing coefficients object instead of replacing
    // it, which lets the allocation test call it while counting. Nothing glides yet: the filter
    // meets the new values in its next process call.
    void install (MonoSmoothIIR<float>& filter, const Set& c)
    {
        assignBiquad (*filter.coefficients, (float) c[0], (float) c[1], (float) c[2], 1.0f, (float) c[3], (float) c[4]);
    }

    // Rounds to float just as install does, so tests can ask for exact equality once a target has
    // been installed. Comparing with the doubles would fail on rounding alone.
    BiquadGlide::Coefficients asFloats (const Set& c)
    {
        return { (float) c[0], (float) c[1], (float) c[2], (float) c[3], (float) c[4] };
    }

    // Filters the samples in place, in consecutive blocks that share the filter's memory and
    // glide. The last block takes what is left: 501 samples in blocks of 128 run as 128, 128, 128
    // and 117.
    void run (MonoSmoothIIR<float>& filter, std::vector<float>& samples, int blockSize)
    {
        for (size_t start = 0; start < samples.size(); start += (size_t) blockSize)
        {
            const auto length = std::min ((size_t) blockSize, samples.size() - start);
            float* channels[] = { samples.data() + start };
            juce::dsp::AudioBlock<float> block (channels, 1, length);
            filter.process (juce::dsp::ProcessContextReplacing<float> (block));
        }
    }

    std::vector<float> silence (size_t n) { return std::vector<float> (n, 0.0f); }
}

TEST (MonoSmoothIIR, GlideLastsTheSameTimeAtEveryRate)
{
    struct Case { double rate; int glide; };

    // The lengths are 1024 samples at 44.1 kHz scaled by the rate and rounded: 1024 * 48000 /
    // 44100 = 1114.56 gives 1115, and at 96 kHz 2229.1 gives 2229.
    for (const auto& test : { Case { 44100.0, 1024 }, Case { 48000.0, 1115 }, Case { 96000.0, 2229 } })
    {
        SCOPED_TRACE (test.rate);
        EXPECT_EQ (MonoSmoothIIR<float>::glideLengthFor (test.rate), test.glide);
        // Rounding to whole samples moves the duration by up to half a sample; 0.6 leaves a little
        // room above that.
        EXPECT_NEAR (test.glide / test.rate, 1024.0 / 44100.0, 0.6 / test.rate);

        for (const Set& to : { nearA, sectionB })  // a straight line, a crossfade
        {
            MonoSmoothIIR<float> filter (makeSet (sectionA));
            filter.glideLength = MonoSmoothIIR<float>::glideLengthFor (test.rate);
            filter.reset();
            install (filter, to);

            // Exactly as many samples as the glide has steps. The values have then arrived, but
            // the glide still counts as running; the extra sample below ends it.
            auto samples = silence ((size_t) test.glide);
            run (filter, samples, 100);
            EXPECT_TRUE (filter.getGlide().isGliding());
            // Only sectionB lies far enough from A to need a crossfade, so comparing the target
            // with it tells which kind of change to expect.
            EXPECT_EQ (filter.getGlide().isCrossfading(), to == sectionB);
            for (size_t i = 0; i < 5; ++i)
                EXPECT_NEAR (filter.getGlide().current()[i], (float) to[i], 2.0e-6);

            auto one = silence (1);
            run (filter, one, 1);
            EXPECT_FALSE (filter.getGlide().isGliding());
            // Exact equality, where the check after the last step allowed 2e-6: the closing sample
            // copies in the target itself, so no rounding from the steps remains.
            EXPECT_EQ (filter.getGlide().current(), asFloats (to));
        }
    }
}

TEST (MonoSmoothIIR, MatchesTheReferenceAndMeasuresTheAnalyticMagnitudeAfterAGlide)
{
    constexpr double rate = 48000.0;
    MonoSmoothIIR<float> filter (makeSet (sectionB));

    const auto noise = Signals::noise (1, 2000, 0.5f, 3);
    std::vector<float> samples (noise.getReadPointer (0), noise.getReadPointer (0) + 2000);
    // The reference gets a copy of the input before run overwrites it. The filter was built with
    // sectionB and has no other target, so the output must follow the steady section from the
    // first sample.
    const auto expected = ReferenceBiquad::filter (sectionB, { samples.begin(), samples.end() });
    run (filter, samples, 333);
    for (size_t n = 0; n < samples.size(); ++n)
        ASSERT_NEAR (samples[n], expected[n], 2.0e-5) << n;

    // The move from B to A happens during the first sine. Only the second half of each sine is
    // measured, after the move and the onset of the tone have died away.
    install (filter, sectionA);
    for (double hz : { 300.0, 4000.0, 15000.0 })
    {
        std::vector<float> sine (9600);
        for (size_t n = 0; n < sine.size(); ++n)
            sine[n] = (float) std::sin (2.0 * M_PI * hz * (double) n / rate);
        run (filter, sine, 512);
        // The input has amplitude 1, so the measured amplitude is the gain itself. At 48 kHz, 4800
        // samples hold whole cycles of each tone: 30 at 300 Hz, 400 at 4 kHz and 1500 at 15 kHz.
        EXPECT_NEAR (ReferenceBiquad::sineAmplitude (sine.data(), 4800, 4800, hz, rate),
                     ReferenceBiquad::magnitude (sectionA, hz, rate), 1.0e-3) << hz;
    }
}

TEST (MonoSmoothIIR, NewTargetMidGlideStartsAFreshGlideAndEqualValuesStartNone)
{
    MonoSmoothIIR<float> filter (makeSet (sectionA));
    filter.glideLength = 1000;
    filter.reset();
    install (filter, nearA);
    auto half = silence (500);
    run (filter, half, 128);

    const auto halfway = filter.getGlide().currentPolesZeros();
    // The second target arrives after 500 of 1000 steps. A glide that kept its old count would
    // reach it in the 500 samples that follow; a fresh one is only halfway there.
    install (filter, nearerA);
    run (filter, half, 128);

    ASSERT_TRUE (filter.getGlide().glidesInPolesAndZeros());
    const auto target = BiquadGlide::coeffsToPolesAndZeros (asFloats (nearerA));
    const auto position = filter.getGlide().currentPolesZeros();
    // Half of a fresh glide puts each gain, zero and pole midway between where the first glide was
    // interrupted and the new target.
    for (size_t i = 0; i < 5; ++i)
        EXPECT_LT (std::abs (position[i] - 0.5 * (halfway[i] + target[i])), 1.0e-6) << i;

    // 500 steps remain, and one more sample installs the exact values and ends the glide.
    auto rest = silence (501);
    run (filter, rest, 128);
    EXPECT_FALSE (filter.getGlide().isGliding());

    install (filter, nearerA);
    run (filter, rest, 128);
    EXPECT_FALSE (filter.getGlide().isGliding());
}

TEST (MonoSmoothIIR, ACrossfadeRunsBothSectionsAndANewTargetWaitsForItsEnd)
{
    // As the multichannel filter, with the owner's glide length (1115 samples, SibCut's at
    // 48 kHz) and blocks of odd lengths: A into B from sample 1000, C at sample 1500
    // waits for the crossfade's end (its last step falls in the block at 2110), and B
    // crosses into C from the block after it.
    constexpr int total = 5000, length = 1115;
    // The lengths add up to 400, so blocks start at 0, 100, 137, 400, 500, 537 and so on. None of
    // the changes is aligned to a round block size.
    const int lengths[] = { 100, 37, 263 };

    MonoSmoothIIR<float> filter (makeSet (sectionA));
    filter.glideLength = length;
    filter.reset();

    const auto noise = Signals::noise (1, total, 0.5f, 17);
    std::vector<float> samples (noise.getReadPointer (0), noise.getReadPointer (0) + total);
    std::vector<int> blockStarts;

    for (int start = 0, block = 0; start < total; ++block)
    {
        const int n = std::min (lengths[block % 3], total - start);
        blockStarts.push_back (start);
        start += n;
    }

    // Finds the first block that starts at or after a sample. Such a block must exist, since the
    // result of the search is dereferenced without a check; all three uses lie well before the
    // last block.
    const auto firstStartFrom = [&] (int sample)
    {
        return *std::find_if (blockStarts.begin(), blockStarts.end(), [sample] (int s) { return s >= sample; });
    };
    const int bStarts = firstStartFrom (1000), cArrives = firstStartFrom (1500);
    // Traced through: B is installed at 1200 and C at 1600. The crossfade's steps cover samples
    // 1200 to 2314, and sample 2315 ends it inside the block at 2137, so C can begin only at the
    // next block start, 2400.
    const int cStarts = firstStartFrom (bStarts + length + 1);

    for (size_t b = 0; b < blockStarts.size(); ++b)
    {
        const int start = blockStarts[b];
        const int end = b + 1 < blockStarts.size() ? blockStarts[b + 1] : total;

        if (start == bStarts)
            install (filter, sectionB);
        if (start == cArrives)
        {
            EXPECT_TRUE (filter.getGlide().isCrossfading());
            // C is written into the coefficients while A still fades into B. The reference is not
            // told of it here but at cStarts, so a filter that took C at once would fail the
            // comparison.
            install (filter, sectionC);
        }

        float* channels[] = { samples.data() + start };
        juce::dsp::AudioBlock<float> block (channels, 1, (size_t) (end - start));
        filter.process (juce::dsp::ProcessContextReplacing<float> (block));
    }

    ReferenceBiquad::CrossfadingChain reference ({ sectionA });

    for (int n = 0; n < total; ++n)
    {
        // The reference switches before it processes sample n, just as the filter meets new
        // coefficients before the first sample of its block.
        if (n == bStarts)
            reference.crossfadeTo ({ sectionB }, length);
        if (n == cStarts)
            reference.crossfadeTo ({ sectionC }, length);

        ASSERT_NEAR (samples[(size_t) n], reference.process (noise.getSample (0, n)), 5.0e-5) << "sample " << n;
    }
}

TEST (MonoSmoothIIR, ABandChangeSendsOutNoMoreThanTheLouderOfItsSettings)
{
    // The table of changes with SibCut's glide length at 48 kHz, one filter per channel
    // (each channel meets the change at its own phase of the sine).
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256, channels = 8;

    for (const auto& row : TransitionBound::table())
        for (double hz : TransitionBound::tonesFor (row))
        {
            std::vector<std::unique_ptr<MonoSmoothIIR<float>>> filters;
            for (int c = 0; c < channels; ++c)
            {
                const auto from = row.from.at (rate);
                filters.push_back (std::make_unique<MonoSmoothIIR<float>> (makeSet (from)));
                filters.back()->glideLength = MonoSmoothIIR<float>::glideLengthFor (rate);
                filters.back()->reset();
            }

            std::vector<int> offsets;
            // The helper is handed only the offsets of the changes; its second callback receives
            // one of them and looks up the matching settings in the row again.
            for (const auto& c : row.changes)
                offsets.push_back (c.at);

            const double largest = TransitionBound::largestOutput (
                [&] (juce::AudioBuffer<float>& b)
                {
                    for (int c = 0; c < channels; ++c)
                    {
                        float* channel[] = { b.getWritePointer (c) };
                        juce::dsp::AudioBlock<float> block (channel, 1, (size_t) b.getNumSamples());
                        filters[(size_t) c]->process (juce::dsp::ProcessContextReplacing<float> (block));
                    }
                },
                [&] (int at)
                {
                    for (const auto& c : row.changes)
                        if (c.at == at)
                            for (auto& f : filters)
                                install (*f, c.to.at (rate));
                },
                offsets, hz, rate, channels, blockSize, TransitionBound::settleFor (row.settings(), rate));

            EXPECT_LE (largest, TransitionBound::limit (row, hz, rate))
                << row.name << ", " << hz << " Hz: " << TransitionBound::excess (row, hz, rate, largest);
        }
}

TEST (MonoSmoothIIR, SilentInputSnapsTheMemoryToExactZeros)
{
    MonoSmoothIIR<float> filter (makeSet (sectionB));
    auto noise = Signals::noise (1, 256, 0.5f, 2);
    std::vector<float> samples (noise.getReadPointer (0), noise.getReadPointer (0) + 256);
    run (filter, samples, 256);
    // Makes sure there is something to clear: with an empty memory the zero checks below would
    // prove nothing.
    ASSERT_NE (filter.getState()[0], 0.0f);

    // The poles have radius 0.95: the memory falls below 1e-8 within about 400 samples.
    auto quiet = silence (2048);
    run (filter, quiet, 256);
    // Compares with exact zero on purpose. Without the snap the memory would go on shrinking
    // through ever smaller values, down into the slow denormal range.
    EXPECT_EQ (filter.getState()[0], 0.0f);
    EXPECT_EQ (filter.getState()[1], 0.0f);

    auto more = silence (64);
    run (filter, more, 64);
    for (float v : more)
        EXPECT_EQ (v, 0.0f);
}

TEST (MonoSmoothIIR, AChangeOfOrderResetsAtTheNextBlock)
{
    MonoSmoothIIR<float> filter (makeSet (sectionB));
    auto noise = Signals::noise (1, 256, 0.5f, 2);
    std::vector<float> samples (noise.getReadPointer (0), noise.getReadPointer (0) + 256);
    // Fills the memory with the biquad's past, so that a filter that kept it would add a tail to
    // the impulse response below.
    run (filter, samples, 256);

    // A first-order low-pass replaces the biquad at once, from clean memory.
    *filter.coefficients = Coefficients (0.2f, 0.2f, 1.0f, -0.6f);
    std::vector<float> impulse (32, 0.0f);
    impulse[0] = 1.0f;
    run (filter, impulse, 32);
    EXPECT_EQ (filter.getOrder(), 1);
    EXPECT_FALSE (filter.getGlide().isGliding());

    // The first-order section written as a biquad with b2 = a2 = 0. Its impulse response starts
    // 0.2, then 0.2 + 0.6 * 0.2 = 0.32, then 0.6 * 0.32 = 0.192; a glide or leftover memory would
    // alter these first values.
    const auto expected = ReferenceBiquad::filter ({ 0.2, 0.2, 0.0, -0.6, 0.0 }, [] {
        std::vector<double> x (32, 0.0);
        x[0] = 1.0;
        return x;
    }());
    for (size_t n = 0; n < 32; ++n)
        EXPECT_NEAR (impulse[n], expected[n], 1.0e-6) << n;
}

TEST (MonoSmoothIIR, DegenerateAndNonFiniteSetsDoNoHarm)
{
    MonoSmoothIIR<float> filter (makeSet (sectionA));

    // The first set has both poles at zero, the second has b0 = 0 and so no leading gain to divide
    // out. Each follows on from the one before, so the filter moves into, between and out of such
    // sets.
    for (const Set& next : { Set { 0.25, 0.5, 0.25, 0.0, 0.0 }, Set { 0.0, 0.6, 0.3, -0.5, 0.2 }, sectionB })
    {
        install (filter, next);
        auto noise = Signals::noise (1, 1200, 0.5f, 5);
        std::vector<float> samples (noise.getReadPointer (0), noise.getReadPointer (0) + 1200);
        run (filter, samples, 300);
        for (float v : samples)
            ASSERT_TRUE (std::isfinite (v));
        // 1200 samples are enough for the change to finish, so the exact target must be in place.
        EXPECT_EQ (filter.getGlide().current(), asFloats (next));
    }

    // Puts infinity into b0 directly. If the filter used it, even silent samples would become NaN,
    // since zero times infinity is NaN; it must instead keep sectionB, the last finite set.
    filter.coefficients->coefficients.set (0, std::numeric_limits<float>::infinity());
    auto samples = silence (64);
    samples[3] = 1.0f;
    run (filter, samples, 64);
    for (float v : samples)
        ASSERT_TRUE (std::isfinite (v));
    EXPECT_EQ (filter.getGlide().current(), asFloats (sectionB));
}

TEST (MonoSmoothIIR, ProcessAllocatesNothing)
{
    MonoSmoothIIR<float> filter (makeSet (sectionA));
    auto samples = silence (512);
    samples[0] = 1.0f;

    // Counting starts after the filter and the sample vector have been built, as those do
    // allocate. From here on, changing the target, processing and resetting must all manage with
    // existing memory.
    AllocationCounter allocations;
    install (filter, sectionB);
    run (filter, samples, 512);
    filter.reset();
    EXPECT_EQ (allocations.count(), 0u);
}

TEST (MonoSmoothIIR, CascadeGivesWhatTwoProcessCallsGive)
{
    // Steady stretches, a straight line in either section, and a block with a sample that
    // is not a number; blocks of odd lengths. The cascade must give the two calls' samples.
    MonoSmoothIIR<float> firstApart (makeSet (sectionA)), secondApart (makeSet (nearA));
    MonoSmoothIIR<float> firstTogether (makeSet (sectionA)), secondTogether (makeSet (nearA));
    const auto noise = Signals::noise (1, 8000, 0.5f, 7);
    // The five lengths repeat, and the one-sample and four-sample blocks exercise stretches too
    // short for a wide vector loop to fill.
    const int lengths[] = { 1, 300, 77, 512, 4 };
    bool different = false;

    for (int start = 0, block = 0; start < noise.getNumSamples(); ++block)
    {
        const int n = std::min (lengths[block % 5], noise.getNumSamples() - start);
        std::vector<float> apart (noise.getReadPointer (0, start), noise.getReadPointer (0, start) + n);

        // Both copies of a section get the same change before the same block, so any difference in
        // the output comes from the cascade alone.
        if (block == 6)
            for (auto* f : { &firstApart, &firstTogether })
                install (*f, nearA);
        if (block == 15)
            for (auto* f : { &secondApart, &secondTogether })
                install (*f, nearerA);
        // Block 25 is one sample long (25 % 5 = 0), so n / 2 is 0 and the NaN is the whole block.
        // The blocks after it show whether both ways recover alike.
        if (block == 25)
            apart[(size_t) n / 2] = std::numeric_limits<float>::quiet_NaN();

        // Copied after the NaN has been put in and before either filter runs, so both ways start
        // from identical input.
        auto together = apart;
        float* channels[] = { apart.data() };
        juce::dsp::AudioBlock<float> blockApart (channels, 1, (size_t) n);
        firstApart.process (juce::dsp::ProcessContextReplacing<float> (blockApart));
        secondApart.process (juce::dsp::ProcessContextReplacing<float> (blockApart));

        float* channelsTogether[] = { together.data() };
        juce::dsp::AudioBlock<float> blockTogether (channelsTogether, 1, (size_t) n);
        MonoSmoothIIR<float>::processCascade (firstTogether, secondTogether,
                                              juce::dsp::ProcessContextReplacing<float> (blockTogether));

        for (int j = 0; j < n; ++j)
        {
            const float a = apart[(size_t) j], b = together[(size_t) j];
            // NaN never equals itself, so it is matched by isnan; other samples must be equal
            // exactly, with no tolerance.
            ASSERT_TRUE (std::isnan (a) ? std::isnan (b) : a == b) << "sample " << start + j << ": " << a << " " << b;
            different = different || a != noise.getSample (0, start + j);
        }

        start += n;
    }

    EXPECT_TRUE (different);
    // Equal output could still hide a difference in memory that would show only in later blocks,
    // so the final states are compared too.
    EXPECT_EQ (firstApart.getState(), firstTogether.getState());
    EXPECT_EQ (secondApart.getState(), secondTogether.getState());
}

TEST (MonoSmoothIIR, ACascadeCrossfadesAsAChain)
{
    // The first section moves far (a crossfade), the second not at all: the pair
    // crossfades as a chain, against the chain in double precision; a far move of the
    // second during the crossfade waits for its end, then the pair crossfades again. Blocks of odd lengths, SibCut's glide length
    // at 48 kHz.
    constexpr int length = 1115, total = 5000;
    const int lengths[] = { 100, 37, 263 };
    MonoSmoothIIR<float> first (makeSet (sectionA)), second (makeSet (nearA));
    for (auto* f : { &first, &second })
    {
        f->glideLength = length;
        f->reset();
    }

    const auto noise = Signals::noise (1, total, 0.5f, 23);
    std::vector<float> samples (noise.getReadPointer (0), noise.getReadPointer (0) + total);
    std::vector<int> changes;

    for (int start = 0, block = 0; start < total; ++block)
    {
        const int n = std::min (lengths[block % 3], total - start);

        // With these lengths block 4 starts at sample 500 and block 10 at 1300, which is within
        // the 1115 steps of the first crossfade.
        if (block == 4)
        {
            install (first, sectionB);
            changes.push_back (start);
        }
        if (block == 10)
        {
            EXPECT_TRUE (first.getGlide().isCrossfading());
            // The second section has no new target yet, but it must report a crossfade as well,
            // because the pair fades from old chain to new chain as one.
            EXPECT_TRUE (second.getGlide().isCrossfading());
            install (second, sectionC);
        }
        // Records where the waiting change takes effect, not where it was installed: the first
        // block start beyond 500 + 1115 = 1615 is 1700.
        if (! changes.empty() && changes.size() == 1 && start > changes[0] + length)
            changes.push_back (start);  // the first block after the crossfade's last step

        float* channels[] = { samples.data() + start };
        juce::dsp::AudioBlock<float> view (channels, 1, (size_t) n);
        MonoSmoothIIR<float>::processCascade (first, second, juce::dsp::ProcessContextReplacing<float> (view));
        start += n;
    }

    // Stops the test here if no second start was recorded, since changes[1] is read below.
    ASSERT_EQ (changes.size(), 2u);
    EXPECT_EQ (second.getGlide().current(), asFloats (sectionC));

    ReferenceBiquad::CrossfadingChain reference ({ sectionA, nearA });
    for (int n = 0; n < total; ++n)
    {
        if (n == changes[0])
            reference.crossfadeTo ({ sectionB, nearA }, length);
        // The first section stays at B here. The reference lists the whole chain each time, so the
        // section that does not move must be repeated.
        if (n == changes[1])
            reference.crossfadeTo ({ sectionB, sectionC }, length);

        ASSERT_NEAR (samples[(size_t) n], reference.process (noise.getSample (0, n)), 5.0e-5) << "sample " << n;
    }
}
