// The band splitter: edges, Linkwitz-Riley sections against their analog prototypes,
// the recombined response measured with sines against the analytic band sum, gliding
// band changes, the processed-channel count and input that is not a number.
#include "BandSplitter.h"

#include "AllocationCounter.h"
#include "MultiSmoothIIR.h"
#include "ReferenceBiquad.h"
#include "TransitionBound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <functional>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace
{
    using cd = std::complex<double>;
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;

    /** First-order Butterworth sections mapped by the bilinear transform with prewarping:
        with t = tan(pi f / fs) and K = tan(pi edge / fs), LP = K / (K + jt) and
        HP = jt / (K + jt); a Linkwitz-Riley section is the square of one. */
    struct Prototype
    {
        double t;
        cd lp (double edge, double fs) const { const double k = std::tan (M_PI * edge / fs); return std::pow (k / cd (k, t), 2); }
        cd hp (double edge, double fs) const { const double k = std::tan (M_PI * edge / fs); return std::pow (cd (0, t) / cd (k, t), 2); }
    };

    /** low - g middle + high, or -g middle alone, for edges lo, hi at frequency f. */
    cd bandSum (double f, double lo, double hi, double g, bool monitor, double fs = sampleRate)
    {
        const Prototype p { std::tan (M_PI * f / fs) };
        const cd middle = p.lp (hi, fs) * p.hp (lo, fs);
        if (monitor)
            return -g * middle;
        const cd allpass = p.lp (hi, fs) - p.hp (hi, fs);
        return allpass * p.lp (lo, fs) - g * middle + p.hp (hi, fs);
    }

    struct Rig
    {
        explicit Rig (float centre, float width, double fs = sampleRate, int channels = 16)
            : rate (fs)
        {
            splitter.prepare (fs, blockSize, channels);
            splitter.setBand (centre, width);
            splitter.restart (channels);
        }

        /** Runs `input` (channels x any length) through split and combine with a constant
            gain, block by block; returns the output. */
        juce::AudioBuffer<float> run (const juce::AudioBuffer<float>& input, float gain, bool monitor = false, int channels = 16)
        {
            const int total = input.getNumSamples();
            juce::AudioBuffer<float> output (input.getNumChannels(), total);
            std::vector<float> gains (blockSize, gain);
            juce::AudioBuffer<float> block (input.getNumChannels(), blockSize);

            for (int start = 0; start < total; start += blockSize)
            {
                const int n = std::min (blockSize, total - start);
                for (int c = 0; c < input.getNumChannels(); ++c)
                    block.copyFrom (c, 0, input, c, start, n);
                juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), block.getNumChannels(), n);
                splitter.copyInput (view, channels, n);
                splitter.split (n, channels);
                splitter.combine (view, n, channels, gains.data(), monitor);
                for (int c = 0; c < input.getNumChannels(); ++c)
                    output.copyFrom (c, start, view, c, 0, n);
            }
            return output;
        }

        BandSplitter splitter;
        double rate;
    };

    juce::AudioBuffer<float> sine (double hz, int numSamples, int channels = 16, double fs = sampleRate)
    {
        juce::AudioBuffer<float> buffer (channels, numSamples);
        for (int c = 0; c < channels; ++c)
            for (int j = 0; j < numSamples; ++j)
                buffer.setSample (c, j, (float) std::sin (2.0 * M_PI * hz * j / fs));
        return buffer;
    }

    double amplitude (const juce::AudioBuffer<float>& b, int channel, double hz, double fs = sampleRate)
    {
        const int settle = b.getNumSamples() / 4;
        return ReferenceBiquad::sineAmplitude (b.getReadPointer (channel), settle, b.getNumSamples() - settle, hz, fs);
    }

    cd response (const BandSplitter::Section& s, double hz, double fs)
    {
        const cd z1 = std::polar (1.0, -2.0 * M_PI * hz / fs);
        return ((double) s.b0 + (double) s.b1 * z1 + (double) s.b2 * z1 * z1) / (1.0 + (double) s.a1 * z1 + (double) s.a2 * z1 * z1);
    }
}

