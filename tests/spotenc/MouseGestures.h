#pragma once

// Synthesised mouse gestures for SpotEnc's component tests: real juce::MouseEvent objects
// handed straight to a component's mouse callbacks (no window, no OS event queue).

#include <juce_gui_basics/juce_gui_basics.h>

namespace spotenc_test
{
    inline const juce::ModifierKeys leftButton { juce::ModifierKeys::leftButtonModifier };
    inline const juce::ModifierKeys rightButton { juce::ModifierKeys::rightButtonModifier };
    inline const juce::ModifierKeys ctrlLeft { juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier };
    inline const juce::ModifierKeys shiftLeft { juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier };

    /** A mouse event on `component` at `position`, for a press that began at `downPosition`. */
    inline juce::MouseEvent makeMouseEvent (juce::Component& component,
                                            juce::Point<float> position,
                                            juce::ModifierKeys mods,
                                            juce::Point<float> downPosition,
                                            int numberOfClicks = 1)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(),
                                 position, mods,
                                 juce::MouseInputSource::defaultPressure,
                                 juce::MouseInputSource::defaultOrientation,
                                 juce::MouseInputSource::defaultRotation,
                                 juce::MouseInputSource::defaultTiltX,
                                 juce::MouseInputSource::defaultTiltY,
                                 &component, &component, now,
                                 downPosition, now, numberOfClicks,
                                 position != downPosition);
    }

    inline void press (juce::Component& c, juce::Point<float> at, juce::ModifierKeys mods = leftButton)
    {
        c.mouseDown (makeMouseEvent (c, at, mods, at));
    }

    /** Press at `from`, drag through `to` (one drag event), release there. */
    inline void drag (juce::Component& c, juce::Point<float> from, juce::Point<float> to,
                      juce::ModifierKeys mods = leftButton)
    {
        c.mouseDown (makeMouseEvent (c, from, mods, from));
        c.mouseDrag (makeMouseEvent (c, to, mods, from));
        c.mouseUp (makeMouseEvent (c, to, mods.withoutMouseButtons(), from));
    }

    /** The events of a double-click at `at`: two presses, then the double-click. */
    inline void doubleClick (juce::Component& c, juce::Point<float> at)
    {
        c.mouseDown (makeMouseEvent (c, at, leftButton, at, 1));
        c.mouseUp (makeMouseEvent (c, at, {}, at, 1));
        c.mouseDown (makeMouseEvent (c, at, leftButton, at, 2));
        c.mouseUp (makeMouseEvent (c, at, {}, at, 2));
        c.mouseDoubleClick (makeMouseEvent (c, at, leftButton, at, 2));
    }
}
