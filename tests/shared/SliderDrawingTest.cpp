// LumoLookAndFeel's slider drawing, probed by pixel on sliders painted over
// the editor background: the value track in customBlue, the 4 px gap (background colour)
// between the thumb ring and the tracks, the hollow thumb ring, the background track in
// customLightGrey, and 0xff009898 for the value colours of a disabled slider.
//
// Geometry used below (LookAndFeel_V4's layout, which LumoLookAndFeel keeps): a
// horizontal slider 240 x 40 without text box has its track from x = 12 to x = 228 on
// the line y = 20, with a track width of 4 (rows 18 to 21 fully covered); the ring has
// radius 5 and is 2 px thick (4 to 6 px from the thumb centre); tracks stop 9 px from
// the thumb centre, so 7 to 8 px from it lies the gap.
#include "GuiTestHelpers.h"

#include "LumoLookAndFeel.h"
#include "Palette.h"
#include "Slider_reverse.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace qor_gui_test;

namespace
{
    const juce::Colour disabledBlue { 0xff009898 };

    /** A slider painted on a stage; keeps both alive for further probing. */
    struct PaintedSlider
    {
        PaintedSlider (std::unique_ptr<juce::Slider> s, juce::Slider::SliderStyle style,
                       double min, double max, double value, int w, int h,
                       const char* key = nullptr, bool enabled = true)
            : slider (std::move (s))
        {
            slider->setSliderStyle (style);
            slider->setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
            slider->setRange (min, max, 0.0);
            slider->setValue (value, juce::dontSendNotification);
            if (key != nullptr)
                slider->getProperties().set (key, true);
            slider->setEnabled (enabled);

            stage = std::make_unique<Stage> (*slider, w, h);
            image = stage->snapshot();
        }

        /** The thumb's pixel position along a linear slider. */
        float thumb() const { return slider->getPositionOfValue (slider->getValue()); }

        std::unique_ptr<juce::Slider> slider;
        std::unique_ptr<Stage> stage;
        juce::Image image;
    };

    std::unique_ptr<juce::Slider> plain() { return std::make_unique<juce::Slider>(); }
    std::unique_ptr<juce::Slider> reversed() { return std::make_unique<Slider_reverse>(); }

    /** A point on the rotary circle of a 120 x 120 rotary slider: centre (60, 60), radius
        50, angle in radians from straight up, clockwise; `radialOffset` moves outwards. */
    juce::Point<int> onCircle (float angle, float radialOffset = 0.0f)
    {
        const float r = 50.0f + radialOffset;
        return { (int) std::floor (60.0f + r * std::sin (angle)), (int) std::floor (60.0f - r * std::cos (angle)) };
    }

    int bluePixelsInRow (const juce::Image& image, int row, int fromX, int toX, juce::Colour blue = customBlue)
    {
        return countPixels (image, { fromX, row, toX - fromX, 1 }, blue, 40);
    }

    /** Writes the snapshot, and a 4x enlargement for looking at it. */
    void keep (const juce::Image& image, const juce::String& name)
    {
        writeSnapshot (image, name);
        writeSnapshot (image.rescaled (image.getWidth() * 4, image.getHeight() * 4,
                                       juce::Graphics::lowResamplingQuality),
                       name + "_x4");
    }
}

//==============================================================================
TEST (SliderGeometry, TrackWidthFollowsTheAreaRingAndGapAreFixed)
{
    const auto thin = LumoLookAndFeel::getSliderGeometry (12.0f);
    const auto tall = LumoLookAndFeel::getSliderGeometry (40.0f);

    EXPECT_FLOAT_EQ (thin.trackWidth, 3.0f);
    EXPECT_FLOAT_EQ (tall.trackWidth, 4.0f);
    EXPECT_FLOAT_EQ (thin.thumbDiameter, 10.0f);
    EXPECT_FLOAT_EQ (tall.thumbDiameter, 10.0f);
    EXPECT_FLOAT_EQ (thin.gap, 9.0f);
    EXPECT_FLOAT_EQ (tall.gap, 9.0f);
}