TEST (SibCutBandSplitter, EdgesSitAroundTheCentreCappedAt20kHzAndBelowNyquist)
{
    struct Case { float centre, width; double fs; float low, high; };
    const Case cases[] = {
        { 5000.0f, 1.0f, 48000.0, 3535.53f, 7071.07f },
        { 5000.0f, 0.1f, 48000.0, 4829.68f, 5176.32f },
        { 14000.0f, 3.0f, 48000.0, 4949.75f, 20000.0f },
        { 1000.0f, 3.0f, 96000.0, 353.553f, 2828.43f },
        // Low rates: both edges stay below 0.49 fs.
        { 14000.0f, 3.0f, 22050.0, 4949.75f, 10804.5f },
        { 5000.0f, 1.0f, 8000.0, 3535.53f, 3920.0f },
        { 14000.0f, 0.1f, 8000.0, 3920.0f, 3920.0f },
    };

    for (const auto& c : cases)
    {
        const auto edges = BandSplitter::computeEdges (c.centre, c.width, c.fs);
        EXPECT_NEAR (edges.low, c.low, 0.01f) << c.centre << " Hz, " << c.width << " oct at " << c.fs;
        EXPECT_NEAR (edges.high, c.high, 0.01f) << c.centre << " Hz, " << c.width << " oct at " << c.fs;
    }
}

TEST (SibCutBandSplitter, SectionsAreLinkwitzRileyPairsOfTheirAnalogPrototype)
{
    for (const double fs : { 22050.0, 44100.0, 48000.0, 192000.0 })
        for (const float edge : { 300.0f, 3535.53f, 10000.0f })
        {
            if (edge >= 0.49 * fs)
                continue;

            BandSplitter::Section lp, hp;
            BandSplitter::designSections (edge, (float) fs, lp, hp);

            for (const double f : { 50.0, (double) edge, 0.3 * fs, 0.45 * fs })
            {
                const Prototype p { std::tan (M_PI * f / fs) };
                // Single-precision coefficients: a low edge at a high rate puts the poles
                // close to 1, where rounding shows most (2e-4 at 300 Hz, 192 kHz).
                EXPECT_NEAR (std::abs (response (lp, f, fs) - p.lp (edge, fs)), 0.0, 5.0e-4) << fs << " " << edge << " " << f;
                EXPECT_NEAR (std::abs (response (hp, f, fs) - p.hp (edge, fs)), 0.0, 5.0e-4) << fs << " " << edge << " " << f;
                // LP - HP is an all-pass.
                EXPECT_NEAR (std::abs (response (lp, f, fs) - response (hp, f, fs)), 1.0, 5.0e-4);
            }

            // -6 dB at the edge.
            EXPECT_NEAR (std::abs (response (lp, edge, fs)), 0.5, 1.0e-5);
            EXPECT_NEAR (std::abs (response (hp, edge, fs)), 0.5, 1.0e-5);
        }
}

TEST (SibCutBandSplitter, MeasuredSinesFollowTheAnalyticBandSum)
{
    // expectedDb: the figure known for the case, to the digits it is known to (0.527 and
    // 0.46 are rounded to three and two digits); NaN where only the analytic sum counts.
    struct Case { float centre, width; double hz; float gain; bool monitor; double expectedDb; double digitsDb = 0.02; };
    const Case cases[] = {
        { 5000.0f, 1.0f, 5000.0, 1.0f, false, -0.49 },
        { 5000.0f, 1.0f, 3535.53, 1.0f, false, -0.66 },
        { 5000.0f, 1.0f, 15000.0, 1.0f, false, 0.14 },
        { 5000.0f, 1.0f, 100.0, 1.0f, false, 0.0 },
        { 5000.0f, 0.1f, 5000.0, 1.0f, false, -0.85 },
        { 5000.0f, 1.0f, 5000.0, 0.0f, false, ReferenceBiquad::toDb (0.527) },  // the band removed
        { 5000.0f, 1.0f, 5000.0, 0.5f, true, ReferenceBiquad::toDb (0.5 * 0.46), 0.1 },  // the band alone
        { 8000.0f, 2.0f, 1000.0, 0.2f, false, std::numeric_limits<double>::quiet_NaN() },
        { 2000.0f, 0.5f, 2100.0, 0.3f, true, std::numeric_limits<double>::quiet_NaN() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.centre << " Hz " << c.width << " oct, sine " << c.hz << ", g " << c.gain
                                         << (c.monitor ? " monitor" : ""));
        Rig rig (c.centre, c.width);
        const auto out = rig.run (sine (c.hz, 48000, 2), c.gain, c.monitor, 2);
        const auto edges = BandSplitter::computeEdges (c.centre, c.width, sampleRate);
        const double analytic = std::abs (bandSum (c.hz, edges.low, edges.high, c.gain, c.monitor));

        for (int channel : { 0, 1 })
            EXPECT_NEAR (ReferenceBiquad::toDb (amplitude (out, channel, c.hz)), ReferenceBiquad::toDb (analytic), 0.01);

        if (! std::isnan (c.expectedDb))
            EXPECT_NEAR (ReferenceBiquad::toDb (analytic), c.expectedDb, c.digitsDb);
    }
}

