#include "MultiSmoothIIR.h"

#include "AllocationCounter.h"
#include "ReferenceBiquad.h"
#include "SignalGenerators.h"
#include "TransitionBound.h"

#include <gtest/gtest.h>

#include <memory>

#if defined (__x86_64__) || defined (__i386__)
 #include <xmmintrin.h>
#endif

namespace
{
    using Complex = std::complex<double>;
    using Set = ReferenceBiquad::Set;

    // Sections given by their gain, zeros and poles (conjugate pairs). A, B and C lie far
    // apart: the straight line between any two of them is far louder than both ends at
    // some frequencies, so the filter crossfades. The two near A are joined to A and to
    // each other by straight lines that stay within the bound.
    const double gainA = 0.8, gainNear = 0.9;
    const Complex zeroA = std::polar (0.9, 0.6), poleA = std::polar (0.7, 0.3);
    const Complex zeroNear = std::polar (0.85, 0.7), poleNear = std::polar (0.75, 0.36);
    const Set sectionA = ReferenceBiquad::fromConjugatePairs (gainA, zeroA, poleA);
    const Set sectionB = ReferenceBiquad::fromConjugatePairs (1.3, std::polar (0.5, 2.1), std::polar (0.95, 1.2));
    const Set sectionC = ReferenceBiquad::fromConjugatePairs (0.6, std::polar (0.99, 0.2), std::polar (0.4, 2.5));
    const Set nearA = ReferenceBiquad::fromConjugatePairs (gainNear, zeroNear, poleNear);
    const Set nearerA = ReferenceBiquad::fromConjugatePairs (1.0, std::polar (0.8, 0.8), std::polar (0.78, 0.42));

    void install (MultiSmoothIIR<float>& filter, const Set& c)
    {
        assignBiquad (*filter.coefficients, (float) c[0], (float) c[1], (float) c[2], 1.0f, (float) c[3], (float) c[4]);
    }

    BiquadGlide::Coefficients asFloats (const Set& c)
    {
        return { (float) c[0], (float) c[1], (float) c[2], (float) c[3], (float) c[4] };
    }

    /** Processes `numSamples` samples of `buffer`'s shape in blocks of `blockSize`. */
    void run (MultiSmoothIIR<float>& filter, juce::AudioBuffer<float>& buffer, int blockSize)
    {
        for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
        {
            const int length = juce::jmin (blockSize, buffer.getNumSamples() - start);
            juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, length);
            filter.process (piece);
        }
    }

    void runSilence (MultiSmoothIIR<float>& filter, int numSamples, int blockSize = 256)
    {
        juce::AudioBuffer<float> buffer (4, numSamples);
        buffer.clear();
        run (filter, buffer, blockSize);
    }

    std::vector<double> channel (const juce::AudioBuffer<float>& b, int c)
    {
        return { b.getReadPointer (c), b.getReadPointer (c) + b.getNumSamples() };
    }

    /** The set of the straight-line position a + t (b - a), from the sections' own
        gains, zeros and poles. */
    Set between (double t, double gainA, Complex zeroA, Complex poleA, double gainB, Complex zeroB, Complex poleB)
    {
        return ReferenceBiquad::fromConjugatePairs (gainA + t * (gainB - gainA), zeroA + t * (zeroB - zeroA),
                                                    poleA + t * (poleB - poleA));
    }
}

TEST (MultiSmoothIIR, SteadySectionMatchesDoublePrecisionReferenceOnEveryChannel)
{
    MultiSmoothIIR<float> filter;
    install (filter, sectionB);
    filter.prepare (48000.0, 512, 16);

    const auto input = Signals::noise (16, 3000, 0.5f, 7);
    auto output = input;
    run (filter, output, 512);

    for (int c = 0; c < 16; ++c)
    {
        const auto expected = ReferenceBiquad::filter (sectionB, channel (input, c));
        for (int n = 0; n < output.getNumSamples(); ++n)
            ASSERT_NEAR (output.getSample (c, n), expected[(size_t) n], 2.0e-5) << "channel " << c << " sample " << n;
    }
}

