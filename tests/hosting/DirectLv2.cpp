/*
 * Loads an LV2 bundle's shared library and drives the plug-in directly through the LV2 C
 * interface, as a minimal host. load() takes the port counts and parameters from dsp.ttl, finds
 * the descriptor, instantiates the plug-in, connects its ports and activates it, which gives
 * runWithPatchSet() and pluginState() the handle they call with. The first sends one parameter
 * change as an atom message and runs a block; the second collects the saved state through a store
 * callback. The URID map, port buffers and handle they share sit in one heap-allocated Instance,
 * because the plug-in is given raw pointers into it.
 */
#include "DirectLv2.h"

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <string>

namespace
{
    /** The host's URID map: each URI its index in a list, from 1. */
    struct UridMap
    {
        LV2_URID map (const char* uri)
        {
            // A URI seen before gets its old number back, so host and plug-in agree on it for the
            // instance's whole life. The first URI gets 1 and the next new one 2; 0 is never
            // handed out, as LV2 reserves it for "no URID".
            for (size_t i = 0; i < uris.size(); ++i)
                if (uris[i] == uri)
                    return (LV2_URID) i + 1;

            uris.emplace_back (uri);
            return (LV2_URID) uris.size();
        }

        static LV2_URID mapCallback (LV2_URID_Map_Handle handle, const char* uri)
        {
            return static_cast<UridMap*> (handle)->map (uri);
        }

        std::vector<std::string> uris;
        // Holds this object's own address, so a UridMap must not be copied or moved once the
        // plug-in has been given the feature.
        LV2_URID_Map feature { this, &mapCallback };
    };

    /** What dsp.ttl declares: the audio ports and the parameters with their ranges, as the
        format's wrapper writes them ("plug:<id>" then "a lv2:Parameter", its lines up to
        the next empty one). */
    void readDeclarations (const juce::String& ttl, int& audioInputs, int& audioOutputs,
                           std::vector<DirectLv2::Parameter>& parameters)
    {
        const auto lines = juce::StringArray::fromLines (ttl);
        audioInputs = audioOutputs = 0;

        for (int i = 0; i < lines.size(); ++i)
        {
            const auto line = lines[i].trim();
            // A port counts when its direction and its audio type stand on the same line; control
            // and atom ports match neither sum.
            audioInputs += line.contains ("lv2:InputPort") && line.contains ("lv2:AudioPort") ? 1 : 0;
            audioOutputs += line.contains ("lv2:OutputPort") && line.contains ("lv2:AudioPort") ? 1 : 0;

            // On the last line, lines[i + 1] is out of range, for which StringArray returns an
            // empty string, so the test simply fails.
            if (! (line.startsWith ("plug:") && lines[i + 1].trim().startsWith ("a lv2:Parameter")))
                continue;

            DirectLv2::Parameter parameter;
            parameter.id = line.fromFirstOccurrenceOf ("plug:", false, false);

            for (int j = i + 1; j < lines.size() && lines[j].trim().isNotEmpty(); ++j)
            {
                const auto field = lines[j].trim();
                // The text between the first and second space: "lv2:minimum 0.5 ;" gives "0.5".
                const auto number = field.fromFirstOccurrenceOf (" ", false, false).upToFirstOccurrenceOf (" ", false, false);

                if (field.startsWith ("lv2:minimum "))
                    parameter.minimum = number.getDoubleValue();
                else if (field.startsWith ("lv2:maximum "))
                    parameter.maximum = number.getDoubleValue();
            }

            parameters.push_back (parameter);
        }
    }
}

//==============================================================================
struct DirectLv2::Instance
{
    // Declared first and so destroyed last: the descriptor and the plug-in's code live in this
    // library, which has to stay open until the destructor below has called cleanup.
    juce::DynamicLibrary library;
    UridMap urids;
    juce::String uri;
    int blockSize = 0;
    std::int32_t maxBlockLength = 0;
    const LV2_Descriptor* descriptor = nullptr;
    LV2_Handle handle = nullptr;
    bool active = false;

    // connect_port receives the address of each buffer's data, so these vectors must keep their
    // size while the plug-in is connected.
    std::vector<std::vector<float>> audio;     // inputs, then outputs
    std::vector<std::uint64_t> controlIn, controlOut;  // atom sequences, 64-bit aligned
    float latency = 0.0f, freeWheeling = 0.0f, enabled = 1.0f;

