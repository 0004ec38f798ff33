#include "SavedParameters.h"

#include <gtest/gtest.h>

#include "QorAudioProcessor.h"
#include "StateBlock.h"
#include "StubProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <random>
#include <regex>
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

TEST (SavedParameters, AnAttributeIsFoundByItsNameInAnyLetterCaseWhereverItStands)
{
    struct Case { const char* xml; bool found; };
    const Case cases[] = {
        { "<r/>", false },
        { "<r enableConnection=\"0\"/>", true },
        { "<r a=\"1\" ENABLECONNECTION=\"\" b=\"2\"/>", true },
        { "<r a=\"1\" b=\"2\" enableconnection=\"x\"/>", true },
        { "<r a=\"1\" a=\"2\" enableConnection=\"x\"/>", true },
        { "<r xenableConnection=\"1\" enableConnectionx=\"1\" base64:enableConnection=\"1\"/>", false },
        { "<r a=\"1\"><enableConnection enableConnection=\"1\"/></r>", false },
    };

    for (const auto& c : cases)
    {
        const auto element = juce::parseXML (c.xml);
        ASSERT_NE (element, nullptr) << c.xml;
        EXPECT_EQ (SavedParameters::hasAttributeIgnoringCase (*element, "enableConnection"), c.found) << c.xml;
    }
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

namespace
{
    struct Range
    {
        const char* id;
        double low, high, defaultValue;
    };

    const Range ranges[] = { { "a", -50.0, 50.0, 10.0 }, { "b", 0.0, 1.0, 0.25 } };

    juce::AudioProcessorValueTreeState::ParameterLayout layout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout parameters;
        for (const auto& range : ranges)
            parameters.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { range.id, 1 }, range.id,
                                                                        juce::NormalisableRange<float> ((float) range.low, (float) range.high),
                                                                        (float) range.defaultValue));
        return parameters;
    }

    /** A processor of the suite with its shared restore: the parameters of `ranges` and
        the extra property "extra" ("none" by default). */
    class Restorer : public QorAudioProcessor
    {
    public:
        Restorer() : tree (*this, nullptr, "Root", layout()) { setSavedState (tree, { { "extra", "none" } }); }

        juce::AudioProcessorValueTreeState tree;

        const juce::String getName() const override { return "Restorer"; }
        juce::AudioProcessorEditor* createEditor() override { return nullptr; }

    private:
        void prepare (double, int) override {}
        void processChunk (juce::AudioBuffer<float>&, ChunkPosition) override {}
        void processChunk (juce::AudioBuffer<double>&, ChunkPosition) override {}
    };

    /** A plain framework tree of the same parameters, restored the framework's own way. */
    class FrameworkTree : public StubProcessor
    {
    public:
        FrameworkTree() : tree (*this, nullptr, "Root", layout()) {}

        juce::AudioProcessorValueTreeState tree;
    };

    /** The number in `text` when it is, whitespace around it aside, one whole finite
        decimal number: sign, digits with at most one point (at least one digit), an
        optional exponent. */
    std::optional<double> wholeDecimal (const juce::String& text)
    {
        static const std::regex decimal (R"(\s*[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?\s*)");
        const auto s = text.toStdString();

        if (! std::regex_match (s, decimal))
            return std::nullopt;

        const double value = std::strtod (s.c_str(), nullptr);
        return std::isfinite (value) ? std::optional<double> (value) : std::nullopt;
    }

    juce::String base64Of (const juce::String& text)
    {
        return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()).toBase64Encoding();
    }

    /** A saved root as markup pieces, so that it can hold what no XmlElement writes:
        attributes given twice, "base64:" names, text and children inside a PARAM. */
    struct Markup
    {
        using Attributes = std::vector<std::pair<juce::String, juce::String>>;

        struct Child
        {
            juce::String tag;  // empty: `inside` is text between the root's children
            Attributes attributes;
            juce::String inside;
        };

        Attributes rootAttributes;
        std::vector<Child> children;

        static juce::String attributesText (const Attributes& attributes)
        {
            juce::String text;
            for (const auto& [name, value] : attributes)
                text << " " << name << "=\"" << value << "\"";
            return text;
        }

        juce::String text() const
        {
            juce::String text = "<Root" + attributesText (rootAttributes) + ">";

            for (const auto& child : children)
            {
                if (child.tag.isEmpty())
                    text << child.inside;
                else if (child.inside.isEmpty())
                    text << "<" << child.tag << attributesText (child.attributes) << "/>";
                else
                    text << "<" << child.tag << attributesText (child.attributes) << ">" << child.inside << "</" << child.tag << ">";
            }

            return text + "</Root>";
        }
    };

    /** Random roots from tables of what a saved child can be, and mutations of them. */
    class RootGenerator
    {
    public:
        explicit RootGenerator (unsigned seed) : random (seed) {}

        Markup next()
        {
            Markup root;

            for (int i = pick (3); i > 0; --i)
                root.rootAttributes.push_back (pick ({ std::pair<juce::String, juce::String> { "extra", "one" },
                                                       { "extra", "two" },
                                                       { "base64:extra", base64Of ("three") },
                                                       { "base64:extra", "-1." },
                                                       { "base64:other", "-7.5" },
                                                       { "other", "1" } }));

            for (int i = pick (7); i > 0; --i)
                root.children.push_back (pick (5) == 0 ? Markup::Child { {}, {}, pick ({ "text", " ", "&amp;" }) } : child());

            for (int i = pick (4); i > 0; --i)
                mutate (root);

            return root;
        }

    private:
        std::mt19937 random;

        int pick (int count) { return std::uniform_int_distribution<int> (0, count - 1) (random); }

        template <typename T>
        T pick (std::initializer_list<T> items) { return *(items.begin() + pick ((int) items.size())); }

        juce::String id() { return pick<juce::String> ({ "a", "b", "a", "b", "c", "", "A", " a" }); }

        juce::String value()
        {
            return pick<juce::String> ({ "7", "-12.5", "+3", "1e-4", ".5", "7.", "  8 ", "0.75", "150", "-150",
                                         "1e999", "-1e999", "nan", "NaN", "inf", "-inf", "abc", "12abc", "",
                                         "-", "1e", "1.0.0", "--1", "0x10", "+-1" });
        }

        /** An attribute that makes the child another reading: a second id or value, a
            "base64:" form of either (of an id, of a value or of the text "3.xyz"), or an
            unrelated one. */
        std::pair<juce::String, juce::String> extraAttribute()
        {
            switch (pick (6))
            {
                case 0:  return { "id", id() };
                case 1:  return { "value", value() };
                case 2:  return { "base64:id", pick (2) == 0 ? base64Of (id()) : juce::String ("3.xyz") };
                case 3:  return { "base64:value", base64Of (value()) };
                case 4:  return { "base64:id", base64Of (pick<juce::String> ({ "a", "b" })) };
                default: return { "x", "1" };
            }
        }

        Markup::Child child()
        {
            Markup::Child child { pick<juce::String> ({ "PARAM", "PARAM", "PARAM", "PARAM", "param", "Param", "PARAL", "Other" }), {}, {} };

            if (pick (8) != 0)
                child.attributes.push_back ({ "id", id() });
            if (pick (8) != 0)
                child.attributes.push_back ({ "value", value() });

            for (int i = pick (3); i > 0; --i)
            {
                const auto at = child.attributes.begin() + pick ((int) child.attributes.size() + 1);
                child.attributes.insert (at, extraAttribute());
            }

            if (pick (4) == 0)
                child.inside = pick<juce::String> ({ "<x/>", "text", "<PARAM id=\"a\" value=\"3\"/>", "t<y id=\"b\" value=\"1\"/>u" });

            return child;
        }

        void mutate (Markup& root)
        {
            if (root.children.empty())
                return;

            auto& child = root.children[(size_t) pick ((int) root.children.size())];

            switch (pick (5))
            {
                case 0:  // the tag in another letter case
                    child.tag = pick ({ child.tag.toLowerCase(), child.tag.toUpperCase(),
                                        child.tag.substring (0, 1).toUpperCase() + child.tag.substring (1).toLowerCase() });
                    break;

                case 1:  // an attribute's name behind "base64:", its text encoded or as it was
                    if (! child.attributes.empty())
                    {
                        auto& attribute = child.attributes[(size_t) pick ((int) child.attributes.size())];
                        attribute.first = "base64:" + attribute.first;
                        if (pick (2) == 0)
                            attribute.second = base64Of (attribute.second);
                    }
                    break;

                case 2:  // a child given twice
                    root.children.push_back (child);
                    break;

                case 3:  // the last child first
                    std::rotate (root.children.begin(), root.children.end() - 1, root.children.end());
                    break;

                default:  // the attributes in reverse order
                    std::reverse (child.attributes.begin(), child.attributes.end());
                    break;
            }
        }
    };

    /** Copies `from`'s attributes to `to`, less those named "base64:...", of a name given
        twice the first. */
    void copyPlainAttributes (const juce::XmlElement& from, juce::XmlElement& to)
    {
        for (int i = 0; i < from.getNumAttributes(); ++i)
            if (const auto name = from.getAttributeName (i); ! name.startsWith ("base64:") && ! to.hasAttribute (name))
                to.setAttribute (name, from.getAttributeValue (i));
    }

    /** `root` as the framework's tree would restore it, less the restore's deliberate
        differences: only PARAM children (the plug-ins' own restore steps read those only),
        and attributes named "base64:..." are nothing (the framework's tree reads
        "base64:id" holding text with a point as a binary id, ahead of a later plain "id",
        and decodes such an attribute into a block of the length its text claims, throwing
        for a negative one; the suite never saves binary data, and the restore and the
        plug-ins read the attributes named "id" and "value"). What a child holds inside
        names no parameter for either, and the framework's tree has no text elements. */
    juce::XmlElement frameworkReadable (const juce::XmlElement& root)
    {
        juce::XmlElement readable (root.getTagName());
        copyPlainAttributes (root, readable);

        for (const auto* child : root.getChildIterator())
        {
            if (child->getTagName() != "PARAM")
                continue;

            copyPlainAttributes (*child, *readable.createNewChildElement ("PARAM"));
        }

        return readable;
    }
}