TEST (MultiSmoothIIR, SineAfterGlideHasTheSectionsAnalyticMagnitude)
{
    constexpr double rate = 48000.0, hz = 1000.0;
    MultiSmoothIIR<float> filter;
    install (filter, sectionA);
    filter.prepare (rate, 480, 16);
    install (filter, sectionC);

    auto buffer = Signals::sines (16, 9600, hz / 16, rate);  // channel c: (c + 1) * 62.5 Hz
    auto input = buffer;
    run (filter, buffer, 480);

    for (int c = 0; c < 16; ++c)
    {
        const double f = hz / 16 * (c + 1);
        const double measured = ReferenceBiquad::sineAmplitude (buffer.getReadPointer (c), 4800, 4800, f, rate);
        EXPECT_NEAR (measured, 0.5 * ReferenceBiquad::magnitude (sectionC, f, rate), 1.0e-3) << "channel " << c;
    }
}

TEST (MultiSmoothIIR, InstallsTheExactTargetOnSample1025ForAnyBlockSizeAndRate)
{
    // The line in the coefficients: a notch at 1 kHz (48 kHz) whose Q jumps from 0.5 to 5.
    struct Change { const char* kind; Set from, to; bool crossfades; };
    const Set wideNotch = ReferenceBiquad::band (ReferenceBiquad::notch, 1000.0, 0.5, 0.0, 48000.0);
    const Set narrowNotch = ReferenceBiquad::band (ReferenceBiquad::notch, 1000.0, 5.0, 0.0, 48000.0);
    const Change changes[] = { { "straight line", sectionA, nearA, false }, { "crossfade", sectionA, sectionB, true },
                               { "line in the coefficients", wideNotch, narrowNotch, false } };

    for (const auto& change : changes)
        for (double rate : { 44100.0, 96000.0 })
            for (int blockSize : { 1, 7, 64, 512, 1500 })
            {
                SCOPED_TRACE (testing::Message() << change.kind << ", " << rate << " Hz, blocks of " << blockSize);
                MultiSmoothIIR<float> filter;
                install (filter, change.from);
                filter.prepare (rate, blockSize, 16);
                install (filter, change.to);

                juce::AudioBuffer<float> buffer (16, 1024);
                buffer.clear();
                run (filter, buffer, blockSize);

                // 1024 steps reach the target (a line up to rounding; a crossfade runs the
                // target from the start and has moved the output onto it) ...
                const auto& glide = filter.getGlide();
                EXPECT_TRUE (glide.isGliding());
                EXPECT_EQ (glide.isCrossfading(), change.crossfades);
                for (size_t i = 0; i < 5; ++i)
                    EXPECT_NEAR (glide.current()[i], (float) change.to[i], 2.0e-6) << i;

                // ... and the next sample installs it exactly, alone.
                juce::AudioBuffer<float> one (16, 1);
                one.clear();
                filter.process (one);
                EXPECT_FALSE (glide.isGliding());
                EXPECT_EQ (glide.current(), asFloats (change.to));
            }
}

TEST (MultiSmoothIIR, ALineInTheCoefficientsRunsEverySampleThroughOneSection)
{
    // A notch at 1 kHz whose Q jumps from 0.5 to 5 (the incoming notch would lag 76 samples
    // at its centre, which both cancel): the coefficients move, and every output sample is
    // the section of its step applied in full, as the direct form I in double precision
    // with those sections gives. Blocks of 100 at 16 channels, of 37 at 6.
    constexpr double rate = 48000.0;
    const Set from = ReferenceBiquad::band (ReferenceBiquad::notch, 1000.0, 0.5, 0.0, rate);
    const Set to = ReferenceBiquad::band (ReferenceBiquad::notch, 1000.0, 5.0, 0.0, rate);
    const Set heldFrom = TransitionBound::held (from), heldTo = TransitionBound::held (to);

    for (const int channels : { 16, 6 })
    {
        const int blockSize = channels == 16 ? 100 : 37;
        SCOPED_TRACE (testing::Message() << channels << " channels, blocks of " << blockSize);

        MultiSmoothIIR<float> filter;
        install (filter, from);
        filter.prepare (rate, blockSize, channels);

        const int total = 40 * blockSize, change = 5 * blockSize;
        const auto input = Signals::noise (channels, total, 0.5f, 4);
        auto output = input;

        for (int start = 0; start < total; start += blockSize)
        {
            if (start == change)
                install (filter, to);

            juce::AudioBuffer<float> piece (output.getArrayOfWritePointers(), channels, start, blockSize);
            filter.process (piece);

            if (start == change)
            {
                const auto& glide = filter.getGlide();
                EXPECT_TRUE (glide.isGliding() && ! glide.isCrossfading() && ! glide.glidesInPolesAndZeros());
            }
        }

        for (int c = 0; c < channels; ++c)
        {
            const auto expected = ReferenceBiquad::filterAlongCoefficients (heldFrom, heldTo, change, 1024, channel (input, c));
            for (int n = 0; n < total; ++n)
                ASSERT_NEAR (output.getSample (c, n), expected[(size_t) n], 5.0e-5) << "channel " << c << " sample " << n;
        }
    }
}

