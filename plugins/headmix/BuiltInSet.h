#pragma once

#include "HrirMeasurements.h"

#include <juce_audio_basics/juce_audio_basics.h>

/** Makes the HRIR set that ships inside HeadMix from a measurement (the MIT KEMAR
    measurement of the normal pinna, see README): each file of the conversion, with the
    delay common to all its channels removed, cut to 256 samples with a short fade-out,
    as 24-bit PCM WAV (format tag 1, 16-byte format chunk, data chunk only).

    resources/hrirs/make_builtin_set.cpp runs it; a test runs it again and compares the
    result with the embedded files.
*/
namespace BuiltInSet
{
    constexpr int length = 256;

    /** Writes the 15 files builtin_<order>_<rate>.wav into `folder`. 0 on success, -1
        when the measurements cannot be read or a file cannot be written. */
    int generate (MeasurementSource& source, const juce::File& folder);

    /** The file of one order and rate, made from the conversion's output `set`. */
    juce::MemoryBlock makeFile (const juce::AudioBuffer<float>& set, double sampleRate);
}
