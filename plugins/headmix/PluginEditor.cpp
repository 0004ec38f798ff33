/*
 * Builds the editor's widgets, lays them out and keeps them in step with the processor.
 * Attachments tie the method box and the gain slider to their parameters, while everything the
 * processor reports is polled by the timer, which sets texts and visibility from its atomics and
 * state tree. Layout stores the gain panel's rectangle for painting; the method panel's is
 * computed anew at each paint.
 */
#include "PluginEditor.h"

namespace
{
    // Must match the key the processor sets in its state tree, or the label would show no name.
    const juce::Identifier propertyCurrentHRTF ("currentHRTF");
}

HeadMixAudioProcessorEditor::HeadMixAudioProcessorEditor (HeadMixAudioProcessor& p,
                                                          juce::AudioProcessorValueTreeState& vts)
    : juce::AudioProcessorEditor (p),
      headMixProcessor (p),
      frame (*this, lookAndFeel, "HeadMix", JucePlugin_VersionString, qor::EditorFrame::DefaultLook::componentOnly),
      parameters (vts)
{
    frame.install();

    // Children are stacked in the order they are added, bottom to top.
    addAndMakeVisible (methodBox);
    addAndMakeVisible (methodImage);

    methodItems.addArray ({ "Cardioid decode", "UHJ Super Stereo (IIR)", "UHJ Super Stereo (FIR)", "Binaural" });
    methodBox.addItemList (methodItems, 1);  // item index = method
    // Needs the items in place: the attachment selects the current value's entry at once, at index
    // normalised value times (items - 1). Method 2 of 0..3 gives 0.667 * 3 = 2.
    methodAttachment = std::make_unique<juce::ComboBoxParameterAttachment> (*parameters.getParameter ("method"), methodBox);
    methodBox.setEditableText (false);
    methodBox.setJustificationType (juce::Justification::centred);
    methodBox.setTextWhenNothingSelected ({});
    // Added after the attachment's initial selection, so opening the editor does not itself write
    // currentMethod.
    methodBox.addListener (this);

    addAndMakeVisible (currentHrtfLabel);
    currentHrtfLabel.setFont (juce::Font (9.0f));
    currentHrtfLabel.setJustificationType (juce::Justification::left);
    currentHrtfLabel.setColour (juce::Label::textColourId, juce::Colours::white);

    addAndMakeVisible (gainSlider);
    addAndMakeVisible (gainLabel);
    gainSlider.setSliderStyle (juce::Slider::LinearVertical);
    gainSlider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 75, 20);
    gainSlider.setTextValueSuffix (" dB");
    gainSlider.getProperties().set ("FromCentre", true);  // the track fills from 0 dB
    // The attachment also gives the slider the parameter's range and step, -60 to 24 by 0.1, so
    // none is set here.
    gainAttachment = std::make_unique<juce::SliderParameterAttachment> (*parameters.getParameter ("gain_dB"), gainSlider);
    gainLabel.setText ("Gain", juce::dontSendNotification);
    gainLabel.setFont (lookAndFeel.labelFont);
    gainLabel.setJustificationType (juce::Justification::centred);

    addAndMakeVisible (hrtfButton);
    hrtfButton.setButtonText ("HRTF");
    hrtfButton.addListener (this);

    addAndMakeVisible (orderDisplay);

    addAndMakeVisible (sampleRateWarning);
    sampleRateWarning.setColour (juce::Label::textColourId, juce::Colours::red);
    sampleRateWarning.setJustificationType (juce::Justification::centred);

    addAndMakeVisible (hrtfWarning);
    hrtfWarning.setColour (juce::Label::textColourId, juce::Colours::red);
    // Black at 0x99 / 0xff = 60 % opacity, which keeps the red text legible over the diagram.
    hrtfWarning.setColour (juce::Label::backgroundColourId, juce::Colour (0x99000000));
    hrtfWarning.setJustificationType (juce::Justification::centredTop);

    setResizable (false, false);
    // Runs resized() at once, before the HRTF panel exists, so resized() must not touch that
    // panel.
    setSize (editorWidth, editorHeight);

    // The HRTF panel covers the whole editor, above every other child, until shown.
    hrtfManager = std::make_unique<HrtfManager> (*this);
    addAndMakeVisible (*hrtfManager);
    hrtfManager->setAlwaysOnTop (true);
    // Set only here, which is enough because the window cannot be resized.
    hrtfManager->setBounds (getLocalBounds());
    hrtfManager->setVisible (false);

    startTimer (timerIntervalMs);
}

HeadMixAudioProcessorEditor::~HeadMixAudioProcessorEditor()
{
    // The timer and attachments stop first, so no callback reaches the widgets during the
    // teardown.
    stopTimer();
    gainAttachment.reset();
    methodAttachment.reset();
    frame.uninstall();
}

