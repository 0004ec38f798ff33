#pragma once

#include "DynamicsAudioProcessor.h"
#include "ExpanderGainComputer.h"

/** NoiseHold: expands the whole sound field (ACN, orders 1 to 3) downwards below a
    threshold, and gates it at the top of the ratio range, by one gain computed from the
    level of the omnidirectional channel, peak or RMS, with a soft knee.
    Detector and smoothing run in single precision. */
class NoiseHoldAudioProcessor final : public DynamicsAudioProcessor<float, ExpanderGainComputer>
{
public:
    NoiseHoldAudioProcessor();
    ~NoiseHoldAudioProcessor() override;

    juce::AudioProcessorEditor* createEditor() override;

    static constexpr const char* treeType = "NoiseHoldParams";

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NoiseHoldAudioProcessor)
};
