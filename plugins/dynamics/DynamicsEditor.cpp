/*
 * Builds the editor window, binds its sliders to the processor's parameters and keeps two
 * read-outs fresh. The constructor sets up every child, installs the look-and-feel frame, then
 * sets the size, which runs the layout, and last starts the timer. From there parameter changes
 * travel through the attachments alone, while each tick pulls the gain change and the detected
 * order from the processor's atomics. The layout stores the two panel rectangles that painting
 * later fills, so both must agree on them.
 */
#include "DynamicsEditor.h"

DynamicsEditor::DynamicsEditor (DynamicsAudioProcessorBase& p,
                                juce::AudioProcessorValueTreeState& vts,
                                const juce::String& productName,
                                std::unique_ptr<juce::Label> inputGainCaption)
    : juce::AudioProcessorEditor (p),
      processor (p),
      frame (*this, lookAndFeel, productName, JucePlugin_VersionString,
             qor::EditorFrame::DefaultLook::alsoMakeDefault),
      valueTreeState (vts),
      inputGainLabel (std::move (inputGainCaption))
{
    // A null caption is replaced by a plain label, because the set-up below and resized()
    // dereference it unchecked.
    if (inputGainLabel == nullptr)
        inputGainLabel = std::make_unique<juce::Label>();

    const auto rotary = juce::Slider::RotaryVerticalDrag;
    const auto linear = juce::Slider::LinearVertical;

    // The ID strings must match those of the processor's parameter layout, or the slider has
    // nothing to bind to.
    setUpControl (*inputGainLabel, "In Gain", inputGainSlider, inputGainAttachment, "inputGain", linear, " dB", true);
    setUpControl (thresholdLabel, "Threshold", thresholdSlider, thresholdAttachment, "threshold", rotary, " dB", false);
    setUpControl (ratioLabel, "Ratio", ratioSlider, ratioAttachment, "ratio", rotary, " : 1", false);
    setUpControl (kneeWidthLabel, "Knee Width", kneeWidthSlider, kneeWidthAttachment, "kneeWidth", rotary, " dB", false);
    setUpControl (attackLabel, "Attack", attackSlider, attackAttachment, "attack", rotary, " ms", false);
    setUpControl (releaseLabel, "Release", releaseSlider, releaseAttachment, "release", rotary, " ms", false);
    setUpControl (makeUpGainLabel, "Out Gain", makeUpGainSlider, makeUpGainAttachment, "makeUpGain", linear, " dB", true);

    // The level-detection switch: a two-position vertical slider, 1 (RMS) at the top.
    levelDetectAttachment = std::make_unique<SliderAttachment> (valueTreeState, "levelDetect", levelDetectSlider);
    addAndMakeVisible (levelDetectSlider);
    levelDetectSlider.setSliderStyle (linear);
    // No text box: the Peak and RMS captions name the two positions.
    levelDetectSlider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);

    setUpCaption (peakLabel, "Peak");
    setUpCaption (rmsLabel, "RMS");

    addAndMakeVisible (grDisplay);
    addAndMakeVisible (orderDisplay);

    // Installed once the children exist, so each of them hears of the change.
    frame.install();

    setResizable (false, false);
    // Calls resized() at once, so it has to come after the caption label exists and the children
    // are added.
    setSize (editorWidth, editorHeight);
    startTimer (timerIntervalMs);
}

DynamicsEditor::~DynamicsEditor()
{
    // The timer is a base class and would outlive the members its callback uses, so it is stopped
    // by hand first.
    stopTimer();

    // Off the editor, and off the default while it is still ours, before any member goes.
    frame.uninstall();
}

void DynamicsEditor::setUpCaption (juce::Label& label, const juce::String& text)
{
    addAndMakeVisible (label);
    label.setText (text, juce::dontSendNotification);
    label.setFont (lookAndFeel.labelFont);
    label.setJustificationType (juce::Justification::centred);
    label.setEditable (false);
}

