// SpotEnc's source view: point <-> direction mappings in both views, the
// mouse gestures, and what the view menu's items do.

#include "SourcePanner.h"

#include "Palette.h"

#include "MouseGestures.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace spotenc_test;

namespace
{
    constexpr int topDown = 0;
    constexpr int rectangular = 1;

    double valueOf (const juce::Value& v) { return (double) v.getValue(); }

    /** Smallest difference between two azimuths in degrees. */
    double angleBetween (double a, double b)
    {
        const auto d = std::fmod (std::abs (a - b), 360.0);
        return d > 180.0 ? 360.0 - d : d;
    }

    /** A 400 x 200 view whose Values hold plain doubles (no parameter snapping), so the
        mappings are seen exactly as the view computes them. */
    struct PannerFixture : public ::testing::Test
    {
        PannerFixture()
        {
            panner.setSize (400, 200);
            setDirection (0.0, 0.0, 0.0);
        }

        void setDirection (double azimuth, double elevation, double width)
        {
            panner.azimuthValue = azimuth;
            panner.elevationValue = elevation;
            panner.widthValue = width;
        }

        double azimuth() const   { return valueOf (panner.azimuthValue); }
        double elevation() const { return valueOf (panner.elevationValue); }
        double width() const     { return valueOf (panner.widthValue); }

        SourcePanner panner;
    };

    struct PointCase
    {
        float x, y;
        double azimuth, elevation;
    };
}

//==============================================================================
TEST_F (PannerFixture, StartsInTheRectangularViewWithUnboundZeroState)
{
    SourcePanner fresh;
    EXPECT_EQ (fresh.rectangularView, rectangular);
    EXPECT_EQ (fresh.widthAtDragStart, 0.0f);
    EXPECT_EQ (fresh.elevationAtDragStart, 0.0f);
}

TEST_F (PannerFixture, TopDownPressSetsOnlyTheAzimuth)
{
    // Front up, left to the left; straight below the centre the negated zero offset
    // makes atan2f return -pi.
    const PointCase cases[] = {
        { 200.0f, 50.0f, 0.0, 0.0 },
        { 100.0f, 100.0f, 90.0, 0.0 },
        { 300.0f, 100.0f, -90.0, 0.0 },
        { 200.0f, 150.0f, -180.0, 0.0 },
        { 100.0f, 0.0f, 45.0, 0.0 },
        { 300.0f, 200.0f, -135.0, 0.0 },
    };

    panner.rectangularView = topDown;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.x) + ", " + juce::String (c.y));
        setDirection (33.0, 27.5, 12.0);
        press (panner, { c.x, c.y });
        EXPECT_NEAR (azimuth(), c.azimuth, 1e-4);
        EXPECT_EQ (elevation(), 27.5);
        EXPECT_EQ (width(), 12.0);
    }
}

TEST_F (PannerFixture, RectangularPressSetsAzimuthAndElevation)
{
    const PointCase cases[] = {
        { 100.0f, 50.0f, 90.0, 45.0 },
        { 0.0f, 0.0f, 180.0, 90.0 },
        { 200.0f, 100.0f, 0.0, 0.0 },
        { 300.0f, 150.0f, -90.0, -45.0 },
        { 399.0f, 200.0f, -179.1, -90.0 },
        { 400.0f, 100.0f, 180.0, 0.0 },     // the right edge wraps to the left edge
        { 500.0f, -20.0f, 90.0, 90.0 },     // past the right edge: wrapped; above: clamped
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.x) + ", " + juce::String (c.y));
        setDirection (-33.0, -27.5, 12.0);
        press (panner, { c.x, c.y });
        EXPECT_NEAR (azimuth(), c.azimuth, 1e-4);
        EXPECT_NEAR (elevation(), c.elevation, 1e-4);
        EXPECT_EQ (width(), 12.0);
    }
}

TEST_F (PannerFixture, RectangularDragPastTheEdgesWrapsAzimuthAndClampsElevation)
{
    const PointCase cases[] = {
        { -100.0f, 250.0f, -90.0, -90.0 },
        { -300.0f, -50.0f, 90.0, 90.0 },
        { -500.0f, 100.0f, -90.0, 0.0 },    // more than a whole width to the left
        { 900.0f, 100.0f, 90.0, 0.0 },      // more than a whole width to the right
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.x) + ", " + juce::String (c.y));
        drag (panner, { 200.0f, 100.0f }, { c.x, c.y });
        EXPECT_NEAR (azimuth(), c.azimuth, 1e-4);
        EXPECT_NEAR (elevation(), c.elevation, 1e-4);
    }
}

