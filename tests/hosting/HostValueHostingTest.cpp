// Values a host hands the built VST3 and LV2 binaries for their parameters: on every path a
// host sets a parameter by, a value that is not a number is no value (the parameter keeps
// the one it had), an infinity ends at the range's limit, and the saved state holds
// numbers only; an editor open meanwhile leaves the host's message thread free.
#include "DirectLv2.h"
#include "DirectVst3.h"
#include "HostedPlugin.h"
#include "MessagePump.h"
#include "MessageThreadWatchdog.h"
#include "SignalGenerators.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>

namespace
{
    using namespace HostedPlugin;

    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 256;
    constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
    constexpr double infinity = std::numeric_limits<double>::infinity();

    /** Each parameter's saved value by its id; NaN where the text is no whole finite number. */
    using SavedValues = std::map<std::string, double>;

    SavedValues savedValues (const juce::XmlElement* xml)
    {
        SavedValues values;

        if (xml != nullptr)
            for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
                values[param->getStringAttribute ("id").toStdString()] = savedNumber (param->getStringAttribute ("value")).value_or (notANumber);

        return values;
    }

    SavedValues savedValues (const juce::MemoryBlock& state)
    {
        return savedValues (juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize()).get());
    }

    /** The entries of `actual` that differ from `expected` (a NaN differs from all), or "". */
    std::string differences (const SavedValues& expected, const SavedValues& actual)
    {
        std::ostringstream out;

        for (const auto& [id, value] : actual)
        {
            const auto e = expected.find (id);
            if (e == expected.end() || ! (e->second == value))
                out << id << " saved " << value << " for " << (e == expected.end() ? notANumber : e->second) << "; ";
        }

        if (expected.size() != actual.size())
            out << actual.size() << " values saved for " << expected.size();

        return out.str();
    }

    /** The entries of `values` that are not numbers, or "". */
    std::string notNumbers (const SavedValues& values)
    {
        std::string out;

        for (const auto& [id, value] : values)
            if (std::isnan (value))
                out += id + " ";

        return out;
    }

    std::string describe (double value)
    {
        return std::isnan (value) ? "NaN" : value > 0.0 ? "+inf" : "-inf";
    }

    class HostValueVst3 : public testing::TestWithParam<const char*> {};
    class HostValueLv2 : public testing::TestWithParam<const char*> {};
    class HostValueWithEditor : public testing::TestWithParam<Target> {};
}