namespace
{
    /** The band sum built section by section, each a separate smoothed filter on its own
        copy: low = LP(fHi)(LP(fLo) x) - HP(fHi)(LP(fLo) x), middle = LP(fHi)(HP(fLo) x),
        high = HP(fHi) x; out = low - g middle + high. */
    struct SectionBySection
    {
        SectionBySection (float centre, float width, int channels, int size)
        {
            for (auto& f : sections)
            {
                f = std::make_unique<MultiSmoothIIR<float>>();
                f->prepare (sampleRate, size, channels);
            }
            for (auto& b : buffers)
                b.setSize (channels, size);
            setBand (centre, width);
            for (auto& f : sections)
                f->reset();
        }

        void setBand (float centre, float width)
        {
            const auto edges = BandSplitter::computeEdges (centre, width, sampleRate);
            BandSplitter::Section lp, hp;
            const auto write = [] (MultiSmoothIIR<float>& f, const BandSplitter::Section& s)
            { assignBiquad (*f.coefficients, s.b0, s.b1, s.b2, 1.0f, s.a1, s.a2); };
            BandSplitter::designSections (edges.low, (float) sampleRate, lp, hp);
            write (*sections[0], lp);   // low band
            write (*sections[3], hp);   // middle band, first
            BandSplitter::designSections (edges.high, (float) sampleRate, lp, hp);
            write (*sections[1], lp);   // low band's all-pass, low-pass half
            write (*sections[2], hp);   // low band's all-pass, high-pass half
            write (*sections[4], lp);   // middle band, second
            write (*sections[5], hp);   // high band
        }

        void process (juce::AudioBuffer<float>& block, float gain, bool monitor = false)
        {
            const int n = block.getNumSamples(), channels = block.getNumChannels();
            auto view = [&] (juce::AudioBuffer<float>& b) { return juce::AudioBuffer<float> (b.getArrayOfWritePointers(), channels, n); };
            auto low = view (buffers[0]), apLow = view (buffers[1]), apHigh = view (buffers[2]), mid = view (buffers[3]), high = view (buffers[4]);
            for (int c = 0; c < channels; ++c)
            {
                low.copyFrom (c, 0, block, c, 0, n);
                mid.copyFrom (c, 0, block, c, 0, n);
                high.copyFrom (c, 0, block, c, 0, n);
            }
            sections[0]->process (low);
            apLow.makeCopyOf (low, true);
            apHigh.makeCopyOf (low, true);
            sections[1]->process (apLow);
            sections[2]->process (apHigh);
            sections[3]->process (mid);
            sections[4]->process (mid);
            sections[5]->process (high);
            for (int c = 0; c < channels; ++c)
                for (int j = 0; j < n; ++j)
                    block.setSample (c, j, monitor ? -gain * mid.getSample (c, j)
                                                   : apLow.getSample (c, j) - apHigh.getSample (c, j)
                                                         - gain * mid.getSample (c, j) + high.getSample (c, j));
        }

        std::unique_ptr<MultiSmoothIIR<float>> sections[6];
        juce::AudioBuffer<float> buffers[5];
    };

    /** The splitter's output built from section-by-section networks: a band move either
        glides every section on its own straight line (moveBand with crossfade false), or
        crossfades the whole network: the old network keeps running on the input, a new
        one starts from silence on its share of it, and the output moves from the one to
        the other over 1024 samples. */
    struct ReferenceSplitter
    {
        ReferenceSplitter (float centre, float width, int channelsToUse, int sizeToUse)
            : channels (channelsToUse), size (sizeToUse), network (std::make_unique<SectionBySection> (centre, width, channels, size)) {}

