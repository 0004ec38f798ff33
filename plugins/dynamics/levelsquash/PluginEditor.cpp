/*
 * Passes the shared DynamicsEditor its title and an ordinary juce::Label, whose ownership moves
 * along, and adds no behaviour.
 */
#include "PluginEditor.h"

LevelSquashAudioProcessorEditor::LevelSquashAudioProcessorEditor (LevelSquashAudioProcessor& p,
                                                                  juce::AudioProcessorValueTreeState& vts)
    : DynamicsEditor (p, vts, "LevelSquash", std::make_unique<juce::Label>())
{
}

LevelSquashAudioProcessorEditor::~LevelSquashAudioProcessorEditor() = default;
