#pragma once

#include "DisplayGR.h"
#include "DynamicsAudioProcessor.h"
#include "EditorFrame.h"
#include "LumoLookAndFeel.h"
#include "OrderDisplay.h"

#include <memory>

/** The editor both dynamics deliverables show: a fixed 590 x 365 window with the input
    gain slider, the gain-reduction history and the output (make-up) gain slider in the
    upper panel, the threshold, ratio, knee width, attack and release knobs and the
    RMS / Peak switch in the lower panel, the order badge and the logo area at the bottom.

    Every control edits one parameter through an attachment; the editor keeps no setting
    of its own. A 22 ms timer hands the processor's gain change to the display (one point
    per tick, so 256 points span 5.6 s) and shows the detected order.

    The deliverables' editor classes derive from this one and only name the product and
    choose the class of the input-gain caption. Message thread only.
*/
class DynamicsEditor : public juce::AudioProcessorEditor,
                       public juce::Timer
{
public:
    ~DynamicsEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** One tick: a point for the display, the order for the badge (public for tests). */
    void timerCallback() override;

    static constexpr int editorWidth = 590;
    static constexpr int editorHeight = 365;
    static constexpr int timerIntervalMs = 22;

    //==============================================================================
    // For tests.
    juce::Label& getInputGainLabel() noexcept        { return *inputGainLabel; }
    juce::Slider& getInputGainSlider() noexcept      { return inputGainSlider; }
    juce::Label& getThresholdLabel() noexcept        { return thresholdLabel; }
    juce::Slider& getThresholdSlider() noexcept      { return thresholdSlider; }
    juce::Label& getRatioLabel() noexcept            { return ratioLabel; }
    juce::Slider& getRatioSlider() noexcept          { return ratioSlider; }
    juce::Label& getKneeWidthLabel() noexcept        { return kneeWidthLabel; }
    juce::Slider& getKneeWidthSlider() noexcept      { return kneeWidthSlider; }
    juce::Label& getAttackLabel() noexcept           { return attackLabel; }
    juce::Slider& getAttackSlider() noexcept         { return attackSlider; }
    juce::Label& getReleaseLabel() noexcept          { return releaseLabel; }
    juce::Slider& getReleaseSlider() noexcept        { return releaseSlider; }
    juce::Label& getMakeUpGainLabel() noexcept       { return makeUpGainLabel; }
    juce::Slider& getMakeUpGainSlider() noexcept     { return makeUpGainSlider; }
    juce::Slider& getLevelDetectSlider() noexcept    { return levelDetectSlider; }
    juce::Label& getPeakLabel() noexcept             { return peakLabel; }
    juce::Label& getRmsLabel() noexcept              { return rmsLabel; }
    DisplayGR& getGRDisplay() noexcept               { return grDisplay; }
    OrderDisplay& getOrderDisplay() noexcept         { return orderDisplay; }
    juce::Rectangle<int> getTopPanel() const noexcept    { return topPanel; }
    juce::Rectangle<int> getBottomPanel() const noexcept { return bottomPanel; }

protected:
    /** `inputGainCaption`: the caption of the input gain slider (its class differs
        between the deliverables). */
    DynamicsEditor (DynamicsAudioProcessorBase& processor,
                    juce::AudioProcessorValueTreeState& valueTreeState,
                    const juce::String& productName,
                    std::unique_ptr<juce::Label> inputGainCaption);

private:
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;

    void setUpCaption (juce::Label& label, const juce::String& text);
    void setUpControl (juce::Label& label, const juce::String& caption, juce::Slider& slider,
                       std::unique_ptr<SliderAttachment>& attachment, const char* parameterId,
                       juce::Slider::SliderStyle style, const juce::String& suffix, bool fromCentre);

    DynamicsAudioProcessorBase& processor;

    // Constructed before and destroyed after every component it draws.
    LumoLookAndFeel lookAndFeel;
    // Installs it on the editor and as the default look-and-feel, and removes it again.
    qor::EditorFrame frame;

    juce::AudioProcessorValueTreeState& valueTreeState;

    // Each attachment after the slider it binds, so it is destroyed first.
    std::unique_ptr<juce::Label> inputGainLabel;
    juce::Slider inputGainSlider;
    std::unique_ptr<SliderAttachment> inputGainAttachment;
    juce::Label thresholdLabel;
    juce::Slider thresholdSlider;
    std::unique_ptr<SliderAttachment> thresholdAttachment;
    juce::Label ratioLabel;
    juce::Slider ratioSlider;
    std::unique_ptr<SliderAttachment> ratioAttachment;
    juce::Label kneeWidthLabel;
    juce::Slider kneeWidthSlider;
    std::unique_ptr<SliderAttachment> kneeWidthAttachment;
    juce::Label attackLabel;
    juce::Slider attackSlider;
    std::unique_ptr<SliderAttachment> attackAttachment;
    juce::Label releaseLabel;
    juce::Slider releaseSlider;
    std::unique_ptr<SliderAttachment> releaseAttachment;
    juce::Label makeUpGainLabel;
    juce::Slider makeUpGainSlider;
    std::unique_ptr<SliderAttachment> makeUpGainAttachment;
    juce::Slider levelDetectSlider;
    std::unique_ptr<SliderAttachment> levelDetectAttachment;
    juce::Label peakLabel, rmsLabel;

    // The two rounded panels behind the controls: set by resized(), filled by paint().
    juce::Rectangle<int> topPanel, bottomPanel;

    DisplayGR grDisplay;
    OrderDisplay orderDisplay;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DynamicsEditor)
};
