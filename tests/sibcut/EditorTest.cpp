// SibCut's editor: size, layout, controls and their parameters, the timer's meters and
// order badge, typed azimuths, two editors' look-and-feel, and a painted snapshot.
#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
    // `createEditor()` hands back a raw pointer that the caller owns, so it goes into a
    // `unique_ptr` here. A cast that yields null is recorded by `EXPECT_NE` and returned as an
    // empty pointer: the fatal `ASSERT_` macros need a void function, so tests that must stop on
    // null assert it themselves.
    std::unique_ptr<SibCutAudioProcessorEditor> openEditor (SibCutAudioProcessor& p)
    {
        auto* editor = dynamic_cast<SibCutAudioProcessorEditor*> (p.createEditor());
        EXPECT_NE (editor, nullptr);
        return std::unique_ptr<SibCutAudioProcessorEditor> (editor);
    }

    // Reads the atomic behind the parameter, which holds the value in the parameter's own units
    // (degrees, Hz, dB), not the host's 0 to 1.
    float parameterValue (SibCutAudioProcessor& p, const char* id)
    {
        return p.getParameters().getRawParameterValue (id)->load();
    }

    // Takes `value` in the parameter's own units and converts it, since `setValueNotifyingHost`
    // expects 0 to 1. It goes through the notifying call so that listeners hear of it; the tests
    // read the control straight afterwards without running a message loop.
    void setParameter (SibCutAudioProcessor& p, const char* id, float value)
    {
        auto* parameter = p.getParameters().getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    bool isLumo (juce::LookAndFeel& lf) { return dynamic_cast<LumoLookAndFeel*> (&lf) != nullptr; }

    /** Types `text` into the slider's text box and commits it as the return key does. */
    void typeIntoTextBox (juce::Slider& slider, const juce::String& text)
    {
        // The slider gives no access to its text box, so it is looked up among the children by
        // type.
        juce::Label* box = nullptr;
        for (auto* c : slider.getChildren())
            if (auto* l = dynamic_cast<juce::Label*> (c))
                box = l;

        // A failed `ASSERT_` returns from this helper only; the calling test carries on with its
        // next statement.
        ASSERT_NE (box, nullptr) << "slider has no text box";
        // The label creates its text editor on demand, so `getCurrentTextEditor()` is null until
        // `showEditor()` has run.
        box->showEditor();
        auto* editor = box->getCurrentTextEditor();
        ASSERT_NE (editor, nullptr);
        editor->setText (text, true);
        // `false` means the typed text is kept; `true` would discard it and the slider would never
        // see the new value.
        box->hideEditor (false);
    }

    struct SibCutEditorFixture : public ::testing::Test
    {
        SibCutEditorFixture() : editor (openEditor (processor)) {}

        // Declared before `editor` on purpose: members are built in this order and destroyed in
        // reverse, so the processor exists when the editor is opened from it and outlives it.
        SibCutAudioProcessor processor;
        std::unique_ptr<SibCutAudioProcessorEditor> editor;
    };

    // The two bytes are UTF-8 for one character; the explicit pointer type is needed because
    // `juce::String` expects plain ASCII from a bare `char*`.
    const juce::String degree (juce::CharPointer_UTF8 ("\xc2\xb0"));
}

//==============================================================================
TEST_F (SibCutEditorFixture, OpensAtItsFixedSizeWithItsTimer)
{
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 350);
    EXPECT_EQ (editor->getHeight(), 405);
    EXPECT_FALSE (editor->isResizable());
    EXPECT_TRUE (editor->isTimerRunning());
    // In milliseconds, so about 30 ticks a second.
    EXPECT_EQ (editor->getTimerInterval(), 33);
}

