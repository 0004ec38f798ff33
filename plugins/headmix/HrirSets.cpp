#include "HrirSets.h"

#include "HeadMixResources.h"

#include <cmath>
#include <cstring>
#include <new>

bool HrirSets::isSupportedRate (double sampleRate) noexcept
{
    for (auto r : rates)
        if (sampleRate == r)
            return true;
    return false;
}

bool HrirSets::isValidSetName (const juce::String& name)
{
    if (name.isEmpty() || name == "." || name == "..")
        return false;

    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f)
            return false;
    }

    return true;
}

juce::String HrirSets::fileName (const juce::String& name, int order, double sampleRate)
{
    return name + "_" + juce::String (order) + "_" + juce::String ((juce::int64) std::llround (sampleRate)) + ".wav";
}

juce::File HrirSets::defaultRoot()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
               .getChildFile ("Qor").getChildFile ("HeadMix").getChildFile ("HRTFs");
}

juce::File HrirSets::setFolder (const juce::File& root, const juce::String& name)
{
    if (! isValidSetName (name))
        return {};

    return root.getChildFile (name);
}

namespace
{
    /** Reads a set file of an order. A set of order N has exactly (N + 1)^2 channels;
        anything else, like a length beyond what a file of `storedBytes` bytes can hold in
        an uncompressed format, is a damaged or foreign file: its header would otherwise
        decide how much is allocated (30000 channels and a 4 GB data chunk in a file of
        4 KB). Whatever fails, an allocation included, gives nothing. */
    std::optional<juce::AudioBuffer<float>> readAll (std::unique_ptr<juce::AudioFormatReader> reader,
                                                     bool compressed, juce::int64 storedBytes, int order)
    {
        const int needed = (order + 1) * (order + 1);

        if (reader == nullptr || reader->numChannels != (unsigned int) needed || reader->lengthInSamples <= 0
            || reader->lengthInSamples > (1 << 22))
            return std::nullopt;

        const auto bytesPerSample = (juce::int64) juce::jmax (1u, reader->bitsPerSample / 8);
        if (! compressed && reader->lengthInSamples * needed * bytesPerSample > storedBytes)
            return std::nullopt;

        try
        {
            juce::AudioBuffer<float> buffer (needed, (int) reader->lengthInSamples);

            if (! reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true))
                return std::nullopt;

            // A file whose samples are not numbers would poison the convolution's history.
            for (int c = 0; c < needed; ++c)
                for (int n = 0; n < buffer.getNumSamples(); ++n)
                    if (! std::isfinite (buffer.getSample (c, n)))
                        return std::nullopt;

            return buffer;
        }
        catch (const std::bad_alloc&)
        {
            return std::nullopt;
        }
    }

    /** False for a RIFF or RF64 file with a chunk that runs past the end of the file. The
        framework's WAV reader allocates what the headers of its metadata chunks claim
        (up to 4 GB for a file of a few hundred bytes) before any check of ours, so a
        file is walked, header by header, before a reader is made for it. Files of
        other kinds pass (their reader decides). */
    bool chunksFitInFile (const juce::File& file)
    {
        juce::FileInputStream in (file);
        if (! in.openedOk())
            return false;

        const auto fileSize = in.getTotalLength();
        char kind[4] = {};
        if (in.read (kind, 4) != 4)
            return true;

        const bool rf64 = std::memcmp (kind, "RF64", 4) == 0;
        if (! rf64 && std::memcmp (kind, "RIFF", 4) != 0)
            return true;

        // In an RF64 file the sizes that do not fit in 32 bits are in the ds64 chunk
        // (the whole, and the data chunk's).
        juce::int64 end = (juce::int64) (juce::uint32) in.readInt() + 8;
        juce::int64 dataSize = -1;

        for (juce::int64 position = 12; position + 8 <= juce::jmin (end, fileSize);)
        {
            in.setPosition (position);
            char id[4] = {};
            in.read (id, 4);
            juce::int64 size = (juce::uint32) in.readInt();
            const auto room = fileSize - position - 8;

            if (rf64 && position == 12)
            {
                if (std::memcmp (id, "ds64", 4) != 0 || size < 28 || size > room)
                    return false;
                end = juce::jlimit<juce::int64> (0, fileSize, in.readInt64()) + 8;
                dataSize = in.readInt64();
            }
            else if (rf64 && std::memcmp (id, "data", 4) == 0 && dataSize > 0)
            {
                size = dataSize;
            }

            if (size > room)
                return false;

            position += 8 + size + (size & 1);
        }

        return true;
    }
}

std::optional<juce::AudioBuffer<float>> HrirSets::read (const juce::File& root, const juce::String& name,
                                                        int order, double sampleRate)
{
    const auto folder = setFolder (root, name);

    if (folder == juce::File())
        return std::nullopt;

    const auto file = folder.getChildFile (fileName (name, order, sampleRate));

    if (! file.existsAsFile() || ! chunksFitInFile (file))
        return std::nullopt;

    // The first format that reads the file, as the format manager picks it, kept so
    // that its kind (compressed or not) bounds what the header may claim.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
    {
        auto* format = formats.getKnownFormat (i);

        if (! format->canHandleFile (file))
            continue;

        if (auto stream = file.createInputStream())
            if (auto* reader = format->createReaderFor (stream.release(), true))
                return readAll (std::unique_ptr<juce::AudioFormatReader> (reader), format->isCompressed(),
                                file.getSize(), order);
    }

    return std::nullopt;
}

std::optional<juce::MemoryBlock> HrirSets::builtInFile (int order, double sampleRate)
{
    const auto wanted = fileName ("builtin", order, sampleRate);

    for (int i = 0; i < HeadMixResources::namedResourceListSize; ++i)
        if (wanted == HeadMixResources::originalFilenames[i])
        {
            int size = 0;
            if (const auto* data = HeadMixResources::getNamedResource (HeadMixResources::namedResourceList[i], size))
                return juce::MemoryBlock (data, (size_t) size);
        }

    return std::nullopt;
}

std::optional<juce::AudioBuffer<float>> HrirSets::readBuiltIn (int order, double sampleRate)
{
    const auto file = builtInFile (order, sampleRate);

    if (! file.has_value())
        return std::nullopt;

    juce::WavAudioFormat wav;
    auto stream = std::make_unique<juce::MemoryInputStream> (*file, true);
    return readAll (std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (stream.release(), true)),
                    false, (juce::int64) file->getSize(), order);
}