TEST_F (PannerFixture, DirectionsAreDrawnWhereAPressWouldPutThem)
{
    struct DrawCase
    {
        int view;
        double azimuth, elevation;
        float x, y;
    };

    // Top-down: radius r = h/2 - 10 = 90 around (200, 100), scaled by cos elevation.
    // Rectangular: X = w/2 - w az/360, Y = h/2 - h el/180.
    const DrawCase cases[] = {
        { topDown, 0.0, 0.0, 200.0f, 10.0f },
        { topDown, 90.0, 0.0, 110.0f, 100.0f },
        { topDown, -90.0, 0.0, 290.0f, 100.0f },
        { topDown, 180.0, 0.0, 200.0f, 190.0f },
        { topDown, 0.0, 60.0, 200.0f, 55.0f },
        { topDown, 45.0, 90.0, 200.0f, 100.0f },
        { rectangular, 0.0, 0.0, 200.0f, 100.0f },
        { rectangular, 90.0, 45.0, 100.0f, 50.0f },
        { rectangular, 180.0, 90.0, 0.0f, 0.0f },
        { rectangular, -180.0, -90.0, 400.0f, 200.0f },
        { rectangular, -45.0, 30.0, 250.0f, 200.0f / 3.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.view) + ": " + juce::String (c.azimuth) + ", " + juce::String (c.elevation));
        panner.rectangularView = c.view;
        const auto point = panner.directionToPoint ((float) c.azimuth, (float) c.elevation);
        EXPECT_NEAR (point.x, c.x, 1e-3);
        EXPECT_NEAR (point.y, c.y, 1e-3);

        // And back: a press on the drawn point gives the direction again (in the top-down
        // view only the azimuth, and not at the centre, where it is undefined).
        if (c.view == topDown && std::abs (c.elevation) > 89.0)
            continue;

        setDirection (0.0, c.view == topDown ? c.elevation : 0.0, 0.0);
        press (panner, point);  // integer pixels: exact for these points

        EXPECT_NEAR (angleBetween (azimuth(), c.azimuth), 0.0, 1e-4);  // +180 and -180 are one direction

        EXPECT_NEAR (elevation(), c.elevation, 0.5);  // y = 200/3 rounds to a whole pixel
    }
}

TEST_F (PannerFixture, UpdatePositionCachesTheDirectionInViewTerms)
{
    setDirection (90.0, 60.0, 0.0);

    panner.rectangularView = topDown;
    panner.updatePosition();
    EXPECT_NEAR (panner.sourcePosition.x, 0.0f, 1e-6);   // cos az cos el
    EXPECT_NEAR (panner.sourcePosition.y, 0.5f, 1e-6);   // sin az cos el

    panner.rectangularView = rectangular;
    panner.updatePosition();
    EXPECT_NEAR (panner.sourcePosition.x, 100.0f, 1e-4);  // w az / 360
    EXPECT_NEAR (panner.sourcePosition.y, 200.0f / 3.0f, 1e-4);  // h el / 180
}

TEST_F (PannerFixture, RectangularChannelDotsWrapAcrossTheEdges)
{
    // Azimuth 170, width 40: channel 0 at 190 (= -170) near the right edge, channel 1
    // at 150 near the left edge.
    setDirection (170.0, 0.0, 40.0);
    EXPECT_NEAR (panner.rectangularChannelX (0), 388.889f, 1e-3);
    EXPECT_NEAR (panner.rectangularChannelX (1), 33.333f, 1e-3);

    setDirection (0.0, 0.0, 90.0);
    EXPECT_NEAR (panner.rectangularChannelX (0), 150.0f, 1e-3);
    EXPECT_NEAR (panner.rectangularChannelX (1), 250.0f, 1e-3);

    const struct { float v, wrapped; } wraps[] = {
        { -11.1f, 388.9f }, { 0.0f, 0.0f }, { 399.5f, 399.5f }, { 400.0f, 0.0f },
        { 410.0f, 10.0f }, { -410.0f, 390.0f }, { 1210.0f, 10.0f },
    };

    for (const auto& c : wraps)
        EXPECT_NEAR (SourcePanner::wrapInto (c.v, 400.0f), c.wrapped, 1e-3) << c.v;
}

