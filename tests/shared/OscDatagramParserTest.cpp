// The OSC datagram reader on its own: well-formed datagrams read as the OSC 1.0 layout
// says (bytes written out by hand), damaged ones are refused whole.
#include "OscDatagramParser.h"
#include "OscPackets.h"

#include <gtest/gtest.h>

namespace
{
    /** One line per message: the address, then each argument as type:value. */
    std::string describe (const std::vector<juce::OSCMessage>& messages)
    {
        // Messages are joined with " | " in list order, so a single string comparison checks the
        // number of messages, their order, their addresses and their arguments. An empty list
        // gives an empty string.
        std::string text;

        for (const auto& message : messages)
        {
            text += (text.empty() ? "" : " | ") + message.getAddressPattern().toString().toStdString();

            for (const auto& argument : message)
            {
                // The letter before each value records the decoded type, so an int32 4 ("i:4")
                // can't pass for a float 4 ("f:4"). An argument of a type not tested here adds
                // nothing to the text. Colours print as one hex number, which drops leading zeros;
                // blobs print two digits per byte without spaces, and an empty blob leaves just "
                // b:".
                if (argument.isInt32())        text += " i:" + std::to_string (argument.getInt32());
                else if (argument.isFloat32()) text += " f:" + juce::String (argument.getFloat32()).toStdString();
                else if (argument.isString())  text += " s:" + argument.getString().toStdString();
                else if (argument.isColour())  text += " r:" + juce::String::toHexString ((juce::int64) argument.getColour().toInt32()).toStdString();
                else if (argument.isBlob())    text += " b:" + juce::String::toHexString (argument.getBlob().getData(), (int) argument.getBlob().getSize(), 0).toStdString();
            }
        }

        return text;
    }

    // The caller's list is passed on without being cleared, which lets a test put a message in it
    // beforehand and see what a refusal does to it.
    bool parse (const juce::MemoryBlock& datagram, std::vector<juce::OSCMessage>& messages)
    {
        return OscDatagramParser::parse (datagram.getData(), datagram.getSize(), messages);
    }
}

TEST (OscDatagramParser, ReadsEachArgumentTypeAndBundlesInTheOrderWritten)
{
    // OSC strings end in a zero and are padded to a multiple of 4: "/yaw" takes 8 bytes and ",f"
    // takes 4. With the float that makes 16, the size 00 00 00 10 written before this message
    // inside bundles.
    const auto yaw45 = "2f 79 61 77 00 00 00 00 2c 66 00 00 42 34 00 00";  // "/yaw" ",f" 45.0
    // "#bundle" with its closing zero, then the 8-byte time tag whose value 1 means "immediately":
    // 16 bytes in all.
    const auto bundleHeader = "23 62 75 6e 64 6c 65 00 00 00 00 00 00 00 00 01";

    // In the last case the inner bundle's size is 0x24 = 36: header 16, size field 4, message 16.
    // "/b" therefore belongs to the outer bundle again.
    const struct { const char* what; juce::String hex; std::string read; } cases[] = {
        { "one float", yaw45, "/yaw f:45" },
        { "every type: int32, float32, string, blob, colour",
          "2f 61 6c 6c 00 00 00 00  2c 69 66 73 62 72 00 00  ff ff ff fc  40 20 00 00  68 69 00 00"
          "00 00 00 03 01 02 03 00  11 22 33 44",
          "/all i:-4 f:2.5 s:hi b:010203 r:11223344" },
        { "no arguments", "2f 6e 6f 6e 65 00 00 00 2c 00 00 00", "/none" },
        { "strings of 3 and 4 characters", "2f 73 00 00 2c 73 73 00  61 62 63 00  61 62 63 64 00 00 00 00", "/s s:abc s:abcd" },
        { "blobs of 0 and 4 bytes", "2f 62 00 00 2c 62 62 00  00 00 00 00  00 00 00 04 0a 0b 0c 0d", "/b b: b:0a0b0c0d" },
        { "printable characters and wildcards in the address",
          "2f 61 2a 3f 7b 7d 5b 5d 7e 21 2f 79 70 72 00 00 2c 00 00 00", "/a*?{}[]~!/ypr" },
        { "bundle of two messages", juce::String (bundleHeader) + " 00 00 00 10 " + yaw45 + " 00 00 00 08 2f 6e 6f 00 2c 00 00 00",
          "/yaw f:45 | /no" },
        { "empty bundle", bundleHeader, "" },
        { "message, bundle, message",
          juce::String (bundleHeader) + " 00 00 00 08 2f 61 00 00 2c 00 00 00  00 00 00 24 " + bundleHeader + " 00 00 00 10 " + yaw45
              + " 00 00 00 08 2f 62 00 00 2c 00 00 00",
          "/a | /yaw f:45 | /b" },
    };

    for (const auto& c : cases)
    {
        std::vector<juce::OSCMessage> messages;
        // The result is checked apart from the text because an empty bundle must succeed and still
        // describes as "".
        EXPECT_TRUE (parse (Osc::bytes (c.hex.toRawUTF8()), messages)) << c.what;
        EXPECT_EQ (describe (messages), c.read) << c.what;
    }
}

TEST (OscDatagramParser, RefusesDamagedDatagramsWholeAndLeavesTheListAlone)
{
    for (const auto& damaged : Osc::damagedDatagrams())
    {
        // The message already in the list would reveal both a cleared list and messages added
        // before the damage was found.
        std::vector<juce::OSCMessage> messages { juce::OSCMessage ("/before") };
        EXPECT_FALSE (parse (damaged.datagram, messages)) << damaged.what;
        EXPECT_EQ (describe (messages), "/before") << damaged.what;
    }
}

TEST (OscDatagramParser, BundlesNestUpToTheLimitAndNoDeeper)
{
    const auto pitch = Osc::message ("/pitch", { 5.0f });
    const struct { int depth; bool accepted; } cases[] = {
        { 1, true }, { OscDatagramParser::maxBundleDepth, true }, { OscDatagramParser::maxBundleDepth + 1, false }, { 3270, false },
    };

    for (const auto& c : cases)
    {
        std::vector<juce::OSCMessage> messages;
        EXPECT_EQ (parse (Osc::nestedBundles (c.depth, pitch), messages), c.accepted) << c.depth;
        // A refused datagram must leave the list empty, although its innermost message is well
        // formed.
        EXPECT_EQ (describe (messages), c.accepted ? "/pitch f:5" : "") << c.depth;
    }
}
