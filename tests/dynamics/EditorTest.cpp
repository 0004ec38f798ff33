// The dynamics editors and their gain-reduction display: layout, controls bound to the
// parameters, the level-detection switch, the timer feeding the history, the display's
// scales and geometry, the caption that keeps below its component, and snapshots of
// both editors with a live history.

#include "DynamicsTestSupport.h"

#include "MessagePump.h"
#include "noisehold/Label_attachBelow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace dynamics_test;

namespace
{
    // Each test gets its own processor and editor, so parameter changes and history points from
    // one test cannot reach the next. The parameter picks the plug-in, and every TEST_P below runs
    // once for each of the two.
    class DynamicsEditorTest : public testing::TestWithParam<Plugin>
    {
    protected:
        void SetUp() override
        {
            // The processor has to exist and be prepared before the editor, because it is what
            // creates the editor. createEditor() hands over ownership, which the unique_ptr takes.
            // A null result ends SetUp with a fatal failure, and GoogleTest then skips the test
            // body, so the bodies can use editor without checking it.
            processor = make (GetParam());
            prepare (*processor);
            editor.reset (dynamic_cast<DynamicsEditor*> (processor->createEditor()));
            ASSERT_NE (editor, nullptr);
        }

        void TearDown() override
        {
            // The editor goes first: it refers to its processor, and the framework expects an
            // editor to be deleted before the processor it belongs to.
            editor.reset();
            processor.reset();
        }

        std::unique_ptr<DynamicsAudioProcessorBase> processor;
        std::unique_ptr<DynamicsEditor> editor;
    };

    // Becomes the last part of the test's name, so a failure names the plug-in and not an index.
    // GoogleTest accepts only letters, digits and underscores here.
    std::string pluginName (const testing::TestParamInfo<Plugin>& info) { return nameOf (info.param); }

    juce::uint32 argbAt (const juce::Image& image, int x, int y) { return image.getPixelAt (x, y).getARGB(); }

    // Counts the pixels of `area` whose red, green and blue each differ from `colour` by at most
    // `tolerance`; alpha is not compared. The tolerance admits slightly blended pixels, which an
    // exact comparison would miss on antialiased lines and text. The right and bottom edges are
    // exclusive.
    int countNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
    {
        int n = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto c = image.getPixelAt (x, y);
                if (std::abs (c.getRed() - colour.getRed()) <= tolerance
                    && std::abs (c.getGreen() - colour.getGreen()) <= tolerance
                    && std::abs (c.getBlue() - colour.getBlue()) <= tolerance)
                    ++n;
            }
        return n;
    }

    // Returns void because the ASSERT inside needs it. A failed ASSERT leaves only this helper, so
    // the calling test goes on to its pixel checks.
    void writePng (const juce::Image& image, const juce::String& name)
    {
        const auto dir = juce::File (QOR_TEST_OUTPUT_DIR).getChildFile ("dynamics");
        dir.createDirectory();
        auto file = dir.getChildFile (name);
        // A FileOutputStream on an existing file appends to it, so an image left by an earlier run
        // has to go first.
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk()) << file.getFullPathName();
        juce::PNGImageFormat png;
        EXPECT_TRUE (png.writeImageToStream (image, out));
    }
}

INSTANTIATE_TEST_SUITE_P (Both, DynamicsEditorTest, testing::Values (Plugin::levelSquash, Plugin::noiseHold), pluginName);

//==============================================================================
TEST_P (DynamicsEditorTest, FixedWindowOfItsOwnClassWithA22MsTimer)
{
    EXPECT_EQ (editor->getWidth(), 590);
    EXPECT_EQ (editor->getHeight(), 365);
    EXPECT_FALSE (editor->isResizable());
    EXPECT_TRUE (editor->isTimerRunning());
    EXPECT_EQ (editor->getTimerInterval(), 22);

    if (GetParam() == Plugin::levelSquash)
    {
        EXPECT_NE (dynamic_cast<LevelSquashAudioProcessorEditor*> (editor.get()), nullptr);
        // Casting a pointer gives null for a plain label, where casting a reference would throw.
        // Only NoiseHold's input gain caption is of the class that follows its component.
        EXPECT_EQ (dynamic_cast<Label_attachBelow*> (&editor->getInputGainLabel()), nullptr);
    }
    else
    {
        EXPECT_NE (dynamic_cast<NoiseHoldAudioProcessorEditor*> (editor.get()), nullptr);
        EXPECT_NE (dynamic_cast<Label_attachBelow*> (&editor->getInputGainLabel()), nullptr);
    }
}

