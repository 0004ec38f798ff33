#pragma once

#include "DynamicsEditor.h"
#include "PluginProcessor.h"

/** NoiseHold's editor: the dynamics editor under the product name "NoiseHold", with a
    Label_attachBelow as the input gain's caption. */
class NoiseHoldAudioProcessorEditor final : public DynamicsEditor
{
public:
    NoiseHoldAudioProcessorEditor (NoiseHoldAudioProcessor& processor,
                                   juce::AudioProcessorValueTreeState& valueTreeState);
    ~NoiseHoldAudioProcessorEditor() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NoiseHoldAudioProcessorEditor)
};
