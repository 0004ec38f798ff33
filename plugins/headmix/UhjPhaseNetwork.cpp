#include "UhjPhaseNetwork.h"

#include <cmath>

UhjPhaseNetwork::UhjPhaseNetwork()
{
    for (int st = 0; st < 4; ++st)
        coefficients[st] = Lanes { pathA[st], pathA[st], pathB[st], 0.0f };

    reset();
}

void UhjPhaseNetwork::reset() noexcept
{
    for (int st = 0; st < 4; ++st)
        state1[st] = state2[st] = Lanes {};

    delay = Lanes {};
}

void UhjPhaseNetwork::process (const float* w, const float* y, const float* x,
                               float* left, float* right, int numSamples) noexcept
{
    const Lanes c0 = coefficients[0], c1 = coefficients[1], c2 = coefficients[2], c3 = coefficients[3];
    Lanes a0 = state1[0], a1 = state1[1], a2 = state1[2], a3 = state1[3];
    Lanes b0 = state2[0], b1 = state2[1], b2 = state2[2], b3 = state2[3];
    Lanes d = delay;

    // One stage, (c - z^-2) / (1 - c z^-2) in transposed direct form II:
    // out = c in + s1; s1 = s2; s2 = c out - in.
    const auto stage = [] (Lanes in, Lanes c, Lanes& s1, Lanes& s2)
    {
        const Lanes out = c * in + s1;
        s1 = s2;
        s2 = c * out - in;
        return out;
    };

    for (int n = 0; n < numSamples; ++n)
    {
        const float s = 0.9397f * w[n] + 0.26247802f * x[n];
        const float q = 0.92701697f * y[n];
        Lanes v = { s + q, s - q, -0.342f * w[n] + 0.72110742f * x[n], 0.0f };

        v = stage (v, c0, a0, b0);
        v = stage (v, c1, a1, b1);
        v = stage (v, c2, a2, b2);
        v = stage (v, c3, a3, b3);

        // Path A ends in a one-sample delay.
        left[n] = 0.5f * (d[0] + v[2]);
        right[n] = 0.5f * (d[1] - v[2]);
        d = v;
    }

    state1[0] = a0; state1[1] = a1; state1[2] = a2; state1[3] = a3;
    state2[0] = b0; state2[1] = b1; state2[2] = b2; state2[3] = b3;
    delay = d;

    // A sample that was not a number would stay in the filters' memory for ever.
    for (int st = 0; st < 4; ++st)
        for (int lane = 0; lane < 4; ++lane)
            if (! std::isfinite (state1[st][lane]) || ! std::isfinite (state2[st][lane]))
            {
                reset();
                return;
            }
}
