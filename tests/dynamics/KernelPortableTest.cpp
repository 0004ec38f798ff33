// The dynamics passes' portable build against their AVX2 build on the same input, and
// the switch (QOR_PORTABLE_KERNELS) that picks between them for the process. The ctest
// run named "Portable.*" repeats the engine and processor tests with the switch set, so
// the portable build also faces the reference formulas there.
#include "DynamicsKernels.h"
#include "KernelPathTesting.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
    using qor::KernelPath;

    const DynamicsKernels::Variant& plain() { return DynamicsKernels::variantFor (KernelPath::portable); }
    const DynamicsKernels::Variant& wide() { return DynamicsKernels::variantFor (KernelPath::wide); }

    /** Values from lo to hi spread log-uniformly (or uniformly, linear), with the awkward
        ones at the front: 0, a denormal, infinity, NaN. */
    std::vector<float> values (int n, float lo, float hi, bool logSpread)
    {
        juce::Random random (n);
        std::vector<float> v ((size_t) n);
        for (auto& x : v)
            x = logSpread ? lo * std::pow (hi / lo, random.nextFloat()) : lo + (hi - lo) * random.nextFloat();

        const float awkward[] = { 0.0f, std::numeric_limits<float>::denorm_min(),
                                  std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN() };
        for (size_t k = 0; k < 4 && k < v.size(); ++k)
            v[k] = awkward[k];
        return v;
    }

    /** Runs pass(variant, data) on copies for both builds; both do the same arithmetic in
        the same order (the AVX2 build has no fused multiply-add), so they agree to the bit. */
    template <typename Pass>
    void expectSameBits (const std::vector<float>& input, Pass pass)
    {
        auto a = input, b = input;
        pass (plain(), a.data(), (int) a.size());
        pass (wide(), b.data(), (int) b.size());
        EXPECT_EQ (0, std::memcmp (a.data(), b.data(), sizeof (float) * a.size()));
    }
}

TEST (DynamicsKernelsPortable, EveryPassMatchesTheAvx2BuildBitForBit)
{
    if (! qor::processorHasWideKernels())
        GTEST_SKIP() << "no AVX2/FMA on this processor";

    CompressorGainComputer compressor, hardCompressor;
    compressor.set (-30.0f, 4.0f, 6.0f);
    hardCompressor.set (-30.0f, 4.0f, 0.0f);
    ExpanderGainComputer expander, gate;
    expander.set (-40.0f, 3.0f, 10.0f);
    gate.set (-50.0f, 20.0f, 0.0f);

    // One sample, an odd length (vector loop plus remainder) and a whole block.
    for (const int n : { 1, 37, 512 })
    {
        SCOPED_TRACE (testing::Message() << n << " samples");

        const auto levels = values (n, 1.0e-7f, 4.0f, true);
        const auto decibels = values (n, -140.0f, 24.0f, false);

        expectSameBits (levels, [] (auto& v, float* x, int k) { v.levelsToDecibels (x, k); });
        expectSameBits (levels, [] (auto& v, float* x, int k) { v.powersToDecibels (x, k); });
        expectSameBits (decibels, [] (auto& v, float* x, int k) { v.decibelsToGains (x, k); });

        for (const auto* c : { &compressor, &hardCompressor })
            expectSameBits (decibels, [c] (auto& v, float* x, int k) { v.applyCompressorCurve (*c, x, k); });
        for (const auto* e : { &expander, &gate })
            expectSameBits (decibels, [e] (auto& v, float* x, int k) { v.applyExpanderCurve (*e, x, k); });

        // Gains on three channels, in both sample types.
        const auto gains = values (n, 0.0f, 2.0f, false);
        const auto signal = values (3 * n, -1.0f, 1.0f, false);

        std::vector<float> floatsA (signal), floatsB (signal);
        float* a[] = { floatsA.data(), floatsA.data() + n, floatsA.data() + 2 * n };
        float* b[] = { floatsB.data(), floatsB.data() + n, floatsB.data() + 2 * n };
        plain().applyFloatGains (a, 3, gains.data(), n);
        wide().applyFloatGains (b, 3, gains.data(), n);
        EXPECT_EQ (0, std::memcmp (floatsA.data(), floatsB.data(), sizeof (float) * floatsA.size()));

        std::vector<double> doublesA (signal.begin(), signal.end()), doublesB (doublesA);
        double* da[] = { doublesA.data(), doublesA.data() + n, doublesA.data() + 2 * n };
        double* db[] = { doublesB.data(), doublesB.data() + n, doublesB.data() + 2 * n };
        plain().applyDoubleGains (da, 3, gains.data(), n);
        wide().applyDoubleGains (db, 3, gains.data(), n);
        EXPECT_EQ (0, std::memcmp (doublesA.data(), doublesB.data(), sizeof (double) * doublesA.size()));
    }
}

// Runs in both ctest runs: in the "Portable." run the passes must run their plain build;
// in the normal one, the AVX2 one where the processor has it.
TEST (KernelSwitch, DynamicsPassesFollowTheSwitch)
{
    KernelPathTesting::expectDispatchesTook ({ { "dynamics passes", DynamicsKernels::kernelPath() } });
}

// On a processor without AVX2 and FMA a request for the AVX2 passes gets the plain ones
// (the ctest run "NoAvx2." runs this on an emulated processor of that kind).
TEST (KernelRequest, DynamicsPassesArePlainWhereTheProcessorLacksAvx2)
{
    if (qor::processorHasWideKernels())
        GTEST_SKIP() << "this processor runs the AVX2 build (compared with the plain one above)";

    EXPECT_EQ (&wide(), &plain());
}
