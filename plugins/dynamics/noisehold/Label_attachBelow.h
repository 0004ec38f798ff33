#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A label that, once attached to a component (attachToComponent), keeps itself directly
    below it: the component's width, the label font's height (rounded), 5 px under the
    component's bottom edge. The framework's own placement is above or to the left.
    Message thread only. */
class Label_attachBelow : public juce::Label
{
public:
    Label_attachBelow() = default;
    ~Label_attachBelow() override;

    void componentMovedOrResized (juce::Component& component, bool wasMoved, bool wasResized) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Label_attachBelow)
};
