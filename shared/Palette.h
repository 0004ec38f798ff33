#pragma once

#include <juce_graphics/juce_graphics.h>

/** The suite's five palette colours (ARGB). Every editor and widget of the suite
    includes this header; the look-and-feel's colour table is built from them.

    Derived shades that the editors use (juce::Colour::darker / brighter):
      editor background   = customGrey.darker (0.3f)        -> 0xff323232
      text-button on       = customGrey.darker (0.2f)        -> 0xff373737
      list-box background  = customGrey.darker (0.4f)        -> 0xff2f2f2f
      disabled accent      = customBlue.darker (0.4f)        -> 0xff009898
*/
inline const juce::Colour customBaseGrey   { 0xff424242 }; // same value as customGrey
inline const juce::Colour customGrey       { 0xff424242 }; // panels, buttons, menus, text-editor background
inline const juce::Colour customBlue       { 0xff00d6d6 }; // accent: thumbs, value tracks, highlights, maker word
inline const juce::Colour customLightGrey  { 0xff787878 }; // outlines, background track, secondary text
inline const juce::Colour customBrightGrey { 0xffe4e4e4 }; // text
