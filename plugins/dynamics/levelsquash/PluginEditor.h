#pragma once

#include "DynamicsEditor.h"
#include "PluginProcessor.h"

/** LevelSquash's editor: the dynamics editor under the product name "LevelSquash". */
class LevelSquashAudioProcessorEditor final : public DynamicsEditor
{
public:
    LevelSquashAudioProcessorEditor (LevelSquashAudioProcessor& processor,
                                     juce::AudioProcessorValueTreeState& valueTreeState);
    ~LevelSquashAudioProcessorEditor() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LevelSquashAudioProcessorEditor)
};
