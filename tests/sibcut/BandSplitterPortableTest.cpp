// The band splitter's portable section kernel against its AVX2 twin on the same input,
// and the switch (QOR_PORTABLE_KERNELS) that picks between them for the process. The
// ctest run named "Portable.*" repeats the band splitter and processor tests with the
// switch set, so the portable kernel also faces the analytic band sums there.
#include "BandSplitter.h"
#include "KernelDispatch.h"
#include "KernelPathTesting.h"

#include "BiquadRoundingBound.h"
#include "SignalGenerators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
    using qor::KernelPath;
    using Set = BiquadRoundingBound::Set;

    constexpr double sampleRate = 48000.0;
    constexpr float centre = 6000.0f;
    constexpr float widthBefore = 1.0f, widthAfter = 1.6f;  // octaves; the band widens early on
    constexpr int total = 1500;
    constexpr int glideAt = 150;                             // the new band is set here
    constexpr int monitorFrom = 900, monitorTo = 1100;       // the middle band alone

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

    juce::AudioBuffer<float> runSplitter (KernelPath path, const juce::AudioBuffer<float>& input,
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
                splitter.setBand (centre, widthAfter);  // designs once, then glides

            const int n = std::min (blockSize, total - start);
            juce::AudioBuffer<float> view (output.getArrayOfWritePointers(), channels, start, n);
            const bool monitor = start >= monitorFrom && start < monitorTo;
            splitter.copyInput (view, channels, n);
            splitter.split (n, channels);
            splitter.combineWith (path, view, n, channels, gains.data() + start, monitor);
        }

        return output;
    }

    /** The largest difference the two builds may show at the output, from the rounding
        bound of every section (BiquadRoundingBound) along the network
            u = LP(lo) x,  out = HP(hi) (x - u) + (LP(hi) u - g LP(hi) HP(lo) x),
        each section gliding between the designs of the two bands, gains at most 1. */
    double networkTolerance (double peakIn)
    {
        namespace B = BiquadRoundingBound;
        const auto before = BandSplitter::computeEdges (centre, widthBefore, sampleRate);
        const auto after = BandSplitter::computeEdges (centre, widthAfter, sampleRate);
        const auto lo0 = sectionsAt (before.low), lo1 = sectionsAt (after.low);
        const auto hi0 = sectionsAt (before.high), hi1 = sectionsAt (after.high);

        const auto lpLo = B::glide (lo0.lowPass, lo1.lowPass), hpLo = B::glide (lo0.highPass, lo1.highPass);
        const auto lpHi = B::glide (hi0.lowPass, hi1.lowPass), hpHi = B::glide (hi0.highPass, hi1.highPass);

        const double x = peakIn, u = 2.0 * B::unitRoundoff;  // u: one rounding in each build
        const double du = B::through (lpLo, x, 0.0), pu = B::peakOut (lpLo, x);
        const double dLow = B::through (lpHi, pu, du), pLow = B::peakOut (lpHi, pu);
        const double pv = x + pu, dv = du + u * pv;           // x - u, rounded once
        const double dHigh = B::through (hpHi, pv, dv), pHigh = B::peakOut (hpHi, pv);
        const double dM = B::through (hpLo, x, 0.0), pM = B::peakOut (hpLo, x);
        const double dMid = B::through (lpHi, pM, dM), pMid = B::peakOut (lpHi, pM);

        // high + (low - g mid): three terms, gamma(3) each way; -g mid: one rounding.
        const double sum = dHigh + dLow + dMid + 2.0 * B::gamma (3) * (pHigh + pLow + pMid);
        const double monitor = dMid + u * pMid;
        return std::max (sum, monitor);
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
    // changes early, so the sections glide across many blocks, and the middle band is
    // monitored for a while.
    constexpr double peakIn = 0.5;
    const double tolerance = networkTolerance (peakIn);
    ASSERT_LT (tolerance, 0.02) << "a bound this loose would hide a fault";

    std::vector<float> gains (total);
    for (int n = 0; n < total; ++n)
        gains[(size_t) n] = 0.55f + 0.45f * (float) std::sin (0.01 * n);

    for (const int channels : { 4, 8, 9, 16 })
        for (const int blockSize : { 1, 37, 64, 512 })
        {
            SCOPED_TRACE (testing::Message() << channels << " channels, blocks of " << blockSize);

            const auto input = Signals::noise (channels, total, (float) peakIn, channels);
            const auto portable = runSplitter (KernelPath::portable, input, gains, blockSize);
            const auto wide = runSplitter (KernelPath::wide, input, gains, blockSize);

            const auto comparison = KernelPathTesting::compare (portable, wide, input);
            EXPECT_LE (comparison.largestDifference, tolerance);
            EXPECT_GT (comparison.totalChange, 1.0) << "the splitter changed nothing";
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
    const auto comparison = KernelPathTesting::compare (runSplitter (KernelPath::portable, input, gains, 64),
                                                        runSplitter (KernelPath::wide, input, gains, 64), input);
    EXPECT_EQ (comparison.largestDifference, 0.0);
    EXPECT_GT (comparison.totalChange, 1.0) << "the splitter changed nothing";
}
