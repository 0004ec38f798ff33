#pragma once

#include "LumoLookAndFeel.h"

/** The overlay that covers the middle of the HRTF panel while a SOFA file is converted:
    a rounded customGrey box outlined in customBlue with "Processing .SOFA file...".
    It has a look-and-feel of its own. Message thread only. */
class PleaseWaitComponent : public juce::Component
{
public:
    PleaseWaitComponent();
    ~PleaseWaitComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override {}

    static const char* text() noexcept { return "Processing .SOFA file... \n"; }

private:
    LumoLookAndFeel lookAndFeel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PleaseWaitComponent)
};
