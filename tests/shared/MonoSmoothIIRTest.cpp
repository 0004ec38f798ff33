#include "MonoSmoothIIR.h"
#include "MultiSmoothIIR.h"

#include "AllocationCounter.h"
#include "ReferenceBiquad.h"
#include "SignalGenerators.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
    using Set = ReferenceBiquad::Set;
    using Coefficients = juce::dsp::IIR::Coefficients<float>;

    const Set sectionA = ReferenceBiquad::fromConjugatePairs (0.8, std::polar (0.9, 0.6), std::polar (0.7, 0.3));
    const Set sectionB = ReferenceBiquad::fromConjugatePairs (1.3, std::polar (0.5, 2.1), std::polar (0.95, 1.2));

    Coefficients::Ptr makeSet (const Set& c)
    {
        return new Coefficients ((float) c[0], (float) c[1], (float) c[2], 1.0f, (float) c[3], (float) c[4]);
    }

    void install (MonoSmoothIIR<float>& filter, const Set& c)
    {
        assignBiquad (*filter.coefficients, (float) c[0], (float) c[1], (float) c[2], 1.0f, (float) c[3], (float) c[4]);
    }

    BiquadGlide::Coefficients asFloats (const Set& c)
    {
        return { (float) c[0], (float) c[1], (float) c[2], (float) c[3], (float) c[4] };
    }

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

    for (const auto& test : { Case { 44100.0, 1024 }, Case { 48000.0, 1115 }, Case { 96000.0, 2229 } })
    {
        SCOPED_TRACE (test.rate);
        EXPECT_EQ (MonoSmoothIIR<float>::glideLengthFor (test.rate), test.glide);
        EXPECT_NEAR (test.glide / test.rate, 1024.0 / 44100.0, 0.6 / test.rate);

        MonoSmoothIIR<float> filter (makeSet (sectionA));
        filter.glideLength = MonoSmoothIIR<float>::glideLengthFor (test.rate);
        filter.reset();
        install (filter, sectionB);

        auto samples = silence ((size_t) test.glide);
        run (filter, samples, 100);
        EXPECT_TRUE (filter.getGlide().isGliding());
        for (size_t i = 0; i < 5; ++i)
            EXPECT_NEAR (filter.getGlide().current()[i], (float) sectionB[i], 2.0e-6);

        auto one = silence (1);
        run (filter, one, 1);
        EXPECT_FALSE (filter.getGlide().isGliding());
        EXPECT_EQ (filter.getGlide().current(), asFloats (sectionB));
    }
}

TEST (MonoSmoothIIR, MatchesTheReferenceAndMeasuresTheAnalyticMagnitudeAfterAGlide)
{
    constexpr double rate = 48000.0;
    MonoSmoothIIR<float> filter (makeSet (sectionB));

    const auto noise = Signals::noise (1, 2000, 0.5f, 3);
    std::vector<float> samples (noise.getReadPointer (0), noise.getReadPointer (0) + 2000);
    const auto expected = ReferenceBiquad::filter (sectionB, { samples.begin(), samples.end() });
    run (filter, samples, 333);
    for (size_t n = 0; n < samples.size(); ++n)
        ASSERT_NEAR (samples[n], expected[n], 2.0e-5) << n;

    install (filter, sectionA);
    for (double hz : { 300.0, 4000.0, 15000.0 })
    {
        std::vector<float> sine (9600);
        for (size_t n = 0; n < sine.size(); ++n)
            sine[n] = (float) std::sin (2.0 * M_PI * hz * (double) n / rate);
        run (filter, sine, 512);
        EXPECT_NEAR (ReferenceBiquad::sineAmplitude (sine.data(), 4800, 4800, hz, rate),
                     ReferenceBiquad::magnitude (sectionA, hz, rate), 1.0e-3) << hz;
    }
}

