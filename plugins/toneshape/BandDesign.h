#pragma once

#include <array>

/** The coefficient design of one ToneShape band: a pure function of the band's settings
    and the sample rate, so that the audio thread (which feeds the band filters) and the
    editor (which draws the summed response) compute the same sets without sharing any
    state.

    Types: 0 low shelf, 1 high pass, 2 peak, 3 low pass, 4 high shelf, 5 band pass,
    6 notch; any other value gives the peak. The shelves and the peak are the published
    biquad cookbook forms; the pass, band-pass and notch forms are bilinear forms with a
    pre-warped frequency. All arithmetic is single precision. The band gain acts on the
    shelves and the peak only.
*/
namespace BandDesign
{
    enum Type { lowShelf = 0, highPass, peak, lowPass, highShelf, bandPass, notch };

    struct Settings
    {
        float frequency = 1000.0f;  // Hz
        float q = 1.0f;
        float gainDb = 0.0f;        // dB; -100 or below is silence (linear gain 0)
        int type = peak;            // truncated towards zero from the parameter
        bool bypassed = false;
    };

    /** b0, b1, b2, a0, a1, a2 (not normalised). */
    using Coefficients = std::array<float, 6>;

    /** The highest design frequency, as a fraction of the sample rate: the pass forms'
        tan(pi f / fs) turns over at fs / 2, so a band set to 20 kHz at a rate below
        40 kHz is designed just below half the rate instead. */
    constexpr float maxFrequencyFraction = 0.49f;

    /** The rate used while the host has announced none (and for any rate that is not a
        positive number). */
    constexpr double fallbackSampleRate = 44100.0;

    /** 10^(dB / 20) above -100 dB, 0 at or below; single precision. */
    float decibelsToGain (float dB) noexcept;

    /** The band's set. A bypassed band gets the flat set (a low shelf at 1000 Hz, Q 1,
        gain 1, whose response is 0 dB everywhere). */
    Coefficients design (const Settings& band, double sampleRate) noexcept;

    /** The set as the band filters store it: b0, b1, b2, a1, a2 divided by a0 in single
        precision (a zero a0 gives zeros), with a0 = 1. */
    Coefficients normalise (const Coefficients& c) noexcept;

    /** |H| of a set at frequency hz, in double precision. */
    double magnitude (const Coefficients& c, double hz, double sampleRate) noexcept;
}
