// OrderDisplay and the embedded badge picture: the picture is 40 x 40 RGBA,
// the badge draws it stretched at 0.8 of its stored alpha with the order in white on top,
// and the image cache's copy stays untouched however many badges are made.
#include "GuiTestHelpers.h"

#include "EmbeddedResources.h"
#include "OrderDisplay.h"

#include <gtest/gtest.h>

using namespace qor_gui_test;

namespace
{
    // Inside the small disc of the picture (centre (9, 31), radius 8, alpha 0.9), away
    // from the number: in 40 x 40 picture coordinates.
    constexpr int smallDiscX = 8, smallDiscY = 31;

    juce::Image paintBadge (OrderDisplay& badge, int size)
    {
        badge.setBounds (0, 0, size, size);
        Stage stage (badge, size, size);
        return stage.snapshot();
    }
}

TEST (OrderBadgePicture, IsAFortyByFortyRgbaPng)
{
    const auto png = qor::resources::orderBadgePng();
    ASSERT_GT (png.getSize(), 33u);
    const auto* b = static_cast<const juce::uint8*> (png.getData());

    EXPECT_EQ (juce::String::fromUTF8 ((const char*) b + 1, 3), "PNG");
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) b + 12, 4), "IHDR");
    EXPECT_EQ (juce::ByteOrder::bigEndianInt (b + 16), 40u);  // width
    EXPECT_EQ (juce::ByteOrder::bigEndianInt (b + 20), 40u);  // height
    EXPECT_EQ (b[24], 8);                                     // bit depth
    EXPECT_EQ (b[25], 6);                                     // colour type: RGBA

    const auto image = qor::resources::getOrderBadgeImage();
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 40);
    EXPECT_EQ (image.getHeight(), 40);
    EXPECT_TRUE (image.hasAlphaChannel());
}

TEST (OrderBadgePicture, ShowsTwoBlueDiscsOnATransparentBackground)
{
    const auto image = qor::resources::getOrderBadgeImage();

    // Transparent corners.
    for (auto p : { juce::Point<int> (0, 0), juce::Point<int> (39, 39), juce::Point<int> (0, 39) })
        EXPECT_EQ (image.getPixelAt (p.x, p.y).getAlpha(), 0) << p.toString();

    // Large disc upper right, small disc lower left: both opaque-ish and blue.
    for (auto p : { juce::Point<int> (30, 8), juce::Point<int> (smallDiscX, smallDiscY) })
    {
        const auto c = image.getPixelAt (p.x, p.y);
        EXPECT_GT (c.getAlpha(), 200) << p.toString();
        EXPECT_GT (c.getBlue(), c.getRed() + 100) << p.toString();
    }
}

TEST (OrderDisplay, FreshBadgeShowsOrderOne)
{
    OrderDisplay badge;
    EXPECT_EQ (badge.shownOrder, 1);
    EXPECT_TRUE (badge.badgeImage.isValid());
    EXPECT_FLOAT_EQ (badge.orderFont.getHeight(), 25.0f);
    EXPECT_EQ (badge.orderFont.getTypefacePtr()->getStyle(), "Bold");
}

TEST (OrderDisplay, ShowOrderStoresAndReportsOnlyChanges)
{
    OrderDisplay badge;
    EXPECT_FALSE (badge.showOrder (1));
    EXPECT_TRUE (badge.showOrder (3));
    EXPECT_EQ (badge.shownOrder, 3);
    EXPECT_FALSE (badge.showOrder (3));
}

TEST (OrderDisplay, BadgeKeepsItsOwnCopyAtEightyPercentAlphaAndTheCacheStaysAsDecoded)
{
    const auto cachedAlpha = qor::resources::getOrderBadgeImage().getPixelAt (smallDiscX, smallDiscY).getAlpha();
    ASSERT_GT (cachedAlpha, 200);

    juce::Colour firstDrawn;
    for (int i = 0; i < 12; ++i)
    {
        OrderDisplay badge;
        EXPECT_NEAR (badge.badgeImage.getPixelAt (smallDiscX, smallDiscY).getAlpha(), cachedAlpha * 0.8, 1.01) << i;

        // Drawn at 40 x 40 (no scaling): the same pixel every time.
        const auto drawn = paintBadge (badge, 40).getPixelAt (smallDiscX, smallDiscY);
        if (i == 0)
            firstDrawn = drawn;
        EXPECT_EQ (drawn, firstDrawn) << "badge " << i << " drawn at another alpha";

        EXPECT_EQ (qor::resources::getOrderBadgeImage().getPixelAt (smallDiscX, smallDiscY).getAlpha(), cachedAlpha)
            << "the image cache's copy was changed by badge " << i;
    }
}

TEST (OrderDisplay, PaintsThePictureStretchedAndTheOrderInWhiteCentred)
{
    OrderDisplay badge;
    badge.showOrder (2);
    const auto image = paintBadge (badge, 30);
    writeSnapshot (image, "badge_order2");
    writeSnapshot (image.rescaled (120, 120, juce::Graphics::lowResamplingQuality), "badge_order2_x4");

    // Picture at 0.75 scale: the small disc's pixel (8, 31) lands near (6, 23); blue over
    // the background.
    const auto disc = image.getPixelAt (6, 23);
    EXPECT_GT (disc.getBlue(), disc.getRed() + 60);
    // The transparent corner shows the background.
    EXPECT_TRUE (pixelIs (image, 0, 0, editorBackground));

    // The number: white pixels, centred on the whole badge.
    const auto white = boundsOfColour (image, image.getBounds(), juce::Colours::white, 30);
    ASSERT_FALSE (white.isEmpty()) << "no white number drawn";
    EXPECT_NEAR (white.getCentreX(), 15, 2);
    EXPECT_NEAR (white.getCentreY(), 15, 3);
    EXPECT_GE (white.getHeight(), 12);   // a digit of a font of height 25
}

TEST (OrderDisplay, SnapshotsOfTheThreeOrders)
{
    juce::Image strip (juce::Image::ARGB, 3 * 40, 40, true);
    {
        juce::Graphics g (strip);
        g.fillAll (editorBackground);
        for (int order = 1; order <= 3; ++order)
        {
            OrderDisplay badge;
            badge.showOrder (order);
            g.drawImageAt (paintBadge (badge, 30), (order - 1) * 40 + 5, 5);
        }
    }
    writeSnapshot (strip.rescaled (3 * 160, 160, juce::Graphics::lowResamplingQuality), "badges_x4");
}
