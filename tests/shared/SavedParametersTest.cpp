#include "SavedParameters.h"

#include <gtest/gtest.h>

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
