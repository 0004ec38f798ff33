#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** SpotEnc's draggable source view.

    Shows the two encoded sources (input channel 0 at azimuth + width/2, input channel 1
    at azimuth - width/2, both at the elevation) in one of two modes:
    - top-down view: the horizontal plane from above, front up, left to the left; the
      elevation shows as the distance from the centre (cos elevation) and as dot size;
    - rectangular view: azimuth +180 (left edge) .. 0 (middle) .. -180 (right edge),
      elevation +90 (top) .. -90 (bottom).

    Angles are in degrees, azimuth positive to the left, elevation positive upwards.
    The view reads and writes the angles only through the three Values, which its owner
    binds to the processor's parameters; it does not listen to them, its owner repaints
    it from a timer. Message thread only.
*/
class SourcePanner : public juce::Component,
                     public juce::Value::Listener
{
public:
    SourcePanner();
    ~SourcePanner() override;

    //==============================================================================
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override {}

    void valueChanged (juce::Value&) override {}

    /** Refreshes sourcePosition from azimuthValue and elevationValue for the current mode. */
    void updatePosition();

    /** Maps a point of the view to a direction and writes it: azimuth only in the
        top-down view, azimuth and elevation in the rectangular view. */
    void setSourcePosition (juce::Point<int> p);

    //==============================================================================
    /** Item ids of the view menu. */
    enum MenuItem
    {
        topDownItem = 1,
        rectangularItem = 2
    };

    /** What choosing an item of the view menu does: 1 gives the top-down view, 2 the
        rectangular view, anything else (0 = dismissed) changes nothing. */
    void menuItemChosen (int itemId);

    /** Where a direction (degrees) is drawn in the current mode, in view pixels. */
    juce::Point<float> directionToPoint (float azimuthDeg, float elevationDeg) const;

    /** Horizontal position of a channel dot in the rectangular view, wrapped into
        [0, w); channel 0 lies at azimuth + width/2, channel 1 at azimuth - width/2. */
    float rectangularChannelX (int channel) const;

    /** v wrapped into [0, w). */
    static float wrapInto (float v, float w);

    bool isTopDown() const noexcept { return rectangularView == 0; }

    //==============================================================================
    juce::Value azimuthValue;    // degrees; the owner binds it to the azimuth parameter
    juce::Value elevationValue;  // degrees; bound to the elevation parameter
    juce::Value widthValue;      // degrees; bound to the width parameter

    juce::Point<float> sourcePosition;       // cache of the last paint, view terms
    juce::Point<float> channelPositions[2];  // cache of the last top-down paint

    int rectangularView = 1;  // 0 = top-down view, 1 = rectangular view

    float widthAtDragStart = 0.0f;      // width when the last ctrl-press began
    float elevationAtDragStart = 0.0f;  // elevation when the last shift-press began

private:
    float getAzimuth() const;
    float getElevation() const;
    float getWidthDegrees() const;

    void showViewMenu();
    void paintTopDown (juce::Graphics& g);
    void paintRectangular (juce::Graphics& g);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SourcePanner)
};
