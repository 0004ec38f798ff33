// The portable builds of the rotator's loops and of the smoothed biquad's chunk kernel
// against their AVX2 twins on the same input, and the one switch (QOR_PORTABLE_KERNELS)
// that every run-time kernel choice follows. The ctest run named "Portable.*" repeats the
// rotator and smoothed-biquad tests with the switch set, so the portable paths also face
// the independent references there.
#include "FieldTurn.h"
#include "KernelDispatch.h"
#include "KernelPathTesting.h"
#include "MultiSmoothIIR.h"

#include "BiquadRoundingBound.h"
#include "ReferenceBiquad.h"
#include "SignalGenerators.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
    using qor::KernelPath;
    using Set = ReferenceBiquad::Set;

    //==============================================================================
    /** Every band size of orders 1 to 3, fixed and ramping matrices (a ramp picked up in
        the middle, as for the later pieces of a long stretch), pieces of 1 sample, an odd
        length and a whole block: both builds must agree to the bit. */
    template <typename T>
    void compareRotationBuilds()
    {
        constexpr int maxLength = 512;
        juce::Random random (7);

        for (const int size : { 1, 3, 5, 7 })
            for (const int length : { 1, 37, maxLength })
                for (const bool ramp : { false, true })
                {
                    SCOPED_TRACE (testing::Message() << "band of " << size << ", " << length
                                                     << " samples, " << (ramp ? "ramp" : "fixed"));

                    std::vector<std::vector<T>> in ((size_t) size, std::vector<T> (maxLength));
                    for (auto& channel : in)
                        for (auto& x : channel)
                            x = (T) (2.0 * random.nextDouble() - 1.0);

                    std::vector<float> start ((size_t) (size * size)), step ((size_t) (size * size));
                    for (size_t k = 0; k < start.size(); ++k)
                    {
                        start[k] = 2.0f * random.nextFloat() - 1.0f;
                        step[k] = (2.0f * random.nextFloat() - 1.0f) / 1024.0f;
                    }

                    const int rampOffset = ramp ? 301 : 0;
                    std::vector<std::vector<T>> out[2];
                    int index = 0;

                    for (const auto path : { KernelPath::portable, KernelPath::wide })
                    {
                        auto& o = out[index++];
                        o.assign ((size_t) size, std::vector<T> (maxLength, (T) 0));
                        const T* inputs[7];
                        T* outputs[7];
                        for (int c = 0; c < size; ++c)
                        {
                            inputs[c] = in[(size_t) c].data();
                            outputs[c] = o[(size_t) c].data();
                        }

                        if (ramp)
                            FieldTurn<T>::template rotateBandWith<true> (path, size, outputs, inputs, start.data(),
                                                                         step.data(), length, rampOffset);
                        else
                            FieldTurn<T>::template rotateBandWith<false> (path, size, outputs, inputs, start.data(),
                                                                          nullptr, length, 0);
                    }

                    for (int r = 0; r < size; ++r)
                        EXPECT_EQ (0, std::memcmp (out[0][(size_t) r].data(), out[1][(size_t) r].data(),
                                                   sizeof (T) * (size_t) maxLength))
                            << "output row " << r;

                    // The rows are the matrix products, not untouched memory.
                    double energy = 0.0;
                    for (int j = 0; j < length; ++j)
                        energy += std::abs ((double) out[0][0][(size_t) j]);
                    EXPECT_GT (energy, 0.0);
                }
    }

    //==============================================================================
    // Sections given by gain, zeros and poles (conjugate pairs), poles well inside the
    // unit circle so that the rounding bound stays far below the signal. A moves to the
    // section near it on a straight line; from there to C and from C back to A the
    // filter crossfades.
    const Set sectionA = ReferenceBiquad::fromConjugatePairs (0.8, std::polar (0.9, 0.6), std::polar (0.7, 0.3));
    const Set nearA = ReferenceBiquad::fromConjugatePairs (0.9, std::polar (0.85, 0.7), std::polar (0.75, 0.36));
    const Set sectionC = ReferenceBiquad::fromConjugatePairs (0.6, std::polar (0.99, 0.2), std::polar (0.4, 2.5));
    const Set sections[] = { sectionA, nearA, sectionC };
    const bool crossfades[] = { false, true, true };  // from sections[k] to sections[k + 1]

    BiquadGlide::Coefficients asFloats (const Set& c)
    {
        return { (float) c[0], (float) c[1], (float) c[2], (float) c[3], (float) c[4] };
    }

    void install (MultiSmoothIIR<float>& filter, const Set& c)
    {
        assignBiquad (*filter.coefficients, (float) c[0], (float) c[1], (float) c[2], 1.0f, (float) c[3], (float) c[4]);
    }

    /** A cascade of `numStages` smoothed biquads over `channels` channels, run in blocks of
        `blockSize` through one build; stage k starts at sections[k] and, from sample
        `glideAt` on, glides to sections[k + 1]. */
    juce::AudioBuffer<float> runCascade (KernelPath path, const juce::AudioBuffer<float>& input, int numStages,
                                         int blockSize, int glideAt)
    {
        const int channels = input.getNumChannels();
        std::vector<std::unique_ptr<MultiSmoothIIR<float>>> filters;
        std::vector<MultiSmoothIIR<float>*> pointers;

        for (int k = 0; k < numStages; ++k)
        {
            filters.push_back (std::make_unique<MultiSmoothIIR<float>>());
            install (*filters.back(), sections[k % 3]);
            filters.back()->prepare (48000.0, blockSize, channels);
            pointers.push_back (filters.back().get());
        }

        juce::AudioBuffer<float> output (input);
        bool retargeted = false;

        for (int start = 0; start < output.getNumSamples(); start += blockSize)
        {
            if (! retargeted && start >= glideAt)
            {
                for (int k = 0; k < numStages; ++k)
                    install (*filters[(size_t) k], sections[(k + 1) % 3]);
                retargeted = true;
            }

            const int length = std::min (blockSize, output.getNumSamples() - start);
            juce::AudioBuffer<float> piece (output.getArrayOfWritePointers(), channels, start, length);
            MultiSmoothIIR<float>::processChainWith (path, pointers.data(), numStages, piece);
        }

        return output;
    }
}

