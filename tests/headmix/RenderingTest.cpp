// HeadMix's editor, HRTF panel, please-wait overlay and method diagram painted into images:
// probes of the pixels the drawing fixes (colours and geometry), and PNG snapshots in the
// build's test-output/headmix folder for a person to look at.

#include "MethodImageDraw.h"
#include "PleaseWaitComponent.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"

#include "../shared/GuiTestHelpers.h"
#include "EditorTestSupport.h"

#include <gtest/gtest.h>

using namespace HeadMixTest;
using qor_gui_test::countPixels;
using qor_gui_test::pixelIs;

namespace
{
    const juce::Colour background { 0xff323232 };
    const juce::Colour red { 0xffff0000 };

    /** The diagram for `method` painted at w x h over the editor's panel colour. */
    juce::Image paintDiagram (int method, int w, int h)
    {
        MethodImageDraw diagram;
        diagram.setSize (w, h);
        diagram.shownMethod = method;
        juce::Image image (juce::Image::ARGB, w, h, true);
        juce::Graphics g (image);
        g.fillAll (customGrey);
        diagram.paintEntireComponent (g, false);
        return image;
    }

    /** Pixels of the accent colour (antialiased edges within 60 per channel are not counted). */
    int bluePixels (const juce::Image& image, juce::Rectangle<int> area)
    {
        return countPixels (image, area, customBlue, 20);
    }

    /** Whether any pixel within `radius` of (x, y) is nearly the accent colour: a probe
        on a stroke that antialiasing may move by a pixel. */
    bool blueNear (const juce::Image& image, float x, float y, int radius = 1)
    {
        const int cx = juce::roundToInt (x), cy = juce::roundToInt (y);
        return bluePixels (image, { cx - radius, cy - radius, 2 * radius + 1, 2 * radius + 1 }) > 0;
    }
}

TEST (HeadMixRendering, DiagramDrawsEachMethodWhereItsGeometrySaysAndNothingForOthers)
{
    // The editor's diagram is 270 x 110: s = 82.5, centre (135, 55).
    const float s = 82.5f, cx = 135.0f, cy = 55.0f;

    const auto cardioid = paintDiagram (0, 270, 110);
    // The big circle (4 px) around the centre, the two thin ones through the centre.
    for (const auto& p : { juce::Point<float> { cx, cy - s / 2 }, { cx, cy + s / 2 }, { cx - s / 2, cy }, { cx + s / 2, cy },
                           { cx - s, cy }, { cx + s, cy }, { cx, cy } })
        EXPECT_TRUE (blueNear (cardioid, p.x, p.y)) << p.toString();
    EXPECT_TRUE (pixelIs (cardioid, (int) cx, (int) (cy - s / 4), customGrey)) << "inside the circles, off their lines";
    const auto ink = qor_gui_test::boundsOfColour (cardioid, cardioid.getBounds(), customBlue, 60);
    EXPECT_NEAR (ink.getX(), cx - s - 1, 1.5);
    EXPECT_NEAR (ink.getRight(), cx + s + 1, 1.5);
    EXPECT_NEAR (ink.getY(), cy - s / 2 - 2, 1.5);
    EXPECT_NEAR (ink.getBottom(), cy + s / 2 + 2, 1.5);

    // UHJ: the apex at (w/2, 9s/8), the narrow wedge's edges at 330 and 30 degrees from
    // the top, the wide one's at 315 and 45 degrees; the word differs between the two.
    const auto iir = paintDiagram (1, 270, 110);
    const auto fir = paintDiagram (2, 270, 110);
    const float apexY = 9.0f * s / 8.0f;
    for (const auto* image : { &iir, &fir })
    {
        EXPECT_TRUE (blueNear (*image, cx, apexY));
        for (const float degrees : { -30.0f, 30.0f, -45.0f, 45.0f })
        {
            const float a = juce::degreesToRadians (degrees), r = 0.6f * s;
            EXPECT_TRUE (blueNear (*image, cx + r * std::sin (a), apexY - r * std::cos (a))) << degrees;
        }
    }
    int differing = 0;
    for (int y = 0; y < 110; ++y)
        for (int x = 0; x < 270; ++x)
            if (iir.getPixelAt (x, y) != fir.getPixelAt (x, y))
            {
                ++differing;
                EXPECT_TRUE (juce::Rectangle<int> (67, 16, 137, 57).contains (x, y)) << "outside the word's box: " << x << ", " << y;
            }
    EXPECT_GT (differing, 5) << "IIR and FIR differ in their word";

    // Headphones: the band's top at s/2 above the centre, its ends at the sides, the cups'
    // outer edges, and an empty inside of each cup.
    const auto phones = paintDiagram (3, 270, 110);
    EXPECT_TRUE (blueNear (phones, cx, cy - s / 2));
    EXPECT_TRUE (blueNear (phones, cx - s / 2, cy + 1));
    EXPECT_TRUE (blueNear (phones, cx + s / 2, cy + 1));
    EXPECT_TRUE (blueNear (phones, cx - s / 2 - 2, cy + s / 4));                 // left cup, outer edge
    EXPECT_TRUE (blueNear (phones, cx + s / 4 + 2 + s / 4, cy + s / 4));         // right cup, outer edge
    EXPECT_TRUE (pixelIs (phones, (int) (cx - s / 2 - 2 + s / 8), (int) (cy + s / 4), customGrey));
    EXPECT_TRUE (pixelIs (phones, (int) cx, (int) cy, customGrey)) << "nothing in the middle";

    for (const int method : { 4, -1, 1000 })
        EXPECT_EQ (bluePixels (paintDiagram (method, 270, 110), { 0, 0, 270, 110 }), 0) << method;

    // In a square of side d the big circle's bounds are (d/8, d/8, 0.75d, 0.75d).
    const auto square = paintDiagram (0, 160, 160);
    EXPECT_TRUE (blueNear (square, 80.0f, 20.0f));   // top: d/8
    EXPECT_TRUE (blueNear (square, 80.0f, 140.0f));  // bottom: d/8 + 0.75d
    EXPECT_TRUE (pixelIs (square, 80, 10, customGrey));

    for (int m = 0; m < 4; ++m)
        writeSnapshot (paintDiagram (m, 270, 110), "diagram-method-" + juce::String (m));
}

