#include "UhjPhaseNetwork.h"

#include <cmath>
#include <cstring>

UhjPhaseNetwork::UhjPhaseNetwork()
{
    for (int s = 0; s < 4; ++s)
        for (int lane = 0; lane < lanes; ++lane)
            coefficients[s][lane] = lane < 3 ? pathA[s] : (lane < 5 ? pathB[s] : 0.0f);

    reset();
}

void UhjPhaseNetwork::reset() noexcept
{
    std::memset (x1, 0, sizeof (x1));
    std::memset (x2, 0, sizeof (x2));
    std::memset (y1, 0, sizeof (y1));
    std::memset (y2, 0, sizeof (y2));
    std::memset (delay, 0, sizeof (delay));
}

void UhjPhaseNetwork::process (const float* w, const float* y, const float* x,
                               float* left, float* right, int numSamples) noexcept
{
    for (int n = 0; n < numSamples; ++n)
    {
        alignas (32) float v[lanes] = { w[n], y[n], x[n], w[n], x[n], 0.0f, 0.0f, 0.0f };

        for (int s = 0; s < 4; ++s)
            for (int lane = 0; lane < lanes; ++lane)
            {
                // y[n] = c x[n] - x[n-2] + c y[n-2]
                const float out = coefficients[s][lane] * v[lane] - x2[s][lane] + coefficients[s][lane] * y2[s][lane];
                x2[s][lane] = x1[s][lane];
                x1[s][lane] = v[lane];
                y2[s][lane] = y1[s][lane];
                y1[s][lane] = out;
                v[lane] = out;
            }

        // Path A ends in a one-sample delay.
        const float aW = delay[0], aY = delay[1], aX = delay[2];
        delay[0] = v[0];
        delay[1] = v[1];
        delay[2] = v[2];

        const float S = 0.9397f * aW + 0.26247802f * aX;
        const float D = (-0.342f * v[3] + 0.72110742f * v[4]) + 0.92701697f * aY;
        left[n] = 0.5f * (S + D);
        right[n] = 0.5f * (S - D);
    }

    // A sample that was not a number would stay in the filters' memory for ever.
    for (int s = 0; s < 4; ++s)
        for (int lane = 0; lane < lanes; ++lane)
            if (! std::isfinite (y1[s][lane]) || ! std::isfinite (y2[s][lane]))
            {
                reset();
                return;
            }
}
