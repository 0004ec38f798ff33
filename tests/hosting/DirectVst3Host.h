#pragma once

// A VST3 host of the plug-in's own interfaces, with nothing of the framework's hosting
// classes in between: for tests that must be the host's side of a call the framework's
// host keeps to itself, above all its component handler (IComponentHandler), which the
// plug-in's edit controller calls on the plug-in's message thread. Set up from the VST3
// SDK's host classes (the host application, the memory stream) as hosts built on the SDK
// set up a plug-in: the module entered, component and edit controller made by the
// module's factory, initialised with the host application and connected to one another.
#include <juce_core/juce_core.h>

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/vstspeaker.h>
#include <public.sdk/source/common/memorystream.h>
#include <public.sdk/source/vst/hosting/hostclasses.h>

#include <cstring>
#include <vector>

#include <dlfcn.h>

namespace DirectVst3Host
{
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

    /** Automation of one parameter to one value, at the start of a block. */
    struct ParameterChange : public Unowned<Steinberg::Vst::IParameterChanges>
    {
        struct Queue : public Unowned<Steinberg::Vst::IParamValueQueue>
        {
            Steinberg::Vst::ParamID getParameterId() override { return id; }
            Steinberg::int32 getPointCount() override { return 1; }

            Steinberg::tresult getPoint (Steinberg::int32 index, Steinberg::int32& sampleOffset,
                                         Steinberg::Vst::ParamValue& value) override
            {
                if (index != 0)
                    return Steinberg::kResultFalse;

                sampleOffset = 0;
                value = normalised;
                return Steinberg::kResultTrue;
            }

            Steinberg::tresult addPoint (Steinberg::int32, Steinberg::Vst::ParamValue, Steinberg::int32&) override
            {
                return Steinberg::kResultFalse;
            }

            Steinberg::Vst::ParamID id = 0;
            double normalised = 0.0;
        };

        ParameterChange (Steinberg::Vst::ParamID id, double normalised)
        {
            queue.id = id;
            queue.normalised = normalised;
        }

        Steinberg::int32 getParameterCount() override { return 1; }
        Steinberg::Vst::IParamValueQueue* getParameterData (Steinberg::int32 index) override { return index == 0 ? &queue : nullptr; }
        Steinberg::Vst::IParamValueQueue* addParameterData (const Steinberg::Vst::ParamID&, Steinberg::int32&) override { return nullptr; }

        Queue queue;
    };

    /** A .vst3 bundle's module, entered while this lives. It stays mapped afterwards: a
        framework's threads may still be on their way out of it. */
    class Module
    {
    public:
        explicit Module (const juce::File& bundle)
        {
            const auto binary = bundle.getChildFile ("Contents").getChildFile ("x86_64-linux")
                                      .getChildFile (bundle.getFileNameWithoutExtension() + ".so");
            handle = ::dlopen (binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);

            if (handle == nullptr)
            {
                error = ::dlerror();
                return;
            }

            using Entry = bool (*) (void*);
            using GetFactory = Steinberg::IPluginFactory* (PLUGIN_API*)();
            const auto entry = reinterpret_cast<Entry> (::dlsym (handle, "ModuleEntry"));
            const auto getFactory = reinterpret_cast<GetFactory> (::dlsym (handle, "GetPluginFactory"));

            if (entry == nullptr || getFactory == nullptr || ! entry (handle))
            {
                error = "no VST3 module entry in " + binary.getFullPathName();
                return;
            }

            entered = true;
            factory = getFactory();

            if (factory == nullptr)
                error = "the module made no factory";
        }

        ~Module()
        {
            if (factory != nullptr)
                factory->release();

            if (entered)
                if (const auto exit = reinterpret_cast<bool (*)()> (::dlsym (handle, "ModuleExit")))
                    exit();
        }

        Steinberg::IPluginFactory* getFactory() const noexcept { return factory; }
        const juce::String& getError() const noexcept { return error; }

    private:
        void* handle = nullptr;
        bool entered = false;
        Steinberg::IPluginFactory* factory = nullptr;
        juce::String error;

        JUCE_DECLARE_NON_COPYABLE (Module)
    };

    /** The module's audio effect: component and edit controller, initialised, connected,
        the controller given `handler`. Calls are the test's to make on the threads it
        chooses, as a host's are. */
    class Instance
    {
    public:
        Instance (Module& module, Steinberg::Vst::IComponentHandler& handler)
        {
            auto* factory = module.getFactory();
            if (factory == nullptr)
            {
                error = module.getError();
                return;
            }

            Steinberg::PClassInfo info {};
            for (Steinberg::int32 i = 0; i < factory->countClasses() && component == nullptr; ++i)
                if (factory->getClassInfo (i, &info) == Steinberg::kResultOk
                     && std::strcmp (info.category, kVstAudioEffectClass) == 0)
                    factory->createInstance (info.cid, Steinberg::Vst::IComponent::iid, (void**) &component);

            if (component == nullptr || component->initialize (host) != Steinberg::kResultOk)
            {
                error = "no audio effect could be made and initialised";
                return;
            }

            Steinberg::TUID controllerClass {};
            if (component->getControllerClassId (controllerClass) != Steinberg::kResultOk
                 || factory->createInstance (controllerClass, Steinberg::Vst::IEditController::iid, (void**) &controller) != Steinberg::kResultOk
                 || controller == nullptr || controller->initialize (host) != Steinberg::kResultOk)
            {
                error = "no edit controller could be made and initialised";
                return;
            }

            component->queryInterface (Steinberg::Vst::IAudioProcessor::iid, (void**) &processor);
            component->queryInterface (Steinberg::Vst::IConnectionPoint::iid, (void**) &componentPoint);
            controller->queryInterface (Steinberg::Vst::IConnectionPoint::iid, (void**) &controllerPoint);

            if (processor == nullptr || componentPoint == nullptr || controllerPoint == nullptr
                 || componentPoint->connect (controllerPoint) != Steinberg::kResultOk
                 || controllerPoint->connect (componentPoint) != Steinberg::kResultOk
                 || controller->setComponentHandler (&handler) != Steinberg::kResultOk)
            {
                error = "component and edit controller could not be connected";
                return;
            }

            connected = true;
        }