    ~Instance()
    {
        // A load that failed before or at instantiation leaves the handle null, and there is then
        // nothing to deactivate or clean up. Otherwise deactivate has to come before cleanup.
        if (handle != nullptr)
        {
            if (active && descriptor->deactivate != nullptr)
                descriptor->deactivate (handle);

            descriptor->cleanup (handle);
        }
    }

    LV2_URID map (const juce::String& u) { return urids.map (u.toRawUTF8()); }
};

DirectLv2::DirectLv2() : instance (std::make_unique<Instance>()) {}
DirectLv2::~DirectLv2() = default;

std::unique_ptr<DirectLv2> DirectLv2::load (const juce::File& bundle, const juce::String& uri, double sampleRate,
                                            int blockSize, juce::String& error)
{
    std::unique_ptr<DirectLv2> plugin (new DirectLv2());
    auto& in = *plugin->instance;
    const auto fail = [&error] (const juce::String& what) { error = what; return nullptr; };

    int audioInputs = 0, audioOutputs = 0;
    readDeclarations (bundle.getChildFile ("dsp.ttl").loadFileAsString(), audioInputs, audioOutputs, plugin->declared);
    if (audioInputs + audioOutputs == 0 || plugin->declared.empty())
        return fail ("no ports or parameters declared in " + bundle.getFullPathName());

    // For a bundle folder Foo.lv2 this is libFoo.so, directly inside the bundle.
    const auto binary = bundle.getChildFile ("lib" + bundle.getFileNameWithoutExtension() + ".so");
    if (! in.library.open (binary.getFullPathName()))
        return fail ("cannot open " + binary.getFullPathName());

    auto descriptorAt = (const LV2_Descriptor* (*) (uint32_t)) in.library.getFunction ("lv2_descriptor");
    // LV2 libraries list their plug-ins by index and return null past the end. A library without
    // the lv2_descriptor symbol skips the loop and ends in the "no descriptor" error.
    for (uint32_t i = 0; descriptorAt != nullptr && in.descriptor == nullptr; ++i)
    {
        const auto* d = descriptorAt (i);
        if (d == nullptr)
            break;
        if (uri == d->URI)
            in.descriptor = d;
    }

    if (in.descriptor == nullptr)
        return fail ("no descriptor for " + uri);

    in.uri = uri;
    in.blockSize = blockSize;
    in.maxBlockLength = blockSize;

    // The option passes the address of maxBlockLength, not its value, so it points into the
    // Instance. The zeroed entry ends the array.
    const LV2_Options_Option options[] {
        { LV2_OPTIONS_INSTANCE, 0, in.map (LV2_BUF_SIZE__maxBlockLength), sizeof (std::int32_t), in.map (LV2_ATOM__Int), &in.maxBlockLength },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };
    const LV2_Feature mapFeature { LV2_URID__map, &in.urids.feature };
    const LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    const LV2_Feature optionsFeature { LV2_OPTIONS__options, const_cast<LV2_Options_Option*> (options) };
    const LV2_Feature* const features[] { &mapFeature, &boundedFeature, &optionsFeature, nullptr };

    // LV2 requires the bundle path to end with a separator, since plug-ins append file names to
    // it.
    const auto bundlePath = bundle.getFullPathName() + "/";
    in.handle = in.descriptor->instantiate (in.descriptor, sampleRate, bundlePath.toRawUTF8(), features);
    if (in.handle == nullptr)
        return fail ("instantiation refused");

    // Ports as the format's wrapper numbers them: the audio inputs, the audio outputs, then
    // the control input and output, the latency, free-wheeling and enabled ports.
    in.audio.assign ((size_t) (audioInputs + audioOutputs), std::vector<float> ((size_t) blockSize, 0.0f));
    in.controlIn.assign (1024, 0);
    in.controlOut.assign (8192, 0);
    // With 16 inputs and 2 outputs, audio takes ports 0 to 17, control input 18, control output
    // 19, latency 20, free-wheeling 21 and enabled 22. The order of the calls below is what sets
    // these numbers.
    uint32_t port = 0;

    for (auto& buffer : in.audio)
        in.descriptor->connect_port (in.handle, port++, buffer.data());

    in.descriptor->connect_port (in.handle, port++, in.controlIn.data());
    in.descriptor->connect_port (in.handle, port++, in.controlOut.data());
    in.descriptor->connect_port (in.handle, port++, &in.latency);
    in.descriptor->connect_port (in.handle, port++, &in.freeWheeling);
    in.descriptor->connect_port (in.handle, port++, &in.enabled);

    if (in.descriptor->activate != nullptr)
        in.descriptor->activate (in.handle);

    // Set even when the plug-in has no activate function; the destructor checks deactivate
    // separately.
    in.active = true;
    return plugin;
}

