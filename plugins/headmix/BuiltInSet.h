#pragma once

#include "HrirMeasurements.h"

#include <juce_audio_basics/juce_audio_basics.h>

/** Makes the HRIR set that ships inside HeadMix from a measurement (the MIT KEMAR
    measurement of the normal pinna, see README): each file of the conversion, with the
    delay common to all its channels removed, as 256 samples of 24-bit PCM WAV (format tag
    1, 16-byte format chunk, data chunk only).

    Every rate's file holds the same stretch of the response, so that the set sounds alike
    at every rate: the first keptSeconds (what 256 samples hold at 96 kHz) from just before
    the first arrival, faded out over its last eighth, and silence after it. At 192 kHz the
    256 samples hold only its first 1.33 ms (faded out over the same time): enough for the
    level, and for the balance between the ears at high frequencies, but not for the
    balance at 1 kHz, which takes some 2.5 ms of the response to build up.

    resources/hrirs/make_builtin_set.cpp runs it; a test runs it again and compares the
    result with the embedded files.
*/
namespace BuiltInSet
{
    constexpr int length = 256;

    /** How much of each response every rate's file holds, in seconds. */
    constexpr double keptSeconds = length / 96000.0;

    /** Writes the 15 files builtin_<order>_<rate>.wav into `folder`. 0 on success, -1
        when the measurements cannot be read or a file cannot be written. */
    int generate (MeasurementSource& source, const juce::File& folder);

    /** The file of one order and rate, made from the conversion's output `set`. */
    juce::MemoryBlock makeFile (const juce::AudioBuffer<float>& set, double sampleRate);
}