TEST_P (DynamicsEditorTest, LayoutAt590By365)
{
    struct Case { const char* name; juce::Rectangle<int> actual, expected; };
    auto& e = *editor;
    // All rectangles are in the editor's coordinates except the plot's, which is relative to the
    // display that holds it. The numbers tie together: the display spans the 410 px between the
    // two 80 px gain columns (90 to 500), and five 97 px columns starting at 15 end at 500, where
    // the switch column begins. When one width changes, its neighbours' positions change too.
    const Case cases[] = {
        { "topPanel",         e.getTopPanel(),                      { 10, 10, 570, 182 } },
        { "inputGainSlider",  e.getInputGainSlider().getBounds(),   { 10, 10, 80, 162 } },
        { "inputGainLabel",   e.getInputGainLabel().getBounds(),    { 10, 172, 80, 20 } },
        { "grDisplay",        e.getGRDisplay().getBounds(),         { 90, 10, 410, 182 } },
        { "makeUpGainSlider", e.getMakeUpGainSlider().getBounds(),  { 500, 10, 80, 162 } },
        { "makeUpGainLabel",  e.getMakeUpGainLabel().getBounds(),   { 500, 172, 80, 20 } },
        { "bottomPanel",      e.getBottomPanel(),                   { 10, 202, 570, 120 } },
        { "thresholdSlider",  e.getThresholdSlider().getBounds(),   { 15, 207, 97, 90 } },
        { "thresholdLabel",   e.getThresholdLabel().getBounds(),    { 15, 297, 97, 20 } },
        { "ratioSlider",      e.getRatioSlider().getBounds(),       { 112, 207, 97, 90 } },
        { "ratioLabel",       e.getRatioLabel().getBounds(),        { 112, 297, 97, 20 } },
        { "kneeWidthSlider",  e.getKneeWidthSlider().getBounds(),   { 209, 207, 97, 90 } },
        { "kneeWidthLabel",   e.getKneeWidthLabel().getBounds(),    { 209, 297, 97, 20 } },
        { "attackSlider",     e.getAttackSlider().getBounds(),      { 306, 207, 97, 90 } },
        { "attackLabel",      e.getAttackLabel().getBounds(),       { 306, 297, 97, 20 } },
        { "releaseSlider",    e.getReleaseSlider().getBounds(),     { 403, 207, 97, 90 } },
        { "releaseLabel",     e.getReleaseLabel().getBounds(),      { 403, 297, 97, 20 } },
        { "rmsLabel",         e.getRmsLabel().getBounds(),          { 500, 222, 80, 20 } },
        { "levelDetectSlider", e.getLevelDetectSlider().getBounds(), { 500, 242, 80, 40 } },
        { "peakLabel",        e.getPeakLabel().getBounds(),         { 500, 282, 80, 20 } },
        { "orderDisplay",     e.getOrderDisplay().getBounds(),      { 10, 330, 30, 30 } },
        { "plot",             e.getGRDisplay().plot.getBounds(),    { 25, 10, 360, 147 } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.actual, c.expected) << c.name << ": " << c.actual.toString() << " (expected " << c.expected.toString() << ")";
}

TEST_P (DynamicsEditorTest, ControlsCarryTheirCaptionsStylesAndParameters)
{
    struct Case
    {
        juce::Slider& slider;
        juce::Label& label;
        const char* id;
        const char* caption;
        juce::Slider::SliderStyle style;
        const char* suffix;
        bool fromCentre;
        float value;
    };

    auto& e = *editor;
    const auto rotary = juce::Slider::RotaryVerticalDrag;
    const auto linear = juce::Slider::LinearVertical;
    // The values differ from control to control, so an attachment bound to the wrong parameter
    // shows up. Only the two gain sliders carry the "FromCentre" property.
    const Case cases[] = {
        { e.getInputGainSlider(),  e.getInputGainLabel(),  "inputGain",  "In Gain",    linear, " dB",  true,  -12.5f },
        { e.getThresholdSlider(),  e.getThresholdLabel(),  "threshold",  "Threshold",  rotary, " dB",  false, -41.0f },
        { e.getRatioSlider(),      e.getRatioLabel(),      "ratio",      "Ratio",      rotary, " : 1", false, 8.5f },
        { e.getKneeWidthSlider(),  e.getKneeWidthLabel(),  "kneeWidth",  "Knee Width", rotary, " dB",  false, 3.3f },
        { e.getAttackSlider(),     e.getAttackLabel(),     "attack",     "Attack",     rotary, " ms",  false, 0.5f },
        { e.getReleaseSlider(),    e.getReleaseLabel(),    "release",    "Release",    rotary, " ms",  false, 150.0f },
        { e.getMakeUpGainSlider(), e.getMakeUpGainLabel(), "makeUpGain", "Out Gain",   linear, " dB",  true,  7.0f },
    };

    // Supplies the expected caption height, so the test follows the look and feel's font and holds
    // no size of its own.
    LumoLookAndFeel lumo;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        EXPECT_EQ (c.label.getText(), c.caption);
        EXPECT_EQ (c.label.getFont().getHeight(), lumo.labelFont.getHeight());
        EXPECT_TRUE (c.label.getFont().isBold());
        EXPECT_EQ (c.label.getJustificationType(), juce::Justification (juce::Justification::centred));
        EXPECT_FALSE (c.label.isEditableOnSingleClick() || c.label.isEditableOnDoubleClick());

        EXPECT_EQ (c.slider.getSliderStyle(), c.style);
        EXPECT_EQ (c.slider.getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_EQ (c.slider.getTextBoxWidth(), 75);
        EXPECT_EQ (c.slider.getTextBoxHeight(), 20);
        EXPECT_TRUE (c.slider.isTextBoxEditable());
        EXPECT_EQ (c.slider.getTextValueSuffix(), c.suffix);
        EXPECT_EQ (c.slider.getProperties().contains ("FromCentre"), c.fromCentre);

        // The attachment: the parameter's range, and both directions of change.
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (processor->getParameters().getParameter (c.id));
        // These bounds are compared exactly: the attachment copies the parameter's range to the
        // slider, and no conversion through 0..1 takes place.
        EXPECT_EQ (c.slider.getMinimum(), parameter->getNormalisableRange().start);
        EXPECT_EQ (c.slider.getMaximum(), parameter->getNormalisableRange().end);
        // The slider is read on the next line with no messages pumped in between. That works
        // because the attachment updates its slider at once when the change comes on the message
        // thread. The tolerance covers the float conversion to 0..1 and back.
        set (*processor, c.id, c.value);
        EXPECT_NEAR (c.slider.getValue(), c.value, 1.0e-4);
        // The synchronous notification makes the slider call its listeners before setValue
        // returns, so the parameter already holds the new value when it is read below.
        c.slider.setValue (parameter->getNormalisableRange().start, juce::sendNotificationSync);
        EXPECT_EQ (rawValue (*processor, c.id), parameter->getNormalisableRange().start);
    }
}

TEST_P (DynamicsEditorTest, LevelDetectionSwitchHasTwoPositionsRmsOnTop)
{
    auto& sw = editor->getLevelDetectSlider();
    EXPECT_EQ (editor->getRmsLabel().getText(), "RMS");
    EXPECT_EQ (editor->getPeakLabel().getText(), "Peak");
    EXPECT_LT (editor->getRmsLabel().getY(), sw.getY());
    EXPECT_GT (editor->getPeakLabel().getY(), sw.getY());
    EXPECT_EQ (sw.getSliderStyle(), juce::Slider::LinearVertical);
    EXPECT_EQ (sw.getTextBoxPosition(), juce::Slider::NoTextBox);

    EXPECT_EQ (sw.getValue(), 1.0) << "RMS by default";
    EXPECT_EQ (sw.valueToProportionOfLength (1.0), 1.0) << "1 at the top of a vertical slider";

    // The slider snaps to whole steps: 0.3 goes to 0 (peak) and 0.7 to 1 (RMS). The parameter is
    // read as well, to show that it receives the snapped value and not the raw one.
    sw.setValue (0.3, juce::sendNotificationSync);
    EXPECT_EQ (sw.getValue(), 0.0);
    EXPECT_EQ (rawValue (*processor, "levelDetect"), 0.0f);
    sw.setValue (0.7, juce::sendNotificationSync);
    EXPECT_EQ (rawValue (*processor, "levelDetect"), 1.0f);
}

//==============================================================================
TEST_P (DynamicsEditorTest, EachTickAddsTheGainChangeToTheHistoryAndShowsTheOrder)
{
    // Still empty although the timer is running: timer callbacks need the message loop, and
    // nothing has pumped it yet.
    auto& plot = editor->getGRDisplay().plot;
    EXPECT_TRUE (plot.path.isEmpty());
    EXPECT_EQ (editor->getOrderDisplay().shownOrder, 1);

    // A steady level 10 dB past the threshold: -5 dB from LevelSquash, -10 dB from NoiseHold.
    const bool compressor = GetParam() == Plugin::levelSquash;
    // Both plug-ins start at threshold -30 dB and ratio 2. LevelSquash at -20 dB is 10 dB over and
    // keeps half of that, so -5 dB; NoiseHold at -40 dB is 10 dB under and doubles the distance,
    // so -10 dB. A constant signal has equal RMS and peak levels, so the detection mode does not
    // matter, and the 24000 samples (half a second) let the envelope settle.
    run (*processor, dc ((float) dbToGain (compressor ? -20.0 : -40.0), 24000));
    const auto expected = compressor ? -5.0f : -10.0f;

    // Calling the callback directly gives exactly three points, whatever the machine's speed.
    for (int tick = 0; tick < 3; ++tick)
        editor->timerCallback();

    ASSERT_EQ (plot.history.size(), 256u);
    // The history keeps 256 values with the newest at the end. Three ticks fill places 253 to 255,
    // so 252 still holds its initial zero.
    EXPECT_EQ (plot.history[252], 0.0f);
    for (size_t i = 253; i < 256; ++i)
        EXPECT_NEAR (plot.history[i], expected, 1.0e-3f);
    // The sixteen channels are (3 + 1) squared, which is order 3.
    EXPECT_EQ (editor->getOrderDisplay().shownOrder, 3);

    // The running timer keeps adding points while nothing changes.
    const auto countOfValue = [&]
    {
        return std::count_if (plot.history.begin(), plot.history.end(), [&] (float v) { return std::abs (v - expected) < 1.0e-3f; });
    };
    // A loaded machine may deliver fewer ticks in a given time: wait for them, not for a time.
    EXPECT_TRUE (MessagePump::pumpUntil ([&] { return countOfValue() >= 5; }, 30000))
        << countOfValue() << " points of the steady value";
    EXPECT_NEAR (plot.history.back(), expected, 1.0e-3f);
}

//==============================================================================
TEST (GainReductionDisplay, ScaleMenuSetsRangeDivisionsAndLabels)
{
    struct Case { int item; float range, perDivision; int divisions; };
    // In each row the range is the step times the number of divisions, for example 30 = 6 * 5, so
    // the grid ends exactly on the bottom edge. Item 0 selects the 6 dB scale just as item 4 does,
    // which matters for a dismissed menu (see the next test).
    const Case cases[] = { { 1, 30, 6, 5 }, { 2, 24, 6, 4 }, { 4, 6, 2, 3 }, { 0, 6, 2, 3 }, { 3, 12, 3, 4 }, { -1, 12, 3, 4 } };

    MainGRDisplay plot;
    EXPECT_EQ (plot.rangeDb, 12.0f);
    EXPECT_EQ (plot.numDivisions, 4);

    for (const auto& c : cases)
    {
        plot.chooseScale (c.item);
        EXPECT_EQ (plot.rangeDb, c.range) << "item " << c.item;
        EXPECT_EQ (plot.dbPerDivision, c.perDivision) << "item " << c.item;
        EXPECT_EQ (plot.numDivisions, c.divisions) << "item " << c.item;
    }
}

TEST (GainReductionDisplay, RightClickOffersTheScalesAndDismissingKeepsTheScale)
{
    DisplayGR display;
    display.setBounds (0, 0, 410, 182);
    auto& plot = display.plot;

    // Builds a press by hand and passes it straight to the plot, so no window or real mouse is
    // needed. The position is in the plot's own coordinates.
    const auto click = [&] (juce::ModifierKeys mods)
    {
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const juce::Point<float> at (20.0f, 20.0f);
        plot.mouseDown (juce::MouseEvent (source, at, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &plot, &plot,
                                          juce::Time::getCurrentTime(), at, juce::Time::getCurrentTime(), 1, false));
    };

    click (juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier));
    // dismissAllActiveMenus() returns whether a menu was open, so it serves as both the check and
    // the clean-up.
    EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus()) << "a left click opens nothing";

    click (juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier));
    MessagePump::pumpMessages (50);
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus()) << "a right click opens the menu";
    // Lets the menu's result arrive before the scale is checked.
    MessagePump::pumpMessages (50);
    // A dismissed menu reports 0, and chooseScale (0) would set 6 dB. The unchanged 12 dB shows
    // that the result of a dismissal is not taken as a choice.
    EXPECT_EQ (plot.rangeDb, 12.0f);
    EXPECT_EQ (plot.numDivisions, 4);
}