void DirectLv2::runWithPatchSet (const juce::String& id, float value)
{
    auto& in = *instance;

    LV2_Atom_Forge forge;
    lv2_atom_forge_init (&forge, &in.urids.feature);
    // Setting the buffer starts writing at its beginning again, so each call replaces the previous
    // call's message.
    lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (in.controlIn.data()), in.controlIn.size() * sizeof (std::uint64_t));

    LV2_Atom_Forge_Frame sequence, object;
    lv2_atom_forge_sequence_head (&forge, &sequence, 0);
    // Time 0 puts the change at the block's first frame.
    lv2_atom_forge_frame_time (&forge, 0);
    lv2_atom_forge_object (&forge, &object, 0, in.map (LV2_PATCH__Set));
    lv2_atom_forge_key (&forge, in.map (LV2_PATCH__property));
    // The property is the plug-in's URI, a colon and the parameter's id, the id being the part
    // after "plug:" in dsp.ttl.
    lv2_atom_forge_urid (&forge, in.map (in.uri + ":" + id));
    lv2_atom_forge_key (&forge, in.map (LV2_PATCH__value));
    lv2_atom_forge_float (&forge, value);
    // Frames form a stack, so the inner object is closed before the sequence around it.
    lv2_atom_forge_pop (&forge, &object);
    lv2_atom_forge_pop (&forge, &sequence);

    // The output sequence: room for the plug-in to write into.
    auto* out = reinterpret_cast<LV2_Atom_Sequence*> (in.controlOut.data());
    // The size announces the capacity after the atom header: 8192 words of 8 bytes less 8 is
    // 65528. Both fields are set before each run because the plug-in overwrites them with the
    // sequence it produces.
    out->atom.size = (uint32_t) (in.controlOut.size() * sizeof (std::uint64_t) - sizeof (LV2_Atom));
    out->atom.type = in.map (LV2_ATOM__Chunk);

    in.descriptor->run (in.handle, (uint32_t) in.blockSize);
}

juce::MemoryBlock DirectLv2::pluginState() const
{
    auto& in = *instance;
    const auto* state = static_cast<const LV2_State_Interface*> (in.descriptor->extension_data != nullptr
                                                                     ? in.descriptor->extension_data (LV2_STATE__interface)
                                                                     : nullptr);
    // State is an optional LV2 extension; a plug-in without it yields an empty block.
    if (state == nullptr)
        return {};

    // The wrapper stores one string: the plug-in's state block in base64.
    struct Stored { juce::String text; } stored;
    // LV2 takes a plain C function pointer, so the lambda captures nothing and reaches `stored`
    // through the handle. It ignores key and type, so a later stored value would replace an
    // earlier one, and it reads the value as null-terminated text.
    const LV2_State_Store_Function store = [] (LV2_State_Handle handle, uint32_t, const void* value, size_t, uint32_t, uint32_t)
    {
        static_cast<Stored*> (handle)->text = juce::String (juce::CharPointer_UTF8 (static_cast<const char*> (value)));
        return LV2_STATE_SUCCESS;
    };

    const LV2_Feature mapFeature { LV2_URID__map, &in.urids.feature };
    const LV2_Feature* const features[] { &mapFeature, nullptr };
    state->save (in.handle, store, &stored, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features);

    juce::MemoryBlock block;
    // This reads MemoryBlock's own base64 form, with the byte count and a dot before the data,
    // rather than standard base64.
    block.fromBase64Encoding (stored.text);
    return block;
}