TEST (MultiSmoothIIR, HalfwayThroughAGlideZerosAndPolesSitAtTheirMidpoints)
{
    MultiSmoothIIR<float> filter;
    install (filter, sectionA);
    filter.prepare (48000.0, 100, 4);
    install (filter, nearA);
    runSilence (filter, 512, 100);

    const auto& glide = filter.getGlide();
    ASSERT_TRUE (glide.glidesInPolesAndZeros());
    const auto position = glide.currentPolesZeros();
    const auto target = glide.targetPolesAndZeros();
    const auto start = MultiSmoothIIR<float>::coeffsToPolesAndZeros (asFloats (sectionA));

    for (size_t i = 0; i < 5; ++i)
        EXPECT_LT (std::abs (position[i] - 0.5 * (start[i] + target[i])), 1.0e-6) << i;

    // The coefficients in use are those of the midpoint section.
    const auto midpoint = between (0.5, gainA, zeroA, poleA, gainNear, zeroNear, poleNear);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_NEAR (glide.current()[i], midpoint[i], 2.0e-6) << i;
}

TEST (MultiSmoothIIR, NewTargetMidGlideStartsAFullGlideFromTheCurrentPosition)
{
    MultiSmoothIIR<float> filter;
    install (filter, sectionA);
    filter.prepare (48000.0, 256, 4);
    install (filter, nearA);
    runSilence (filter, 512);

    const auto halfway = filter.getGlide().currentPolesZeros();
    install (filter, nearerA);
    runSilence (filter, 512);

    const auto& glide = filter.getGlide();
    ASSERT_TRUE (glide.glidesInPolesAndZeros());
    const auto target = MultiSmoothIIR<float>::coeffsToPolesAndZeros (asFloats (nearerA));
    const auto position = glide.currentPolesZeros();
    for (size_t i = 0; i < 5; ++i)
        EXPECT_LT (std::abs (position[i] - 0.5 * (halfway[i] + target[i])), 1.0e-6) << i;

    runSilence (filter, 512);
    EXPECT_TRUE (glide.isGliding());  // 1024 steps taken: the exact values come next
    runSilence (filter, 1, 1);
    EXPECT_EQ (glide.current(), asFloats (nearerA));

    // Values equal to the target start nothing.
    install (filter, nearerA);
    runSilence (filter, 1, 1);
    EXPECT_FALSE (glide.isGliding());
}