TEST (MonoSmoothIIR, NewTargetMidGlideStartsAFreshGlideAndEqualValuesStartNone)
{
    MonoSmoothIIR<float> filter (makeSet (sectionA));
    filter.glideLength = 1000;
    filter.reset();
    install (filter, sectionB);
    auto half = silence (500);
    run (filter, half, 128);

    const auto halfway = filter.getGlide().currentPolesZeros();
    install (filter, sectionA);
    run (filter, half, 128);

    const auto target = BiquadGlide::coeffsToPolesAndZeros (asFloats (sectionA));
    const auto position = filter.getGlide().currentPolesZeros();
    for (size_t i = 0; i < 5; ++i)
        EXPECT_LT (std::abs (position[i] - 0.5 * (halfway[i] + target[i])), 1.0e-6) << i;

    auto rest = silence (501);
    run (filter, rest, 128);
    EXPECT_FALSE (filter.getGlide().isGliding());

    install (filter, sectionA);
    run (filter, rest, 128);
    EXPECT_FALSE (filter.getGlide().isGliding());
}

TEST (MonoSmoothIIR, SilentInputSnapsTheMemoryToExactZeros)
{
    MonoSmoothIIR<float> filter (makeSet (sectionB));
    auto noise = Signals::noise (1, 256, 0.5f, 2);
    std::vector<float> samples (noise.getReadPointer (0), noise.getReadPointer (0) + 256);
    run (filter, samples, 256);
    ASSERT_NE (filter.getState()[0], 0.0f);

    // The poles have radius 0.95: the memory falls below 1e-8 within about 400 samples.
    auto quiet = silence (2048);
    run (filter, quiet, 256);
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
    run (filter, samples, 256);

    // A first-order low-pass replaces the biquad at once, from clean memory.
    *filter.coefficients = Coefficients (0.2f, 0.2f, 1.0f, -0.6f);
    std::vector<float> impulse (32, 0.0f);
    impulse[0] = 1.0f;
    run (filter, impulse, 32);
    EXPECT_EQ (filter.getOrder(), 1);
    EXPECT_FALSE (filter.getGlide().isGliding());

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

    for (const Set& next : { Set { 0.25, 0.5, 0.25, 0.0, 0.0 }, Set { 0.0, 0.6, 0.3, -0.5, 0.2 }, sectionB })
    {
        install (filter, next);
        auto noise = Signals::noise (1, 1200, 0.5f, 5);
        std::vector<float> samples (noise.getReadPointer (0), noise.getReadPointer (0) + 1200);
        run (filter, samples, 300);
        for (float v : samples)
            ASSERT_TRUE (std::isfinite (v));
        EXPECT_EQ (filter.getGlide().current(), asFloats (next));
    }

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

    AllocationCounter allocations;
    install (filter, sectionB);
    run (filter, samples, 512);
    filter.reset();
    EXPECT_EQ (allocations.count(), 0u);
}

TEST (MonoSmoothIIR, CascadeGivesWhatTwoProcessCallsGive)
{
    // Steady stretches, a glide in either section, and a block with a sample that is not
    // a number; blocks of odd lengths. The cascade must give the two calls' samples.
    MonoSmoothIIR<float> firstApart (makeSet (sectionA)), secondApart (makeSet (sectionB));
    MonoSmoothIIR<float> firstTogether (makeSet (sectionA)), secondTogether (makeSet (sectionB));
    const auto noise = Signals::noise (1, 8000, 0.5f, 7);
    const int lengths[] = { 1, 300, 77, 512, 4 };
    bool different = false;

    for (int start = 0, block = 0; start < noise.getNumSamples(); ++block)
    {
        const int n = std::min (lengths[block % 5], noise.getNumSamples() - start);
        std::vector<float> apart (noise.getReadPointer (0, start), noise.getReadPointer (0, start) + n);

        if (block == 6)
            for (auto* f : { &firstApart, &firstTogether })
                install (*f, sectionB);
        if (block == 15)
            for (auto* f : { &secondApart, &secondTogether })
                install (*f, sectionA);
        if (block == 25)
            apart[(size_t) n / 2] = std::numeric_limits<float>::quiet_NaN();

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
            ASSERT_TRUE (std::isnan (a) ? std::isnan (b) : a == b) << "sample " << start + j << ": " << a << " " << b;
            different = different || a != noise.getSample (0, start + j);
        }

        start += n;
    }

    EXPECT_TRUE (different);
    EXPECT_EQ (firstApart.getState(), firstTogether.getState());
    EXPECT_EQ (secondApart.getState(), secondTogether.getState());
}
