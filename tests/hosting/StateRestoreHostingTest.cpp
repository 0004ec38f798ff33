// Damaged and crafted saved states restored into the built VST3 and LV2 binaries, as a host
// restores a project: the restore must not take the host down, and what the plug-in holds
// afterwards must be what it holds when it next saves.
#include "BoundedChild.h"
#include "HostedPlugin.h"
#include "SignalGenerators.h"
#include "StateBlock.h"
#include "Utf8Forms.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

namespace
{
    using namespace HostedPlugin;
    using Utf8Forms::overlong;

    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 256;

    std::unique_ptr<juce::AudioPluginInstance> load (const char* name, Format format)
    {
        juce::String error;
        auto instance = loadBuilt (name, format, sampleRate, blockSize, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    /** What a host hands the format's restore for a project whose copy of the plug-in's
        own state is `blob`, and nothing else: VST3, the component state in the
        framework host's wrapping; LV2, a state holding the plug-in's state string and no
        port values (which the host would set after the plug-in's restore). */
    juce::MemoryBlock hostState (const char* name, Format format, const juce::MemoryBlock& blob)
    {
        juce::MemoryBlock wrapped;

        if (format == Format::vst3)
        {
            wrapped = vst3HostState (blob);
        }
        else
        {
            const auto uri = "https://qorplugins.com/plugins/" + juce::String (name).toLowerCase();
            const auto text = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                              "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                              "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                              "<" + uri + "/savedState>\n"
                              "    a pset:Preset ;\n"
                              "    lv2:appliesTo <" + uri + "> ;\n"
                              "    state:state [\n"
                              "        <" + uri + ":StateString> \"" + blob.toBase64Encoding() + "\"\n"
                              "    ] .\n";
            wrapped.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
        }

        return wrapped;
    }

    void restore (juce::AudioPluginInstance& instance, const juce::MemoryBlock& hostBlock)
    {
        instance.setStateInformation (hostBlock.getData(), (int) hostBlock.getSize());
    }

    /** Holds this (the message) thread's stack to 8 MB, a usual desktop limit, while it
        lives: a restore that recurses once per nesting level then overflows it on any
        machine, whatever limit the test runs under. */
    class UsualStackLimit
    {
    public:
        UsualStackLimit()
        {
            getrlimit (RLIMIT_STACK, &saved);
            auto limit = saved;
            constexpr rlim_t usual = 8 << 20;

            if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > usual)
                limit.rlim_cur = usual;

            setrlimit (RLIMIT_STACK, &limit);
        }

        ~UsualStackLimit() { setrlimit (RLIMIT_STACK, &saved); }

    private:
        rlimit saved {};
    };

    juce::AudioBuffer<float> process (juce::AudioPluginInstance& instance, const juce::AudioBuffer<float>& input)
    {
        juce::AudioBuffer<float> buffer (input);
        juce::MidiBuffer midi;
        instance.processBlock (buffer, midi);
        return buffer;
    }

    juce::AudioBuffer<float> silence()
    {
        juce::AudioBuffer<float> buffer (16, blockSize);
        buffer.clear();
        return buffer;
    }

    /** A setting of each plug-in that changes its sound (host value, 0..1). */
    struct Setting
    {
        const char* plugin;
        const char* parameter;
        float value;
    };

    const Setting settings[] = {
        { "SpotEnc", "Azimuth", 0.3f },
        { "HeadMix", "Gain", 0.3f },
        { "FieldTurn", "Yaw", 0.3f },
        { "ToneShape", "Output Gain", 0.3f },
        { "LevelSquash", "Make Up Gain", 0.8f },
        { "NoiseHold", "Make Up Gain", 0.8f },
        { "EchoField", "Dry gain", 0.3f },
        { "SibCut", "Monitor", 1.0f },
    };

    const Setting& settingOf (const char* plugin)
    {
        for (const auto& s : settings)
            if (juce::String (s.plugin) == plugin)
                return s;

        throw std::logic_error ("no setting for this plug-in");
    }

    class StateRestoreHosting : public testing::TestWithParam<Target> {};
    class VST3StateRestoreHosting : public testing::TestWithParam<const char*> {};
    class FieldTurnStateRestoreHosting : public testing::TestWithParam<Format> {};
    class OverlongMarkupStateRestoreHosting : public testing::TestWithParam<Format> {};
    class HeadMixSetFileStateRestoreHosting : public testing::TestWithParam<Format> {};
    class HeadMixStateRestoreHosting : public testing::TestWithParam<Format> {};
}

INSTANTIATE_TEST_SUITE_P (Binaries, StateRestoreHosting, testing::ValuesIn (everyBinary()), targetName);

namespace
{
    void restoreCraftedStatesAndCompareWithATwin (const Target& target)
    {
        // Two instances alike; only the first is handed the state, then both play the same
        // noise: the first must still sound like its twin.
        const auto& setting = settingOf (target.name);

        auto restored = load (target.name, target.format);
        auto twin = load (target.name, target.format);
        ASSERT_NE (restored, nullptr);
        ASSERT_NE (twin, nullptr);

        const int channels = juce::jmax (restored->getTotalNumInputChannels(), restored->getTotalNumOutputChannels());
        const auto noise = Signals::noise (channels, blockSize, 0.25f, 7);

        for (auto* instance : { restored.get(), twin.get() })
        {
            instance->prepareToPlay (sampleRate, blockSize);
            auto* parameter = PluginHost::findParameter (*instance, setting.parameter);
            ASSERT_NE (parameter, nullptr) << setting.parameter;
            parameter->setValueNotifyingHost (setting.value);
            process (*instance, noise);
        }

        // The crafted state that took the hosts down nested 27,000 levels deep; this one
        // goes further. A processing instruction followed by text inside an element sends
        // the framework's parser round in a loop for ever. The same two again with each
        // '<' that matters written overlong ("C0 BC"), which the framework's decoder reads
        // as '<'.
        std::string nested, hiddenNesting = "<QorState>";
        for (int i = 0; i < 100000; ++i)
        {
            nested += "<a>";
            hiddenNesting += overlong ('<', 2) + "a>";
        }
        for (int i = 0; i < 100000; ++i)
            hiddenNesting += overlong ('<', 2) + "/a>";
        hiddenNesting += "</QorState>";

        const std::pair<const char*, std::string> crafted[] = {
            { "100,000 levels", nested },
            { "a processing instruction inside the root", "<a><?x?>text</a>" },
            { "100,000 levels behind overlong '<'", hiddenNesting },
            { "a processing instruction inside the root behind an overlong '<'",
              "<QorState>" + overlong ('<', 2) + "?x?>text</QorState>" },
        };

        for (const auto& [what, text] : crafted)
        {
            const auto block = hostState (target.name, target.format, stateBlock (text));
            UsualStackLimit limit;
            BoundedChild::nowDoing (std::string ("restoring ") + what);
            // Far more than any restore takes, however loaded the machine.
            BoundedChild::allowProcessorTime (20);
            restore (*restored, block);
        }

        BoundedChild::nowDoing ("comparing with the twin");
        BoundedChild::allowProcessorTime (120);

        EXPECT_NEAR (PluginHost::findParameter (*restored, setting.parameter)->getValue(), setting.value, 1.0e-6);

        for (int block = 0; block < 4; ++block)
        {
            const auto expected = process (*twin, noise);
            const auto output = process (*restored, noise);

            for (int ch = 0; ch < output.getNumChannels(); ++ch)
                for (int j = 0; j < blockSize; ++j)
                    ASSERT_EQ (output.getSample (ch, j), expected.getSample (ch, j)) << "block " << block << " channel " << ch << " sample " << j;
        }
    }
}

TEST_P (StateRestoreHosting, ACraftedStateLeavesSettingsAndSoundAsTheyWere)
{
    // In a process of its own: were a crafted state parsed, the stack would overflow or
    // the parser would loop, which would end this run or hold it until the runner's
    // timeout. Here the test fails at once with what happened.
    const auto target = GetParam();
    const auto outcome = BoundedChild::run ([&target]
    {
        restoreCraftedStatesAndCompareWithATwin (target);
        return testing::Test::HasFailure() ? 1 : 0;
    }, 120);

    EXPECT_TRUE (outcome.succeeded()) << "the restoring process " << outcome.describe();
}

INSTANTIATE_TEST_SUITE_P (Binaries, VST3StateRestoreHosting,
                          testing::ValuesIn (everyPlugin()),
                          [] (const testing::TestParamInfo<const char*>& info) { return std::string (info.param); });

TEST_P (VST3StateRestoreHosting, APrivateSectionSizeBeyondTheStateMeansThereIsNone)
{
    // The VST3 wrapper ends each state with a private section: a zero word, the section, its
    // 64-bit size and "JUCEPrivateData".
    const juce::String identifier ("JUCEPrivateData");
    const juce::uint64 sizeBeyond = 0x100001000;
    const auto& setting = settingOf (GetParam());

    auto saver = load (GetParam(), Format::vst3);
    ASSERT_NE (saver, nullptr);
    PluginHost::findParameter (*saver, setting.parameter)->setValueNotifyingHost (setting.value);
    juce::MemoryBlock saved;
    saver->getStateInformation (saved);

    const auto wrapping = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (wrapping, nullptr);
    ASSERT_NE (wrapping->getChildByName ("IComponent"), nullptr);
    juce::MemoryBlock component;
    ASSERT_TRUE (component.fromBase64Encoding (wrapping->getChildByName ("IComponent")->getAllSubText()));
    ASSERT_GT (component.getSize(), identifier.length() + 16u);
    ASSERT_EQ (juce::String::fromUTF8 (static_cast<const char*> (component.getData()) + component.getSize() - (size_t) identifier.length(),
                                       identifier.length()), identifier);

    const auto sizeOffset = component.getSize() - (size_t) identifier.length() - 8;
    auto damaged = component;
    const auto littleEndianSize = juce::ByteOrder::swapIfBigEndian (sizeBeyond);
    damaged.copyFrom (&littleEndianSize, (int) sizeOffset, 8);

    juce::MemoryBlock sizeAlone (&littleEndianSize, 8);
    sizeAlone.append (identifier.toRawUTF8(), (size_t) identifier.length());

    struct Case
    {
        const char* what;
        const juce::MemoryBlock& block;
        bool takesSavedSetting;
    };

    const Case cases[] = {
        { "the size and identifier alone (23 bytes)", sizeAlone, false },
        { "a saved state with its section size damaged", damaged, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto instance = load (GetParam(), Format::vst3);
        ASSERT_NE (instance, nullptr);
        instance->prepareToPlay (sampleRate, blockSize);
        auto* parameter = PluginHost::findParameter (*instance, setting.parameter);
        const auto before = parameter->getValue();
        ASSERT_NE (before, setting.value);

        restore (*instance, hostState (GetParam(), Format::vst3, c.block));

        // The plug-in's own text says how long it is, so a state whose end is damaged
        // still restores; the bare trailer holds no state and changes nothing.
        EXPECT_NEAR (parameter->getValue(), c.takesSavedSetting ? setting.value : before, 1.0e-6);

        const int channels = juce::jmax (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
        const auto output = process (*instance, Signals::noise (channels, blockSize, 0.25f, 3));
        for (int ch = 0; ch < output.getNumChannels(); ++ch)
            EXPECT_TRUE (std::isfinite (output.getMagnitude (ch, 0, blockSize))) << ch;
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, FieldTurnStateRestoreHosting, testing::Values (Format::vst3, Format::lv2), formatName);

TEST_P (FieldTurnStateRestoreHosting, TheTrackerSwitchAfterARestoreIsTheOneTheNextSaveHolds)
{
    // A state that says nothing about the tracker connection switches it on. Only a PARAM
    // child says something: a child of another tag naming the switch is unknown.
    struct Case
    {
        const char* child;
        bool on;
    };

    const Case cases[] = {
        { "<PARAL id=\"enableConnection\" value=\"0\"/>", true },
        { "<param id=\"enableConnection\" value=\"0\"/>", true },
        { "<PARAM id=\"enableConnection\" value=\"0\"/>", false },
        { "<PARAM id=\"enableConnection\" value=\"1\"/>", true },
        // The attribute named "id" names the parameter; "base64:id" is another attribute.
        { "<PARAM base64:id=\"3.xyz\" id=\"enableConnection\" value=\"1\"/>", true },
        { "<PARAM base64:id=\"3.xyz\" id=\"enableConnection\" value=\"0\"/>", false },
    };

    const auto isOn = [] (juce::AudioPluginInstance& instance)
    {
        return PluginHost::findParameter (instance, "Enable Tracker Connection")->getValue() > 0.5f;
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.child);
        auto first = load ("FieldTurn", GetParam());
        ASSERT_NE (first, nullptr);
        first->prepareToPlay (sampleRate, blockSize);
        restore (*first, hostState ("FieldTurn", GetParam(), stateBlock (std::string ("<FieldTurnParams>") + c.child + "</FieldTurnParams>")));
        process (*first, silence());
        EXPECT_EQ (isOn (*first), c.on) << "after the restore";

        juce::MemoryBlock saved;
        first->getStateInformation (saved);

        auto second = load ("FieldTurn", GetParam());
        ASSERT_NE (second, nullptr);
        second->prepareToPlay (sampleRate, blockSize);
        // The opposite setting first, delivered (LV2 hands a host's change over in the next block).
        PluginHost::findParameter (*second, "Enable Tracker Connection")->setValueNotifyingHost (c.on ? 0.0f : 1.0f);
        process (*second, silence());
        restore (*second, saved);
        process (*second, silence());
        EXPECT_EQ (isOn (*second), c.on) << "after restoring the next save";
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, OverlongMarkupStateRestoreHosting, testing::Values (Format::vst3, Format::lv2), formatName);

TEST_P (OverlongMarkupStateRestoreHosting, AnOverlongFormOfAnyMarkupCharacterLeavesSettingsAndSoundAsTheyWere)
{
    // FieldTurn's yaw as the user left it, and a state that turns it to 90 degrees. In
    // each row one character that counts as markup is written in one of its overlong
    // forms in the state's text; the zero that ends a text goes after the root, any other
    // character inside it. The same state with the character written as itself restores,
    // so the form alone is what refuses the state.
    struct Markup
    {
        char character;
        const char* follows;  // what makes the character markup where it stands
    };

    const Markup markup[] = {
        { '<', "b/>" }, { '>', "" }, { '/', "" }, { '?', "" }, { '!', "" }, { '-', "" },
        { '[', "" }, { ']', "" }, { '=', "" }, { '"', "" }, { '\'', "" }, { '&', "amp;" },
        { ';', "" }, { '#', "" }, { ' ', "" }, { '\t', "" }, { '\r', "" }, { '\n', "" },
        { '\0', "" },
    };

    const auto state = [] (char character, const std::string& written)
    {
        const std::string root = "<FieldTurnParams><PARAM id=\"yaw\" value=\"90\"/>", end = "</FieldTurnParams>";
        return stateBlock (character == '\0' ? root + end + written : root + written + end);
    };

    // The state's 90 degrees on the range of -180 to 180 degrees, which neither format skews.
    constexpr float turned = 0.75f;
    const auto& setting = settingOf ("FieldTurn");
    const auto yaw = [&setting] (juce::AudioPluginInstance& instance)
    {
        return PluginHost::findParameter (instance, setting.parameter)->getValue();
    };

    const auto noise = Signals::noise (16, blockSize, 0.25f, 11);
    const auto asTheUserLeftIt = [&] (juce::AudioPluginInstance& instance)
    {
        instance.prepareToPlay (sampleRate, blockSize);
        PluginHost::findParameter (instance, setting.parameter)->setValueNotifyingHost (setting.value);
        process (instance, noise);
    };

    auto control = load ("FieldTurn", GetParam());
    ASSERT_NE (control, nullptr);
    asTheUserLeftIt (*control);
    juce::MemoryBlock asLeft;
    control->getStateInformation (asLeft);

    for (const auto& m : markup)
    {
        SCOPED_TRACE (testing::Message() << "character " << (int) m.character);

        restore (*control, hostState ("FieldTurn", GetParam(), state (m.character, std::string (1, m.character) + m.follows)));
        process (*control, silence());
        EXPECT_NEAR (yaw (*control), turned, 1.0e-6) << "written as itself";
        restore (*control, asLeft);
        process (*control, silence());
        ASSERT_NEAR (yaw (*control), setting.value, 1.0e-6);

        for (int bytes = 2; bytes <= 4; ++bytes)
        {
            // A pair alike for each form; only the first is handed the state.
            SCOPED_TRACE (testing::Message() << bytes << " bytes");
            auto restored = load ("FieldTurn", GetParam());
            auto twin = load ("FieldTurn", GetParam());
            ASSERT_TRUE (restored != nullptr && twin != nullptr);
            asTheUserLeftIt (*restored);
            asTheUserLeftIt (*twin);

            restore (*restored, hostState ("FieldTurn", GetParam(), state (m.character, overlong (m.character, bytes) + m.follows)));

            const auto expected = process (*twin, noise);
            const auto output = process (*restored, noise);
            EXPECT_NEAR (yaw (*restored), setting.value, 1.0e-6);

            int differing = 0;
            for (int ch = 0; ch < output.getNumChannels(); ++ch)
                for (int j = 0; j < blockSize; ++j)
                    differing += output.getSample (ch, j) != expected.getSample (ch, j) ? 1 : 0;
            EXPECT_EQ (differing, 0) << "samples that differ from the twin's";
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, HeadMixSetFileStateRestoreHosting, testing::Values (Format::vst3, Format::lv2), formatName);

TEST_P (HeadMixSetFileStateRestoreHosting, AProjectWhoseSetIsAFifoRestoresAndPlaysSilence)
{
    // A FIFO under the name of every file of a set in the user's sets folder: opening it to
    // read waits for a writer, for ever. A project that plays that set is restored before
    // the plug-in is prepared and into one that plays: neither the restore nor the prepare
    // may wait, and the set counts as missing, which the binaural method plays as silence.
    // In a process of its own, whose home folder is the test's: a wait takes no processor
    // time, so the process has an allowance by the clock as well, far beyond what it takes.
    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getNonexistentChildFile ("headmix-home-" + juce::String ((int) ::getpid()), "", false);
    const auto sets = home.getChildFile (".config").getChildFile ("Qor").getChildFile ("HeadMix").getChildFile ("HRTFs");

    // The set is looked for at 44.1 kHz before the first prepare.
    for (const int rate : { 44100, 48000 })
        for (int order = 1; order <= 3; ++order)
        {
            const auto file = sets.getChildFile ("Fifo").getChildFile ("Fifo_" + juce::String (order) + "_" + juce::String (rate) + ".wav");
            ASSERT_TRUE (file.getParentDirectory().createDirectory());
            ASSERT_EQ (::mkfifo (file.getFullPathName().toRawUTF8(), 0600), 0) << file.getFullPathName();
        }

    const auto format = GetParam();
    const auto outcome = BoundedChild::run ([&]
    {
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        const auto project = hostState ("HeadMix", format, stateBlock (R"(<HeadMixParams currentHRTF="Fifo"><PARAM id="method" value="3"/></HeadMixParams>)"));

        juce::AudioBuffer<float> impulse (16, blockSize);
        impulse.clear();
        for (int c = 0; c < 16; ++c)
            impulse.setSample (c, 0, 0.5f);

        // The binaural method (as a host sets it after the restore), three blocks of an
        // impulse in every channel: the peak of the last one's two outputs.
        const auto peak = [&] (juce::AudioPluginInstance& instance)
        {
            PluginHost::findParameter (instance, "Conversion Method")->setValueNotifyingHost (1.0f);
            juce::AudioBuffer<float> out;
            for (int block = 0; block < 3; ++block)
                out = process (instance, impulse);
            return juce::jmax (out.getMagnitude (0, 0, blockSize), out.getMagnitude (1, 0, blockSize));
        };

        BoundedChild::nowDoing ("restoring before the prepare");
        auto first = load ("HeadMix", format);
        if (first == nullptr)
            return 1;
        restore (*first, project);
        BoundedChild::nowDoing ("preparing");
        first->prepareToPlay (sampleRate, blockSize);
        EXPECT_EQ (peak (*first), 0.0f) << "restored before the prepare";

        BoundedChild::nowDoing ("restoring while playing the built-in set");
        auto second = load ("HeadMix", format);
        if (second == nullptr)
            return 1;
        second->prepareToPlay (sampleRate, blockSize);
        EXPECT_GT (peak (*second), 0.0f) << "the built-in set";
        restore (*second, project);
        EXPECT_EQ (peak (*second), 0.0f) << "restored while playing";

        return testing::Test::HasFailure() ? 1 : 0;
    }, 60, 120);

    home.deleteRecursively();
    EXPECT_TRUE (outcome.succeeded()) << "the restoring process " << outcome.describe();
}

namespace
{
    /** A parameter of each plug-in whose default lies inside its range, as the parameter
        tables give them (real units; the host's 0..1 maps linearly onto the range). */
    struct RangedParameter
    {
        const char* plugin;
        const char* id;
        const char* name;
        double min, max, defaultValue;

        float hostValue (double real) const { return (float) ((real - min) / (max - min)); }
    };

    const RangedParameter rangedParameters[] = {
        { "SpotEnc", "azimuth", "Azimuth", -180.0, 180.0, 0.0 },
        { "HeadMix", "gain_dB", "Gain", -60.0, 24.0, 0.0 },
        { "FieldTurn", "yaw", "Yaw", -180.0, 180.0, 0.0 },
        { "ToneShape", "outputGain", "Output Gain", -24.0, 24.0, 0.0 },
        { "LevelSquash", "makeUpGain", "Make Up Gain", -24.0, 24.0, 0.0 },
        { "NoiseHold", "makeUpGain", "Make Up Gain", -24.0, 24.0, 0.0 },
        { "EchoField", "dryGain_dB", "Dry gain", -60.0, 12.0, 0.0 },
        { "SibCut", "virtualMicAzimuth", "Virtual Mic Azimuth", -180.0, 180.0, 0.0 },
    };

    const RangedParameter& rangedParameterOf (const char* plugin)
    {
        for (const auto& r : rangedParameters)
            if (juce::String (r.plugin) == plugin)
                return r;

        throw std::logic_error ("no ranged parameter for this plug-in");
    }

    /** The target loaded and prepared, its ranged parameter set by the host to `value`
        (in the parameter's units), and a block processed since: the settings a state is
        then restored over. Null when it does not load or lacks the parameter. */
    std::unique_ptr<juce::AudioPluginInstance> loadWithRangedValue (const Target& target, const RangedParameter& parameter,
                                                                    double value)
    {
        auto instance = load (target.name, target.format);
        if (instance == nullptr)
            return nullptr;

        instance->prepareToPlay (sampleRate, blockSize);
        auto* hosted = PluginHost::findParameter (*instance, parameter.name);
        EXPECT_NE (hosted, nullptr) << parameter.name;
        if (hosted == nullptr)
            return nullptr;

        hosted->setValueNotifyingHost (parameter.hostValue (value));
        process (*instance, silence());
        return instance;
    }

    class ParameterStateRestoreHosting : public testing::TestWithParam<Target> {};
}

INSTANTIATE_TEST_SUITE_P (Binaries, ParameterStateRestoreHosting, testing::ValuesIn (everyBinary()), targetName);

TEST_P (ParameterStateRestoreHosting, EachParameterRestoresAFiniteValueInItsRangeOrItsDefaultAndIsSavedAgainOnce)
{
    // Each row is the root's children of a state; "ID" stands for the plug-in's ranged
    // parameter. The parameter is first set to -20 by the host, so that a restore that
    // leaves it alone shows as neither the default nor the state's value. A value that is
    // no whole finite number restores the default, one beyond the range the nearest end;
    // of a parameter given twice the last counts.
    const auto target = GetParam();
    const auto& parameter = rangedParameterOf (target.name);
    const double before = -20.0, valid = 10.0, otherValid = 5.0;
    const auto above = juce::String (parameter.max + 100.0), below = juce::String (parameter.min - 100.0);

    struct Row
    {
        const char* what;
        juce::String children;
        double expected;
    };

    const auto param = [] (const juce::String& value) { return "<PARAM id=\"ID\" value=\"" + value + "\"/>"; };

    const Row rows[] = {
        { "a valid value", param ("10"), valid },
        { "nan", param ("nan"), parameter.defaultValue },
        { "-inf", param ("-inf"), parameter.defaultValue },
        { "inf", param ("inf"), parameter.defaultValue },
        { "abc", param ("abc"), parameter.defaultValue },
        { "an empty value", param (""), parameter.defaultValue },
        { "no value", "<PARAM id=\"ID\"/>", parameter.defaultValue },
        { "above the range", param (above), parameter.max },
        { "below the range", param (below), parameter.min },
        { "twice, valid then nan", param ("10") + param ("nan"), parameter.defaultValue },
        { "twice, nan then valid", param ("nan") + param ("10"), valid },
        { "twice, abc then valid", param ("abc") + param ("10"), valid },
        { "twice, valid then abc", param ("10") + param ("abc"), parameter.defaultValue },
        { "twice, valid then above the range", param ("10") + param (above), parameter.max },
        { "twice, both valid", param ("10") + param ("5"), otherValid },
        { "an unknown id", "<PARAM id=\"notAParameter\" value=\"10\"/>", parameter.defaultValue },
        { "no id", "<PARAM value=\"10\"/>", parameter.defaultValue },
        { "an unknown id between two", param ("5") + "<PARAM id=\"notAParameter\" value=\"1\"/>" + param ("10"), valid },
        // A "base64:" attribute is another attribute: it names no id or value, and its
        // text, which claims a block's length before the point, is not decoded.
        { "a base64:id before the id", "<PARAM base64:id=\"3.xyz\" id=\"ID\" value=\"10\"/>", valid },
        { "a base64:value before the value", "<PARAM id=\"ID\" base64:value=\"0.\" value=\"10\"/>", valid },
        { "a base64 attribute of a negative length", "<PARAM id=\"ID\" base64:x=\"-1.\" value=\"10\"/>", valid },
    };

    // What a fresh instance saves: every parameter it knows, once.
    auto fresh = load (target.name, target.format);
    ASSERT_NE (fresh, nullptr);
    fresh->prepareToPlay (sampleRate, blockSize);
    process (*fresh, silence());
    const auto freshXml = savedXml (*fresh, target.format);
    ASSERT_NE (freshXml, nullptr);
    const auto rootTag = freshXml->getTagName();
    std::set<juce::String> known;
    for (auto* child : freshXml->getChildIterator())
        known.insert (child->getStringAttribute ("id"));
    ASSERT_EQ ((int) known.size(), freshXml->getNumChildElements());
    ASSERT_EQ (known.count (parameter.id), 1u);
    fresh.reset();

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        auto instance = loadWithRangedValue (target, parameter, before);
        ASSERT_NE (instance, nullptr);
        auto* hosted = PluginHost::findParameter (*instance, parameter.name);

        const auto text = "<" + rootTag + ">" + row.children.replace ("\"ID\"", "\"" + juce::String (parameter.id) + "\"") + "</" + rootTag + ">";
        restore (*instance, hostState (target.name, target.format, stateBlock (text.toStdString())));
        process (*instance, silence());

        EXPECT_NEAR (hosted->getValue(), parameter.hostValue (row.expected), 1.0e-4) << "the value the host sees";

        const auto saved = savedXml (*instance, target.format);
        ASSERT_NE (saved, nullptr);
        std::set<juce::String> seen;

        for (auto* child : saved->getChildIterator())
        {
            const auto id = child->getStringAttribute ("id");
            EXPECT_EQ (child->getTagName(), "PARAM") << id;
            EXPECT_EQ (known.count (id), 1u) << "an unknown parameter \"" << id << "\" saved";
            EXPECT_TRUE (seen.insert (id).second) << id << " saved twice";

            const auto value = savedNumber (child->getStringAttribute ("value"));
            EXPECT_TRUE (value.has_value()) << id << " saved as \"" << child->getStringAttribute ("value") << "\"";

            if (value.has_value() && id == parameter.id)
            {
                EXPECT_GE (*value, parameter.min);
                EXPECT_LE (*value, parameter.max);
                EXPECT_NEAR (*value, row.expected, 1.0e-3) << "the value saved again";
            }
        }

        EXPECT_EQ (seen.size(), known.size()) << "parameters saved";
    }
}

TEST_P (ParameterStateRestoreHosting, AStateTextBeyondTheBoundIsRefusedAndOneAtItRestores)
{
    // States are a few kilobytes; the largest a plug-in writes is HeadMix's with the
    // longest path and set name a user can give (26 KB, HeadMixStateRestoreHosting). A
    // state text of more than 128 KiB is refused before it is parsed: the plug-in keeps
    // its settings.
    constexpr int bound = 128 * 1024;
    const auto target = GetParam();
    const auto& parameter = rangedParameterOf (target.name);
    const double before = -20.0, valid = 10.0;

    // The parser reads a text up to its first zero byte: what a block holds after one is
    // never read, and counts for nothing.
    struct Row
    {
        int bytes, bytesAfterAZero;
        double expected;
    };

    const Row rows[] = { { bound, 0, valid }, { bound + 1, 0, before }, { 1 << 20, 0, before }, { bound, 1 << 20, valid } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << row.bytes << " bytes, then " << row.bytesAfterAZero << " after a zero");
        auto instance = loadWithRangedValue (target, parameter, before);
        ASSERT_NE (instance, nullptr);
        auto* hosted = PluginHost::findParameter (*instance, parameter.name);

        // The state's own root tag, its parameter at 10, and spaces that make up the length.
        const auto root = savedXml (*instance, target.format)->getTagName().toStdString();
        const auto head = "<" + root + "><PARAM id=\"" + parameter.id + "\" value=\"10\"/>";
        const auto tail = "</" + root + ">";
        const auto text = head + std::string ((size_t) row.bytes - head.size() - tail.size(), ' ') + tail;
        ASSERT_EQ ((int) text.size(), row.bytes);
        const auto after = row.bytesAfterAZero > 0 ? std::string (1, '\0') + std::string ((size_t) row.bytesAfterAZero, '<') : std::string();

        restore (*instance, hostState (target.name, target.format, stateBlock (text + after)));
        process (*instance, silence());
        EXPECT_NEAR (hosted->getValue(), parameter.hostValue (row.expected), 1.0e-4);
    }
}

TEST_P (ParameterStateRestoreHosting, TheRootKeepsOnlyThePropertiesThePluginSaves)
{
    // Names on the root that the plug-in never saves are not restored or saved again,
    // while the state's parameter is.
    const auto target = GetParam();
    const auto& parameter = rangedParameterOf (target.name);

    auto instance = load (target.name, target.format);
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (sampleRate, blockSize);
    process (*instance, silence());

    const auto fresh = savedXml (*instance, target.format);
    ASSERT_NE (fresh, nullptr);
    std::set<juce::String> properties;
    for (int i = 0; i < fresh->getNumAttributes(); ++i)
        properties.insert (fresh->getAttributeName (i));

    const auto root = fresh->getTagName().toStdString();
    const auto text = "<" + root + " unknownProperty=\"1\" other:name=\"2\"><PARAM id=\"" + parameter.id + "\" value=\"10\"/></" + root + ">";
    restore (*instance, hostState (target.name, target.format, stateBlock (text)));
    process (*instance, silence());
    EXPECT_NEAR (PluginHost::findParameter (*instance, parameter.name)->getValue(), parameter.hostValue (10.0), 1.0e-4);

    const auto saved = savedXml (*instance, target.format);
    ASSERT_NE (saved, nullptr);
    std::set<juce::String> savedProperties;
    for (int i = 0; i < saved->getNumAttributes(); ++i)
        savedProperties.insert (saved->getAttributeName (i));
    EXPECT_EQ (savedProperties, properties);
}

INSTANTIATE_TEST_SUITE_P (Formats, HeadMixStateRestoreHosting, testing::Values (Format::vst3, Format::lv2), formatName);

TEST_P (HeadMixStateRestoreHosting, TheLargestStateAPluginWritesRestores)
{
    // HeadMix saves two strings a user chooses: the path of the last SOFA file converted
    // (a Linux path holds at most 4,095 bytes, and a name between slashes 255) and the name
    // of the current set (a folder's name, at most 255 bytes). Its text is largest when both
    // are made of '"', which the text writes as the six bytes "&quot;".
    juce::String path;
    while (path.getNumBytesAsUTF8() + 256 <= 4095)
        path += "/" + juce::String::repeatedString ("\"", 255);
    path += "/" + juce::String::repeatedString ("\"", 4095 - (int) path.getNumBytesAsUTF8() - 1);
    ASSERT_EQ (path.getNumBytesAsUTF8(), 4095u);
    const auto setName = juce::String::repeatedString ("\"", 255);

    auto source = load ("HeadMix", GetParam());
    ASSERT_NE (source, nullptr);
    source->prepareToPlay (sampleRate, blockSize);
    auto largest = savedXml (*source, GetParam());
    ASSERT_NE (largest, nullptr);
    largest->setAttribute ("customHRTFPath", path);
    largest->setAttribute ("currentHRTF", setName);
    largest->getChildByAttribute ("id", "gain_dB")->setAttribute ("value", 10.0);
    juce::MemoryBlock state;
    juce::AudioProcessor::copyXmlToBinary (*largest, state);
    EXPECT_GT (state.getSize(), 26000u);

    auto instance = load ("HeadMix", GetParam());
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (sampleRate, blockSize);
    restore (*instance, hostState ("HeadMix", GetParam(), state));
    process (*instance, silence());

    const auto& gain = rangedParameterOf ("HeadMix");
    EXPECT_NEAR (PluginHost::findParameter (*instance, gain.name)->getValue(), gain.hostValue (10.0), 1.0e-4);
    const auto saved = savedXml (*instance, GetParam());
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (saved->getStringAttribute ("customHRTFPath"), path);
    EXPECT_EQ (saved->getStringAttribute ("currentHRTF"), setName);
}

TEST_P (HeadMixStateRestoreHosting, ASetNamedTwiceIsSavedAgainAsTheOneRestored)
{
    // Of a property given twice on the root the framework's tree reads the first: that
    // is the set HeadMix plays, and the one saved again.
    const juce::String text ("<HeadMixParams currentHRTF=\"First set\" currentHRTF=\"Second set\"/>");

    auto instance = load ("HeadMix", GetParam());
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (sampleRate, blockSize);
    restore (*instance, hostState ("HeadMix", GetParam(), stateBlock (text.toStdString())));
    process (*instance, silence());

    const auto saved = savedXml (*instance, GetParam());
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (saved->getStringAttribute ("currentHRTF"), "First set");

    int named = 0;
    for (int i = 0; i < saved->getNumAttributes(); ++i)
        named += saved->getAttributeName (i) == "currentHRTF" ? 1 : 0;
    EXPECT_EQ (named, 1);
}