TEST (MultiSmoothIIR, ACrossfadeRunsBothSectionsAndANewTargetWaitsForItsEnd)
{
    // A is crossfaded into B from sample 1024; C arrives halfway and waits for the
    // crossfade's end (its last step falls in the block at 2048), so B is crossfaded into
    // C from the next block on. Checked sample by sample against the crossfade in double
    // precision, on one group and on four, with blocks of 128 and of 64.
    constexpr int total = 4096;

    for (int blockSize : { 64, 128 })
        for (int channels : { 4, 16 })
        {
            SCOPED_TRACE (testing::Message() << channels << " channels, blocks of " << blockSize);
            const int cStarts = 2048 + blockSize;

            MultiSmoothIIR<float> filter;
            install (filter, sectionA);
            filter.prepare (48000.0, blockSize, channels);

            const auto input = Signals::noise (channels, total, 0.5f, 21);
            auto output = input;

            for (int start = 0; start < total; start += blockSize)
            {
                if (start == 1024)
                    install (filter, sectionB);
                if (start == 1536)
                {
                    EXPECT_TRUE (filter.getGlide().isCrossfading());
                    install (filter, sectionC);
                }

                juce::AudioBuffer<float> piece (output.getArrayOfWritePointers(), channels, start, blockSize);
                filter.process (piece);
            }

            for (int c = 0; c < channels; ++c)
            {
                ReferenceBiquad::CrossfadingChain reference ({ sectionA });

                for (int n = 0; n < total; ++n)
                {
                    if (n == 1024)
                        reference.crossfadeTo ({ sectionB }, 1024);
                    if (n == cStarts)
                        reference.crossfadeTo ({ sectionC }, 1024);

                    const double expected = reference.process (input.getSample (c, n));
                    ASSERT_NEAR (output.getSample (c, n), expected, 5.0e-5) << "channel " << c << " sample " << n;
                }
            }
        }
}

TEST (MultiSmoothIIR, ABandChangeSendsOutNoMoreThanTheLouderOfItsSettings)
{
    // Every change of the table, on 16 channels (two eight-lane pairs), against the
    // analytic gains of the settings it passes through.
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;

    for (const auto& row : TransitionBound::table())
        for (double hz : TransitionBound::tonesFor (row))
        {
            MultiSmoothIIR<float> filter;
            install (filter, row.from.at (rate));
            filter.prepare (rate, blockSize, 16);

            std::vector<int> offsets;
            for (const auto& c : row.changes)
                offsets.push_back (c.at);

            const double largest = TransitionBound::largestOutput (
                [&] (juce::AudioBuffer<float>& b) { filter.process (b); },
                [&] (int at)
                {
                    for (const auto& c : row.changes)
                        if (c.at == at)
                            install (filter, c.to.at (rate));
                },
                offsets, hz, rate, 16, blockSize, TransitionBound::settleFor (row.settings(), rate));

            EXPECT_LE (largest, TransitionBound::limit (row, hz, rate))
                << row.name << ", " << hz << " Hz: " << TransitionBound::excess (row, hz, rate, largest);
        }
}

TEST (MultiSmoothIIR, BandsThatTradePlacesSendOutNoMoreThanTheLouderChain)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;

    for (const auto& row : TransitionBound::chainTable())
        for (double hz : TransitionBound::tones)
        {
            std::vector<std::unique_ptr<MultiSmoothIIR<float>>> bands;
            std::vector<MultiSmoothIIR<float>*> pointers;
            for (const auto& setting : row.from)
            {
                bands.push_back (std::make_unique<MultiSmoothIIR<float>>());
                install (*bands.back(), setting.at (rate));
                bands.back()->prepare (rate, blockSize, 16);
                pointers.push_back (bands.back().get());
            }

            const double largest = TransitionBound::largestOutput (
                [&] (juce::AudioBuffer<float>& b) { MultiSmoothIIR<float>::processChain (pointers.data(), (int) pointers.size(), b); },
                [&] (int)
                {
                    for (size_t k = 0; k < bands.size(); ++k)
                        install (*bands[k], row.to[k].at (rate));
                },
                { 0 }, hz, rate, 16, blockSize);

            const double louder = row.louderGain (hz, rate);
            EXPECT_LE (largest, TransitionBound::limit (std::vector<double> { louder }))
                << row.name << ", " << hz << " Hz: " << TransitionBound::excess (largest, TransitionBound::amplitude * louder);
        }
}