TEST (SliderGeometry, ThinHorizontalSliderHasAThreePixelTrack)
{
    // 12 px high: track width 3 on y = 6, rows 5 and 6 fully covered; 40 px high: 4 rows.
    PaintedSlider thin (plain(), juce::Slider::LinearHorizontal, 0, 100, 50, 240, 12);
    PaintedSlider tall (plain(), juce::Slider::LinearHorizontal, 0, 100, 50, 240, 40);

    EXPECT_EQ (countPixels (thin.image, { 60, 0, 1, 12 }, customBlue), 2);
    EXPECT_EQ (countPixels (tall.image, { 60, 0, 1, 40 }, customBlue), 4);
}

//==============================================================================
// Linear, horizontal

TEST (LinearSliderDrawing, PlainSliderHasBlueValueTrackGapRingAndGreyTrackBeyond)
{
    PaintedSlider p (plain(), juce::Slider::LinearHorizontal, 0, 100, 50, 240, 40);
    keep (p.image, "slider_plain");

    const float t = p.thumb();
    ASSERT_FLOAT_EQ (t, 120.0f);

    // Value track from S to 9 px before the thumb, in customBlue.
    EXPECT_TRUE (pixelIs (p.image, 60, 19, customBlue));
    EXPECT_TRUE (pixelIs (p.image, 60, 20, customBlue));
    EXPECT_TRUE (pixelIs (p.image, 110, 19, customBlue));
    // The gap between track and ring, on both sides: background colour.
    EXPECT_TRUE (pixelIs (p.image, 112, 19, editorBackground));
    EXPECT_TRUE (pixelIs (p.image, 127, 19, editorBackground));
    // The ring: 4 to 6 px from the centre, customBlue; hollow inside.
    EXPECT_TRUE (pixelIs (p.image, 124, 19, customBlue, 8));
    EXPECT_TRUE (pixelIs (p.image, 115, 19, customBlue, 8));
    EXPECT_TRUE (pixelIs (p.image, 120, 19, editorBackground));
    // Background track beyond the thumb, customLightGrey.
    EXPECT_TRUE (pixelIs (p.image, 130, 19, customLightGrey));
    EXPECT_TRUE (pixelIs (p.image, 200, 20, customLightGrey));
    // Nothing above or below the 4 px track.
    EXPECT_TRUE (pixelIs (p.image, 60, 17, editorBackground));
    EXPECT_TRUE (pixelIs (p.image, 60, 22, editorBackground));
}

TEST (LinearSliderDrawing, AtItsMinimumWithoutKeyThereIsNoValueTrack)
{
    PaintedSlider p (plain(), juce::Slider::LinearHorizontal, 0, 100, 0, 240, 40);
    ASSERT_FLOAT_EQ (p.thumb(), 12.0f);

    // No blue anywhere on the track row except the ring (within 6 px of the centre).
    EXPECT_EQ (bluePixelsInRow (p.image, 19, 19, 240), 0);
    // Background track from 9 px right of S.
    EXPECT_TRUE (pixelIs (p.image, 19, 19, editorBackground));
    EXPECT_TRUE (pixelIs (p.image, 21, 19, customLightGrey));
    // End mark at S inside the hollow ring (1 px wide at x = 11.5 .. 12.5: two half pixels).
    const auto mark = p.image.getPixelAt (12, 19);
    EXPECT_GT (mark.getRed(), editorBackground.getRed() + 10);
    EXPECT_NEAR (mark.getSaturation(), 0.0f, 0.02f);
}

TEST (LinearSliderDrawing, FromCentreAtZeroHasCentreMarkAndGreyTracksOnBothSides)
{
    PaintedSlider p (plain(), juce::Slider::LinearHorizontal, -60, 60, 0, 240, 40, "FromCentre");
    keep (p.image, "slider_fromcentre_zero");
    ASSERT_FLOAT_EQ (p.thumb(), 120.0f);

    EXPECT_EQ (bluePixelsInRow (p.image, 19, 0, 113), 0);
    EXPECT_EQ (bluePixelsInRow (p.image, 19, 127, 240), 0);
    EXPECT_TRUE (pixelIs (p.image, 100, 19, customLightGrey));
    EXPECT_TRUE (pixelIs (p.image, 140, 19, customLightGrey));
    EXPECT_TRUE (pixelIs (p.image, 112, 19, editorBackground));
    EXPECT_TRUE (pixelIs (p.image, 127, 19, editorBackground));
    // The centre mark inside the ring at x = 119.5 .. 120.5.
    EXPECT_GT (p.image.getPixelAt (119, 19).getRed(), editorBackground.getRed() + 10);
    EXPECT_GT (p.image.getPixelAt (120, 19).getRed(), editorBackground.getRed() + 10);
}

