#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_osc/juce_osc.h>

/** The scrolling list of received OSC messages in FieldTurn's log panel: one line per
    message and one per argument, newest at the bottom and kept in view.

    The list keeps the newest maxLines lines; older ones are dropped, so a panel left open
    under a stream of tracker messages never grows without bound.

    Message thread only.
*/
class OSCLogListBox : public juce::ListBox,
                      private juce::ListBoxModel,
                      private juce::AsyncUpdater
{
public:
    static constexpr int maxLines = 5000;

    OSCLogListBox();
    ~OSCLogListBox() override;

    /** Appends the lines of each message and schedules one update for them all. */
    void addMessages (const std::vector<juce::OSCMessage>& messages);

    /** Empties the list. */
    void clear();

    /** "- osc message, address = '<address>', <n> argument(s)", then per argument four
        spaces, "- ", the type name padded to 12 characters and the value. */
    static juce::StringArray linesFor (const juce::OSCMessage& message);

    const juce::StringArray& getLines() const noexcept { return logLines; }

    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;

private:
    void handleAsyncUpdate() override;

    juce::StringArray logLines;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OSCLogListBox)
};