// A VST3 host hands a normalised value to the edit controller (setParamNormalized, which
// it reads back with getParamNormalized) or to the component as a point of process()'s
// input parameter changes. Through each, to every parameter (the wrapper's bypass too):
// NaN leaves the parameter where it was, +inf and -inf put it where 1 and 0 do, and the
// saved state holds numbers only. (No audio runs here, so the rest of the saved state
// stays as it was too.)
TEST_P (HostValueVst3, NotANumberFromTheControllerOrAProcessQueueIsRefusedAndInfinitiesEndAtTheRange)
{
    const juce::String name (GetParam());
    juce::String error;
    auto plugin = DirectVst3::load (artefacts (name, Format::vst3).getChildFile (name + ".vst3"), error);
    ASSERT_NE (plugin, nullptr) << error;
    ASSERT_TRUE (plugin->setUp (sampleRate, blockSize) && plugin->setActive (true)) << "set-up or activation refused";
    ASSERT_FALSE (plugin->parameters().empty());

    enum class Path { controller, processQueue };

    for (auto path : { Path::controller, Path::processQueue })
    {
        const char* pathName = path == Path::controller ? "setParamNormalized" : "a process() queue point";

        for (const auto& parameter : plugin->parameters())
        {
            const auto id = parameter.id;
            const auto hand = [&] (double value)
            {
                if (path == Path::controller)
                    plugin->setNormalized (id, value);
                else
                    plugin->process (id, value);

                return savedValues (plugin->getState());
            };

            const auto where = (" " + parameter.title + " through " + pathName).toStdString();
            const auto top = hand (1.0);
            const auto bottom = hand (0.0);
            const auto middle = hand (0.5);
            ASSERT_EQ (notNumbers (top) + notNumbers (bottom) + notNumbers (middle), "") << where;

            for (const auto [value, expected, normalised] : { std::tuple (notANumber, &middle, 0.5),
                                                               std::tuple (infinity, &top, 1.0),
                                                               std::tuple (-infinity, &bottom, 0.0) })
            {
                EXPECT_EQ (differences (*expected, hand (value)), "") << describe (value) << where;

                // The controller answers at once for what it was handed itself.
                if (path == Path::controller)
                    EXPECT_EQ (plugin->getNormalized (id), normalised) << describe (value) << where;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P (EveryPlugin, HostValueVst3, testing::ValuesIn (everyPlugin()), pluginName);

// An LV2 host sets a parameter by a patch:Set on the control port, in the parameter's own
// units. To every parameter: NaN leaves it where it was, +inf and -inf put it at the
// maximum and minimum the bundle declares, and every saved value is a number within the
// range declared for it. (Only the parameter handed the value is compared: blocks run
// here, and with a tap synchronised to the tempo EchoField sets that tap's time itself,
// from its message thread.)
TEST_P (HostValueLv2, NotANumberInAPatchSetIsRefusedAndInfinitiesEndAtTheRange)
{
    const juce::String name (GetParam());
    juce::String error;
    auto plugin = DirectLv2::load (artefacts (name, Format::lv2).getChildFile (name + ".lv2"),
                                   "https://qorplugins.com/plugins/" + name.toLowerCase(), sampleRate, blockSize, error);
    ASSERT_NE (plugin, nullptr) << error;

    const auto outOfRange = [&] (const SavedValues& values)
    {
        std::string out;
        for (const auto& p : plugin->parameters())
        {
            const auto v = values.find (p.id.toStdString());
            if (v == values.end() || ! (v->second >= p.minimum && v->second <= p.maximum))
                out += p.id.toStdString() + " ";
        }
        return out;
    };

    for (const auto& parameter : plugin->parameters())
    {
        const auto id = parameter.id.toStdString();
        const auto set = [&] (double value)
        {
            plugin->runWithPatchSet (parameter.id, (float) value);
            const auto values = savedValues (plugin->pluginState());
            EXPECT_EQ (outOfRange (values), "") << describe (value) << " to " << id;
            return values.count (id) != 0 ? values.at (id) : notANumber;
        };

        const double middle = set (0.5 * (parameter.minimum + parameter.maximum));
        ASSERT_TRUE (std::isfinite (middle)) << id;

        EXPECT_EQ (set (notANumber), middle) << "NaN to " << id;

        for (const auto [value, end] : { std::pair (infinity, parameter.maximum), std::pair (-infinity, parameter.minimum) })
            EXPECT_NEAR (set (value), end, 1.0e-6 * std::max (1.0, std::abs (end))) << describe (value) << " to " << id;
    }
}

INSTANTIATE_TEST_SUITE_P (EveryPlugin, HostValueLv2, testing::ValuesIn (everyPlugin()), pluginName);

// A host of the framework's own, with the plug-in's editor open on its run loop, sets every
// parameter to NaN: VST3 hands it to the edit controller at once and to the component in
// the next block, LV2 in a patch:Set of the next block. The controls in the editor must
// never receive it (a slider holding NaN notifies itself for ever on the host's message
// thread), and the plug-in keeps every value.
TEST_P (HostValueWithEditor, NotANumberForEveryParameterLeavesTheHostsMessageThreadFree)
{
    const auto target = GetParam();
    juce::String error;
    auto instance = loadBuilt (target.name, target.format, sampleRate, blockSize, error);
    ASSERT_NE (instance, nullptr) << error;
    instance->prepareToPlay (sampleRate, blockSize);

    EditorWindow window (*instance);
    ASSERT_NE (window.editor, nullptr);
    MessagePump::pumpMessages (100);

    const auto before = savedValues (savedXml (*instance, target.format).get());
    ASSERT_FALSE (before.empty());

    {
        const auto what = std::string ("The host's message thread, after setting every parameter of ") + target.name + " "
                          + formatLabel (target.format) + " to NaN,";
        MessageThreadWatchdog watchdog (what, 10, 120);

        // The framework's LV2 host checks that a normalised value lies in 0..1 as it makes
        // the plain value it sends; NaN fails the check, and the host sends it all the same.
        std::optional<HostCheckTolerated> tolerated;
        if (target.format == Format::lv2)
            tolerated.emplace ("juce_NormalisableRange.h");

        for (auto* parameter : instance->getParameters())
            parameter->setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());

        MessagePump::pumpMessages (200);

        auto buffer = Signals::noise (juce::jmax (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels()), blockSize);
        juce::MidiBuffer midi;
        for (int block = 0; block < 2; ++block)
            instance->processBlock (buffer, midi);

        MessagePump::pumpMessages (300);
    }

    EXPECT_EQ (differences (before, savedValues (savedXml (*instance, target.format).get())), "");
}

INSTANTIATE_TEST_SUITE_P (Binaries, HostValueWithEditor, testing::ValuesIn (everyBinary()), targetName);
