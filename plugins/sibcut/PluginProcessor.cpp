#include "PluginProcessor.h"

#include "BusRules.h"
#include "InputOrderDetection.h"
#include "ParameterAttributes.h"
#include "PluginEditor.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
    /** Ranges and defaults of the continuous parameters, in the order of the layout. */
    struct FloatParameter
    {
        const char* id;
        const char* name;
        float minimum, maximum, step, defaultValue;
        const char* label;
    };

    constexpr FloatParameter floatParameters[] = {
        { "virtualMicAzimuth",   "Virtual Mic Azimuth",   -180.0f, 180.0f,   0.1f, 0.0f,    "deg" },
        { "virtualMicElevation", "Virtual Mic Elevation", -90.0f,  90.0f,    0.1f, 0.0f,    "deg" },
        { "virtualMicFocus",     "Virtual Mic Focus",     0.0f,    100.0f,   1.0f, 0.0f,    "%" },
        { "bandCentre",          "Band Centre Frequency", 1000.0f, 14000.0f, 1.0f, 5000.0f, "Hz" },
        { "bandWidth",           "Band Width",            0.1f,    3.0f,     0.1f, 1.0f,    "Octaves" },
        { "threshold",           "Threshold",             -90.0f,  0.0f,     0.1f, -25.0f,  "dB" },
        { "ratio",               "Ratio",                 1.0f,    20.0f,    0.1f, 4.0f,    " : 1" },
        { "attackTime",          "Attack Time",           5.0f,    250.0f,   0.1f, 40.0f,   "ms" },
        { "releaseTime",         "Release Time",          5.0f,    250.0f,   0.1f, 40.0f,   "ms" },
    };

    enum ParameterIndex { azimuth, elevation, focus, bandCentre, bandWidth, threshold, ratio, attack, release };
    static_assert (std::size (floatParameters) == SibCutAudioProcessor::numFloatParameters);

    /** Detection interval of the input order, in milliseconds. */
    constexpr float orderDetectionIntervalMs = 100.0f;
}

juce::AudioProcessorValueTreeState::ParameterLayout SibCutAudioProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& p : floatParameters)
        layout.add (std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID { p.id, 0 }, p.name,
            juce::NormalisableRange<float> (p.minimum, p.maximum, p.step), p.defaultValue,
            qor::floatParameterAttributes().withLabel (p.label)));

    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "monitorBand", 0 }, "Monitor", false));
    return layout;
}

SibCutAudioProcessor::SibCutAudioProcessor()
    : QorAudioProcessor (BusesProperties()
                             .withInput ("3rd Order Input", juce::AudioChannelSet::ambisonic (3), true)
                             .withOutput ("3rd Order Output", juce::AudioChannelSet::ambisonic (3), true)),
      parameters (*this, nullptr, treeType, createParameterLayout())
{
    setSavedState (parameters, {});

    for (size_t i = 0; i < floatParams.size(); ++i)
        floatParams[i] = parameters.getRawParameterValue (floatParameters[i].id);

    monitorParam = parameters.getRawParameterValue ("monitorBand");
}

//==============================================================================
bool SibCutAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto input = layouts.getMainInputChannelSet();
    return BusRules::isAmbisonic (input, 1, maxOrder) && layouts.getMainOutputChannelSet() == input;
}

juce::AudioProcessorEditor* SibCutAudioProcessor::createEditor()
{
    return new SibCutAudioProcessorEditor (*this, parameters);
}

//==============================================================================
float SibCutAudioProcessor::value (int index) const noexcept
{
    // The tree keeps every value in its range; one written around it (a host setting raw
    // values) is held to the range, and one that is not a number counts as the default.
    const auto& p = floatParameters[index];
    const float v = floatParams[(size_t) index]->load();
    return std::isfinite (v) ? juce::jlimit (p.minimum, p.maximum, v) : p.defaultValue;
}

float SibCutAudioProcessor::micOrder (int order) const noexcept
{
    return (float) order * value (focus) / 100.0f;
}

void SibCutAudioProcessor::updateFilterParameters() noexcept
{
    splitter.setBand (value (bandCentre), value (bandWidth));
}

void SibCutAudioProcessor::updateCompressorParameters() noexcept
{
    compressor.setParameters (value (threshold), value (ratio), value (attack), value (release));
}

//==============================================================================
void SibCutAudioProcessor::prepare (double sampleRate, int maximumBlockSize)
{
    micBuffer.setSize (1, maximumBlockSize, false, false, true);
    doubleBridge.setSize (maxChannels, maximumBlockSize, false, false, true);

    splitter.prepare (sampleRate, maximumBlockSize, maxChannels);
    compressor.prepare (sampleRate, maximumBlockSize);
    virtualMic.prepare();

    meterSmoothing = 1.0f - std::exp (-4.0f * (float) maximumBlockSize / (float) sampleRate);

    detectionPeriod = detectionPeriodFor (orderDetectionIntervalMs, sampleRate, maximumBlockSize);
    detectionCounter = 0;

    reset();
}

