/*
 * Builds and runs the de-esser's editor window: the parameter controls, two level meters and the
 * order display. The constructor binds the sliders and the monitor button to the parameter tree,
 * so user edits and host automation travel through the attachments. The meters and the order
 * display are instead fed by a timer, which polls values the processor publishes. resized() places
 * the children and also stores the panel and title rectangles that paint() draws from, so a layout
 * has to come before the first useful paint.
 */
#include "PluginEditor.h"

#include <cmath>

// The processor and the parameter tree are held by reference, as neither can be copied, so both
// must outlive the editor.
SibCutAudioProcessorEditor::SibCutAudioProcessorEditor (SibCutAudioProcessor& p,
                                                        juce::AudioProcessorValueTreeState& vts)
    : juce::AudioProcessorEditor (p),
      frame (*this, lookAndFeel, "SibCut", JucePlugin_VersionString,
             qor::EditorFrame::DefaultLook::alsoMakeDefault),
      valueTreeState (vts),
      processor (p)
{
    addAndMakeVisible (reductionMeter);
    reductionMeter.drawFromTop = true;
    // The level range must be set before levels are fed in, because the meter converts dB to a
    // share of its height in setLevel(), not when painting. With -20 here, a level of -5 dB gives
    // (-5 + 20) / 20 = 0.75, so the bar hangs down over the top quarter.
    reductionMeter.minLevel = -20.0f;
    reductionMeter.setLevel (0.0f);  // no bar until the first tick
    reductionMeter.fillColour = juce::Colours::red.darker (0.4f);
    reductionMeter.scaleColour = customLightGrey;

    addAndMakeVisible (bandMeter);
    bandMeter.fillColour = juce::Colours::green.darker (0.4f);
    bandMeter.scaleColour = customLightGrey;

    // The degree sign is two bytes in UTF-8 and goes through CharPointer_UTF8, since a plain char
    // literal given to juce::String is expected to be ASCII.
    const juce::String degrees (juce::CharPointer_UTF8 ("\xc2\xb0"));

    setUpControl (azimuthSlider, azimuthAttachment, azimuthLabel, "virtualMicAzimuth", "Azimuth",
                  juce::Slider::Rotary, 55, degrees);
    // One full turn starting at the bottom; with the reversed direction 0 is straight up,
    // +90 to the left, and a drag carries on past +-180 from the other end.
    azimuthSlider.setRotaryParameters (juce::MathConstants<float>::pi,
                                       3.0f * juce::MathConstants<float>::pi, false);
    azimuthSlider.getProperties().set ("fromCentre", true);

    setUpControl (elevationSlider, elevationAttachment, elevationLabel, "virtualMicElevation", "Elevation",
                  juce::Slider::LinearVertical, 70, degrees);
    elevationSlider.getProperties().set ("FromCentre", true);

    setUpControl (focusSlider, focusAttachment, focusLabel, "virtualMicFocus", "Focus",
                  juce::Slider::RotaryVerticalDrag, 70, "%");
    setUpControl (bandCentreSlider, bandCentreAttachment, bandCentreLabel, "bandCentre", "Frequency",
                  juce::Slider::RotaryVerticalDrag, 70, " Hz");
    setUpControl (bandWidthSlider, bandWidthAttachment, bandWidthLabel, "bandWidth", "Bandwidth",
                  juce::Slider::RotaryVerticalDrag, 70, " Oct");
    setUpControl (thresholdSlider, thresholdAttachment, thresholdLabel, "threshold", "Threshold",
                  juce::Slider::RotaryVerticalDrag, 70, " dB");
    setUpControl (ratioSlider, ratioAttachment, ratioLabel, "ratio", "Ratio",
                  juce::Slider::RotaryVerticalDrag, 70, " : 1");
    setUpControl (attackSlider, attackAttachment, attackLabel, "attackTime", "Attack",
                  juce::Slider::RotaryVerticalDrag, 70, " ms");
    setUpControl (releaseSlider, releaseAttachment, releaseLabel, "releaseTime", "Release",
                  juce::Slider::RotaryVerticalDrag, 70, " ms");

    addAndMakeVisible (monitorButton);
    monitorAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
        valueTreeState, "monitorBand", monitorButton);
    monitorButton.setButtonText ("Monitor");

    addAndMakeVisible (orderDisplay);

    // Installed once the children exist, so each of them hears of the change.
    frame.install();

    // setSize() calls resized() straight away, so it comes after all the children are set up and
    // the frame is installed.
    setResizable (false, false);
    setSize (editorWidth, contentHeight + lookAndFeel.logoAreaHeight);
    startTimer (timerIntervalMs);
}

SibCutAudioProcessorEditor::~SibCutAudioProcessorEditor()
{
    // The timer stops first, so that no tick can reach the meters or the order display while they
    // are being torn down.
    stopTimer();

    // Off the editor, and off the default while it is still ours, before any member goes.
    frame.uninstall();
}

void SibCutAudioProcessorEditor::setUpControl (juce::Slider& slider, std::unique_ptr<SliderAttachment>& attachment,
                                               juce::Label& label, const char* parameterId, const juce::String& caption,
                                               juce::Slider::SliderStyle style, int textBoxWidth, const juce::String& suffix)
{
    addAndMakeVisible (slider);
    addAndMakeVisible (label);
    label.setText (caption, juce::dontSendNotification);
    label.setFont (lookAndFeel.labelFont);
    label.setJustificationType (juce::Justification::centred);

    // Takes the slider's range and current value from the parameter. The attachment registers
    // itself with the slider, so it must be destroyed before the slider is.
    attachment = std::make_unique<SliderAttachment> (valueTreeState, parameterId, slider);

    slider.setSliderStyle (style);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, textBoxWidth, 15);
    slider.setTextValueSuffix (suffix);
}