//==============================================================================
TEST_F (PannerFixture, CtrlDragChangesOnlyTheWidthInEitherView)
{
    struct DragCase
    {
        float dy;
        double width;
    };

    // Width = width at press - dy / h * 180, clamped to 0..180; up widens.
    const DragCase cases[] = {
        { -20.0f, 48.0 },
        { 20.0f, 12.0 },
        { 0.0f, 30.0 },
        { 1000.0f, 0.0 },
        { -1000.0f, 180.0 },
        { -20.4f, 48.0 },   // the distance is rounded to whole pixels
    };

    for (const int view : { topDown, rectangular })
    {
        panner.rectangularView = view;

        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (view) + ": dy " + juce::String (c.dy));
            setDirection (10.0, 20.0, 30.0);
            drag (panner, { 150.0f, 120.0f }, { 150.0f, 120.0f + c.dy }, ctrlLeft);
            EXPECT_NEAR (width(), c.width, 1e-4);
            EXPECT_EQ (azimuth(), 10.0);
            EXPECT_EQ (elevation(), 20.0);
        }
    }
}

TEST_F (PannerFixture, ShiftDragRaisesTheElevationInTheTopDownView)
{
    struct DragCase
    {
        float dy;
        double elevation;
    };

    // Elevation = elevation at press - dy / h * 90, clamped to -90..90; up raises.
    const DragCase cases[] = {
        { -20.0f, 19.0 },
        { 20.0f, 1.0 },
        { 1000.0f, -90.0 },
        { -1000.0f, 90.0 },
    };

    panner.rectangularView = topDown;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.dy);
        setDirection (-40.0, 10.0, 30.0);
        drag (panner, { 300.0f, 60.0f }, { 310.0f, 60.0f + c.dy }, shiftLeft);
        EXPECT_NEAR (elevation(), c.elevation, 1e-4);
        EXPECT_EQ (azimuth(), -40.0);
        EXPECT_EQ (width(), 30.0);
    }
}

TEST_F (PannerFixture, ShiftDragInTheRectangularViewMovesTheSource)
{
    setDirection (-40.0, 10.0, 30.0);
    drag (panner, { 300.0f, 60.0f }, { 100.0f, 50.0f }, shiftLeft);
    EXPECT_NEAR (azimuth(), 90.0, 1e-4);
    EXPECT_NEAR (elevation(), 45.0, 1e-4);
    EXPECT_EQ (width(), 30.0);
}

TEST_F (PannerFixture, PlainDragMovesTheSourceInEitherView)
{
    panner.rectangularView = topDown;
    setDirection (0.0, 20.0, 30.0);
    drag (panner, { 200.0f, 50.0f }, { 100.0f, 100.0f });
    EXPECT_NEAR (azimuth(), 90.0, 1e-4);
    EXPECT_EQ (elevation(), 20.0);

    panner.rectangularView = rectangular;
    drag (panner, { 200.0f, 100.0f }, { 300.0f, 150.0f });
    EXPECT_NEAR (azimuth(), -90.0, 1e-4);
    EXPECT_NEAR (elevation(), -45.0, 1e-4);
    EXPECT_EQ (width(), 30.0);
}

TEST_F (PannerFixture, ModifierPressedAfterTheButtonStartsFromTheLastRecordedValue)
{
    // A plain press records nothing; a ctrl-drag begun without a ctrl-press starts from
    // the width of the last ctrl-press, 0 before any.
    setDirection (0.0, 0.0, 100.0);
    press (panner, { 200.0f, 100.0f });
    panner.mouseDrag (makeMouseEvent (panner, { 200.0f, 80.0f }, ctrlLeft, { 200.0f, 100.0f }));
    EXPECT_NEAR (width(), 18.0, 1e-4);
}

TEST_F (PannerFixture, DoubleClickResetsTheAzimuthAndInTheRectangularViewTheElevation)
{
    struct ClickCase
    {
        int view;
        double elevation;
    };

    const ClickCase cases[] = { { topDown, 35.0 }, { rectangular, 0.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.view);
        panner.rectangularView = c.view;
        setDirection (120.0, 35.0, 60.0);
        panner.mouseDoubleClick (makeMouseEvent (panner, { 50.0f, 50.0f }, leftButton, { 50.0f, 50.0f }, 2));
        EXPECT_EQ (azimuth(), 0.0);
        EXPECT_EQ (elevation(), c.elevation);
        EXPECT_EQ (width(), 60.0);

        // The full event sequence of a double-click ends at the same place.
        setDirection (120.0, 35.0, 60.0);
        doubleClick (panner, { 50.0f, 50.0f });
        EXPECT_EQ (azimuth(), 0.0);
        EXPECT_EQ (elevation(), c.view == topDown ? 35.0 : 0.0);
        EXPECT_EQ (width(), 60.0);
    }
}

