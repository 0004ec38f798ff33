#include "HrirSets.h"

#include "HeadMixResources.h"

#include <cmath>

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
    std::optional<juce::AudioBuffer<float>> readAll (std::unique_ptr<juce::AudioFormatReader> reader, int order)
    {
        const int needed = (order + 1) * (order + 1);

        if (reader == nullptr || (int) reader->numChannels < needed || reader->lengthInSamples <= 0
            || reader->lengthInSamples > (1 << 22))
            return std::nullopt;

        juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);

        if (! reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true))
            return std::nullopt;

        // Keep only the channels of the order.
        juce::AudioBuffer<float> used (needed, buffer.getNumSamples());
        for (int c = 0; c < needed; ++c)
            used.copyFrom (c, 0, buffer, c, 0, buffer.getNumSamples());

        // A file whose samples are not numbers would poison the convolution's history.
        for (int c = 0; c < needed; ++c)
            for (int n = 0; n < used.getNumSamples(); ++n)
                if (! std::isfinite (used.getSample (c, n)))
                    return std::nullopt;

        return used;
    }
}

std::optional<juce::AudioBuffer<float>> HrirSets::read (const juce::File& root, const juce::String& name,
                                                        int order, double sampleRate)
{
    const auto folder = setFolder (root, name);

    if (folder == juce::File())
        return std::nullopt;

    const auto file = folder.getChildFile (fileName (name, order, sampleRate));

    if (! file.existsAsFile())
        return std::nullopt;

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    return readAll (std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file)), order);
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
    return readAll (std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (stream.release(), true)), order);
}
