#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <optional>

/** HRIR sets: spherical-harmonic-domain impulse responses (left ear, one channel per ACN
    channel, SN3D) per order 1..3 and sample rate, kept as WAV files in a folder per set:

        <root>/<set name>/<set name>_<order>_<rate>.wav

    with <root> = the user's application-data folder / Qor / HeadMix / HRTFs by default.
    The built-in set is embedded in the plug-in and needs no files.
*/
namespace HrirSets
{
    /** The sample rates a set covers, in the order conversions write them. */
    constexpr double rates[] = { 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 };

    bool isSupportedRate (double sampleRate) noexcept;

    /** A name that can only ever name a folder directly inside the sets' root: not empty,
        not "." or "..", no path separator, no control character. Names come from file
        names and from saved projects, so nothing else is trusted. */
    bool isValidSetName (const juce::String& name);

    /** "<name>_<order>_<rate>.wav", the rate as a whole number. */
    juce::String fileName (const juce::String& name, int order, double sampleRate);

    /** The default root folder. */
    juce::File defaultRoot();

    /** The folder of a set below `root` (invalid names give a default File). */
    juce::File setFolder (const juce::File& root, const juce::String& name);

    /** Reads the file of a set for an order and rate. Nothing when the name is invalid,
        the file is missing or a folder, no format reads it, it holds other than
        (order + 1)^2 channels or no samples, its header claims more samples than the file
        holds, or memory runs out. Not real-time. */
    std::optional<juce::AudioBuffer<float>> read (const juce::File& root, const juce::String& name,
                                                  int order, double sampleRate);

    /** The embedded set for an order 1..3 and a supported rate. */
    std::optional<juce::AudioBuffer<float>> readBuiltIn (int order, double sampleRate);

    /** The embedded WAV file of the built-in set, or nothing. */
    std::optional<juce::MemoryBlock> builtInFile (int order, double sampleRate);
}
