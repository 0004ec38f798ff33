#pragma once

#include "LumoLookAndFeel.h"
#include "Slider_reverse.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

/** The controls of one EchoField tap, shown as one tab of the editor: Tempo Sync toggle
    and note value on top, then delay time, level and feedback, three rotation knobs
    (yaw, pitch, roll; the knobs point up at 0 degrees and to the left for positive
    angles) and the bypass button at the bottom.

    Which controls take input follows two facts, the bypass button and the Tempo Sync
    toggle: a bypassed tap takes input on its bypass button only; an active tap on
    everything except the time (when synced) or the note value (when not synced). The
    rule is applied whenever either button changes, by a click or by its attachment
    following the parameter (host, automation, a restored state).

    Layout in eighths of the page's height (e = height / 8): top row e, three rows of e
    for time, level and feedback (75 px captions at the left), the knobs below, and the
    bottom row e for the bypass button.

    Message thread only.
*/
class DelayTabPage : public juce::Component,
                     private juce::Button::Listener
{
public:
    DelayTabPage();
    ~DelayTabPage() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Attaches every control to the tap's parameters (tap index from 0), in the order
        time, level, feedback, yaw, pitch, roll, bypass, sync, note value. */
    void attach (juce::AudioProcessorValueTreeState& parameters, int tap);

    /** The note values of the sync factor box, position = parameter value. */
    static juce::StringArray getSyncFactorTexts();

    //==============================================================================
    juce::Slider timeSlider, levelSlider, feedbackSlider;
    Slider_reverse yawSlider, pitchSlider, rollSlider;
    juce::ToggleButton syncButton { "Tempo Sync" };
    juce::TextButton bypassButton;
    juce::ComboBox syncFactorBox;

    // After the controls, so they are destroyed before them.
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    using ComboBoxAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;
    std::unique_ptr<SliderAttachment> timeAttachment, levelAttachment, feedbackAttachment,
        yawAttachment, pitchAttachment, rollAttachment;
    std::unique_ptr<ButtonAttachment> bypassAttachment, syncAttachment;
    std::unique_ptr<ComboBoxAttachment> syncFactorAttachment;

    juce::Label delayLabel, levelLabel, feedbackLabel, yawLabel, pitchLabel, rollLabel;

private:
    void buttonClicked (juce::Button*) override;

    /** Enables or disables the controls from the bypass and Tempo Sync states. */
    void applyControlStates();

    LumoLookAndFeel lookAndFeel;  // only the source of the captions' font; not installed
    juce::StringArray syncFactorTexts;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DelayTabPage)
};
