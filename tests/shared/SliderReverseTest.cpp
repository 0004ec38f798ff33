// Slider_reverse: the mirrored value mapping, and text entry typed into the
// slider's text box while a real parameter attachment (APVTS SliderAttachment, which
// installs its own clamping text-to-value function) is attached: the slider wraps the
// typed angle into [-180, 180) itself.
#include "GuiTestHelpers.h"

#include "Slider_reverse.h"

#include "StubProcessor.h"
#include <gtest/gtest.h>

namespace
{
    /** The smallest processor that can own a parameter tree. */
    struct AngleProcessor : StubProcessor
    {
        // The base is constructed before `state`, so `*this` is already a working processor when
        // the tree adds its parameter to it. The 0.5 step in the range is what the snapping cases
        // in `textCases` depend on.
        AngleProcessor()
            : StubProcessor (BusesProperties().withOutput ("Out", juce::AudioChannelSet::mono())),
              state (*this, nullptr, "TestParams",
                     { std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "azimuth", 1 }, "Azimuth",
                                                                    juce::NormalisableRange<float> (-180.0f, 180.0f, 0.5f),
                                                                    0.0f) })
        {
        }

        // Attachments refer to this tree, so the processor has to be declared before them and
        // outlive them.
        juce::AudioProcessorValueTreeState state;
    };

    /** Types `text` into the slider's text box and commits it as the return key does
        (the label's editor is shown, filled and closed without discarding). */
    void typeIntoTextBox (juce::Slider& slider, const juce::String& text)
    {
        juce::Label* box = nullptr;
        // The loop does not stop at a match: with several labels the last one would be taken, and
        // with none `box` stays null for the check below.
        for (auto* c : slider.getChildren())
            if (auto* l = dynamic_cast<juce::Label*> (c))
                box = l;

        // A fatal assertion returns from this helper alone; the calling test carries on with its
        // own expectations.
        ASSERT_NE (box, nullptr) << "slider has no text box";
        box->showEditor();
        auto* editor = box->getCurrentTextEditor();
        ASSERT_NE (editor, nullptr);
        editor->setText (text, true);
        // False keeps the typed text: the label takes it over and notifies the slider. The editor
        // is deleted here, so `editor` must not be used afterwards.
        box->hideEditor (false);
    }

    // Position and mouse-down position are the same point, with one click and no drag, so a press
    // and release built here read as a plain click.
    juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> p, juce::ModifierKeys mods)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, mods,
                                 juce::MouseInputSource::defaultPressure,
                                 juce::MouseInputSource::defaultOrientation,
                                 juce::MouseInputSource::defaultRotation,
                                 juce::MouseInputSource::defaultTiltX,
                                 juce::MouseInputSource::defaultTiltY,
                                 &c, &c, now, p, now, 1, false);
    }

    struct TextCase
    {
        const char* typed;
        double expected;
    };

    // Expected values are after wrapping and snapping. "200" becomes 200 - 360 = -160, where
    // clamping would give 180. "-90.25" lies halfway between two steps: (-90.25 + 180) / 0.5 =
    // 179.5 rounds up to 180 steps, which is -90.
    const TextCase textCases[] = {
        { "90", 90.0 },
        { "+45", 45.0 },
        { "200", -160.0 },
        { "-200", 160.0 },
        { "180", -180.0 },
        { "540", -180.0 },
        { "abc", 0.0 },
        { "45 deg", 45.0 },
        { "  + 30", 30.0 },
        { "270", -90.0 },
        { "190", -170.0 },
        { "-180", -180.0 },
        { "-540", -180.0 },
        { "12.3", 12.5 },    // snapped to the 0.5 interval
        { "-90.25", -90.0 },
        { "359.5", -0.5 },
    };
}

