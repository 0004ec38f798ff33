#include "XmlNesting.h"

#include "BoundedChild.h"
#include "Utf8Forms.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <iomanip>
#include <iterator>
#include <new>
#include <random>
#include <sstream>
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
        { "an element name that starts with a digit", "<r><1a/></r>", 2, false },
        { "an attribute name that starts with '-'", "<r -a=\"1\"/>", 1, false },
        { "names of letters, digits and _ : . -", "<_r:x.1-a b_:.-2=\"1\"><A9/></_r:x.1-a>", 2, true },
        { "a closing tag before any element", "</a><a><a>", 2, false },
        { "an unterminated comment", "<r><!-- <a>", 1, false },
        { "an unterminated quoted value", "<r v=\"1", 1, false },
        { "an unterminated tag", "<r", 1, false },
        { "an unterminated closing tag", "<a></a", 1, false },
        { "an attribute without a quoted value", "<r v=1/>", 1, false },
        { "the text ends at its first zero", std::string ("<r/>\0<a><a><a>", 14), 1, true },
        { "empty text", "", 1, true },
        { "bytes that are not XML", "\xff\xfe\x01<<>>&&;", 2, false },

        // The parser reads decoded characters where the scan reads bytes: only in
        // well-formed UTF-8 are the two readings the same.
        { "characters of two, three and four bytes", "<r a=\"\xc3\xa9\xe2\x82\xac\">\xf0\x9d\x84\x9e &lt; \xc3\xa9</r>", 1, true },
        { "the first and last character of each length and around the surrogates",
          "<r>\xc2\x80 \xdf\xbf \xe0\xa0\x80 \xed\x9f\xbf \xee\x80\x80 \xef\xbf\xbf \xf0\x90\x80\x80 \xf4\x8f\xbf\xbf</r>", 1, true },
        { "a byte order mark before the declaration", "\xef\xbb\xbf<?xml version=\"1.0\"?><r/>", 1, true },
        { "'<' in two bytes, hiding an element", "<r>\xc0\xbc" "a></r>", 1, false },
        { "'<' in three bytes, hiding an element", "<r>\xe0\x80\xbc" "a></r>", 1, false },
        { "'<' in four bytes, hiding an element", "<r>\xf0\x80\x80\xbc" "a></r>", 1, false },
        { "the last overlong form of each length", "<r>\xc1\xbf \xe0\x9f\xbf \xf0\x8f\xbf\xbf</r>", 1, false },
        { "a zero in two bytes", "<r/>\xc0\x80", 1, false },
        { "an encoded high surrogate", "<r>\xed\xa0\x80</r>", 1, false },
        { "an encoded low surrogate", "<r>\xed\xbf\xbf</r>", 1, false },
        { "a character above U+10FFFF", "<r>\xf4\x90\x80\x80</r>", 1, false },
        { "a lead byte of F5", "<r>\xf5\x80\x80\x80</r>", 1, false },
        { "a five-byte form", "<r>\xf8\x88\x80\x80\x80</r>", 1, false },
        { "a stray continuation byte, which the decoder reads as '<'", "<r>\xbc" "a></r>", 1, false },
        { "a lead byte followed by a character, not a continuation", "<r>\xc3" "a</r>", 1, false },
        { "a sequence cut short by the end", "<r/>\xe2\x82", 1, false },
        { "a sequence cut short by a zero, which the decoder steps over", std::string ("<r/>\xe2\x82\0<a><a>", 13), 1, false },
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

namespace
{
    /** Texts for the scan and the parser side by side: saved states and other XML with a
        few random changes, soups of markup, and random bytes. The changes put in markup
        with some of its characters written overlong, characters of every length,
        sequences that are not UTF-8, zeros, copies of a piece (more nesting), and cut
        the text short. Each text comes with the length a state block would give it and
        a nesting bound. */
    class TextSource
    {
    public:
        struct Sample
        {
            std::string text;
            std::size_t length = 0;
            int maxDepth = 1;
        };

        explicit TextSource (std::uint32_t seed) : random (seed) {}

        Sample next()
        {
            Sample sample;
            const int kind = below (10);

            if (kind == 0)
            {
                for (int i = below (65); i > 0; --i)
                    sample.text += (char) below (256);
            }
            else if (kind == 1)
            {
                for (int i = below (24); i > 0; --i)
                    sample.text += fragment();
            }
            else
            {
                sample.text = seeds()[(std::size_t) below ((int) seeds().size())];

                for (int i = 1 + below (4); i > 0; --i)
                    mutate (sample.text);
            }

            sample.length = below (10) == 0 ? (std::size_t) below ((int) sample.text.size() + 1) : sample.text.size();
            sample.maxDepth = 1 + below (5);
            return sample;
        }

