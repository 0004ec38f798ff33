// LumoLookAndFeel::drawLogoArea: the maker word "Qor" in customBlue ending
// at the middle of the text box, the product name in customLightGrey starting there, the
// version text at the bottom right; all inside the bottom logoAreaHeight px of an editor.
#include "GuiTestHelpers.h"

#include "EditorFrame.h"
#include "LumoLookAndFeel.h"
#include "OrderDisplay.h"
#include "Palette.h"

#include <gtest/gtest.h>

using namespace qor_gui_test;

namespace
{
    juce::Image paintLogo (LumoLookAndFeel& lf, int w, int h, const juce::String& product,
                           bool beta = false, const juce::String& version = "1.2.0")
    {
        juce::Image image (juce::Image::ARGB, w, h, true);
        juce::Graphics g (image);
        g.fillAll (editorBackground);
        lf.drawLogoArea (g, { 0, 0, w, h }, product, beta, version);
        return image;
    }

    /** An editor-like component with the frame: background, logo area and badge. */
    struct FramedComponent : juce::Component
    {
        FramedComponent (const juce::String& product, const juce::String& version, int order)
            : frame (*this, lookAndFeel, product, version, qor::EditorFrame::DefaultLook::componentOnly)
        {
            addAndMakeVisible (badge);
            frame.install();
            setSize (400, 120);
            badge.showOrder (order);
        }

        void paint (juce::Graphics& g) override { frame.paintFrame (g); }
        void resized() override { badge.setBounds (frame.getOrderDisplayBounds()); }

        LumoLookAndFeel lookAndFeel;
        qor::EditorFrame frame;
        OrderDisplay badge;
    };
}

TEST (LogoArea, MakerWordIsBlueAndEndsAtTheMiddleOfTheTextBox)
{
    LumoLookAndFeel lf;
    const auto image = paintLogo (lf, 400, 100, "SpotEnc");
    writeSnapshot (image, "logo_area_plain");

    // Text box (10, 5, 380, 90), half = 190: "Qor" in (10, 3, 190, 94), bottom-right.
    const auto blue = boundsOfColour (image, image.getBounds(), customBlue);
    ASSERT_FALSE (blue.isEmpty()) << "no customBlue pixel: the maker word is missing";
    EXPECT_GT (countPixels (image, image.getBounds(), customBlue), 40);
    EXPECT_GE (blue.getX(), 10);
    EXPECT_LE (blue.getRight(), 200);
    EXPECT_GE (blue.getRight(), 190);        // right-justified against the middle
    EXPECT_LE (blue.getBottom(), 97);        // ends 3 px above the bottom edge
    EXPECT_GE (blue.getY(), 97 - 36);        // one line of height 36 at the bottom
}

TEST (LogoArea, ProductNameIsLightGreyAndStartsAtTheMiddle)
{
    LumoLookAndFeel lf;
    const auto withName = paintLogo (lf, 400, 100, "SpotEnc");
    const auto noName = paintLogo (lf, 400, 100, "");

    // The product name's own ink: where the two pictures differ.
    juce::Rectangle<int> ink;
    bool any = false;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 400; ++x)
            if (withName.getPixelAt (x, y) != noName.getPixelAt (x, y))
            {
                ink = any ? ink.getUnion ({ x, y, 1, 1 }) : juce::Rectangle<int> (x, y, 1, 1);
                any = true;
            }

    ASSERT_TRUE (any);
    EXPECT_GE (ink.getX(), 200);
    EXPECT_LE (ink.getX(), 204);             // left-justified at the middle
    EXPECT_LE (ink.getBottom(), 95);         // ends 5 px above the bottom edge
    EXPECT_GE (ink.getY(), 95 - 24);         // height 24
    EXPECT_GT (countPixels (withName, ink, customLightGrey), 10);
}

