#pragma once

#include <juce_core/juce_core.h>

#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/vstspeaker.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace Steinberg::Vst
{
    class HostApplication;
    class IAudioProcessor;
    class IConnectionPoint;
}

/** A VST3 host reduced to the calls a host makes on a plug-in's component and edit
    controller itself, with nothing of the framework's hosting classes in between: for
    tests that must be the host's side of a call the framework's host keeps to itself (its
    component handler, which the edit controller calls on the plug-in's message thread), or
    that hand over what the framework's host never hands over as it stands (a normalised
    value that is not a number or lies beyond 0..1, to the edit controller or as a point of
    a process() call's input parameter changes).

    It loads the bundle's module and sets the plug-in up as hosts built on the VST3 SDK do:
    component and edit controller made by the module's factory, initialised with the SDK's
    host application and connected to one another. Calls are the test's to make on the
    threads it chooses, as a host's are. */
class DirectVst3
{
public:
    using ParamId = Steinberg::Vst::ParamID;

    /** Plain COM for objects of the test's own that outlive every plug-in holding them:
        the reference count is not kept. */
    template <typename Interface>
    struct Unowned : public Interface
    {
        Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override
        {
            if (std::memcmp (iid, Interface::iid, sizeof (Steinberg::TUID)) == 0
                 || std::memcmp (iid, Steinberg::FUnknown::iid, sizeof (Steinberg::TUID)) == 0)
            {
                *obj = static_cast<Interface*> (this);
                return Steinberg::kResultOk;
            }

            *obj = nullptr;
            return Steinberg::kNoInterface;
        }

        Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
        Steinberg::uint32 PLUGIN_API release() override { return 1; }
    };

    /** The host's side of the edit controller's calls; a test overrides restartComponent. */
    struct ComponentHandler : public Unowned<Steinberg::Vst::IComponentHandler>
    {
        Steinberg::tresult PLUGIN_API beginEdit (Steinberg::Vst::ParamID) override { return Steinberg::kResultOk; }
        Steinberg::tresult PLUGIN_API performEdit (Steinberg::Vst::ParamID, Steinberg::Vst::ParamValue) override { return Steinberg::kResultOk; }
        Steinberg::tresult PLUGIN_API endEdit (Steinberg::Vst::ParamID) override { return Steinberg::kResultOk; }
    };

    /** A parameter as the edit controller lists it. */
    struct Parameter
    {
        ParamId id;
        juce::String title;
    };

    /** What a host asks the main input and output buses to carry. */
    struct MainBuses
    {
        Steinberg::Vst::SpeakerArrangement input, output;
    };

    /** The audio effect in `bundle` (a .vst3 folder), its edit controller given `handler`
        when there is one; nullptr and `error` when a step fails. */
    static std::unique_ptr<DirectVst3> load (const juce::File& bundle, juce::String& error,
                                             Steinberg::Vst::IComponentHandler* handler = nullptr);
    ~DirectVst3();

    /** The main buses set to `buses` when given, then the set-up for real-time processing
        in single precision and every audio bus activated. */
    bool setUp (double sampleRate, int blockSize, std::optional<MainBuses> buses = std::nullopt);

    /** IComponent::setActive and IAudioProcessor::setProcessing, in the order hosts call
        them; whether the component took the activation. */
    bool setActive (bool);

    /** The controller's parameters, in its order (the wrapper's bypass included). */
    const std::vector<Parameter>& parameters() const { return declared; }
    std::optional<ParamId> findParameter (const juce::String& title) const;

    /** IEditController::setParamNormalized and getParamNormalized. */
    void setNormalized (ParamId, double value);
    double getNormalized (ParamId) const;

    /** One process() call whose input parameter changes hold one point, `value` for
        `id` at sample 0, over a block of `input` (one channel, repeated on every input
        channel); with no input it processes no audio, as a host flushing parameter
        changes does. */
    void process (ParamId id, double value, const std::vector<float>& input = {});

    /** IAudioProcessor::getLatencySamples. */
    int latency() const;

    /** The component's state, as a host saves it into a project. */
    juce::MemoryBlock getState() const;

    /** Hands a saved state back to the component, as a host restoring a project does. */
    Steinberg::tresult setState (const juce::MemoryBlock&);

private:
    class Module;

    DirectVst3();

    std::unique_ptr<Module> module;
    std::unique_ptr<Steinberg::Vst::HostApplication> host;
    Steinberg::Vst::IComponent* component = nullptr;
    Steinberg::Vst::IAudioProcessor* processor = nullptr;
    Steinberg::Vst::IEditController* controller = nullptr;
    Steinberg::Vst::IConnectionPoint* componentPoint = nullptr;
    Steinberg::Vst::IConnectionPoint* controllerPoint = nullptr;
    bool componentInitialised = false, controllerInitialised = false, connected = false, handled = false, active = false;
    int inputChannels = 0, outputChannels = 0, maximumBlockSize = 0;
    std::vector<Parameter> declared;
};
