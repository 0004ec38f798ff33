// The two builds of the tap kernels: the portable build must compute the formulas of its
// kernels (checked against the sums worked in double), and the AVX2 build must give what
// the portable build gives, bit for bit (neither uses fused multiply-add, so every product
// and sum rounds alike), at block lengths 1, odd and full, for every band of orders 1 to 3.
#include "TapKernels.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <cstring>
#include <utility>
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

    /** Within 1e-5 of the sums worked in double: float rounding (and ramp coefficients
        formed in float) stays far below that, a wrong or missing term far above. */
    template <typename T>
    void expectClose (const std::vector<T>& got, const std::vector<double>& expected)
    {
        ASSERT_EQ (got.size(), expected.size());
        for (size_t k = 0; k < got.size(); ++k)
            ASSERT_NEAR ((double) got[k], expected[k], 1.0e-5) << "sample " << k;
    }

    /** Runs the portable build against the formulas of its kernels, and `avx2` (where the
        processor can run it, else nullptr) against the portable build, bit for bit. The
        outputs start at values the kernels must overwrite or add to, so a build that does
        nothing fails. */
    template <typename T>
    void checkBuilds (const TapKernels<T>* avx2)
    {
        const auto& portable = TapKernels<T>::portable();
        juce::Random random (7);

        for (const int n : { 1, 7, 333, 512 })
        {
            SCOPED_TRACE (testing::Message() << n << " samples");

            // A line run: y = read, write = y fb + x, out = x dry + gain y.
            const auto x = noise<T> ((size_t) n, random), read = noise<T> ((size_t) n, random);
            const T fb = (T) 0.7071f, dry = (T) 0.3f, gain = (T) 0.501f;
            std::vector<double> expectedOut ((size_t) n), expectedWrite ((size_t) n);
            for (size_t k = 0; k < (size_t) n; ++k)
            {
                expectedWrite[k] = (double) read[k] * (double) fb + (double) x[k];
                expectedOut[k] = (double) x[k] * (double) dry + (double) gain * (double) read[k];
            }

            const auto runLine = [&] (const TapKernels<T>& build)
            {
                std::pair<std::vector<T>, std::vector<T>> outAndWrite { std::vector<T> ((size_t) n, (T) 7),
                                                                        std::vector<T> ((size_t) n, (T) 7) };
                build.lineRun (x.data(), outAndWrite.first.data(), read.data(), outAndWrite.second.data(),
                               n, fb, dry, gain);
                return outAndWrite;
            };

            const auto line = runLine (portable);
            expectClose (line.first, expectedOut);
            expectClose (line.second, expectedWrite);

            if (avx2 != nullptr)
            {
                const auto wideLine = runLine (*avx2);
                EXPECT_TRUE (sameBits (line.first, wideLine.first));
                EXPECT_TRUE (sameBits (line.second, wideLine.second));
            }

            // Every band of a third-order rotation (orders 1 and 2 use the first ones),
            // steady and ramping, added to what the outputs hold.
            for (int l = 0; l <= 3; ++l)
                for (const int ramp : { 0, 1 })
                {
                    SCOPED_TRACE (testing::Message() << "band " << l << " ramp " << ramp);
                    const int size = 2 * l + 1;
                    std::vector<std::vector<T>> in, wet;
                    const T* inputs[7];

                    for (int c = 0; c < size; ++c)
                    {
                        in.push_back (noise<T> ((size_t) n, random));
                        wet.push_back (noise<T> ((size_t) n, random));
                        inputs[c] = in.back().data();
                    }

                    const auto start = noise<float> ((size_t) (size * size), random);
                    auto step = noise<float> ((size_t) (size * size), random);
                    for (auto& s : step)
                        s /= (float) n;

                    const auto runBand = [&] (const TapKernels<T>& build)
                    {
                        auto rows = wet;
                        T* outputs[7];
                        for (int r = 0; r < size; ++r)
                            outputs[r] = rows[(size_t) r].data();
                        build.bandAdd[l][ramp] (outputs, inputs, start.data(), step.data(), n);
                        return rows;
                    };

                    const auto rows = runBand (portable);
                    const auto wideRows = avx2 != nullptr ? runBand (*avx2) : rows;

                    for (int r = 0; r < size; ++r)
                    {
                        SCOPED_TRACE (testing::Message() << "row " << r);
                        std::vector<double> expected ((size_t) n);

                        for (int j = 0; j < n; ++j)
                        {
                            double sum = (double) wet[(size_t) r][(size_t) j];
                            for (int c = 0; c < size; ++c)
                            {
                                const auto rc = (size_t) (r * size + c);
                                const double k = (double) start[rc] + (ramp ? (double) step[rc] * j : 0.0);
                                sum += k * (double) in[(size_t) c][(size_t) j];
                            }
                            expected[(size_t) j] = sum;
                        }

                        expectClose (rows[(size_t) r], expected);
                        EXPECT_TRUE (sameBits (rows[(size_t) r], wideRows[(size_t) r]));
                    }
                }
        }
    }
}

TEST (EchoFieldKernels, PortableAndAvx2BuildsGiveTheSameBits)
{
    // The one switch decides which build the taps use.
    EXPECT_EQ (&TapKernels<float>::chosen(),
               qor::wideKernelsAllowed() ? TapKernels<float>::avx2() : &TapKernels<float>::portable());

    const bool runsAvx2 = TapKernels<float>::avx2() != nullptr && haveAvx2();

    {
        SCOPED_TRACE ("float");
        checkBuilds<float> (runsAvx2 ? TapKernels<float>::avx2() : nullptr);
    }
    {
        SCOPED_TRACE ("double");
        checkBuilds<double> (runsAvx2 ? TapKernels<double>::avx2() : nullptr);
    }

    if (! runsAvx2)
        GTEST_SKIP() << "no AVX2 build on this processor: the portable build was checked alone";
}
