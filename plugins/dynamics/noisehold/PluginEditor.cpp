/*
 * Passes the shared DynamicsEditor its title and a Label_attachBelow, whose ownership moves along,
 * so that caption places itself.
 */
#include "PluginEditor.h"

#include "Label_attachBelow.h"

NoiseHoldAudioProcessorEditor::NoiseHoldAudioProcessorEditor (NoiseHoldAudioProcessor& p,
                                                              juce::AudioProcessorValueTreeState& vts)
    : DynamicsEditor (p, vts, "NoiseHold", std::make_unique<Label_attachBelow>())
{
}

NoiseHoldAudioProcessorEditor::~NoiseHoldAudioProcessorEditor() = default;
