// SpotEnc's editor with its source view: layout, widgets,
// gestures through to the parameters, the saved view mode, the look-and-feel's life
// across two editors, and pixels of the painted editor in both view modes.

#include "PluginEditor.h"
#include "PluginProcessor.h"

#include "MessagePump.h"
#include "MouseGestures.h"
#include "ProcessorTestHelpers.h"

#include <gtest/gtest.h>

using namespace spotenc_test;
using namespace MessagePump;

namespace
{
    constexpr int topDown = 0;
    constexpr int rectangular = 1;

    /** Counts the framework's assertion messages. The framework writes them to the
        logger when JUCE_LOG_ASSERTIONS is set (or in a debug build of the JUCE library);
        otherwise an assertion leaves no trace and this counter stays 0. */
    struct AssertionCounter : public juce::Logger
    {
        AssertionCounter()  { juce::Logger::setCurrentLogger (this); }
        ~AssertionCounter() override { juce::Logger::setCurrentLogger (nullptr); }

        void logMessage (const juce::String& message) override
        {
            if (message.contains ("Assertion failure"))
                failures.add (message);
        }

        juce::StringArray failures;
    };

    std::unique_ptr<SpotEncAudioProcessorEditor> openEditor (SpotEncAudioProcessor& p)
    {
        auto* editor = dynamic_cast<SpotEncAudioProcessorEditor*> (p.createEditor());
        EXPECT_NE (editor, nullptr);
        return std::unique_ptr<SpotEncAudioProcessorEditor> (editor);
    }

    float parameterValue (SpotEncAudioProcessor& p, const char* id)
    {
        return p.getParameters().getRawParameterValue (id)->load();
    }

    void setParameter (SpotEncAudioProcessor& p, const char* id, float value)
    {
        auto* parameter = p.getParameters().getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    bool savedTopDownView (SpotEncAudioProcessor& p)
    {
        return (bool) p.getParameters().state.getProperty ("topDownView");
    }

    bool isLumo (juce::LookAndFeel& lf) { return dynamic_cast<LumoLookAndFeel*> (&lf) != nullptr; }

    struct EditorFixture : public ::testing::Test
    {
        EditorFixture() : editor (openEditor (processor)) {}

        SourcePanner& panner() { return editor->getSourcePanner(); }

        SpotEncAudioProcessor processor;
        std::unique_ptr<SpotEncAudioProcessorEditor> editor;
    };
}

//==============================================================================
TEST_F (EditorFixture, CreateEditorGivesTheSpotEncEditorAtItsFixedSize)
{
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 490);
    EXPECT_EQ (editor->getHeight(), 375);
    EXPECT_FALSE (editor->isResizable());
    EXPECT_TRUE (editor->isTimerRunning());
    EXPECT_EQ (editor->getTimerInterval(), 33);
}

