/*
 * Turns W, Y and X into a stereo pair by running a convolution and two ring buffers in step.
 * prepare() must come first, since it builds the responses and sizes the scratch buffers.
 * process() carries both histories from block to block, and reset() clears them together but keeps
 * the responses.
 */
#include "UhjFirFilters.h"

#include <algorithm>
#include <cmath>

std::vector<float> UhjFirFilters::hilbertKernel()
{
    constexpr double pi = 3.14159265358979323846;
    std::vector<float> h ((size_t) length, 0.0f);

    for (int m = 1; m <= 128; ++m)
    {
        const double g = (m % 2 == 1) ? 1.0 / std::tan (pi * m / 514.0) / 257.0
                                      : -std::tan (pi * m / 514.0) / 257.0;
        // The taper meets 1 at m = 96, is 0.5 at m = 112 and reaches 0 at m = 128, so the kernel
        // ends without a step.
        const double w = m <= 96 ? 1.0 : 0.5 * (1.0 - std::cos (pi * (128 - m) / 32.0));
        h[(size_t) (128 + m)] = (float) (w * g);
        h[(size_t) (128 - m)] = (float) (-w * g);
    }

    return h;
}

void UhjFirDecoder::prepare (int maxBlockSize)
{
    auto leading = UhjFirFilters::hilbertKernel();
    for (auto& s : leading)
        s = -s;

    // Comes before the lines below, which take the partition and block sizes from it.
    convolution.prepare (maxBlockSize, 1, 1, UhjFirFilters::length);
    quadrature = PartitionedConvolution::makeResponses ({ { leading } }, convolution.getPartitionSize());
    mixed.assign ((size_t) convolution.getMaxBlockSize(), 0.0f);
    filtered.assign ((size_t) convolution.getMaxBlockSize(), 0.0f);
    reset();
}

void UhjFirDecoder::reset() noexcept
{
    convolution.reset();
    delayedS.fill (0.0f);
    delayedY.fill (0.0f);
    delayPosition = 0;
}

void UhjFirDecoder::process (const float* w, const float* y, const float* x,
                             float* left, float* right, int numSamples) noexcept
{
    // Before prepare() the size is 0, so nothing is written; samples past the prepared size are
    // left untouched.
    numSamples = std::min (numSamples, (int) mixed.size());

    for (int n = 0; n < numSamples; ++n)
        mixed[(size_t) n] = -0.342f * w[n] + 0.72110742f * x[n];

    const float* in[1] = { mixed.data() };
    float* out[1] = { filtered.data() };
    convolution.process (quadrature.get(), in, 1, out, 1, numSamples);

    for (int n = 0; n < numSamples; ++n)
    {
        // Reading a slot before overwriting it gives a delay of exactly 128 samples, matching the
        // kernel's centre. The inputs are also read before left and right are written, which lets
        // them share buffers.
        const float S = delayedS[(size_t) delayPosition];
        const float Y = delayedY[(size_t) delayPosition];
        delayedS[(size_t) delayPosition] = 0.9397f * w[n] + 0.26247802f * x[n];
        delayedY[(size_t) delayPosition] = 0.92701697f * y[n];
        delayPosition = (delayPosition + 1) % UhjFirFilters::latency;

        const float D = filtered[(size_t) n] + Y;
        left[n] = 0.5f * (S + D);
        right[n] = 0.5f * (S - D);
    }
}
