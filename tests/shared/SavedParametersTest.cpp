#include "SavedParameters.h"

#include <gtest/gtest.h>

#include "StubProcessor.h"

#include <random>
#include <vector>

TEST (SavedParameters, KeepsTheLastPARAMOfEachKnownIdInItsPlaceAndNothingElse)
{
    // The root as the framework's parser reads it. Known ids: a, b and c.
    const auto root = juce::parseXML (
        "<Root>"
        "<PARAM id=\"a\" value=\"1\"/>"              // 0: a later one names a
        "<Other id=\"b\" value=\"1\"/>"              // 1: not a PARAM
        "<PARAM id=\"unknown\" value=\"1\"/>"        // 2: an unknown id
        "<PARAM value=\"1\"/>"                       // 3: no id
        "<PARAM id=\"b\" value=\"2\"/>"              // 4: kept
        "text between"                               // 5: a text element
        "<param id=\"c\" value=\"1\"/>"              // 6: the tag in other letter case
        "<PARAM id=\"a\" value=\"3\"/>"              // 7: kept, the last a
        "<PARAM id=\"\" value=\"1\"/>"               // 8: an empty id
        "<PARAM id=\"c\" value=\"4\"><x/></PARAM>"   // 9: kept, with what it holds
        "<PARAM id=\"A\" value=\"1\"/>"              // 10: ids are exact
        "</Root>");
    ASSERT_NE (root, nullptr);

    std::vector<juce::XmlElement*> children;
    for (auto* child : root->getChildIterator())
        children.push_back (child);
    ASSERT_EQ (children.size(), 11u);

    SavedParameters::keepOnePerKnownId (*root, [] (const juce::String& id) { return id == "a" || id == "b" || id == "c"; });

    std::vector<juce::XmlElement*> kept;
    for (auto* child : root->getChildIterator())
        kept.push_back (child);

    EXPECT_EQ (kept, (std::vector<juce::XmlElement*> { children[4], children[7], children[9] }));
    EXPECT_EQ (root->getChildElement (2)->getNumChildElements(), 1);
}

namespace
{
    /** A processor whose only part is a parameter tree of "a" and "b" (0 to 100, 0 by default). */
    class TwoParameters : public StubProcessor
    {
    public:
        TwoParameters() : tree (*this, nullptr, "Root", layout()) {}

        juce::AudioProcessorValueTreeState tree;

    private:
        static juce::AudioProcessorValueTreeState::ParameterLayout layout()
        {
            juce::AudioProcessorValueTreeState::ParameterLayout parameters;
            for (const auto* id : { "a", "b" })
                parameters.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, id,
                                                                            juce::NormalisableRange<float> (0.0f, 100.0f), 0.0f));
            return parameters;
        }
    };
}

TEST (SavedParameters, TheKeptPARAMIsTheOneTheFrameworksTreeRestores)
{
    // Random roots of PARAM children naming "a", "b", an unknown id or none, in any order
    // and number, each with a value of its own. The framework's tree restored from the
    // whole root holds, for each parameter, the value of the one child kept, or the
    // default when none is.
    std::mt19937 random (5);
    TwoParameters processor;

    for (int trial = 0; trial < 200; ++trial)
    {
        juce::XmlElement root ("Root");
        const int children = std::uniform_int_distribution<int> (0, 8) (random);

        for (int i = 0; i < children; ++i)
        {
            auto* child = root.createNewChildElement ("PARAM");
            const int which = std::uniform_int_distribution<int> (0, 3) (random);
            if (which < 3)
                child->setAttribute ("id", juce::StringArray { "a", "b", "c" }[which]);
            child->setAttribute ("value", i + 1);
        }

        SCOPED_TRACE (root.toString (juce::XmlElement::TextFormat().singleLine()));

        // Another value first, so that a parameter the tree leaves alone shows.
        for (const auto* id : { "a", "b" })
            processor.tree.getParameter (id)->setValueNotifyingHost (1.0f);
        processor.tree.replaceState (juce::ValueTree::fromXml (root));

        auto kept = root;
        SavedParameters::keepOnePerKnownId (kept, [&processor] (const juce::String& id) { return processor.tree.getParameter (id) != nullptr; });

        for (const auto* id : { "a", "b" })
        {
            int named = 0;
            for (auto* child : kept.getChildIterator())
                if (child->getStringAttribute ("id") == id)
                {
                    ++named;
                    EXPECT_EQ (processor.tree.getRawParameterValue (id)->load(), (float) child->getIntAttribute ("value")) << id;
                }

            EXPECT_LE (named, 1) << id;
            if (named == 0)
                EXPECT_EQ (processor.tree.getRawParameterValue (id)->load(), 0.0f) << id << " takes its default";
        }
    }
}