    private:
        std::mt19937 random;

        int below (int n) { return std::uniform_int_distribution<int> (0, n - 1) (random); }

        static const std::vector<std::string>& seeds()
        {
            static const std::vector<std::string> texts {
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<FieldTurnParams oscPortNumber=\"9001\">"
                "<PARAM id=\"yaw\" value=\"25.0\"/><PARAM id=\"pitch\" value=\"-12.5\"/>"
                "<PARAM id=\"enableConnection\" value=\"1.0\"/></FieldTurnParams>",
                "<r a=\"x &amp; y\" b='&#60;&#x3C;'><!-- c <a> --><![CDATA[<a></a>]]><s>t &lt; u &gt;</s><e/></r>",
                "<a><b><c x=\"1\"/></b><b></b></a>",
                "<r n=\"\xc3\xa9\">\xe2\x82\xac \xf0\x9d\x84\x9e<p/></r>",
                "<?pi?><!-- x --><r/>",
            };
            return texts;
        }

        std::string overlongOrItself (char c, bool overlongsAmong)
        {
            // Among overlongs, half the characters take one of the three forms.
            const int bytes = overlongsAmong ? 2 + below (6) : 1;
            return bytes >= 2 && bytes <= 4 ? Utf8Forms::overlong (c, bytes) : std::string (1, c);
        }

        /** A piece of markup, each ASCII character now and then written overlong. */
        std::string fragment()
        {
            static const char* const pieces[] = {
                "<a>", "</a>", "<a/>", "<b x=\"1\">", "</b>", "<?x?>t", "<?x?>", "<!--", "-->",
                "<![CDATA[", "]]>", "&amp;", "&lt;", "&#60;", "&#x3c;", "&", ";", "\"", "'", "=",
                " ", "\n", "a", "<", ">", "/", "?", "!", "-", "<!DOCTYPE r>", "text",
            };

            std::string out;
            const bool overlongsAmong = below (4) == 0;

            for (const char* p = pieces[below ((int) std::size (pieces))]; *p != 0; ++p)
                out += overlongOrItself (*p, overlongsAmong);

            return out;
        }

        /** A well-formed character of two to four bytes. */
        std::string wellFormedCharacter()
        {
            static const std::uint32_t special[] = { 0x80, 0x85, 0xa0, 0x7ff, 0x800, 0x2028, 0x3000,
                                                     0xd7ff, 0xe000, 0xfeff, 0xffff, 0x10000, 0x10ffff };
            std::uint32_t c = special[below ((int) std::size (special))];

            if (below (2) == 0)
            {
                do
                    c = (std::uint32_t) std::uniform_int_distribution<std::uint32_t> (0x80, 0x10ffff) (random);
                while (c >= 0xd800 && c <= 0xdfff);
            }

            return Utf8Forms::encode (c);
        }

        /** Bytes that are not well-formed UTF-8. */
        std::string illFormed()
        {
            const auto continuation = [this] { return (char) (0x80 + below (64)); };

            switch (below (7))
            {
                case 0: return { continuation() };
                case 1: return { (char) (0xc0 + below (2)), continuation() };
                case 2: return { (char) 0xed, (char) (0xa0 + below (32)), continuation() };
                case 3: return { (char) 0xf4, (char) (0x90 + below (48)), continuation(), continuation() };
                case 4: return { (char) (0xf5 + below (11)), continuation(), continuation(), continuation() };
                case 5: return wellFormedCharacter().substr (0, 1);
                default: return { (char) (0xe1 + below (12)), continuation() };
            }
        }

        /** Anywhere, or (half the time) just after a '>', between pieces of markup. */
        std::size_t position (const std::string& text)
        {
            auto at = (std::size_t) below ((int) text.size() + 1);

            if (below (2) == 0)
            {
                const auto after = text.find ('>', at);
                at = after == std::string::npos ? text.size() : after + 1;
            }

            return at;
        }

        void mutate (std::string& text)
        {
            const auto at = position (text);

            // In percent: markup, characters, copies and cuts mostly; now and then bytes
            // that are no UTF-8, a zero, or the end cut off.
            const int choice = below (100);

            if (choice < 30)
                text.insert (at, fragment());
            else if (choice < 45)
                text.insert (at, fragment() + fragment());
            else if (choice < 60)
                text.insert (at, wellFormedCharacter());
            else if (choice < 75)
                text.insert (at, text.substr ((std::size_t) below ((int) text.size() + 1), (std::size_t) (1 + below (32))));
            else if (choice < 85)
                text.erase (at, (std::size_t) (1 + below (8)));
            else if (choice < 90)
                text.insert (at, illFormed());
            else if (choice < 95)
            {
                if (at < text.size())
                    text[at] = (char) below (256);
            }
            else if (choice < 98)
                text.insert (at, 1, '\0');
            else
                text.resize (at);
        }
    };

