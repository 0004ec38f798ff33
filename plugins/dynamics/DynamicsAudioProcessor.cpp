/*
 * Holds what the dynamics processors share: the parameter set, the accepted bus layouts and the
 * timing of order detection. The constructor builds the parameter tree and looks up each value
 * once by its id, and readParameters() then copies those values into a plain struct without any
 * further lookup. The order detection has to be prepared again when the sample rate or the
 * announced block size changes, since its period is derived from both.
 */
#include "DynamicsAudioProcessor.h"
#include "ParameterAttributes.h"

DynamicsAudioProcessorBase::DynamicsAudioProcessorBase (const juce::String& name, const juce::Identifier& treeType)
    : QorAudioProcessor (BusesProperties()
                             .withInput ("3rd Order Input", juce::AudioChannelSet::ambisonic (3), true)
                             .withOutput ("3rd Order Output", juce::AudioChannelSet::ambisonic (3), true)),
      parameters (*this, nullptr, treeType, createParameterLayout()),
      productName (name)
{
    setSavedState (parameters, {});

    // These pointers refer to atomics owned by the parameter tree and stay valid as long as it
    // does. The lookup returns null for an unknown id, so each string has to match one in
    // createParameterLayout(), or readParameters() would dereference null.
    inputGain = parameters.getRawParameterValue ("inputGain");
    threshold = parameters.getRawParameterValue ("threshold");
    ratio = parameters.getRawParameterValue ("ratio");
    kneeWidth = parameters.getRawParameterValue ("kneeWidth");
    attack = parameters.getRawParameterValue ("attack");
    release = parameters.getRawParameterValue ("release");
    makeUpGain = parameters.getRawParameterValue ("makeUpGain");
    levelDetect = parameters.getRawParameterValue ("levelDetect");
}

DynamicsAudioProcessorBase::~DynamicsAudioProcessorBase() = default;

juce::AudioProcessorValueTreeState::ParameterLayout DynamicsAudioProcessorBase::createParameterLayout()
{
    const auto add = [] (auto& layout, const char* id, const char* name, float min, float max, float step,
                         float defaultValue, const char* label)
    {
        layout.add (std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID { id, 0 }, name, juce::NormalisableRange<float> (min, max, step), defaultValue,
            qor::floatParameterAttributes().withLabel (label)));
    };

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    // The ids are the keys for the lookups in the constructor and for host automation, so renaming
    // one breaks both.
    add (layout, "inputGain",   "Input Gain",      -60.0f, 24.0f,  0.1f, 0.0f,   "");
    add (layout, "threshold",   "Threshold",       -60.0f, 0.0f,   0.1f, -30.0f, "dB");
    // The minimum of 1 keeps the slope 1 / ratio in the gain computer finite and at most 1; a
    // ratio of 1 means no compression.
    add (layout, "ratio",       "Ratio",           1.0f,   20.0f,  0.1f, 2.0f,   "");
    add (layout, "kneeWidth",   "Knee Width",      0.0f,   10.0f,  0.1f, 0.0f,   "dB");
    add (layout, "attack",      "Attack",          0.5f,   200.0f, 0.5f, 10.0f,  "ms");
    add (layout, "release",     "Release",         0.5f,   200.0f, 0.5f, 50.0f,  "ms");
    add (layout, "makeUpGain",  "Make Up Gain",    -24.0f, 24.0f,  0.1f, 0.0f,   "dB");
    // A two-position switch stored as a float: the step of 1 leaves just 0 and 1, and the default
    // 1 selects the RMS detector.
    add (layout, "levelDetect", "Level Detection", 0.0f,   1.0f,   1.0f, 1.0f,   "");
    return layout;
}

bool DynamicsAudioProcessorBase::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto input = layouts.getMainInputChannelSet();
    // Input and output must have the same channel set, so the order cannot change between them.
    return BusRules::isAmbisonic (input, 1, 3) && layouts.getMainOutputChannelSet() == input;
}

DynamicsAudioProcessorBase::BlockValues DynamicsAudioProcessorBase::readParameters() const noexcept
{
    // Each value is loaded once, so whoever uses the struct works with fixed settings even if a
    // parameter moves meanwhile. The loads are separate, so two parameters changed together may be
    // picked up by different calls.
    BlockValues v;
    v.inputGainDb = inputGain->load();
    v.threshold = threshold->load();
    v.ratio = ratio->load();
    v.kneeWidth = kneeWidth->load();
    v.attackMs = attack->load();
    v.releaseMs = release->load();
    v.makeUpGainDb = makeUpGain->load();
    // Rounding before the comparison turns the stored float into a clear choice: 1.0 gives true,
    // and a value just above 0 still gives false.
    v.rmsDetector = juce::roundToInt (levelDetect->load()) != 0;
    return v;
}

void DynamicsAudioProcessorBase::prepareOrderDetection (double sampleRate, int announcedBlockSize) noexcept
{
    detectionPeriod = detectionPeriodFor (detectionIntervalMs, sampleRate, announcedBlockSize);
    // Resetting the counter discards progress counted against the previous period.
    detectionCounter = 0;
}