        void moveBand (float centre, float width, bool crossfade)
        {
            if (! crossfade)
            {
                network->setBand (centre, width);
                return;
            }

            outgoing = std::move (network);
            network = std::make_unique<SectionBySection> (centre, width, channels, size);
            taken = 0;
        }

        void process (juce::AudioBuffer<float>& block, float gain, bool monitor = false)
        {
            if (outgoing == nullptr)
            {
                network->process (block, gain, monitor);
                return;
            }

            const int n = block.getNumSamples();
            juce::AudioBuffer<float> held (channels, n), incoming (channels, n);
            std::vector<std::array<double, 2>> weights;

            for (int j = 0; j < n; ++j)
                weights.push_back (ReferenceBiquad::crossfadeWeights (std::min (taken + 1 + j, 1024), 1024));

            for (int c = 0; c < channels; ++c)
            {
                held.copyFrom (c, 0, block, c, 0, n);
                for (int j = 0; j < n; ++j)
                    incoming.setSample (c, j, (float) weights[(size_t) j][0] * block.getSample (c, j));
            }

            outgoing->process (held, gain, monitor);
            network->process (incoming, gain, monitor);

            for (int c = 0; c < channels; ++c)
                for (int j = 0; j < n; ++j)
                {
                    const double w = taken + 1 + j <= 1024 ? weights[(size_t) j][1] : 1.0;
                    block.setSample (c, j, (float) ((1.0 - w) * held.getSample (c, j) + w * incoming.getSample (c, j)));
                }

            taken += n;
            if (taken > 1024)
                outgoing.reset();
        }

        int channels, size;
        std::unique_ptr<SectionBySection> network, outgoing;
        int taken = 0;
    };

    /** Samples [start, start + n) of the input through the splitter (first) and through
        the reference (second), every band sample weighted by the gain. */
    std::pair<juce::AudioBuffer<float>, juce::AudioBuffer<float>> splitBoth (Rig& rig, ReferenceSplitter& reference,
                                                                             const juce::AudioBuffer<float>& input,
                                                                             int start, int n, float gain, bool monitor)
    {
        const int channels = input.getNumChannels();
        juce::AudioBuffer<float> a (channels, n), b (channels, n);
        for (int c = 0; c < channels; ++c)
        {
            a.copyFrom (c, 0, input, c, start, n);
            b.copyFrom (c, 0, input, c, start, n);
        }

        const std::vector<float> gains ((size_t) n, gain);
        rig.splitter.copyInput (a, channels, n);
        rig.splitter.split (n, channels);
        rig.splitter.combine (a, n, channels, gains.data(), monitor);
        reference.process (b, gain, monitor);
        return { std::move (a), std::move (b) };
    }
}

TEST (SibCutBandSplitter, MatchesTheBandSumBuiltSectionBySection)
{
    // The splitter saves a high-pass by filtering x - u instead of x and u apart; the
    // sections are linear while they glide, so the two agree to rounding throughout,
    // before, during and after a move of the band: a small one, on which every section
    // glides on its own straight line, and a far one, which crossfades the network.
    struct Move { const char* kind; float centre, width; bool crossfades; };
    const Move moves[] = { { "small move", 4100.0f, 1.45f, false }, { "far move", 9000.0f, 0.5f, true } };
    constexpr int channels = 4, total = 48000;
    juce::Random random (9);
    juce::AudioBuffer<float> input (channels, total);
    for (int c = 0; c < channels; ++c)
        for (int j = 0; j < total; ++j)
            input.setSample (c, j, random.nextFloat() - 0.5f);

    for (const auto& move : moves)
    {
        SCOPED_TRACE (move.kind);
        Rig rig (4000.0f, 1.5f, sampleRate, channels);
        ReferenceSplitter reference (4000.0f, 1.5f, channels, blockSize);
        float steadyError = 0.0f, glideError = 0.0f, glideLevel = 0.0f;

        for (int start = 0, block = 0; start < total; start += blockSize, ++block)
        {
            const int n = std::min (blockSize, total - start);
            if (block == 40)
            {
                rig.splitter.setBand (move.centre, move.width);
                reference.moveBand (move.centre, move.width, move.crossfades);
            }

            const auto [a, b] = splitBoth (rig, reference, input, start, n, 0.3f, false);

            const bool moving = block >= 40 && block < 40 + 1024 / blockSize + 2;
            auto& error = moving ? glideError : steadyError;
            for (int c = 0; c < channels; ++c)
                for (int j = 0; j < n; ++j)
                {
                    error = std::max (error, std::abs (a.getSample (c, j) - b.getSample (c, j)));
                    if (moving)
                        glideLevel = std::max (glideLevel, std::abs (b.getSample (c, j)));
                }
        }

        EXPECT_GT (glideLevel, 0.1f);
        EXPECT_LT (steadyError, 2.0e-5f);
        EXPECT_LT (glideError, 2.0e-5f);
    }
}

