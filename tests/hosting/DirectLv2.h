#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

/** An LV2 host reduced to what a host does with a plug-in's descriptor itself, for what the
    framework's hosting classes never hand over as they stand: a patch:Set on the control
    port whose value is not a number or an infinity (the framework's host limits a
    normalised value to 0..1 before it makes the plain value it sends).

    It opens the bundle's binary, instantiates the plug-in with the features the format's
    wrapper needs (URID map, options with the largest block, bounded block length),
    connects every port and activates it. What the bundle declares (the audio ports, each
    parameter's range) is read from its dsp.ttl. Every call on the message thread. */
class DirectLv2
{
public:
    /** A parameter as the bundle declares it: lv2:minimum and lv2:maximum. */
    struct Parameter
    {
        juce::String id;
        double minimum = 0.0, maximum = 0.0;
    };

    /** The plug-in `uri` in `bundle` (an .lv2 folder), activated; nullptr and `error` when
        a step fails. */
    static std::unique_ptr<DirectLv2> load (const juce::File& bundle, const juce::String& uri, double sampleRate,
                                            int blockSize, juce::String& error);
    ~DirectLv2();

    const std::vector<Parameter>& parameters() const { return declared; }

    /** Runs one block of silence whose control input holds one event: a patch:Set of the
        parameter `id` to the plain `value`. */
    void runWithPatchSet (const juce::String& id, float value);

    /** The plug-in's own state block, as its state interface stores it. */
    juce::MemoryBlock pluginState() const;

private:
    struct Instance;

    DirectLv2();

    std::unique_ptr<Instance> instance;
    std::vector<Parameter> declared;
};
