/*
 * Loads a VST3 bundle's shared library, makes the component and edit controller from its factory
 * and drives both through direct interface calls. load() fills raw interface pointers and records
 * in flags which steps succeeded; the destructor reads those flags, so a load that stops halfway
 * is undone by the same path as a finished one. setUp() has to precede a process() call with
 * audio, because it stores the channel counts and block limit that size the buffers. A parameter
 * value reaches the plug-in either through the controller or as a one-point change list given to
 * the processor.
 */
#include "DirectVst3.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <public.sdk/source/common/memorystream.h>
#include <public.sdk/source/vst/hosting/hostclasses.h>

#include <algorithm>

#include <dlfcn.h>

using namespace Steinberg;

namespace
{
    /** One parameter's one point in a block, at sample 0; lives on the caller's stack. */
    struct OnePointChange final : DirectVst3::Unowned<Vst::IParameterChanges>
    {
        // Held by value in the change list, so the pointer that getParameterData() hands out is
        // valid only as long as the list itself.
        struct Queue final : DirectVst3::Unowned<Vst::IParamValueQueue>
        {
            Vst::ParamID PLUGIN_API getParameterId() override { return id; }
            int32 PLUGIN_API getPointCount() override { return 1; }

            // The value goes out exactly as it was given, with no limiting: 2.0 or a NaN arrives
            // unchanged. Any index but 0 leaves both outputs untouched.
            tresult PLUGIN_API getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& pointValue) override
            {
                if (index != 0)
                    return kResultFalse;

                sampleOffset = 0;
                pointValue = value;
                return kResultTrue;
            }

            tresult PLUGIN_API addPoint (int32, Vst::ParamValue, int32&) override { return kResultFalse; }

            Vst::ParamID id = 0;
            Vst::ParamValue value = 0.0;
        };

        OnePointChange (Vst::ParamID id, Vst::ParamValue value)
        {
            queue.id = id;
            queue.value = value;
        }

        int32 PLUGIN_API getParameterCount() override { return 1; }
        Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override { return index == 0 ? &queue : nullptr; }
        Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID&, int32&) override { return nullptr; }

        Queue queue;
    };

    // A successful query adds a reference that the caller must release. A null object gives
    // nullptr, so callers need just one check.
    template <typename Interface>
    Interface* queryFrom (FUnknown* object, const TUID iid)
    {
        Interface* result = nullptr;
        if (object == nullptr || object->queryInterface (iid, (void**) &result) != kResultOk)
            return nullptr;

        return result;
    }

    // Takes the pointer by reference to null it, which makes a second call harmless and lets the
    // destructor pass members that load() never filled.
    template <typename Interface>
    void releaseAndClear (Interface*& object)
    {
        if (object != nullptr)
            object->release();

        object = nullptr;
    }
}

//==============================================================================
/** A .vst3 bundle's module and its factory, entered while this lives. The library stays
    mapped afterwards: the framework's threads may still be on their way out of it. */
class DirectVst3::Module
{
public:
    bool open (const juce::File& bundle, juce::String& error)
    {
        // For a bundle named Gain.vst3 this gives Contents/x86_64-linux/Gain.so inside it.
        const auto binary = bundle.getChildFile ("Contents/x86_64-linux").getChildFile (bundle.getFileNameWithoutExtension() + ".so");

        // RTLD_NOW makes an unresolved function fail here, with a message from dlerror(), instead
        // of at its first call; RTLD_LOCAL keeps the module's symbols from resolving those of
        // libraries loaded later.
        if ((handle = ::dlopen (binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL)) == nullptr)
        {
            error = ::dlerror();
            return false;
        }

        const auto enter = reinterpret_cast<bool (*) (void*)> (::dlsym (handle, "ModuleEntry"));
        const auto getFactory = reinterpret_cast<IPluginFactory* (PLUGIN_API*)()> (::dlsym (handle, "GetPluginFactory"));

        // The short circuit calls the entry only when both symbols exist. Its answer is kept in
        // `entered`, so ModuleExit is called only after an entry that succeeded.
        if (enter == nullptr || getFactory == nullptr || ! (entered = enter (handle)))
        {
            error = "no VST3 module entry in " + binary.getFullPathName();
            return false;
        }

        if ((factory = getFactory()) == nullptr)
            error = "the module made no factory";

        return factory != nullptr;
    }