TEST_F (EditorFixture, ChildrenAndPanelsTakeTheirBoundsAt490By375)
{
    struct BoundsCase
    {
        const char* name;
        juce::Rectangle<int> actual, expected;
    };

    const BoundsCase cases[] = {
        { "topPanel", editor->getTopPanel(), { 10, 10, 470, 210 } },
        { "sourcePanner", panner().getBounds(), { 15, 20, 380, 190 } },
        { "elevationSlider", editor->getElevationSlider().getBounds(), { 405, 15, 70, 180 } },
        { "elevationLabel", editor->getElevationLabel().getBounds(), { 405, 195, 70, 20 } },
        { "orderPanel", editor->getOrderPanel(), { 405, 225, 75, 110 } },
        { "orderSlider", editor->getOrderSlider().getBounds(), { 405, 225, 75, 90 } },
        { "orderLabel", editor->getOrderLabel().getBounds(), { 405, 315, 75, 20 } },
        { "anglePanel", editor->getAnglePanel(), { 10, 225, 390, 110 } },
        { "azimuthSlider", editor->getAzimuthSlider().getBounds(), { 15, 230, 380, 30 } },
        { "azimuthLabel", editor->getAzimuthLabel().getBounds(), { 15, 260, 380, 20 } },
        { "widthSlider", editor->getWidthSlider().getBounds(), { 15, 280, 380, 30 } },
        { "widthLabel", editor->getWidthLabel().getBounds(), { 15, 310, 380, 20 } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.actual, c.expected) << c.name << ": " << c.actual.toString() << " (expected " << c.expected.toString() << ")";

    // Everything stays above the 40 px logo area.
    for (auto* child : editor->getChildren())
        EXPECT_LE (child->getBottom(), 375 - 40) << child->getName();
}

TEST_F (EditorFixture, ChildrenAreStackedInTheirOrder)
{
    const juce::Component* expected[] = {
        &panner(),
        &editor->getAzimuthSlider(), &editor->getAzimuthLabel(),
        &editor->getElevationSlider(), &editor->getElevationLabel(),
        &editor->getWidthSlider(), &editor->getWidthLabel(),
        &editor->getOrderSlider(), &editor->getOrderLabel(),
    };

    ASSERT_EQ (editor->getNumChildComponents(), (int) std::size (expected));

    for (int i = 0; i < (int) std::size (expected); ++i)
    {
        EXPECT_EQ (editor->getChildComponent (i), expected[i]) << i;
        EXPECT_TRUE (expected[i]->isVisible()) << i;
    }
}

TEST_F (EditorFixture, SlidersFollowTheirParametersWithTheirStylesAndTexts)
{
    struct SliderCase
    {
        const char* id;
        juce::Slider& slider;
        juce::Slider::SliderStyle style;
        double minimum, maximum, interval;
        int textBoxWidth, textBoxHeight;
        juce::String suffix;
        bool fromCentre;
    };

    const juce::String degree (juce::CharPointer_UTF8 ("\xc2\xb0"));

    const SliderCase cases[] = {
        { "azimuth", editor->getAzimuthSlider(), juce::Slider::LinearHorizontal, -180.0, 180.0, 0.5, 75, 20, degree, true },
        { "elevation", editor->getElevationSlider(), juce::Slider::LinearVertical, -90.0, 90.0, 0.5, 75, 20, degree, true },
        { "width", editor->getWidthSlider(), juce::Slider::LinearHorizontal, 0.0, 180.0, 0.5, 75, 20, degree, false },
        { "order", editor->getOrderSlider(), juce::Slider::LinearVertical, 1.0, 3.0, 1.0, 25, 15, {}, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        EXPECT_EQ (c.slider.getSliderStyle(), c.style);
        EXPECT_EQ (c.slider.getMinimum(), c.minimum);
        EXPECT_EQ (c.slider.getMaximum(), c.maximum);
        EXPECT_EQ (c.slider.getInterval(), c.interval);
        EXPECT_EQ (c.slider.getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_TRUE (c.slider.isTextBoxEditable());
        EXPECT_EQ (c.slider.getTextBoxWidth(), c.textBoxWidth);
        EXPECT_EQ (c.slider.getTextBoxHeight(), c.textBoxHeight);
        EXPECT_EQ (c.slider.getTextValueSuffix(), c.suffix);
        EXPECT_EQ (c.slider.getProperties().contains ("FromCentre"), c.fromCentre);

        // Parameter -> slider, and the text shows the unit only on the angles.
        const auto value = juce::String (c.id) == "order" ? 2.0 : 45.0;
        setParameter (processor, c.id, (float) value);
        EXPECT_EQ (c.slider.getValue(), value);
        EXPECT_EQ (c.slider.getTextFromValue (value).endsWith (degree), c.suffix.isNotEmpty());

        // Slider -> parameter.
        c.slider.setValue (c.minimum, juce::sendNotificationSync);
        EXPECT_EQ (parameterValue (processor, c.id), (float) c.minimum);
    }
}

TEST_F (EditorFixture, AzimuthSliderRunsFromPlus180AtTheLeftToMinus180AtTheRight)
{
    auto& slider = editor->getAzimuthSlider();
    EXPECT_DOUBLE_EQ (slider.proportionOfLengthToValue (0.0), 180.0);
    EXPECT_DOUBLE_EQ (slider.proportionOfLengthToValue (1.0), -180.0);
    EXPECT_DOUBLE_EQ (slider.valueToProportionOfLength (0.0), 0.5);

    // A click near the left end, then a drag to the right, through the slider's own mouse
    // handling: left raises the azimuth.
    const auto y = 5.0f;  // the track, above the 20 px text box
    drag (slider, { 20.0f, y }, { 300.0f, y });
    const auto afterDrag = parameterValue (processor, "azimuth");
    EXPECT_LT (afterDrag, 0.0f);

    drag (slider, { 300.0f, y }, { 20.0f, y });
    EXPECT_GT (parameterValue (processor, "azimuth"), 150.0f);
}

TEST_F (EditorFixture, LabelsCarryTheirCaptionsInTheLabelFont)
{
    struct LabelCase
    {
        juce::Label& label;
        const char* text;
    };

    const LabelCase cases[] = {
        { editor->getAzimuthLabel(), "Azimuth" },
        { editor->getElevationLabel(), "Elevation" },
        { editor->getWidthLabel(), "Width" },
        { editor->getOrderLabel(), "Order" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_EQ (c.label.getText(), c.text);
        EXPECT_EQ (c.label.getJustificationType(), juce::Justification::centred);
        EXPECT_FALSE (c.label.isEditable());
        EXPECT_FLOAT_EQ (c.label.getFont().getHeight(), 15.0f);
        EXPECT_TRUE (c.label.getFont().isBold());
    }
}

//==============================================================================
TEST_F (EditorFixture, SourceViewGesturesMoveTheParameters)
{
    // The editor's view is 380 x 190: azimuth = (190 - x) / 380 * 360,
    // elevation = (95 - y) / 190 * 180 in the rectangular view.
    ASSERT_EQ (panner().getWidth(), 380);
    ASSERT_EQ (panner().rectangularView, rectangular);

    press (panner(), { 95.0f, 19.0f });
    EXPECT_EQ (parameterValue (processor, "azimuth"), 90.0f);
    EXPECT_EQ (parameterValue (processor, "elevation"), 72.0f);

    // Parameters snap what the view writes to their 0.5 degree step.
    press (panner(), { 100.0f, 95.0f });  // 85.26...
    EXPECT_EQ (parameterValue (processor, "azimuth"), 85.5f);

    // Ctrl-drag 19 px up in the 190 px view from width 30: 30 + 19 / 190 * 180 = 48.
    setParameter (processor, "width", 30.0f);
    editor->timerCallback();  // the view sees a host's change at the next tick
    drag (panner(), { 50.0f, 100.0f }, { 50.0f, 81.0f }, ctrlLeft);
    EXPECT_EQ (parameterValue (processor, "width"), 48.0f);
    EXPECT_EQ (parameterValue (processor, "azimuth"), 85.5f);

    // The sliders follow the view.
    EXPECT_EQ (editor->getWidthSlider().getValue(), 48.0);
    EXPECT_EQ (editor->getAzimuthSlider().getValue(), 85.5);

    // Top-down view: shift-drag 38 px up raises the elevation by 38 / 190 * 90 = 18.
    panner().menuItemChosen (SourcePanner::topDownItem);
    setParameter (processor, "elevation", 10.0f);
    editor->timerCallback();
    drag (panner(), { 50.0f, 100.0f }, { 60.0f, 62.0f }, shiftLeft);
    EXPECT_EQ (parameterValue (processor, "elevation"), 28.0f);
    EXPECT_EQ (parameterValue (processor, "azimuth"), 85.5f);

    // A press straight left of the centre points the source to the left.
    press (panner(), { 40.0f, 95.0f });
    EXPECT_EQ (parameterValue (processor, "azimuth"), 90.0f);

    // Double-click: top-down resets only the azimuth; rectangular also the elevation.
    doubleClick (panner(), { 300.0f, 150.0f });
    EXPECT_EQ (parameterValue (processor, "azimuth"), 0.0f);
    EXPECT_EQ (parameterValue (processor, "elevation"), 28.0f);

    panner().menuItemChosen (SourcePanner::rectangularItem);
    doubleClick (panner(), { 300.0f, 150.0f });
    EXPECT_EQ (parameterValue (processor, "azimuth"), 0.0f);
    EXPECT_EQ (parameterValue (processor, "elevation"), 0.0f);
    EXPECT_EQ (parameterValue (processor, "width"), 48.0f);
}

TEST_F (EditorFixture, HostAutomationReachesTheViewAtTheNextTick)
{
    setParameter (processor, "azimuth", -120.0f);
    setParameter (processor, "elevation", 30.0f);
    setParameter (processor, "width", 60.0f);

    // The parameter tree follows on its own (slower) timer; the editor's tick catches up.
    editor->timerCallback();

    EXPECT_EQ ((double) panner().azimuthValue.getValue(), -120.0);
    EXPECT_EQ ((double) panner().elevationValue.getValue(), 30.0);
    EXPECT_EQ ((double) panner().widthValue.getValue(), 60.0);

    // Nothing is written back to the parameters (no host notification loop).
    EXPECT_EQ (parameterValue (processor, "azimuth"), -120.0f);

    // The running timer does the same within a few ticks.
    setParameter (processor, "width", 90.0f);
    EXPECT_TRUE (pumpUntil ([&] { return (double) panner().widthValue.getValue() == 90.0; }, 30000));
}

//==============================================================================
TEST_F (EditorFixture, ViewMenuChoiceIsSavedOnTheNextTick)
{
    EXPECT_FALSE (savedTopDownView (processor));

    panner().menuItemChosen (SourcePanner::topDownItem);
    EXPECT_FALSE (savedTopDownView (processor));  // not before the tick
    // The editor's own timer; a loaded machine may take long to deliver its tick.
    EXPECT_TRUE (pumpUntil ([&] { return savedTopDownView (processor); }, 30000));

    const auto saved = saveState (processor);
    auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("topDownView"), "1");

    panner().menuItemChosen (SourcePanner::rectangularItem);
    editor->timerCallback();
    EXPECT_FALSE (savedTopDownView (processor));
}

TEST (SpotEncEditor, ViewModeSurvivesReopeningTheEditor)
{
    for (const bool topDownSaved : { true, false })
    {
        SCOPED_TRACE (topDownSaved);
        SpotEncAudioProcessor processor;

        {
            auto editor = openEditor (processor);
            EXPECT_EQ (editor->getSourcePanner().rectangularView, rectangular);
            editor->getSourcePanner().menuItemChosen (topDownSaved ? SourcePanner::topDownItem
                                                                   : SourcePanner::rectangularItem);
            editor->timerCallback();
        }

        auto reopened = openEditor (processor);
        EXPECT_EQ (reopened->getSourcePanner().rectangularView, topDownSaved ? topDown : rectangular);
    }
}

TEST (SpotEncEditor, ViewModeSurvivesAStateRestore)
{
    juce::MemoryBlock saved;

    {
        SpotEncAudioProcessor original;
        auto editor = openEditor (original);
        editor->getSourcePanner().menuItemChosen (SourcePanner::topDownItem);
        editor->timerCallback();
        setParameter (original, "azimuth", 42.0f);
        editor.reset();
        original.getStateInformation (saved);
    }

    SpotEncAudioProcessor restored;
    restored.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_TRUE (savedTopDownView (restored));

    auto editor = openEditor (restored);
    EXPECT_EQ (editor->getSourcePanner().rectangularView, topDown);
    EXPECT_EQ ((double) editor->getSourcePanner().azimuthValue.getValue(), 42.0);

    // And the other way: a saved rectangular view opens rectangular.
    editor->getSourcePanner().menuItemChosen (SourcePanner::rectangularItem);
    editor->timerCallback();
    editor.reset();
    restored.getStateInformation (saved);

    SpotEncAudioProcessor again;
    again.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (openEditor (again)->getSourcePanner().rectangularView, rectangular);
}

TEST_F (EditorFixture, RestoreWhileOpenShowsTheRestoredModeAndKeepsTheViewBound)
{
    // A state saved in the top-down view at azimuth 42.
    SpotEncAudioProcessor other;
    other.getParameters().state.setProperty ("topDownView", true, nullptr);
    setParameter (other, "azimuth", 42.0f);
    const auto saved = saveState (other);

    ASSERT_EQ (panner().rectangularView, rectangular);
    processor.setStateInformation (saved.getData(), (int) saved.getSize());
    editor->timerCallback();

    EXPECT_EQ (panner().rectangularView, topDown);
    EXPECT_TRUE (savedTopDownView (processor));
    EXPECT_EQ ((double) panner().azimuthValue.getValue(), 42.0);

    // The view writes to the restored tree, so its gestures still reach the parameters.
    press (panner(), { 40.0f, 95.0f });
    EXPECT_EQ (parameterValue (processor, "azimuth"), 90.0f);
}

//==============================================================================
TEST (SpotEncEditor, TwoEditorsClosedInEitherOrderKeepTheirLook)
{
    AssertionCounter assertions;

    for (const bool closeFirstOpenedFirst : { true, false })
    {
        SCOPED_TRACE (closeFirstOpenedFirst);
        SpotEncAudioProcessor processorA, processorB;

        auto first = openEditor (processorA);
        auto second = openEditor (processorB);

        // The newer editor's look-and-feel is the default; each editor draws with its own.
        EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &second->getLumoLookAndFeel());
        EXPECT_EQ (&first->getLookAndFeel(), &first->getLumoLookAndFeel());
        EXPECT_EQ (&second->getLookAndFeel(), &second->getLumoLookAndFeel());

        auto& closing = closeFirstOpenedFirst ? first : second;
        auto& staying = closeFirstOpenedFirst ? second : first;
        closing.reset();

        // The open editor, its children and its view keep their LumoLookAndFeel.
        EXPECT_EQ (&staying->getLookAndFeel(), &staying->getLumoLookAndFeel());
        for (auto* child : staying->getChildren())
            EXPECT_EQ (&child->getLookAndFeel(), &staying->getLumoLookAndFeel());
        EXPECT_TRUE (isLumo (staying->getSourcePanner().getLookAndFeel()));

        // It paints without trouble.
        const auto image = staying->createComponentSnapshot (staying->getLocalBounds());
        EXPECT_EQ (image.getWidth(), 490);

        staying.reset();

        // No editor left: the default is the framework's own again.
        EXPECT_FALSE (isLumo (juce::LookAndFeel::getDefaultLookAndFeel()));
    }

    EXPECT_EQ (assertions.failures.size(), 0) << assertions.failures.joinIntoString ("\n");
}

//==============================================================================
namespace
{
    juce::File testOutputFile (const juce::String& name)
    {
        const juce::File dir (QOR_TEST_OUTPUT_DIR);
        dir.createDirectory();
        return dir.getChildFile (name);
    }

    void writePng (const juce::Image& image, const juce::String& name)
    {
        auto file = testOutputFile (name);
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk()) << file.getFullPathName();
        juce::PNGImageFormat png;
        EXPECT_TRUE (png.writeImageToStream (image, out));
    }

    /** Pixels in `area` whose colour is within `tolerance` of `colour` on every channel. */
    int countPixelsNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 8)
    {
        int count = 0;

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto c = image.getPixelAt (x, y);
                if (std::abs (c.getRed() - colour.getRed()) <= tolerance
                    && std::abs (c.getGreen() - colour.getGreen()) <= tolerance
                    && std::abs (c.getBlue() - colour.getBlue()) <= tolerance)
                    ++count;
            }

        return count;
    }

    juce::uint32 argbAt (const juce::Image& image, juce::Point<int> p)
    {
        return image.getPixelAt (p.x, p.y).getARGB();
    }
}

