#include "DirectVst3.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <public.sdk/source/common/memorystream.h>
#include <public.sdk/source/vst/hosting/hostclasses.h>

#include <cstring>
#include <memory>
#include <optional>

using namespace Steinberg;

namespace
{
    /** The one point of one parameter's changes in a block; lives on the caller's stack. */
    struct OnePointQueue final : Vst::IParamValueQueue
    {
        OnePointQueue (Vst::ParamID idIn, Vst::ParamValue valueIn) : id (idIn), value (valueIn) {}

        tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
        {
            QUERY_INTERFACE (iid, obj, FUnknown::iid, Vst::IParamValueQueue)
            QUERY_INTERFACE (iid, obj, Vst::IParamValueQueue::iid, Vst::IParamValueQueue)
            *obj = nullptr;
            return kNoInterface;
        }

        uint32 PLUGIN_API addRef() override { return 1; }
        uint32 PLUGIN_API release() override { return 1; }

        Vst::ParamID PLUGIN_API getParameterId() override { return id; }
        int32 PLUGIN_API getPointCount() override { return 1; }

        tresult PLUGIN_API getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& pointValue) override
        {
            if (index != 0)
                return kResultFalse;

            sampleOffset = 0;
            pointValue = value;
            return kResultTrue;
        }

        tresult PLUGIN_API addPoint (int32, Vst::ParamValue, int32&) override { return kResultFalse; }

        const Vst::ParamID id;
        const Vst::ParamValue value;
    };

    struct OneQueueChanges final : Vst::IParameterChanges
    {
        explicit OneQueueChanges (OnePointQueue& queueIn) : queue (queueIn) {}

        tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
        {
            QUERY_INTERFACE (iid, obj, FUnknown::iid, Vst::IParameterChanges)
            QUERY_INTERFACE (iid, obj, Vst::IParameterChanges::iid, Vst::IParameterChanges)
            *obj = nullptr;
            return kNoInterface;
        }

        uint32 PLUGIN_API addRef() override { return 1; }
        uint32 PLUGIN_API release() override { return 1; }

        int32 PLUGIN_API getParameterCount() override { return 1; }
        Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override { return index == 0 ? &queue : nullptr; }
        Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID&, int32&) override { return nullptr; }

        OnePointQueue& queue;
    };

    template <typename Interface>
    Interface* queryFrom (FUnknown* object, const TUID iid)
    {
        Interface* result = nullptr;
        if (object == nullptr || object->queryInterface (iid, (void**) &result) != kResultOk)
            return nullptr;

        return result;
    }

    template <typename Interface>
    void releaseAndClear (Interface*& object)
    {
        if (object != nullptr)
            object->release();

        object = nullptr;
    }
}

//==============================================================================
/** The module's shared library, entered on load and left on unload. */
struct DirectVst3::Module
{
    juce::DynamicLibrary library;
    bool entered = false;

    ~Module()
    {
        if (entered)
            if (auto exitModule = (bool (*)()) library.getFunction ("ModuleExit"))
                exitModule();
    }
};

/** The plug-in's objects, released in the reverse order of their making. */
struct DirectVst3::Objects
{
    // The SDK's host application counts no references (a host's one object): deleted
    // here, after every object that was handed it.
    std::unique_ptr<Vst::HostApplication> host;
    IPluginFactory* factory = nullptr;
    Vst::IComponent* component = nullptr;
    Vst::IAudioProcessor* processor = nullptr;
    Vst::IEditController* controller = nullptr;
    Vst::IConnectionPoint* componentPoint = nullptr;
    Vst::IConnectionPoint* controllerPoint = nullptr;
    bool componentInitialised = false, controllerInitialised = false, active = false, processing = false;

    ~Objects()
    {
        if (processing)
            processor->setProcessing (false);

        if (active)
            component->setActive (false);

        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            componentPoint->disconnect (controllerPoint);
            controllerPoint->disconnect (componentPoint);
        }

        releaseAndClear (componentPoint);
        releaseAndClear (controllerPoint);

        if (controllerInitialised)
            controller->terminate();

        releaseAndClear (controller);
        releaseAndClear (processor);

        if (componentInitialised)
            component->terminate();

        releaseAndClear (component);
        releaseAndClear (factory);
        host.reset();
    }
};

DirectVst3::DirectVst3() : module (std::make_unique<Module>()), objects (std::make_unique<Objects>()) {}

DirectVst3::~DirectVst3()
{
    objects.reset();  // before the module that holds their code
    module.reset();
}

