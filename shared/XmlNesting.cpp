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

    bool isSpace (char c) noexcept
    {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n';
    }

    bool isDigit (char c, bool hex) noexcept
    {
        return (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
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

    // The parser stops at the first zero.
    const char* const end = std::find (text, text + length, '\0');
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

            if (p == end || ! isNameChar (*p))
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

                if (! isNameChar (*p))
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