TEST (LinearSliderDrawing, FromCentreAtMaximumFillsFromTheCentreMark)
{
    PaintedSlider p (plain(), juce::Slider::LinearHorizontal, -60, 60, 60, 240, 40, "FromCentre");
    keep (p.image, "slider_fromcentre");
    ASSERT_FLOAT_EQ (p.thumb(), 228.0f);

    // Value track from the centre (120) to 9 px left of the thumb (219).
    EXPECT_TRUE (pixelIs (p.image, 121, 19, customBlue));
    EXPECT_TRUE (pixelIs (p.image, 218, 19, customBlue));
    EXPECT_TRUE (pixelIs (p.image, 220, 19, editorBackground));
    // Left of the centre: the near-side background track.
    EXPECT_TRUE (pixelIs (p.image, 60, 19, customLightGrey));
    EXPECT_TRUE (pixelIs (p.image, 118, 19, customLightGrey));
}

TEST (LinearSliderDrawing, LowerCaseFromCentreKeyWorksForLinearSlidersToo)
{
    PaintedSlider p (plain(), juce::Slider::LinearHorizontal, -60, 60, 60, 240, 40, "fromCentre");
    EXPECT_TRUE (pixelIs (p.image, 60, 19, customLightGrey));
    EXPECT_TRUE (pixelIs (p.image, 150, 19, customBlue));
}

TEST (LinearSliderDrawing, FromCentreBelowZeroFillsTowardsTheLeft)
{
    PaintedSlider p (plain(), juce::Slider::LinearHorizontal, -60, 60, -30, 240, 40, "FromCentre");
    const float t = p.thumb();
    ASSERT_FLOAT_EQ (t, 66.0f);

    EXPECT_TRUE (pixelIs (p.image, 76, 19, customBlue));
    EXPECT_TRUE (pixelIs (p.image, 119, 19, customBlue));
    EXPECT_TRUE (pixelIs (p.image, 160, 19, customLightGrey));
    EXPECT_TRUE (pixelIs (p.image, 40, 19, customLightGrey));
    EXPECT_TRUE (pixelIs (p.image, 73, 19, editorBackground));
}

TEST (LinearSliderDrawing, ReversedFromCentreHasItsCentreInTheMiddleAndFillsAgainstTheDirection)
{
    PaintedSlider p (reversed(), juce::Slider::LinearHorizontal, -180, 180, 90, 240, 40, "FromCentre");
    keep (p.image, "slider_reversed");

    // 90 lies left of the middle on a reversed slider.
    const float t = p.thumb();
    ASSERT_FLOAT_EQ (t, 66.0f);

    EXPECT_TRUE (pixelIs (p.image, 100, 19, customBlue));     // from the centre (120) to 75
    EXPECT_TRUE (pixelIs (p.image, 76, 19, customBlue));
    EXPECT_TRUE (pixelIs (p.image, 73, 19, editorBackground)); // gap
    EXPECT_TRUE (pixelIs (p.image, 61, 19, customBlue, 8));    // ring, 5 px left of the centre
    EXPECT_TRUE (pixelIs (p.image, 40, 19, customLightGrey));  // near side back to S
    EXPECT_TRUE (pixelIs (p.image, 170, 19, customLightGrey)); // right of the centre
}

TEST (LinearSliderDrawing, ReversedSliderShowsItsMaximumAtTheLeftEnd)
{
    PaintedSlider p (reversed(), juce::Slider::LinearHorizontal, -180, 180, 180, 240, 40);
    EXPECT_FLOAT_EQ (p.thumb(), 12.0f);
    EXPECT_TRUE (pixelIs (p.image, 16, 19, customBlue, 8));    // ring right of x = 12
    EXPECT_TRUE (pixelIs (p.image, 100, 19, customLightGrey)); // nothing filled: value track is empty
    EXPECT_EQ (bluePixelsInRow (p.image, 19, 19, 240), 0);
}

