#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** Small steps the processor tests of every plug-in take: building a bus layout, setting
    a parameter by its plain value through the tree, reading a parameter's raw value. */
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
