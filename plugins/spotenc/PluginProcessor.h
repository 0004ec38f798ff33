#pragma once

#include "AmbisonicsBase.h"
#include "BusRules.h"
#include "QorAudioProcessor.h"

#include <vector>

/** SpotEnc: encodes a mono or stereo input into an ambisonic stream (ACN, SN3D) of
    order 1 to 3. Input channel 0 is a point source at azimuth + width/2, input channel 1
    at azimuth - width/2, both at the elevation; a mono input feeds both. The sum of the
    two sources is halved.
*/
class SpotEncAudioProcessor : public QorAudioProcessor,
                              private AmbisonicsBase
{
public:
    SpotEncAudioProcessor();
    ~SpotEncAudioProcessor() override = default;

    const juce::String getName() const override { return "SpotEnc"; }
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    juce::AudioProcessorEditor* createEditor() override;

    juce::AudioProcessorValueTreeState& getParameters() noexcept { return parameters; }

    static constexpr const char* treeType = "SpotEncParams";

private:
    void prepare (double sampleRate, int maximumBlockSize) override;
    void processChunk (juce::AudioBuffer<float>& chunk, ChunkPosition position) override;
    void processChunk (juce::AudioBuffer<double>& chunk, ChunkPosition position) override;
    void stateRestored (const juce::XmlElement& root, bool treeReplaced) override;

    template <typename SampleType>
    void encode (juce::AudioBuffer<SampleType>& chunk, ChunkPosition position,
                 juce::AudioBuffer<SampleType>& copy);

    /** Reads the parameters once per host block; keeps the previous value for anything
        that is not a finite number and clamps the order to 1..maxOrder. */
    void readParameters();

    //==============================================================================
    int maxOrder = 3;
    juce::AudioProcessorValueTreeState parameters;

    // Audio thread only, from here on.
    float previousAzimuth = 0.0f, previousElevation = 0.0f, previousWidth = 0.0f;
    float previousOrder = 0.0f;  // 0 matches no order, so the first block recomputes the gains

    std::vector<float> gainsChannel0;  // SN3D gains in force for input channel 0
    std::vector<float> gainsChannel1;  // SN3D gains in force for input channel 1
    std::vector<float> newGains;       // gains computed for the end of a changed block
    std::vector<float> targetGains0, targetGains1;  // ramp targets while a block is split

    juce::AudioBuffer<float> inputCopy;
    juce::AudioBuffer<double> inputCopyDouble;

    std::atomic<float>* azimuthParam = nullptr;
    std::atomic<float>* elevationParam = nullptr;
    std::atomic<float>* widthParam = nullptr;
    std::atomic<float>* orderParam = nullptr;

    // Values read at the start of the host block in progress.
    float blockAzimuth = 0.0f, blockElevation = 0.0f, blockWidth = 0.0f;
    int blockOrder = 3;
    bool blockChanged = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpotEncAudioProcessor)
};
