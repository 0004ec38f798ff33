// EchoField's editor and its delay tab pages: layout, tabs, the controls' attachments,
// the bypass / sync control rule through clicks, the host and a restore, the synced time
// shown on the page, the order badge, and painted snapshots.
#include "PluginEditor.h"
#include "PluginProcessor.h"

#include "TestPlayHead.h"

#include <gtest/gtest.h>

namespace
{
    // Taps count from 0 in ids, so tapId (2, "_sync") is "Delay2_sync"; the tab names and the "tap
    // 3" in failure messages count from 1.
    juce::String tapId (int tap, const char* suffix) { return "Delay" + juce::String (tap) + suffix; }

    // `value` is in the parameter's own units and is converted here, because setValueNotifyingHost
    // takes 0 to 1. The notification moves the attached controls, so tests can read a control
    // straight after this call. A failed ASSERT leaves this helper but not the calling test.
    void setParameter (EchoFieldAudioProcessor& p, const juce::String& id, float value)
    {
        auto* parameter = p.getParameters().getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    float parameterValue (EchoFieldAudioProcessor& p, const juce::String& id)
    {
        // The raw value is in the parameter's own units, not 0 to 1, so it compares directly with
        // slider values and item indices. The id must exist.
        return p.getParameters().getRawParameterValue (id)->load();
    }

    std::unique_ptr<EchoFieldAudioProcessorEditor> openEditor (EchoFieldAudioProcessor& p)
    {
        // Calling createEditor directly, not createEditorIfNeeded, keeps the processor from
        // recording an active editor, so the returned pointer is the one owner. A wrong type is
        // recorded as a failure and gives null.
        auto* editor = dynamic_cast<EchoFieldAudioProcessorEditor*> (p.createEditor());
        EXPECT_NE (editor, nullptr);
        return std::unique_ptr<EchoFieldAudioProcessorEditor> (editor);
    }

    /** A left click on a button through its own mouse handling. */
    void click (juce::Button& button)
    {
        const auto centre = button.getLocalBounds().getCentre().toFloat();
        const auto now = juce::Time::getCurrentTime();
        // Press and release share one position and one time, with a click count of 1 and no drag,
        // so the pair reads as a plain click.
        const auto event = [&] (juce::ModifierKeys mods)
        {
            return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), centre, mods,
                                     juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                     juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                                     juce::MouseInputSource::defaultTiltY, &button, &button, now, centre, now, 1, false);
        };
        // Through the Component interface, where the mouse callbacks are public.
        juce::Component& component = button;
        component.mouseDown (event (juce::ModifierKeys::leftButtonModifier));
        // A button fires on release by default, and just when a press came before it, so both
        // events are needed in this order. No button is held any more, hence the empty modifiers.
        component.mouseUp (event ({}));
    }

    /** Types `text` into a slider's value box, as a user would, and commits it. */
    void typeInto (juce::Slider& slider, const juce::String& text)
    {
        // JUCE keeps a slider's value box as a Label child. Setting its text with a synchronous
        // notification makes the slider parse it and pass the value on before this returns, so the
        // parameter can be checked at once.
        for (auto* child : slider.getChildren())
            if (auto* box = dynamic_cast<juce::Label*> (child))
            {
                box->setText (text, juce::sendNotificationSync);
                return;
            }

        ADD_FAILURE() << "no value box";
    }

    /** The enablement the page must show for a tap's bypass and sync states. */
    void expectControlStates (DelayTabPage& page, bool bypassed, bool synced, const std::string& where)
    {
        SCOPED_TRACE (where);
        EXPECT_EQ (page.bypassButton.getToggleState(), bypassed);
        EXPECT_EQ (page.syncButton.getToggleState(), synced);
        EXPECT_EQ (page.bypassButton.getButtonText(), bypassed ? "Bypassed" : "Active");
        // This button has to stay enabled in every state, or a bypassed tap could not be activated
        // again from the page. isEnabled also counts the parents, so a page disabled as a whole
        // would fail here.
        EXPECT_TRUE (page.bypassButton.isEnabled());

        // Active and free: time on, note value off. Active and synced: time off, note value on.
        // Bypassed: both off, whatever sync says.
        EXPECT_EQ (page.timeSlider.isEnabled(), ! bypassed && ! synced);
        EXPECT_EQ (page.delayLabel.isEnabled(), ! bypassed && ! synced);
        EXPECT_EQ (page.syncFactorBox.isEnabled(), ! bypassed && synced);

        // These follow bypass alone. The sync button is among them, so on a bypassed tap sync can
        // change through the host but not through the page.
        const juce::Component* others[] = { &page.levelSlider, &page.feedbackSlider, &page.yawSlider, &page.pitchSlider,
                                            &page.rollSlider, &page.syncButton, &page.levelLabel, &page.feedbackLabel,
                                            &page.yawLabel, &page.pitchLabel, &page.rollLabel };
        for (auto* c : others)
            EXPECT_EQ (c->isEnabled(), ! bypassed) << c->getName();
    }

    // Googletest builds a new fixture for each test, so parameters changed in one test never reach
    // the next.
    struct EchoFieldEditor : public ::testing::Test
    {
        EchoFieldEditor() : editor (openEditor (processor)) {}

        DelayTabPage& page (int tap) { return editor->getPage (tap); }

        // The processor is declared before the editor because the editor is built from it, and
        // because members are destroyed in reverse order, which closes the editor while its
        // processor still exists.
        EchoFieldAudioProcessor processor;
        std::unique_ptr<EchoFieldAudioProcessorEditor> editor;
    };
}

