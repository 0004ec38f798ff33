// Loads every plug-in's built VST3 and LV2 binary and reads the name of its one program
// the way hosts list it in their preset menus.
#include "HostedPlugin.h"

#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <gtest/gtest.h>

namespace
{
    using namespace HostedPlugin;


    /** The component of a hosted VST3 plug-in, as the framework's host holds it. */
    struct ComponentFinder : juce::ExtensionsVisitor
    {
        Steinberg::Vst::IComponent* component = nullptr;
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
    };

    /** Program `index` of the plug-in's first program list, read through the VST3
        interface that hosts (and the format's own validator) use. The framework's hosted
        instance lists programs only for plug-ins with a program-change parameter, which
        a plug-in with one program does not have. */
    juce::String vst3ProgramName (juce::AudioPluginInstance& instance, int index)
    {
        ComponentFinder finder;
        instance.getExtensions (finder);

        if (finder.component == nullptr)
            return "<no VST3 component>";

        Steinberg::Vst::IUnitInfo* units = nullptr;
        if (finder.component->queryInterface (Steinberg::Vst::IUnitInfo::iid, (void**) &units) != Steinberg::kResultOk
            || units == nullptr)
            return "<no unit info>";

        juce::String result = "<no program list>";
        Steinberg::Vst::ProgramListInfo list {};

        if (units->getProgramListCount() > 0 && units->getProgramListInfo (0, list) == Steinberg::kResultOk
            && index < list.programCount)
        {
            Steinberg::Vst::String128 name {};
            result = units->getProgramName (list.id, index, name) == Steinberg::kResultOk
                         ? juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (name)))
                         : juce::String ("<getProgramName failed>");
        }

        units->release();
        return result;
    }

    class ProgramNameHosting : public testing::TestWithParam<Target> {};
}

INSTANTIATE_TEST_SUITE_P (Binaries, ProgramNameHosting, testing::ValuesIn (everyBinary()), targetName);

TEST_P (ProgramNameHosting, TheOneProgramIsNamedDefault)
{
    juce::String error;
    auto instance = loadBuilt (GetParam().name, GetParam().format, 48000.0, 512, error);
    ASSERT_NE (instance, nullptr) << error;

    if (GetParam().format == Format::lv2)
    {
        // The LV2 bundle lists the program as a preset whose label the build wrote.
        ASSERT_EQ (instance->getNumPrograms(), 1);
        EXPECT_EQ (instance->getProgramName (0), juce::String ("Default"));
    }
    else
    {
        EXPECT_EQ (vst3ProgramName (*instance, 0), juce::String ("Default"));
    }
}
