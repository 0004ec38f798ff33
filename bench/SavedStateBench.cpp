// Restoring saved states: the worst texts that pass the restore's checks, in the shared
// restore and in FieldTurn's own steps after it, and the one-pass removal of a root's
// unknown children. Reports milliseconds per restore.
#include "HidBackend.h"
#include "PluginProcessor.h"
#include "QorAudioProcessor.h"
#include "SavedParameters.h"
#include "StateBlock.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
    /** The restore's bound on a state's text, in bytes (QorAudioProcessor.cpp). */
    constexpr std::size_t boundBytes = 128 * 1024;

    /** A processor with as many parameters as the largest plug-in of the suite has (47). */
    class FortySevenParameters : public QorAudioProcessor
    {
    public:
        FortySevenParameters()
            : QorAudioProcessor (BusesProperties().withInput ("In", juce::AudioChannelSet::stereo())
                                                  .withOutput ("Out", juce::AudioChannelSet::stereo())),
              tree (*this, nullptr, "BenchParams", layout())
        {
            setSavedState (tree, {});
        }

        const juce::String getName() const override { return "Bench"; }
        juce::AudioProcessorEditor* createEditor() override { return nullptr; }

    private:
        static juce::AudioProcessorValueTreeState::ParameterLayout layout()
        {
            juce::AudioProcessorValueTreeState::ParameterLayout parameters;
            for (int i = 0; i < 47; ++i)
                parameters.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "p" + juce::String (i), 1 },
                                                                            "P" + juce::String (i),
                                                                            juce::NormalisableRange<float> (-60.0f, 12.0f, 0.1f), 0.0f));
            return parameters;
        }

        void prepare (double, int) override {}
        void processChunk (juce::AudioBuffer<float>&, ChunkPosition) override {}
        void processChunk (juce::AudioBuffer<double>&, ChunkPosition) override {}

        juce::AudioProcessorValueTreeState tree;
    };

    /** Distinct names, shortest first, as many as `attribute` (which turns a name into its
        text) fits into `bytes`, in descending order: each one the parser meets goes to the
        front of its sorted array of names. */
    std::string descendingNames (std::size_t bytes, std::string (*attribute) (const std::string&),
                                 const std::string& prefix = {})
    {
        const std::string starts = ":ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
        const std::string rest = "-.0123456789" + starts;

        std::vector<std::string> names, shorter { "" };
        std::size_t used = 0;

        for (int length = 1; used < bytes; ++length)
        {
            std::vector<std::string> longer;
            for (const auto& prefix : shorter)
                for (char c : (length == 1 ? starts : rest))
                {
                    const auto name = prefix + c;
                    longer.push_back (name);
                    if (used + attribute (prefix + name).size() <= bytes)
                    {
                        used += attribute (prefix + name).size();
                        names.push_back (name);
                    }
                    else
                    {
                        used = bytes;
                    }
                }
            shorter = std::move (longer);
        }

        std::sort (names.begin(), names.end(), std::greater<>());
        std::string text;
        for (const auto& name : names)
            text += attribute (prefix + name);
        return text;
    }

    std::string attributeText (const std::string& name) { return name + "=\"\""; }
    std::string elementText (const std::string& name) { return "<" + name + "/>"; }

    /** A root text of `fill` between `head` and `tail`, repeated to the bound. */
    std::string upToBound (const std::string& head, const std::string& piece, const std::string& tail)
    {
        std::string text = head;
        while (text.size() + piece.size() + tail.size() <= boundBytes)
            text += piece;
        return text + tail;
    }

    /** A HID bus without devices, so that FieldTurn looks for no tracker. */
    class NoHidDevices : public HidBackend
    {
    public:
        std::vector<DeviceInfo> enumerate() override { return {}; }
        Device* open (std::uint16_t, std::uint16_t) override { return nullptr; }
        int setNonBlocking (Device*, bool) override { return -1; }
        int read (Device*, unsigned char*, std::size_t) override { return -1; }
        void close (Device*) override {}

    protected:
        void initLibrary() override {}
        void exitLibrary() override {}
    };

    /** Restores `text` into `processor`, whose tree type is `type`, once per run. */
    void restoreInto (benchmark::State& state, juce::AudioProcessor& processor, const std::string& type, const std::string& text)
    {
        const auto crafted = stateBlock (text);
        const auto plain = stateBlock ("<" + type + "/>");

        if (text.size() > boundBytes)
            state.SkipWithError ("beyond the bound");

        for (auto _ : state)
        {
            // The names of the last run leave the process-wide pool, so each run adds them anew.
            state.PauseTiming();
            processor.setStateInformation (plain.getData(), (int) plain.getSize());
            juce::StringPool::getGlobalPool().garbageCollect();
            state.ResumeTiming();

            processor.setStateInformation (crafted.getData(), (int) crafted.getSize());
        }

        state.counters["bytes"] = (double) text.size();
    }

    void restore (benchmark::State& state, const std::string& text)
    {
        juce::ScopedJuceInitialiser_GUI juce;
        FortySevenParameters processor;
        restoreInto (state, processor, "BenchParams", text);
    }

    void BM_RestoreNamesOnAChild (benchmark::State& state)
    {
        restore (state, "<BenchParams><x " + descendingNames (boundBytes - 32, attributeText) + "/></BenchParams>");
    }

    void BM_RestoreNamesOnTheRoot (benchmark::State& state)
    {
        restore (state, "<BenchParams " + descendingNames (boundBytes - 32, attributeText) + "/>");
    }

    void BM_RestoreNamesOnTheRootInFieldTurn (benchmark::State& state)
    {
        // The same root in FieldTurn, whose own restore step looks among the root's
        // attributes for its tracker switch, named in any letter case.
        juce::ScopedJuceInitialiser_GUI juce;
        FieldTurnAudioProcessor processor (std::make_shared<NoHidDevices>());
        const auto names = descendingNames (boundBytes - 32, attributeText);
        restoreInto (state, processor, "FieldTurnParams", "<FieldTurnParams " + names + "/>");
        state.counters["attributes"] = (double) std::count (names.begin(), names.end(), '=');
    }

    void BM_RestoreElementNames (benchmark::State& state)
    {
        restore (state, "<BenchParams>" + descendingNames (boundBytes - 32, elementText) + "</BenchParams>");
    }

    void BM_RestoreNamesOnTheRootOfTwentyStatesInARow (benchmark::State& state)
    {
        // A project's crafted states restored one after another, as when it loads, each
        // with names of its own that sort before those of the states before it: what one
        // restore adds to the process-wide string pool is not there for the next to pay for.
        juce::ScopedJuceInitialiser_GUI juce;
        FortySevenParameters processor;
        std::vector<juce::MemoryBlock> states;
        for (int i = 0; i < 20; ++i)
            states.push_back (stateBlock ("<BenchParams " + descendingNames (boundBytes - 32, attributeText,
                                                                             std::string (1, (char) ('t' - i)))
                                          + "/>"));

        for (auto _ : state)
        {
            state.PauseTiming();
            juce::StringPool::getGlobalPool().garbageCollect();
            state.ResumeTiming();

            for (const auto& block : states)
                processor.setStateInformation (block.getData(), (int) block.getSize());
        }
    }

    void BM_RestoreEmptyUnknownChildren (benchmark::State& state)
    {
        restore (state, upToBound ("<BenchParams>", "<a/>", "</BenchParams>"));
    }

    void BM_RestoreOneParameterGivenOverAndOver (benchmark::State& state)
    {
        restore (state, upToBound ("<BenchParams>", "<PARAM id=\"p1\" value=\"1\"/>", "</BenchParams>"));
    }

    void BM_RestoreAValueOfCharacterReferences (benchmark::State& state)
    {
        // The parser grows an attribute's value to the exact size of each character a
        // reference adds, copying it every time.
        restore (state, upToBound ("<BenchParams><x v=\"", "&#1114111;", "\"/></BenchParams>"));
    }

    void BM_SaveAfterNamesOnTheRoot (benchmark::State& state)
    {
        // The save after a restore of a root of thousands of names, which the framework
        // would write each after a search of those before it, were they kept.
        juce::ScopedJuceInitialiser_GUI juce;
        FortySevenParameters processor;
        const auto crafted = stateBlock ("<BenchParams " + descendingNames (boundBytes - 32, attributeText) + "/>");
        processor.setStateInformation (crafted.getData(), (int) crafted.getSize());

        for (auto _ : state)
        {
            juce::MemoryBlock saved;
            processor.getStateInformation (saved);
            benchmark::DoNotOptimize (saved.getData());
        }
    }

    void BM_KeepOnePerKnownIdOf100000ParametersAnd100000Unknown (benchmark::State& state)
    {
        // A state of 100,000 empty PARAM and 100,000 unknown children (1.2 MB), parsed:
        // the restore refuses it for its size, so the removal is timed on its own.
        std::string text = "<BenchParams>";
        for (int i = 0; i < 100000; ++i)
            text += "<PARAM/><u/>";
        text += "</BenchParams>";

        for (auto _ : state)
        {
            state.PauseTiming();
            auto root = juce::parseXML (text);
            state.ResumeTiming();

            SavedParameters::keepOnePerKnownId (*root, [] (const juce::String& id) { return id == "p1"; });

            state.PauseTiming();
            root.reset();
            state.ResumeTiming();
        }
    }
}

BENCHMARK (BM_RestoreNamesOnAChild)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_RestoreNamesOnTheRoot)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_RestoreNamesOnTheRootInFieldTurn)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_RestoreElementNames)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_RestoreNamesOnTheRootOfTwentyStatesInARow)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (BM_RestoreEmptyUnknownChildren)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_RestoreOneParameterGivenOverAndOver)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_RestoreAValueOfCharacterReferences)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_SaveAfterNamesOnTheRoot)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_KeepOnePerKnownIdOf100000ParametersAnd100000Unknown)->Unit (benchmark::kMillisecond);
BENCHMARK_MAIN();
