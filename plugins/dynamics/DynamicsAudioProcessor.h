#pragma once

#include "BusRules.h"
#include "DynamicsEngine.h"
#include "InputOrderDetection.h"
#include "QorAudioProcessor.h"

#include <atomic>

/** The processor frame of the two dynamics deliverables (LevelSquash, NoiseHold): the same
    eight parameters, buses, layout rule, saved state and block processing; they differ in
    their gain computer, their precision and their names.

    One block: detect the input order (every 100 ms) on the block as it arrives, apply the
    input gain to every channel, then run the DynamicsEngine over channels 0 to N - 1,
    N = (order + 1)^2 (at most the bus width); channels above the detected order carry the
    input gain only. The parameters are read once per host block.

    Published for the editor: currentOrder (here) and gainReduction (in the derived
    template, in the deliverable's precision), both written by the audio thread.
*/
class DynamicsAudioProcessorBase : public QorAudioProcessor
{
public:
    DynamicsAudioProcessorBase (const juce::String& productName, const juce::Identifier& treeType);
    ~DynamicsAudioProcessorBase() override;

    const juce::String getName() const override { return productName; }

    /** Ambisonic orders 1 to 3, the output exactly as wide as the input. */
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** The eight parameters, in this order: inputGain, threshold, ratio, kneeWidth,
        attack, release, makeUpGain, levelDetect. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    juce::AudioProcessorValueTreeState& getParameters() noexcept { return parameters; }

    /** The smoothed gain change in dB (0 or below, make-up not included) as the editor's
        display takes it. Any thread. */
    virtual float getGainReductionForDisplay() const noexcept = 0;

    /** Detected input order, written by the audio thread in every block, read by the
        editor's timer. */
    std::atomic<int> currentOrder { 3 };

    /** The detection interval in milliseconds. */
    static constexpr float detectionIntervalMs = 100.0f;

protected:
    /** Parameter values for one host block. */
    struct BlockValues
    {
        float inputGainDb = 0.0f;
        float threshold = -30.0f, ratio = 2.0f, kneeWidth = 0.0f;
        float attackMs = 10.0f, releaseMs = 50.0f, makeUpGainDb = 0.0f;
        bool rmsDetector = true;
    };

    BlockValues readParameters() const noexcept;

    /** Order-detection period for the announced rate and block size; restarts the count. */
    void prepareOrderDetection (double sampleRate, int announcedBlockSize) noexcept;

    /** Runs the order detection on the host block's first piece; returns the number of
        channels to process. */
    template <typename Sample>
    int processedChannels (const juce::AudioBuffer<Sample>& buffer, bool firstPieceOfBlock) noexcept
    {
        if (firstPieceOfBlock)
            detectInputOrder (buffer, detectedOrder, detectionCounter, detectionPeriod, currentOrder);

        const int order = currentOrder.load();
        return juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels(), (order + 1) * (order + 1));
    }

    juce::AudioProcessorValueTreeState parameters;

private:
    juce::String productName;

    // Raw parameter values, in the order of the layout.
    std::atomic<float>* inputGain = nullptr;
    std::atomic<float>* threshold = nullptr;
    std::atomic<float>* ratio = nullptr;
    std::atomic<float>* kneeWidth = nullptr;
    std::atomic<float>* attack = nullptr;
    std::atomic<float>* release = nullptr;
    std::atomic<float>* makeUpGain = nullptr;
    std::atomic<float>* levelDetect = nullptr;

    // Input-order detection (audio thread; the period is set in prepareToPlay).
    int detectionCounter = 0, detectionPeriod = 10, detectedOrder = 3;

    JUCE_DECLARE_NON_COPYABLE (DynamicsAudioProcessorBase)
};

//==============================================================================
/** The frame with its engine: `Real` is the deliverable's precision (double for
    LevelSquash, float for NoiseHold), `GainComputer` its static curve. */
template <typename Real, typename GainComputer>
class DynamicsAudioProcessor : public DynamicsAudioProcessorBase
{
public:
    using Engine = DynamicsEngine<Real, GainComputer>;

    using DynamicsAudioProcessorBase::DynamicsAudioProcessorBase;

    float getGainReductionForDisplay() const noexcept override
    {
        return (float) gainReduction.load (std::memory_order_relaxed);
    }

    /** The smoothed gain change in dB, 0 or below, make-up not included; written by the
        audio thread after every processed piece of a block (relaxed: it carries no
        other data), 0 after construction and after every prepareToPlay. */
    std::atomic<Real> gainReduction { 0 };

    /** The signal path, for tests that look at the detector. Audio thread while playing. */
    const Engine& getEngine() const noexcept { return engine; }

protected:
    void prepare (double sampleRate, int maximumBlockSize) override
    {
        engine.prepare (sampleRate, maximumBlockSize);
        gainReduction.store (0, std::memory_order_relaxed);
        prepareOrderDetection (sampleRate, maximumBlockSize);
    }

    void processChunk (juce::AudioBuffer<float>& chunk, ChunkPosition position) override  { run (chunk, position); }
    void processChunk (juce::AudioBuffer<double>& chunk, ChunkPosition position) override { run (chunk, position); }

private:
    template <typename Sample>
    void run (juce::AudioBuffer<Sample>& chunk, ChunkPosition position) noexcept
    {
        const int numChannels = processedChannels (chunk, position.isFirst());

        if (position.isFirst())
            block = readParameters();

        const int numSamples = chunk.getNumSamples();

        if (numSamples <= 0)
            return;

        // Every channel gets the input gain (a gain of 0 clears, 1 leaves them alone).
        chunk.applyGain ((Sample) juce::Decibels::decibelsToGain (block.inputGainDb));

        // Processed channels the input bus does not feed start silent.
        for (int ch = getTotalNumInputChannels(); ch < numChannels; ++ch)
            chunk.clear (ch, 0, numSamples);

        if (numChannels <= 0)
            return;

        typename Engine::Settings settings;
        settings.threshold = block.threshold;
        settings.ratio = block.ratio;
        settings.kneeWidth = block.kneeWidth;
        settings.attackMs = block.attackMs;
        settings.releaseMs = block.releaseMs;
        settings.makeUpGainDb = block.makeUpGainDb;
        settings.rmsDetector = block.rmsDetector;

        engine.process (chunk.getArrayOfWritePointers(), numChannels, numSamples, settings);
        gainReduction.store (engine.getGainReduction(), std::memory_order_relaxed);
    }

    Engine engine;
    BlockValues block;  // audio thread: the values of the host block in progress
};
