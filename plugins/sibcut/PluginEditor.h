#pragma once

#include "EditorFrame.h"
#include "LevelMeter.h"
#include "LumoLookAndFeel.h"
#include "OrderDisplay.h"
#include "PluginProcessor.h"
#include "Slider_reverse.h"

#include <memory>

/** SibCut's editor: a fixed 350 x 405 window.

    The band-level meter stands on the left edge, the gain-reduction meter hangs on the
    right edge; between them the "De-esser" panel (band centre and width, threshold, ratio,
    attack, release and the monitor switch) above the "Virtual Microphone" panel (azimuth,
    elevation, focus); the order badge and the logo area along the bottom.

    A 33 ms timer shows the processor's smoothed band level and compressor gain in dB
    and its detected order; the meters and the badge repaint only when their value changed.

    Message thread only.
*/
class SibCutAudioProcessorEditor : public juce::AudioProcessorEditor,
                                   public juce::Timer
{
public:
    SibCutAudioProcessorEditor (SibCutAudioProcessor& processor,
                                juce::AudioProcessorValueTreeState& parameters);
    ~SibCutAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** What the timer does every 33 ms (public so a test need not wait for it). */
    void timerCallback() override;

    /** 20 log10 of a linear value, never below -100 dB; -100 dB for 0 or less. */
    static float toDecibels (float linear) noexcept;

    //==============================================================================
    // For tests.
    juce::Slider& getAzimuthSlider() noexcept    { return azimuthSlider; }
    juce::Slider& getElevationSlider() noexcept  { return elevationSlider; }
    juce::Slider& getFocusSlider() noexcept      { return focusSlider; }
    juce::Slider& getBandCentreSlider() noexcept { return bandCentreSlider; }
    juce::Slider& getBandWidthSlider() noexcept  { return bandWidthSlider; }
    juce::Slider& getThresholdSlider() noexcept  { return thresholdSlider; }
    juce::Slider& getRatioSlider() noexcept      { return ratioSlider; }
    juce::Slider& getAttackSlider() noexcept     { return attackSlider; }
    juce::Slider& getReleaseSlider() noexcept    { return releaseSlider; }
    juce::Label& getAzimuthLabel() noexcept      { return azimuthLabel; }
    juce::Label& getElevationLabel() noexcept    { return elevationLabel; }
    juce::Label& getFocusLabel() noexcept        { return focusLabel; }
    juce::Label& getBandCentreLabel() noexcept   { return bandCentreLabel; }
    juce::Label& getBandWidthLabel() noexcept    { return bandWidthLabel; }
    juce::Label& getThresholdLabel() noexcept    { return thresholdLabel; }
    juce::Label& getRatioLabel() noexcept        { return ratioLabel; }
    juce::Label& getAttackLabel() noexcept       { return attackLabel; }
    juce::Label& getReleaseLabel() noexcept      { return releaseLabel; }
    juce::ToggleButton& getMonitorButton() noexcept { return monitorButton; }
    juce::Label& getMicTitle() noexcept          { return micTitle; }
    juce::Label& getSibilanceTitle() noexcept    { return sibilanceTitle; }
    LevelMeter& getReductionMeter() noexcept     { return reductionMeter; }
    LevelMeter& getBandMeter() noexcept          { return bandMeter; }
    OrderDisplay& getOrderDisplay() noexcept     { return orderDisplay; }
    LumoLookAndFeel& getLumoLookAndFeel() noexcept { return lookAndFeel; }
    juce::Rectangle<int> getMicPanel() const noexcept       { return micPanel; }
    juce::Rectangle<int> getSibilancePanel() const noexcept { return sibilancePanel; }

    static constexpr int editorWidth = 350;
    static constexpr int contentHeight = 365;  // above the logo area
    static constexpr int timerIntervalMs = 33;

private:
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;

    void setUpControl (juce::Slider& slider, std::unique_ptr<SliderAttachment>& attachment,
                       juce::Label& label, const char* parameterId, const juce::String& caption,
                       juce::Slider::SliderStyle style, int textBoxWidth, const juce::String& suffix);

    // First member: constructed before and destroyed after every component it draws.
    LumoLookAndFeel lookAndFeel;
    // Installs it on the editor and as the default, and removes it again.
    qor::EditorFrame frame;

    juce::AudioProcessorValueTreeState& valueTreeState;

    // Each attachment after its slider, so that it goes first.
    Slider_reverse azimuthSlider;  // 0 up, +90 to the left, -90 to the right
    std::unique_ptr<SliderAttachment> azimuthAttachment;
    juce::Label azimuthLabel;
    juce::Slider elevationSlider;
    std::unique_ptr<SliderAttachment> elevationAttachment;
    juce::Label elevationLabel;
    juce::Slider focusSlider;
    std::unique_ptr<SliderAttachment> focusAttachment;
    juce::Label focusLabel;
    juce::Slider bandCentreSlider;
    std::unique_ptr<SliderAttachment> bandCentreAttachment;
    juce::Label bandCentreLabel;
    juce::Slider bandWidthSlider;
    std::unique_ptr<SliderAttachment> bandWidthAttachment;
    juce::Label bandWidthLabel;
    juce::Slider thresholdSlider;
    std::unique_ptr<SliderAttachment> thresholdAttachment;
    juce::Label thresholdLabel;
    juce::Slider ratioSlider;
    std::unique_ptr<SliderAttachment> ratioAttachment;
    juce::Label ratioLabel;
    juce::Slider attackSlider;
    std::unique_ptr<SliderAttachment> attackAttachment;
    juce::Label attackLabel;
    juce::Slider releaseSlider;
    std::unique_ptr<SliderAttachment> releaseAttachment;
    juce::Label releaseLabel;

    juce::ToggleButton monitorButton;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> monitorAttachment;

    // Panel titles: not children; resized() places them and paint() draws their text.
    juce::Label micTitle { {}, "Virtual Microphone" };
    juce::Label sibilanceTitle { {}, "De-esser" };

    // Rounded panels: stored by resized(), filled in customGrey by paint().
    juce::Rectangle<int> micPanel, sibilancePanel;

    LevelMeter reductionMeter;  // right edge: 0..20 dB of reduction, hanging from the top
    LevelMeter bandMeter;       // left edge: band level -60..0 dB

    SibCutAudioProcessor& processor;
    OrderDisplay orderDisplay;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SibCutAudioProcessorEditor)
};