void DynamicsEditor::setUpControl (juce::Label& label, const juce::String& caption, juce::Slider& slider,
                                   std::unique_ptr<SliderAttachment>& attachment, const char* parameterId,
                                   juce::Slider::SliderStyle style, const juce::String& suffix, bool fromCentre)
{
    setUpCaption (label, caption);

    // Stored in the caller's member, since the binding lasts only as long as the attachment; it
    // also gives the slider the parameter's range and current value.
    attachment = std::make_unique<SliderAttachment> (valueTreeState, parameterId, slider);

    addAndMakeVisible (slider);
    slider.setSliderStyle (style);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 75, 20);
    slider.setTextValueSuffix (suffix);

    // The gain sliders fill their track from the 0 dB position.
    if (fromCentre)
        slider.getProperties().set ("FromCentre", true);
}

//==============================================================================
void DynamicsEditor::timerCallback()
{
    // One point per tick, changed or not, so the history moves on at a steady pace.
    grDisplay.updateGR (processor.getGainReductionForDisplay());
    orderDisplay.showOrder (processor.currentOrder.load());
}

void DynamicsEditor::paint (juce::Graphics& g)
{
    // Painted first, as the panels lie on top of this background.
    frame.paintFrame (g);  // background (customGrey darker by 0.3) and logo area

    g.setColour (customGrey);
    g.fillRoundedRectangle (topPanel.toFloat(), 8.0f);
    g.fillRoundedRectangle (bottomPanel.toFloat(), 8.0f);
}

void DynamicsEditor::resized()
{
    // Built from the top down; the layout ends above the logo area. Every cut takes at
    // most what is left.
    auto area = getLocalBounds();
    area.removeFromTop (10);
    area.removeFromLeft (10);
    area.removeFromRight (10);

    // Half the height, rounded to even on a tie (365 / 2 gives 182).
    topPanel = area.removeFromTop (juce::roundToInt ((float) getHeight() * 0.5f));

    // Works on a copy: the removeFrom calls shrink the rectangle they are called on, and paint()
    // needs topPanel whole.
    auto top = topPanel;
    auto inputColumn = top.removeFromLeft (80);
    inputGainLabel->setBounds (inputColumn.removeFromBottom (20));
    inputGainSlider.setBounds (inputColumn);
    auto outputColumn = top.removeFromRight (80);
    makeUpGainLabel.setBounds (outputColumn.removeFromBottom (20));
    makeUpGainSlider.setBounds (outputColumn);
    // The display takes what the two gain columns leave: 570 - 80 - 80 = 410 pixels wide, 182
    // high.
    grDisplay.setBounds (top);

    area.removeFromTop (10);
    bottomPanel = area.removeFromTop (120);

    auto bottom = bottomPanel;
    auto switchColumn = bottom.removeFromRight (80);
    switchColumn.removeFromBottom (20);
    switchColumn.removeFromTop (20);
    // Peak sits at the low end of the vertical slider and RMS at the high end, matching values 0
    // and 1; 120 - 4 * 20 leaves the slider 40 pixels.
    peakLabel.setBounds (switchColumn.removeFromBottom (20));
    rmsLabel.setBounds (switchColumn.removeFromTop (20));
    levelDetectSlider.setBounds (switchColumn);

    auto knobs = bottom;
    knobs.removeFromLeft (5);
    knobs.removeFromTop (5);
    knobs.removeFromBottom (5);
    // Cut after the insets, so captions and knobs share the same left edge and width and their
    // columns line up.
    auto captions = knobs.removeFromBottom (20);
    // 570 - 80 - 5 = 485 pixels, so 97 per column with no remainder.
    const int columnWidth = knobs.getWidth() / 5;

    const std::pair<juce::Slider*, juce::Label*> columns[] = {
        { &thresholdSlider, &thresholdLabel }, { &ratioSlider, &ratioLabel }, { &kneeWidthSlider, &kneeWidthLabel },
        { &attackSlider, &attackLabel }, { &releaseSlider, &releaseLabel },
    };

    for (const auto& [slider, label] : columns)
    {
        slider->setBounds (knobs.removeFromLeft (columnWidth));
        label->setBounds (captions.removeFromLeft (columnWidth));
    }

    orderDisplay.setBounds (frame.getOrderDisplayBounds());
}
