/*
 * Turns a stream of gain changes into a scrolling trace with a labelled dB grid. Each value passes
 * from the frame to the plot, which shifts its history, converts it to pixel heights and rebuilds
 * the path that the next paint strokes. The frame draws its labels from the plot's division count
 * and dB step, so both follow a scale picked from the plot's menu. The frame's timer repaints
 * regardless of whether new values arrive.
 */
#include "DisplayGR.h"

#include "Palette.h"

// The history starts full of 0 dB, so the trace lies on the top edge until values scroll in.
// Sizing it here relies on numPoints being declared before history, since members are initialised
// in declaration order.
MainGRDisplay::MainGRDisplay()
    : history ((size_t) numPoints, 0.0f)
{
}

MainGRDisplay::~MainGRDisplay() = default;

void MainGRDisplay::push (float gainChangeDb)
{
    // Rotating left by one brings the oldest value to the end, where the new one overwrites it, so
    // the length stays at numPoints.
    std::rotate (history.begin(), history.begin() + 1, history.end());
    history.back() = gainChangeDb;

    // 0 dB on the top edge, -rangeDb on the bottom edge; lower values fall below the plot
    // and are clipped by it.
    const float height = (float) getHeight();
    // The factor is negative because gain changes are 0 or below while y grows downwards: at 200
    // px and 12 dB, -6 dB lands at y = 100.
    const float factor = -height * (1.0f / rangeDb);
    // The dB values stay untouched in history, so after a scale change the next push redraws the
    // old points in the new scale too.
    scaledHistory = history;

    for (auto& y : scaledHistory)
        y *= factor;

    // The first line starts at the top-left corner, as a line added to an empty path does.
    path.clear();
    path.startNewSubPath (0.0f, 0.0f);
    const float width = (float) getWidth();

    // Dividing by numPoints - 1 puts the last of the points exactly on the right edge.
    for (int j = 0; j < numPoints; ++j)
        path.lineTo ((float) j * width / (float) (numPoints - 1), scaledHistory[(size_t) j]);

    repaint();
}

void MainGRDisplay::chooseScale (int itemId)
{
    if (itemId >= 1 && itemId <= (int) std::size (scales))
    {
        rangeDb = scales[itemId - 1].rangeDb;
        dbPerDivision = scales[itemId - 1].dbPerDivision;
    }

    numDivisions = juce::roundToInt (rangeDb / dbPerDivision);
}

void MainGRDisplay::mouseDown (const juce::MouseEvent& e)
{
    if (! e.mods.isRightButtonDown())
        return;

    juce::PopupMenu menu;

    // Ids start at 1 because JUCE reports a dismissed menu as 0.
    for (int i = 0; i < (int) std::size (scales); ++i)
        menu.addItem (i + 1, scales[i].text);

    // The menu returns at once and answers later, when the editor may already be closed; the safe
    // pointer is then null and the choice is dropped.
    menu.showMenuAsync (juce::PopupMenu::Options(),
                        [safeThis = juce::Component::SafePointer<MainGRDisplay> (this)] (int result)
                        {
                            if (safeThis != nullptr)
                                safeThis->chooseScale (result);
                        });
}

void MainGRDisplay::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);

    const auto lineColour = customBlue.brighter (0.7f);
    g.setColour (lineColour);

    gridStartX = 0;
    gridEndX = getWidth();
    const float height = (float) getHeight();

    for (int i = 1; i < numDivisions; ++i)
    {
        const float y = height * ((float) i * dbPerDivision / rangeDb);
        g.drawLine ((float) gridStartX, y, (float) gridEndX, y, 0.5f);
    }

    g.drawRect (getLocalBounds(), 1);

    g.setColour (customBlue);
    g.strokePath (path, juce::PathStrokeType (2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

//==============================================================================
DisplayGR::DisplayGR()
{
    addAndMakeVisible (plot);
    startTimer (repaintIntervalMs);
}

DisplayGR::~DisplayGR()
{
    stopTimer();
}

juce::Rectangle<int> DisplayGR::plotBounds (int w, int h)
{
    // Each margin is capped by the space left, so a small frame gives an empty plot, not a
    // negative one: 300 x 200 yields 250 x 165, while 40 x 30 yields 0 x 0.
    const int m = juce::jmin (h, 25);
    const int x = juce::jmin (w, 25);
    const int y = juce::jmin (h - m, 10);
    return { x, y, (w - x) - juce::jmin (w - x, 25), (h - m) - y };
}

void DisplayGR::resized()
{
    plot.setBounds (plotBounds (getWidth(), getHeight()));
}

void DisplayGR::updateGR (float gainChangeDb)
{
    plot.push (gainChangeDb);
}

void DisplayGR::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    const int m = juce::jmin (h, 25);

    g.setColour (juce::Colours::white);
    g.drawText ("Gain reduction (dB)", 0, h - m, w, m, juce::Justification::centred, false);

    g.drawText ("0", w - 25, -5, 25, 30, juce::Justification::centred, false);
    g.drawText ("0", 0, -5, 25, 30, juce::Justification::centred, false);

    // One label per grid line, centred on its height; the last sits on the bottom edge.
    if (plot.numDivisions > 0)
    {
        const int step = juce::roundToInt ((float) (h - m - 10) / (float) plot.numDivisions);

        for (int j = 1; j <= plot.numDivisions; ++j)
        {
            // The plot starts at y = 10 and the text box is 30 high, so its top is 10 + j * step -
            // 15. With h = 235 and four divisions, step is 50 and the first label is centred on y
            // = 60.
            const int y = juce::roundToInt ((float) (j * step) - 5.0f);
            const auto text = "-" + juce::String ((int) ((float) j * plot.dbPerDivision));
            g.drawText (text, w - 25, y, 25, 30, juce::Justification::centred, false);
            g.drawText (text, 0, y, 25, 30, juce::Justification::centred, false);
        }
    }
}

void DisplayGR::timerCallback()
{
    // Invalidating the frame also redraws the plot inside it, which is how a newly chosen scale
    // appears although chooseScale() does not repaint.
    repaint();
}