TEST_F (SibCutEditorFixture, EverythingTakesItsBoundsAt350By405)
{
    // Rectangles are x, y, width, height. `name` only serves the failure message.
    struct BoundsCase { const char* name; juce::Rectangle<int> actual, expected; };
    // The numbers hang together, so one change moves several rows. Controls sit 5 px inside their
    // panel: 260 - 10 leaves 250 px, three columns of 83 with 1 px over, which only the microphone
    // panel's last column takes (84). Down the sibilance panel: 35 + 77 = 112 for the labels, 112
    // + 20 + 5 = 137 for the second row, 137 + 77 = 214, and 214 + 16 = 230, 5 px above the
    // panel's end at 235.
    const BoundsCase cases[] = {
        { "bandMeter", editor->getBandMeter().getBounds(), { 10, 10, 30, 355 } },
        { "reductionMeter", editor->getReductionMeter().getBounds(), { 310, 10, 30, 355 } },
        { "sibilancePanel", editor->getSibilancePanel(), { 45, 10, 260, 225 } },
        { "sibilanceTitle", editor->getSibilanceTitle().getBounds(), { 45, 10, 125, 20 } },
        { "monitorButton", editor->getMonitorButton().getBounds(), { 175, 15, 125, 20 } },
        { "bandCentreSlider", editor->getBandCentreSlider().getBounds(), { 50, 35, 83, 77 } },
        { "bandWidthSlider", editor->getBandWidthSlider().getBounds(), { 133, 35, 83, 77 } },
        { "thresholdSlider", editor->getThresholdSlider().getBounds(), { 216, 35, 83, 77 } },
        { "bandCentreLabel", editor->getBandCentreLabel().getBounds(), { 50, 112, 83, 20 } },
        { "bandWidthLabel", editor->getBandWidthLabel().getBounds(), { 133, 112, 83, 20 } },
        { "thresholdLabel", editor->getThresholdLabel().getBounds(), { 216, 112, 83, 20 } },
        { "ratioSlider", editor->getRatioSlider().getBounds(), { 50, 137, 83, 77 } },
        { "attackSlider", editor->getAttackSlider().getBounds(), { 133, 137, 83, 77 } },
        { "releaseSlider", editor->getReleaseSlider().getBounds(), { 216, 137, 83, 77 } },
        { "ratioLabel", editor->getRatioLabel().getBounds(), { 50, 214, 83, 16 } },
        { "attackLabel", editor->getAttackLabel().getBounds(), { 133, 214, 83, 16 } },
        { "releaseLabel", editor->getReleaseLabel().getBounds(), { 216, 214, 83, 16 } },
        { "micPanel", editor->getMicPanel(), { 45, 240, 260, 125 } },
        { "micTitle", editor->getMicTitle().getBounds(), { 45, 240, 260, 20 } },
        { "azimuthSlider", editor->getAzimuthSlider().getBounds(), { 50, 265, 83, 75 } },
        { "elevationSlider", editor->getElevationSlider().getBounds(), { 133, 265, 83, 75 } },
        { "focusSlider", editor->getFocusSlider().getBounds(), { 216, 265, 84, 75 } },
        { "azimuthLabel", editor->getAzimuthLabel().getBounds(), { 50, 340, 83, 20 } },
        { "elevationLabel", editor->getElevationLabel().getBounds(), { 133, 340, 83, 20 } },
        { "focusLabel", editor->getFocusLabel().getBounds(), { 216, 340, 84, 20 } },
        { "orderDisplay", editor->getOrderDisplay().getBounds(), { 10, 370, 30, 30 } },
    };

    // A non-fatal check, so one run lists every component that has moved.
    for (const auto& c : cases)
        EXPECT_EQ (c.actual, c.expected) << c.name << ": " << c.actual.toString() << " (expected " << c.expected.toString() << ")";

    // The titles are drawn by the editor, not children of it.
    EXPECT_EQ (editor->getMicTitle().getParentComponent(), nullptr);
    EXPECT_EQ (editor->getSibilanceTitle().getParentComponent(), nullptr);
}

