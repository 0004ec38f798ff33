/*
 * Loads a plug-in binary through a JUCE plug-in format and finds its parameters by name. Both
 * loaders build a format object of their own and hand it to one helper, which looks up the
 * descriptions behind a file or identifier and creates an instance from the first. A failure comes
 * back as nullptr with the reason in error.
 */
#include "PluginHost.h"

namespace PluginHost
{
    namespace
    {
        std::unique_ptr<juce::AudioPluginInstance> instantiate (juce::AudioPluginFormat& format,
                                                                const juce::String& fileOrIdentifier,
                                                                double sampleRate, int blockSize,
                                                                juce::String& error)
        {
            juce::OwnedArray<juce::PluginDescription> found;
            format.findAllTypesForFile (found, fileOrIdentifier);

            if (found.isEmpty())
            {
                error = "no plug-in found in " + fileOrIdentifier;
                return nullptr;
            }

            // When a binary holds several plug-ins, the first description is used; a failure here
            // is reported by the format through the same error string.
            return format.createInstanceFromDescription (*found[0], sampleRate, blockSize, error);
        }
    }

    std::unique_ptr<juce::AudioPluginInstance> loadVST3 (const juce::File& bundle,
                                                         double sampleRate, int blockSize,
                                                         juce::String& error)
    {
        if (! bundle.exists())
        {
            error = "missing bundle " + bundle.getFullPathName();
            return nullptr;
        }

        juce::VST3PluginFormat format;
        return instantiate (format, bundle.getFullPathName(), sampleRate, blockSize, error);
    }

    std::unique_ptr<juce::AudioPluginInstance> loadLV2 (const juce::File& searchFolder,
                                                        const juce::String& uri,
                                                        double sampleRate, int blockSize,
                                                        juce::String& error)
    {
        juce::LV2PluginFormat format;
        // An LV2 plug-in is looked up by URI, not by path, so the folder must be scanned before
        // instantiate can find it.
        format.searchPathsForPlugins (juce::FileSearchPath (searchFolder.getFullPathName()), true, false);
        return instantiate (format, uri, sampleRate, blockSize, error);
    }

    juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& instance, const juce::String& name)
    {
        // Names are asked for with at most 100 characters; among equal names the first parameter
        // wins.
        for (auto* parameter : instance.getParameters())
            if (parameter->getName (100) == name)
                return parameter;

        return nullptr;
    }
}
