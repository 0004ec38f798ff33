#pragma once

#include "EditorFrame.h"
#include "HrtfManager.h"
#include "LumoLookAndFeel.h"
#include "MethodImageDraw.h"
#include "OrderDisplay.h"
#include "PluginProcessor.h"

#include <memory>

/** HeadMix's editor: a fixed 375 x 200 window. On the left the decode-method box above
    the method diagram; under the binaural method also the current set's name and the
    "HRTF" button that opens the HRTF panel (HrtfManager), which covers the whole editor.
    On the right the vertical gain slider with its caption; the order badge in the logo
    area. Two red lines tell of an unsupported sample rate and of a set missing for the
    detected order.

    The 33 ms timer follows the processor: the diagram from the `method` parameter, the
    binaural-only widgets from currentMethod (written at once by the method box, so they
    follow a choice even with the transport stopped).

    Message thread only.
*/
class HeadMixAudioProcessorEditor : public juce::AudioProcessorEditor,
                                    public juce::Timer,
                                    public juce::Button::Listener,
                                    public juce::ComboBox::Listener
{
public:
    HeadMixAudioProcessorEditor (HeadMixAudioProcessor& processor, juce::AudioProcessorValueTreeState& parameters);
    ~HeadMixAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;
    void comboBoxChanged (juce::ComboBox* box) override;
    void buttonClicked (juce::Button* button) override;

    HeadMixAudioProcessor& getHeadMixProcessor() const noexcept { return headMixProcessor; }

    //==============================================================================
    // For tests.
    juce::ComboBox& getMethodBox() noexcept           { return methodBox; }
    juce::Slider& getGainSlider() noexcept            { return gainSlider; }
    juce::Label& getGainLabel() noexcept              { return gainLabel; }
    juce::Label& getCurrentHrtfLabel() noexcept       { return currentHrtfLabel; }
    juce::TextButton& getHrtfButton() noexcept        { return hrtfButton; }
    juce::Label& getSampleRateWarning() noexcept      { return sampleRateWarning; }
    juce::Label& getHrtfWarning() noexcept            { return hrtfWarning; }
    MethodImageDraw& getMethodImage() noexcept        { return methodImage; }
    OrderDisplay& getOrderDisplay() noexcept          { return orderDisplay; }
    HrtfManager& getHrtfManager() noexcept            { return *hrtfManager; }
    juce::Rectangle<int> getGainPanel() const noexcept { return gainPanel; }
    juce::Rectangle<int> getMethodPanel() const;

    static constexpr int editorWidth = 375;
    static constexpr int editorHeight = 200;
    static constexpr int timerIntervalMs = 33;

private:
    HeadMixAudioProcessor& headMixProcessor;
    LumoLookAndFeel lookAndFeel;   // outlives every component below
    qor::EditorFrame frame;        // installs it on the editor only
    juce::AudioProcessorValueTreeState& parameters;

    juce::ComboBox methodBox;
    std::unique_ptr<juce::ComboBoxParameterAttachment> methodAttachment;
    juce::Slider gainSlider;
    std::unique_ptr<juce::SliderParameterAttachment> gainAttachment;
    juce::Label gainLabel;
    juce::Label currentHrtfLabel;
    const int gainColumnWidth = 75;
    juce::Rectangle<int> gainPanel;  // stored by resized(), filled by paint()
    juce::StringArray methodItems;
    MethodImageDraw methodImage;
    OrderDisplay orderDisplay;
    std::unique_ptr<HrtfManager> hrtfManager;
    juce::TextButton hrtfButton;
    juce::Label sampleRateWarning;
    juce::Label hrtfWarning;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HeadMixAudioProcessorEditor)
};
