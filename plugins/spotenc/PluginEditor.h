#pragma once

#include "EditorFrame.h"
#include "LumoLookAndFeel.h"
#include "PluginProcessor.h"
#include "Slider_reverse.h"
#include "SourcePanner.h"

#include <array>
#include <memory>

/** SpotEnc's editor: a fixed 490 x 375 window with the source view at the
    top left, the elevation slider beside it, the azimuth and width sliders below it and
    the order slider at the bottom right, above the suite's logo area (no order badge:
    SpotEnc's input is not ambisonic).

    The sliders are attached to the parameters; the source view's Values refer to the
    same parameters' tree values. The 33 ms timer repaints the view (it does not listen
    to its Values) and stores its mode in the state property `topDownView`.

    Message thread only.
*/
class SpotEncAudioProcessorEditor : public juce::AudioProcessorEditor,
                                    public juce::Timer
{
public:
    SpotEncAudioProcessorEditor (SpotEncAudioProcessor& processor,
                                 juce::AudioProcessorValueTreeState& parameters);
    ~SpotEncAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    //==============================================================================
    // For tests (and anyone who needs to find a child without searching).
    SourcePanner& getSourcePanner() noexcept        { return sourcePanner; }
    juce::Slider& getAzimuthSlider() noexcept       { return azimuthSlider; }
    juce::Slider& getElevationSlider() noexcept     { return elevationSlider; }
    juce::Slider& getWidthSlider() noexcept         { return widthSlider; }
    juce::Slider& getOrderSlider() noexcept         { return orderSlider; }
    juce::Label& getAzimuthLabel() noexcept         { return azimuthLabel; }
    juce::Label& getElevationLabel() noexcept       { return elevationLabel; }
    juce::Label& getWidthLabel() noexcept           { return widthLabel; }
    juce::Label& getOrderLabel() noexcept           { return orderLabel; }
    LumoLookAndFeel& getLumoLookAndFeel() noexcept  { return lookAndFeel; }

    juce::Rectangle<int> getTopPanel() const noexcept   { return topPanel; }
    juce::Rectangle<int> getAnglePanel() const noexcept { return anglePanel; }
    juce::Rectangle<int> getOrderPanel() const noexcept { return orderPanel; }

    /** What the timer does every 33 ms (public so a test need not wait for it). */
    void timerCallback() override;

    static constexpr int editorWidth = 490;
    static constexpr int editorHeight = 375;
    static constexpr int timerIntervalMs = 33;

private:
    /** Makes the source view's Values refer to the current parameter tree. */
    void bindSourcePanner();

    // First member: constructed before and destroyed after every component it draws.
    LumoLookAndFeel lookAndFeel;
    // Installs it on the editor and as the default, and removes it again.
    qor::EditorFrame frame;

    SpotEncAudioProcessor& audioProcessor;
    juce::AudioProcessorValueTreeState& parameters;

    /** The state tree the source view's Values were bound to; a restore replaces
        parameters.state with a new tree, after which the view is bound again. */
    juce::ValueTree boundState;

    Slider_reverse azimuthSlider;  // +180 at the left end, -180 at the right end
    juce::Label azimuthLabel;
    juce::Slider elevationSlider;
    juce::Label elevationLabel;
    juce::Slider widthSlider;
    juce::Label widthLabel;
    juce::Slider orderSlider;
    juce::Label orderLabel;

    // Azimuth, elevation, width, order; after the sliders, so destroyed before them.
    std::array<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>, 4> sliderAttachments;

    // Rounded panels: stored by resized(), filled in customGrey by paint().
    juce::Rectangle<int> orderPanel, anglePanel, topPanel;

    SourcePanner sourcePanner;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpotEncAudioProcessorEditor)
};
