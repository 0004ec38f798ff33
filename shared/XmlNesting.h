#pragma once

#include <cstddef>

/** How deep the elements of an XML text nest, found without building anything.

    The framework's XML parser descends one call per element level, so a crafted saved
    state of a few hundred kilobytes overflows the stack of the thread that restores it.
    The scan runs in a single linear pass over the bytes, before any parsing, and follows
    the parser's own reading of the text: comments, CDATA sections and quoted attribute
    values are skipped as the parser skips them, an element closes at any "</", and "/>"
    opens nothing.

    The scan reads bytes where the parser reads decoded characters. The two readings are
    the same only in well-formed UTF-8 (the parser's decoder takes an overlong "C0 BC" for
    '<'), so text that is not well-formed UTF-8 is refused whatever its depth.

    It is deliberately narrow: what the suite writes (a declaration, elements with
    quoted attributes, the five named entities and numeric character references) is read
    exactly, and anything whose effect on the parser's depth is harder to follow counts
    as too deep: a document type declaration (its entities can expand into elements),
    processing instructions once the root has begun, other entities, comments inside
    tags, a gap after '<', and anything left unterminated. Names start with a letter,
    '_' or ':', as the framework's elements require (its parser takes more, and asserts).
*/
namespace XmlNesting
{
    /** True when `text` (`length` bytes or up to its first zero byte) is well-formed
        UTF-8 and no element of it lies more than `maxDepth` levels deep, the outermost
        element being level 1. Safe on any bytes. */
    bool isWithin (const char* text, std::size_t length, int maxDepth) noexcept;
}