    ~Module()
    {
        // The factory's code lives in the module, so its reference goes back before ModuleExit.
        releaseAndClear (factory);

        if (entered)
            if (const auto exit = reinterpret_cast<bool (*)()> (::dlsym (handle, "ModuleExit")))
                exit();
    }

    IPluginFactory* factory = nullptr;

private:
    void* handle = nullptr;
    bool entered = false;
};

//==============================================================================
DirectVst3::DirectVst3() : module (std::make_unique<Module>()) {}

DirectVst3::~DirectVst3()
{
    // Processing stops first, while the component is still connected and initialised.
    if (active)
        setActive (false);

    if (connected)
    {
        componentPoint->disconnect (controllerPoint);
        controllerPoint->disconnect (componentPoint);
    }

    // The handler belongs to the caller, so the controller must let go of it before the caller may
    // destroy it.
    if (handled)
        controller->setComponentHandler (nullptr);

    // These three are references of their own, obtained by queryFrom(), and are given back before
    // the objects behind them are terminated.
    releaseAndClear (componentPoint);
    releaseAndClear (controllerPoint);
    releaseAndClear (processor);

    // terminate() pairs with a successful initialize(); a controller that was made but refused
    // initialisation is only released.
    if (controllerInitialised)
        controller->terminate();

    releaseAndClear (controller);

    if (componentInitialised)
        component->terminate();

    releaseAndClear (component);

    // The SDK's host application counts no references (a host's one object): deleted
    // here, after every object that was handed it, and before the module that held them.
    host.reset();
    module.reset();
}

std::unique_ptr<DirectVst3> DirectVst3::load (const juce::File& bundle, juce::String& error,
                                              Vst::IComponentHandler* handler)
{
    // The constructor is private, which std::make_unique could not reach. From here on, each early
    // return destroys `plugin` and so undoes the steps taken.
    std::unique_ptr<DirectVst3> plugin (new DirectVst3());
    auto& p = *plugin;
    const auto fail = [&error] (const juce::String& what) { error = what; return nullptr; };

    if (! p.module->open (bundle, error))
        return nullptr;

    auto* factory = p.module->factory;
    // Stops at the first audio effect class that yields a component; if creating one fails, the
    // pointer stays null and the search goes on.
    for (int32 i = 0; i < factory->countClasses() && p.component == nullptr; ++i)
    {
        PClassInfo info {};
        if (factory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
            factory->createInstance (info.cid, Vst::IComponent::iid, (void**) &p.component);
    }

    p.host = std::make_unique<Vst::HostApplication>();

    // The comparison binds tighter than the assignment, so the flag stores whether initialize()
    // returned kResultOk.
    if (p.component == nullptr || ! (p.componentInitialised = p.component->initialize (p.host.get()) == kResultOk))
        return fail ("no audio effect could be made and initialised");

    TUID controllerClass {};
    if (p.component->getControllerClassId (controllerClass) != kResultOk
         || factory->createInstance (controllerClass, Vst::IEditController::iid, (void**) &p.controller) != kResultOk
         || p.controller == nullptr || ! (p.controllerInitialised = p.controller->initialize (p.host.get()) == kResultOk))
        return fail ("no edit controller could be made and initialised");

    p.processor = queryFrom<Vst::IAudioProcessor> (p.component, Vst::IAudioProcessor::iid);
    p.componentPoint = queryFrom<Vst::IConnectionPoint> (p.component, Vst::IConnectionPoint::iid);
    p.controllerPoint = queryFrom<Vst::IConnectionPoint> (p.controller, Vst::IConnectionPoint::iid);

    if (p.processor == nullptr || p.componentPoint == nullptr || p.controllerPoint == nullptr
         || ! (p.connected = p.componentPoint->connect (p.controllerPoint) == kResultOk
                              && p.controllerPoint->connect (p.componentPoint) == kResultOk))
        return fail ("component and edit controller could not be connected");

    if (handler != nullptr && ! (p.handled = p.controller->setComponentHandler (handler) == kResultOk))
        return fail ("the edit controller took no component handler");

    // The list is read once, so findParameter() does not see titles that change later. The cast
    // bridges the differing 16-bit character types of the SDK and JUCE.
    for (int32 i = 0; i < p.controller->getParameterCount(); ++i)
    {
        Vst::ParameterInfo info {};
        if (p.controller->getParameterInfo (i, info) == kResultOk)
            p.declared.push_back ({ info.id, juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (info.title))) });
    }

    return plugin;
}