TEST (HeadMixRendering, PleaseWaitOverlayIsARoundedBoxWithBlueOutlineAndText)
{
    PleaseWaitComponent overlay;
    overlay.setSize (225, 80);
    const auto image = overlay.createComponentSnapshot (overlay.getLocalBounds(), true, 1.0f);
    writeSnapshot (image, "please-wait");

    EXPECT_TRUE (pixelIs (image, 1, 40, customBlue, 30)) << "outline, 4 px centred on the edge";
    EXPECT_TRUE (pixelIs (image, 112, 1, customBlue, 30));
    EXPECT_TRUE (pixelIs (image, 10, 10, customGrey)) << "inside";
    // The text: blue in the middle row, nowhere near the top and bottom.
    const auto text = qor_gui_test::boundsOfColour (image, { 5, 5, 215, 70 }, customBlue, 60);
    EXPECT_FALSE (text.isEmpty());
    EXPECT_NEAR (text.getCentreY(), 40, 3);
    EXPECT_NEAR (text.getCentreX(), 112, 6);
    EXPECT_GT (text.getWidth(), 100);
}

TEST (HeadMixRendering, EditorPaintsItsFramePanelsDiagramAndWarnings)
{
    ScopedHome home;
    HeadMixAudioProcessor processor;
    std::unique_ptr<HeadMixAudioProcessorEditor> editor (dynamic_cast<HeadMixAudioProcessorEditor*> (processor.createEditor()));
    ASSERT_NE (editor, nullptr);

    processor.sampleRateSupported = true;
    processor.hrtfAvailable = true;
    processor.currentOrder = 3;

    const char* names[] = { "cardioid", "uhj-iir", "uhj-fir", "binaural" };
    for (int method = 0; method < 4; ++method)
    {
        SCOPED_TRACE (names[method]);
        editor->getMethodBox().setSelectedItemIndex (method, juce::sendNotificationSync);
        editor->timerCallback();
        const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        writeSnapshot (image, juce::String ("editor-") + names[method]);

        EXPECT_TRUE (pixelIs (image, 4, 4, background)) << "editor background";
        EXPECT_TRUE (pixelIs (image, 5, 100, background)) << "between the edge and the method panel";
        EXPECT_TRUE (pixelIs (image, 20, 140, customGrey)) << "method panel below the diagram";
        EXPECT_TRUE (pixelIs (image, 295, 100, background)) << "between the panels";
        EXPECT_TRUE (pixelIs (image, 305, 60, customGrey)) << "gain panel beside the slider";
        EXPECT_TRUE (pixelIs (image, 10, 10, background)) << "the method panel's rounded corner";
        // The diagram's ink lies inside its bounds.
        const auto ink = qor_gui_test::boundsOfColour (image, { 15, 50, 270, 110 }, customBlue, 20);
        EXPECT_FALSE (ink.isEmpty());
        // The maker word in the logo area.
        EXPECT_GT (countPixels (image, { 40, 160, 150, 40 }, customBlue, 20), 30);
        // The binaural widgets only under binaural.
        EXPECT_EQ (bluePixels (image, { 236, 131, 48, 23 }) > 0 || countPixels (image, { 236, 131, 48, 23 }, customBrightGrey, 40) > 0,
                   method == 3) << "the HRTF button";
    }

    // The two red messages: a rate, and a set missing at order 2, over the diagram.
    processor.sampleRateSupported = false;
    processor.preparedSampleRate = 22050.0;
    processor.hrtfAvailable = false;
    processor.currentOrder = 2;
    editor->timerCallback();
    const auto warned = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    writeSnapshot (warned, "editor-warnings");
    EXPECT_GT (countPixels (warned, { 15, 50, 270, 20 }, red, 60), 20) << "sample-rate line";
    EXPECT_GT (countPixels (warned, { 15, 70, 270, 50 }, red, 60), 20) << "missing-set line";
    // Translucent black (alpha 0x99) over the panel: 0x42 * 0.4 = 0x1a.
    EXPECT_TRUE (pixelIs (warned, 17, 118, juce::Colour (0xff1a1a1a), 2));

    // The HRTF panel over everything, then its overlay.
    editor->buttonClicked (&editor->getHrtfButton());
    editor->getHrtfManager().getList().selectRow (0);
    editor->getHrtfManager().timerCallback();
    const auto panel = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    writeSnapshot (panel, "hrtf-panel");
    EXPECT_TRUE (pixelIs (panel, 15, 100, background)) << "panel background";
    EXPECT_TRUE (pixelIs (panel, 0, 100, customBlue, 60)) << "outline";
    EXPECT_TRUE (pixelIs (panel, 374, 100, customBlue, 60));
    EXPECT_TRUE (pixelIs (panel, 33, 32, customBlue)) << "the selected row";
    EXPECT_GT (countPixels (panel, { 31, 31, 313, 18 }, juce::Colours::white, 10), 10) << "its name";
    EXPECT_TRUE (pixelIs (panel, 40, 100, customGrey)) << "the list below its rows";
    EXPECT_TRUE (pixelIs (panel, 31, 193, juce::Colour (0xff141414), 2)) << "warning line on translucent black";
    EXPECT_GT (countPixels (panel, { 30, 160, 315, 35 }, red, 60), 20);
    EXPECT_EQ (countPixels (panel, { 15, 50, 270, 20 }, red, 60), 0) << "the editor's messages are covered";

    // A conversion running, and a second "Load New .SOFA" refused in the status line.
    processor.sofaProcessing = true;
    processor.sofaFile = home.home.folder.getChildFile ("Kemar.sofa");
    editor->getHrtfManager().timerCallback();
    editor->getHrtfManager().buttonClicked (&editor->getHrtfManager().getLoadButton());
    EXPECT_TRUE (editor->getHrtfManager().getPleaseWait().isVisible());
    const auto waiting = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    writeSnapshot (waiting, "hrtf-panel-converting");
    EXPECT_TRUE (pixelIs (waiting, 76, 100, customBlue, 30)) << "overlay outline";
    EXPECT_TRUE (pixelIs (waiting, 90, 70, customGrey)) << "overlay inside";
    EXPECT_GT (countPixels (waiting, { 80, 90, 215, 20 }, customBlue, 20), 50) << "overlay text";
    EXPECT_GT (countPixels (waiting, { 30, 5, 315, 20 }, red, 60), 20) << "status line";
    EXPECT_EQ (countPixels (panel, { 30, 5, 315, 20 }, red, 60), 0) << "no status before";
    processor.sofaProcessing = false;
    editor->getHrtfManager().timerCallback();
    EXPECT_FALSE (editor->getHrtfManager().getPleaseWait().isVisible());
}
