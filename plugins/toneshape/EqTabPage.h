#pragma once

#include "EditorFrame.h"
#include "LumoLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

/** A horizontal slider whose value text has at most one decimal place: one digit after
    the point when the slider shows decimals and |v| > 0.1, otherwise the value rounded to
    a whole number (halves to even); then the value suffix. It replaces any value-to-text
    function (so a parameter attachment's text is not used for the box); typed text still
    goes through the slider's text-to-value function. */
class Slider_1dp : public juce::Slider
{
public:
    Slider_1dp() = default;
    ~Slider_1dp() override = default;

    juce::String getTextFromValue (double value) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Slider_1dp)
};

/** The controls of one ToneShape band, shown as the band's tab: gain, frequency and Q
    sliders with captions on their left, a "Bypass" toggle and the filter-type box.

    The editor creates the page, then its attachments (in the order gain, frequency, Q,
    bypass, type), which bring the parameters' ranges and values into the controls. The
    page lays its controls out while painting, from its bounds as the tabbed component
    places them, and draws nothing itself, so the editor's rounded panel shows through.

    Message thread only.
*/
class EqTabPage : public juce::Component
{
public:
    EqTabPage();
    ~EqTabPage() override;

    void paint (juce::Graphics&) override;
    void resized() override {}

    /** Places the controls from the page's bounds (what paint does). */
    void layOutControls();

    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    using ComboBoxAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;

    /** Filter types in type order (item ID = type value + 1). */
    static const juce::StringArray& getTypeNames();

private:
    // The page's own look-and-feel, installed on the page and on typeBox; declared first
    // so it outlives every control, and uninstalled by `frame` first thing.
    LumoLookAndFeel lookAndFeel;
    qor::EditorFrame frame;

public:
    Slider_1dp gainSlider;  // dB, filled from 0
    Slider_1dp freqSlider;  // Hz
    Slider_1dp qSlider;
    juce::ToggleButton bypassButton;
    juce::ComboBox typeBox;

    // Created by the editor; after the controls, so destroyed before them.
    std::unique_ptr<SliderAttachment> gainAttachment, freqAttachment, qAttachment;
    std::unique_ptr<ButtonAttachment> bypassAttachment;
    std::unique_ptr<ComboBoxAttachment> typeAttachment;

    juce::Label gainLabel, freqLabel, qLabel;

    static constexpr float labelWidth = 90.0f;  // the caption column

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EqTabPage)
};