// Call this while the plug-in is inactive: VST3 wants bus arrangements and processing set-up
// settled before activation.
bool DirectVst3::setUp (double sampleRate, int blockSize, std::optional<MainBuses> buses)
{
    if (buses && processor->setBusArrangements (&buses->input, 1, &buses->output, 1) != kResultTrue)
        return false;

    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, blockSize, sampleRate };
    if (processor->setupProcessing (setup) != kResultOk)
        return false;

    for (auto direction : { Vst::kInput, Vst::kOutput })
    {
        for (int32 bus = 0; bus < component->getBusCount (Vst::kAudio, direction); ++bus)
            component->activateBus (Vst::kAudio, direction, bus, true);

        // Channel counts are read back from the processor, so they also hold when no `buses` were
        // given. Starting from 0 gives zero channels if the call leaves the arrangement untouched;
        // a stereo arrangement gives 2.
        Vst::SpeakerArrangement arrangement = 0;
        processor->getBusArrangement (direction, 0, arrangement);
        (direction == Vst::kInput ? inputChannels : outputChannels) = Vst::SpeakerArr::getChannelCount (arrangement);
    }

    maximumBlockSize = blockSize;
    return true;
}

bool DirectVst3::setActive (bool on)
{
    if (! on)
    {
        // The reverse of switching on: processing ends before the component is deactivated.
        processor->setProcessing (false);
        component->setActive (false);
        active = false;
        return true;
    }

    // If the component refuses, `active` stays false and the destructor will not try to deactivate
    // it.
    if (! (active = component->setActive (true) == kResultOk))
        return false;

    processor->setProcessing (true);
    return true;
}

std::optional<DirectVst3::ParamId> DirectVst3::findParameter (const juce::String& title) const
{
    // The match is exact and case-sensitive; with duplicate titles the first in the controller's
    // order wins.
    for (const auto& parameter : declared)
        if (parameter.title == title)
            return parameter.id;

    return std::nullopt;
}

void DirectVst3::setNormalized (ParamId id, double value)
{
    controller->setParamNormalized (id, value);
}

double DirectVst3::getNormalized (ParamId id) const
{
    return controller->getParamNormalized (id);
}

void DirectVst3::process (ParamId id, double value, const std::vector<float>& input)
{
    OnePointChange change (id, value);
    // Input beyond the prepared block size is dropped: 1000 samples with a limit of 512 process
    // 512.
    const auto numSamples = (int) std::min (input.size(), (size_t) maximumBlockSize);

    std::vector<std::vector<float>> outs (numSamples > 0 ? (size_t) outputChannels : 0, std::vector<float> ((size_t) numSamples));
    // Each input channel points at the same samples, while outputs have separate storage. The cast
    // is there because the interface takes non-const pointers.
    std::vector<float*> inPointers ((size_t) inputChannels, const_cast<float*> (input.data()));
    std::vector<float*> outPointers;
    for (auto& out : outs)
        outPointers.push_back (out.data());

    Vst::AudioBusBuffers inBus, outBus;
    inBus.numChannels = inputChannels;
    inBus.channelBuffers32 = inPointers.data();
    outBus.numChannels = outputChannels;
    outBus.channelBuffers32 = outPointers.data();

    Vst::ProcessData data;
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = numSamples;
    data.inputParameterChanges = &change;

    // Without samples, the bus counts stay 0 and the bus pointers null, as ProcessData initialises
    // them, so the call carries only the parameter change.
    if (numSamples > 0)
    {
        data.numInputs = data.numOutputs = 1;
        data.inputs = &inBus;
        data.outputs = &outBus;
    }

    processor->process (data);
}

int DirectVst3::latency() const
{
    return (int) processor->getLatencySamples();
}

juce::MemoryBlock DirectVst3::getState() const
{
    MemoryStream stream;
    // A failed save yields an empty block. Otherwise the bytes are copied out, since the stream's
    // memory ends with this call.
    if (component->getState (&stream) != kResultOk)
        return {};

    return { stream.getData(), (size_t) stream.getSize() };
}

tresult DirectVst3::setState (const juce::MemoryBlock& state)
{
    // The stream reads directly from the caller's block without copying it, hence the cast; the
    // block must stay alive during the call.
    MemoryStream stream (const_cast<void*> (state.getData()), (TSize) state.getSize());
    return component->setState (&stream);
}
