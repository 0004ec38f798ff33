/*
 * Builds and lays out the editor window, while parameter attachments carry values between the
 * controls and the processor. The constructor creates and attaches the controls, installs the look
 * and only then sets the size, which triggers the first layout. resized() stores the two panel
 * rectangles that paint() fills. A timer polls the processor's detected order for the badge.
 */
#include "PluginEditor.h"

EchoFieldAudioProcessorEditor::EchoFieldAudioProcessorEditor (EchoFieldAudioProcessor& p,
                                                              juce::AudioProcessorValueTreeState& vts)
    : juce::AudioProcessorEditor (p),
      frame (*this, lookAndFeel, "EchoField", JucePlugin_VersionString,
             qor::EditorFrame::DefaultLook::componentOnly),
      processor (p),
      valueTreeState (vts)
{
    addAndMakeVisible (drySlider);
    addAndMakeVisible (wetSlider);
    addAndMakeVisible (tabs);

    for (auto* slider : { &drySlider, &wetSlider })
    {
        slider->setSliderStyle (juce::Slider::LinearVertical);
        slider->setTextValueSuffix (" dB");
        slider->setTextBoxStyle (juce::Slider::TextBoxBelow, false, textBoxWidth, textBoxHeight);
        slider->getProperties().set ("FromCentre", true);  // the track fills from 0 dB
    }

    const std::pair<juce::Label*, const char*> captions[] = { { &dryLabel, "Dry" }, { &wetLabel, "Wet" } };

    for (const auto& [label, text] : captions)
    {
        addAndMakeVisible (*label);
        label->setText (text, juce::dontSendNotification);
        label->setJustificationType (juce::Justification::centred);
        label->setFont (lookAndFeel.labelFont);
    }

    for (int i = 0; i < processor.numDelays; ++i)
    {
        // The page array owns the page; the false passed to addTab keeps the tabbed component from
        // deleting it a second time. Tap 0 appears under tab "1".
        auto* page = pages.add (new DelayTabPage());
        page->attach (valueTreeState, i);
        // A transparent tab colour lets the rounded tab panel show through.
        tabs.addTab (juce::String (i + 1), customGrey.withAlpha (0.0f), page, false);
    }

    // Each attachment gives its slider the parameter's range and current value, so no range is set
    // here.
    dryAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (valueTreeState, "dryGain_dB", drySlider);
    wetAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (valueTreeState, "wetGain_dB", wetSlider);

    addAndMakeVisible (orderDisplay);

    // Installed once the children exist, so each of them hears of the change.
    frame.install();

    // setSize calls resized() at once, so it has to follow the creation of every child.
    setResizable (false, false);
    setSize (editorWidth, editorHeight);
    startTimer (timerIntervalMs);
}

EchoFieldAudioProcessorEditor::~EchoFieldAudioProcessorEditor()
{
    // No tick may arrive during teardown, and the look is removed while the children and
    // lookAndFeel still exist.
    stopTimer();
    frame.uninstall();
}

//==============================================================================
void EchoFieldAudioProcessorEditor::timerCallback()
{
    orderDisplay.showOrder (processor.currentOrder.load());
}

void EchoFieldAudioProcessorEditor::paint (juce::Graphics& g)
{
    frame.paintFrame (g);  // background (customGrey darker by 0.3) and logo area

    g.setColour (customGrey);
    g.fillRoundedRectangle (dryWetPanel.toFloat(), 8.0f);
    g.fillRoundedRectangle (tabPanel.toFloat(), 8.0f);
}

void EchoFieldAudioProcessorEditor::resized()
{
    // Every cut is clamped, so no width or height becomes negative.
    auto area = frame.getContentArea();
    area.removeFromLeft (margin);
    area.removeFromRight (margin);
    area.removeFromTop (margin);

    // Each removeFrom call shrinks its rectangle, so the order of the cuts is the layout: 2 * 63 =
    // 126 pixels for the gain panel, then a 10 pixel gap, and the tab panel gets the rest.
    dryWetPanel = area.removeFromLeft (2 * sliderWidth);

    auto sliders = dryWetPanel.withTrimmedTop (10).withTrimmedBottom (10);

    auto dryColumn = sliders.removeFromLeft (sliderWidth);
    dryLabel.setBounds (dryColumn.removeFromBottom (labelHeight));
    drySlider.setBounds (dryColumn);

    auto wetColumn = sliders.removeFromLeft (sliderWidth);
    wetLabel.setBounds (wetColumn.removeFromBottom (labelHeight));
    wetSlider.setBounds (wetColumn);

    area.removeFromLeft (margin);
    tabPanel = area;
    tabs.setBounds (tabPanel.reduced (10));

    orderDisplay.setBounds (frame.getOrderDisplayBounds());
}
