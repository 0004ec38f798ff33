// The function through which the format wrappers create the processor. It sits in a
// file of its own so that a test can link both dynamics deliverables' classes together.
#include "PluginProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new LevelSquashAudioProcessor();
}
