/*
 * Paints the light in three layers on the same bounds: a black disc, blue whose opacity follows
 * isOn, then the black rim.
 */
#include "OnOffLight.h"

#include "Palette.h"

juce::Rectangle<float> OnOffLight::getDiscBounds() const
{
    const auto width = (float) getWidth(), height = (float) getHeight();
    // A 70 by 25 component gives d = 20 at (25, 2.5).
    const float d = 0.8f * juce::jmin (width, height);
    return { (width - d) / 2.0f, (height - d) / 2.0f, d, d };
}

void OnOffLight::paint (juce::Graphics& g)
{
    const auto disc = getDiscBounds();

    g.setColour (juce::Colours::black);
    g.fillEllipse (disc);

    g.setColour (customBlue.withAlpha (isOn ? 1.0f : 0.0f));
    g.fillEllipse (disc);

    g.setColour (juce::Colours::black);
    g.drawEllipse (disc, 2.0f);
}
