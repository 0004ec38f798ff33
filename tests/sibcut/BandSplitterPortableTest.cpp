// The band splitter's portable section kernel against its AVX2 twin on the same input,
// and the switch (QOR_PORTABLE_KERNELS) that picks between them for the process. The
// ctest run named "Portable.*" repeats the band splitter and processor tests with the
// switch set, so the portable kernel also faces the analytic band sums there.
#include "BandSplitter.h"
#include "BiquadGlide.h"
#include "KernelDispatch.h"
#include "KernelPathTesting.h"

#include "BiquadRoundingBound.h"
#include "SignalGenerators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace
{
    using qor::KernelPath;
    using Set = BiquadRoundingBound::Set;

    constexpr double sampleRate = 48000.0;
    constexpr float centre = 6000.0f, widthBefore = 1.0f;  // Hz, octaves
    constexpr int total = 1500;
    constexpr int glideAt = 150;                             // the new band is set here
    constexpr int monitorFrom = 900, monitorTo = 1100;       // the middle band alone

    /** The band the splitter moves to early on: a little wider (every section glides on
        its own straight line), or far down (the network crossfades). */
    struct Move
    {
        const char* name;
        float centre, width;
        bool crossfades;
    };

    const Move moves[] = { { "widened a little", 6000.0f, 1.2f, false }, { "moved far down", 1500.0f, 1.6f, true } };

    Set asSet (const BandSplitter::Section& s) { return { s.b0, s.b1, s.b2, s.a1, s.a2 }; }

    struct EdgeSections
    {
        Set lowPass, highPass;
    };

    EdgeSections sectionsAt (float edge)
    {
        BandSplitter::Section lp, hp;
        BandSplitter::designSections (edge, (float) sampleRate, lp, hp);
        return { asSet (lp), asSet (hp) };
    }

    juce::AudioBuffer<float> runSplitter (KernelPath path, const Move& move, const juce::AudioBuffer<float>& input,
                                          const std::vector<float>& gains, int blockSize)
    {
        const int channels = input.getNumChannels();
        BandSplitter splitter;
        splitter.prepare (sampleRate, blockSize, channels);
        splitter.setBand (centre, widthBefore);
        splitter.restart (channels);

        juce::AudioBuffer<float> output (input);

        for (int start = 0; start < total; start += blockSize)
        {
            if (start >= glideAt)
                splitter.setBand (move.centre, move.width);  // designs once, then moves

            const int n = std::min (blockSize, total - start);
            juce::AudioBuffer<float> view (output.getArrayOfWritePointers(), channels, start, n);
            const bool monitor = start >= monitorFrom && start < monitorTo;
            splitter.copyInput (view, channels, n);
            splitter.split (n, channels);
            splitter.combineWith (path, view, n, channels, gains.data() + start, monitor);
        }

        return output;
    }

    /** What one network of sections (a Section each: at rest, or gliding on a straight
        line) gives at its bands: the largest difference between the builds and the
        largest value of the low, middle and high band, for peak input x:
            u = LP(lo) x,  low = LP(hi) u,  high = HP(hi) (x - u),  mid = LP(hi) HP(lo) x. */
    struct Bands
    {
        double dLow, dMid, dHigh, pLow, pMid, pHigh;
    };

    Bands bandsThrough (const BiquadRoundingBound::Section& lpLo, const BiquadRoundingBound::Section& hpLo,
                        const BiquadRoundingBound::Section& lpHi, const BiquadRoundingBound::Section& hpHi, double x)
    {
        namespace B = BiquadRoundingBound;
        const double u = 2.0 * B::unitRoundoff;  // one rounding in each build
        const double du = B::through (lpLo, x, 0.0), pu = B::peakOut (lpLo, x);
        const double dLow = B::through (lpHi, pu, du), pLow = B::peakOut (lpHi, pu);
        const double pv = x + pu, dv = du + u * pv;           // x - u, rounded once
        const double dHigh = B::through (hpHi, pv, dv), pHigh = B::peakOut (hpHi, pv);
        const double dM = B::through (hpLo, x, 0.0), pM = B::peakOut (hpLo, x);
        const double dMid = B::through (lpHi, pM, dM), pMid = B::peakOut (lpHi, pM);
        return { dLow, dMid, dHigh, pLow, pMid, pHigh };
    }

    /** The largest difference the two builds may show at the output, from the rounding
        bound of every section (BiquadRoundingBound) along the network, gains at most 1:
        each section gliding between the designs of the two bands, or, when the network
        crossfades, the old network and the new one at rest (the new one on its share of
        the input, at most the input), each band (1 - w) old + w new: the larger of the two
        networks' differences and the mix's rounding, gamma(2) of both bands each way. */
    double networkTolerance (const Move& move, double peakIn)
    {
        namespace B = BiquadRoundingBound;
        const auto before = BandSplitter::computeEdges (centre, widthBefore, sampleRate);
        const auto after = BandSplitter::computeEdges (move.centre, move.width, sampleRate);
        const auto lo0 = sectionsAt (before.low), lo1 = sectionsAt (after.low);
        const auto hi0 = sectionsAt (before.high), hi1 = sectionsAt (after.high);
        Bands b;

        if (! move.crossfades)
        {
            b = bandsThrough (B::glide (lo0.lowPass, lo1.lowPass), B::glide (lo0.highPass, lo1.highPass),
                              B::glide (hi0.lowPass, hi1.lowPass), B::glide (hi0.highPass, hi1.highPass), peakIn);
        }
        else
        {
            const auto rest = [] (const Set& s) { return B::glide (s, s); };
            const auto old = bandsThrough (rest (lo0.lowPass), rest (lo0.highPass), rest (hi0.lowPass), rest (hi0.highPass), peakIn);
            const auto now = bandsThrough (rest (lo1.lowPass), rest (lo1.highPass), rest (hi1.lowPass), rest (hi1.highPass), peakIn);
            const auto mix = [] (double d0, double d1, double p0, double p1) { return std::max (d0, d1) + 2.0 * B::gamma (2) * (p0 + p1); };
            b = { mix (old.dLow, now.dLow, old.pLow, now.pLow), mix (old.dMid, now.dMid, old.pMid, now.pMid),
                  mix (old.dHigh, now.dHigh, old.pHigh, now.pHigh), std::max (old.pLow, now.pLow),
                  std::max (old.pMid, now.pMid), std::max (old.pHigh, now.pHigh) };
        }

        // high + (low - g mid): three terms, gamma(3) each way; -g mid: one rounding.
        const double u = 2.0 * B::unitRoundoff;
        const double sum = b.dHigh + b.dLow + b.dMid + 2.0 * B::gamma (3) * (b.pHigh + b.pLow + b.pMid);
        const double monitor = b.dMid + u * b.pMid;
        return std::max (sum, monitor);
    }

    /** Whether the move makes the network crossfade: one of its sections would leave the
        bound on a straight line. */
    bool crossfadesOn (const Move& move)
    {
        const auto before = BandSplitter::computeEdges (centre, widthBefore, sampleRate);
        const auto after = BandSplitter::computeEdges (move.centre, move.width, sampleRate);
        const auto asFloats = [] (const Set& s) { return BiquadGlide::Coefficients { (float) s[0], (float) s[1], (float) s[2], (float) s[3], (float) s[4] }; };
        bool crossfades = false;

        for (const auto& edge : { std::pair<float, float> { before.low, after.low }, { before.high, after.high } })
        {
            const auto from = sectionsAt (edge.first), to = sectionsAt (edge.second);
            crossfades = crossfades || ! BiquadGlide::lineKeepsBound (asFloats (from.lowPass), asFloats (to.lowPass))
                                    || ! BiquadGlide::lineKeepsBound (asFloats (from.highPass), asFloats (to.highPass));
        }

        return crossfades;
    }
}