TEST (MultiSmoothIIR, ResetAndClearInstallTheCoefficientsAtOnceWithCleanMemory)
{
    for (bool useClear : { false, true })
    {
        MultiSmoothIIR<float> filter;
        install (filter, sectionA);
        filter.prepare (48000.0, 256, 8);
        install (filter, sectionB);

        auto noise = Signals::noise (8, 300, 0.5f, 2);
        run (filter, noise, 256);
        ASSERT_TRUE (filter.getGlide().isGliding());

        if (useClear)
        {
            AllocationCounter allocations;
            filter.clear();
            EXPECT_EQ (allocations.count(), 0u);
        }
        else
        {
            filter.reset();
        }

        EXPECT_FALSE (filter.getGlide().isGliding());
        EXPECT_EQ (filter.getGlide().current(), asFloats (sectionB));

        // Clean memory: the impulse response is that of sectionB from rest.
        juce::AudioBuffer<float> impulse (8, 64);
        impulse.clear();
        for (int c = 0; c < 8; ++c)
            impulse.setSample (c, 0, 1.0f);
        std::vector<double> unit (64, 0.0);
        unit[0] = 1.0;
        const auto expected = ReferenceBiquad::filter (sectionB, unit);
        filter.process (impulse);
        for (int c = 0; c < 8; ++c)
            for (int n = 0; n < 64; ++n)
                ASSERT_NEAR (impulse.getSample (c, n), expected[(size_t) n], 1.0e-5) << (useClear ? "clear" : "reset");
    }
}

TEST (MultiSmoothIIR, FiltersOnlyTheActiveGroups)
{
    struct Case { int channels, activeGroups, filteredChannels; };

    for (const auto& test : { Case { 16, 1, 4 }, Case { 16, 3, 12 }, Case { 9, 3, 9 }, Case { 6, 4, 6 },
                              Case { 4, 0, 0 }, Case { 25, 7, 25 }, Case { 25, 5, 20 } })
    {
        SCOPED_TRACE (testing::Message() << test.channels << " channels, " << test.activeGroups << " groups");
        MultiSmoothIIR<float> filter;
        install (filter, sectionB);
        filter.prepare (48000.0, 512, test.channels);
        filter.activeGroups = test.activeGroups;

        const auto input = Signals::noise (test.channels, 700, 0.5f, 11);
        auto output = input;
        run (filter, output, 512);

        for (int c = 0; c < test.channels; ++c)
        {
            const auto expected = c < test.filteredChannels ? ReferenceBiquad::filter (sectionB, channel (input, c))
                                                            : channel (input, c);
            for (int n = 0; n < 700; ++n)
                ASSERT_NEAR (output.getSample (c, n), expected[(size_t) n], 2.0e-5) << "channel " << c;
        }
    }
}

TEST (MultiSmoothIIR, WithoutActiveGroupsTheGlideStillAdvances)
{
    MultiSmoothIIR<float> filter;
    install (filter, sectionA);
    filter.prepare (48000.0, 512, 16);
    filter.activeGroups = 0;
    install (filter, sectionB);

    auto noise = Signals::noise (16, 1025, 0.5f, 4);
    const auto input = noise;
    run (filter, noise, 512);

    EXPECT_FALSE (filter.getGlide().isGliding());
    EXPECT_EQ (filter.getGlide().current(), asFloats (sectionB));
    for (int c = 0; c < 16; ++c)
        EXPECT_EQ (0, std::memcmp (noise.getReadPointer (c), input.getReadPointer (c), sizeof (float) * 1025));
}

TEST (MultiSmoothIIR, ChainEqualsTheFiltersOneAfterTheOther)
{
    // Every filter on a straight line: the chain gives what the filters give one after
    // the other.
    std::array<MultiSmoothIIR<float>, 3> chained, separate;
    const Set from[3] = { sectionA, nearA, nearerA }, to[3] = { nearA, nearerA, sectionA };

    for (int k = 0; k < 3; ++k)
        for (auto* f : { &chained[(size_t) k], &separate[(size_t) k] })
        {
            install (*f, from[k]);
            f->prepare (48000.0, 300, 16);
            install (*f, to[k]);  // every filter glides
        }

    auto a = Signals::noise (16, 1500, 0.5f, 5);
    auto b = a;
    MultiSmoothIIR<float>* pointers[] = { &chained[0], &chained[1], &chained[2] };

    for (int start = 0; start < 1500; start += 300)
    {
        juce::AudioBuffer<float> pieceA (a.getArrayOfWritePointers(), 16, start, 300);
        juce::AudioBuffer<float> pieceB (b.getArrayOfWritePointers(), 16, start, 300);
        MultiSmoothIIR<float>::processChain (pointers, 3, pieceA);
        for (auto& f : separate)
            f.process (pieceB);

        if (start == 0)
            for (auto& f : chained)
                EXPECT_TRUE (f.getGlide().glidesInPolesAndZeros());
    }

    for (int c = 0; c < 16; ++c)
        for (int n = 0; n < 1500; ++n)
            ASSERT_NEAR (a.getSample (c, n), b.getSample (c, n), 1.0e-6) << c << " " << n;
}

