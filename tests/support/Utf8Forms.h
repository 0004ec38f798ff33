#pragma once

#include <cstdint>
#include <string>

/** Byte sequences of UTF-8 written out from its definition (RFC 3629), for tests that
    hand texts to readers: a character's one well-formed sequence, and the overlong forms
    that UTF-8 forbids. */
namespace Utf8Forms
{
    /** The well-formed sequence of `c` (below U+110000 and not a surrogate). */
    inline std::string encode (std::uint32_t c)
    {
        if (c < 0x80)
            return std::string (1, (char) c);

        if (c < 0x800)
            return { (char) (0xc0 | (c >> 6)), (char) (0x80 | (c & 0x3f)) };

        if (c < 0x10000)
            return { (char) (0xe0 | (c >> 12)), (char) (0x80 | ((c >> 6) & 0x3f)), (char) (0x80 | (c & 0x3f)) };

        return { (char) (0xf0 | (c >> 18)), (char) (0x80 | ((c >> 12) & 0x3f)),
                 (char) (0x80 | ((c >> 6) & 0x3f)), (char) (0x80 | (c & 0x3f)) };
    }

    /** ASCII `character` written in `bytes` bytes, 2 to 4: its bits right-aligned behind
        the lead byte's marker as in any longer character, the rest zero. */
    inline std::string overlong (char character, int bytes)
    {
        const auto c = (unsigned char) character;
        const char high = (char) (0x80 | (c >> 6)), low = (char) (0x80 | (c & 0x3f));

        if (bytes == 2)
            return { (char) (0xc0 | (c >> 6)), low };

        if (bytes == 3)
            return { (char) 0xe0, high, low };

        return { (char) 0xf0, (char) 0x80, high, low };
    }
}