//==============================================================================
TEST_F (EchoFieldEditor, OpensAtItsFixedSizeWithItsOwnLook)
{
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 475);
    EXPECT_EQ (editor->getHeight(), 370);
    EXPECT_FALSE (editor->isResizable());
    EXPECT_TRUE (editor->isTimerRunning());
    // About 30 ticks a second. Tests that need a tick call timerCallback themselves instead of
    // waiting for one.
    EXPECT_EQ (editor->getTimerInterval(), 33);

    // On the editor and its children, not made the framework's default.
    EXPECT_NE (dynamic_cast<LumoLookAndFeel*> (&editor->getLookAndFeel()), nullptr);
    EXPECT_NE (dynamic_cast<LumoLookAndFeel*> (&page (0).timeSlider.getLookAndFeel()), nullptr);
    // A component finds its look by walking up its parents. The tabbed component holds just the
    // current page as a child, so a page not yet shown would find the default look instead.
    editor->getTabs().setCurrentTabIndex (2);  // a page draws with it once it is shown
    EXPECT_NE (dynamic_cast<LumoLookAndFeel*> (&page (2).timeSlider.getLookAndFeel()), nullptr);
    // The default look is shared by everything in the process, so setting it here would also
    // restyle windows that don't belong to this editor.
    EXPECT_EQ (dynamic_cast<LumoLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
}