TEST (SibCutBandSplitter, MatchesTheSectionBySectionSumAtEveryChannelCountBlockLengthAndMode)
{
    // Channel counts that fill one, two, three and four groups of four (with silent
    // lanes), blocks of odd lengths (stretches and glide tables cut short), a band move
    // in the middle far enough to crossfade the network, and both the band sum and the
    // monitored middle band.
    const int lengths[] = { 1, 37, 512, 130, 64, 301, 7, 200 };

    for (const int channels : { 1, 6, 9, 16 })
        for (const bool monitor : { false, true })
        {
            constexpr int total = 12000;
            juce::Random random (11);
            juce::AudioBuffer<float> input (channels, total);
            for (int c = 0; c < channels; ++c)
                for (int j = 0; j < total; ++j)
                    input.setSample (c, j, random.nextFloat() - 0.5f);

            Rig rig (3000.0f, 1.0f, sampleRate, channels);
            ReferenceSplitter reference (3000.0f, 1.0f, channels, blockSize);
            float error = 0.0f, level = 0.0f;

            for (int start = 0, block = 0; start < total; ++block)
            {
                const int n = std::min (lengths[block % 8], total - start);
                if (block == 20)
                {
                    rig.splitter.setBand (7000.0f, 2.0f);
                    reference.moveBand (7000.0f, 2.0f, true);
                }

                const auto [a, b] = splitBoth (rig, reference, input, start, n, 0.6f, monitor);

                for (int c = 0; c < channels; ++c)
                    for (int j = 0; j < n; ++j)
                    {
                        error = std::max (error, std::abs (a.getSample (c, j) - b.getSample (c, j)));
                        level = std::max (level, std::abs (b.getSample (c, j)));
                    }
                start += n;
            }

            EXPECT_GT (level, 0.05f) << channels << " " << monitor;
            EXPECT_LT (error, 2.0e-5f) << channels << " " << monitor;
        }
}

TEST (SibCutBandSplitter, ChannelsAboveTheProcessedCountStaySilentInBothModes)
{
    for (const bool monitor : { false, true })
    {
        Rig rig (5000.0f, 1.0f);
        rig.splitter.setProcessedChannels (4);
        const auto out = rig.run (sine (5000.0, 4096), 1.0f, monitor, 4);

        for (int c = 0; c < 16; ++c)
        {
            if (c < 4)
                EXPECT_GT (out.getMagnitude (c, 2048, 2048), 0.2f) << c;
            else
                EXPECT_EQ (out.getMagnitude (c, 0, 4096), 0.0f) << c;
        }
    }
}

