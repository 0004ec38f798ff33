#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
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

    /** The largest magnitude a 32-bit float sample of a set file may have (+24 dBFS);
        integer samples end at full scale. */
    constexpr float loudestFloatSample = 15.848932f;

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

    /** The entry `name` directly inside `folder`, taken as a name whatever it begins with
        (juce::File::getChildFile reads a name that begins with '~' as a path of its own:
        "~" is the home folder). `name` holds no path separator. */
    juce::File childOf (const juce::File& folder, const juce::String& name);

    /** `file` opened for reading when it is a regular file (or a link to one), nothing
        otherwise. Nothing else is opened in a way that can wait: the open does not wait
        for a writer, and what is read is the file that was checked once open. */
    std::unique_ptr<juce::InputStream> openSetFile (const juce::File& file);

    /** Reads the file of a set for an order and rate (see readSetFile). Nothing when the
        name is invalid, the file is missing or not a regular file (RegularFile::isRegular),
        it is not a set of the order, or memory runs out. Not real-time. */
    std::optional<juce::AudioBuffer<float>> read (const juce::File& root, const juce::String& name,
                                                  int order, double sampleRate);

    /** Reads a set file of an order: the whole of `in`, from its first byte.

        A set file is a RIFF or RF64 WAVE file whose one format chunk comes before its one
        data chunk and describes integer PCM of 8 (unsigned), 16, 24 or 32 bits or 32-bit
        float (little-endian; the format tag 1 or 3, or the extensible tag with the
        matching subformat), with a block align of channels x bytes per sample and
        exactly (order + 1)^2 channels. Every other chunk is skipped by its size unread;
        the sample rate is the one the file is named after. The samples come out as the
        framework's WAV reader gives them (integers scaled by 1 / 0x7fffffff).

        Nothing when anything of that does not hold, a chunk runs past the end of the
        stream, the data is not 1 to 2^22 whole frames, or a sample is not finite, beyond
        full scale (integer data) or +24 dBFS (float data), or when every sample is 0 or
        subnormal (silence: the audio thread flushes subnormal numbers to zero) or memory
        runs out. What is allocated is bounded by the stream's length: no more than one
        float per byte. The chunk headers are read through a window of some kilobytes, so
        that walking them costs about one read of the stream however small and many they
        are. No exception leaves it. */
    std::optional<juce::AudioBuffer<float>> readSetFile (juce::InputStream& in, int order);

    /** The embedded set for an order 1..3 and a supported rate. */
    std::optional<juce::AudioBuffer<float>> readBuiltIn (int order, double sampleRate);

    /** The embedded WAV file of the built-in set, or nothing. */
    std::optional<juce::MemoryBlock> builtInFile (int order, double sampleRate);
}