TEST_F (EchoFieldEditor, LayoutAtTheDefaultSize)
{
    struct Case { const char* name; juce::Rectangle<int> actual, expected; };
    // Across: 10 margin, 126 panel, 10 gap, 319 panel, 10 margin make 475. The left panel splits
    // into two columns of 63, and the tabs sit 10 px inside their panel: 146 + 10 = 156 and 319 -
    // 20 = 299.
    const Case cases[] = {
        { "dryWetPanel", editor->getDryWetPanel(), { 10, 10, 126, 320 } },
        { "drySlider", editor->getDrySlider().getBounds(), { 10, 20, 63, 275 } },
        { "dryLabel", editor->getDryLabel().getBounds(), { 10, 295, 63, 25 } },
        { "wetSlider", editor->getWetSlider().getBounds(), { 73, 20, 63, 275 } },
        { "wetLabel", editor->getWetLabel().getBounds(), { 73, 295, 63, 25 } },
        { "tabPanel", editor->getTabPanel(), { 146, 10, 319, 320 } },
        { "tabs", editor->getTabs().getBounds(), { 156, 20, 299, 300 } },
        { "orderDisplay", editor->getOrderDisplay().getBounds(), { 10, 335, 30, 30 } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.actual, c.expected) << c.name << ": " << c.actual.toString();
}

TEST_F (EchoFieldEditor, PageLayoutInEighthsOfItsHeight)
{
    auto& p = page (0);
    // The tabs' 299 by 300 loses the 30 px bar at the bottom and a 1 px outline at the left, right
    // and top, leaving 297 by 269. The positions below hold for this page size alone.
    ASSERT_EQ (p.getWidth(), 297);
    ASSERT_EQ (p.getHeight(), 269);

    struct Case { const char* name; juce::Component& component; juce::Rectangle<int> expected; };
    // An eighth of 269 is 33 in whole pixels, so rows start at 0, 33, 66 and 99. The knobs and
    // their 15 px labels fill 132 to 236, leaving the last 33 px for the bypass button, inset 4 px
    // above and below. Its width is 297 - 2 * 102 = 93.
    const Case cases[] = {
        { "syncButton", p.syncButton, { 0, 0, 223, 33 } },
        { "syncFactorBox", p.syncFactorBox, { 223, 0, 74, 33 } },
        { "delayLabel", p.delayLabel, { 0, 33, 75, 33 } },
        { "timeSlider", p.timeSlider, { 75, 33, 222, 33 } },
        { "levelLabel", p.levelLabel, { 0, 66, 75, 33 } },
        { "levelSlider", p.levelSlider, { 75, 66, 222, 33 } },
        { "feedbackLabel", p.feedbackLabel, { 0, 99, 75, 33 } },
        { "feedbackSlider", p.feedbackSlider, { 75, 99, 222, 33 } },
        { "yawSlider", p.yawSlider, { 0, 132, 99, 89 } },
        { "pitchSlider", p.pitchSlider, { 99, 132, 99, 89 } },
        { "rollSlider", p.rollSlider, { 198, 132, 99, 89 } },
        { "yawLabel", p.yawLabel, { 0, 221, 99, 15 } },
        { "pitchLabel", p.pitchLabel, { 99, 221, 99, 15 } },
        { "rollLabel", p.rollLabel, { 198, 221, 99, 15 } },
        { "bypassButton", p.bypassButton, { 102, 240, 93, 25 } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.component.getBounds(), c.expected) << c.name << ": " << c.component.getBounds().toString();

    // A page narrower than 204 px: the bypass button shrinks to nothing at x 102, and no
    // size anywhere goes below 0.
    DelayTabPage narrow;
    // Each point is a width and a height. At 150 wide the bypass button would get 150 - 204 = -54,
    // which must be held at 0; at 7 high an eighth is already 0.
    for (const auto size : { juce::Point<int> (150, 100), juce::Point<int> (20, 7), juce::Point<int> (0, 0) })
    {
        narrow.setSize (size.x, size.y);
        EXPECT_EQ (narrow.bypassButton.getX(), 102);
        EXPECT_EQ (narrow.bypassButton.getWidth(), 0);
        for (auto* child : narrow.getChildren())
        {
            EXPECT_GE (child->getWidth(), 0);
            EXPECT_GE (child->getHeight(), 0);
        }
    }
}

TEST_F (EchoFieldEditor, OneTabPerTapAtTheBottomWithTheFirstSelected)
{
    auto& tabs = editor->getTabs();
    ASSERT_EQ (tabs.getNumTabs(), 5);
    EXPECT_EQ (tabs.getOrientation(), juce::TabbedButtonBar::TabsAtBottom);
    EXPECT_EQ (tabs.getTabBarDepth(), 30);
    EXPECT_EQ (tabs.getCurrentTabIndex(), 0);
    EXPECT_EQ (editor->getNumPages(), 5);

    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ (tabs.getTabNames()[i], juce::String (i + 1));
        EXPECT_EQ (tabs.getTabContentComponent (i), &page (i));
        // Alpha 0 lets the panel painted behind the tabs show through.
        EXPECT_EQ (tabs.getTabBackgroundColour (i), customGrey.withAlpha (0.0f));
    }

    // Reopening selects the first tab again.
    tabs.setCurrentTabIndex (3);
    // The new editor is built before the assignment destroys the old one, so for a moment two are
    // attached to the same processor. `tabs` belongs to the old editor, which is why the next
    // check asks the new one.
    editor = openEditor (processor);
    EXPECT_EQ (editor->getTabs().getCurrentTabIndex(), 0);
}

TEST_F (EchoFieldEditor, ControlsAreAttachedToTheirTapsParameters)
{
    for (int tap = 0; tap < 5; ++tap)
    {
        SCOPED_TRACE (tap);
        auto& p = page (tap);

        const std::pair<juce::Slider*, const char*> sliders[] = {
            { &p.timeSlider, "_time" }, { &p.levelSlider, "_dBgain" }, { &p.feedbackSlider, "_dBfeedback" },
            { &p.yawSlider, "_yaw" }, { &p.pitchSlider, "_pitch" }, { &p.rollSlider, "_roll" },
        };

        // -30 serves as a test value for both the dB sliders and the angles; the time gets 100 ms
        // instead. Pages behind the front tab are checked too, so attachments must work without
        // the page being shown.
        for (const auto& [slider, suffix] : sliders)
        {
            // Host -> control, control -> parameter.
            setParameter (processor, tapId (tap, suffix), juce::String (suffix) == "_time" ? 100.0f : -30.0f);
            EXPECT_EQ (slider->getValue(), parameterValue (processor, tapId (tap, suffix))) << suffix;
            // The minimum is a legal value for the slider, so it should arrive without clipping.
            // The slider holds a double and the parameter a float, hence the cast in the
            // comparison.
            slider->setValue (slider->getMinimum(), juce::sendNotificationSync);
            EXPECT_EQ (parameterValue (processor, tapId (tap, suffix)), (float) slider->getMinimum()) << suffix;
        }

        // The note value box: item position k is factor index k.
        p.syncFactorBox.setSelectedItemIndex (12, juce::sendNotificationSync);
        EXPECT_EQ (parameterValue (processor, tapId (tap, "_syncFactor")), 12.0f);
        setParameter (processor, tapId (tap, "_syncFactor"), 17.0f);
        EXPECT_EQ (p.syncFactorBox.getText(), "5");
    }

    // Dry and wet.
    setParameter (processor, "dryGain_dB", -12.0f);
    // The value passes through the parameter's 0 to 1 float form and back, so a small tolerance is
    // allowed.
    EXPECT_NEAR (editor->getDrySlider().getValue(), -12.0, 1.0e-6);
    editor->getWetSlider().setValue (6.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (parameterValue (processor, "wetGain_dB"), 6.0f);
}

TEST_F (EchoFieldEditor, ControlsCarryTheirStylesTextsAndRanges)
{
    auto& p = page (0);
    // The degree sign takes two bytes in UTF-8, and a plain char pointer given to juce::String is
    // meant for ASCII, so the encoding is named explicitly.
    const juce::String degree (juce::CharPointer_UTF8 ("\xc2\xb0"));

    EXPECT_EQ (p.timeSlider.getSliderStyle(), juce::Slider::LinearHorizontal);
    EXPECT_EQ (p.timeSlider.getTextBoxPosition(), juce::Slider::TextBoxLeft);
    EXPECT_EQ (p.timeSlider.getTextFromValue (62.5), "62.5 ms");
    EXPECT_EQ (p.levelSlider.getTextFromValue (-6.0), "-6.0 dB");
    EXPECT_EQ (p.feedbackSlider.getTextFromValue (-60.0), "-60.0 dB");

    for (auto* knob : { &p.yawSlider, &p.pitchSlider, &p.rollSlider })
    {
        EXPECT_EQ (knob->getSliderStyle(), juce::Slider::Rotary);
        EXPECT_EQ (knob->getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_TRUE (knob->isTextBoxEditable());
        EXPECT_EQ (knob->getTextBoxWidth(), 50);
        EXPECT_EQ (knob->getTextBoxHeight(), 12);
        const auto rotary = knob->getRotaryParameters();
        // JUCE measures rotary angles clockwise from the top, so the knob makes one full turn from
        // bottom to bottom, with its middle, 2 pi, at the top. With stopAtEnd off, a drag can
        // carry on across the seam at the bottom.
        EXPECT_FLOAT_EQ (rotary.startAngleRadians, juce::MathConstants<float>::pi);
        EXPECT_FLOAT_EQ (rotary.endAngleRadians, 3.0f * juce::MathConstants<float>::pi);
        EXPECT_FALSE (rotary.stopAtEnd);
        EXPECT_TRUE (knob->getProperties().contains ("fromCentre"));
        EXPECT_EQ (knob->getTextValueSuffix(), degree);
        // Value 0 points up, +90 to the left.
        EXPECT_DOUBLE_EQ (knob->valueToProportionOfLength (0.0), 0.5);
        // Values fall clockwise: the proportion is (180 - value) / 360, so 90 gives 0.25. That is
        // the angle pi + 0.25 * 2 pi = 1.5 pi, which points left.
        EXPECT_DOUBLE_EQ (knob->valueToProportionOfLength (90.0), 0.25);
    }

    for (auto* slider : { &editor->getDrySlider(), &editor->getWetSlider() })
    {
        EXPECT_EQ (slider->getSliderStyle(), juce::Slider::LinearVertical);
        EXPECT_EQ (slider->getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_EQ (slider->getTextBoxWidth(), 63);
        EXPECT_EQ (slider->getTextBoxHeight(), 25);
        // Property names are case-sensitive: the faders carry "FromCentre", the knobs
        // "fromCentre".
        EXPECT_TRUE (slider->getProperties().contains ("FromCentre"));
        EXPECT_EQ (slider->getTextValueSuffix(), " dB");
    }

    // The order matters, because the factor parameter holds a position in this list: 8 means "1/3"
    // and 12 means "1". Inserting or moving an entry would change what existing parameter values
    // select.
    const juce::StringArray notes { "1/32", "1/24", "1/16", "1/12", "1/8", "1/6", "1/5", "1/4", "1/3", "1/2",
                                    "2/3", "3/4", "1", "3/2", "2", "3", "4", "5", "6", "8" };
    ASSERT_EQ (p.syncFactorBox.getNumItems(), 20);
    for (int k = 0; k < 20; ++k)
    {
        EXPECT_EQ (p.syncFactorBox.getItemText (k), notes[k]);
        // Ids start at 1 because a ComboBox uses id 0 for "nothing selected".
        EXPECT_EQ (p.syncFactorBox.getItemId (k), k + 1);
    }

    const std::pair<juce::Label*, const char*> captions[] = {
        { &p.delayLabel, "Delay" }, { &p.levelLabel, "Level" }, { &p.feedbackLabel, "Feedback" },
        { &p.yawLabel, "Yaw" }, { &p.pitchLabel, "Pitch" }, { &p.rollLabel, "Roll" },
        { &editor->getDryLabel(), "Dry" }, { &editor->getWetLabel(), "Wet" },
    };
    for (const auto& [label, text] : captions)
    {
        EXPECT_EQ (label->getText(), text);
        EXPECT_EQ (label->getJustificationType(), juce::Justification::centred);
        EXPECT_FLOAT_EQ (label->getFont().getHeight(), 15.0f);
        EXPECT_TRUE (label->getFont().isBold());
    }
    EXPECT_EQ (p.syncButton.getButtonText(), "Tempo Sync");
}

TEST_F (EchoFieldEditor, TypedKnobValuesWrapAndNoteValueChoicesSetTheFactor)
{
    auto& p = page (0);
    // Angles wrap into -180 up to but not including 180: 270 - 360 = -90, and 180 becomes -180.
    // Values already inside, such as -45 and 90, stay as typed.
    const std::pair<const char*, float> typed[] = { { "270", -90.0f }, { "180", -180.0f }, { "-45", -45.0f }, { "90", 90.0f } };

    for (const auto& [text, expected] : typed)
    {
        typeInto (p.yawSlider, text);
        EXPECT_FLOAT_EQ (parameterValue (processor, tapId (0, "_yaw")), expected) << text;
    }

    // Text that matches an item selects it, so "1/2" gives index 9 and "1/8" gives index 4.
    p.syncFactorBox.setText ("1/2", juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (parameterValue (processor, tapId (0, "_syncFactor")), 9.0f);
    p.syncFactorBox.setText ("1/8", juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (parameterValue (processor, tapId (0, "_syncFactor")), 4.0f);
}

//==============================================================================
TEST_F (EchoFieldEditor, PagesComeUpShowingEachTapsState)
{
    expectControlStates (page (0), false, false, "tap 1: active, free");
    for (int tap = 1; tap < 5; ++tap)
        expectControlStates (page (tap), true, false, "taps 2 to 5: bypassed");

    // An active synced tap, and a bypassed synced one, before the window opens.
    editor.reset();
    setParameter (processor, tapId (1, "_bypass"), 0.0f);
    setParameter (processor, tapId (1, "_sync"), 1.0f);
    setParameter (processor, tapId (2, "_sync"), 1.0f);
    editor = openEditor (processor);
    expectControlStates (page (1), false, true, "tap 2: active, synced");
    expectControlStates (page (2), true, true, "tap 3: bypassed, synced");
}

TEST_F (EchoFieldEditor, ClicksApplyTheControlRule)
{
    auto& p = page (0);

    // Each step: the button clicked, then the expected (bypassed, synced).
    struct Step { juce::Button* button; bool bypassed, synced; };
    // Each step starts from the state the last one left, beginning active and free. The last three
    // show that sync survives a bypass: the tap comes back synced, with the note value enabled and
    // the time disabled.
    const Step steps[] = {
        { &p.syncButton, false, true },
        { &p.syncButton, false, false },
        { &p.bypassButton, true, false },
        { &p.bypassButton, false, false },   // clicked again, at once
        { &p.syncButton, false, true },
        { &p.bypassButton, true, true },
        { &p.bypassButton, false, true },
    };

    int index = 0;
    for (const auto& s : steps)
    {
        click (*s.button);
        expectControlStates (p, s.bypassed, s.synced, "step " + std::to_string (index++));
        // The parameters are checked beside the page, so a button that changed its look without
        // reaching the processor would fail.
        EXPECT_EQ (parameterValue (processor, tapId (0, "_bypass")), s.bypassed ? 1.0f : 0.0f);
        EXPECT_EQ (parameterValue (processor, tapId (0, "_sync")), s.synced ? 1.0f : 0.0f);
    }
}

TEST_F (EchoFieldEditor, HostAutomationAndARestoreApplyTheControlRule)
{
    auto& p = page (0);

    setParameter (processor, tapId (0, "_bypass"), 1.0f);
    expectControlStates (p, true, false, "host bypasses");
    // The host can still change sync on a bypassed tap. The time and note value controls stay
    // disabled until the tap is activated, and then must follow the sync value set meanwhile.
    setParameter (processor, tapId (0, "_sync"), 1.0f);
    expectControlStates (p, true, true, "sync automated while bypassed");
    setParameter (processor, tapId (0, "_bypass"), 0.0f);
    expectControlStates (p, false, true, "host activates");

    // A state saved with tap 1 bypassed and tap 4 active and synced.
    EchoFieldAudioProcessor other;
    setParameter (other, tapId (0, "_bypass"), 1.0f);
    setParameter (other, tapId (3, "_bypass"), 0.0f);
    setParameter (other, tapId (3, "_sync"), 1.0f);
    juce::MemoryBlock saved;
    other.getStateInformation (saved);
    // Before this, tap 1 is active and synced and tap 4 bypassed and free, so the restore has to
    // flip both states on both pages while the editor is open.
    processor.setStateInformation (saved.getData(), (int) saved.getSize());

    expectControlStates (page (0), true, false, "restored tap 1");
    expectControlStates (page (3), false, true, "restored tap 4");

    // Later clicks keep text and enablement in step with the button.
    click (page (3).bypassButton);
    expectControlStates (page (3), true, true, "tap 4 clicked after the restore");
    click (page (0).bypassButton);
    expectControlStates (page (0), false, false, "tap 1 clicked after the restore");
}

TEST_F (EchoFieldEditor, SyncedTimeShowsOnTheDisabledTimeSlider)
{
    TestPlayHead playHead;
    playHead.bpm = 90.0;
    processor.setPlayHead (&playHead);
    // prepareToPlay does not store the rate and block size in the base class; this call does, as a
    // host would before preparing.
    processor.setRateAndBufferSizeDetails (48000.0, 64);
    processor.prepareToPlay (48000.0, 64);

    click (page (0).syncButton);
    page (0).syncFactorBox.setSelectedItemIndex (8, juce::sendNotificationSync);  // a third of a beat

    juce::AudioBuffer<float> buffer (16, 64);
    buffer.clear();
    juce::MidiBuffer midi;
    // The order counts: the block runs with the play head's tempo, then publishSyncedTimes is
    // called, and the slider is read after both. It shows the new time although it is disabled.
    processor.processBlock (buffer, midi);
    processor.publishSyncedTimes();

    EXPECT_FALSE (page (0).timeSlider.isEnabled());
    // At 90 bpm a beat lasts 60000 / 90 = 666.67 ms, and a third of it is 222.2 ms, shown as
    // 222.0.
    EXPECT_DOUBLE_EQ (page (0).timeSlider.getValue(), 222.0);
    EXPECT_EQ (page (0).timeSlider.getTextFromValue (page (0).timeSlider.getValue()), "222.0 ms");
    // The play head is local and goes before the fixture's processor, so the processor must not
    // keep its pointer.
    processor.setPlayHead (nullptr);
}

TEST_F (EchoFieldEditor, OrderBadgeFollowsTheDetectedOrder)
{
    EXPECT_EQ (editor->getOrderDisplay().shownOrder, 1);  // until the first tick
    editor->timerCallback();
    EXPECT_EQ (editor->getOrderDisplay().shownOrder, 3);
    processor.currentOrder = 2;
    // The badge is polled: writing currentOrder does not repaint it, and the new order appears at
    // the next tick.
    editor->timerCallback();
    EXPECT_EQ (editor->getOrderDisplay().shownOrder, 2);
}

//==============================================================================
namespace
{
    void writePng (const juce::Image& image, const juce::String& name)
    {
        const juce::File dir = juce::File (QOR_TEST_OUTPUT_DIR).getChildFile ("echofield");
        dir.createDirectory();
        auto file = dir.getChildFile (name);
        // FileOutputStream appends to an existing file, so an image left by an earlier run has to
        // go first.
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk()) << file.getFullPathName();
        juce::PNGImageFormat png;
        EXPECT_TRUE (png.writeImageToStream (image, out));
    }

    int countNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 24)
    {
        int count = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto c = image.getPixelAt (x, y);
                // Each colour channel may differ by up to `tolerance`, so slightly blended edge
                // pixels still count: with 24, a difference of 24 passes and 25 does not.
                if (std::abs (c.getRed() - colour.getRed()) <= tolerance && std::abs (c.getGreen() - colour.getGreen()) <= tolerance
                    && std::abs (c.getBlue() - colour.getBlue()) <= tolerance)
                    ++count;
            }
        return count;
    }
}

TEST_F (EchoFieldEditor, PaintsPanelsTabsAndPages)
{
    setParameter (processor, tapId (0, "_yaw"), 90.0f);
    setParameter (processor, tapId (0, "_roll"), -45.0f);
    setParameter (processor, tapId (2, "_bypass"), 0.0f);
    setParameter (processor, tapId (2, "_sync"), 1.0f);
    // One tick brings the order badge up to date before the snapshots are painted.
    editor->timerCallback();

    struct Shot { int tab; const char* file; };
    // The second tab needs no setup, since its tap is bypassed by default; the third was made
    // active and synced above.
    const Shot shots[] = { { 0, "echofield_editor_tab1.png" }, { 1, "echofield_editor_tab2_bypassed.png" },
                           { 2, "echofield_editor_tab3_synced.png" } };

    for (const auto& shot : shots)
    {
        SCOPED_TRACE (shot.file);
        editor->getTabs().setCurrentTabIndex (shot.tab);
        // Scale 1 makes image pixels equal editor coordinates, so positions from the layout tests
        // can be used directly below.
        const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        writePng (image, shot.file);
        ASSERT_EQ (image.getWidth(), 475);

        // Background, the two rounded panels and the gap between them.
        EXPECT_EQ (image.getPixelAt (3, 3).getARGB(), 0xff323232u);
        // Above the sliders, which start at y 20. The next point lies between the right panel's
        // edge at 146 and the tabs at 156, and x 141 is in the gap from 136 to 146.
        EXPECT_EQ (image.getPixelAt (70, 14).getARGB(), customGrey.getARGB());
        EXPECT_EQ (image.getPixelAt (150, 200).getARGB(), customGrey.getARGB());
        EXPECT_EQ (image.getPixelAt (141, 100).getARGB(), 0xff323232u);
        EXPECT_EQ (image.getPixelAt (10, 10).getARGB(), 0xff323232u) << "rounded corner";

        // Only the front tab shows its blue ring; the tab bar is the bottom 30 px of
        // the tabs' area, cut into five.
        const int tabWidth = 299 / 5;
        for (int t = 0; t < 5; ++t)
        {
            const juce::Rectangle<int> tabArea (156 + t * tabWidth, 290, tabWidth, 30);
            if (t == shot.tab)
                EXPECT_GT (countNear (image, tabArea, customBlue), 20) << "tab " << t;
            else
                EXPECT_EQ (countNear (image, tabArea, customBlue), 0) << "tab " << t;
        }

        // The maker word in blue at the bottom left half.
        EXPECT_GT (countNear (image, { 120, 335, 117, 35 }, customBlue), 50);
    }
}