std::unique_ptr<DirectVst3> DirectVst3::load (const juce::File& bundle, double sampleRate, int blockSize,
                                              juce::String& error)
{
    std::unique_ptr<DirectVst3> plugin (new DirectVst3());
    auto& o = *plugin->objects;
    const auto fail = [&error] (const juce::String& what) { error = what; return nullptr; };

    const auto binary = bundle.getChildFile ("Contents/x86_64-linux").getChildFile (bundle.getFileNameWithoutExtension() + ".so");
    if (! plugin->module->library.open (binary.getFullPathName()))
        return fail ("cannot open " + binary.getFullPathName());

    auto enterModule = (bool (*) (void*)) plugin->module->library.getFunction ("ModuleEntry");
    auto getFactory = (IPluginFactory* (PLUGIN_API*)()) plugin->module->library.getFunction ("GetPluginFactory");
    if (enterModule == nullptr || getFactory == nullptr || ! (plugin->module->entered = enterModule (plugin->module->library.getNativeHandle())))
        return fail ("no module entry or factory");

    if ((o.factory = getFactory()) == nullptr)
        return fail ("no factory");

    std::optional<PClassInfo> componentClass;
    for (int32 i = 0; i < o.factory->countClasses() && ! componentClass; ++i)
    {
        PClassInfo info {};
        if (o.factory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
            componentClass = info;
    }

    if (! componentClass)
        return fail ("no audio module class");

    o.host = std::make_unique<Vst::HostApplication>();

    if (o.factory->createInstance (componentClass->cid, Vst::IComponent_iid, (void**) &o.component) != kResultOk || o.component == nullptr)
        return fail ("no component");

    if (! (o.componentInitialised = o.component->initialize (o.host.get()) == kResultOk))
        return fail ("component refused to initialise");

    TUID controllerClass {};
    if (o.component->getControllerClassId (controllerClass) != kResultOk
        || o.factory->createInstance (controllerClass, Vst::IEditController_iid, (void**) &o.controller) != kResultOk
        || o.controller == nullptr)
        return fail ("no edit controller");

    if (! (o.controllerInitialised = o.controller->initialize (o.host.get()) == kResultOk))
        return fail ("edit controller refused to initialise");

    o.componentPoint = queryFrom<Vst::IConnectionPoint> (o.component, Vst::IConnectionPoint_iid);
    o.controllerPoint = queryFrom<Vst::IConnectionPoint> (o.controller, Vst::IConnectionPoint_iid);
    if (o.componentPoint == nullptr || o.controllerPoint == nullptr)
        return fail ("no connection points");

    o.componentPoint->connect (o.controllerPoint);
    o.controllerPoint->connect (o.componentPoint);

    if ((o.processor = queryFrom<Vst::IAudioProcessor> (o.component, Vst::IAudioProcessor_iid)) == nullptr)
        return fail ("no audio processor");

    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, blockSize, sampleRate };
    if (o.processor->setupProcessing (setup) != kResultOk)
        return fail ("processing set-up refused");

    for (auto direction : { Vst::kInput, Vst::kOutput })
        for (int32 bus = 0; bus < o.component->getBusCount (Vst::kAudio, direction); ++bus)
            o.component->activateBus (Vst::kAudio, direction, bus, true);

    if (! (o.active = o.component->setActive (true) == kResultOk))
        return fail ("activation refused");

    o.processing = o.processor->setProcessing (true) == kResultOk;

    for (int32 i = 0; i < o.controller->getParameterCount(); ++i)
    {
        Vst::ParameterInfo info {};
        if (o.controller->getParameterInfo (i, info) == kResultOk)
            plugin->ids.push_back (info.id);
    }

    return plugin;
}

juce::String DirectVst3::parameterTitle (ParamId id) const
{
    for (int32 i = 0; i < objects->controller->getParameterCount(); ++i)
    {
        Vst::ParameterInfo info {};
        if (objects->controller->getParameterInfo (i, info) == kResultOk && info.id == id)
            return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (info.title)));
    }

    return {};
}

void DirectVst3::setNormalized (ParamId id, double value)
{
    objects->controller->setParamNormalized (id, value);
}

double DirectVst3::getNormalized (ParamId id) const
{
    return objects->controller->getParamNormalized (id);
}

void DirectVst3::processPoint (ParamId id, double value)
{
    OnePointQueue queue (id, value);
    OneQueueChanges changes (queue);

    Vst::ProcessData data {};
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = 0;
    data.inputParameterChanges = &changes;
    objects->processor->process (data);
}

juce::MemoryBlock DirectVst3::componentState() const
{
    auto* stream = new MemoryStream();
    juce::MemoryBlock state;

    if (objects->component->getState (stream) == kResultOk)
        state.append (stream->getData(), (size_t) stream->getSize());

    stream->release();
    return state;
}
