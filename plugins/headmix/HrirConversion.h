#pragma once

#include "BinauralEngine.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <functional>
#include <vector>

/** Turns measured head-related impulse responses into an HRIR set.

    Per sample rate and order, a virtual loudspeaker array is rendered: each loudspeaker's
    response comes from the binaural engine's interpolation, the spherical-harmonic
    responses are the loudspeaker responses weighted by the array's mode-matching decoder,
    and a dual-band correction splits each channel at an order-dependent crossover and
    re-weights the high band per degree. Only the left ear is kept; the right ear follows
    from the head's symmetry when the set is played.
*/
namespace HrirConversion
{
    constexpr int engineBlockSize = 1024;

    /** The engine interpolates on a transform of at least this many times the response
        length. Magnitudes and unwrapped phases mixed from three measurements make a
        response longer than theirs, which a transform barely longer than the responses
        wraps round; and the unwrapping follows each phase closely only on fine bins.
        From 32 times on the sets no longer depend on the transform: KEMAR's sets at 32,
        64 and 128 times agree to 0.001 dB, every rate's set lies within 0.25 dB of the
        96 kHz set, and silence after the responses changes none by more than 0.25 dB;
        at 8 and 16 times they still move by up to 0.5 dB. */
    constexpr int transformFactor = 32;

    /** The directions of the loudspeakers of the three orders' arrays, as the engine's
        slots take them. */
    const std::vector<BinauralEngine::Direction>& loudspeakerDirections();

    /** Sets the engine up for the conversion's rendering at `rate`: the responses of the
        measurements the loudspeakers are interpolated from, resampled to it. */
    void setUpEngine (BinauralEngine& engine, MeasurementSource& source, double rate,
                      const std::function<bool()>& shouldStop = {});
    constexpr int nArrayLdspkrs[3] = { 8, 12, 26 };
    constexpr float crossover_freqs[3] = { 690.0f, 1250.0f, 1831.0f };

    /** Gain of the high band per degree l = 0..order. */
    const std::vector<float>& correctionGains (int order);

    /** (azimuth, elevation) in degrees of each loudspeaker of the order's array. */
    const std::vector<std::array<float, 2>>& arrayAngles (int order);

    /** The array's decoder, loudspeakers x (order + 1)^2 channels: Y (Y^T Y)^-1 with Y the
        SN3D spherical harmonics of the array, every entry rounded to six decimals. */
    const std::vector<std::vector<float>>& decoder (int order);

    /** Coefficients of the crossover's two halves (second-order Linkwitz-Riley by the
        pre-warped bilinear transform); a0 = 1. */
    struct Crossover
    {
        float k = 0, b0Low = 0, b1Low = 0, b2Low = 0, b0High = 0, b1High = 0, b2High = 0, a1 = 0, a2 = 0;
    };
    Crossover crossover (float frequency, double sampleRate);

    /** The (order + 1)^2 channels of one order at the engine's rate, filterLength samples
        each; the engine must be set up. `shouldStop`, when set, is asked before each
        loudspeaker: when it says so, the result is unfinished. */
    juce::AudioBuffer<float> renderOrder (BinauralEngine& engine, int order, const std::function<bool()>& shouldStop = {});

    /** Why a rendered set must not be written, or an empty string when it may: a value
        that is not a finite number, silence (nothing reaches one step of 24 bits) or a
        sample beyond what a set file holds (HrirSets::loudestFloatSample; it would be
        clipped). */
    juce::String faultOf (const juce::AudioBuffer<float>& set);

    /** Converts the measurements into the set `setName` below `root`, all five rates.

        The files are first written into a temporary folder beside `root`, the
        conversion's own (other conversions, of the same name too, in this process or
        another, have theirs), and the set's folder is replaced by it only when every
        file was written: a failure leaves no half-written set and keeps an older set of
        the same name. The replacement is one exchange of the two folders where the file
        system allows it, so the name holds a whole set even when the process is killed
        in the middle; elsewhere a set put aside is put back by tidyWorkFolders. Of two conversions of one name at once, both succeed and the one
        that finishes last leaves its set. Returns 0 on success,
        -1 when the name is not a valid set name, the measurements cannot be read at some
        rate, a rendered file has a fault (faultOf), a file or folder cannot be written,
        or `shouldStop` (asked between measurements, loudspeakers and files) says to give
        up; then `reason`, when given, says why in words for the user. Not real-time. */
    int convert (MeasurementSource& source, const juce::String& setName, const juce::File& root,
                 BinauralEngine& engine, const std::function<bool()>& shouldStop = {},
                 juce::String* reason = nullptr);

    /** Clears up after conversions below `root` that no longer run (their host was killed,
        or crashed): a set that one had put aside to replace it, and whose name holds no
        set now, goes back into place, and their work folders are removed. A running
        conversion's folder, of this process or another, is left alone. Every conversion
        does this first; the plug-in does it as it starts. Not real-time. */
    void tidyWorkFolders (const juce::File& root);

    /** Writes a buffer as 24-bit PCM WAV, or as 32-bit float WAV when a sample lies beyond
        full scale (a set resampled to a rate below its measurements' is louder in its
        samples than the measurements, as the two play alike); false when anything fails. */
    bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate);
}