//==============================================================================
juce::Rectangle<int> HeadMixAudioProcessorEditor::getMethodPanel() const
{
    const auto bounds = getLocalBounds();
    // Both clamps serve small heights: a logo area taller than the editor leaves 0, and the top
    // margin shrinks below 10 when less room remains. At full width the panel is 375 - 75 - 20 =
    // 280 wide.
    const int above = juce::jmax (0, bounds.getHeight() - juce::jmin (bounds.getHeight(), lookAndFeel.logoAreaHeight));
    const int top = juce::jmin (10, above);
    return { bounds.getX() + 10, bounds.getY() + top,
             juce::jmax (0, bounds.getWidth() - gainColumnWidth - 20), above - top };
}

void HeadMixAudioProcessorEditor::paint (juce::Graphics& g)
{
    frame.paintFrame (g);  // background (customGrey darker by 0.3) and logo area

    // The panels come after the frame, whose background would otherwise cover them.
    g.setColour (customGrey);
    g.fillRoundedRectangle (getMethodPanel().toFloat(), 8.0f);
    g.fillRoundedRectangle (gainPanel.toFloat(), 8.0f);
}

void HeadMixAudioProcessorEditor::resized()
{
    // Every cut is clamped, so no width or height becomes negative.
    auto area = frame.getContentArea();

    gainPanel = area.removeFromRight (gainColumnWidth).withTrimmedRight (10).withTrimmedTop (10);
    auto gainArea = gainPanel;
    gainLabel.setBounds (gainArea.removeFromBottom (20));
    gainSlider.setBounds (gainArea);

    auto left = area.withTrimmedLeft (15).withTrimmedRight (15).withTrimmedTop (15);
    methodBox.setBounds (left.removeFromTop (35));
    methodImage.setBounds (left);

    // Cut from a copy, so the warnings lie over the top of the diagram instead of shrinking it,
    // and each keeps its place whether or not the other shows.
    auto messages = left;
    sampleRateWarning.setBounds (messages.removeFromTop (20));
    hrtfWarning.setBounds (messages.removeFromTop (50));

    const auto image = methodImage.getBounds();
    hrtfButton.setBounds (image.getRight() - 50, image.getBottom() - 30, 50, 25);
    // Spans the full width and so runs beneath the HRTF button, which stays in front because it
    // was added later.
    currentHrtfLabel.setBounds (image.getX(), image.getBottom() - 22, image.getWidth(), 20);

    orderDisplay.setBounds (frame.getOrderDisplayBounds());
}

void HeadMixAudioProcessorEditor::timerCallback()
{
    auto& p = headMixProcessor;

    // The diagram follows the parameter (host automation too) on every tick.
    methodImage.shownMethod = (int) parameters.getRawParameterValue ("method")->load();
    methodImage.repaint();

    orderDisplay.showOrder (p.currentOrder.load());

    const bool binaural = p.currentMethod.load() == 3;
    if (binaural)
    {
        hrtfButton.setVisible (true);
        // Read from the state tree on each tick, so a newly chosen or restored set shows without a
        // notification.
        currentHrtfLabel.setText ("Current HRTF: \n" + p.getParameters().state.getProperty (propertyCurrentHRTF).toString(),
                                  juce::dontSendNotification);
    }
    else
    {
        hrtfButton.setVisible (false);
    }
    currentHrtfLabel.setVisible (binaural);

    if (p.sampleRateSupported.load())
    {
        sampleRateWarning.setVisible (false);
    }
    else
    {
        sampleRateWarning.setText ("Sample rate " + juce::String (p.preparedSampleRate.load()) + " Hz is not supported!",
                                   juce::dontSendNotification);
        sampleRateWarning.setVisible (true);
    }

    // Only the binaural method needs a set. The flag is renewed when a set is loaded and by
    // binaural blocks at a supported rate, so the warning follows a change of input order.
    if (! binaural || p.hrtfAvailable.load())
    {
        hrtfWarning.setVisible (false);
    }
    else
    {
        hrtfWarning.setText ("HRTF is not available for order " + juce::String (p.currentOrder.load())
                                 + ". Output silenced. Please reload .sofa file to generate HRTF.",
                             juce::dontSendNotification);
        hrtfWarning.setVisible (true);
    }
}

void HeadMixAudioProcessorEditor::comboBoxChanged (juce::ComboBox* box)
{
    // The attachment passes the same choice to the parameter, from which the next block sets
    // currentMethod again. With nothing selected the index is -1, which the timer treats as not
    // binaural.
    if (box == &methodBox)
        headMixProcessor.currentMethod = methodBox.getSelectedItemIndex();
}

void HeadMixAudioProcessorEditor::buttonClicked (juce::Button* button)
{
    if (button == &hrtfButton)
        hrtfManager->setVisible (true);
}
