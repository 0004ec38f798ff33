/*
 * Turns one datagram into OSC messages by recursive descent, testing each length against the bytes
 * left before relying on it. parse() gives the whole buffer to readElement(), which passes it to
 * readMessage() on a leading '/', or walks a bundle and calls itself for each element. Messages
 * collect in a vector local to parse() that reaches the caller only once the last byte has been
 * accepted, so a false from any depth discards the lot.
 */
#include "OscDatagramParser.h"

#include <cstdint>
#include <cstring>

namespace
{
    using Byte = unsigned char;

    // Each byte is widened to unsigned before its shift: a first byte of 0x80 or more shifted as
    // int would reach the sign bit. The bytes 00 00 01 02 give 258.
    std::uint32_t readBigEndian32 (const Byte* p) noexcept
    {
        return ((std::uint32_t) p[0] << 24) | ((std::uint32_t) p[1] << 16) | ((std::uint32_t) p[2] << 8) | (std::uint32_t) p[3];
    }

    /** The bytes a zero-terminated string at `p` takes with its terminator and the zeros
        that pad it to a multiple of 4; 0 when that does not fit in `available` bytes or a
        padding byte is not zero. */
    size_t paddedStringSize (const Byte* p, size_t available) noexcept
    {
        const auto* zero = static_cast<const Byte*> (std::memchr (p, 0, available));

        if (zero == nullptr)
            return 0;

        const auto length = (size_t) (zero - p);
        // Adding 4, not 3, before rounding down leaves room for the terminator: length 3 takes 4
        // bytes, length 4 takes 8. A success is therefore at least 4, which keeps 0 free to mean
        // failure.
        const auto padded = (length + 4) & ~(size_t) 3;

        if (padded > available)
            return 0;

        for (auto i = length; i < padded; ++i)
            if (p[i] != 0)
                return 0;

        return padded;
    }

    /** '/' and then printable ASCII; space and '#' cannot appear in an address. */
    bool isAddress (const Byte* p, size_t length) noexcept
    {
        if (length == 0 || p[0] != '/')
            return false;

        for (size_t i = 0; i < length; ++i)
            if (p[i] <= ' ' || p[i] > '~' || p[i] == '#')
                return false;

        return true;
    }

    bool readMessage (const Byte* p, size_t size, std::vector<juce::OSCMessage>& messages)
    {
        const auto addressSize = paddedStringSize (p, size);

        // The size test has to come first: it proves that there is a terminator within `size`,
        // which strlen relies on.
        if (addressSize == 0 || ! isAddress (p, std::strlen (reinterpret_cast<const char*> (p))))
            return false;

        size_t pos = addressSize;
        // A message that ends after its address gives 0 here and is refused; one without arguments
        // still needs the tag string ",".
        const auto typesSize = pos < size ? paddedStringSize (p + pos, size - pos) : 0;

        if (typesSize == 0 || p[pos] != ',')
            return false;

        const auto* types = reinterpret_cast<const char*> (p + pos + 1);
        pos += typesSize;

        juce::OSCMessage message { juce::OSCAddressPattern (juce::String (reinterpret_cast<const char*> (p))) };

        for (const auto* type = types; *type != 0; ++type)
        {
            // Cannot wrap below zero, since each case checks its argument against `left` before
            // moving pos.
            const auto left = size - pos;

            switch (*type)
            {
                case 'i':
                case 'f':
                case 'r':
                {
                    if (left < 4)
                        return false;

                    const auto bits = readBigEndian32 (p + pos);
                    pos += 4;

                    if (*type == 'i')
                    {
                        message.addInt32 ((juce::int32) bits);
                    }
                    else if (*type == 'f')
                    {
                        float value;
                        std::memcpy (&value, &bits, 4);
                        message.addFloat32 (value);
                    }
                    else
                    {
                        message.addColour (juce::OSCColour::fromInt32 (bits));
                    }
                    break;
                }

                case 's':
                {
                    const auto stringSize = left > 0 ? paddedStringSize (p + pos, left) : 0;

                    if (stringSize == 0)
                        return false;

                    // The bytes as they came, terminator included, as the receivers before
                    // ours kept them: the log shows what is not UTF-8 in them.
                    const auto* text = reinterpret_cast<const char*> (p + pos);
                    message.addString (juce::String (juce::CharPointer_UTF8 (text),
                                                     juce::CharPointer_UTF8 (text + std::strlen (text) + 1)));
                    pos += stringSize;
                    break;
                }

                case 'b':
                {
                    if (left < 4)
                        return false;

                    const size_t blobSize = readBigEndian32 (p + pos);

                    // Tested before rounding up, so that a size near 0xffffffff cannot wrap to a
                    // small number where size_t has 32 bits. A blob of 5 bytes takes 4 for its
                    // size and 8 for its padded data.
                    if (blobSize > left - 4)
                        return false;

                    const auto padded = (blobSize + 3) & ~(size_t) 3;

                    if (padded > left - 4)
                        return false;

                    for (auto i = blobSize; i < padded; ++i)
                        if (p[pos + 4 + i] != 0)
                            return false;

                    message.addBlob (juce::MemoryBlock (p + pos + 4, blobSize));
                    pos += 4 + padded;
                    break;
                }

                default:
                    // The width of an argument with another tag is not known, so those after it
                    // could not be located either.
                    return false;
            }
        }

        if (pos != size)
            return false;

        messages.push_back (std::move (message));
        return true;
    }

    bool readElement (const Byte* p, size_t size, int depth, std::vector<juce::OSCMessage>& messages)
    {
        if (size == 0)
            return false;

        if (p[0] == '/')
            return readMessage (p, size, messages);

        static constexpr char bundleTag[8] = { '#', 'b', 'u', 'n', 'd', 'l', 'e', 0 };

        // Depth counts from 0 for the datagram itself, so bundles are accepted at depths 0 to 7,
        // and a message may still sit at depth 8. A bundle of just the 16 header bytes is valid
        // and adds no messages.
        if (p[0] != '#' || depth >= OscDatagramParser::maxBundleDepth
             || size < 16 || std::memcmp (p, bundleTag, 8) != 0)
            return false;

        for (size_t pos = 16; pos < size;)
        {
            if (size - pos < 4)
                return false;

            const size_t elementSize = readBigEndian32 (p + pos);
            pos += 4;

            // In a bundle of 32 bytes, a single element has its size at 16 and its 12 bytes from
            // 20 to the end.
            if (elementSize == 0 || elementSize % 4 != 0 || elementSize > size - pos
                 || ! readElement (p + pos, elementSize, depth + 1, messages))
                return false;

            pos += elementSize;
        }

        return true;
    }
}

bool OscDatagramParser::parse (const void* data, size_t size, std::vector<juce::OSCMessage>& messages)
{
    std::vector<juce::OSCMessage> read;

    try
    {
        if (data == nullptr || ! readElement (static_cast<const Byte*> (data), size, 0, read))
            return false;
    }
    catch (const juce::OSCFormatError&)
    {
        return false;  // the address checks above leave the framework nothing to refuse
    }

    messages.insert (messages.end(), std::make_move_iterator (read.begin()), std::make_move_iterator (read.end()));
    return true;
}