TEST (GainReductionDisplay, PlotGeometryAndTraceScaling)
{
    // The margins are 25 px left, right and below, and 10 px above: 410 - 50 = 360 and 182 - 35 =
    // 147. In an area too small for them, as in the 20 by 20 case, the size stops at zero and does
    // not go negative.
    EXPECT_EQ (DisplayGR::plotBounds (410, 182), juce::Rectangle<int> (25, 10, 360, 147));
    EXPECT_EQ (DisplayGR::plotBounds (410, 30).getHeight(), 0) << "lower than 35 px: no plot";
    EXPECT_EQ (DisplayGR::plotBounds (20, 20), juce::Rectangle<int> (20, 0, 0, 0));

    DisplayGR display;
    display.setBounds (0, 0, 410, 182);
    auto& plot = display.plot;
    const float h = (float) plot.getHeight();

    // The newest value on the right edge, 0 dB on the top edge, -12 dB on the bottom one.
    display.updateGR (-6.0f);
    ASSERT_EQ (plot.scaledHistory.size(), 256u);
    EXPECT_EQ (plot.scaledHistory[0], 0.0f);
    // A value lies at height * -dB / range: 147 * 6 / 12 = 73.5, half way down.
    EXPECT_FLOAT_EQ (plot.scaledHistory[255], h / 2.0f);
    EXPECT_FLOAT_EQ (plot.path.getBounds().getRight(), (float) plot.getWidth());
    EXPECT_FLOAT_EQ (plot.path.getBounds().getBottom(), h / 2.0f);

    // The scaled value is not limited to the plot: by the same rule -20 dB lands at 147 * 20 / 12
    // = 245.
    display.updateGR (-20.0f);
    EXPECT_GT (plot.scaledHistory[255], h) << "below the plot: clipped";

    plot.chooseScale (1);
    display.updateGR (-30.0f);
    EXPECT_FLOAT_EQ (plot.scaledHistory[255], h);
    // The -6 dB value has moved two places, to 253, and now lies at 147 * 6 / 30 = 29.4. The
    // history keeps decibels, and the whole of it is scaled again on an update, so older points
    // follow a change of scale.
    EXPECT_FLOAT_EQ (plot.scaledHistory[253], h * 6.0f / 30.0f) << "-6 dB of 30 after the rescale";
}

