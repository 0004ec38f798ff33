#pragma once

#include "PartitionedConvolution.h"

#include <vector>

/** UHJ super stereo through FIR phase filters: path A is a delay of 128 samples, path B
    the 257-point discrete Hilbert kernel centred on sample 128 under a cosine taper over
    the outer 32 samples of each side. The Hilbert kernel puts its output 90 degrees
    behind path A; the mix negates it so that, as with the IIR network, the quadrature
    signal leads by 90 degrees and both UHJ methods give the same stereo image. The
    output is 128 samples late. The filters do not depend on the sample rate.
*/
namespace UhjFirFilters
{
    constexpr int length = 257;
    constexpr int latency = 128;

    /** h[0..256]: h[128] = 0; h[128 + m] = w(m) g(m), h[128 - m] = -w(m) g(m), with
        g(m) = cot(pi m / 514) / 257 for odd m, -tan(pi m / 514) / 257 for even m, and the
        taper w(m) = 1 up to m = 96, then 0.5 (1 - cos(pi (128 - m) / 32)). */
    std::vector<float> hilbertKernel();

    /** A delay of 128 samples in 257 taps. */
    std::vector<float> delayKernel();

    /** Inputs W, Y, X (in this order) to outputs L, R: the UHJ mix folded into one
        response per input and output. */
    PartitionedConvolution::ResponseMatrix stereoResponses();
}