TEST (SibCutBandSplitter, OrderChangeRestartsTheFiltersWithoutAllocating)
{
    Rig rig (5000.0f, 1.0f);
    const auto noise = [] { juce::Random r (5); juce::AudioBuffer<float> b (16, blockSize);
                            for (int c = 0; c < 16; ++c) for (int j = 0; j < blockSize; ++j) b.setSample (c, j, r.nextFloat() - 0.5f);
                            return b; }();
    auto block = noise;
    std::vector<float> gains (blockSize, 1.0f);

    const auto process = [&] (int channels)
    {
        block.makeCopyOf (noise);
        rig.splitter.copyInput (block, 16, blockSize);
        rig.splitter.split (blockSize, channels);
        rig.splitter.combine (block, blockSize, channels, gains.data(), false);
    };

    process (16);

    AllocationCounter counter;
    for (const int channels : { 4, 9, 16, 4 })
    {
        rig.splitter.setProcessedChannels (channels);
        process (channels);
    }
    EXPECT_EQ (counter.count(), 0u);

    // The filters started from silence at the last change: the output equals a fresh
    // splitter's on the same block.
    Rig fresh (5000.0f, 1.0f);
    fresh.splitter.setProcessedChannels (4);
    auto expected = noise;
    fresh.splitter.copyInput (expected, 16, blockSize);
    fresh.splitter.split (blockSize, 4);
    fresh.splitter.combine (expected, blockSize, 4, gains.data(), false);

    for (int c = 0; c < 4; ++c)
        for (int j = 0; j < blockSize; ++j)
            ASSERT_FLOAT_EQ (block.getSample (c, j), expected.getSample (c, j)) << c << " " << j;
}

TEST (SibCutBandSplitter, MovingTheBandGlidesToTheNewDesign)
{
    // A moves its band from 5 kHz to 8 kHz after one second; B starts at 8 kHz, C stays at
    // 5 kHz. Right after the move A still sounds like C; 1024 samples later (plus the
    // filters' memory) like B.
    constexpr int total = 3 * 48000;
    juce::AudioBuffer<float> input (1, total);
    juce::Random random (3);
    for (int j = 0; j < total; ++j)
        input.setSample (0, j, random.nextFloat() - 0.5f);

    Rig a (5000.0f, 1.0f, sampleRate, 1), b (8000.0f, 1.0f, sampleRate, 1), c (5000.0f, 1.0f, sampleRate, 1);
    const int change = 48000 / blockSize * blockSize;
    juce::AudioBuffer<float> first (input.getArrayOfWritePointers(), 1, 0, change);
    a.run (first, 0.25f, false, 1);

    juce::AudioBuffer<float> rest (input.getArrayOfWritePointers(), 1, change, total - change);
    a.splitter.setBand (8000.0f, 1.0f);
    const auto outA = a.run (rest, 0.25f, false, 1);
    c.run (first, 0.25f, false, 1);
    const auto outC = c.run (rest, 0.25f, false, 1);
    b.run (first, 0.25f, false, 1);
    const auto outB = b.run (rest, 0.25f, false, 1);

    for (int j = 0; j < 8; ++j)
        EXPECT_NEAR (outA.getSample (0, j), outC.getSample (0, j), 2.0e-3f) << "no jump at the change, sample " << j;

    float worstLate = 0.0f;
    for (int j = 1024 + 2000; j < rest.getNumSamples(); ++j)
        worstLate = std::max (worstLate, std::abs (outA.getSample (0, j) - outB.getSample (0, j)));
    EXPECT_LT (worstLate, 1.0e-4f);

    // Half-way the filters are between the two designs.
    float midway = 0.0f;
    for (int j = 400; j < 600; ++j)
        midway = std::max (midway, std::abs (outA.getSample (0, j) - outB.getSample (0, j)));
    EXPECT_GT (midway, 1.0e-3f);
}

namespace
{
    /** A band move of the splitter: from (centre, width) to (centre, width), and a second
        move 512 samples later where the row has one. */
    struct BandMove
    {
        const char* name;
        float centre, width, toCentre, toWidth;
        float thenCentre = 0.0f, thenWidth = 0.0f;
    };

    const BandMove bandMoves[] = {
        { "centre 5 kHz to 1 kHz", 5000, 1, 1000, 1 },
        { "centre 1 kHz to 5 kHz", 1000, 1, 5000, 1 },
        { "centre 1 kHz to 14 kHz", 1000, 1, 14000, 1 },
        { "centre 14 kHz to 1 kHz", 14000, 1, 1000, 1 },
        { "width 0.1 to 3 octaves", 5000, 0.1f, 5000, 3 },
        { "width 3 to 0.1 octaves", 5000, 3, 5000, 0.1f },
        { "14 kHz, 3 octaves to 1 kHz, 0.1 octave", 14000, 3, 1000, 0.1f },
        { "1 kHz, 0.1 octave to 14 kHz, 3 octaves", 1000, 0.1f, 14000, 3 },
        { "centre 5 kHz to 1 kHz, back halfway", 5000, 1, 1000, 1, 5000, 1 },
        { "centre 1 kHz to 14 kHz, to 5 kHz halfway", 1000, 1, 14000, 1, 5000, 1 },
    };

