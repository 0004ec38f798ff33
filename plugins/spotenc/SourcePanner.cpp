/*
 * Draws the source direction and its two channel dots, and turns mouse gestures into new angles.
 * The three Values are the only store of the angles: the mouse handlers write them and each paint
 * reads them afresh, so nothing here asks for a repaint. rectangularView selects the mapping in
 * both directions, which means setSourcePosition() and directionToPoint() have to stay inverses of
 * each other in the rectangular view. In the top-down view a click gives the azimuth alone, and
 * elevation needs a shift-drag; width is set by a ctrl-drag in either view.
 */
#include "SourcePanner.h"

#include "Palette.h"

#include <cmath>

namespace
{
    constexpr float degToRad = 0.0174532924f;
    constexpr float pi = 3.1415927f;

    void fillDot (juce::Graphics& g, juce::Point<float> centre, float diameter)
    {
        g.fillEllipse (centre.x - diameter * 0.5f, centre.y - diameter * 0.5f, diameter, diameter);
    }
}

SourcePanner::SourcePanner() = default;

// Pointing each Value at a fresh one lets go of the parameter values they shared with the owner's
// tree.
SourcePanner::~SourcePanner()
{
    setLookAndFeel (nullptr);
    azimuthValue.referTo (juce::Value());
    elevationValue.referTo (juce::Value());
    widthValue.referTo (juce::Value());
}

//==============================================================================
float SourcePanner::getAzimuth() const       { return (float) (double) azimuthValue.getValue(); }
// A Value that has not been bound or set holds a void var, which converts to 0.
float SourcePanner::getElevation() const     { return (float) (double) elevationValue.getValue(); }
float SourcePanner::getWidthDegrees() const  { return (float) (double) widthValue.getValue(); }

float SourcePanner::wrapInto (float v, float w)
{
    if (w <= 0.0f)
        return 0.0f;

    // The plain fmodf (v + (v < 0 ? w : 0), w), made to hold for any v, not only v >= -w:
    // a drag can leave the view by more than its width on a large screen.
    auto wrapped = std::fmod (v, w);

    // fmod keeps the sign of v: -30 in a width of 200 stays -30 and becomes 170 here.
    if (wrapped < 0.0f)
        wrapped += w;

    // Adding w to a tiny negative number can round to w itself, which lies outside the range, so
    // that case returns 0. NaN fails the comparison and also gives 0.
    return wrapped < w ? wrapped : 0.0f;
}

//==============================================================================
void SourcePanner::setSourcePosition (juce::Point<int> p)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    if (w <= 0.0f || h <= 0.0f)
        return;  // no view to map from

    const auto x = (float) p.x;
    const auto y = (float) p.y;

    if (rectangularView == 0)
    {
        // Front is up, left is left: the negated offsets turn atan2 into azimuth
        // positive to the left. Straight below the centre gives atan2f (-0, -) = -180.
        const auto azimuth = std::atan2 (-(x - w * 0.5f), -(y - h * 0.5f)) * 180.0f / pi;
        // A point level with the centre and to its right gives -90. The distance from the centre
        // is ignored, so the elevation stays as it was.
        azimuthValue = (double) azimuth;
        return;
    }

    // Leaving by one side comes back in at the other. In a view 200 wide, x = 50 gives +90, and x
    // = -10 wraps to 190 and gives -162.
    const auto wrappedX = wrapInto (x, w);
    const auto azimuth = (0.5f * w - wrappedX) / w * 180.0f * 2.0f;
    azimuthValue = (double) azimuth;

    // Clamped instead of wrapped, so a drag past the top stays at +90 and does not jump to the
    // bottom. In a view 100 high, y = 25 gives 45 degrees.
    const auto clampedY = juce::jlimit (0.0f, h, y);
    const auto elevation = (0.5f * h - clampedY) / h * 90.0f * 2.0f;
    elevationValue = (double) elevation;
}

