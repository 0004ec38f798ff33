#pragma once

#include "DelayTabPage.h"
#include "EditorFrame.h"
#include "LumoLookAndFeel.h"
#include "OrderDisplay.h"
#include "PluginProcessor.h"

#include <memory>

/** EchoField's editor: a fixed 475 x 370 window with the dry and wet gain sliders on
    the left, one tab page per tap on the right (tab bar at the bottom, tabs "1" to "5"),
    the order badge at the bottom left and the suite's logo area along the bottom.

    Every control is attached to a parameter; the editor keeps no setting of its own
    (the selected tab is forgotten on closing: the first tab is selected on opening).
    The 33 ms timer shows the detected input order.

    Message thread only.
*/
class EchoFieldAudioProcessorEditor : public juce::AudioProcessorEditor,
                                      public juce::Timer
{
public:
    EchoFieldAudioProcessorEditor (EchoFieldAudioProcessor& processor,
                                   juce::AudioProcessorValueTreeState& parameters);
    ~EchoFieldAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** What the timer does every 33 ms (public so a test need not wait for it). */
    void timerCallback() override;

    //==============================================================================
    // For tests.
    juce::TabbedComponent& getTabs() noexcept          { return tabs; }
    DelayTabPage& getPage (int tap) noexcept           { return *pages[tap]; }
    int getNumPages() const noexcept                   { return pages.size(); }
    juce::Slider& getDrySlider() noexcept              { return drySlider; }
    juce::Slider& getWetSlider() noexcept              { return wetSlider; }
    juce::Label& getDryLabel() noexcept                { return dryLabel; }
    juce::Label& getWetLabel() noexcept                { return wetLabel; }
    OrderDisplay& getOrderDisplay() noexcept           { return orderDisplay; }
    juce::Rectangle<int> getDryWetPanel() const        { return dryWetPanel; }
    juce::Rectangle<int> getTabPanel() const           { return tabPanel; }

    static constexpr int editorWidth = 475;
    static constexpr int editorHeight = 370;
    static constexpr int timerIntervalMs = 33;

private:
    // First member: constructed before and destroyed after every component it draws.
    LumoLookAndFeel lookAndFeel;
    // Installs it on the editor only (not as the default), and removes it again.
    qor::EditorFrame frame;

    EchoFieldAudioProcessor& processor;
    juce::AudioProcessorValueTreeState& valueTreeState;

    juce::TabbedComponent tabs { juce::TabbedButtonBar::TabsAtBottom };
    juce::Slider drySlider, wetSlider;
    juce::Label dryLabel, wetLabel;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> dryAttachment, wetAttachment;

    static constexpr int sliderWidth = 63;   // each of the two gain columns
    static constexpr int margin = 10;        // outer margin and gap between the panels
    static constexpr int labelHeight = 25;
    static constexpr int textBoxHeight = 25;
    static constexpr int textBoxWidth = 63;

    // After `tabs`: the pages go before the tabbed component that shows them.
    juce::OwnedArray<DelayTabPage> pages;

    juce::Rectangle<int> dryWetPanel, tabPanel;  // rounded panels, set by resized()
    OrderDisplay orderDisplay;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EchoFieldAudioProcessorEditor)
};
