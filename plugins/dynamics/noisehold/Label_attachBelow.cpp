/*
 * Recomputes the label's bounds whenever the component it follows moves or changes size, in place
 * of juce::Label's own placement.
 */
#include "Label_attachBelow.h"

Label_attachBelow::~Label_attachBelow() = default;

void Label_attachBelow::componentMovedOrResized (juce::Component& component, bool, bool)
{
    const auto labelFont = getLookAndFeel().getLabelFont (*this);
    setSize (component.getWidth(), juce::roundToInt (labelFont.getHeight()));
    // A component at y 100 with height 50 puts the label at y 155.
    setTopLeftPosition (component.getX(), component.getY() + component.getHeight() + 5);
}
