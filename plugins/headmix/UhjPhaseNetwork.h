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
    The paths are linear, so the signals are mixed before they are filtered:

        L = (A(s + q) + B(m)) / 2,  R = (A(s - q) - B(m)) / 2
        s = 0.9397 W + 0.26247802 X,  q = 0.92701697 Y,  m = -0.342 W + 0.72110742 X

    and the three filtered signals run side by side in the lanes of one vector. Each stage
    keeps two state values (transposed direct form II), so the whole network lives in
    registers.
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
    // Four lanes: 0 A(s + q), 1 A(s - q), 2 B(m); 3 unused.
    typedef float Lanes __attribute__ ((vector_size (16)));

    Lanes coefficients[4];
    Lanes state1[4], state2[4];  // per stage
    Lanes delay;                 // path A's one-sample delay
};