void SourcePanner::updatePosition()
{
    const auto azimuth = getAzimuth();
    const auto elevation = getElevation();

    if (rectangularView == 0)
    {
        // The result lies in the unit circle with x towards the front and y towards the left, so
        // azimuth 0 at elevation 0 is (1, 0).
        const auto cosEl = std::cos (elevation * degToRad);
        sourcePosition = { std::cos (azimuth * degToRad) * cosEl,
                           std::sin (azimuth * degToRad) * cosEl };
    }
    else
    {
        // An offset from the centre in pixels, positive to the left and upwards, which is opposite
        // to screen coordinates on both axes.
        sourcePosition = { (float) getWidth() * azimuth / 360.0f,
                           (float) getHeight() * elevation / 180.0f };
    }
}

juce::Point<float> SourcePanner::directionToPoint (float azimuthDeg, float elevationDeg) const
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    if (rectangularView == 0)
    {
        // The radius comes from the height on both axes, so the plot stays a circle in a wide
        // view. The margin of 10 pixels holds the channel dots, whose radius at elevation 0 is
        // 7.5.
        const auto r = h * 0.5f - 10.0f;
        const auto cosEl = std::cos (elevationDeg * degToRad);
        const auto d = azimuthDeg * degToRad;
        return { w * 0.5f - r * std::sin (d) * cosEl,
                 h * 0.5f - r * std::cos (d) * cosEl };
    }

    // Not wrapped: azimuth +180 gives 0 and -180 gives the full width.
    return { w * 0.5f - w * azimuthDeg / 360.0f,
             h * 0.5f - h * elevationDeg / 180.0f };
}

float SourcePanner::rectangularChannelX (int channel) const
{
    const auto w = (float) getWidth();
    const auto x = w * 0.5f - w * getAzimuth() / 360.0f;
    // Width 90 in a view 200 wide gives 25 pixels, which is 45 degrees. Channel 0 has the larger
    // azimuth and so lies to the left.
    const auto half = getWidthDegrees() * 0.25f / 180.0f * w;  // half the width in pixels
    return wrapInto (channel == 0 ? x - half : x + half, w);
}

//==============================================================================
void SourcePanner::mouseDown (const juce::MouseEvent& e)
{
    const auto& mods = e.mods;

    // A plain press moves the source at once. Presses with ctrl or shift only record a starting
    // value for mouseDrag(), and ctrl is tested first in both methods, so it wins when both keys
    // are held.
    if (mods.isLeftButtonDown() && ! mods.isShiftDown() && ! mods.isCtrlDown())
        setSourcePosition (e.getPosition());
    else if (mods.isRightButtonDown())
        showViewMenu();
    else if (mods.isCtrlDown())
        widthAtDragStart = getWidthDegrees();
    else if (mods.isShiftDown())
        elevationAtDragStart = getElevation();
}

void SourcePanner::mouseDrag (const juce::MouseEvent& e)
{
    const auto h = (float) getHeight();

    if (h <= 0.0f)
        return;

    // Whole pixels, positive downwards.
    const auto dy = (float) e.getDistanceFromDragStartY();

    // Both modifier drags apply the whole distance since the press to the recorded value, so
    // rounding does not add up over events. The full height spans 180 degrees of width but only 90
    // of elevation: 50 pixels up in a view 200 high adds 45 to the width.
    if (e.mods.isCtrlDown())
    {
        // Dragging up widens.
        widthValue = (double) juce::jlimit (0.0f, 180.0f, widthAtDragStart - dy / h * 180.0f);
    }
    else if (e.mods.isShiftDown() && rectangularView == 0)
    {
        // Dragging up raises.
        elevationValue = (double) juce::jlimit (-90.0f, 90.0f, elevationAtDragStart - dy / h * 90.0f);
    }
    else
    {
        // Shift ends up here in the rectangular view, where the vertical position already sets the
        // elevation.
        setSourcePosition (e.getPosition());
    }
}