void SibCutAudioProcessor::reset()
{
    compressor.reset();
    micBuffer.clear();

    updateCompressorParameters();

    updateFilterParameters();

    const int order = currentOrder.load();
    virtualMic.reset (value (azimuth), value (elevation), micOrder (order));

    processedChannels = juce::jlimit (0, maxChannels,
                                      juce::jmin (getTotalNumInputChannels(), (order + 1) * (order + 1)));
    splitter.restart (processedChannels);
}

//==============================================================================
void SibCutAudioProcessor::processChunk (juce::AudioBuffer<float>& chunk, ChunkPosition)
{
    const int numSamples = chunk.getNumSamples();
    const int numInputs = juce::jmin (getTotalNumInputChannels(), chunk.getNumChannels(), maxChannels);

    updateFilterParameters();
    updateCompressorParameters();

    // Channels without an input carry silence.
    for (int c = numInputs; c < chunk.getNumChannels(); ++c)
        chunk.clear (c, 0, numSamples);

    detectInputOrder (chunk, detectedOrder, detectionCounter, detectionPeriod, currentOrder);
    const int order = detectedOrder;
    const int numProcessed = juce::jmin (numInputs, (order + 1) * (order + 1));

    if (numProcessed != processedChannels)
    {
        processedChannels = numProcessed;
        splitter.setProcessedChannels (numProcessed);
    }

    // The virtual microphone, band-limited.
    const float q = micOrder (order);
    virtualMic.updateWeights (q);
    virtualMic.updateSteering (value (azimuth), value (elevation), q);
    virtualMic.render (chunk, micBuffer, numSamples);

    updateFilterParameters();  // a band change since the top of the block takes effect here
    splitter.processDetector (micBuffer, numSamples);

    compressor.process (micBuffer.getReadPointer (0), numSamples);

    if (numSamples > 0)
    {
        // Band level: squares and sums in double, so that no finite sample (a float's
        // square overflows from about 1.8e19 up) makes the level infinite, which the
        // smoothing would then keep for good. The gain meter: the RMS of the block's
        // linear gains (none above 1: the de-esser only reduces). Several running sums
        // keep the additions independent, so they pipeline and vectorise.
        const auto* mic = micBuffer.getReadPointer (0);
        const auto* gains = compressor.getGains();
        double levelSums[4] = {};
        float gainSums[8] = {};
        int j = 0;

        for (; j + 8 <= numSamples; j += 8)
            for (int k = 0; k < 8; ++k)
            {
                const auto v = (double) mic[j + k];
                levelSums[k & 3] += v * v;
                gainSums[k] += gains[j + k] * gains[j + k];
            }

        for (; j < numSamples; ++j)
        {
            const auto v = (double) mic[j];
            levelSums[0] += v * v;
            gainSums[0] += gains[j] * gains[j];
        }

        const double levelSum = (levelSums[0] + levelSums[1]) + (levelSums[2] + levelSums[3]);
        const float gainSum = ((gainSums[0] + gainSums[1]) + (gainSums[2] + gainSums[3]))
                            + ((gainSums[4] + gainSums[5]) + (gainSums[6] + gainSums[7]));

        // The RMS is at most the largest |sample|, so it fits a float; the smoothed value
        // is held to the float range all the same.
        const double level = std::sqrt (levelSum / numSamples);
        const double smoothedLevel = level * meterSmoothing + (double) bandLevel.load() * (1.0 - meterSmoothing);
        bandLevel.exchange ((float) std::min (smoothedLevel, (double) std::numeric_limits<float>::max()));

        const float gain = std::sqrt (gainSum / (float) numSamples);
        compressorGain.exchange (gain * meterSmoothing + compressorGain.load() * (1.0f - meterSmoothing));
    }

    // The band split and recombination; until then the chunk still holds the input.
    splitter.copyInput (chunk, numProcessed, numSamples);
    splitter.split (numSamples, numProcessed);
    splitter.combine (chunk, numSamples, numProcessed, compressor.getGains(), monitorParam->load() >= 0.5f);
}

void SibCutAudioProcessor::processChunk (juce::AudioBuffer<double>& chunk, ChunkPosition position)
{
    // Hosts run the plug-in in single precision; a double-precision block is processed
    // through a single-precision copy.
    const int numSamples = chunk.getNumSamples();
    const int numChannels = juce::jmin (chunk.getNumChannels(), doubleBridge.getNumChannels());

    for (int c = 0; c < numChannels; ++c)
    {
        const auto* in = chunk.getReadPointer (c);
        auto* out = doubleBridge.getWritePointer (c);

        for (int j = 0; j < numSamples; ++j)
            out[j] = (float) in[j];
    }

    juce::AudioBuffer<float> view (doubleBridge.getArrayOfWritePointers(), numChannels, numSamples);
    processChunk (view, position);

    for (int c = 0; c < numChannels; ++c)
    {
        const auto* in = doubleBridge.getReadPointer (c);
        auto* out = chunk.getWritePointer (c);

        for (int j = 0; j < numSamples; ++j)
            out[j] = (double) in[j];
    }

    for (int c = numChannels; c < chunk.getNumChannels(); ++c)
        chunk.clear (c, 0, numSamples);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new SibCutAudioProcessor();
}
