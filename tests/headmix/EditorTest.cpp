// HeadMix's editor: size, layout, stacking, the method box and gain slider on their
// parameters, and what the timer shows for each processor state.

#include "PluginEditor.h"
#include "PluginProcessor.h"

#include "EditorTestSupport.h"
#include "MessagePump.h"

#include <gtest/gtest.h>

using namespace HeadMixTest;

namespace
{
    // Takes the value in the parameter's own units and sends it normalised with a notification, as
    // a host's automation would, so attached widgets and listeners follow. The id must name an
    // existing parameter, since the pointer is used without a check.
    void setParameter (HeadMixAudioProcessor& p, const char* id, float value)
    {
        auto* parameter = p.getParameters().getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    struct EditorFixture : public ::testing::Test
    {
        EditorFixture()
        {
            // If the cast fails the pointer stays null, which the first test asserts on before it
            // touches the editor.
            editor.reset (dynamic_cast<HeadMixAudioProcessorEditor*> (processor.createEditor()));
        }

        ~EditorFixture() override
        {
            // The editor must go before the processor it belongs to. Declaring it last gives the
            // same order.
            editor.reset();
        }

        // Declared first, so HOME already points at the temporary folder when the processor is
        // constructed and is restored after the processor is gone.
        ScopedHome home;  // no sets of the machine's user
        HeadMixAudioProcessor processor;
        std::unique_ptr<HeadMixAudioProcessorEditor> editor;
    };
}

TEST_F (EditorFixture, CreateEditorGivesTheHeadMixEditorAtItsFixedSize)
{
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 375);
    EXPECT_EQ (editor->getHeight(), 200);
    EXPECT_FALSE (editor->isResizable());
    EXPECT_TRUE (editor->isTimerRunning());
    // In milliseconds, so about 30 ticks a second. The other tests call timerCallback themselves
    // instead of waiting for one.
    EXPECT_EQ (editor->getTimerInterval(), 33);
    EXPECT_TRUE (processor.hasEditor());
}

