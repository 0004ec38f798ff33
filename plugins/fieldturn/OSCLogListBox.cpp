#include "OSCLogListBox.h"

#include <cstring>
#include <string>

namespace
{
    /** Text of bytes that ought to be UTF-8, up to the first zero byte. OSC strings and
        blobs come from the network as they are; each ill-formed part (a stray continuation
        byte, a sequence cut short, an overlong form, an encoded surrogate, a value beyond
        U+10FFFF) shows as one U+FFFD, so no String of the log ever holds bytes that are
        not UTF-8. */
    juce::String textFromUtf8Bytes (const void* data, size_t size)
    {
        const auto* bytes = static_cast<const unsigned char*> (data);
        std::string text;
        text.reserve (size);

        size_t i = 0;

        while (i < size && bytes[i] != 0)
        {
            const unsigned char lead = bytes[i];

            if (lead < 0x80)
            {
                text += (char) lead;
                ++i;
                continue;
            }

            // Length of the sequence and the range of its second byte, from the lead byte
            // (the well-formed sequences of the Unicode standard); 0: never a lead byte.
            int length = 0;
            unsigned char low = 0x80, high = 0xbf;

            if (lead >= 0xc2 && lead <= 0xdf)      length = 2;
            else if (lead == 0xe0)                 { length = 3; low = 0xa0; }
            else if (lead == 0xed)                 { length = 3; high = 0x9f; }
            else if (lead >= 0xe1 && lead <= 0xef) length = 3;
            else if (lead == 0xf0)                 { length = 4; low = 0x90; }
            else if (lead == 0xf4)                 { length = 4; high = 0x8f; }
            else if (lead >= 0xf1 && lead <= 0xf3) length = 4;

            // Take the lead byte and as many fitting continuation bytes as follow.
            size_t end = i + 1;

            for (int k = 1; k < length && end < size; ++k, ++end)
            {
                const unsigned char next = bytes[end];
                const bool fits = k == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xbf);

                if (! fits)
                    break;
            }

            if (length > 0 && end - i == (size_t) length)
                text.append (reinterpret_cast<const char*> (bytes + i), (size_t) length);
            else
                text += "\xef\xbf\xbd";  // U+FFFD

            i = end;
        }

        return juce::String::fromUTF8 (text.data(), (int) text.size());
    }
}

OSCLogListBox::OSCLogListBox()
{
    setModel (this);
}

OSCLogListBox::~OSCLogListBox()
{
    cancelPendingUpdate();
    setModel (nullptr);
}

juce::StringArray OSCLogListBox::linesFor (const juce::OSCMessage& message)
{
    juce::StringArray lines;
    lines.add ("- osc message, address = '" + message.getAddressPattern().toString() + "', "
               + juce::String (message.size()) + " argument(s)");

    for (const auto& argument : message)
    {
        juce::String type, value;

        if (argument.isFloat32())      { type = "float32"; value = juce::String (argument.getFloat32()); }
        else if (argument.isInt32())   { type = "int32";   value = juce::String (argument.getInt32()); }
        else if (argument.isString())
        {
            // The receiver keeps a string's bytes as they came; only the terminating zero
            // is sure to be there (the String's own length counts decoded characters).
            type = "string";
            const char* bytes = argument.getString().toRawUTF8();
            value = textFromUtf8Bytes (bytes, std::strlen (bytes));
        }
        else if (argument.isBlob())
        {
            type = "blob";
            const auto& blob = argument.getBlob();
            value = textFromUtf8Bytes (blob.getData(), blob.getSize());
        }
        else
        {
            type = "(unknown)";
        }

        lines.add ("    - " + type.paddedRight (' ', 12) + value);
    }

    return lines;
}

void OSCLogListBox::addMessages (const std::vector<juce::OSCMessage>& messages)
{
    if (messages.empty())
        return;

    for (const auto& message : messages)
        logLines.addArray (linesFor (message));

    if (logLines.size() > maxLines)
        logLines.removeRange (0, logLines.size() - maxLines);

    triggerAsyncUpdate();
}

void OSCLogListBox::clear()
{
    logLines.clear();
    triggerAsyncUpdate();
}

int OSCLogListBox::getNumRows()
{
    return logLines.size();
}

void OSCLogListBox::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool)
{
    if (row < 0 || row >= logLines.size())
        return;

    // Fixed-width characters, so that the padded type names line the values up.
    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (juce::Font::getDefaultMonospacedFontName(), 13.0f, juce::Font::plain));
    g.drawText (logLines[row], 4, 0, juce::jmax (width, 8) - 8, juce::jmax (height, 0),
                juce::Justification::centredLeft, true);
}

void OSCLogListBox::handleAsyncUpdate()
{
    updateContent();
    scrollToEnsureRowIsOnscreen (logLines.size() - 1);
    repaint();
}