TEST (MultiSmoothIIR, AChainCrossfadesAsAWhole)
{
    // Three bands in a chain; the first moves a little (a straight line of its own), the
    // second far (a crossfade) and the third not at all. The whole chain crossfades from
    // the old bands in a row to the new ones in a row, as the chain in double precision
    // does; the first band's straight line is not run. Bands that crossfaded each on its
    // own would have run old and new bands together (a boost moved from one band to
    // another passes through both at once), which the reference never does. A change
    // during the crossfade waits for its end. Blocks of 100 at 16 channels (four groups,
    // two eight-lane pairs) and of 37 at 6 (two groups, a silent half).
    for (const int channels : { 16, 6 })
    {
        const int blockSize = channels == 16 ? 100 : 37;
        SCOPED_TRACE (testing::Message() << channels << " channels, blocks of " << blockSize);

        std::array<MultiSmoothIIR<float>, 3> bands;
        const std::vector<Set> before { sectionA, sectionB, sectionC }, after { nearA, sectionC, sectionC };

        for (size_t k = 0; k < 3; ++k)
        {
            install (bands[k], before[k]);
            bands[k].prepare (48000.0, blockSize, channels);
        }

        MultiSmoothIIR<float>* pointers[] = { &bands[0], &bands[1], &bands[2] };
        const int total = 30 * blockSize;
        const auto input = Signals::noise (channels, total, 0.5f, 9);
        auto output = input;
        const int change = 5 * blockSize;

        for (int start = 0; start < total; start += blockSize)
        {
            if (start == change)
                for (size_t k = 0; k < 3; ++k)
                    install (bands[k], after[k]);
            if (start == change + 6 * blockSize)
                install (bands[2], sectionA);  // waits

            juce::AudioBuffer<float> piece (output.getArrayOfWritePointers(), channels, start, blockSize);
            MultiSmoothIIR<float>::processChain (pointers, 3, piece);

            if (start == change)
                for (auto& band : bands)
                    EXPECT_TRUE (band.getGlide().isCrossfading());
        }

        // The waiting change starts at the first block after the crossfade's last step.
        const int secondStart = (change + 1025 + blockSize - 1) / blockSize * blockSize;

        for (int c = 0; c < channels; ++c)
        {
            ReferenceBiquad::CrossfadingChain reference (before);

            for (int n = 0; n < total; ++n)
            {
                if (n == change)
                    reference.crossfadeTo (after, 1024);
                if (n == secondStart)
                    reference.crossfadeTo ({ nearA, sectionC, sectionA }, 1024);

                ASSERT_NEAR (output.getSample (c, n), reference.process (input.getSample (c, n)), 5.0e-5)
                    << "channel " << c << " sample " << n;
            }
        }
    }
}

TEST (MultiSmoothIIR, DegenerateSectionsGlideWithoutNotANumber)
{
    // Sections without a gain/zero/pole position: b2 = 0, a2 = 0, b0 = 0, the
    // pass-through set, and a low-pass whose a2 is 0.
    const Set degenerate[] = { { 0.5, 0.3, 0.0, -0.4, 0.1 }, { 0.5, 0.3, 0.2, -0.4, 0.0 },
                               { 0.0, 0.6, 0.3, -0.5, 0.2 }, { 1.0, 0.0, 0.0, 0.0, 0.0 },
                               { 0.25, 0.5, 0.25, 0.0, 0.0 } };

    for (const auto& odd : degenerate)
    {
        SCOPED_TRACE (testing::Message() << odd[0] << " " << odd[1] << " " << odd[2] << " " << odd[3] << " " << odd[4]);
        MultiSmoothIIR<float> filter;
        install (filter, sectionA);
        filter.prepare (48000.0, 512, 4);

        for (const auto& next : { odd, sectionA })
        {
            install (filter, next);
            auto noise = Signals::noise (4, 2048, 0.5f, 9);
            run (filter, noise, 512);

            for (int c = 0; c < 4; ++c)
                ASSERT_TRUE (std::isfinite (noise.getMagnitude (c, 0, 2048))) << "channel " << c;
            EXPECT_EQ (filter.getGlide().current(), asFloats (next));
        }

        // Back to a true section: a step along a straight line glides in poles and zeros again.
        install (filter, nearA);
        runSilence (filter, 1);
        EXPECT_TRUE (filter.getGlide().glidesInPolesAndZeros());
    }
}

