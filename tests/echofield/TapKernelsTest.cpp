// The two builds of the tap kernels: the AVX2 build must give what the portable build
// gives, bit for bit (neither uses fused multiply-add, so every product and sum rounds
// alike), at block lengths 1, odd and full, for every band of orders 1 to 3.
#include "TapKernels.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <cstring>
#include <vector>

namespace
{
    template <typename T>
    std::vector<T> noise (size_t size, juce::Random& random)
    {
        std::vector<T> v (size);
        for (auto& x : v)
            x = (T) (random.nextDouble() * 2.0 - 1.0);
        return v;
    }

    template <typename T>
    bool sameBits (const std::vector<T>& a, const std::vector<T>& b)
    {
        return a.size() == b.size() && std::memcmp (a.data(), b.data(), sizeof (T) * a.size()) == 0;
    }

    bool haveAvx2()
    {
       #if ECHOFIELD_HAS_AVX2_BUILD
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2") != 0;
       #else
        return false;
       #endif
    }

    template <typename T>
    void compareBuilds()
    {
        const auto& portable = TapKernels<T>::portable();
        const auto& avx2 = *TapKernels<T>::avx2();
        juce::Random random (7);

        for (const int n : { 1, 7, 333, 512 })
        {
            SCOPED_TRACE (testing::Message() << n << " samples");

            // A line run.
            const auto x = noise<T> ((size_t) n, random), read = noise<T> ((size_t) n, random);
            std::vector<T> outA ((size_t) n), outB ((size_t) n), writeA ((size_t) n), writeB ((size_t) n);
            const T fb = (T) 0.7071f, dry = (T) 0.3f, gain = (T) 0.501f;
            portable.lineRun (x.data(), outA.data(), read.data(), writeA.data(), n, fb, dry, gain);
            avx2.lineRun (x.data(), outB.data(), read.data(), writeB.data(), n, fb, dry, gain);
            EXPECT_TRUE (sameBits (outA, outB));
            EXPECT_TRUE (sameBits (writeA, writeB));

            // Every band of a third-order rotation (orders 1 and 2 use the first ones),
            // steady and ramping.
            for (int l = 0; l <= 3; ++l)
                for (const int ramp : { 0, 1 })
                {
                    SCOPED_TRACE (testing::Message() << "band " << l << " ramp " << ramp);
                    const int size = 2 * l + 1;
                    std::vector<std::vector<T>> in, wetA, wetB;
                    const T* inputs[7];
                    T* outputsA[7];
                    T* outputsB[7];

                    for (int c = 0; c < size; ++c)
                    {
                        in.push_back (noise<T> ((size_t) n, random));
                        wetA.push_back (noise<T> ((size_t) n, random));
                        wetB.push_back (wetA.back());
                    }
                    for (int c = 0; c < size; ++c)
                    {
                        inputs[c] = in[(size_t) c].data();
                        outputsA[c] = wetA[(size_t) c].data();
                        outputsB[c] = wetB[(size_t) c].data();
                    }

                    const auto start = noise<float> ((size_t) (size * size), random);
                    auto step = noise<float> ((size_t) (size * size), random);
                    for (auto& s : step)
                        s /= (float) n;

                    portable.bandAdd[l][ramp] (outputsA, inputs, start.data(), step.data(), n);
                    avx2.bandAdd[l][ramp] (outputsB, inputs, start.data(), step.data(), n);

                    for (int c = 0; c < size; ++c)
                        EXPECT_TRUE (sameBits (wetA[(size_t) c], wetB[(size_t) c])) << "row " << c;
                }
        }
    }
}

TEST (EchoFieldKernels, PortableAndAvx2BuildsGiveTheSameBits)
{
    // The one switch decides which build the taps use.
    EXPECT_EQ (&TapKernels<float>::chosen(),
               qor::wideKernelsAllowed() ? TapKernels<float>::avx2() : &TapKernels<float>::portable());

    if (TapKernels<float>::avx2() == nullptr || ! haveAvx2())
        GTEST_SKIP() << "no AVX2 build on this processor";

    {
        SCOPED_TRACE ("float");
        compareBuilds<float>();
    }
    {
        SCOPED_TRACE ("double");
        compareBuilds<double>();
    }
}
