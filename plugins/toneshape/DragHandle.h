#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class ToneShapeAudioProcessorEditor;

/** The small circle on the equaliser graph that stands for one band: across, the band's
    frequency on the graph's log scale (20 Hz to 20 kHz); up and down, its gain
    (+24 dB at the top, -24 dB at the bottom).

    Gestures: drag sets frequency and gain; with ctrl held, a vertical drag sets Q
    (the graph's full height is 24, up raises it; 0.1 to 24) and the handle stays;
    double-click sets the gain to 0 dB; any click selects the band's tab.

    The handle writes juce::Values that share the processor's band values (and through
    them the parameters' properties in the state tree). After a state restore the
    processor binds its values to the new tree; the handle notices at its next paint or
    click and rebinds its own. It places itself while painting, from the values, so it
    always sits where the stored (snapped) values put it. Drawn white while its band's tab
    is selected, else customBlue.

    Message thread only.
*/
class DragHandle : public juce::Component,
                   private juce::Value::Listener
{
public:
    DragHandle (ToneShapeAudioProcessorEditor& editor, int bandIndex);
    ~DragHandle() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    /** Rebinds the three Values when they no longer share the processor's band values. */
    void checkValueConnection();

    /** Computes posX / posY from the band's frequency and gain and moves the handle
        there (what paint does before drawing). */
    void updatePosition();

    int getBandIndex() const noexcept { return bandIndex; }
    float getPosX() const noexcept { return posX; }
    float getPosY() const noexcept { return posY; }

    juce::Value freqValue, gainValue, qValue;

private:
    void valueChanged (juce::Value&) override;
    void bind();
    void bringValuesUpToDate();

    float posX = 0.0f, posY = 0.0f;  // top-left corner in graph coordinates, from paint
    float qAtMouseDown = 1.0f;       // Q at the last ctrl-press (the band's Q when bound)
    juce::ComponentBoundsConstrainer constrainer;
    int bandIndex;

    const float minLogFreq = std::log (20.0f);
    const float maxLogFreq = std::log (20000.0f);
    const float logFreqRange = maxLogFreq - minLogFreq;
    const float maxGainDb;
    float handleSize = 10.0f;
    float handleRadius = 5.0f;
    const float minFreq = 20.0f, maxFreq = 20000.0f;

    ToneShapeAudioProcessorEditor& editor;
    juce::ComponentDragger dragger;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DragHandle)
};