TEST (SliderReverseMapping, ValueRunsAgainstTheSlidersDirection)
{
    Slider_reverse s;
    s.setRange (-180.0, 180.0, 0.0);

    EXPECT_DOUBLE_EQ (s.valueToProportionOfLength (180.0), 0.0);
    EXPECT_DOUBLE_EQ (s.valueToProportionOfLength (-180.0), 1.0);
    EXPECT_DOUBLE_EQ (s.valueToProportionOfLength (0.0), 0.5);
    // An ordinary slider would give (90 + 180) / 360 = 0.75; mirrored, that is 1 - 0.75 = 0.25.
    EXPECT_DOUBLE_EQ (s.valueToProportionOfLength (90.0), 0.25);
    EXPECT_DOUBLE_EQ (s.proportionOfLengthToValue (0.0), 180.0);
    EXPECT_DOUBLE_EQ (s.proportionOfLengthToValue (1.0), -180.0);
    EXPECT_DOUBLE_EQ (s.proportionOfLengthToValue (0.5), 0.0);
}

TEST (SliderReverseMapping, SkewAppliesToTheMirroredProportion)
{
    Slider_reverse r;
    juce::Slider plain;
    // The cast gives both list elements one pointer type, without which the braced list has no
    // deducible type.
    for (juce::Slider* s : { (juce::Slider*) &r, &plain })
    {
        s->setRange (0.0, 100.0, 0.0);
        s->setSkewFactor (0.5);
    }

    // The order of mirroring and skewing matters. At p = 0.3 the plain slider is asked for 0.7 and
    // gives 100 * 0.7^2 = 49; skewing first and mirroring the result would give 100 - 9 = 91.
    for (double p : { 0.0, 0.1, 0.3, 0.77, 1.0 })
        EXPECT_DOUBLE_EQ (r.proportionOfLengthToValue (p), plain.proportionOfLengthToValue (1.0 - p));
}