TEST_F (EditorFixture, PaintsTheFrameTheViewAndTheSlidersInBothModes)
{
    // Azimuth 90 (to the left), elevation 0, width 60, through the view's Values (the
    // parameters and sliders follow at once); order 2.
    panner().azimuthValue = 90.0;
    panner().widthValue = 60.0;
    setParameter (processor, "order", 2.0f);
    ASSERT_EQ (editor->getWidthSlider().getValue(), 60.0);

    const auto viewOrigin = panner().getPosition();  // (15, 20)
    const auto inView = [&] (int x, int y) { return viewOrigin + juce::Point<int> (x, y); };

    for (const int view : { rectangular, topDown })
    {
        SCOPED_TRACE (view);
        panner().rectangularView = view;
        editor->timerCallback();

        const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        writePng (image, view == topDown ? "spotenc_editor_topdown.png" : "spotenc_editor_rectangular.png");
        ASSERT_EQ (image.getWidth(), 490);
        ASSERT_EQ (image.getHeight(), 375);

        // Frame: background customGrey darker by 0.3, panels customGrey.
        EXPECT_EQ (argbAt (image, { 3, 3 }), 0xff323232u);
        EXPECT_EQ (argbAt (image, { 20, 332 }), customGrey.getARGB());   // angle panel
        EXPECT_EQ (argbAt (image, { 470, 222 }), 0xff323232u);            // gap between panels

        // The view: black fill inside a customBlue frame.
        EXPECT_EQ (argbAt (image, inView (30, 30)), 0xff000000u);
        EXPECT_EQ (argbAt (image, inView (370, 160)), 0xff000000u);
        EXPECT_EQ (argbAt (image, inView (0, 60)), customBlue.getARGB());
        EXPECT_EQ (argbAt (image, inView (379, 60)), customBlue.getARGB());

        // The maker word "Qor" in customBlue in the left half of the logo band, nothing
        // blue in its right half (product name and version are grey).
        EXPECT_GT (countPixelsNear (image, { 10, 335, 235, 40 }, customBlue, 4), 40);
        EXPECT_EQ (countPixelsNear (image, { 245, 335, 235, 40 }, customBlue, 40), 0);
        EXPECT_GT (countPixelsNear (image, { 245, 335, 235, 40 }, customLightGrey, 4), 40);

        // Width 60 of 180: the width slider's value track (customBlue, no "FromCentre")
        // runs from the left end towards the thumb at a third of the travel.
        const auto widthSlider = editor->getWidthSlider().getBounds();
        EXPECT_GT (countPixelsNear (image, { widthSlider.getX(), widthSlider.getY(), 80, 10 }, customBlue, 4), 40);

        // Azimuth 90 on the reversed slider: the value track runs from the centre mark
        // (value 0) to the left, towards the thumb at a quarter of the travel.
        const auto azimuthSlider = editor->getAzimuthSlider().getBounds();
        EXPECT_GT (countPixelsNear (image, { azimuthSlider.getX() + 120, azimuthSlider.getY(), 50, 10 }, customBlue, 4), 40);
        EXPECT_EQ (countPixelsNear (image, { azimuthSlider.getX() + 220, azimuthSlider.getY(), 150, 10 }, customBlue, 4), 0);

        // The source: channel dots in customBlue left of the centre (azimuth 90 is left).
        if (view == rectangular)
        {
            // X = w/2 - w * 90/360 = 95; channel 0 (azimuth 120) at 63.3, channel 1
            // (azimuth 60) at 126.7.
            EXPECT_EQ (argbAt (image, inView (63, 95)), customBlue.getARGB());
            EXPECT_EQ (argbAt (image, inView (127, 95)), customBlue.getARGB());
            EXPECT_EQ (argbAt (image, inView (95, 95)), 0xffffffffu);  // the white source dot
        }
        else
        {
            // r = 85 around (190, 95): channel 0 (azimuth 120) at (116.4, 137.5), channel 1
            // (azimuth 60) at (116.4, 52.5); the white dot at (105, 95).
            EXPECT_EQ (argbAt (image, inView (116, 137)), customBlue.getARGB());
            EXPECT_EQ (argbAt (image, inView (116, 53)), customBlue.getARGB());
            EXPECT_EQ (argbAt (image, inView (105, 95)), 0xffffffffu);
        }
    }
}
