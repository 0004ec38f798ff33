#include "UhjPhaseNetwork.h"

#include <algorithm>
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
    for (int start = 0; start < numSamples; start += stretch)
    {
        const int n = std::min (stretch, numSamples - start);
        processStretch (w + start, y + start, x + start, left + start, right + start, n);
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

void UhjPhaseNetwork::processStretch (const float* w, const float* y, const float* x,
                                      float* left, float* right, int numSamples) noexcept
{
    for (int n = 0; n < numSamples; ++n)
    {
        work[n][0] = w[n]; work[n][1] = y[n]; work[n][2] = x[n];
        work[n][3] = w[n]; work[n][4] = x[n];
        work[n][5] = work[n][6] = work[n][7] = 0.0f;
    }

    // Stage by stage over the stretch: within a stage each output depends only on the
    // output two samples back, so consecutive samples overlap in the pipeline.
    for (int s = 0; s < 4; ++s)
    {
        alignas (32) float c[lanes], in1[lanes], in2[lanes], out1[lanes], out2[lanes];
        for (int lane = 0; lane < lanes; ++lane)
        {
            c[lane] = coefficients[s][lane];
            in1[lane] = x1[s][lane]; in2[lane] = x2[s][lane];
            out1[lane] = y1[s][lane]; out2[lane] = y2[s][lane];
        }

        for (int n = 0; n < numSamples; ++n)
            for (int lane = 0; lane < lanes; ++lane)
            {
                // y[n] = c x[n] - x[n-2] + c y[n-2]
                const float in = work[n][lane];
                const float out = c[lane] * in - in2[lane] + c[lane] * out2[lane];
                in2[lane] = in1[lane]; in1[lane] = in;
                out2[lane] = out1[lane]; out1[lane] = out;
                work[n][lane] = out;
            }

        for (int lane = 0; lane < lanes; ++lane)
        {
            x1[s][lane] = in1[lane]; x2[s][lane] = in2[lane];
            y1[s][lane] = out1[lane]; y2[s][lane] = out2[lane];
        }
    }

    for (int n = 0; n < numSamples; ++n)
    {
        // Path A ends in a one-sample delay.
        const float aW = delay[0], aY = delay[1], aX = delay[2];
        delay[0] = work[n][0];
        delay[1] = work[n][1];
        delay[2] = work[n][2];

        const float S = 0.9397f * aW + 0.26247802f * aX;
        const float D = (-0.342f * work[n][3] + 0.72110742f * work[n][4]) + 0.92701697f * aY;
        left[n] = 0.5f * (S + D);
        right[n] = 0.5f * (S - D);
    }
}