TEST (SliderReverseMapping, HorizontalShowsMaximumLeftVerticalAtTheBottomRotaryAtTheStart)
{
    Slider_reverse h (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    h.setRange (-180.0, 180.0, 0.0);
    h.setBounds (0, 0, 240, 40);   // track 12 .. 228
    EXPECT_FLOAT_EQ (h.getPositionOfValue (180.0), 12.0f);
    EXPECT_FLOAT_EQ (h.getPositionOfValue (-180.0), 228.0f);

    Slider_reverse v (juce::Slider::LinearVertical, juce::Slider::NoTextBox);
    v.setRange (-180.0, 180.0, 0.0);
    v.setBounds (0, 0, 40, 240);
    EXPECT_FLOAT_EQ (v.getPositionOfValue (180.0), 228.0f);   // bottom
    EXPECT_FLOAT_EQ (v.getPositionOfValue (-180.0), 12.0f);

    // Rotary: the drawing gets the proportion, 0 (the start angle) for the maximum.
    Slider_reverse r (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    r.setRange (-180.0, 180.0, 0.0);
    EXPECT_DOUBLE_EQ (r.valueToProportionOfLength (180.0), 0.0);
}

TEST (SliderReverseMapping, ClickingTheMiddleOfAHorizontalSliderGivesZero)
{
    Slider_reverse s (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    s.setRange (-180.0, 180.0, 0.5);
    // Starts away from zero, so the click has to change the value for the check to pass.
    s.setValue (90.0);
    s.setBounds (0, 0, 240, 40);

    const juce::ModifierKeys left { juce::ModifierKeys::leftButtonModifier };
    // The track runs from 12 to 228, so x = 120 is (120 - 12) / 216 = 0.5 of the way along, which
    // maps to 0.
    s.mouseDown (mouseAt (s, { 120.0f, 20.0f }, left));
    s.mouseUp (mouseAt (s, { 120.0f, 20.0f }, {}));
    EXPECT_DOUBLE_EQ (s.getValue(), 0.0);

    // Clicking near the left end gives a value near the maximum.
    s.mouseDown (mouseAt (s, { 18.0f, 20.0f }, left));
    s.mouseUp (mouseAt (s, { 18.0f, 20.0f }, {}));
    // (18 - 12) / 216 is 1/36 of the track, or 10 degrees below the maximum of 180. The tolerance
    // is one interval.
    EXPECT_NEAR (s.getValue(), 170.0, 0.5);
}

TEST (SliderReverseText, WrapIsAModuloInZeroTo360)
{
    EXPECT_DOUBLE_EQ (Slider_reverse::wrapDegrees (0.0), 0.0);
    EXPECT_DOUBLE_EQ (Slider_reverse::wrapDegrees (180.0), -180.0);
    EXPECT_DOUBLE_EQ (Slider_reverse::wrapDegrees (-180.0), -180.0);
    EXPECT_DOUBLE_EQ (Slider_reverse::wrapDegrees (-200.0), 160.0);
    EXPECT_DOUBLE_EQ (Slider_reverse::wrapDegrees (-540.0), -180.0);
    // Two full turns come off: 719 - 720 = -1.
    EXPECT_DOUBLE_EQ (Slider_reverse::wrapDegrees (719.0), -1.0);
    EXPECT_NEAR (Slider_reverse::wrapDegrees (-1e-12), 0.0, 1e-9);   // just below 0 stays just below 0, not +180
}

TEST (SliderReverseText, TypedTextThroughAParameterAttachmentWraps)
{
    // Processor, slider and attachment are declared in this order so that the attachment is
    // destroyed first, while both objects it connects still exist.
    AngleProcessor processor;
    auto* parameter = dynamic_cast<juce::AudioParameterFloat*> (processor.state.getParameter ("azimuth"));
    ASSERT_NE (parameter, nullptr);

    Slider_reverse slider (juce::Slider::LinearHorizontal, juce::Slider::TextBoxBelow);
    slider.setTextValueSuffix (" deg");
    slider.setBounds (0, 0, 240, 60);
    juce::AudioProcessorValueTreeState::SliderAttachment attachment (processor.state, "azimuth", slider);

    // The text box only takes typing while the slider is on screen.
    slider.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    slider.setVisible (true);

    // The range and interval come from the parameter through the attachment; nothing here sets
    // them on the slider. The expected values in `textCases` hold just for these numbers.
    ASSERT_DOUBLE_EQ (slider.getMinimum(), -180.0);
    ASSERT_DOUBLE_EQ (slider.getMaximum(), 180.0);
    ASSERT_DOUBLE_EQ (slider.getInterval(), 0.5);
    ASSERT_TRUE (slider.valueFromTextFunction != nullptr) << "the attachment sets its own text-to-value function";

    for (const auto& c : textCases)
    {
        SCOPED_TRACE (c.typed);
        // Neighbouring cases such as "180" and "540" expect the same result, so without this reset
        // an entry that was ignored would pass on the value left by the previous one. The
        // synchronous notification brings the parameter up to date before the next line reads it.
        slider.setValue (33.0, juce::sendNotificationSync);   // a value no case expects
        ASSERT_FLOAT_EQ (parameter->get(), 33.0f);

        typeIntoTextBox (slider, c.typed);

        EXPECT_DOUBLE_EQ (slider.getValue(), c.expected);
        EXPECT_FLOAT_EQ (parameter->get(), (float) c.expected);   // reached the parameter
    }
}

TEST (SliderReverseText, SuffixIsRemovedOnlyAtTheEnd)
{
    Slider_reverse s;
    s.setRange (-180.0, 180.0, 0.5);
    s.setTextValueSuffix (" deg");

    EXPECT_DOUBLE_EQ (s.getValueFromText ("45 deg"), 45.0);
    EXPECT_DOUBLE_EQ (s.getValueFromText ("  -200 deg"), 160.0);
    EXPECT_DOUBLE_EQ (s.getValueFromText ("45 deg "), 45.0);   // digits read up to the space
    // This text lacks the leading space of the suffix " deg", and it holds no digits, so it reads
    // as 0.
    EXPECT_DOUBLE_EQ (s.getValueFromText ("deg"), 0.0);
}

TEST (SliderReverseText, NeverCallsTheSlidersTextToValueFunction)
{
    Slider_reverse s;
    s.setRange (-180.0, 180.0, 0.5);
    int calls = 0;
    // 99 differs from the expected -160, so a result taken from this function would show in the
    // value as well as in the count.
    s.valueFromTextFunction = [&calls] (const juce::String&) { ++calls; return 99.0; };

    EXPECT_DOUBLE_EQ (s.getValueFromText ("200"), -160.0);
    EXPECT_EQ (calls, 0);
}
