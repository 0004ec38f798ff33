#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

/** Loads built plug-in binaries through the framework's hosting classes, as a host does.
    Call on the message thread. */
namespace PluginHost
{
    /** Loads the plug-in in a .vst3 bundle. On failure returns nullptr and sets `error`. */
    std::unique_ptr<juce::AudioPluginInstance> loadVST3 (const juce::File& bundle,
                                                         double sampleRate, int blockSize,
                                                         juce::String& error);

    /** Loads the LV2 plug-in with `uri` from the bundles below `searchFolder`. */
    std::unique_ptr<juce::AudioPluginInstance> loadLV2 (const juce::File& searchFolder,
                                                        const juce::String& uri,
                                                        double sampleRate, int blockSize,
                                                        juce::String& error);

    /** The hosted parameter whose name is `name` (the display name), or nullptr. */
    juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& instance, const juce::String& name);
}
