#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** Small steps the processor tests of every plug-in take: building a bus layout, setting
    a parameter by its plain value through the tree, reading a parameter's raw value,
    saving a processor's state and wrapping XML as a state block. */
inline juce::AudioProcessor::BusesLayout layout (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    juce::AudioProcessor::BusesLayout l;
    l.inputBuses.add (in);
    l.outputBuses.add (out);
    return l;
}

/** Sets the parameter `id` of a processor that exposes its tree as getParameters(). */
template <typename Processor>
void setParameter (Processor& p, const char* id, float value)
{
    auto* parameter = p.getParameters().getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

template <typename Processor>
float rawValue (Processor& p, const char* id)
{
    return p.getParameters().getRawParameterValue (id)->load();
}

/** The processor's saved state, as a host would store it. */
inline juce::MemoryBlock saveState (juce::AudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

/** A state block holding the given XML, written the way the processors write theirs. */
inline juce::MemoryBlock wrap (const juce::String& xmlText)
{
    juce::MemoryBlock block;
    auto xml = juce::parseXML (xmlText);
    juce::AudioProcessor::copyXmlToBinary (*xml, block);
    return block;
}
