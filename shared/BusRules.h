#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** Bus-layout rules shared by the processors. */
namespace BusRules
{
    /** True for an ambisonic layout of order minOrder..maxOrder (ACN channel order). */
    inline bool isAmbisonic (const juce::AudioChannelSet& set, int minOrder = 1, int maxOrder = 3)
    {
        for (int order = minOrder; order <= maxOrder; ++order)
            if (set == juce::AudioChannelSet::ambisonic (order))
                return true;

        return false;
    }

    inline bool isMonoOrStereo (const juce::AudioChannelSet& set)
    {
        return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo();
    }
}
