// Texts typed for a parameter's value, read by the built VST3 binaries: the same reading
// serves a value box in the plug-in's editor and a host's own parameter field. A text the
// framework reads as not-a-number must never become a value, and an editor open on the
// host's run loop must never keep the host's message thread.
#include "HostedPlugin.h"
#include "MessagePump.h"
#include "MessageThreadWatchdog.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    using namespace HostedPlugin;

    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;

    bool isNormalised (float value) { return std::isfinite (value) && value >= 0.0f && value <= 1.0f; }

    /** A text that hung a host: typed into the value box of one control and committed. */
    struct HostileEntry
    {
        const char* plugin;
        const char* parameter;  // display name
        const char* text;
        float landsAt;  // normalised: as for any text without a number, 0 limited to the range
    };

    void PrintTo (const HostileEntry& e, std::ostream* os) { *os << e.plugin << " " << e.parameter << " \"" << e.text << "\""; }

    class ValueTextReplay : public testing::TestWithParam<HostileEntry> {};
    class ValueTextReading : public testing::TestWithParam<const char*> {};
}

// The three entries that froze a host (found by driving the editors with random input):
// each spelled not-a-number into a value box with the editor open. The host's text path
// hands the text to the same reading the value box uses; the host then sets what was read
// and the control in the open editor follows it on the host's message thread.
TEST_P (ValueTextReplay, NotANumberTypedForAValueLeavesTheHostsMessageThreadFree)
{
    const auto& entry = GetParam();
    juce::String error;
    auto instance = loadBuilt (entry.plugin, Format::vst3, sampleRate, blockSize, error);
    ASSERT_NE (instance, nullptr) << error;

    EditorWindow window (*instance);
    ASSERT_NE (window.editor, nullptr);
    MessagePump::pumpMessages (100);

    auto* parameter = PluginHost::findParameter (*instance, entry.parameter);
    ASSERT_NE (parameter, nullptr) << entry.parameter;

    const auto read = parameter->getValueForText (entry.text);
    EXPECT_TRUE (isNormalised (read)) << "read as " << read;
    EXPECT_NEAR (read, entry.landsAt, 1.0e-6f);

    {
        const auto what = juce::String ("The host's message thread, after setting ") + entry.plugin + "'s "
                          + entry.parameter + " from \"" + entry.text + "\",";
        MessageThreadWatchdog watchdog (what.toStdString(), 10, 120);
        parameter->setValueNotifyingHost (read);
        MessagePump::pumpMessages (300);
    }

    EXPECT_TRUE (isNormalised (parameter->getValue())) << parameter->getValue();
}

INSTANTIATE_TEST_SUITE_P (FrozenHosts, ValueTextReplay,
                          testing::Values (HostileEntry { "EchoField", "Dry gain", "-nan", 60.0f / 72.0f },  // 0 dB of -60..12
                                           HostileEntry { "ToneShape", "EQ 3 frequency", "nan", 0.0f },   // 20 Hz, the lowest
                                           HostileEntry { "SibCut", "Threshold", "NaN", 1.0f }),           // 0 dB, the highest
                          [] (const testing::TestParamInfo<HostileEntry>& info) { return std::string (info.param.plugin); });

// Every parameter of every plug-in reads the spellings of not-a-number and infinity as a
// value within 0..1, through the reading both a value box and a host's field use.
TEST_P (ValueTextReading, EveryParameterReadsHostileTextsWithinItsRange)
{
    juce::String error;
    auto instance = loadBuilt (GetParam(), Format::vst3, sampleRate, blockSize, error);
    ASSERT_NE (instance, nullptr) << error;

    const char* const texts[] = { "nan", "-nan", "NaN", " +NAN dB", "inf", "-inf", "1e309", "-1e309", "abc", "" };

    for (auto* parameter : instance->getParameters())
        for (const char* text : texts)
        {
            const auto read = parameter->getValueForText (text);
            EXPECT_TRUE (isNormalised (read)) << parameter->getName (100) << " read \"" << text << "\" as " << read;
        }
}

INSTANTIATE_TEST_SUITE_P (EveryPlugin, ValueTextReading, testing::ValuesIn (everyPlugin()),
                          [] (const testing::TestParamInfo<const char*>& info) { return std::string (info.param); });
