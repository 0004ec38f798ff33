#pragma once

#include "EditorFrame.h"
#include "EqGraph.h"
#include "EqTabPage.h"
#include "LumoLookAndFeel.h"
#include "OrderDisplay.h"
#include "PluginProcessor.h"

#include <memory>

/** ToneShape's editor: a fixed 450 x 500 window with the response graph at the top, the
    band pages in a tabbed component below it (tab bar at the bottom, tabs "1" to "8"),
    the output-gain row, the order badge and the logo area.

    Its 33 ms timer keeps the graph current whether or not audio runs: it designs the
    bands' sets with the same pure function the audio thread uses (BandDesign) from the
    parameters, multiplies their magnitudes at the processor's 200 response frequencies,
    collects finished analyser frames and rebuilds the graph's paths. While the editor
    exists the processor feeds its analysers.

    Message thread only.
*/
class ToneShapeAudioProcessorEditor : public juce::AudioProcessorEditor,
                                      public juce::Timer
{
public:
    ToneShapeAudioProcessorEditor (ToneShapeAudioProcessor& processor,
                                   juce::AudioProcessorValueTreeState& parameters);
    ~ToneShapeAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** What the timer does every 33 ms (public so a test need not wait for it). */
    void timerCallback() override;

    //==============================================================================
    ToneShapeAudioProcessor& getProcessor() noexcept        { return processor; }
    juce::Rectangle<int> getGraphArea() const noexcept      { return graphArea; }
    juce::Rectangle<int> getTabPanel() const noexcept       { return tabPanel; }
    juce::TabbedComponent& getTabs() noexcept               { return tabs; }
    EqGraph& getGraph() noexcept                            { return *eqGraph; }
    EqTabPage& getPage (int band) noexcept                  { return *pages[band]; }
    juce::Slider& getGainSlider() noexcept                  { return gainSlider; }
    juce::Label& getGainLabel() noexcept                    { return gainLabel; }
    OrderDisplay& getOrderDisplay() noexcept                { return orderDisplay; }
    LumoLookAndFeel& getLumoLookAndFeel() noexcept          { return lookAndFeel; }

    static constexpr int editorWidth = 450;
    static constexpr int editorHeight = 500;
    static constexpr int timerIntervalMs = 33;

private:
    void computeResponse();

    ToneShapeAudioProcessor& processor;
    juce::Rectangle<int> graphArea;  // the graph's bounds; the handles read its size

    // Before every component it draws, after them in destruction; `frame` installs it on
    // the editor (and gainSlider) and takes it off again first thing in the destructor.
    LumoLookAndFeel lookAndFeel;
    qor::EditorFrame frame;

    juce::TabbedComponent tabs { juce::TabbedButtonBar::TabsAtBottom };
    juce::AudioProcessorValueTreeState& valueTreeState;
    juce::Rectangle<int> tabPanel;  // the rounded panel behind the tabs

    std::unique_ptr<EqGraph> eqGraph;
    juce::Slider gainSlider;
    juce::Label gainLabel;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> gainAttachment;

    // After `tabs`: the pages go first; the tabbed component only shows them.
    juce::OwnedArray<EqTabPage> pages;
    OrderDisplay orderDisplay;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ToneShapeAudioProcessorEditor)
};
