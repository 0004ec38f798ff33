#pragma once

#include "DragHandle.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

class ToneShapeAudioProcessorEditor;

/** The response graph of the ToneShape editor: black, a log frequency axis from 20 Hz to
    20 kHz, a gain scale of +-24 dB (0 dB in the middle), the analyser scale (0 dB at the
    top, -80 dB at the bottom), the input spectrum (green), the output spectrum (red), the
    summed response of the bands (customBlue) and one drag handle per band.

    The graph draws paths that the editor's timer builds (buildPaths); its own 33 ms timer
    only repaints the handles, which place themselves from their band's values.

    Message thread only.
*/
class EqGraph : public juce::Component,
                public juce::Timer
{
public:
    EqGraph (ToneShapeAudioProcessorEditor& editor, int numBands, float maxGainDb);
    ~EqGraph() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    /** Rebuilds the three paths in place (no allocation once reserved):
        the response from `magnitudes` at `logFrequencies` (natural logarithms of Hz), the
        spectra from 1024 bins in dB each, bin i standing for i / 1024 * sampleRate. A
        rate that is not a positive number (the host has announced none yet) is taken as
        the fallback rate, so no point lands at minus infinity. */
    void buildPaths (const double* magnitudes, const float* logFrequencies, int numPoints,
                     const float* inputSpectrum, const float* outputSpectrum, int numBins,
                     double sampleRate);

    /** Room for this many points in each spectrum path. */
    void reserveSpectrumPoints (int numPoints);

    // Mappings (graph pixels; W, H the graph's size).
    float frequencyToX (float hz) const noexcept;
    float logFrequencyToX (float logHz) const noexcept;
    float gainToY (float dB) const noexcept;
    float analyserLevelToY (float dB) const noexcept;

    DragHandle& getHandle (int band) const { return *handles[band]; }
    int getNumHandles() const noexcept { return handles.size(); }

    const juce::Path& getEqPath() const noexcept { return eqPath; }
    const juce::Path& getInputSpectrumPath() const noexcept { return inputSpectrumPath; }
    const juce::Path& getOutputSpectrumPath() const noexcept { return outputSpectrumPath; }

    const std::vector<float> freqGridLines { 31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 16000 };
    const juce::StringArray freqGridLabels { "31", "62", "125", "250", "500", "1k", "2k", "4k", "8k", "16k" };
    const std::vector<float> gainGridLines { -18, -12, -6, -3, 0, 3, 6, 12, 18 };
    const std::vector<float> analyserScaleLevels { -70, -50, -30, -10 };

    static constexpr float analyserRangeDb = 80.0f;

private:
    juce::OwnedArray<DragHandle> handles;
    const float handleSize = 10.0f;
    const float minLogFreq = std::log (20.0f);
    const float maxLogFreq = std::log (20000.0f);
    const float logFreqRange = maxLogFreq - minLogFreq;
    const float maxGainDb;

    juce::Path eqPath, inputSpectrumPath, outputSpectrumPath;

    ToneShapeAudioProcessorEditor& editor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EqGraph)
};
