#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <vector>

/** A VST3 host reduced to the calls a host makes on a plug-in's component and edit
    controller itself, for what the framework's hosting classes never hand over as they
    stand: a normalised value that is not a number or lies beyond 0..1, given to the edit
    controller (setParamNormalized) and read back from it (getParamNormalized), or given
    as a point of a process() call's input parameter changes.

    It loads the bundle's module, creates the component and the edit controller from the
    module's factory, initialises and connects them as hosts do, sets them up for 32-bit
    processing at the given rate and block size and activates them. Every call on the
    message thread, as a host's. */
class DirectVst3
{
public:
    using ParamId = std::uint32_t;

    /** The plug-in in `bundle` (a .vst3 folder), processing; nullptr and `error` when a
        step fails. */
    static std::unique_ptr<DirectVst3> load (const juce::File& bundle, double sampleRate, int blockSize,
                                             juce::String& error);
    ~DirectVst3();

    /** The controller's parameters, in its order (the wrapper's bypass included). */
    const std::vector<ParamId>& parameterIds() const { return ids; }
    juce::String parameterTitle (ParamId) const;

    /** IEditController::setParamNormalized and getParamNormalized. */
    void setNormalized (ParamId, double value);
    double getNormalized (ParamId) const;

    /** One process() call that hands the parameter `value` as the one point of its
        input parameter changes, at sample 0, and processes no audio (a host flushing
        parameter changes). */
    void processPoint (ParamId, double value);

    /** The component's state (IComponent::getState). */
    juce::MemoryBlock componentState() const;

private:
    struct Module;
    struct Objects;

    DirectVst3();

    std::unique_ptr<Module> module;
    std::unique_ptr<Objects> objects;
    std::vector<ParamId> ids;
};
