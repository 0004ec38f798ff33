/*
 * Paints a filled box with a centred caption over whatever lies beneath, through a look-and-feel
 * attached on construction and detached before that member is destroyed.
 */
#include "PleaseWaitComponent.h"

PleaseWaitComponent::PleaseWaitComponent()
{
    setLookAndFeel (&lookAndFeel);
}

PleaseWaitComponent::~PleaseWaitComponent()
{
    setLookAndFeel (nullptr);
}

void PleaseWaitComponent::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));

    const auto box = getLocalBounds().toFloat();
    g.setColour (customGrey);
    g.fillRoundedRectangle (box, 4.0f);
    g.setColour (customBlue);
    // The 4-pixel stroke is centred on the bounds; its outer half is clipped.
    g.drawRoundedRectangle (box, 4.0f, 4.0f);

    g.setFont (16.0f);
    g.drawText (text(), getLocalBounds(), juce::Justification::centred, true);
}
