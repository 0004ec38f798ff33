#include "PluginEditor.h"

#include "BandDesign.h"
#include "Palette.h"

namespace
{
    juce::String bandId (int band, const char* suffix) { return "EQ" + juce::String (band) + suffix; }

    constexpr float analyserTimeConstant = 0.2f;  // seconds, while the editor is open
}

ToneShapeAudioProcessorEditor::ToneShapeAudioProcessorEditor (ToneShapeAudioProcessor& p,
                                                              juce::AudioProcessorValueTreeState& vts)
    : juce::AudioProcessorEditor (p),
      processor (p),
      frame (*this, lookAndFeel, "ToneShape", JucePlugin_VersionString,
             qor::EditorFrame::DefaultLook::componentOnly),
      valueTreeState (vts)
{
    frame.install();

    eqGraph = std::make_unique<EqGraph> (*this, ToneShapeAudioProcessor::numBands, ToneShapeAudioProcessor::maxGainDb);
    eqGraph->reserveSpectrumPoints (SpectrumAnalyser::fftSize);
    eqGraph->startTimer (timerIntervalMs);
    addAndMakeVisible (*eqGraph);

    addAndMakeVisible (tabs);
    addAndMakeVisible (gainSlider);
    frame.alsoInstallOn (gainSlider);
    gainSlider.setTextValueSuffix (" dB");
    addAndMakeVisible (gainLabel);
    gainSlider.getProperties().set ("FromCentre", true);
    gainAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (valueTreeState, "outputGain", gainSlider);

    gainLabel.setText ("Gain", juce::dontSendNotification);
    gainLabel.setJustificationType (juce::Justification::centred);
    gainLabel.setFont (lookAndFeel.labelFont);

    using SliderAttachment = EqTabPage::SliderAttachment;

    for (int i = 0; i < ToneShapeAudioProcessor::numBands; ++i)
    {
        auto* page = pages.add (new EqTabPage());
        page->gainAttachment = std::make_unique<SliderAttachment> (valueTreeState, bandId (i, "_dBgain"), page->gainSlider);
        page->freqAttachment = std::make_unique<SliderAttachment> (valueTreeState, bandId (i, "_freq"), page->freqSlider);
        page->qAttachment = std::make_unique<SliderAttachment> (valueTreeState, bandId (i, "_Q"), page->qSlider);
        page->bypassAttachment = std::make_unique<EqTabPage::ButtonAttachment> (valueTreeState, bandId (i, "_bypass"), page->bypassButton);
        page->typeAttachment = std::make_unique<EqTabPage::ComboBoxAttachment> (valueTreeState, bandId (i, "_type"), page->typeBox);

        // Transparent tab colour: the rounded panel shows through; the front tab's circle
        // is drawn in the outline colour by the look-and-feel.
        tabs.addTab (juce::String (i + 1), customGrey.withAlpha ((juce::uint8) 0), page, false);
    }

    processor.inputAnalyser.setTimeConstant (analyserTimeConstant);
    processor.outputAnalyser.setTimeConstant (analyserTimeConstant);
    processor.analysersEnabled.store (true);

    addAndMakeVisible (orderDisplay);

    setResizable (false, false);
    setSize (editorWidth, editorHeight);
    startTimer (timerIntervalMs);
}

ToneShapeAudioProcessorEditor::~ToneShapeAudioProcessorEditor()
{
    stopTimer();
    frame.uninstall();

    // The audio thread stops feeding the analysers from its next block; the one in flight
    // may still push, so the FIFOs are emptied by the audio thread itself, and only the
    // smoothing (message-thread state) restarts here.
    processor.analysersEnabled.store (false);
    processor.restartAnalysers();
}

//==============================================================================
void ToneShapeAudioProcessorEditor::paint (juce::Graphics& g)
{
    frame.paintFrame (g);  // background (customGrey darker by 0.3) and logo area

    g.setColour (customGrey);
    g.fillRoundedRectangle (tabPanel.toFloat(), 8.0f);
}

void ToneShapeAudioProcessorEditor::resized()
{
    // Every cut takes at most what is left, so no size goes below 0.
    auto area = frame.getContentArea();
    area.removeFromLeft (10);
    area.removeFromRight (10);
    area.removeFromTop (10);

    auto gainRow = area.removeFromBottom (25);
    gainLabel.setBounds (gainRow.removeFromLeft (50));
    gainSlider.setBounds (gainRow);

    area.removeFromBottom (5);

    tabPanel = area.removeFromBottom (200);
    tabs.setBounds (tabPanel.withTrimmedTop (5));

    graphArea = area;
    eqGraph->setBounds (graphArea);

    orderDisplay.setBounds (frame.getOrderDisplayBounds());
}

//==============================================================================
void ToneShapeAudioProcessorEditor::computeResponse()
{
    // The sets the audio thread designs for the same parameters (it stores them
    // normalised in single precision), evaluated here; nothing is shared with the audio
    // thread's filters, and the curve follows the parameters while no audio runs.
    const double rate = processor.getDesignSampleRate();
    auto& magnitudes = processor.responseMagnitudes;
    const auto& frequencies = processor.responseFrequencies;

    std::fill (magnitudes.begin(), magnitudes.end(), 1.0);

    for (int k = 0; k < ToneShapeAudioProcessor::numBands; ++k)
    {
        const auto settings = processor.getBandSettings (k);

        if (settings.bypassed)
            continue;

        const auto set = BandDesign::normalise (BandDesign::design (settings, rate));

        for (size_t j = 0; j < magnitudes.size(); ++j)
            magnitudes[j] *= BandDesign::magnitude (set, frequencies[j], rate);
    }
}

void ToneShapeAudioProcessorEditor::timerCallback()
{
    computeResponse();

    processor.inputAnalyser.pullSpectrum (processor.inputSpectrum.data());
    processor.outputAnalyser.pullSpectrum (processor.outputSpectrum.data());

    eqGraph->buildPaths (processor.responseMagnitudes.data(), processor.responseLogFrequencies.data(),
                         (int) processor.responseMagnitudes.size(),
                         processor.inputSpectrum.data(), processor.outputSpectrum.data(),
                         SpectrumAnalyser::fftSize, processor.getSampleRate());  // 0 until the host prepares
    eqGraph->repaint();

    orderDisplay.showOrder (processor.currentOrder.load());
}