    /** The band's edges, from the centre and the width alone: 2^(w/2) either side, the
        upper at most 20 kHz. */
    std::pair<double, double> edgesOf (double centre, double width)
    {
        const double r = std::pow (2.0, width / 2.0);
        return { centre / r, std::min (centre * r, 20000.0) };
    }

    /** The settings a move passes through, as (centre, width) pairs. */
    std::vector<std::pair<double, double>> bandsOf (const BandMove& m)
    {
        std::vector<std::pair<double, double>> bands { { m.centre, m.width }, { m.toCentre, m.toWidth } };
        if (m.thenCentre > 0.0f)
            bands.push_back ({ m.thenCentre, m.thenWidth });
        return bands;
    }

    /** Drives `process` through the move with a sine of `hz`; the largest output from the
        first change on. */
    double largestThroughMove (const BandMove& m, double hz, BandSplitter& splitter,
                               const std::function<void (juce::AudioBuffer<float>&)>& process, int channels)
    {
        std::vector<int> offsets { 0 };
        if (m.thenCentre > 0.0f)
            offsets.push_back (512);

        return TransitionBound::largestOutput (process,
                                               [&] (int at)
                                               {
                                                   if (at == 0)
                                                       splitter.setBand (m.toCentre, m.toWidth);
                                                   else
                                                       splitter.setBand (m.thenCentre, m.thenWidth);
                                               },
                                               offsets, hz, sampleRate, channels, 256);
    }
}

TEST (SibCutBandSplitter, MovingTheBandSendsOutNoMoreThanTheLouderBand)
{
    // Every processed channel, recombined with the middle band at gain 1 and at gain 0 and
    // monitored alone, against the analytic band sums of the bands the move passes
    // through.
    struct Mode { const char* name; float gain; bool monitor; };
    const Mode modes[] = { { "gain 1", 1.0f, false }, { "gain 0", 0.0f, false }, { "band alone", 1.0f, true } };

    for (const auto& move : bandMoves)
        for (const auto& mode : modes)
            for (double hz : TransitionBound::tones)
            {
                BandSplitter splitter;
                splitter.prepare (sampleRate, 256, 16);
                splitter.setBand (move.centre, move.width);
                splitter.restart (16);
                const std::vector<float> gains (256, mode.gain);

                const double largest = largestThroughMove (move, hz, splitter, [&] (juce::AudioBuffer<float>& b)
                {
                    splitter.copyInput (b, 16, b.getNumSamples());
                    splitter.split (b.getNumSamples(), 16);
                    splitter.combine (b, b.getNumSamples(), 16, gains.data(), mode.monitor);
                }, 16);

                std::vector<double> gainsAtTone;
                for (const auto& band : bandsOf (move))
                {
                    const auto edges = edgesOf (band.first, band.second);
                    gainsAtTone.push_back (std::abs (bandSum (hz, edges.first, edges.second, mode.gain, mode.monitor)));
                }

                const double louder = *std::max_element (gainsAtTone.begin(), gainsAtTone.end());
                EXPECT_LE (largest, TransitionBound::limit (gainsAtTone))
                    << move.name << ", " << mode.name << ", " << hz << " Hz: "
                    << TransitionBound::excess (largest, TransitionBound::amplitude * louder);
            }
}