void SourcePanner::mouseDoubleClick (const juce::MouseEvent&)
{
    azimuthValue = 0.0;

    // The top-down view keeps its elevation, just as a click there does; the width is kept in both
    // views.
    if (rectangularView != 0)
        elevationValue = 0.0;
}

//==============================================================================
void SourcePanner::showViewMenu()
{
    juce::PopupMenu menu;
    menu.addItem (topDownItem, "Top-down view", true, false);
    menu.addItem (rectangularItem, "Rectangular view", true, false);

    // The menu returns at once and reports its result later, when this component may already have
    // been deleted; the safe pointer is then null.
    juce::Component::SafePointer<SourcePanner> safeThis (this);
    menu.showMenuAsync (juce::PopupMenu::Options(), [safeThis] (int result)
    {
        if (auto* panner = safeThis.getComponent())
            panner->menuItemChosen (result);
    });
}

void SourcePanner::menuItemChosen (int itemId)
{
    if (itemId == topDownItem)
        rectangularView = 0;
    else if (itemId == rectangularItem)
        rectangularView = 1;
}

//==============================================================================
void SourcePanner::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    const auto wf = (float) w;
    const auto hf = (float) h;

    g.fillAll (juce::Colours::black);

    g.setColour (customBlue);
    g.drawRect (0, 0, w, h, 1);

    // Grid, labels and width marker: white at half opacity.
    g.setColour (juce::Colours::white);
    // Has to follow setColour(), which would reset the opacity. It stays in force for the width
    // marker, until the paint method for the mode sets its next colour.
    g.setOpacity (0.5f);

    const float dashes[] = { 3.0f, 2.0f };
    g.drawDashedLine ({ 0.0f, hf * 0.5f, wf, hf * 0.5f }, dashes, 2, 1.0f);

    // In the rectangular view these lines mark azimuths 0, +90 and -90.
    for (const auto x : { wf * 0.5f, wf * 0.25f, wf * 0.75f })
        g.drawDashedLine ({ x, 0.0f, x, hf }, dashes, 2, 1.0f);

    g.setFont (juce::Font (15.0f, juce::Font::bold));

    // Each label is centred on its point in a w x h box.
    const auto label = [&] (const juce::String& text, int px, int py)
    {
        // The box is as large as the view, so the text has room wherever its centre lies, and what
        // falls outside the view is clipped.
        g.drawText (text, juce::Rectangle<int> (px - w / 2, py - h / 2, w, h),
                    juce::Justification::centred, false);
    };

    if (rectangularView == 0)
    {
        label ("top/bottom", w / 2, h / 2);
        label ("left", w / 4, h / 2);
        label ("right", 3 * w / 4, h / 2);
        label ("back", w / 2, h - 7);
        label ("front", w / 2, 7);

        paintTopDown (g);
    }
    else
    {
        label ("front", w / 2, h / 2);
        label ("left", w / 4, h / 2);
        label ("right", 3 * w / 4, h / 2);
        label ("bottom", w / 2, h - 7);
        label ("top", w / 2, 7);
        label ("back", 0, h / 2);  // half of each "back" shows, on either edge
        label ("back", w, h / 2);

        paintRectangular (g);
    }
}