TEST (MultiSmoothIIR, NonFiniteCoefficientsAndInputDoNoLastingHarm)
{
    MultiSmoothIIR<float> filter;
    install (filter, sectionA);
    filter.prepare (48000.0, 256, 4);

    // Coefficients that are not numbers are not installed: the filter holds its set.
    filter.coefficients->coefficients.set (1, std::numeric_limits<float>::quiet_NaN());
    auto noise = Signals::noise (4, 256, 0.5f, 3);
    run (filter, noise, 256);
    EXPECT_TRUE (std::isfinite (noise.getMagnitude (0, 256)));
    EXPECT_EQ (filter.getGlide().current(), asFloats (sectionA));

    install (filter, sectionB);
    runSilence (filter, 1100);
    EXPECT_EQ (filter.getGlide().current(), asFloats (sectionB));

    // A NaN in the input spoils its block, not the ones after it.
    juce::AudioBuffer<float> spoiled (4, 64);
    spoiled.clear();
    spoiled.setSample (2, 10, std::numeric_limits<float>::quiet_NaN());
    spoiled.setSample (1, 20, std::numeric_limits<float>::infinity());
    filter.process (spoiled);

    auto after = Signals::noise (4, 256, 0.5f, 8);
    filter.process (after);
    for (int c = 0; c < 4; ++c)
        EXPECT_TRUE (std::isfinite (after.getMagnitude (c, 0, 256))) << c;
}

TEST (MultiSmoothIIR, ProcessBeforeResetLeavesTheBufferAsItIs)
{
    MultiSmoothIIR<float> filter;
    install (filter, sectionB);
    auto noise = Signals::noise (16, 128, 0.5f, 1);
    const auto input = noise;
    filter.process (noise);

    for (int c = 0; c < 16; ++c)
        EXPECT_EQ (0, std::memcmp (noise.getReadPointer (c), input.getReadPointer (c), sizeof (float) * 128));
}

TEST (MultiSmoothIIR, ProcessAllocatesNothing)
{
    MultiSmoothIIR<float> filter;
    install (filter, sectionA);
    filter.prepare (48000.0, 512, 16);
    auto noise = Signals::noise (16, 512, 0.5f, 1);

    AllocationCounter allocations;
    install (filter, sectionB);  // in place, while the audio thread runs
    filter.process (noise);
    filter.activeGroups = 2;
    filter.process (noise);
    EXPECT_EQ (allocations.count(), 0u);
}

#if defined (__x86_64__) || defined (__i386__)
TEST (MultiSmoothIIR, FlushesDenormalsAndRestoresTheCallersFloatingPointMode)
{
    MultiSmoothIIR<float> filter;  // unity gain: y = x
    assignBiquad (*filter.coefficients, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
    filter.prepare (48000.0, 16, 4);

    juce::AudioBuffer<float> buffer (4, 16);
    const float denormal = std::numeric_limits<float>::denorm_min() * 1000.0f;
    for (int c = 0; c < 4; ++c)
        for (int n = 0; n < 16; ++n)
            buffer.setSample (c, n, denormal);

    const auto before = _mm_getcsr();
    _mm_setcsr (before & ~0x8040u);  // denormals on
    const auto callersMode = _mm_getcsr();
    filter.process (buffer);
    const auto afterwards = _mm_getcsr();
    _mm_setcsr (before);

    EXPECT_EQ (afterwards, callersMode);
    for (int c = 0; c < 4; ++c)
        for (int n = 0; n < 16; ++n)
            EXPECT_EQ (buffer.getSample (c, n), 0.0f);
}
#endif
