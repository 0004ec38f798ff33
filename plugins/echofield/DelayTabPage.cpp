/*
 * Shows and edits the settings of one delay tap. The constructor prepares the controls without any
 * parameters behind them; attach() then ties them to one tap, and from there values travel both
 * ways through the attachments. Clicks on the bypass and sync buttons also reach buttonClicked(),
 * which works out afresh which controls are usable. Both states are read from the buttons
 * themselves, so no second copy can drift apart.
 */
#include "DelayTabPage.h"

#include "Palette.h"

DelayTabPage::DelayTabPage()
    : syncFactorTexts (getSyncFactorTexts())
{
    addAndMakeVisible (timeSlider);
    timeSlider.setTextValueSuffix (" ms");

    for (auto* slider : { &levelSlider, &feedbackSlider })
    {
        addAndMakeVisible (*slider);
        slider->setNumDecimalPlacesToDisplay (1);
        slider->setTextValueSuffix (" dB");
    }

    addAndMakeVisible (yawSlider);
    addAndMakeVisible (pitchSlider);
    addAndMakeVisible (rollSlider);
    addAndMakeVisible (bypassButton);
    addAndMakeVisible (syncButton);
    addAndMakeVisible (syncFactorBox);

    // IDs start at 1 because a JUCE combo box keeps 0 for "nothing selected"; "1/32" gets 1 and
    // "8" gets 20.
    syncFactorBox.addItemList (syncFactorTexts, 1);

    const std::pair<juce::Label*, const char*> captions[] = {
        { &delayLabel, "Delay" }, { &levelLabel, "Level" }, { &feedbackLabel, "Feedback" },
        { &yawLabel, "Yaw" }, { &pitchLabel, "Pitch" }, { &rollLabel, "Roll" },
    };

    for (const auto& [label, text] : captions)
    {
        addAndMakeVisible (*label);
        label->setText (text, juce::dontSendNotification);
        label->setJustificationType (juce::Justification::centred);
        label->setFont (lookAndFeel.labelFont);
    }

    // Knobs: one full turn from the bottom round to the bottom, 0 at the top, turning on
    // past the bottom (the value wraps around), arc filled from 0.
    const juce::String degree (juce::CharPointer_UTF8 ("\xc2\xb0"));

    for (auto* knob : { &yawSlider, &pitchSlider, &rollSlider })
    {
        knob->setRange (-180.0, 180.0, 1.0);
        knob->setSliderStyle (juce::Slider::Rotary);
        knob->setTextBoxStyle (juce::Slider::TextBoxBelow, false, 50, 12);
        // Angles run clockwise from the top, so -180 lies at pi (bottom), 0 at 2 pi (top) and 90
        // at 2.5 pi (right). The final false lets a drag pass from 180 to -180.
        knob->setRotaryParameters (juce::MathConstants<float>::pi, 3.0f * juce::MathConstants<float>::pi, false);
        knob->getProperties().set ("fromCentre", true);
        knob->setTextValueSuffix (degree);
    }

    bypassButton.setButtonText ("Active");
    // Makes a click flip the toggle state, which both the attachment and applyControlStates()
    // depend on.
    bypassButton.setClickingTogglesState (true);

    bypassButton.addListener (this);
    syncButton.addListener (this);

    // Needed because an attachment causes a click only when it changes a button: a tap with bypass
    // and sync both off would otherwise never have its controls set.
    applyControlStates();
}

DelayTabPage::~DelayTabPage()
{
    // The buttons still exist here; unregistering first keeps them from calling into a page that
    // is being destroyed.
    bypassButton.removeListener (this);
    syncButton.removeListener (this);
}

juce::StringArray DelayTabPage::getSyncFactorTexts()
{
    // The combo box attachment goes by position, not by text, so the order and number of entries
    // must agree with the parameter. Moving an entry changes what a stored value selects.
    return { "1/32", "1/24", "1/16", "1/12", "1/8", "1/6", "1/5", "1/4", "1/3", "1/2",
             "2/3", "3/4", "1", "3/2", "2", "3", "4", "5", "6", "8" };
}