TEST (CaptionBelow, KeepsItselfUnderTheComponentItIsAttachedTo)
{
    juce::Component parent, owner;
    parent.setSize (200, 300);
    parent.addAndMakeVisible (owner);
    Label_attachBelow label;
    parent.addAndMakeVisible (label);

    owner.setBounds (10, 10, 80, 162);
    // A plain juce::Label attached with false sits above its component; this one goes 5 px below
    // it, with a height of 15: 10 + 162 + 5 = 177.
    label.attachToComponent (&owner, false);
    EXPECT_EQ (label.getBounds(), juce::Rectangle<int> (10, 177, 80, 15));

    // Moving the owner alone has to move the caption: 20 + 100 + 5 = 125, with the new x and width
    // taken over.
    owner.setBounds (40, 20, 60, 100);
    EXPECT_EQ (label.getBounds(), juce::Rectangle<int> (40, 125, 60, 15));
}

//==============================================================================
// Snapshots with a live history: the processor runs 22 ms of audio per tick through
// alternating loud and quiet passages, so the trace shows attack and release; the last
// passage holds a level whose gain change is -6 dB, the middle of the initial scale.
TEST_P (DynamicsEditorTest, SnapshotWithALiveGainReductionHistory)
{
    const bool compressor = GetParam() == Plugin::levelSquash;
    set (*processor, "attack", 30.0f);
    set (*processor, "release", 120.0f);
    set (*processor, "kneeWidth", 4.0f);
    // Make-up gain is not part of the displayed gain change: with these 3 dB included, the steady
    // trace would lie at -3 dB and miss the middle line checked below.
    set (*processor, "makeUpGain", 3.0f);

    // LevelSquash (T -30, R 2): -18 dB gives -6 dB. NoiseHold (T -30, R 2): -36 dB gives -6.
    const double steadyDb = compressor ? -18.0 : -36.0;
    // The passages alternate between levels that leave the gain alone and levels that change it.
    // For LevelSquash, -40 dB is under the threshold and gives 0 dB, -6 dB gives -12, -24 gives -3
    // and -9 gives -10.5.
    const double levels[] = { compressor ? -40.0 : -10.0, compressor ? -6.0 : -45.0, compressor ? -24.0 : -32.0,
                              compressor ? -9.0 : -50.0, steadyDb };
    const int samplesPerTick = 1056;  // 22 ms at 48 kHz
    // A fixed seed keeps the snapshot the same from run to run.
    juce::Random random (4);

    // One tick per history place, so the trace fills the plot from edge to edge. No messages are
    // pumped in the loop, so the editor's own timer adds no points.
    for (int tick = 0; tick < 256; ++tick)
    {
        // Each passage lasts 45 ticks and the last one takes the rest, ticks 180 to 255. Without
        // the limit, tick 225 would read past the array, since 225 / 45 = 5.
        const auto level = levels[juce::jmin (4, tick / 45)];
        // A sine's peak is the square root of 2 times its RMS level, and detection is RMS by
        // default, so the detector sees `level` itself.
        const auto amplitude = (float) (std::sqrt (2.0) * dbToGain (level));
        juce::AudioBuffer<float> block (16, samplesPerTick);
        for (int i = 0; i < samplesPerTick; ++i)
        {
            // The phase counts samples from the first tick on. One tick holds 6.6 periods of 300
            // Hz, so restarting at each block would put a jump into the signal.
            const auto x = amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 300.0 * (tick * samplesPerTick + i) / sampleRate);
            // The detector follows channel 0, which gets the full level; the others get 0.5 to 0.6
            // of it.
            for (int ch = 0; ch < 16; ++ch)
                block.setSample (ch, i, x * (ch == 0 ? 1.0f : 0.5f + 0.1f * random.nextFloat()));
        }
        // The processor was prepared for 512 samples, so run() splits the 1056 into blocks of 512,
        // 512 and 32.
        run (*processor, block);
        editor->timerCallback();
    }

    // At scale 1 a pixel of the image has the same coordinates as in the layout test.
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    writePng (image, juce::String (nameOf (GetParam())).toLowerCase() + "_editor_live_history.png");

    // Frame and panels.
    EXPECT_EQ (argbAt (image, 3, 3), 0xff323232u);
    EXPECT_EQ (argbAt (image, 300, 197), 0xff323232u) << "gap between the panels";
    EXPECT_EQ (argbAt (image, 20, 205), customGrey.getARGB()) << "bottom panel";
    EXPECT_GT (countNear (image, { 10, 335, 285, 30 }, customBlue, 4), 40) << "maker word";

    // The plot: black, its outline and grid in customBlue brightened by 0.7, the trace in
    // customBlue. The steady passage draws a horizontal trace on the middle grid line
    // at the right-hand end.
    const auto plot = editor->getGRDisplay().plot.getBounds() + editor->getGRDisplay().getPosition();
    EXPECT_EQ (argbAt (image, plot.getX() + 5, plot.getY() + 20), 0xff000000u);
    EXPECT_EQ (argbAt (image, plot.getX(), plot.getCentreY() + 10), customBlue.brighter (0.7f).getARGB());
    const int middle = plot.getY() + plot.getHeight() / 2;
    // The steady passage covers about the last 107 of the plot's 360 px. Looking only at the last
    // 60 leaves the envelope some 0.7 s to settle. Three rows are searched because -6 dB falls
    // between two pixel rows, at 73.5.
    EXPECT_GT (countNear (image, { plot.getRight() - 60, middle - 1, 50, 3 }, customBlue, 10), 40);
    EXPECT_EQ (countNear (image, { plot.getRight() - 60, plot.getY() + 5, 50, 20 }, customBlue, 10), 0)
        << "nothing near 0 dB at the end";
    // The inset keeps the outline out of the count.
    EXPECT_GT (countNear (image, plot.reduced (2), customBlue, 10), 400) << "the trace through the history";
}

