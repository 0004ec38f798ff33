#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "Palette.h"

/** A vertical bar meter with a dB scale: 0 dB at the top edge, minLevel at the bottom.

    The owner sets scaleColour, fillColour, minLevel (negative) and drawFromTop once after
    construction and then feeds levels in dB with setLevel() from its timer. The bar
    stands on the bottom edge, or with drawFromTop hangs from the top edge down to the
    level (a gain-reduction display: 0 dB draws no bar). Scale marks every scaleStep dB
    from the top, labelled "- 6 -", "- 12 -", ...

    Opaque: paint() covers every pixel. Message thread only; holds no reference to the
    processor.
*/
class LevelMeter : public juce::Component
{
public:
    LevelMeter();
    ~LevelMeter() override;

    void paint (juce::Graphics&) override;
    void resized() override {}

    /** Stores the level and repaints, but only when it differs from the last one (a NaN
        always counts as different) or on the first call. */
    void setLevel (float levelDb);

    float getLevel() const noexcept { return level; }
    float getLevelProportion() const noexcept { return levelProportion; }

    juce::Colour scaleColour = customGrey;  // scale texts
    juce::Colour fillColour = customBlue;   // the bar
    float scaleStep = 6.0f;                 // dB between two scale marks
    float minLevel = -60.0f;                // dB at the bottom edge; negative
    bool drawFromTop = false;               // the bar hangs from the top edge

private:
    float level = 0.0f;                     // dB, the level of the last setLevel
    bool hasLevel = false;                  // false until the first setLevel
    float levelProportion = 0.0f;           // share of the height the level reaches (may exceed 1)

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LevelMeter)
};
