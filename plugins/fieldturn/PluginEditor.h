#pragma once

#include "EditorFrame.h"
#include "LumoLookAndFeel.h"
#include "OSCLogListBox.h"
#include "OnOffLight.h"
#include "OrderDisplay.h"
#include "PluginProcessor.h"
#include "Slider_reverse.h"

#include <memory>

/** FieldTurn's editor: a 300 px column of four panels (angles with flip buttons, micro
    head movements and update rate, head tracker, OSC connection) above the logo area,
    and a log panel of received OSC messages that "Show More" opens to the right
    (700 px wide) and "Show Less" closes again.

    The 33 ms timer shows the detected order, drains the OSC log queue while the panel is
    open, follows the tracker and OSC states (enabling the controls that apply) and
    rebuilds the update-rate texts when the block size or sample rate changed.

    Message thread only.
*/
class FieldTurnAudioProcessorEditor : public juce::AudioProcessorEditor,
                                      public juce::Timer,
                                      public juce::Button::Listener
{
public:
    FieldTurnAudioProcessorEditor (FieldTurnAudioProcessor& processor,
                                   juce::AudioProcessorValueTreeState& parameters);
    ~FieldTurnAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;
    void buttonClicked (juce::Button* button) override;

    /** "Status: Connected to UDP port N" in green while the receiver is bound, else
        "Status: Disconnected" in red. */
    void updateConnectionStatusLabel();

    /** The sub-block length of update-rate step n, "%.1f ms", or "--" when it lasts 1 ms
        or less (then the item cannot be chosen). */
    static juce::String updateRateText (int step, int blockSize, double sampleRate);

    static constexpr int editorHeight = 440;
    static constexpr int editorWidth = 300;
    static constexpr int logPanelWidth = 400;
    static constexpr int textBoxHeight = 12;
    static constexpr int timerIntervalMs = 33;

private:
    void rebuildUpdateRateTexts (int selectedId);

    FieldTurnAudioProcessor& audioProcessor;

    // Before every component it draws, after them in destruction.
    LumoLookAndFeel lookAndFeel;
    qor::EditorFrame frame;

    juce::AudioProcessorValueTreeState& parameters;

public:
    // Children, in the order they are stacked (public so tests can reach them).
    Slider_reverse yawSlider, pitchSlider, rollSlider;
    juce::TextButton yawFlipButton { "+/-" }, pitchFlipButton { "+/-" }, rollFlipButton { "+/-" };
    juce::TextButton trackerConnectButton { "Connect" };
    juce::TextButton rezeroButton { "Rezero" };
    juce::ComboBox updateRateBox;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> updateRateAttachment;
    juce::Label updateRateLabel;
    juce::ComboBox maxAmplitudeBox;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> maxAmplitudeAttachment;
    juce::Label maxAmplitudeLabel;
    juce::Label portTitleLabel;
    juce::Label portLabel;
    juce::TextButton oscConnectButton { "Connect" };
    juce::TextButton clearButton { "Clear" };
    juce::Label statusLabel;
    juce::Label oscTitleLabel;
    juce::Label oscFormatLabel;
    OSCLogListBox oscLogList;
    int connectedPort = -1;  // port of the connection in force, -1 for none
    juce::TextButton showMoreButton { "Show More" };
    juce::Label yawLabel, pitchLabel, rollLabel;
    juce::Label trackerTitleLabel, microTitleLabel;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> yawAttachment, pitchAttachment, rollAttachment;
    juce::Rectangle<int> anglesPanel, microPanel, trackerPanel, oscPanel, logPanel;
    OnOffLight trackerLight;
    juce::ToggleButton allowTrackerToggle { "Allow Tracker Connection" };
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> allowTrackerAttachment;
    OrderDisplay orderDisplay;

private:
    std::vector<juce::OSCMessage> drainedMessages;  // reused by the timer's log drain

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FieldTurnAudioProcessorEditor)
};