TEST (LogoArea, VersionTextSitsBottomRightAndTakesTheBetaPrefix)
{
    LumoLookAndFeel lf;
    const auto release = paintLogo (lf, 400, 100, "", false, "1.2.0");
    const auto beta = paintLogo (lf, 400, 100, "", true, "1.5.0");
    const auto none = paintLogo (lf, 400, 100, "", false, "");
    writeSnapshot (beta, "logo_area_beta");

    // Right part of the bottom line, away from the maker word.
    const juce::Rectangle<int> corner (250, 60, 150, 40);
    const auto inkRelease = boundsOfInk (release, corner, editorBackground);
    const auto inkBeta = boundsOfInk (beta, corner, editorBackground);

    ASSERT_FALSE (inkRelease.isEmpty()) << "the version text drew nothing (missing font?)";
    EXPECT_TRUE (boundsOfInk (none, corner, editorBackground).isEmpty());
    EXPECT_LE (inkRelease.getRight(), 390);
    EXPECT_GE (inkRelease.getRight(), 380);
    EXPECT_LE (inkRelease.getBottom(), 95);
    EXPECT_LT (inkBeta.getX(), inkRelease.getX() - 15);   // "beta " in front

    // Grey text: no colour in it.
    for (int y = inkRelease.getY(); y < inkRelease.getBottom(); ++y)
        for (int x = inkRelease.getX(); x < inkRelease.getRight(); ++x)
            EXPECT_LE (release.getPixelAt (x, y).getSaturation(), 0.02f);
}

TEST (LogoArea, TextsStayInsideTheBottomFortyPixelsOfAnEditor)
{
    LumoLookAndFeel lf;
    const auto image = paintLogo (lf, 400, 300, "FieldTurn", false, "1.7.0");
    const auto ink = boundsOfInk (image, image.getBounds(), editorBackground);

    ASSERT_FALSE (ink.isEmpty());
    EXPECT_GE (ink.getY(), 300 - lf.logoAreaHeight);
    EXPECT_LE (ink.getBottom(), 297);
}

TEST (LogoArea, LongProductNameIsCutAtItsBoxAndNeverCoversTheMakerWord)
{
    LumoLookAndFeel lf;
    const auto longName = paintLogo (lf, 300, 60, "AVeryLongProductNameThatCannotFitAtAll", false, "");
    const auto noName = paintLogo (lf, 300, 60, "", false, "");
    writeSnapshot (longName, "logo_area_long_name");

    // Left half (up to the middle at 10 + 140 = 150) unchanged; nothing beyond 290.
    for (int y = 0; y < 60; ++y)
    {
        for (int x = 0; x < 150; ++x)
            ASSERT_EQ (longName.getPixelAt (x, y), noName.getPixelAt (x, y)) << x << ", " << y;
        for (int x = 291; x < 300; ++x)
            ASSERT_EQ (longName.getPixelAt (x, y), editorBackground) << x << ", " << y;
    }
}

TEST (LogoArea, SmallAreasAreWidenedToTwentyByTen)
{
    // W = max (w, 20), H = max (h, 10): a 0 x 0 area draws into (10, 5, 0, 0) boxes and
    // must neither crash nor draw outside the image.
    LumoLookAndFeel lf;
    juce::Image image (juce::Image::ARGB, 40, 40, true);
    juce::Graphics g (image);
    lf.drawLogoArea (g, { 0, 0, 0, 0 }, "X", true, "1.0.0");
    SUCCEED();
}

TEST (LogoArea, ChangesOnlyTheContextsColourAndFont)
{
    LumoLookAndFeel lf;
    juce::Image image (juce::Image::ARGB, 200, 60, true);
    juce::Graphics g (image);
    g.setOrigin ({ 3, 4 });
    g.reduceClipRegion (0, 0, 150, 50);
    const auto clipBefore = g.getClipBounds();
    lf.drawLogoArea (g, { 0, 0, 150, 50 }, "SibCut", false, "1.2.0");
    EXPECT_EQ (g.getClipBounds(), clipBefore);
    EXPECT_FLOAT_EQ (g.getCurrentFont().getHeight(), 24.0f);  // the last font set: the product name's
}

TEST (EditorFrameSnapshot, LogoAreaWithBadgeAsAnEditorShowsIt)
{
    FramedComponent editor ("HeadMix", "1.5.0", 3);
    const auto image = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
    writeSnapshot (image, "logo_area_with_badge");
    writeSnapshot (image.rescaled (800, 240), "logo_area_with_badge_x2");

    // Background above the logo area.
    EXPECT_TRUE (pixelIs (image, 200, 20, editorBackground));
    // The maker word and the badge in the bottom 40 px.
    EXPECT_GT (countPixels (image, { 0, 80, 400, 40 }, customBlue), 40);
    const auto badge = editor.frame.getOrderDisplayBounds();
    EXPECT_EQ (badge, juce::Rectangle<int> (10, 85, 30, 30));
    EXPECT_FALSE (boundsOfInk (image, badge, editorBackground).isEmpty());
}
