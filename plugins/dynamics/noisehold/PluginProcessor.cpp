/*
 * Supplies the shared DynamicsAudioProcessor with a name and tree type, and creates editors
 * working on this processor's parameters.
 */
#include "PluginProcessor.h"

#include "PluginEditor.h"

NoiseHoldAudioProcessor::NoiseHoldAudioProcessor()
    : DynamicsAudioProcessor ("NoiseHold", treeType)
{
}

NoiseHoldAudioProcessor::~NoiseHoldAudioProcessor() = default;

juce::AudioProcessorEditor* NoiseHoldAudioProcessor::createEditor()
{
    return new NoiseHoldAudioProcessorEditor (*this, parameters);
}