//==============================================================================
// The audio thread processes and publishes while the editor's timer polls and the
// parameters move on the message thread.
TEST_P (DynamicsEditorTest, ThreadedAudioWhileTheEditorPollsAndParametersMove)
{
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    auto& p = *processor;

    // The thread uses this function's locals by reference, so it must be joined before they go.
    // Leaving early with the thread still running would end the program, so no ASSERT may stand
    // between here and the join.
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (16, blockSize);
        juce::MidiBuffer midi;
        juce::Random random (11);

        while (! stop.load())
        {
            // The level changes every 20 blocks, about 0.2 s of audio. The loud noise has an RMS
            // level near -11 dB and the quiet one near -65 dB, which puts them on either side of
            // both thresholds set below. LevelSquash therefore acts in the loud passages and
            // NoiseHold in the quiet ones.
            const float amplitude = (blocks.load() / 20) % 2 == 0 ? 0.5f : 0.001f;
            // processBlock works in place, so the input has to be written afresh for each block.
            for (int ch = 0; ch < 16; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (ch, i, amplitude * (2.0f * random.nextFloat() - 1.0f));
            p.processBlock (buffer, midi);
            ++blocks;
        }
    });

    for (int step = 0; step < 30; ++step)
    {
        set (p, "threshold", step % 2 == 0 ? -40.0f : -20.0f);
        set (p, "levelDetect", (float) (step % 2));
        // Pumping lets the editor's timer run on this thread while the audio thread publishes.
        MessagePump::pumpMessages (10);
    }

    stop = true;
    audio.join();

    EXPECT_GT (blocks.load(), 0);
    // The history is filled by the timer callback on this same thread, so reading it here needs no
    // lock.
    const auto& history = editor->getGRDisplay().plot.history;
    EXPECT_TRUE (std::any_of (history.begin(), history.end(), [] (float v) { return v < -0.1f; }))
        << "the display received gain changes from the running processor";
    EXPECT_EQ (editor->getOrderDisplay().shownOrder, 3);
}