TEST_F (EditorFixture, ChildrenAndPanelsTakeTheirBoundsAt375By200)
{
    struct BoundsCase
    {
        const char* name;
        juce::Rectangle<int> actual, expected;
    };

    // The numbers interlock: the method panel ends at x 290, and a gap of 10 leads to the gain
    // panel, which ends 10 short of 375. Slider and label share the gain panel's height, 130 + 20
    // = 150. The box ends at y 50, where the image starts, and the image ends at 160 with its
    // panel. Both warnings lie over the image, and the button lies over the right end of the set's
    // label, so the stacking order matters too.
    const BoundsCase cases[] = {
        { "methodPanel", editor->getMethodPanel(), { 10, 10, 280, 150 } },
        { "gainPanel", editor->getGainPanel(), { 300, 10, 65, 150 } },
        { "gainLabel", editor->getGainLabel().getBounds(), { 300, 140, 65, 20 } },
        { "gainSlider", editor->getGainSlider().getBounds(), { 300, 10, 65, 130 } },
        { "methodBox", editor->getMethodBox().getBounds(), { 15, 15, 270, 35 } },
        { "methodImage", editor->getMethodImage().getBounds(), { 15, 50, 270, 110 } },
        { "sampleRateWarning", editor->getSampleRateWarning().getBounds(), { 15, 50, 270, 20 } },
        { "hrtfWarning", editor->getHrtfWarning().getBounds(), { 15, 70, 270, 50 } },
        { "hrtfButton", editor->getHrtfButton().getBounds(), { 235, 130, 50, 25 } },
        { "currentHrtfLabel", editor->getCurrentHrtfLabel().getBounds(), { 15, 138, 270, 20 } },
        { "orderDisplay", editor->getOrderDisplay().getBounds(), { 10, 165, 30, 30 } },
        { "hrtfManager", editor->getHrtfManager().getBounds(), { 0, 0, 375, 200 } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.actual, c.expected) << c.name << ": " << c.actual.toString() << " (expected " << c.expected.toString() << ")";
}

TEST_F (EditorFixture, LayoutClampsAtTinySizes)
{
    // The layout's rules at sizes no user can set, called directly: nothing negative.
    for (const auto size : { juce::Point<int> { 0, 0 }, { 60, 30 }, { 100, 60 } })
    {
        // At full size the method panel is 95 narrower and 50 lower than the editor. The same
        // subtraction at 60 by 30 would give -35 by -20, which the layout has to clamp.
        editor->setBounds (0, 0, size.x, size.y);
        editor->resized();
        for (auto* child : editor->getChildren())
        {
            EXPECT_GE (child->getWidth(), 0) << size.toString();
            EXPECT_GE (child->getHeight(), 0) << size.toString();
        }
        // The panels are plain rectangles, which can hold a negative size, so they are checked
        // apart from the child components.
        EXPECT_GE (editor->getMethodPanel().getWidth(), 0);
        EXPECT_GE (editor->getMethodPanel().getHeight(), 0);
    }
}

TEST_F (EditorFixture, ChildrenAreStackedWithThePanelOnTopAndHidden)
{
    // From back to front, as the framework numbers children: the warnings come after the image
    // they cover, and the button after the label it overlaps. A new child of the editor needs its
    // place in this list.
    const juce::Component* expected[] = {
        &editor->getMethodBox(), &editor->getMethodImage(), &editor->getCurrentHrtfLabel(),
        &editor->getGainSlider(), &editor->getGainLabel(), &editor->getHrtfButton(),
        &editor->getOrderDisplay(), &editor->getSampleRateWarning(), &editor->getHrtfWarning(),
        &editor->getHrtfManager(),
    };

    // Checked first and fatally, so the loop compares lists of equal length.
    ASSERT_EQ (editor->getNumChildComponents(), (int) std::size (expected));
    for (int i = 0; i < (int) std::size (expected); ++i)
        EXPECT_EQ (editor->getChildComponent (i), expected[i]) << i;

    EXPECT_FALSE (editor->getHrtfManager().isVisible());
    EXPECT_TRUE (editor->getHrtfManager().isAlwaysOnTop());

    // "HRTF" shows the panel over everything; its "X" hides it again.
    editor->setVisible (true);
    editor->buttonClicked (&editor->getHrtfButton());
    EXPECT_TRUE (editor->getHrtfManager().isVisible());
    // The search finds visible components, hence the setVisible above. The point lies inside the
    // second warning's bounds (x 15 to 285, y 70 to 120) and must also miss the panel's own
    // children, because the innermost component is returned.
    EXPECT_EQ (editor->getComponentAt (20, 80), &editor->getHrtfManager()) << "the panel covers the warnings";
    editor->getHrtfManager().buttonClicked (&editor->getHrtfManager().getCloseButton());
    EXPECT_FALSE (editor->getHrtfManager().isVisible());
}

TEST_F (EditorFixture, MethodBoxShowsItsOwnTextsAndDrivesTheParameterAndTheMethodInForce)
{
    auto& box = editor->getMethodBox();
    ASSERT_EQ (box.getNumItems(), 4);
    const char* texts[] = { "Cardioid decode", "UHJ Super Stereo (IIR)", "UHJ Super Stereo (FIR)", "Binaural" };
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (box.getItemText (i), texts[i]);
    EXPECT_FALSE (box.isTextEditable());
    EXPECT_EQ (box.getJustificationType(), juce::Justification::centred);

    // The default method is binaural.
    EXPECT_EQ (box.getSelectedItemIndex(), 3);

    // Starting from the default 3, each step selects a different item. Selecting the current one
    // again would send no notification and prove nothing.
    for (const int method : { 2, 0, 1, 3 })
    {
        box.setSelectedItemIndex (method, juce::sendNotificationSync);
        EXPECT_EQ (processor.getParameters().getRawParameterValue ("method")->load(), (float) method);
        // No audio block and no timer tick has run, so the change of parameter alone must have set
        // this.
        EXPECT_EQ (processor.currentMethod.load(), method);
    }

    // Host automation reaches the box and, at the next tick, the diagram.
    setParameter (processor, "method", 1.0f);
    // No message loop has run since the change, so the attachment must have moved the box within
    // the call.
    EXPECT_EQ (box.getSelectedItemIndex(), 1);
    editor->timerCallback();
    EXPECT_EQ (editor->getMethodImage().shownMethod, 1);
}

TEST_F (EditorFixture, GainSliderIsAttachedToTheGainParameter)
{
    auto& slider = editor->getGainSlider();
    EXPECT_EQ (slider.getSliderStyle(), juce::Slider::LinearVertical);
    EXPECT_EQ (slider.getTextBoxPosition(), juce::Slider::TextBoxBelow);
    EXPECT_TRUE (slider.isTextBoxEditable());
    EXPECT_EQ (slider.getTextValueSuffix(), " dB");
    EXPECT_TRUE (slider.getProperties().contains ("FromCentre"));
    EXPECT_EQ (slider.getMinimum(), -60.0);
    EXPECT_EQ (slider.getMaximum(), 24.0);
    // The parameter's range is kept in floats, and 0.1 as a float is not exactly the double 0.1.
    // The limits -60 and 24 are exact in both.
    EXPECT_NEAR (slider.getInterval(), 0.1, 1.0e-6);
    EXPECT_EQ (slider.getValue(), 0.0);

    slider.setValue (-12.0, juce::sendNotificationSync);
    EXPECT_NEAR (processor.getParameters().getRawParameterValue ("gain_dB")->load(), -12.0f, 1.0e-4f);
    // The other way round: a change of the parameter must move the slider.
    setParameter (processor, "gain_dB", 6.0f);
    EXPECT_NEAR (slider.getValue(), 6.0, 1.0e-4);
    EXPECT_EQ (slider.getTextFromValue (6.0), "6.0 dB");

    EXPECT_EQ (editor->getGainLabel().getText(), "Gain");
    EXPECT_TRUE (editor->getGainLabel().getFont().isBold());
    EXPECT_FLOAT_EQ (editor->getGainLabel().getFont().getHeight(), 15.0f);
}

TEST_F (EditorFixture, TimerShowsTheBinauralWidgetsAndTheWarningsForEachState)
{
    struct StateCase
    {
        const char* name;
        int method;
        bool rateSupported;
        double rate;
        bool hrtfAvailable;
        int order;
        bool binauralWidgets;
        juce::String rateText;  // empty: hidden
        juce::String hrtfText;  // empty: hidden
    };

    // The cases share one editor, so each also checks that the previous one's warnings go away:
    // the missing set reported in the second must vanish in the third, where the state is the same
    // but the method does not use a set.
    const StateCase cases[] = {
        { "binaural, all fine", 3, true, 48000.0, true, 3, true, {}, {} },
        { "binaural, set missing at order 2", 3, true, 48000.0, false, 2, true, {},
          "HRTF is not available for order 2. Output silenced. Please reload .sofa file to generate HRTF." },
        { "cardioid, set missing: no set message", 0, true, 48000.0, false, 2, false, {}, {} },
        { "UHJ at 22050 Hz", 1, false, 22050.0, true, 3, false, "Sample rate 22050 Hz is not supported!", {} },
        { "binaural at 32000 Hz", 3, false, 32000.0, true, 1, true, "Sample rate 32000 Hz is not supported!", {} },
    };

    processor.getParameters().state.setProperty ("currentHRTF", "Head1", nullptr);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        editor->getMethodBox().setSelectedItemIndex (c.method, juce::sendNotificationSync);
        // The states are written straight into the processor, so no audio has to run. The tick
        // must come after all of them, as it is what brings them to the widgets.
        processor.sampleRateSupported = c.rateSupported;
        processor.preparedSampleRate = c.rate;
        processor.hrtfAvailable = c.hrtfAvailable;
        processor.currentOrder = c.order;
        editor->timerCallback();

        EXPECT_EQ (editor->getHrtfButton().isVisible(), c.binauralWidgets);
        EXPECT_EQ (editor->getCurrentHrtfLabel().isVisible(), c.binauralWidgets);
        if (c.binauralWidgets)
            EXPECT_EQ (editor->getCurrentHrtfLabel().getText(), "Current HRTF: \nHead1");

        EXPECT_EQ (editor->getSampleRateWarning().isVisible(), c.rateText.isNotEmpty());
        if (c.rateText.isNotEmpty())
            EXPECT_EQ (editor->getSampleRateWarning().getText(), c.rateText);

        EXPECT_EQ (editor->getHrtfWarning().isVisible(), c.hrtfText.isNotEmpty());
        if (c.hrtfText.isNotEmpty())
            EXPECT_EQ (editor->getHrtfWarning().getText(), c.hrtfText);

        EXPECT_EQ (editor->getOrderDisplay().shownOrder, c.order);
        EXPECT_EQ (editor->getMethodImage().shownMethod, c.method);
    }
}