TEST (SavedParameters, TheRestoreReadsEachParameterAsTheFrameworksTreeDoesFromAnyRoot)
{
    // Random and mutated roots: tags in any letter case, ids and values given twice or as
    // "base64:" attributes in any order, missing or empty ids, text and children inside a
    // PARAM, unknown ids, values of every kind. For each, the suite's restore and the
    // framework's own tree (restored from the root less the restore's deliberate
    // differences, see frameworkReadable) must take each parameter from the same child,
    // and the extra property from the same attribute;
    // the restored value is then that child's value when it is one whole finite number
    // (held to the range), the default otherwise or when no child names the parameter.
    // The framework's tree, for comparison, keeps the value it had for a parameter no
    // child names and reads a value's leading number.
    RootGenerator generator (2024);
    Restorer restorer;
    FrameworkTree framework;

    for (int trial = 0; trial < 5000; ++trial)
    {
        const auto text = generator.next().text();
        SCOPED_TRACE (text);
        const auto root = juce::parseXML (text);
        ASSERT_NE (root, nullptr);

        // Values off every default first, so that a parameter the restore leaves alone shows.
        restorer.tree.getParameter ("a")->setValueNotifyingHost (0.9f);
        restorer.tree.getParameter ("b")->setValueNotifyingHost (0.9f);
        restorer.tree.state.setProperty ("extra", "before", nullptr);

        const auto block = stateBlock (text.toStdString());
        restorer.setStateInformation (block.getData(), (int) block.getSize());

        // The framework's reading: its tree restored from the readable root, and the child
        // it takes for each parameter (every child in order, the last naming it).
        // The framework's tree takes a value that is no finite number as it is (and
        // asserts on it), so it is given the children with such values left out; which
        // child names a parameter is unchanged by that.
        const auto readable = juce::ValueTree::fromXml (frameworkReadable (*root));
        EXPECT_EQ (restorer.tree.state.getProperty ("extra"), readable.getProperty ("extra", "none"))
            << restorer.tree.state.getProperty ("extra").toString().toStdString();

        auto numbersOnly = readable.createCopy();
        for (auto child : numbersOnly)
            if (! wholeDecimal (child.getProperty ("value").toString()).has_value())
                child.removeProperty ("value", nullptr);
        for (const auto* id : { "a", "b" })
            framework.tree.getParameter (id)->setValueNotifyingHost (0.9f);
        framework.tree.replaceState (numbersOnly);

        for (const auto& range : ranges)
        {
            SCOPED_TRACE (range.id);
            juce::ValueTree taken;
            for (const auto& child : readable)
                if (child.getProperty ("id").toString() == range.id)
                    taken = child;

            const auto number = taken.isValid() ? wholeDecimal (taken.getProperty ("value").toString()) : std::nullopt;
            const double expected = number.has_value() ? juce::jlimit (range.low, range.high, *number) : range.defaultValue;
            const double restored = restorer.tree.getRawParameterValue (range.id)->load();
            const double tolerance = 1.0e-5 * (range.high - range.low);

            ASSERT_TRUE (std::isfinite (restored));
            EXPECT_GE (restored, range.low);
            EXPECT_LE (restored, range.high);
            EXPECT_NEAR (restored, expected, tolerance);

            // Where the child's value is a number inside the range, the framework's tree
            // restored the same from it: the child taken above is the tree's own.
            if (number.has_value() && *number >= range.low && *number <= range.high)
                EXPECT_NEAR (framework.tree.getRawParameterValue (range.id)->load(), *number, tolerance) << "the framework's tree";
        }

        // Saved again, the state holds each parameter once, as a PARAM whose id and value
        // are plain.
        juce::MemoryBlock saved;
        restorer.getStateInformation (saved);
        const auto again = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
        ASSERT_NE (again, nullptr);
        EXPECT_EQ (again->getNumChildElements(), 2);
        for (const auto* child : again->getChildIterator())
            EXPECT_TRUE (child->getTagName() == "PARAM" && child->getNumAttributes() == 2 && child->hasAttribute ("id") && child->hasAttribute ("value"));
    }
}