TEST_F (SibCutEditorFixture, ControlsFollowTheirParametersWithTheirStylesAndTexts)
{
    // `shown` is in the parameter's units and `text` is what the slider should print for it,
    // without `suffix`. `property` names the one slider property expected to be set; null means
    // neither of the two. The references are valid only while the editor is open.
    struct SliderCase
    {
        const char* id;
        juce::Slider& slider;
        juce::Label& label;
        const char* caption;
        juce::Slider::SliderStyle style;
        int textBoxWidth;
        juce::String suffix;
        const char* property;
        double shown;
        const char* text;
    };

    // "fromCentre" and "FromCentre" are two different keys, as property names are case-sensitive:
    // the rotary azimuth carries the first, the vertical elevation slider the second. The texts
    // also fix the number of decimals, "60" against "20.0".
    const SliderCase cases[] = {
        { "virtualMicAzimuth", editor->getAzimuthSlider(), editor->getAzimuthLabel(), "Azimuth", juce::Slider::Rotary, 55, degree, "fromCentre", -45.5, "-45.5" },
        { "virtualMicElevation", editor->getElevationSlider(), editor->getElevationLabel(), "Elevation", juce::Slider::LinearVertical, 70, degree, "FromCentre", 20.0, "20.0" },
        { "virtualMicFocus", editor->getFocusSlider(), editor->getFocusLabel(), "Focus", juce::Slider::RotaryVerticalDrag, 70, "%", nullptr, 60.0, "60" },
        { "bandCentre", editor->getBandCentreSlider(), editor->getBandCentreLabel(), "Frequency", juce::Slider::RotaryVerticalDrag, 70, " Hz", nullptr, 6000.0, "6000" },
        { "bandWidth", editor->getBandWidthSlider(), editor->getBandWidthLabel(), "Bandwidth", juce::Slider::RotaryVerticalDrag, 70, " Oct", nullptr, 1.5, "1.5" },
        { "threshold", editor->getThresholdSlider(), editor->getThresholdLabel(), "Threshold", juce::Slider::RotaryVerticalDrag, 70, " dB", nullptr, -30.5, "-30.5" },
        { "ratio", editor->getRatioSlider(), editor->getRatioLabel(), "Ratio", juce::Slider::RotaryVerticalDrag, 70, " : 1", nullptr, 8.0, "8.0" },
        { "attackTime", editor->getAttackSlider(), editor->getAttackLabel(), "Attack", juce::Slider::RotaryVerticalDrag, 70, " ms", nullptr, 12.5, "12.5" },
        { "releaseTime", editor->getReleaseSlider(), editor->getReleaseLabel(), "Release", juce::Slider::RotaryVerticalDrag, 70, " ms", nullptr, 120.0, "120.0" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        EXPECT_EQ (c.slider.getSliderStyle(), c.style);
        EXPECT_EQ (c.slider.getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_TRUE (c.slider.isTextBoxEditable());
        EXPECT_EQ (c.slider.getTextBoxWidth(), c.textBoxWidth);
        EXPECT_EQ (c.slider.getTextBoxHeight(), 15);
        // Both keys are tested on every slider, so a key must be present where the table names it
        // and absent everywhere else. The null test comes first because most rows have no
        // property.
        EXPECT_EQ (c.slider.getProperties().contains ("fromCentre"), c.property != nullptr && juce::String (c.property) == "fromCentre");
        EXPECT_EQ (c.slider.getProperties().contains ("FromCentre"), c.property != nullptr && juce::String (c.property) == "FromCentre");

        // Parameter -> slider, with the parameter's text and the suffix.
        setParameter (processor, c.id, (float) c.shown);
        // The tolerance allows for rounding, as the value passes through a float and the 0 to 1
        // range on its way to the slider.
        EXPECT_NEAR (c.slider.getValue(), c.shown, 1.0e-4);
        EXPECT_EQ (c.slider.getTextFromValue (c.slider.getValue()), juce::String (c.text) + c.suffix);

        // Slider -> parameter.
        c.slider.setValue (c.slider.getMinimum(), juce::sendNotificationSync);
        // The synchronous notification has already reached the parameter here, with no message
        // loop needed.
        EXPECT_FLOAT_EQ (parameterValue (processor, c.id), (float) c.slider.getMinimum());

        EXPECT_EQ (c.label.getText(), c.caption);
        EXPECT_EQ (c.label.getJustificationType(), juce::Justification::centred);
        EXPECT_FLOAT_EQ (c.label.getFont().getHeight(), 15.0f);
        EXPECT_TRUE (c.label.getFont().isBold());
    }

    // The azimuth dial: one full turn from the bottom, carrying on past the ends; 0 up.
    const auto rotary = editor->getAzimuthSlider().getRotaryParameters();
    // JUCE measures rotary angles clockwise from the top, so pi points straight down and 3 pi is
    // the same spot one turn later.
    EXPECT_FLOAT_EQ (rotary.startAngleRadians, juce::MathConstants<float>::pi);
    EXPECT_FLOAT_EQ (rotary.endAngleRadians, 3.0f * juce::MathConstants<float>::pi);
    EXPECT_FALSE (rotary.stopAtEnd);
    // Half way along is pi + 0.5 * 2 pi = 2 pi, which is straight up.
    EXPECT_DOUBLE_EQ (editor->getAzimuthSlider().valueToProportionOfLength (0.0), 0.5);
    // A quarter of the way is pi + 0.25 * 2 pi = 1.5 pi, nine o'clock. Larger azimuths therefore
    // have smaller proportions: the dial runs opposite to the usual slider direction.
    EXPECT_DOUBLE_EQ (editor->getAzimuthSlider().valueToProportionOfLength (90.0), 0.25) << "+90 lies a quarter turn left of up";

    // The monitor switch.
    auto& monitor = editor->getMonitorButton();
    EXPECT_EQ (monitor.getButtonText(), "Monitor");
    monitor.setToggleState (true, juce::sendNotificationSync);
    // An on/off parameter reads as 1 or 0; the next two lines check the way back, from parameter
    // to button.
    EXPECT_EQ (parameterValue (processor, "monitorBand"), 1.0f);
    setParameter (processor, "monitorBand", 0.0f);
    EXPECT_FALSE (monitor.getToggleState());
}

TEST_F (SibCutEditorFixture, TypedAzimuthsWrapIntoTheRange)
{
    struct Case { const char* typed; float expected; };
    // Out-of-range entries move by one full turn: 190 - 360 = -170, -200 + 360 = 160, 270 - 360 =
    // -90, while 45.5 stays. Neighbouring rows expect different values, so a commit that did
    // nothing cannot pass on the previous result.
    const Case cases[] = { { "190", -170.0f }, { "-200", 160.0f }, { "45.5", 45.5f }, { "270", -90.0f } };

    // A text box edits only in a window on screen.
    editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    editor->setVisible (true);

    for (const auto& c : cases)
    {
        typeIntoTextBox (editor->getAzimuthSlider(), c.typed);
        EXPECT_FLOAT_EQ (parameterValue (processor, "virtualMicAzimuth"), c.expected) << c.typed;
    }

    // Still reached when a check inside `typeIntoTextBox` fails, so the window is closed before
    // the fixture destroys the editor.
    editor->removeFromDesktop();
}

//==============================================================================
TEST_F (SibCutEditorFixture, TimerShowsGainReductionBandLevelAndOrder)
{
    // The reduction meter starts without a bar.
    EXPECT_EQ (editor->getReductionMeter().getLevel(), 0.0f);
    EXPECT_TRUE (editor->getReductionMeter().drawFromTop);
    EXPECT_EQ (editor->getReductionMeter().minLevel, -20.0f);
    EXPECT_EQ (editor->getReductionMeter().fillColour.getARGB(), 0xffb60000u);
    EXPECT_EQ (editor->getBandMeter().fillColour.getARGB(), 0xff005b00u);
    EXPECT_EQ (editor->getBandMeter().minLevel, -60.0f);
    EXPECT_FALSE (editor->getBandMeter().drawFromTop);

    // `gain` and `band` are linear, the other two are their decibels, 20 * log10 of the value.
    struct Case { float gain, band, gainDb, bandDb; };
    // For example 0.1 gives -20 and 0.5 gives -6.0206. Zero has no logarithm and reads as the
    // floor of -100.
    const Case cases[] = {
        { 1.0f, 0.0f, 0.0f, -100.0f },
        { 0.1f, 1.0f, -20.0f, 0.0f },
        { 0.01f, 0.5f, -40.0f, -6.0206f },
        { 0.0f, 1.0e-7f, -100.0f, -100.0f },  // -140 dB reads -100
    };

    for (const auto& c : cases)
    {
        processor.compressorGain.store (c.gain);
        processor.bandLevel.store (c.band);
        // Calling the tick by hand makes the update happen here and now, without waiting for the
        // real timer.
        editor->timerCallback();
        EXPECT_NEAR (editor->getReductionMeter().getLevel(), c.gainDb, 1.0e-3f) << c.gain;
        EXPECT_NEAR (editor->getBandMeter().getLevel(), c.bandDb, 1.0e-3f) << c.band;
    }

    // 0.1 already fills the reduction meter; anything smaller too.
    processor.compressorGain.store (0.1f);
    editor->timerCallback();
    // The meter's range is 20 dB, so -20 gives (-20 + 20) / 20 = 0. Hanging from the top, the bar
    // covers what the proportion leaves over, so 0 means full height.
    EXPECT_LE (editor->getReductionMeter().getLevelProportion(), 0.0f);

    // The order badge follows the detected order at the next tick.
    EXPECT_EQ (editor->getOrderDisplay().shownOrder, 3);
    processor.currentOrder.store (1);
    editor->timerCallback();
    EXPECT_EQ (editor->getOrderDisplay().shownOrder, 1);
}

// Both editors share one global, JUCE's default look-and-feel, so this test opens its own pair
// instead of using the fixture.
TEST (SibCutEditor, TwoEditorsClosedInEitherOrderKeepTheirLook)
{
    for (const bool closeFirstOpenedFirst : { true, false })
    {
        SCOPED_TRACE (closeFirstOpenedFirst);
        // Declared ahead of the editors so that both processors outlive them.
        SibCutAudioProcessor processorA, processorB;
        auto first = openEditor (processorA);
        auto second = openEditor (processorB);
        // The editor opened last provides the default.
        EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &second->getLumoLookAndFeel());

        // References to the two pointers, so resetting `closing` or `staying` empties `first` or
        // `second` itself.
        auto& closing = closeFirstOpenedFirst ? first : second;
        auto& staying = closeFirstOpenedFirst ? second : first;
        closing.reset();

        EXPECT_EQ (&staying->getLookAndFeel(), &staying->getLumoLookAndFeel());
        // A child with no look-and-feel of its own takes its parent's, and the default only if no
        // parent has one. The cast in `isLumo` also needs the object to be alive still.
        for (auto* child : staying->getChildren())
            EXPECT_TRUE (isLumo (child->getLookAndFeel()));

        // Painting makes the remaining editor and its children really use their look-and-feel
        // after the other one is gone.
        const auto image = staying->createComponentSnapshot (staying->getLocalBounds());
        EXPECT_EQ (image.getWidth(), 350);
        staying.reset();

        // With both editors closed the default must not be one of theirs, or later components
        // would draw with a destroyed object.
        EXPECT_FALSE (isLumo (juce::LookAndFeel::getDefaultLookAndFeel()));
    }
}

//==============================================================================
TEST_F (SibCutEditorFixture, PaintsPanelsTitlesMetersAndLogo)
{
    // 6 dB of reduction and a band level of -18 dB; second order detected.
    processor.compressorGain.store (0.5011872f);
    // 10^(-18/20) = 0.1258925, just as 10^(-6/20) = 0.5011872 above.
    processor.bandLevel.store (0.1258925f);
    processor.currentOrder.store (2);
    setParameter (processor, "virtualMicAzimuth", 90.0f);
    setParameter (processor, "virtualMicFocus", 50.0f);
    // Carries the stored levels and order into the widgets; without a tick the snapshot would not
    // show them.
    editor->timerCallback();

    // At scale 1 an image pixel is an editor coordinate, so the checks below can use the layout's
    // numbers directly.
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);

    // The snapshot, and a twice-enlarged one to look at the small widgets closely.
    for (const auto& [name, scale] : { std::pair { "sibcut_editor.png", 1.0f }, { "sibcut_editor_x2.png", 2.0f } })
    {
        auto file = juce::File (QOR_TEST_OUTPUT_DIR).getChildFile (name);
        // `FileOutputStream` appends to an existing file, so an earlier snapshot has to go first.
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        juce::PNGImageFormat().writeImageToStream (scale == 1.0f ? image
                                                                 : editor->createComponentSnapshot (editor->getLocalBounds(), true, scale), out);
    }

    // Fatal, because the pixel positions below mean nothing in an image of another size.
    ASSERT_EQ (image.getWidth(), 350);
    ASSERT_EQ (image.getHeight(), 405);
    const auto at = [&] (int x, int y) { return image.getPixelAt (x, y).getARGB(); };

    // Background, the panels' fill and the gap between them.
    EXPECT_EQ (at (2, 2), 0xff323232u);
    // The last label row ends at y 230 and the panel at 235, so this point shows bare fill.
    EXPECT_EQ (at (60, 232), customGrey.getARGB());   // sibilance panel, bottom left
    // The controls end just before x 300 and y 360, the panel at 305 and 365.
    EXPECT_EQ (at (300, 360), customGrey.getARGB());  // mic panel, bottom right
    EXPECT_EQ (at (150, 237), 0xff323232u);           // gap between the panels

    // Band meter: -18 of 60 dB: the green bar stands 0.7 of 355 px high.
    EXPECT_EQ (at (12, 360), 0xff005b00u);
    // The meter's bottom edge is at 10 + 355 = 365 and the bar is 0.7 * 355 = 248.5 px high: 240
    // px up is inside it, 260 px up is above it.
    EXPECT_EQ (at (12, 10 + 355 - 240), 0xff005b00u);
    EXPECT_EQ (at (12, 10 + 355 - 260), 0xff171717u);
    // Reduction meter: 6 of 20 dB: the red bar hangs 0.3 of 355 px down.
    EXPECT_EQ (at (312, 12), 0xffb60000u);
    // 0.3 * 355 = 106.5 px from the top, so 100 is inside the bar and 115 below it.
    EXPECT_EQ (at (312, 10 + 100), 0xffb60000u);
    EXPECT_EQ (at (312, 10 + 115), 0xff171717u);

    // White title text in both panels' title rows.
    const auto whiteIn = [&] (juce::Rectangle<int> r)
    {
        // Counts pure white only. The smoothed edges of letters are blends and do not match, which
        // is why the limits below are low.
        int n = 0;
        for (int y = r.getY(); y < r.getBottom(); ++y)
            for (int x = r.getX(); x < r.getRight(); ++x)
                n += at (x, y) == 0xffffffffu ? 1 : 0;
        return n;
    };
    // Stops at x 170, short of the Monitor button at 175, so the button's own pixels cannot count
    // as title text.
    EXPECT_GT (whiteIn ({ 50, 10, 120, 20 }), 20) << "De-esser";
    EXPECT_GT (whiteIn ({ 50, 240, 250, 20 }), 40) << "Virtual Microphone";

    // The maker word in blue in the left half of the logo area.
    int blue = 0;
    // The strip below the panels, from their left edge to their middle, 45 + 260 / 2 = 175; the
    // order badge ends at x 40 and stays outside.
    for (int y = 365; y < 405; ++y)
        for (int x = 45; x < 175; ++x)
            blue += at (x, y) == customBlue.getARGB() ? 1 : 0;
    EXPECT_GT (blue, 40);
}
