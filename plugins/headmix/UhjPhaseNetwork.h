#pragma once

/** UHJ super stereo through an IIR 90-degree phase-difference network.

    Two paths of second-order allpass stages (c - z^-2) / (1 - c z^-2): path A, four
    stages and a one-sample delay; path B, four stages. Over most of the audio band
    (within about a degree from 100 Hz to 20 kHz at 48 kHz) path B's output leads path
    A's by 90 degrees at equal magnitude; the constants are the same at every rate.

    W and X run through both paths, Y through path A; the stereo pair is

        S = 0.9397 A(W) + 0.26247802 A(X)
        D = -0.342 B(W) + 0.72110742 B(X) + 0.92701697 A(Y)
        L = (S + D) / 2,  R = (S - D) / 2

    (the two-channel UHJ encoding equations, X and Y scaled by sqrt 2 for SN3D input).
    The five filtered signals run side by side, one lane each, and each stage runs over a
    stretch of samples at a time, so the work vectorises and pipelines.
    Real-time: no allocation, no lock.
*/
class UhjPhaseNetwork
{
public:
    static constexpr float pathA[4] = { 0.479400903f, 0.876218498f, 0.976597548f, 0.997499228f };
    static constexpr float pathB[4] = { 0.161758497f, 0.733028889f, 0.945349634f, 0.990599155f };

    UhjPhaseNetwork();

    /** Clears the filters' memory. */
    void reset() noexcept;

    /** w, y, x: numSamples samples each; left and right may be any of them. */
    void process (const float* w, const float* y, const float* x, float* left, float* right, int numSamples) noexcept;

private:
    static constexpr int lanes = 8;    // 0 A(W), 1 A(Y), 2 A(X), 3 B(W), 4 B(X); the rest unused
    static constexpr int stretch = 64; // samples per pass through the stages

    void processStretch (const float* w, const float* y, const float* x, float* left, float* right, int numSamples) noexcept;

    alignas (32) float coefficients[4][lanes];
    // Per stage and lane: input and output one and two samples back.
    alignas (32) float x1[4][lanes], x2[4][lanes], y1[4][lanes], y2[4][lanes];
    alignas (32) float delay[lanes];
    alignas (32) float work[stretch][lanes];
};