void SourcePanner::paintTopDown (juce::Graphics& g)
{
    updatePosition();

    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const auto azimuth = getAzimuth();
    const auto elevation = getElevation();
    const auto width = getWidthDegrees();

    const auto r = h * 0.5f - 10.0f;
    const auto cosEl = std::cos (elevation * degToRad);
    const auto sinEl = std::sin (elevation * degToRad);

    const float channelAzimuths[] = { azimuth + width * 0.5f, azimuth - width * 0.5f };

    for (int i = 0; i < 2; ++i)
        channelPositions[i] = { std::cos (channelAzimuths[i] * degToRad) * cosEl,
                                std::sin (channelAzimuths[i] * degToRad) * cosEl };

    // Width arc between the two sources; the framework's angles run clockwise from
    // 12 o'clock, azimuth anticlockwise, hence the negation.
    {
        juce::Path arc;
        // Azimuth 0 with width 90 runs from +45 to -45 degrees in the path's terms, from the
        // right-hand source over the front to the left-hand one. The radius shrinks with cosEl, so
        // the arc meets the channel dots.
        arc.addCentredArc (w * 0.5f, h * 0.5f, r * cosEl, r * cosEl, 0.0f,
                           -(azimuth - width * 0.5f) * degToRad,
                           -(azimuth + width * 0.5f) * degToRad, true);
        g.strokePath (arc, juce::PathStrokeType (3.0f, juce::PathStrokeType::curved,
                                                 juce::PathStrokeType::rounded));
    }

    g.setColour (juce::Colours::white);
    fillDot (g, directionToPoint (azimuth, elevation), 7.0f);

    // The channel dots grow with the elevation: 7.5 px at -90, 22.5 px at +90.
    g.setColour (customBlue);
    // Elevations of +30 and -30 lie at the same distance from the centre, so the size is what
    // tells them apart: 18.75 against 11.25 pixels.
    const auto diameter = 15.0f + 7.5f * sinEl;

    // The axes swap because y is the leftward part and x the forward one; both are subtracted
    // since the screen runs right and down.
    for (const auto& position : channelPositions)
        fillDot (g, { w * 0.5f - r * position.y, h * 0.5f - r * position.x }, diameter);
}

void SourcePanner::paintRectangular (juce::Graphics& g)
{
    updatePosition();

    const auto w = (float) getWidth();
    const auto source = directionToPoint (getAzimuth(), getElevation());
    const auto x = source.x;
    const auto y = source.y;
    const auto x0 = rectangularChannelX (0);
    const auto x1 = rectangularChannelX (1);

    // Width line; when the width crosses the view's edge it is drawn in two pieces.
    {
        juce::Path line;

        // The width is at most 180 degrees, half the view, so x0 > x1 can only mean that one end
        // has wrapped. Equal positions mean width 0, and no line is added.
        if (x0 < x1)
        {
            line.addLineSegment ({ x0, y, x1, y }, 1.0f);
        }
        else if (x0 > x1)
        {
            // In a view 360 wide, azimuth 160 and width 60 give x0 = 350 and x1 = 50. The pieces
            // run from 350 to 410 and from -10 to 50, and the view clips the excess.
            line.addLineSegment ({ x0, y, x1 + w, y }, 1.0f);
            line.addLineSegment ({ x0 - w, y, x1, y }, 1.0f);
        }

        g.strokePath (line, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved,
                                                  juce::PathStrokeType::rounded));
    }

    g.setColour (juce::Colours::white);
    fillDot (g, { x, y }, 7.0f);

    // The source is drawn a second time one view width away, so the part cut off at one edge shows
    // at the other.
    if (x < 7.0f)
        fillDot (g, { x + w, y }, 7.0f);
    else if (x > w - 7.0f)
        fillDot (g, { x - w, y }, 7.0f);

    g.setColour (customBlue);
    fillDot (g, { x0, y }, 15.0f);
    fillDot (g, { x1, y }, 15.0f);

    // Wrapped copies of dots that touch an edge.
    if (x1 > w - 15.0f)  fillDot (g, { x1 - w, y }, 15.0f);
    // With x1 = 5 the dot loses 2.5 pixels at the left edge, and the copy at w + 5 shows them at
    // the right. The limit of 15 is twice the radius, so some copies fall wholly outside the view.
    if (x1 < 15.0f)      fillDot (g, { x1 + w, y }, 15.0f);
    if (x0 > w - 15.0f)  fillDot (g, { x0 - w, y }, 15.0f);
    if (x0 < 15.0f)      fillDot (g, { x0 + w, y }, 15.0f);
}