TEST_F (EditorFixture, BeforeAnyAudioRunsTheEditorShowsTheSelectedMethodAndNoWarnings)
{
    // A host may open the editor before its first prepareToPlay.
    editor->timerCallback();
    EXPECT_TRUE (editor->getHrtfButton().isVisible()) << "binaural is the default method";
    EXPECT_EQ (editor->getCurrentHrtfLabel().getText(), "Current HRTF: \nGoogle Resonance (YouTube360)");
    // The processor still holds its initial values here, and these must not read as an unsupported
    // rate or a missing set.
    EXPECT_FALSE (editor->getSampleRateWarning().isVisible());
    EXPECT_FALSE (editor->getHrtfWarning().isVisible());
}

TEST_F (EditorFixture, OrderBadgeRepaintsOnlyWhenTheOrderChanges)
{
    auto& badge = editor->getOrderDisplay();
    processor.currentOrder = 2;
    editor->timerCallback();
    EXPECT_EQ (badge.shownOrder, 2);
    // Asks the badge directly, with the order it already shows. The timer passes the order on at
    // every tick, so without this check in the badge it would repaint about 30 times a second.
    EXPECT_FALSE (badge.showOrder (2)) << "an unchanged order is not repainted";
    processor.currentOrder = 1;
    editor->timerCallback();
    EXPECT_EQ (badge.shownOrder, 1);
}

// Does without the fixture, which would hold an editor of its own open throughout.
TEST (HeadMixEditor, ClosingAndReopeningKeepsTheProcessorAndItsLook)
{
    ScopedHome home;
    HeadMixAudioProcessor processor;

    for (int i = 0; i < 2; ++i)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        ASSERT_NE (dynamic_cast<HeadMixAudioProcessorEditor*> (editor.get()), nullptr);
        // A component without a look of its own falls back to its parent's or the default one, so
        // this check counts together with the one on the default below.
        EXPECT_NE (dynamic_cast<LumoLookAndFeel*> (&editor->getLookAndFeel()), nullptr);
        // The editor's look is its own: the framework's default stays as it was.
        EXPECT_EQ (dynamic_cast<LumoLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
        MessagePump::pumpMessages (50);
        // The processor is told while the editor still exists, as a plugin wrapper does; the
        // pointer deletes it at the end of the round.
        processor.editorBeingDeleted (editor.get());
    }
}