TEST (LinearSliderDrawing, VerticalSliderAtMaximumHasThumbOnTopAndTrackEndingNineBelow)
{
    PaintedSlider p (plain(), juce::Slider::LinearVertical, 0, 100, 100, 40, 240);
    keep (p.image, "slider_vertical_max");
    ASSERT_FLOAT_EQ (p.thumb(), 12.0f);

    EXPECT_TRUE (pixelIs (p.image, 19, 200, customBlue));
    EXPECT_TRUE (pixelIs (p.image, 20, 21, customBlue));          // track ends at y = 21
    EXPECT_TRUE (pixelIs (p.image, 19, 19, editorBackground));    // gap
    EXPECT_TRUE (pixelIs (p.image, 19, 16, customBlue, 8));       // ring below the centre
    EXPECT_TRUE (pixelIs (p.image, 19, 14, editorBackground));    // hollow
    EXPECT_NE (p.image.getPixelAt (19, 12), editorBackground);     // end mark at E inside the ring
}

TEST (LinearSliderDrawing, VerticalSliderInTheMiddle)
{
    PaintedSlider p (plain(), juce::Slider::LinearVertical, 0, 100, 25, 40, 240);
    keep (p.image, "slider_vertical");
    const float t = p.thumb();
    ASSERT_FLOAT_EQ (t, 174.0f);

    EXPECT_TRUE (pixelIs (p.image, 19, 200, customBlue));         // below the thumb: value
    EXPECT_TRUE (pixelIs (p.image, 19, 100, customLightGrey));    // above: background track
    EXPECT_TRUE (pixelIs (p.image, 19, 166, editorBackground));   // gap above
    EXPECT_TRUE (pixelIs (p.image, 19, 181, editorBackground));   // gap below
}

TEST (LinearSliderDrawing, DisabledSliderDrawsValueAndRingDarkerBackgroundUnchanged)
{
    PaintedSlider p (plain(), juce::Slider::LinearHorizontal, 0, 100, 50, 240, 40, nullptr, false);
    keep (p.image, "slider_disabled");

    EXPECT_TRUE (pixelIs (p.image, 60, 19, disabledBlue));
    EXPECT_TRUE (pixelIs (p.image, 124, 19, disabledBlue, 8));
    EXPECT_TRUE (pixelIs (p.image, 200, 19, customLightGrey));
    EXPECT_EQ (bluePixelsInRow (p.image, 19, 0, 240, customBlue), 0);
}

TEST (LinearSliderDrawing, DisabledParentDisablesTheColoursToo)
{
    auto slider = plain();
    juce::Component parent;
    parent.addAndMakeVisible (*slider);
    parent.setEnabled (false);
    slider->setSliderStyle (juce::Slider::LinearHorizontal);
    slider->setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    slider->setRange (0, 100);
    slider->setValue (50);
    slider->setBounds (0, 0, 240, 40);
    Stage stage (parent, 240, 40);
    const auto image = stage.snapshot();

    EXPECT_TRUE (pixelIs (image, 60, 19, disabledBlue));
}

//==============================================================================
// Rotary (120 x 120, no text box: centre (60, 60), radius 50, track width 4)

namespace
{
    struct PaintedRotary : PaintedSlider
    {
        PaintedRotary (double proportion, const char* key, float start, float end, bool enabled = true)
            : PaintedSlider (prepare (start, end), juce::Slider::RotaryHorizontalVerticalDrag,
                             0, 1, proportion, 120, 120, key, enabled)
        {
            toAngle = start + (float) proportion * (end - start);
        }

        static std::unique_ptr<juce::Slider> prepare (float start, float end)
        {
            auto s = plain();
            s->setRotaryParameters (start, end, true);
            return s;
        }

        float toAngle = 0.0f;
        const float gamma = std::atan2 (9.0f, 50.0f);
    };

    constexpr float pi = juce::MathConstants<float>::pi;
}