//==============================================================================
TEST (SibCutBandSplitterPortable, SectionKernelMatchesTheAvx2BuildWithinRounding)
{
    if (! qor::processorHasWideKernels())
        GTEST_SKIP() << "no AVX2/FMA on this processor";

    // The AVX2 build fuses multiply-adds, so the two differ by rounding only. Channel
    // counts: one group, the two-group vector, three groups (order 2, silent lanes), four
    // (order 3). Block lengths: 1, odd, one whole stretch, a whole block. The band
    // changes early, so the sections glide (or the network crossfades) across many
    // blocks, and the middle band is monitored for a while.
    constexpr double peakIn = 0.5;

    std::vector<float> gains (total);
    for (int n = 0; n < total; ++n)
        gains[(size_t) n] = 0.55f + 0.45f * (float) std::sin (0.01 * n);

    for (const auto& move : moves)
    {
        SCOPED_TRACE (move.name);
        ASSERT_EQ (crossfadesOn (move), move.crossfades);
        const double tolerance = networkTolerance (move, peakIn);
        ASSERT_LT (tolerance, 0.02) << "a bound this loose would hide a fault";

        for (const int channels : { 4, 8, 9, 16 })
            for (const int blockSize : { 1, 37, 64, 512 })
            {
                SCOPED_TRACE (testing::Message() << channels << " channels, blocks of " << blockSize);

                const auto input = Signals::noise (channels, total, (float) peakIn, channels);
                const auto portable = runSplitter (KernelPath::portable, move, input, gains, blockSize);
                const auto wide = runSplitter (KernelPath::wide, move, input, gains, blockSize);

                const auto comparison = KernelPathTesting::compare (portable, wide, input);
                EXPECT_LE (comparison.largestDifference, tolerance);
                EXPECT_GT (comparison.totalChange, 1.0) << "the splitter changed nothing";
            }
    }
}

// Runs in both ctest runs: in the "Portable." run the splitter must run its portable
// kernel; in the normal one, the AVX2 one where the processor has it.
TEST (KernelSwitch, BandSplitterFollowsTheSwitch)
{
    KernelPathTesting::expectDispatchesTook ({ { "band splitter", BandSplitter::kernelPath() } });
}

// On a processor without AVX2 and FMA a request for the AVX2 kernel runs the portable one
// (the ctest run "NoAvx2." runs this on an emulated processor of that kind).
TEST (KernelRequest, BandSplitterRunsThePortableKernelWhereTheProcessorLacksAvx2)
{
    if (qor::processorHasWideKernels())
        GTEST_SKIP() << "this processor runs the AVX2 build (compared with the portable one above)";

    const std::vector<float> gains (total, 0.5f);
    const auto input = Signals::noise (16, total, 0.5f, 16);

    for (const auto& move : moves)
    {
        const auto comparison = KernelPathTesting::compare (runSplitter (KernelPath::portable, move, input, gains, 64),
                                                            runSplitter (KernelPath::wide, move, input, gains, 64), input);
        EXPECT_EQ (comparison.largestDifference, 0.0) << move.name;
        EXPECT_GT (comparison.totalChange, 1.0) << "the splitter changed nothing";
    }
}