    std::string hex (const std::string& bytes)
    {
        std::ostringstream out;
        for (const auto b : bytes)
            out << std::hex << std::setw (2) << std::setfill ('0') << (int) (unsigned char) b << ' ';
        return out.str();
    }

    /** What the child doing the parsing reports, in memory it shares with the test. */
    struct PairReport
    {
        int current = -1;      // the text being worked on
        int accepted = 0;      // by the scan
        int acceptedMultiByte = 0;
        int parsed = 0;        // accepted and parsed to an element
        int atTheBound = 0;    // parsed exactly as deep as the bound
        int tooDeep = -1;      // the first text the parser read deeper than the bound
        int depth = 0;
        int asserted = -1;     // the first text on which the framework raised an assertion
        char assertion[200] {};
    };

    /** In the child: notes the framework's first assertion in the report. */
    class AssertionRecorder : public juce::Logger
    {
    public:
        explicit AssertionRecorder (PairReport& r) : report (r) {}

    private:
        PairReport& report;

        void logMessage (const juce::String& message) override
        {
            if (report.asserted < 0 && message.startsWith ("JUCE Assertion failure"))
            {
                report.asserted = report.current;
                message.copyToUTF8 (report.assertion, sizeof (report.assertion));
            }
        }
    };
}

TEST (XmlNestingScan, WhatTheScanAcceptsTheParserFinishesNoDeeperThanTheBound)
{
    // The scan and the framework's parser as a pair, on texts that are mostly not what
    // the suite writes: what the scan lets through, the parser reads to its end, no
    // deeper than the bound and without an assertion. The parsing runs in a child
    // process, so that a text which overflows the parser's stack or sends it round in a
    // loop fails the test too, naming the text.
    constexpr int count = 200000;
    constexpr std::uint32_t seed = 20261217;

    void* shared = ::mmap (nullptr, sizeof (PairReport), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE (shared, MAP_FAILED);
    auto* report = new (shared) PairReport();

    const auto parseAll = [report]
    {
        TextSource source (seed);

        for (int i = 0; i < count; ++i)
        {
            const auto sample = source.next();
            report->current = i;
            BoundedChild::allowProcessorTime (10);

            if (! XmlNesting::isWithin (sample.text.data(), sample.length, sample.maxDepth))
                continue;

            ++report->accepted;
            const auto end = sample.text.begin() + (std::ptrdiff_t) sample.length;
            if (std::any_of (sample.text.begin(), end, [] (char c) { return (unsigned char) c >= 0x80; }))
                ++report->acceptedMultiByte;

            // As a state block's text is parsed.
            const auto xml = juce::parseXML (juce::String::fromUTF8 (sample.text.data(), (int) sample.length));

            if (report->asserted >= 0)
                return 1;

            if (xml == nullptr)
                continue;

            ++report->parsed;
            const int depth = depthOf (*xml);

            if (depth == sample.maxDepth)
                ++report->atTheBound;

            if (depth > sample.maxDepth)
            {
                report->tooDeep = i;
                report->depth = depth;
                return 1;
            }
        }

        return 0;
    };

    const auto outcome = BoundedChild::run ([report, &parseAll]
    {
        AssertionRecorder recorder (*report);
        juce::Logger::setCurrentLogger (&recorder);
        const int code = parseAll();
        juce::Logger::setCurrentLogger (nullptr);
        return code;
    }, 60);

    const auto failedText = [] (int index)
    {
        TextSource source (seed);
        for (int i = 0; i < index; ++i)
            source.next();
        const auto sample = source.next();
        return hex (sample.text.substr (0, sample.length)) + "(bound " + std::to_string (sample.maxDepth) + ")";
    };

    if (report->tooDeep >= 0)
        ADD_FAILURE() << "parsed " << report->depth << " deep: " << failedText (report->tooDeep);
    else if (report->asserted >= 0)
        ADD_FAILURE() << report->assertion << " on " << failedText (report->asserted);
    else if (! outcome.succeeded())
        ADD_FAILURE() << "the parser " << outcome.describe() << " on " << failedText (report->current);

    // Not an empty test: many texts get through, non-ASCII ones among them, and some
    // parse right up to the bound.
    if (outcome.succeeded())
    {
        EXPECT_GT (report->accepted, count / 10);
        EXPECT_GT (report->acceptedMultiByte, count / 40);
        EXPECT_GT (report->parsed, count / 20);
        EXPECT_GT (report->atTheBound, count / 100);
    }

    ::munmap (shared, sizeof (PairReport));
}