TEST (RotarySliderDrawing, FromCentreAtHalfHasThumbOnTopNoValueArcAndAClosedRing)
{
    PaintedRotary p (0.5, "fromCentre", pi, 3.0f * pi);
    keep (p.image, "rotary_fromcentre_half");

    // Thumb ring at the top (60, 10): the ring passes 5 px above its centre.
    const auto ringTop = onCircle (2.0f * pi, 5.0f);
    EXPECT_TRUE (pixelIs (p.image, ringTop.x, ringTop.y, customBlue, 40));
    // No value arc: no blue pixels farther than 7 px from the thumb centre.
    int strayBlue = 0;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 120; ++x)
            if (juce::Point<float> ((float) x + 0.5f, (float) y + 0.5f).getDistanceFrom ({ 60.0f, 10.0f }) > 7.0f
                && channelDistance (p.image.getPixelAt (x, y), customBlue) <= 40)
                ++strayBlue;
    EXPECT_EQ (strayBlue, 0);
    // The background ring is closed at the bottom and the sides.
    for (float a : { pi, 0.5f * pi, 1.5f * pi })
    {
        const auto q = onCircle (a);
        EXPECT_TRUE (pixelIs (p.image, q.x, q.y, customLightGrey, 24)) << "angle " << a;
    }
    // The gap around the thumb on the circle.
    const auto gap = onCircle (2.0f * pi + 0.8f * p.gamma);
    EXPECT_TRUE (pixelIs (p.image, gap.x, gap.y, editorBackground, 24));
}

TEST (RotarySliderDrawing, FromCentreValueArcRunsFromTheTopToTheThumb)
{
    PaintedRotary p (0.75, "fromCentre", pi, 3.0f * pi);
    keep (p.image, "rotary_fromcentre");

    // toAngle = 2.5 pi (right): value arc from the top (2 pi) to 2.5 pi - gamma.
    const auto mid = onCircle (2.25f * pi);
    EXPECT_TRUE (pixelIs (p.image, mid.x, mid.y, customBlue, 24));
    // On the other side of the top: background ring.
    const auto other = onCircle (1.75f * pi);
    EXPECT_TRUE (pixelIs (p.image, other.x, other.y, customLightGrey, 24));
    // Thumb ring at the right (110, 60), 5 px further out.
    const auto ring = onCircle (2.5f * pi, 5.0f);
    EXPECT_TRUE (pixelIs (p.image, ring.x, ring.y, customBlue, 40));
}

TEST (RotarySliderDrawing, PlainRotaryFillsFromTheStartAngleAndLeavesTheBottomOpen)
{
    const float start = 1.2f * pi, end = 2.8f * pi;
    PaintedRotary p (0.75, nullptr, start, end);
    keep (p.image, "rotary_plain");

    const auto left = onCircle (1.5f * pi);            // between start and thumb: value
    EXPECT_TRUE (pixelIs (p.image, left.x, left.y, customBlue, 24));
    const auto beyond = onCircle (2.7f * pi);          // between thumb and end: background
    EXPECT_TRUE (pixelIs (p.image, beyond.x, beyond.y, customLightGrey, 24));
    const auto bottom = onCircle (pi);                 // outside the travel: nothing
    EXPECT_TRUE (pixelIs (p.image, bottom.x, bottom.y, editorBackground));
}

TEST (RotarySliderDrawing, UpperCaseFromCentreIsIgnoredByTheRotaryDrawing)
{
    const float start = 1.2f * pi, end = 2.8f * pi;
    PaintedRotary p (0.75, "FromCentre", start, end);

    const auto left = onCircle (1.5f * pi);
    EXPECT_TRUE (pixelIs (p.image, left.x, left.y, customBlue, 24));
    const auto bottom = onCircle (pi);
    EXPECT_TRUE (pixelIs (p.image, bottom.x, bottom.y, editorBackground));
}

TEST (RotarySliderDrawing, DisabledRotaryUsesTheDarkerValueColour)
{
    PaintedRotary p (0.75, "fromCentre", pi, 3.0f * pi, false);
    keep (p.image, "rotary_fromcentre_disabled");

    const auto mid = onCircle (2.25f * pi);
    EXPECT_TRUE (pixelIs (p.image, mid.x, mid.y, disabledBlue, 24));
    const auto other = onCircle (1.75f * pi);
    EXPECT_TRUE (pixelIs (p.image, other.x, other.y, customLightGrey, 24));
}

TEST (RotarySliderDrawing, TinyAreaDrawsNothingButTheRing)
{
    // Smaller than 20 px: radius 0, no arcs; only the thumb ring at the centre.
    PaintedRotary p (0.3, nullptr, 1.2f * pi, 2.8f * pi);
    auto small = std::make_unique<juce::Slider> (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    small->setRange (0, 1);
    small->setValue (0.3);
    Stage stage (*small, 16, 16);
    const auto image = stage.snapshot();
    EXPECT_EQ (countPixels (image, image.getBounds(), customLightGrey, 24), 0);
}
