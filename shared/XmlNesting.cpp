#include "XmlNesting.h"

#include <algorithm>
#include <cstring>

namespace
{
    /** The parser's identifier characters, as far as they are ASCII. */
    bool isNameChar (char c) noexcept
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
               || c == '_' || c == '-' || c == ':' || c == '.';
    }

    /** The ASCII characters an element's or attribute's name may start with. The parser
        takes a name that starts with a digit, '-' or '.', which the framework's elements
        assert against. */
    bool isNameStart (char c) noexcept
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
    }

    bool isSpace (char c) noexcept
    {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n';
    }

    bool isDigit (char c, bool hex) noexcept
    {
        return (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    }

    /** Bytes in the well-formed UTF-8 sequence at `p` (one character, RFC 3629), or 0
        when the bytes there are not one: an overlong form, an encoded surrogate, a value
        above U+10FFFF, a stray continuation byte, C0, C1, F5 to FF, or a sequence cut
        short by `end`. */
    std::size_t wellFormedSequenceLength (const char* p, const char* end) noexcept
    {
        const auto lead = (unsigned char) *p;

        if (lead < 0x80)
            return 1;

        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xbf;  // the bounds of the second byte

        if (lead >= 0xc2 && lead <= 0xdf)       length = 2;
        else if (lead == 0xe0)                  { length = 3; low = 0xa0; }   // not overlong
        else if (lead == 0xed)                  { length = 3; high = 0x9f; }  // no surrogates
        else if (lead >= 0xe1 && lead <= 0xef)  length = 3;
        else if (lead == 0xf0)                  { length = 4; low = 0x90; }   // not overlong
        else if (lead == 0xf4)                  { length = 4; high = 0x8f; }  // at most U+10FFFF
        else if (lead >= 0xf1 && lead <= 0xf3)  length = 4;
        else                                    return 0;

        if ((std::size_t) (end - p) < length)
            return 0;

        const auto second = (unsigned char) p[1];

        if (second < low || second > high)
            return 0;

        for (std::size_t i = 2; i < length; ++i)
            if (((unsigned char) p[i] & 0xc0) != 0x80)
                return 0;

        return length;
    }

    /** True when the bytes from `p` to `end` are well-formed UTF-8. The parser's decoder
        reads other sequences its own way (an overlong "C0 BC" as '<', a stray "BC" as
        '<', a lead byte as many bytes as it announces, past a zero), so only in
        well-formed text is every ASCII byte the scan reads a character the parser reads,
        and every other byte part of a character that is no markup. */
    bool isWellFormedUtf8 (const char* p, const char* end) noexcept
    {
        while (p != end)
        {
            const auto length = wellFormedSequenceLength (p, end);

            if (length == 0)
                return false;

            p += length;
        }

        return true;
    }

    bool startsWith (const char* p, const char* end, const char* prefix) noexcept
    {
        const auto n = std::strlen (prefix);
        return (std::size_t) (end - p) >= n && std::memcmp (p, prefix, n) == 0;
    }

    /** Just past the first `terminator` at or after `from`, or nullptr. */
    const char* past (const char* from, const char* end, const char* terminator) noexcept
    {
        const auto n = std::strlen (terminator);
        const auto* found = std::search (from, end, terminator, terminator + n);
        return found == end ? nullptr : found + n;
    }

    /** Just past the entity that starts at `p` (at '&'), or nullptr when it is not one the
        parser reads as exactly its own characters. (The parser's reading of others can
        swallow a quote or a '<' that follows, or turn the entity's name into elements.) */
    const char* pastEntity (const char* p, const char* end) noexcept
    {
        ++p;

        for (const auto* name : { "amp;", "lt;", "gt;", "quot;", "apos;" })
            if (startsWith (p, end, name))
                return p + std::strlen (name);

        if (p == end || *p != '#')
            return nullptr;

        ++p;
        const bool hex = p != end && (*p == 'x' || *p == 'X');

        if (hex)
            ++p;

        // The parser reads at most 8 hexadecimal or 12 decimal digits.
        const int maxDigits = hex ? 8 : 12;
        int digits = 0;

        while (p != end && isDigit (*p, hex) && digits <= maxDigits)
        {
            ++p;
            ++digits;
        }

        if (digits == 0 || digits > maxDigits || p == end || *p != ';')
            return nullptr;

        return p + 1;
    }

    /** Just past the quoted attribute value that starts at `p` (at its quote), or nullptr. */
    const char* pastQuoted (const char* p, const char* end) noexcept
    {
        const char quote = *p++;

        while (p != end && *p != quote)
        {
            if (*p == '&')
            {
                if ((p = pastEntity (p, end)) == nullptr)
                    return nullptr;
            }
            else
            {
                ++p;
            }
        }

        return p == end ? nullptr : p + 1;
    }

    const char* skipSpace (const char* p, const char* end) noexcept
    {
        while (p != end && isSpace (*p))
            ++p;

        return p;
    }
}

bool XmlNesting::isWithin (const char* text, std::size_t length, int maxDepth) noexcept
{
    if (text == nullptr)
        return true;

    // The parser stops at the first zero (the framework adds one after the text's last
    // byte), so a sequence cut short by a zero or by the end is not well-formed.
    const char* const end = std::find (text, text + length, '\0');

    if (! isWellFormedUtf8 (text, end))
        return false;

    const char* p = text;
    int depth = 0;
    bool rootBegun = false;

    while (p != end)
    {
        if (*p == '&')
        {
            if ((p = pastEntity (p, end)) == nullptr)
                return false;

            continue;
        }

        if (*p != '<')
        {
            ++p;
            continue;
        }

        if (startsWith (p, end, "<!--"))
        {
            p = past (p + 4, end, "-->");
        }
        else if (startsWith (p, end, "<![CDATA["))
        {
            p = past (p + 9, end, "]]>");
        }
        else if (startsWith (p, end, "<?"))
        {
            // Inside an element the parser can loop for ever over one followed by text.
            if (rootBegun)
                return false;

            p = past (p + 2, end, "?>");
        }
        else if (startsWith (p, end, "</"))
        {
            // The parser closes the current element at any closing tag, whatever its name.
            if (depth == 0)
                return false;

            --depth;
            p = past (p + 2, end, ">");
        }
        else
        {
            // An element: its name right after '<', attributes with quoted values, then
            // '>' (its content follows) or "/>" (it has none).
            ++p;

            if (p == end || ! isNameStart (*p))
                return false;

            while (p != end && isNameChar (*p))
                ++p;

            rootBegun = true;

            for (;;)
            {
                p = skipSpace (p, end);

                if (p == end)
                    return false;

                if (*p == '>')
                {
                    ++p;

                    if (++depth > maxDepth)
                        return false;

                    break;
                }

                if (*p == '/' && end - p >= 2 && p[1] == '>')
                {
                    p += 2;

                    if (depth + 1 > maxDepth)
                        return false;

                    break;
                }

                if (! isNameStart (*p))
                    return false;

                while (p != end && isNameChar (*p))
                    ++p;

                p = skipSpace (p, end);

                if (p == end || *p != '=')
                    return false;

                p = skipSpace (p + 1, end);

                if (p == end || (*p != '"' && *p != '\''))
                    return false;

                if ((p = pastQuoted (p, end)) == nullptr)
                    return false;
            }
        }

        if (p == nullptr)
            return false;
    }

    return true;
}
