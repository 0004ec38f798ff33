#include "UhjFirFilters.h"

#include <cmath>

std::vector<float> UhjFirFilters::hilbertKernel()
{
    constexpr double pi = 3.14159265358979323846;
    std::vector<float> h ((size_t) length, 0.0f);

    for (int m = 1; m <= 128; ++m)
    {
        const double g = (m % 2 == 1) ? 1.0 / std::tan (pi * m / 514.0) / 257.0
                                      : -std::tan (pi * m / 514.0) / 257.0;
        const double w = m <= 96 ? 1.0 : 0.5 * (1.0 - std::cos (pi * (128 - m) / 32.0));
        h[(size_t) (128 + m)] = (float) (w * g);
        h[(size_t) (128 - m)] = (float) (-w * g);
    }

    return h;
}

std::vector<float> UhjFirFilters::delayKernel()
{
    std::vector<float> h ((size_t) length, 0.0f);
    h[(size_t) latency] = 1.0f;
    return h;
}

PartitionedConvolution::ResponseMatrix UhjFirFilters::stereoResponses()
{
    const auto a = delayKernel();
    auto b = hilbertKernel();
    for (auto& s : b)
        s = -s;  // path B leads path A

    // L, R = (S +- D) / 2 with S = 0.9397 A(W) + 0.26247802 A(X),
    // D = -0.342 B(W) + 0.72110742 B(X) + 0.92701697 A(Y).
    const auto mix = [&] (float aGain, float bGain)
    {
        std::vector<float> h ((size_t) length);
        for (size_t n = 0; n < h.size(); ++n)
            h[n] = 0.5f * (aGain * a[n] + bGain * b[n]);
        return h;
    };

    return {
        { mix (0.9397f, -0.342f), mix (0.9397f, 0.342f) },            // W
        { mix (0.92701697f, 0.0f), mix (-0.92701697f, 0.0f) },         // Y
        { mix (0.26247802f, 0.72110742f), mix (0.26247802f, -0.72110742f) } // X
    };
}
