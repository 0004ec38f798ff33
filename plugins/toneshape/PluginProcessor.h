#pragma once

#include "BandDesign.h"
#include "BusRules.h"
#include "MultiSmoothIIR.h"
#include "QorAudioProcessor.h"
#include "SpectrumAnalyser.h"

#include <array>
#include <atomic>
#include <cmath>
#include <vector>

/** ToneShape: equalises every channel of an ambisonic signal (ACN, order 1 to 3) alike
    through eight bands, in band order, then applies an output gain.

    The bands are gliding biquads (MultiSmoothIIR) over the channel groups of the detected
    input order; a change of a band's settings glides over 1024 samples. Two analysers see
    channel 0 before and after the equaliser while an editor has switched them on.

    Threads: the audio thread alone turns parameters into band coefficients
    (updateCoefficients). The editor computes its response curve from the parameters with
    the same pure function (BandDesign::design) and getBandSettings / getDesignSampleRate; it
    reads currentOrder and bypassState, sets analysersEnabled and pulls the analysers'
    frames.
*/
class ToneShapeAudioProcessor : public QorAudioProcessor
{
public:
    ToneShapeAudioProcessor();
    ~ToneShapeAudioProcessor() override;

    const juce::String getName() const override { return "ToneShape"; }
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    juce::AudioProcessorEditor* createEditor() override;
    void reset() override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    juce::AudioProcessorValueTreeState& getParameters() noexcept { return parameters; }

    /** Binds the band and output-gain Values to the current state tree. Message thread. */
    void attachParametersToValues();

    /** Band k's settings as the parameters hold them now (any thread; records nothing,
        so the editor's reads never change what the audio thread takes for a NaN). */
    BandDesign::Settings getBandSettings (int band) const noexcept;

    /** The rate the bands are designed for: the host's, or 44100 Hz before the first
        prepareToPlay. Any thread. */
    double getDesignSampleRate() const noexcept { return sampleRate.load(); }

    static constexpr const char* treeType = "ToneShapeParams";
    static constexpr int numBands = 8;
    static constexpr int maxOrder = 3;
    static constexpr float maxGainDb = 24.0f;
    static constexpr int numResponsePoints = 200;

    //==============================================================================
    // For the editor.
    std::vector<double> responseFrequencies;     // 20 Hz to 20 kHz in 199 equal log steps
    std::vector<float> responseLogFrequencies;   // their natural logarithms
    std::vector<double> responseMagnitudes;      // summed response; the editor's timer only

    SpectrumAnalyser inputAnalyser;   // channel 0 before the equaliser
    SpectrumAnalyser outputAnalyser;  // channel 0 after the equaliser and the output gain
    std::array<float, SpectrumAnalyser::fftSize> inputSpectrum;   // message thread
    std::array<float, SpectrumAnalyser::fftSize> outputSpectrum;  // message thread

    std::atomic<bool> analysersEnabled { false };  // written by the editor

    /** Message thread, when the editor closes (after clearing analysersEnabled): restarts
        both analysers' smoothing there and has the audio thread empty their FIFOs at the
        start of its next block, since a block that read analysersEnabled just before it
        was cleared may still be pushing samples. */
    void restartAnalysers() noexcept;
    std::atomic<int> currentOrder { 3 };           // written by the audio thread every block

    std::array<juce::Value, numBands> freqValues, qValues, gainValues, typeValues, bypassValues;
    juce::Value outputGainValue;

    /** 1 while band k is bypassed, else 0; written by the audio thread. */
    std::array<std::atomic<int>, numBands> bypassState;

    /** The band filters (audio thread; tests read their glides). */
    const MultiSmoothIIR<float>& getBandFilter (int band) const noexcept { return bandFilters[(size_t) band]; }

    int getDetectionPeriod() const noexcept { return detectionPeriod; }

private:
    void prepare (double sampleRate, int maximumBlockSize) override;
    void processChunk (juce::AudioBuffer<float>& chunk, ChunkPosition position) override;
    void processChunk (juce::AudioBuffer<double>& chunk, ChunkPosition position) override;

    /** Turns the band parameters into the band filters' coefficient sets when any of them
        changed since the last run (or always, with force). Audio thread, or reset(). */
    void updateCoefficients (bool force = false) noexcept;
    float readOutputGain() noexcept;

    /** Band k's settings as the audio thread takes them (recording the finite values). */
    BandDesign::Settings takeBandSettings (int band) noexcept;
    static BandDesign::Settings bandSettings (float frequency, float q, float gainDb, float type, float bypass) noexcept;

    juce::AudioProcessorValueTreeState parameters;

    std::atomic<double> sampleRate { BandDesign::fallbackSampleRate };  // written by prepareToPlay

    std::atomic<bool> analyserRestartPending { false };  // set by the editor, cleared by the audio thread

    // Audio thread (and prepareToPlay / reset) from here on.
    std::array<float, numBands> appliedFreq {}, appliedQ {}, appliedGainDb {}, appliedGain {};
    std::array<int, numBands> appliedType {};
    std::array<bool, numBands> appliedBypass {};
    int lastOrder = 10;  // matches no order: the first block sets the active groups
    float previousOutputGain = 1.0f;
    float blockOutputGain = 1.0f;
    bool blockRamps = false;

    /** A parameter's raw value as this processor uses it. A host can hand the plug-in a
        value that is not a finite number (the framework passes a NaN on); such a value
        reads as the last finite one the audio thread used, so it neither reaches a
        conversion to int nor changes a band's design. Only the audio thread (and
        prepareToPlay / reset) records that value, through load(); the editor's curve
        reads through peek(), which stores nothing, so no read of the editor's can land
        after a newer one of the audio thread's. */
    class FiniteParameter
    {
    public:
        void attach (std::atomic<float>* rawValue) noexcept
        {
            raw = rawValue;
            lastFinite.store (std::isfinite (raw->load()) ? raw->load() : 0.0f, std::memory_order_relaxed);
        }

        /** Audio thread: the value, recorded when it is finite. */
        float load() noexcept
        {
            const float value = raw->load();

            if (std::isfinite (value))
            {
                lastFinite.store (value, std::memory_order_relaxed);
                return value;
            }

            return lastFinite.load (std::memory_order_relaxed);
        }

        /** Any thread: the value, or the audio thread's last finite one; stores nothing. */
        float peek() const noexcept
        {
            const float value = raw->load();
            return std::isfinite (value) ? value : lastFinite.load (std::memory_order_relaxed);
        }

    private:
        std::atomic<float>* raw = nullptr;
        std::atomic<float> lastFinite { 0.0f };
    };

    std::array<FiniteParameter, numBands> freqParam, qParam, gainParam, typeParam, bypassParam;
    FiniteParameter outputGainParam;

    std::array<MultiSmoothIIR<float>, numBands> bandFilters;

    int detectionCounter = 0, detectionPeriod = 10, detectedOrder = 3;

    juce::AudioBuffer<float> doubleScratch;  // double-precision blocks are run in float

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ToneShapeAudioProcessor)
};
