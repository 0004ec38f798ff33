#include "LevelMeter.h"

#include <cmath>

LevelMeter::LevelMeter()
{
    setOpaque (true);
}

LevelMeter::~LevelMeter()
{
    setLookAndFeel (nullptr);
}

void LevelMeter::setLevel (float levelDb)
{
    // Equal values (NaN never equals anything) need no repaint.
    if (hasLevel && levelDb == level)
        return;

    hasLevel = true;
    level = levelDb;
    levelProportion = std::max (0.0f, (levelDb - minLevel) / std::abs (minLevel));

    // A NaN level draws as the bottom of the scale.
    if (std::isnan (levelProportion))
        levelProportion = 0.0f;

    repaint();
}

void LevelMeter::paint (juce::Graphics& g)
{
    const auto width = (float) getWidth();
    const auto height = (float) getHeight();
    const float p = levelProportion;

    g.fillAll (juce::Colours::black.brighter (0.1f));

    g.setColour (fillColour);

    if (drawFromTop)
        g.fillRect (0.0f, 0.0f, width, std::max (0.0f, (1.0f - p) * height));
    else
        g.fillRect (0.0f, height - p * height, width, p * height);

    // Marks every scaleStep dB from the top; none on the bottom edge.
    g.setColour (scaleColour);
    g.setFont (11.0f);

    const float spacing = height / std::abs (minLevel) * scaleStep;

    if (! (spacing > 0.0f) || ! (height > spacing))
        return;

    float number = scaleStep;

    for (float y = spacing; y < height; y += spacing, number += scaleStep)
        g.drawText ("- " + juce::String ((double) number) + " -",
                    0, (int) y - 7, getWidth(), 15, juce::Justification::centred, true);
}
