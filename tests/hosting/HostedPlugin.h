#pragma once

// What the hosting tests share: which built binary to load for a format (and its shared
// library, and an address inside it once loaded), the third-order layout most plug-ins
// take, parameters set linearly over their range, the check of an editor's fixed size,
// where a host's saved state carries the plug-in's own (what it holds, and a host's state
// made to carry a given one), a window that shows a hosted editor as a host does, and a
// tolerated check of the framework's host code.
#include "PluginHost.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace HostedPlugin
{
    /** A bare top-level window holding a hosted editor, as a host shows one: once it is on
        the screen the plug-in's editor is attached to the host's run loop, so the plug-in's
        messages are delivered on this (the host's message) thread. */
    struct EditorWindow : public juce::Component
    {
        EditorWindow (juce::AudioPluginInstance& instanceIn)
            : instance (instanceIn), editor (instanceIn.createEditorIfNeeded())
        {
            if (editor == nullptr)
                return;

            addAndMakeVisible (*editor);
            setSize (editor->getWidth(), editor->getHeight());
            setOpaque (true);
            addToDesktop (0);
            setVisible (true);
        }

        ~EditorWindow() override
        {
            if (editor != nullptr)
                instance.editorBeingDeleted (editor.get());

            editor.reset();
        }

        void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }

        juce::AudioPluginInstance& instance;
        std::unique_ptr<juce::AudioProcessorEditor> editor;
    };

    /** While it lives, tolerates one check of the framework's own host code: an assertion
        raised in the source file `file` while `applies` holds (asked on the thread that
        raised it), for a test that hands a plug-in what the framework's host frowns on
        but copes with. Any other assertion fails the test, as the suite's logger, which it
        puts back, would have it. */
    class HostCheckTolerated : public juce::Logger
    {
    public:
        explicit HostCheckTolerated (juce::String fileIn, std::function<bool()> appliesIn = [] { return true; })
            : file (std::move (fileIn)), applies (std::move (appliesIn)), previous (juce::Logger::getCurrentLogger())
        {
            juce::Logger::setCurrentLogger (this);
        }

        ~HostCheckTolerated() override { juce::Logger::setCurrentLogger (previous); }

    protected:
        void logMessage (const juce::String& message) override
        {
            if (! message.startsWith ("JUCE Assertion failure"))
                std::cerr << message << std::endl;
            else if (! (message.contains (file) && applies()))
                ADD_FAILURE() << message;
        }

    private:
        const juce::String file;
        const std::function<bool()> applies;
        juce::Logger* const previous;
    };

    enum class Format { vst3, lv2 };

    inline const char* formatLabel (Format format) { return format == Format::vst3 ? "VST3" : "LV2"; }

    /** Names the instantiations .../VST3 and .../LV2. */
    inline std::string formatName (const testing::TestParamInfo<Format>& info) { return formatLabel (info.param); }

    /** One built plug-in in one format, for tests that run over several plug-ins. */
    struct Target
    {
        const char* name;
        Format format;
    };

    inline void PrintTo (const Target& t, std::ostream* os) { *os << t.name << " " << formatLabel (t.format); }

    inline std::string targetName (const testing::TestParamInfo<Target>& info)
    {
        return std::string (info.param.name) + formatLabel (info.param.format);
    }

    /** Names the instantiations over plug-ins after them. */
    inline std::string pluginName (const testing::TestParamInfo<const char*>& info) { return info.param; }

    /** Every plug-in of the suite, by its bundle name. */
    inline const std::vector<const char*>& everyPlugin()
    {
        static const std::vector<const char*> names { "SpotEnc", "HeadMix", "FieldTurn", "ToneShape",
                                                      "LevelSquash", "NoiseHold", "EchoField", "SibCut" };
        return names;
    }

    /** Every plug-in in both formats. */
    inline std::vector<Target> everyBinary()
    {
        std::vector<Target> targets;
        for (const char* name : everyPlugin())
            for (auto format : { Format::vst3, Format::lv2 })
                targets.push_back ({ name, format });
        return targets;
    }

    /** The folder the build puts plug-in `name`'s binary in for `format`. */
    inline juce::File artefacts (const juce::String& name, Format format)
    {
        return juce::File (QOR_ARTEFACTS_ROOT).getChildFile (name + "_artefacts")
                                              .getChildFile (QOR_ARTEFACTS_CONFIG)
                                              .getChildFile (formatLabel (format));
    }

    /** The shared library inside the built bundle of `target`. */
    inline juce::File binaryOf (const Target& target)
    {
        const auto folder = artefacts (target.name, target.format);
        if (target.format == Format::vst3)
            return folder.getChildFile (juce::String (target.name) + ".vst3/Contents/x86_64-linux/" + target.name + ".so");

        return folder.getChildFile (juce::String (target.name) + ".lv2").findChildFiles (juce::File::findFiles, false, "*.so").getFirst();
    }

    /** An address inside the loaded binary of `target`: the entry point its format exports;
        nullptr while the binary is not loaded. */
    inline const void* entryPointOf (const Target& target)
    {
        void* handle = ::dlopen (binaryOf (target).getFullPathName().toRawUTF8(), RTLD_LAZY | RTLD_NOLOAD);
        if (handle == nullptr)
            return nullptr;
        const void* entry = ::dlsym (handle, target.format == Format::vst3 ? "GetPluginFactory" : "lv2_descriptor");
        ::dlclose (handle);
        return entry;
    }

    /** Loads the built binary of plug-in `name` (its bundle name) in `format`. On failure
        returns nullptr and sets `error`. */
    inline std::unique_ptr<juce::AudioPluginInstance> loadBuilt (const juce::String& name, Format format,
                                                                 double sampleRate, int blockSize, juce::String& error)
    {
        const auto folder = artefacts (name, format);
        return format == Format::vst3
            ? PluginHost::loadVST3 (folder.getChildFile (name + ".vst3"), sampleRate, blockSize, error)
            : PluginHost::loadLV2 (folder, "https://qorplugins.com/plugins/" + name.toLowerCase(), sampleRate, blockSize, error);
    }

    /** Asks for third order in and out and prepares. VST3 negotiates the layout; LV2
        ports are fixed at 16 in, 16 out. */
    inline void prepareThirdOrder (juce::AudioPluginInstance& instance, Format format, double sampleRate, int blockSize)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::ambisonic (3));
        layout.outputBuses.add (juce::AudioChannelSet::ambisonic (3));

        if (! instance.setBusesLayout (layout))
            ASSERT_EQ (format, Format::lv2) << "VST3 refused third order in and out";

        ASSERT_EQ (instance.getTotalNumInputChannels(), 16);
        ASSERT_EQ (instance.getTotalNumOutputChannels(), 16);
        instance.prepareToPlay (sampleRate, blockSize);
    }

    /** Sets a parameter by its display name to `value`, mapped linearly from min..max to
        the host's 0..1. */
    inline void set (juce::AudioPluginInstance& instance, const juce::String& name, float value, float min, float max)
    {
        auto* parameter = PluginHost::findParameter (instance, name);
        ASSERT_NE (parameter, nullptr) << name.toStdString();
        parameter->setValueNotifyingHost ((value - min) / (max - min));
    }

    /** Opens the plug-in's own editor, checks its size and closes it as a host does. */
    inline void expectEditorSize (juce::AudioPluginInstance& instance, int width, int height)
    {
        ASSERT_TRUE (instance.hasEditor());

        std::unique_ptr<juce::AudioProcessorEditor> editor (instance.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (editor->getWidth(), width);
        EXPECT_EQ (editor->getHeight(), height);

        instance.editorBeingDeleted (editor.get());
        editor.reset();
    }

    /** What the framework's VST3 host hands the component for a project whose copy of the
        plug-in's own state is `pluginState`: that state in the host's XML wrapping. */
    inline juce::MemoryBlock vst3HostState (const juce::MemoryBlock& pluginState)
    {
        juce::XmlElement xml ("VST3PluginState");
        xml.createNewChildElement ("IComponent")->addTextElement (pluginState.toBase64Encoding());
        juce::MemoryBlock state;
        juce::AudioProcessor::copyXmlToBinary (xml, state);
        return state;
    }

    /** Where the Turtle an LV2 host saved holds the plug-in's own state: the characters of
        the one base64 literal that decodes to a framework state block ("VC2!"); an empty
        range when there is none. */
    inline juce::Range<int> lv2PluginStateLiteral (const juce::String& turtle)
    {
        for (int open = turtle.indexOfChar ('"'); open >= 0;)
        {
            const int close = turtle.indexOfChar (open + 1, '"');
            if (close < 0)
                break;

            juce::MemoryBlock literal;
            if (literal.fromBase64Encoding (turtle.substring (open + 1, close)) && literal.getSize() > 8
                 && std::memcmp (literal.getData(), "VC2!", 4) == 0)
                return { open + 1, close };

            open = turtle.indexOfChar (close + 1, '"');
        }

        return {};
    }

    /** The state a host would hand back to `instance`, carrying `pluginState` as the
        plug-in's own: VST3 takes the component's state in the framework host's XML;
        LV2's saved Turtle holds it as one base64 literal, which is swapped. */
    inline juce::MemoryBlock hostStateCarrying (juce::AudioPluginInstance& instance, Format format,
                                                const juce::MemoryBlock& pluginState)
    {
        if (format == Format::vst3)
            return vst3HostState (pluginState);

        juce::MemoryBlock state;
        instance.getStateInformation (state);
        auto text = state.toString();
        const auto literal = lv2PluginStateLiteral (text);

        if (! literal.isEmpty())
        {
            text = text.replaceSection (literal.getStart(), literal.getLength(), pluginState.toBase64Encoding());
            return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8());
        }

        ADD_FAILURE() << "no plug-in state in the LV2 state";
        return {};
    }

    /** The plug-in's own state inside what the host saved: VST3, the component's state in
        the framework host's XML; LV2, the one base64 literal of the saved Turtle that holds
        a plug-in state. Empty when there is none. */
    inline juce::MemoryBlock ownState (const juce::MemoryBlock& hostBlock, Format format)
    {
        if (format == Format::vst3)
        {
            const auto wrapping = juce::AudioProcessor::getXmlFromBinary (hostBlock.getData(), (int) hostBlock.getSize());
            juce::MemoryBlock component;

            if (wrapping != nullptr && wrapping->getChildByName ("IComponent") != nullptr)
                component.fromBase64Encoding (wrapping->getChildByName ("IComponent")->getAllSubText());

            return component;
        }

        const auto text = hostBlock.toString();
        const auto literal = lv2PluginStateLiteral (text);
        juce::MemoryBlock own;

        if (! literal.isEmpty())
            own.fromBase64Encoding (text.substring (literal.getStart(), literal.getEnd()));

        return own;
    }

    /** The plug-in's own state as XML, saved now through the host. */
    inline std::unique_ptr<juce::XmlElement> savedXml (juce::AudioPluginInstance& instance, Format format)
    {
        juce::MemoryBlock hostBlock;
        instance.getStateInformation (hostBlock);
        const auto own = ownState (hostBlock, format);
        return juce::AudioProcessor::getXmlFromBinary (own.getData(), (int) own.getSize());
    }

    /** The number a saved value's text holds when it is one whole finite number. */
    inline std::optional<double> savedNumber (const juce::String& text)
    {
        const auto s = text.toStdString();
        char* end = nullptr;
        const double value = std::strtod (s.c_str(), &end);

        if (s.empty() || end != s.c_str() + s.size() || ! std::isfinite (value))
            return std::nullopt;

        return value;
    }
}
