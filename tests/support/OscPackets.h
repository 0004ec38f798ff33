#pragma once

// OSC over real UDP on 127.0.0.1: packets built by hand (well-formed and damaged), sent
// raw or with liblo's oscsend, and ports found by binding a receiver for real.

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace Osc
{
    /** A UDP port that the system reported free a moment ago (bound to port 0, read,
        closed): only a candidate, as another program may take it at any time. */
    inline int candidatePort()
    {
        juce::DatagramSocket socket (false);
        socket.bindToPort (0);
        const int port = socket.getBoundPort();
        socket.shutdown();
        return port;
    }

    /** For receivers that can only be given a port number: offers candidate ports to
        `bind`, which binds the receiver for real and says whether it got the port, until
        one is taken. Returns that port, or -1 after 50 candidates that were all taken by
        someone else first. */
    inline int bindToSomeFreePort (const std::function<bool (int port)>& bind)
    {
        for (int attempt = 0; attempt < 50; ++attempt)
        {
            const int port = candidatePort();

            if (port > 0 && bind (port))
                return port;
        }

        return -1;
    }

    /** Runs liblo's oscsend: `oscsend 127.0.0.1 port address types values...`. */
    inline void send (int port, const juce::String& address, const juce::String& types = {},
                      const juce::StringArray& values = {})
    {
        juce::StringArray command { "oscsend", "127.0.0.1", juce::String (port), address };
        if (types.isNotEmpty())
        {
            command.add (types);
            command.addArray (values);
        }

        juce::ChildProcess process;
        ASSERT_TRUE (process.start (command)) << "oscsend missing (liblo-tools)";
        ASSERT_TRUE (process.waitForProcessToFinish (10000));
        ASSERT_EQ (process.getExitCode(), 0u) << command.joinIntoString (" ");
    }

    /** Sends raw bytes in one UDP datagram to 127.0.0.1:port. */
    inline void sendRaw (int port, const void* data, int size)
    {
        juce::DatagramSocket socket;
        ASSERT_EQ (socket.write ("127.0.0.1", port, data, size), size);
    }

    inline void sendRaw (int port, const juce::MemoryBlock& block)
    {
        sendRaw (port, block.getData(), (int) block.getSize());
    }

    //==============================================================================
    // OSC encoding.

    /** Bytes written as hex pairs, blanks ignored: "2f 61 00 00". */
    inline juce::MemoryBlock bytes (const char* hex)
    {
        juce::MemoryBlock block;
        block.loadFromHexString (hex);
        return block;
    }

    inline void appendPaddedString (juce::MemoryBlock& block, const juce::String& text)
    {
        const auto utf8 = text.toStdString();
        block.append (utf8.data(), utf8.size());
        const char zeros[4] = {};
        block.append (zeros, 4 - utf8.size() % 4);
    }

    inline void appendFloat (juce::MemoryBlock& block, float value)
    {
        std::uint32_t bits;
        std::memcpy (&bits, &value, 4);
        const std::uint32_t big = juce::ByteOrder::swapIfLittleEndian (bits);
        block.append (&big, 4);
    }

    inline void appendInt (juce::MemoryBlock& block, std::int32_t value)
    {
        const auto big = juce::ByteOrder::swapIfLittleEndian ((std::uint32_t) value);
        block.append (&big, 4);
    }

    inline juce::MemoryBlock message (const juce::String& address, const std::vector<float>& floats)
    {
        juce::MemoryBlock block;
        appendPaddedString (block, address);
        appendPaddedString (block, "," + juce::String::repeatedString ("f", (int) floats.size()));
        for (auto f : floats)
            appendFloat (block, f);
        return block;
    }

    inline void appendBundleHeader (juce::MemoryBlock& block)
    {
        appendPaddedString (block, "#bundle");
        appendInt (block, 0);
        appendInt (block, 1);  // the time tag "immediately"
    }

    /** "#bundle", an immediate time tag, then each element with its size. */
    inline juce::MemoryBlock bundle (const std::vector<juce::MemoryBlock>& elements)
    {
        juce::MemoryBlock block;
        appendBundleHeader (block);
        for (const auto& element : elements)
        {
            appendInt (block, (std::int32_t) element.getSize());
            block.append (element.getData(), element.getSize());
        }
        return block;
    }

    /** `content` inside `depth` bundles, each the only element of the one around it. */
    inline juce::MemoryBlock nestedBundles (int depth, const juce::MemoryBlock& content)
    {
        juce::MemoryBlock block;
        for (int level = 0; level < depth; ++level)
        {
            appendBundleHeader (block);
            appendInt (block, (std::int32_t) ((depth - level - 1) * 20 + (int) content.getSize()));
        }
        block.append (content.getData(), content.getSize());
        return block;
    }

    //==============================================================================
    /** Datagrams a receiver must drop whole, each with what is wrong with it. Where a
        damaged datagram still holds a well-formed message, that message sets the pitch
        to 77 (a test can watch for it). */
    struct Damaged
    {
        std::string what;
        juce::MemoryBlock datagram;
    };

    inline std::vector<Damaged> damagedDatagrams()
    {
        const auto pitch77 = message ("/pitch", { 77.0f });
        const auto with = [] (juce::MemoryBlock block, size_t offset, const char* hex)
        {
            const auto patch = bytes (hex);
            block.copyFrom (patch.getData(), (int) offset, patch.getSize());
            return block;
        };
        const auto appended = [] (juce::MemoryBlock block, const char* hex)
        {
            block.append (bytes (hex).getData(), bytes (hex).getSize());
            return block;
        };

        // "/pitch\0\0" ",b\0\0" then a blob size and its bytes.
        const auto blob = [] (const char* sizeAndBytes)
        {
            juce::MemoryBlock block;
            appendPaddedString (block, "/pitch");
            appendPaddedString (block, ",b");
            const auto rest = bytes (sizeAndBytes);
            block.append (rest.getData(), rest.getSize());
            return block;
        };

        return {
            { "empty datagram", {} },
            { "bytes that are no OSC at all", bytes ("ff fe 00 01 67 61 72 62 61 67 65 21") },
            { "address of bytes that are not UTF-8, no type tag", bytes ("2f af 85 bf 61 a0 00 00") },
            { "blob claiming 2^31 - 1 bytes", bytes ("2f 61 00 00 2c 62 00 00 7f ff ff ff") },
            { "blob claiming 2^32 - 1 bytes", blob ("ff ff ff ff 00 00 00 00") },
            { "blob longer than the datagram", blob ("00 00 00 08 01 02 03 04") },
            { "blob with a padding byte that is not zero", blob ("00 00 00 03 01 02 03 09") },
            { "address padding that is not zero", with (pitch77, 6, "00 01") },
            { "type tag padding that is not zero", with (pitch77, 11, "20") },
            { "address without its terminator", bytes ("2f 79 61 77") },
            { "type tag without its terminator", bytes ("2f 79 61 77 00 00 00 00 2c 66 66 66") },
            { "string argument without its terminator",
              appended (bytes ("2f 70 69 74 63 68 00 00 2c 73 00 00"), "61 62 63 64") },
            { "no type tag", bytes ("2f 70 69 74 63 68 00 00") },
            { "type tag without its comma", with (pitch77, 8, "2e") },
            { "unknown type tag", with (pitch77, 9, "51") },
            { "argument type the receiver does not take (double)",
              appended (bytes ("2f 70 69 74 63 68 00 00 2c 64 00 00"), "40 53 40 00 00 00 00 00") },
            { "float argument cut short", bytes ("2f 70 69 74 63 68 00 00 2c 66 00 00 42 9a") },
            { "bytes after the last argument", appended (pitch77, "00 00 00 00") },
            { "address not starting with '/'", with (pitch77, 0, "70") },
            { "address with a byte above ASCII", with (pitch77, 2, "e9") },
            { "address with a control character", with (pitch77, 2, "09") },
            { "address with a space", with (pitch77, 2, "20") },
            { "address with '#'", with (pitch77, 2, "23") },
            { "bundle without its time tag", bytes ("23 62 75 6e 64 6c 65 00") },
            { "bundle with a misspelt tag", with (bundle ({ pitch77 }), 0, "23 62 75 6e 64 6c 66") },
            { "bundle element longer than the bundle", with (bundle ({ pitch77 }), 16, "00 01 86 a0") },
            { "bundle element of size 0", appended (bundle ({ pitch77 }), "00 00 00 00") },
            { "bundle element size not a multiple of 4", with (bundle ({ pitch77 }), 16, "00 00 00 0f") },
            { "bundle element that is neither message nor bundle", bundle ({ pitch77, bytes ("78 78 78 00") }) },
            { "bundle whose second message is damaged", bundle ({ pitch77, bytes ("2f 79 61 77 00 00 00 00 2c 66 00 00") }) },
            { "bundles nested 3270 deep in 65 kB", nestedBundles (3270, pitch77) },
        };
    }
}
