#include "OSCLogListBox.h"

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
        else if (argument.isString())  { type = "string";  value = argument.getString(); }
        else if (argument.isBlob())
        {
            type = "blob";
            const auto& blob = argument.getBlob();
            value = juce::String::fromUTF8 (static_cast<const char*> (blob.getData()), (int) blob.getSize());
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