void DelayTabPage::attach (juce::AudioProcessorValueTreeState& parameters, int tap)
{
    // The tap number is used as given, with no offset: tap 2 and "_time" make "Delay2_time".
    const auto id = [tap] (const char* suffix) { return "Delay" + juce::String (tap) + suffix; };

    // Attachments refer to both the parameter and the control, so they must be destroyed before
    // either.
    timeAttachment = std::make_unique<SliderAttachment> (parameters, id ("_time"), timeSlider);
    levelAttachment = std::make_unique<SliderAttachment> (parameters, id ("_dBgain"), levelSlider);
    feedbackAttachment = std::make_unique<SliderAttachment> (parameters, id ("_dBfeedback"), feedbackSlider);
    yawAttachment = std::make_unique<SliderAttachment> (parameters, id ("_yaw"), yawSlider);
    pitchAttachment = std::make_unique<SliderAttachment> (parameters, id ("_pitch"), pitchSlider);
    rollAttachment = std::make_unique<SliderAttachment> (parameters, id ("_roll"), rollSlider);
    // A button that the attachment turns on reports a click, which applies the control
    // rule: the page comes up showing its tap's bypass and sync state.
    bypassAttachment = std::make_unique<ButtonAttachment> (parameters, id ("_bypass"), bypassButton);
    // Bypass and sync may be attached in either order, since each click evaluates both buttons
    // again.
    syncAttachment = std::make_unique<ButtonAttachment> (parameters, id ("_sync"), syncButton);
    syncFactorAttachment = std::make_unique<ComboBoxAttachment> (parameters, id ("_syncFactor"), syncFactorBox);
}

//==============================================================================
void DelayTabPage::buttonClicked (juce::Button* button)
{
    if (button == &bypassButton || button == &syncButton)
        applyControlStates();
}

void DelayTabPage::applyControlStates()
{
    const bool bypassed = bypassButton.getToggleState();
    const bool synced = syncButton.getToggleState();

    // Bypass outranks sync. On an active tap exactly one of the time slider and the factor box is
    // enabled; on a bypassed tap neither is.
    timeSlider.setEnabled (! bypassed && ! synced);
    delayLabel.setEnabled (! bypassed && ! synced);
    syncFactorBox.setEnabled (! bypassed && synced);

    // The bypass button is left out on purpose of this list: once disabled, it could not be
    // clicked to bring the tap back.
    for (juce::Component* c : { (juce::Component*) &levelSlider, (juce::Component*) &feedbackSlider,
                                (juce::Component*) &yawSlider, (juce::Component*) &pitchSlider,
                                (juce::Component*) &rollSlider, (juce::Component*) &syncButton,
                                (juce::Component*) &levelLabel, (juce::Component*) &feedbackLabel,
                                (juce::Component*) &yawLabel, (juce::Component*) &pitchLabel,
                                (juce::Component*) &rollLabel })
        c->setEnabled (! bypassed);

    // The text names the present state, not what a click would do.
    bypassButton.setButtonText (bypassed ? "Bypassed" : "Active");
}

//==============================================================================
void DelayTabPage::paint (juce::Graphics& g)
{
    // Transparent over the editor's rounded tab panel.
    g.setColour (customBlue);
}

void DelayTabPage::resized()
{
    const int w = getWidth();
    // One eighth goes to the top strip, three to the slider rows and one to the bottom strip; the
    // knobs get the rest, including the rounding remainder. At height 330, e is 41 and the knobs
    // get 125.
    const int e = getHeight() / 8;
    auto area = getLocalBounds();

    auto top = area.removeFromTop (e);
    syncFactorBox.setBounds (top.removeFromRight (w / 4));
    syncButton.setBounds (top);

    // Cut off before the knob columns, because those take the full height still left in area.
    auto bottom = area.removeFromBottom (e);

    auto controls = area.removeFromTop (3 * e);
    const std::pair<juce::Label*, juce::Slider*> rows[] = {
        { &delayLabel, &timeSlider }, { &levelLabel, &levelSlider }, { &feedbackLabel, &feedbackSlider },
    };

    for (const auto& [label, slider] : rows)
    {
        auto row = controls.removeFromTop (e);
        // The fixed caption width lines the sliders up; a row narrower than 75 px leaves its
        // slider no width.
        label->setBounds (row.removeFromLeft (75));
        slider->setBounds (row);
    }

    const std::pair<juce::Label*, juce::Slider*> columns[] = {
        { &yawLabel, &yawSlider }, { &pitchLabel, &pitchSlider }, { &rollLabel, &rollSlider },
    };

    for (const auto& [label, knob] : columns)
    {
        // Uses the full width w, as area shrinks with each cut. At w = 400 each column is 133 px
        // and 1 px stays free at the right.
        auto column = area.removeFromLeft (w / 3);
        label->setBounds (column.removeFromBottom (15));
        knob->setBounds (column);
    }

    // 102 px in from either side and 4 px from top and bottom; never a negative size.
    const juce::Rectangle<int> buttonArea (bottom.getX() + 102, bottom.getY() + 4,
                                           juce::jmax (0, bottom.getWidth() - 204),
                                           juce::jmax (0, bottom.getHeight() - 8));
    bypassButton.setBounds (buttonArea);
}
