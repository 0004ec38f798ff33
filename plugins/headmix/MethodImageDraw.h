#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The small diagram of the decode method under the editor's method box, in customBlue:
    0 an omnidirectional circle with a figure-of-eight (cardioid decode), 1 and 2 two
    listening wedges with "IIR" or "FIR" (UHJ super stereo), 3 headphones (binaural).
    Any other method draws nothing. No background: the editor's panel shows through.
    The editor writes shownMethod and repaints; message thread only. */
class MethodImageDraw : public juce::Component
{
public:
    MethodImageDraw() = default;
    ~MethodImageDraw() override;

    void paint (juce::Graphics& g) override;
    void resized() override {}

    int shownMethod = 3;  // written by the editor's timer

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MethodImageDraw)
};