TEST (SavedParameters, ABase64AttributeIsNeitherDecodedNorReadAsTheIdOrValueItNames)
{
    // The framework's reading of a tree decodes an attribute "base64:NAME" whose text has
    // a point into a block of the length before the point, and takes it as NAME ahead of a
    // later plain NAME. The restore reads "id", "value" and the extra properties by their
    // own names only, so each of these restores a = 7 and the extra property as written.
    struct Case
    {
        const char* text;
        const char* extra;
    };

    const Case cases[] = {
        { "<Root base64:x=\"-1.\"><PARAM id=\"a\" value=\"7\"/></Root>", "none" },
        { "<Root base64:extra=\"-1.\" extra=\"one\"><PARAM id=\"a\" value=\"7\"/></Root>", "one" },
        { "<Root base64:extra=\"3.xyz\" extra=\"one\"><PARAM id=\"a\" value=\"7\"/></Root>", "one" },
        { "<Root><PARAM id=\"a\" base64:x=\"-1.\" value=\"7\"/></Root>", "none" },
        { "<Root><PARAM base64:id=\"3.xyz\" id=\"a\" value=\"7\"/></Root>", "none" },
        { "<Root><PARAM id=\"a\" base64:value=\"0.\" value=\"7\"/></Root>", "none" },
        { "<Root><PARAM id=\"a\" base64:value=\"-1.\" value=\"7\"/></Root>", "none" },
        { "<Root><PARAM id=\"a\" value=\"7\">text</PARAM></Root>", "none" },
    };

    Restorer restorer;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        restorer.tree.getParameter ("a")->setValueNotifyingHost (0.9f);
        const auto block = stateBlock (c.text);
        EXPECT_NO_THROW (restorer.setStateInformation (block.getData(), (int) block.getSize()));
        EXPECT_NEAR (restorer.tree.getRawParameterValue ("a")->load(), 7.0f, 1.0e-3f);
        EXPECT_EQ (restorer.tree.state.getProperty ("extra"), juce::var (c.extra))
            << restorer.tree.state.getProperty ("extra").toString().toStdString();
    }
}
