#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The order badge of the logo area: the embedded badge picture,
    stretched to the component's bounds, with the detected ambisonic order written over
    it in white (embedded bold display typeface, height 25, centred on the whole badge).

    Editors place it at (10, editor height - logoAreaHeight + 5, 30, 30)
    (qor::EditorFrame::getOrderDisplayBounds) and write the processor's `currentOrder`
    into it from their timer with showOrder(), which repaints only on a change.

    Message thread only; the badge never reads the processor itself.
*/
class OrderDisplay : public juce::Component
{
public:
    OrderDisplay();
    ~OrderDisplay() override;

    void paint (juce::Graphics&) override;
    void resized() override {}

    /** Stores `order` in shownOrder and repaints, but only when it differs from what is
        shown; returns true when it did. This is the editor timer's frame step. */
    bool showOrder (int order);

    /** The badge's own copy of the embedded picture, every alpha multiplied by 0.8. */
    juce::Image badgeImage;

    /** The order drawn on the badge; 1 at construction. Written only by the owning
        editor's timer (message thread); repaint after writing it directly. */
    int shownOrder = 1;

    /** Embedded bold display typeface, height 25. */
    juce::Font orderFont;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OrderDisplay)
};
