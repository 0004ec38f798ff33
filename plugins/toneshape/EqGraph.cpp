/*
 * Turns response and spectrum data into paths in pixels and draws them over a grid, with the band
 * handles on top. buildPaths does the mapping and paint only strokes what was built last, so after
 * a size change the curves fit again only once buildPaths has run. Grid lines and curves go
 * through the same mapping functions, which keeps them aligned. The timer serves the handles
 * alone.
 */
#include "EqGraph.h"

#include "BandDesign.h"
#include "Palette.h"

#include <cmath>
#include <string>

EqGraph::EqGraph (ToneShapeAudioProcessorEditor& e, int numBands, float maxGain)
    : maxGainDb (maxGain), editor (e)
{
    for (int i = 0; i < numBands; ++i)
    {
        // The array owns the handle, while adding it as a child only displays it. Its index equals
        // its band number, which getHandle relies on.
        auto* handle = handles.add (new DragHandle (editor, i));
        addAndMakeVisible (handle);
    }
}

EqGraph::~EqGraph()
{
    // Stopped first because timerCallback walks the handles deleted below.
    stopTimer();

    for (int i = handles.size(); --i >= 0;)
        handles.remove (i);
}

void EqGraph::reserveSpectrumPoints (int numPoints)
{
    // A line-to takes three floats (marker, x, y); the first one also starts the path.
    inputSpectrumPath.preallocateSpace (3 * (numPoints + 1));
    outputSpectrumPath.preallocateSpace (3 * (numPoints + 1));
}

//==============================================================================
float EqGraph::logFrequencyToX (float logHz) const noexcept
{
    // 20 Hz maps to 0 and 20 kHz to the full width; on a graph 600 wide, 200 Hz lies at 200.
    // Nothing is clamped, so other frequencies land outside the graph.
    return (logHz - minLogFreq) / logFreqRange * (float) getWidth();
}

float EqGraph::frequencyToX (float hz) const noexcept
{
    // hz must be above 0 for the logarithm to be finite.
    return logFrequencyToX (std::log (hz));
}

float EqGraph::gainToY (float dB) const noexcept
{
    const float H = (float) getHeight();
    // On a height of 400, +12 dB lies at 200 - 12 * 200 / 24 = 100.
    return H / 2.0f - dB * (H / 2.0f) / maxGainDb;
}

float EqGraph::analyserLevelToY (float dB) const noexcept
{
    // A separate scale from gainToY: on a height of 400, -40 dB lies at 200, where the gain scale
    // has 0 dB.
    return -dB * (float) getHeight() / analyserRangeDb;
}

void EqGraph::buildPaths (const double* magnitudes, const float* logFrequencies, int numPoints,
                          const float* inputSpectrum, const float* outputSpectrum, int numBins,
                          double sampleRate)
{
    // Clearing keeps the storage already reserved, so refilling at each timer tick need not
    // allocate.
    eqPath.clear();
    inputSpectrumPath.clear();
    outputSpectrumPath.clear();

    for (int j = 0; j < numPoints; ++j)
    {
        const float m = (float) magnitudes[j];
        // A magnitude of 0 or NaN fails the test and becomes -100 dB, so the logarithm of 0 is
        // never taken. That level lies far below the visible gain range.
        const float dB = m > 0.0f ? juce::jmax (-100.0f, 20.0f * std::log10 (m)) : -100.0f;
        eqPath.lineTo (logFrequencyToX (logFrequencies[j]), gainToY (dB));
    }

    // Without bins the response is still complete and the spectra stay empty; the code below reads
    // element 0 unconditionally.
    if (numBins <= 0)
        return;

    // Before the host's first prepareToPlay there is no rate; bin frequencies of 0 would
    // give ln 0 = minus infinity.
    const bool validRate = sampleRate > 0.0 && std::isfinite (sampleRate);
    const float fs = (float) (validRate ? sampleRate : BandDesign::fallbackSampleRate);

    // Bin 0 has no logarithm: it goes where 1 Hz would lie, far left of the graph.
    const float x0 = logFrequencyToX (0.0f);
    inputSpectrumPath.lineTo (x0, analyserLevelToY (inputSpectrum[0]));
    outputSpectrumPath.lineTo (x0, analyserLevelToY (outputSpectrum[0]));

    for (int i = 1; i < numBins; ++i)
    {
        // With 1024 bins at 44.1 kHz, bin 1 stands for about 43 Hz and bin 512 for 22050 Hz, so
        // the upper half falls beyond the right edge.
        const float x = frequencyToX ((float) i / (float) numBins * fs);
        inputSpectrumPath.lineTo (x, analyserLevelToY (inputSpectrum[i]));
        outputSpectrumPath.lineTo (x, analyserLevelToY (outputSpectrum[i]));
    }
}

//==============================================================================
void EqGraph::paint (juce::Graphics& g)
{
    const float W = (float) getWidth(), H = (float) getHeight();
    const auto grey = juce::Colour (0xff808080);
    const auto labelColour = grey.brighter (0.8f);

    g.fillAll (juce::Colours::black);

    // Lines and labels are paired by index, so the two lists must keep the same length and order.
    for (size_t i = 0; i < freqGridLines.size(); ++i)
    {
        const float x = frequencyToX (freqGridLines[i]);
        g.setColour (grey);
        g.drawLine (x, 0.0f, x, H, 1.0f);
        g.setColour (labelColour);
        g.drawText (freqGridLabels[(int) i], (int) x - 12, (int) H - 25, 25, 25, juce::Justification::centred, false);
    }

    for (const float gain : gainGridLines)
    {
        const float y = gainToY (gain);
        g.setColour (grey);
        g.drawLine (0.0f, y, W, y, 1.0f);
        g.setColour (labelColour);
        // Fixed-point text cut at the box width: only its leading characters show.
        g.drawText (juce::String (std::to_string (gain)), 0, (int) y - 12, 25, 25, juce::Justification::centred, false);
    }

    // No colour is set here: the text uses the label colour left by the loop above.
    for (const float level : analyserScaleLevels)
    {
        const float y = analyserLevelToY (level);
        g.drawText (juce::String ((int) level), (int) W - 25, (int) y - 12, 25, 25, juce::Justification::centred, false);
    }

    // Later strokes cover earlier ones, so the response curve stays visible over both spectra.
    g.setColour (juce::Colours::green.darker (0.4f));
    g.strokePath (inputSpectrumPath, juce::PathStrokeType (1.25f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));

    g.setColour (juce::Colours::red.darker (0.4f));
    g.strokePath (outputSpectrumPath, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));

    g.setColour (customBlue);
    g.strokePath (eqPath, juce::PathStrokeType (2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    g.setColour (customBlue.brighter (0.75f));
    g.drawRect (getLocalBounds(), 1);

    // The handles place themselves from their values; doing it here, before they are
    // drawn, draws each one where it belongs in this same pass instead of the next.
    for (auto* handle : handles)
        handle->updatePosition();
}

void EqGraph::resized()
{
    // Gives each handle the width that its updatePosition reads. The positions are the last ones
    // computed, (0, 0) at first, and are corrected at the next paint.
    const int size = (int) handleSize;

    for (auto* handle : handles)
        handle->setBounds (juce::roundToInt (handle->getPosX()), juce::roundToInt (handle->getPosY()), size, size);
}

void EqGraph::timerCallback()
{
    // Painting makes a handle check its value connection, so a replaced state tree is picked up
    // within a tick even if no value reports a change.
    for (auto* handle : handles)
        handle->repaint();
}