//==============================================================================
float SibCutAudioProcessorEditor::toDecibels (float linear) noexcept
{
    // Written as a negated comparison so that a NaN takes this branch along with zero and negative
    // values, keeping all of them away from the logarithm. A gain of 0.5 gives about -6 dB, while
    // 0.000001 would give -120 dB and is raised to the -100 dB floor.
    if (! (linear > 0.0f))
        return -100.0f;

    return std::max (-100.0f, 20.0f * std::log10 (linear));
}

void SibCutAudioProcessorEditor::timerCallback()
{
    // The values are loaded one by one, so they need not belong to the same audio block. A gain of
    // 1 becomes 0 dB and draws no reduction bar; -20 dB or lower fills the meter.
    reductionMeter.setLevel (toDecibels (processor.compressorGain.load()));
    bandMeter.setLevel (toDecibels (processor.bandLevel.load()));
    orderDisplay.showOrder (processor.currentOrder.load());
}

//==============================================================================
void SibCutAudioProcessorEditor::paint (juce::Graphics& g)
{
    frame.paintFrame (g);  // background (customGrey darker by 0.3) and logo area

    g.setColour (customGrey);
    g.fillRoundedRectangle (micPanel.toFloat(), 8.0f);
    g.fillRoundedRectangle (sibilancePanel.toFloat(), 8.0f);

    g.setColour (juce::Colours::white);
    g.setFont (lookAndFeel.displayFont.withHeight (20.0f));

    for (const auto* title : { &micTitle, &sibilanceTitle })
        g.drawText (title->getText(), title->getBounds().translated (5, 0),
                    juce::Justification::topLeft, true);
}

void SibCutAudioProcessorEditor::resized()
{
    // Every cut is clamped to what is left, as the framework's rectangle operations do.
    auto area = getLocalBounds();
    area.removeFromTop (10);
    area.removeFromLeft (10);
    area.removeFromRight (10);
    area.removeFromBottom (lookAndFeel.logoAreaHeight);

    // Each meter takes a 35 pixel strip, 30 for itself and 5 as a gap to the panels. Cutting both
    // before the panels lets them span the full height above the logo area.
    bandMeter.setBounds (area.removeFromLeft (35).withTrimmedRight (5));
    reductionMeter.setBounds (area.removeFromRight (35).withTrimmedLeft (5));

    // De-esser panel: title and monitor switch, then two rows of three dials.
    sibilancePanel = area.removeFromTop (225);
    auto inner = sibilancePanel.reduced (5);

    auto titleRow = inner.removeFromTop (20);
    const int titleWidth = (int) ((float) inner.getWidth() * 0.5f);
    titleRow.removeFromLeft (titleWidth);
    monitorButton.setBounds (titleRow);
    // Measured from the panel rather than its inset; the 5 pixel shift in paint() then lines the
    // text up with the inset's left edge.
    sibilanceTitle.setBounds (sibilancePanel.getX(), sibilancePanel.getY(), titleWidth, 20);

    const int columnWidth = inner.getWidth() / 3;
    // Both rectangles are taken by value, so the cuts use up local copies. Integer division can
    // leave up to two pixels over: an inner width of 400 gives columns of 133, and the last
    // control gets 134 with lastTakesRest, otherwise 133.
    const auto placeRow = [columnWidth] (juce::Rectangle<int> sliders, juce::Rectangle<int> captions,
                                         std::initializer_list<std::pair<juce::Slider*, juce::Label*>> controls,
                                         bool lastTakesRest)
    {
        size_t index = 0;

        for (const auto& [slider, label] : controls)
        {
            const bool last = ++index == controls.size();
            const int width = last && lastTakesRest ? sliders.getWidth() : columnWidth;
            slider->setBounds (sliders.removeFromLeft (width));
            label->setBounds (captions.removeFromLeft (width));
        }
    };

    // With the full 225 pixel panel, 195 remain below the title, so a row is 97.5 - 20, cut to 77.
    // The two dial rows, the first captions and the gap use 179, which leaves 16 rather than 20
    // for the second captions.
    const int rowHeight = (int) ((float) inner.getHeight() * 0.5f - 20.0f);
    auto firstSliders = inner.removeFromTop (rowHeight);
    auto firstCaptions = inner.removeFromTop (20);
    inner.removeFromTop (5);
    auto secondSliders = inner.removeFromTop (rowHeight);
    auto secondCaptions = inner.removeFromTop (20);

    placeRow (firstSliders, firstCaptions,
              { { &bandCentreSlider, &bandCentreLabel }, { &bandWidthSlider, &bandWidthLabel },
                { &thresholdSlider, &thresholdLabel } }, false);
    placeRow (secondSliders, secondCaptions,
              { { &ratioSlider, &ratioLabel }, { &attackSlider, &attackLabel },
                { &releaseSlider, &releaseLabel } }, false);

    // Virtual-microphone panel: title, then one row of three controls.
    area.removeFromTop (5);
    micPanel = area.removeFromTop (125);
    micTitle.setBounds (micPanel.withHeight (20));

    // The 125 pixel panel less the title and the inset leaves 95, exactly the 75 for the controls
    // and 20 for the captions. Its width equals that of the upper panel's inset, so columnWidth
    // holds here too.
    auto micArea = micPanel.withTrimmedTop (20).reduced (5);
    auto micSliders = micArea.removeFromTop (75);
    auto micCaptions = micArea.removeFromTop (20);
    placeRow (micSliders, micCaptions,
              { { &azimuthSlider, &azimuthLabel }, { &elevationSlider, &elevationLabel },
                { &focusSlider, &focusLabel } }, true);

    orderDisplay.setBounds (frame.getOrderDisplayBounds());
}
