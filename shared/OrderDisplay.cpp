#include "OrderDisplay.h"

#include "EmbeddedResources.h"

OrderDisplay::OrderDisplay()
{
    // The image cache hands out a shared image; multiplyAllAlphas on it would darken the
    // cached copy again with every badge made. Work on a private copy instead.
    const auto cached = qor::resources::getOrderBadgeImage();

    if (cached.isValid())
    {
        badgeImage = cached.createCopy();
        badgeImage.multiplyAllAlphas (0.8f);
    }

    orderFont = juce::Font (qor::resources::createBoldTypeface()).withHeight (25.0f);
}

OrderDisplay::~OrderDisplay() = default;

void OrderDisplay::paint (juce::Graphics& g)
{
    if (badgeImage.isValid())
        g.drawImageTransformed (badgeImage,
                                juce::AffineTransform::scale ((float) getWidth() / (float) badgeImage.getWidth(),
                                                              (float) getHeight() / (float) badgeImage.getHeight()));

    g.setFont (orderFont);
    g.setColour (juce::Colours::white);
    g.drawText (juce::String (shownOrder), getLocalBounds(), juce::Justification::centred, false);
}

bool OrderDisplay::showOrder (int order)
{
    if (order == shownOrder)
        return false;

    shownOrder = order;
    repaint();
    return true;
}