        ~Instance()
        {
            if (connected)
            {
                processor->setProcessing (false);
                component->setActive (false);
                componentPoint->disconnect (controllerPoint);
                controllerPoint->disconnect (componentPoint);
                controller->setComponentHandler (nullptr);
            }

            for (auto* point : { componentPoint, controllerPoint })
                if (point != nullptr)
                    point->release();

            if (processor != nullptr)
                processor->release();

            if (controller != nullptr)
            {
                controller->terminate();
                controller->release();
            }

            if (component != nullptr)
            {
                component->terminate();
                component->release();
            }

            host->release();
        }

        bool isReady() const noexcept { return connected; }
        const juce::String& getError() const noexcept { return error; }

        /** The parameter whose title is `title`, or -1 when there is none. */
        Steinberg::int64 findParameter (const juce::String& title) const
        {
            for (Steinberg::int32 i = 0; i < controller->getParameterCount(); ++i)
            {
                Steinberg::Vst::ParameterInfo info {};
                if (controller->getParameterInfo (i, info) == Steinberg::kResultOk
                     && juce::String (juce::CharPointer_UTF16 ((const juce::CharPointer_UTF16::CharType*) info.title)) == title)
                    return (Steinberg::int64) info.id;
            }

            return -1;
        }

        /** Main buses of `inputs` and `outputs`, then the set-up for real-time processing in
            single precision. */
        bool setUp (Steinberg::Vst::SpeakerArrangement inputs, Steinberg::Vst::SpeakerArrangement outputs,
                    double sampleRate, int blockSize)
        {
            Steinberg::Vst::ProcessSetup setup { Steinberg::Vst::kRealtime, Steinberg::Vst::kSample32, blockSize, sampleRate };
            inputChannels = Steinberg::Vst::SpeakerArr::getChannelCount (inputs);
            outputChannels = Steinberg::Vst::SpeakerArr::getChannelCount (outputs);
            maximumBlockSize = blockSize;

            return processor->setBusArrangements (&inputs, 1, &outputs, 1) == Steinberg::kResultTrue
                && processor->setupProcessing (setup) == Steinberg::kResultOk;
        }

        /** One block of `input` (one channel repeated on every input) with `change` at its
            start, if any. */
        Steinberg::tresult process (const std::vector<float>& input, ParameterChange* change)
        {
            const auto numSamples = (int) juce::jmin (input.size(), (size_t) maximumBlockSize);
            std::vector<std::vector<float>> outs ((size_t) outputChannels, std::vector<float> ((size_t) numSamples));
            std::vector<float*> inPointers ((size_t) inputChannels, const_cast<float*> (input.data()));
            std::vector<float*> outPointers;
            for (auto& out : outs)
                outPointers.push_back (out.data());

            Steinberg::Vst::AudioBusBuffers inBus, outBus;
            inBus.numChannels = inputChannels;
            inBus.channelBuffers32 = inPointers.data();
            outBus.numChannels = outputChannels;
            outBus.channelBuffers32 = outPointers.data();

            Steinberg::Vst::ProcessData data;
            data.processMode = Steinberg::Vst::kRealtime;
            data.symbolicSampleSize = Steinberg::Vst::kSample32;
            data.numSamples = numSamples;
            data.numInputs = 1;
            data.numOutputs = 1;
            data.inputs = &inBus;
            data.outputs = &outBus;
            data.inputParameterChanges = change;
            return processor->process (data);
        }

        /** The component's state, as a host saves it into a project. */
        juce::MemoryBlock getState()
        {
            Steinberg::MemoryStream stream;
            if (component->getState (&stream) != Steinberg::kResultOk)
                return {};

            return { stream.getData(), (size_t) stream.getSize() };
        }

        /** Hands a saved state back to the component, as a host restoring a project does. */
        Steinberg::tresult setState (const juce::MemoryBlock& state)
        {
            Steinberg::MemoryStream stream (const_cast<void*> (state.getData()), (Steinberg::TSize) state.getSize());
            return component->setState (&stream);
        }

        Steinberg::Vst::IComponent* component = nullptr;
        Steinberg::Vst::IAudioProcessor* processor = nullptr;
        Steinberg::Vst::IEditController* controller = nullptr;

    private:
        Steinberg::Vst::HostApplication* host = new Steinberg::Vst::HostApplication();
        Steinberg::Vst::IConnectionPoint* componentPoint = nullptr;
        Steinberg::Vst::IConnectionPoint* controllerPoint = nullptr;
        bool connected = false;
        int inputChannels = 0, outputChannels = 0, maximumBlockSize = 0;
        juce::String error;

        JUCE_DECLARE_NON_COPYABLE (Instance)
    };
}
