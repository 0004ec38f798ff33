#pragma once

#include "AmbiMic.h"
#include "BandSplitter.h"
#include "MonoCompressor.h"
#include "QorAudioProcessor.h"

#include <array>
#include <atomic>

/** SibCut: a directional de-esser for ambisonic signals (ACN, SN3D) of order 1 to 3.

    A virtual microphone steered to an azimuth and elevation, with a focus from
    omnidirectional (0 %) to the narrowest in-phase pattern of the detected order (100 %),
    listens to the sound field; its signal is band-limited to the sibilance band (centre
    and width in octaves) and measured by a compressor. The compressor's gain then acts
    on the same band of every processed channel, so sibilance from one direction is
    reduced across the whole sound field. With "Monitor" on, the output is the processed
    band alone.

    Display values for the editor, written once per block by the audio thread: the
    detected order, the smoothed band level and the smoothed compressor gain (both
    linear).
*/
class SibCutAudioProcessor : public QorAudioProcessor
{
public:
    SibCutAudioProcessor();
    ~SibCutAudioProcessor() override = default;

    const juce::String getName() const override { return "SibCut"; }
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    juce::AudioProcessorEditor* createEditor() override;

    /** Restarts the processing from silence: compressor, virtual microphone and filters
        (the filters at the current band, without a glide). Called at the end of
        prepareToPlay and by the host, never while a block is processed. */
    void reset() override;

    juce::AudioProcessorValueTreeState& getParameters() noexcept { return parameters; }

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
    static constexpr const char* treeType = "SibCutParams";

    //==============================================================================
    // Display values: written by the audio thread once per block, read by the editor.
    std::atomic<int> currentOrder { 3 };           // detected input order
    std::atomic<float> bandLevel { 0.0f };         // smoothed RMS of the detection band, linear
    std::atomic<float> compressorGain { 1.0f };    // smoothed RMS of the compressor gain, linear (1 = none)

    /** Per-block smoothing factor of the two display values: 1 - exp(-4 blockSize / fs),
        a 0.25 s time constant. */
    float getMeterSmoothing() const noexcept { return meterSmoothing; }

    // For tests and benchmarks: the DSP parts as the processor drives them.
    const MonoCompressor& getCompressor() const noexcept { return compressor; }
    const BandSplitter& getBandSplitter() const noexcept { return splitter; }

    static constexpr int maxOrder = 3;
    static constexpr int maxChannels = (maxOrder + 1) * (maxOrder + 1);
    static constexpr size_t numFloatParameters = 9;

private:
    void prepare (double sampleRate, int maximumBlockSize) override;
    void processChunk (juce::AudioBuffer<float>& chunk, ChunkPosition position) override;
    void processChunk (juce::AudioBuffer<double>& chunk, ChunkPosition position) override;

    /** The band edges from the current centre and width parameters. */
    void updateFilterParameters() noexcept;

    /** Virtual microphone order: the detected order times the focus. */
    float micOrder (int order) const noexcept;

    /** The compressor's threshold, ratio, attack and release from the parameters. */
    void updateCompressorParameters() noexcept;

    /** The value of continuous parameter `index` (in the order of the layout), within its
        range; its default when the stored value is not a number. */
    float value (int index) const noexcept;

    //==============================================================================
    juce::AudioProcessorValueTreeState parameters;

    // Raw parameter values, read by the audio thread: the nine continuous parameters in
    // the order of the layout, then the monitor switch.
    std::array<std::atomic<float>*, numFloatParameters> floatParams {};
    std::atomic<float>* monitorParam = nullptr;

    // Audio thread (and prepare/reset while the host is not processing) from here on.
    BandSplitter splitter;
    MonoCompressor compressor;
    AmbiMic virtualMic;
    juce::AudioBuffer<float> micBuffer;       // the virtual microphone's block, band-limited in place
    juce::AudioBuffer<float> doubleBridge;    // single-precision copy for a double-precision block
    float meterSmoothing = 0.08869696f;       // 1024-sample blocks at 44.1 kHz until prepared
    int processedChannels = maxChannels;      // K: the channels the splitter processes

    // Input-order detection (InputOrderDetection.h).
    int detectionCounter = 0;
    int detectionPeriod = 10;
    int detectedOrder = 3;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SibCutAudioProcessor)
};
