#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

/** The plot of the gain-reduction display: the last numPoints gain changes as a trace,
    oldest on the left, 0 dB on the top edge and -rangeDb on the bottom edge, over a black
    field with numDivisions - 1 grid lines. A right click offers four scales
    (-30, -24, -12 and -6 dB at the bottom edge). Message thread only. */
class MainGRDisplay : public juce::Component
{
public:
    MainGRDisplay();
    ~MainGRDisplay() override;

    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override {}

    /** Appends one value (dB) and rebuilds the trace; repaints. */
    void push (float gainChangeDb);

    /** What choosing menu item `itemId` does: 1 to 4 select a scale, anything else (0:
        the menu was dismissed) keeps the current one. The trace takes the new scale
        with the next value pushed; the frame's timer repaints the grid. */
    void chooseScale (int itemId);

    struct Scale { const char* text; float rangeDb, dbPerDivision; };
    static constexpr Scale scales[] = { { "-30 dB", 30.0f, 6.0f },
                                        { "-24 dB", 24.0f, 6.0f },
                                        { "-12 dB", 12.0f, 3.0f },
                                        { "-6 dB",  6.0f,  2.0f } };

    juce::Path path;                  // the trace; empty until the first value arrives
    int numPoints = 256;              // values kept
    float dbPerDivision = 3.0f;       // dB between grid lines and between side labels
    std::vector<float> history;       // last numPoints values in dB, oldest first
    std::vector<float> scaledHistory; // history as y positions in pixels
    float rangeDb = 12.0f;            // dB at the bottom edge, as a positive number
    int gridStartX = 0, gridEndX = 0; // horizontal extent of the grid lines (set by paint)
    int numDivisions = 4;             // roundToInt (rangeDb / dbPerDivision)

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainGRDisplay)
};

//==============================================================================
/** The gain-reduction display of both dynamics editors: the plot, "0" and the scale's
    dB labels on both sides, the title "Gain reduction (dB)" below. The editor feeds it
    one value per tick of its timer with updateGR(); the display repaints itself every
    33 ms. Message thread only; it never touches the processor. */
class DisplayGR : public juce::Component,
                  private juce::Timer
{
public:
    DisplayGR();
    ~DisplayGR() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Appends one gain change in dB (0 or below) to the history. */
    void updateGR (float gainChangeDb);

    /** Where the plot goes inside a frame of this size: above the title strip, less 25 px
        on the left and right and 10 px at the top; never negative. */
    static juce::Rectangle<int> plotBounds (int width, int height);

    static constexpr int repaintIntervalMs = 33;

    MainGRDisplay plot;

private:
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DisplayGR)
};
