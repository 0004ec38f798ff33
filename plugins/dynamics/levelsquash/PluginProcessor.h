#pragma once

#include "CompressorGainComputer.h"
#include "DynamicsAudioProcessor.h"

/** LevelSquash: compresses the whole sound field (ACN, orders 1 to 3) by one gain computed
    from the level of the omnidirectional channel, peak or RMS, with a soft knee.
    Detector and smoothing run in double precision. */
class LevelSquashAudioProcessor final : public DynamicsAudioProcessor<double, CompressorGainComputer>
{
public:
    LevelSquashAudioProcessor();
    ~LevelSquashAudioProcessor() override;

    juce::AudioProcessorEditor* createEditor() override;

    static constexpr const char* treeType = "LevelSquashParams";

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LevelSquashAudioProcessor)
};