//==============================================================================
TEST (FieldTurnPortable, RotationLoopsMatchTheAvx2BuildBitForBit)
{
    if (! qor::processorHasWideKernels())
        GTEST_SKIP() << "no AVX2/FMA on this processor";

    compareRotationBuilds<float>();
    compareRotationBuilds<double>();
}

TEST (MultiSmoothIIRPortable, ChunkKernelMatchesTheAvx2BuildWithinRounding)
{
    if (! qor::processorHasWideKernels())
        GTEST_SKIP() << "no AVX2/FMA on this processor";

    // The AVX2 build fuses multiply-adds, so the two differ by rounding only: the bound
    // comes from BiquadRoundingBound, stage by stage. Channel counts: one group, the
    // two-group pairing, an odd group count with silent lanes (order 2), two pairs
    // (order 3) and a slice of four groups plus one. Block lengths: 1, odd, a whole
    // chunk, longer than a chunk. The glide starts in the first blocks and ends mid-run:
    // one stage on a straight line alone, then beside one and two crossfading stages.
    constexpr int total = 1500;
    constexpr double peakIn = 0.5;

    // The bound after 0, 1, 2, 3 stages, each moving from sections[k] to sections[k + 1].
    std::vector<double> tolerances { 0.0 };
    double peak = peakIn;
    for (int k = 0; k < 3; ++k)
    {
        const auto& from = sections[k % 3];
        const auto& to = sections[(k + 1) % 3];
        ASSERT_EQ (BiquadGlide::lineKeepsBound (asFloats (from), asFloats (to)), ! crossfades[k]) << "stage " << k;

        if (crossfades[k])
        {
            const auto crossfade = BiquadRoundingBound::crossfade (from, to);
            tolerances.push_back (BiquadRoundingBound::through (crossfade, peak, tolerances.back()));
            peak = BiquadRoundingBound::peakOut (crossfade, peak);
        }
        else
        {
            const auto section = BiquadRoundingBound::glide (from, to);
            tolerances.push_back (BiquadRoundingBound::through (section, peak, tolerances.back()));
            peak = BiquadRoundingBound::peakOut (section, peak);
        }
    }
    ASSERT_LT (tolerances.back(), 0.01) << "a bound this loose would hide a fault";

    for (const int channels : { 4, 8, 9, 16, 20 })
        for (const int numStages : { 1, 2, 3 })
            for (const int blockSize : { 1, 37, 128, 300 })
            {
                SCOPED_TRACE (testing::Message() << channels << " channels, " << numStages << " stages, blocks of "
                                                 << blockSize);

                const auto input = Signals::noise (channels, total, (float) peakIn, channels + numStages);
                const auto portable = runCascade (KernelPath::portable, input, numStages, blockSize, 150);
                const auto wide = runCascade (KernelPath::wide, input, numStages, blockSize, 150);

                const double tolerance = tolerances[(size_t) numStages];

                const auto comparison = KernelPathTesting::compare (portable, wide, input);
                EXPECT_LE (comparison.largestDifference, tolerance);
                EXPECT_GT (comparison.totalChange, 1.0) << "the filters changed nothing";
            }
}

//==============================================================================
// Runs in both ctest runs: in the "Portable." run every dispatch here must have taken
// the portable path; in the normal one, the AVX2 one wherever the processor has AVX2
// and FMA.
TEST (KernelSwitch, RotatorAndSmoothedBiquadFollowTheSwitch)
{
    KernelPathTesting::expectDispatchesTook ({ { "FieldTurn<float>", FieldTurn<float>::kernelPath() },
                                               { "FieldTurn<double>", FieldTurn<double>::kernelPath() },
                                               { "MultiSmoothIIR<float>", MultiSmoothIIR<float>::kernelPath() } });
}

// On a processor without AVX2 and FMA a request for the AVX2 build runs the portable one
// (the ctest run "NoAvx2." runs this on an emulated processor of that kind).
TEST (KernelRequest, RotatorAndSmoothedBiquadRunThePortableBuildWhereTheProcessorLacksAvx2)
{
    if (qor::processorHasWideKernels())
        GTEST_SKIP() << "this processor runs the AVX2 build (compared with the portable one above)";

    compareRotationBuilds<float>();
    compareRotationBuilds<double>();

    const auto input = Signals::noise (20, 1500, 0.5f, 20);
    const auto comparison = KernelPathTesting::compare (runCascade (KernelPath::portable, input, 3, 37, 150),
                                                        runCascade (KernelPath::wide, input, 3, 37, 150), input);
    EXPECT_EQ (comparison.largestDifference, 0.0);
    EXPECT_GT (comparison.totalChange, 1.0) << "the filters changed nothing";
}