TEST_F (PannerFixture, ViewMenuItemsChooseTheMode)
{
    struct MenuCase
    {
        int startView, item, view;
    };

    // The item's effect, as the menu's callback applies it; opening the real menu needs
    // a window manager (a bare X server rejects the pop-up window's type atom).
    const MenuCase cases[] = {
        { rectangular, SourcePanner::topDownItem, topDown },
        { topDown, SourcePanner::rectangularItem, rectangular },
        { topDown, SourcePanner::topDownItem, topDown },
        { topDown, 0, topDown },            // dismissed: nothing changes
        { rectangular, 0, rectangular },
    };

    for (const auto& c : cases)
    {
        panner.rectangularView = c.startView;
        panner.menuItemChosen (c.item);
        EXPECT_EQ (panner.rectangularView, c.view) << c.startView << " / " << c.item;
    }
}

TEST_F (PannerFixture, AZeroSizedViewIgnoresPresses)
{
    SourcePanner empty;
    empty.azimuthValue = 12.0;
    empty.elevationValue = 3.0;
    press (empty, { 0.0f, 0.0f });
    EXPECT_EQ (valueOf (empty.azimuthValue), 12.0);
    EXPECT_EQ (valueOf (empty.elevationValue), 3.0);
}

//==============================================================================
namespace
{
    void writeSnapshot (const juce::Image& image, const juce::String& name)
    {
        const juce::File dir (QOR_TEST_OUTPUT_DIR);
        dir.createDirectory();
        auto file = dir.getChildFile (name);
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk()) << file.getFullPathName();
        juce::PNGImageFormat png;
        EXPECT_TRUE (png.writeImageToStream (image, out));
    }

    bool isGrey (juce::Colour c, int level, int tolerance = 12)
    {
        return std::abs (c.getRed() - level) <= tolerance && std::abs (c.getGreen() - level) <= tolerance
               && std::abs (c.getBlue() - level) <= tolerance;
    }
}

TEST_F (PannerFixture, RectangularWidthAcrossTheEdgeIsDrawnInTwoPieces)
{
    // Azimuth 170, width 40, elevation 30: channel 0 at x 388.9, channel 1 at x 33.3,
    // both at y 66.7; the width line leaves the right edge and comes back at the left.
    setDirection (170.0, 30.0, 40.0);
    const auto image = panner.createComponentSnapshot (panner.getLocalBounds(), true, 1.0f);
    writeSnapshot (image, "spotenc_panner_rectangular_wrap.png");

    const auto blue = customBlue.getARGB();
    EXPECT_EQ (image.getPixelAt (389, 66).getARGB(), blue);
    EXPECT_EQ (image.getPixelAt (33, 66).getARGB(), blue);
    EXPECT_EQ (image.getPixelAt (11, 66).getARGB(), 0xffffffffu);   // the white source dot at X 11.1

    // Half-opaque white line pieces outside the dots, none in the middle.
    EXPECT_TRUE (isGrey (image.getPixelAt (398, 66), 128)) << image.getPixelAt (398, 66).toString();
    EXPECT_TRUE (isGrey (image.getPixelAt (20, 66), 128)) << image.getPixelAt (20, 66).toString();
    EXPECT_EQ (image.getPixelAt (180, 66).getARGB(), 0xff000000u);
}

TEST_F (PannerFixture, TopDownDotsSizeWithTheElevation)
{
    // At elevation +90 every dot sits on the centre (200, 100) and the blue dots are
    // 22.5 px wide; at -90 they shrink to 7.5 px, still covering the white dot of 7.
    panner.rectangularView = topDown;

    struct SizeCase
    {
        double elevation;
        int blueRadius;  // whole pixels certainly inside the dot
        int outside;     // pixels certainly outside it
    };

    const SizeCase cases[] = { { 90.0, 10, 13 }, { -90.0, 2, 5 }, { 0.0, 6, 9 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.elevation);
        setDirection (0.0, c.elevation, 0.0);
        const auto image = panner.createComponentSnapshot (panner.getLocalBounds(), true, 1.0f);
        writeSnapshot (image, "spotenc_panner_topdown_el" + juce::String ((int) c.elevation) + ".png");

        // The source direction: the centre at +-90, the front point (200, 10) at 0.
        const int cx = 200;
        const int cy = c.elevation == 0.0 ? 10 : 100;
        const auto blue = customBlue.getARGB();
        EXPECT_EQ (image.getPixelAt (cx, cy).getARGB(), blue);
        EXPECT_EQ (image.getPixelAt (cx + c.blueRadius, cy).getARGB(), blue);
        EXPECT_EQ (image.getPixelAt (cx - c.blueRadius, cy).getARGB(), blue);
        EXPECT_NE (image.getPixelAt (cx + c.outside, cy + 2).getARGB(), blue);
    }
}
