#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A small round light: a black disc with a black rim, filled in the suite's blue while
    on. Its owner writes isOn and repaints. Message thread only. */
class OnOffLight : public juce::Component
{
public:
    OnOffLight() = default;
    ~OnOffLight() override = default;

    void paint (juce::Graphics& g) override;
    void resized() override {}

    /** The disc: 0.8 of the smaller side, centred. */
    juce::Rectangle<float> getDiscBounds() const;

    bool isOn = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OnOffLight)
};
