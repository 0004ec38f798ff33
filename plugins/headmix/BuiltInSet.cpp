#include "BuiltInSet.h"

#include "BinauralEngine.h"
#include "HrirConversion.h"
#include "HrirSets.h"

#include <cmath>

namespace
{
    /** First sample at which any channel reaches a tenth of the set's peak. */
    int onset (const juce::AudioBuffer<float>& set)
    {
        float peak = 0.0f;
        for (int c = 0; c < set.getNumChannels(); ++c)
            peak = juce::jmax (peak, set.getMagnitude (c, 0, set.getNumSamples()));

        for (int n = 0; n < set.getNumSamples(); ++n)
            for (int c = 0; c < set.getNumChannels(); ++c)
                if (std::abs (set.getSample (c, n)) >= 0.1f * peak)
                    return n;

        return 0;
    }

    void writeLittleEndian (juce::MemoryOutputStream& out, juce::uint32 value, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            out.writeByte ((char) ((value >> (8 * i)) & 0xff));
    }
}

juce::MemoryBlock BuiltInSet::makeFile (const juce::AudioBuffer<float>& set, double sampleRate)
{
    const int channels = set.getNumChannels();

    // Keep a little of what comes before the onset (the rise of the response).
    const int margin = (int) std::lround (8.0 * sampleRate / 44100.0);
    const int start = juce::jmax (0, onset (set) - margin);

    // The same stretch of the response at every rate, so that every rate sounds alike;
    // at 192 kHz the file holds only the first half of it.
    const double kept = juce::jmin (keptSeconds, length / sampleRate);
    const double fade = keptSeconds / 8.0;

    juce::MemoryOutputStream out;
    const auto dataBytes = (juce::uint32) (length * channels * 3);
    out.write ("RIFF", 4);
    writeLittleEndian (out, 36 + dataBytes, 4);
    out.write ("WAVE", 4);
    out.write ("fmt ", 4);
    writeLittleEndian (out, 16, 4);
    writeLittleEndian (out, 1, 2);  // integer PCM
    writeLittleEndian (out, (juce::uint32) channels, 2);
    writeLittleEndian (out, (juce::uint32) std::lround (sampleRate), 4);
    writeLittleEndian (out, (juce::uint32) (std::lround (sampleRate) * channels * 3), 4);
    writeLittleEndian (out, (juce::uint32) (channels * 3), 2);
    writeLittleEndian (out, 24, 2);
    out.write ("data", 4);
    writeLittleEndian (out, dataBytes, 4);

    for (int n = 0; n < length; ++n)
    {
        // Half-cosine fade to silence at the end of the kept stretch.
        const double t = n / sampleRate;
        const double gain = t >= kept ? 0.0
                          : t <= kept - fade ? 1.0
                          : 0.5 * (1.0 + std::cos (juce::MathConstants<double>::pi * (t - (kept - fade)) / fade));

        for (int c = 0; c < channels; ++c)
        {
            const int index = start + n;
            const double value = index < set.getNumSamples() ? (double) set.getSample (c, index) * gain : 0.0;
            const auto quantised = (juce::int32) juce::jlimit (-8388608.0, 8388607.0, std::round (value * 8388608.0));
            writeLittleEndian (out, (juce::uint32) quantised, 3);
        }
    }

    return out.getMemoryBlock();
}

int BuiltInSet::generate (MeasurementSource& source, const juce::File& folder)
{
    if (! folder.createDirectory())
        return -1;

    BinauralEngine engine;

    for (const double rate : HrirSets::rates)
    {
        HrirConversion::setUpEngine (engine, source, rate);

        if (! engine.isInitialised)
            return -1;

        for (int order = 1; order <= 3; ++order)
        {
            const auto file = folder.getChildFile (HrirSets::fileName ("builtin", order, rate));
            const auto data = makeFile (HrirConversion::renderOrder (engine, order), rate);

            if (! file.replaceWithData (data.getData(), data.getSize()))
                return -1;
        }
    }

    return 0;
}
