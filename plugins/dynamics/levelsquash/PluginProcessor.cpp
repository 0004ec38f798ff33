/*
 * Supplies the shared DynamicsAudioProcessor with a name and tree type, and creates editors
 * working on this processor's parameters.
 */
#include "PluginProcessor.h"

#include "PluginEditor.h"

LevelSquashAudioProcessor::LevelSquashAudioProcessor()
    : DynamicsAudioProcessor ("LevelSquash", treeType)
{
}

LevelSquashAudioProcessor::~LevelSquashAudioProcessor() = default;

juce::AudioProcessorEditor* LevelSquashAudioProcessor::createEditor()
{
    return new LevelSquashAudioProcessorEditor (*this, parameters);
}
