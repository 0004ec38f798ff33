// Texts typed for a parameter's value, read by the built VST3 binaries: the same reading
// serves a value box in the plug-in's editor and a host's own parameter field. A text the
// framework reads as not-a-number must never become a value, an editor open on the host's
// run loop must never keep the host's message thread, and a value's own text reads back as
// that value.
#include "HostedPlugin.h"
#include "MessagePump.h"
#include "MessageThreadWatchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
    using namespace HostedPlugin;

    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;

    bool isNormalised (float value) { return std::isfinite (value) && value >= 0.0f && value <= 1.0f; }

    /** One unit of the last digit a number's text shows: 0.001 for "6898.741", 1 for "12". */
    double lastDigitUnit (const juce::String& text)
    {
        const int point = text.indexOfChar ('.');
        return point < 0 ? 1.0 : std::pow (10.0, -(text.length() - 1 - point));
    }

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
    class ValueTextRoundTrip : public testing::TestWithParam<const char*> {};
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

// A host's parameter field shows a value's text and hands the text back when the user
// leaves it (VST3: getParamStringByValue, then getParamValueByString; an LV2 host makes
// and reads its texts itself, from the numbers and the labels the bundle lists). For every
// parameter of every plug-in, at every 72nd of its range (which meets every step of the
// settings with 2, 3, 4, 9 or 10 of them, whether or not the host is told of the steps),
// at each step the host is told of and at its default, the text of a value, read back,
// shows the same text: words exactly, a number to its last digit, or within a millionth
// where that digit is finer than the single-precision values on the way can carry
// (ToneShape's band frequencies, in steps of 0.001 Hz, come back a step or two beside
// themselves above some 5 kHz).
TEST_P (ValueTextRoundTrip, EveryParametersValueTextReadsBackAsTheSameText)
{
    juce::String error;
    auto instance = loadBuilt (GetParam(), Format::vst3, sampleRate, blockSize, error);
    ASSERT_NE (instance, nullptr) << error;

    for (auto* parameter : instance->getParameters())
    {
        std::vector<float> values { parameter->getDefaultValue() };
        for (int i = 0; i <= 72; ++i)
            values.push_back ((float) i / 72.0f);

        const int steps = parameter->getNumSteps();

        if (steps >= 2 && steps <= 1000)
            for (int i = 0; i < steps; ++i)
                values.push_back ((float) i / (float) (steps - 1));

        for (const float value : values)
        {
            const auto text = parameter->getText (value, 1024);
            const auto readBack = parameter->getValueForText (text);
            const auto again = parameter->getText (readBack, 1024);
            const auto number = savedNumber (text), numberAgain = savedNumber (again);
            const auto where = parameter->getName (100) + " at " + juce::String (value) + " read \"" + text + "\" as "
                               + juce::String (readBack);

            if (number && numberAgain)
                EXPECT_NEAR (*numberAgain, *number, std::max (1.5 * lastDigitUnit (text), 1.0e-6 * std::abs (*number))) << where;
            else
                EXPECT_EQ (again, text) << where;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (EveryPlugin, ValueTextRoundTrip, testing::ValuesIn (everyPlugin()),
                          [] (const testing::TestParamInfo<const char*>& info) { return std::string (info.param); });
