#pragma once

#include "PartitionedConvolution.h"

#include <array>
#include <memory>
#include <vector>

/** UHJ super stereo through FIR phase filters: path A is a delay of 128 samples, path B
    the 257-point discrete Hilbert kernel centred on sample 128 under a cosine taper over
    the outer 32 samples of each side. The filters do not depend on the sample rate.
*/
namespace UhjFirFilters
{
    constexpr int length = 257;
    constexpr int latency = 128;

    /** h[0..256]: h[128] = 0; h[128 + m] = w(m) g(m), h[128 - m] = -w(m) g(m), with
        g(m) = cot(pi m / 514) / 257 for odd m, -tan(pi m / 514) / 257 for even m, and the
        taper w(m) = 1 up to m = 96, then 0.5 (1 - cos(pi (128 - m) / 32)). Its output
        lags path A by 90 degrees. */
    std::vector<float> hilbertKernel();
}

/** The stereo pair of UHJ super stereo from W, Y and X through the FIR phase filters,
    128 samples late:

        S = 0.9397 A(W) + 0.26247802 A(X)
        D = -0.342 B(W) + 0.72110742 B(X) + 0.92701697 A(Y)
        L = (S + D) / 2,  R = (S - D) / 2

    with B the quadrature path leading A by 90 degrees, as in the IIR network, so both
    UHJ methods give the same stereo image: the Hilbert kernel lags, so B is the kernel
    negated. Since both paths are linear, the B terms are mixed first and filtered once,
    and the A terms are plain delays.
*/
class UhjFirDecoder
{
public:
    /** Not real-time. */
    void prepare (int maxBlockSize);
    void reset() noexcept;

    /** Up to maxBlockSize samples; left and right may be any of the inputs. Real-time. */
    void process (const float* w, const float* y, const float* x, float* left, float* right, int numSamples) noexcept;

private:
    PartitionedConvolution convolution;
    std::unique_ptr<PartitionedConvolution::Responses> quadrature;
    std::vector<float> mixed, filtered;
    std::array<float, UhjFirFilters::latency> delayedS {}, delayedY {};
    int delayPosition = 0;
};