TEST (SibCutBandSplitter, MovingTheBandMovesTheDetectorBandWithoutABurst)
{
    // The detector's high pass at the lower edge and low pass at the upper one, with their
    // own glide length, against |HP(lo) LP(hi)| of the bands the move passes through.
    for (const auto& move : bandMoves)
        for (double hz : TransitionBound::tones)
        {
            BandSplitter splitter;
            splitter.prepare (sampleRate, 256, 16);
            splitter.setBand (move.centre, move.width);
            splitter.restart (16);

            const double largest = largestThroughMove (move, hz, splitter, [&] (juce::AudioBuffer<float>& b)
            {
                splitter.processDetector (b, b.getNumSamples());
            }, 1);

            std::vector<double> gainsAtTone;
            for (const auto& band : bandsOf (move))
            {
                const auto edges = edgesOf (band.first, band.second);
                const Prototype p { std::tan (M_PI * hz / sampleRate) };
                gainsAtTone.push_back (std::abs (p.hp (edges.first, sampleRate) * p.lp (edges.second, sampleRate)));
            }

            const double louder = *std::max_element (gainsAtTone.begin(), gainsAtTone.end());
            EXPECT_LE (largest, TransitionBound::limit (gainsAtTone))
                << move.name << ", " << hz << " Hz: " << TransitionBound::excess (largest, TransitionBound::amplitude * louder);
        }
}

TEST (SibCutBandSplitter, DetectorBandIsHighPassThenLowPassWithItsOwnGlide)
{
    for (const double fs : { 44100.0, 48000.0, 96000.0 })
    {
        BandSplitter splitter;
        splitter.prepare (fs, blockSize, 16);
        splitter.setBand (5000.0f, 1.0f);
        splitter.restart (16);
        EXPECT_EQ (splitter.getDetectorGlideLength(), juce::roundToInt (fs * 1024.0 / 44100.0)) << fs;

        // A steady sine at the centre comes out at |HP(fLo) LP(fHi)|: 0.46 at 48 kHz.
        const int total = (int) fs;
        juce::AudioBuffer<float> mic (1, total);
        for (int j = 0; j < total; ++j)
            mic.setSample (0, j, (float) std::sin (2.0 * M_PI * 5000.0 * j / fs));
        for (int start = 0; start < total; start += blockSize)
        {
            juce::AudioBuffer<float> view (mic.getArrayOfWritePointers(), 1, start, std::min (blockSize, total - start));
            splitter.processDetector (view, view.getNumSamples());
        }

        const auto edges = BandSplitter::computeEdges (5000.0f, 1.0f, fs);
        const Prototype p { std::tan (M_PI * 5000.0 / fs) };
        const double expected = std::abs (p.hp (edges.low, fs) * p.lp (edges.high, fs));
        EXPECT_NEAR (amplitude (mic, 0, 5000.0, fs), expected, 1.0e-4) << fs;
        if (fs == 48000.0)
            EXPECT_NEAR (expected, 0.46, 0.005);
    }
}

TEST (SibCutBandSplitter, InputThatIsNotANumberSilencesOneBlockOnly)
{
    Rig rig (5000.0f, 1.0f), fresh (5000.0f, 1.0f);
    auto input = sine (5000.0, 4 * blockSize);
    input.setSample (3, blockSize + 7, std::numeric_limits<float>::quiet_NaN());

    const auto out = rig.run (input, 1.0f);

    // The damaged block is silent in every processed channel, nothing is left non-finite.
    for (int c = 0; c < 16; ++c)
        for (int j = 0; j < 4 * blockSize; ++j)
            ASSERT_TRUE (std::isfinite (out.getSample (c, j))) << c << " " << j;
    EXPECT_EQ (out.getMagnitude (3, blockSize, blockSize), 0.0f);

    // Afterwards the filters run as ones that started from silence at that block's end.
    juce::AudioBuffer<float> later (input.getArrayOfWritePointers(), 16, 2 * blockSize, 2 * blockSize);
    const auto expected = fresh.run (later, 1.0f);
    for (int j = 0; j < 2 * blockSize; ++j)
        ASSERT_NEAR (out.getSample (3, 2 * blockSize + j), expected.getSample (3, j), 1.0e-5f) << j;

    // The detector likewise.
    juce::AudioBuffer<float> mic (1, blockSize);
    mic.clear();
    mic.setSample (0, 10, std::numeric_limits<float>::infinity());
    rig.splitter.processDetector (mic, blockSize);
    EXPECT_EQ (mic.getMagnitude (0, 0, blockSize), 0.0f);
    mic.clear();
    mic.setSample (0, 0, 1.0f);
    rig.splitter.processDetector (mic, blockSize);
    EXPECT_TRUE (std::isfinite (mic.getMagnitude (0, 0, blockSize)));
    EXPECT_GT (mic.getMagnitude (0, 0, blockSize), 0.0f);
}

