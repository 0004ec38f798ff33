#include "XmlNesting.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <string>

namespace
{
    std::string repeat (const std::string& piece, int times)
    {
        std::string text;
        for (int i = 0; i < times; ++i)
            text += piece;
        return text;
    }

    /** Levels of elements (text elements not counted) in a parsed tree. */
    int depthOf (const juce::XmlElement& element)
    {
        if (element.isTextElement())
            return 0;

        int deepest = 0;
        for (auto* child : element.getChildIterator())
            deepest = std::max (deepest, depthOf (*child));
        return deepest + 1;
    }

    struct Case
    {
        const char* what;
        std::string text;
        int maxDepth;
        bool within;
    };

    void PrintTo (const Case& c, std::ostream* os) { *os << c.what; }

    // Each expectation follows from how the framework's parser reads the text: where it
    // descends, what it skips, and where its reading of an entity or a stray '<' is
    // harder to follow than it is worth (refused, whatever the depth).
    const Case cases[] = {
        { "a saved state: declaration, root, parameters", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
          "<Tree path=\"a &amp; b&#10;&quot;c&quot;\" name='x'><PARAM id=\"yaw\" value=\"0.5\"/><PARAM id=\"b\" value=\"1\"/></Tree>", 2, true },
        { "the same state one level over the bound", "<?xml version=\"1.0\"?><Tree><PARAM id=\"yaw\" value=\"0.5\"/></Tree>", 1, false },
        { "a chain at the bound", repeat ("<a>", 3) + repeat ("</a>", 3), 3, true },
        { "a chain one over the bound", repeat ("<a>", 4) + repeat ("</a>", 4), 3, false },
        { "the crafted state: 27,000 open tags", repeat ("<a>", 27000), 8, false },
        { "thousands of empty siblings", "<r>" + repeat ("<p x=\"1\" />", 5000) + "</r>", 2, true },
        { "siblings opened and closed in turn", "<r>" + repeat ("<p></p>", 5000) + "</r>", 2, true },
        { "tags inside a comment", "<r><!--" + repeat ("<a>", 50) + "--></r>", 1, true },
        { "tags inside a CDATA section", "<r><![CDATA[" + repeat ("<a>", 50) + "]]></r>", 1, true },
        { "tags and '>' inside quoted values", "<r v=\"<a><a>>\" w='\"<b>' /><s t=\"</r></r>\"/>", 1, true },
        { "a closing tag hidden in a comment", "<a><!--</a></a>--><a><a>", 2, false },
        { "a closing tag hidden in a quoted value", "<a v=\"</a></a>\"><a><a>", 2, false },
        { "a closing tag hidden in a CDATA section", "<a><![CDATA[</a>]]><a><a>", 2, false },
        { "closing tags of other names close the current element", "<a><b></c><b></c><b></c></a>", 2, true },
        { "text with entities and '>'", "<r>a &gt; b &lt; c &#60;a&#62; &#x3C;b&#X3e;</r>", 1, true },
        { "twelve decimal digits", "<r>&#000000000065;</r>", 1, true },
        { "thirteen decimal digits", "<r>&#0000000000065;</r>", 1, false },
        { "an entity that would swallow a closing quote", "<a v=\"&#x\"/>\"><a><a>", 1, false },
        { "an entity that would swallow a '<'", "<a>&#x</a><a>", 2, false },
        { "an entity whose name holds tags", "<a>&<a><a>;</a>", 2, false },
        { "a named entity other than the five", "<r>&nbsp;</r>", 1, false },
        { "a document type with entities", "<!DOCTYPE r [<!ENTITY e \"<a><a>\">]><r>&e;</r>", 1, false },
        { "a processing instruction inside the root", "<r><?pi x?>text</r>", 1, false },
        { "a comment inside a tag", "<a <!-- x -->></a>", 1, false },
        { "a gap after '<'", "< a></a>", 1, false },
        { "a closing tag before any element", "</a><a><a>", 2, false },
        { "an unterminated comment", "<r><!-- <a>", 1, false },
        { "an unterminated quoted value", "<r v=\"1", 1, false },
        { "an unterminated tag", "<r", 1, false },
        { "an unterminated closing tag", "<a></a", 1, false },
        { "an attribute without a quoted value", "<r v=1/>", 1, false },
        { "the text ends at its first zero", std::string ("<r/>\0<a><a><a>", 14), 1, true },
        { "empty text", "", 1, true },
        { "bytes that are not XML", "\xff\xfe\x01<<>>&&;", 2, false },
    };

    class XmlNestingScan : public testing::TestWithParam<Case> {};
}

TEST_P (XmlNestingScan, JudgesHowDeepTheParserWouldGo)
{
    const auto& c = GetParam();
    EXPECT_EQ (XmlNesting::isWithin (c.text.data(), c.text.size(), c.maxDepth), c.within);

    // What the scan lets through, the framework parses no deeper than the bound.
    if (c.within)
        if (auto xml = juce::parseXML (juce::String::fromUTF8 (c.text.data(), (int) c.text.size())))
            EXPECT_LE (depthOf (*xml), c.maxDepth);
}

INSTANTIATE_TEST_SUITE_P (Cases, XmlNestingScan, testing::ValuesIn (cases));

TEST (XmlNestingScan, ReadsOnlyTheLengthItIsGiven)
{
    const std::string text = "<a><a><a>";
    EXPECT_TRUE (XmlNesting::isWithin (text.data(), 3, 1));
    EXPECT_FALSE (XmlNesting::isWithin (text.data(), 6, 1));
    EXPECT_TRUE (XmlNesting::isWithin (nullptr, 0, 1));
}
