#pragma once

// What the dynamics tests share: both processors behind one interface for typed tests,
// parameter setting, DC and sine inputs, and running a processor over a buffer.

#include "ProcessorTestHelpers.h"
#include "levelsquash/PluginEditor.h"
#include "levelsquash/PluginProcessor.h"
#include "noisehold/PluginEditor.h"
#include "noisehold/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace dynamics_test
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    constexpr int numChannels = 16;

    enum class Plugin { levelSquash, noiseHold };

    inline const char* nameOf (Plugin p) { return p == Plugin::levelSquash ? "LevelSquash" : "NoiseHold"; }
    inline void PrintTo (Plugin p, std::ostream* os) { *os << nameOf (p); }

    inline std::unique_ptr<DynamicsAudioProcessorBase> make (Plugin p)
    {
        if (p == Plugin::levelSquash)
            return std::make_unique<LevelSquashAudioProcessor>();
        return std::make_unique<NoiseHoldAudioProcessor>();
    }

    /** The published gain change, in the processor's own precision, as a double. */
    inline double publishedGainReduction (DynamicsAudioProcessorBase& p)
    {
        if (auto* ls = dynamic_cast<LevelSquashAudioProcessor*> (&p))
            return ls->gainReduction.load();
        return (double) dynamic_cast<NoiseHoldAudioProcessor&> (p).gainReduction.load();
    }

    /** The detector's envelope (linear level of channel 0). */
    inline double detectorEnvelope (DynamicsAudioProcessorBase& p)
    {
        if (auto* ls = dynamic_cast<LevelSquashAudioProcessor*> (&p))
            return ls->getEngine().getEnvelope();
        return (double) dynamic_cast<NoiseHoldAudioProcessor&> (p).getEngine().getEnvelope();
    }

    inline void set (DynamicsAudioProcessorBase& p, const char* id, float value)
    {
        auto* parameter = p.getParameters().getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    inline void prepare (juce::AudioProcessor& p, int announcedBlockSize = blockSize)
    {
        p.setRateAndBufferSizeDetails (sampleRate, announcedBlockSize);
        p.prepareToPlay (sampleRate, announcedBlockSize);
    }

    inline double dbToGain (double db) { return std::pow (10.0, db / 20.0); }

    /** numChannels channels of constant amplitude `a` (DC). */
    inline juce::AudioBuffer<float> dc (float a, int numSamples, int channels = numChannels)
    {
        juce::AudioBuffer<float> buffer (channels, numSamples);
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), a, numSamples);
        return buffer;
    }

    /** Runs `input` through the processor in blocks of `block` samples, in place on a copy. */
    inline juce::AudioBuffer<float> run (juce::AudioProcessor& p, const juce::AudioBuffer<float>& input, int block = blockSize)
    {
        juce::AudioBuffer<float> output (input);
        juce::MidiBuffer midi;

        for (int start = 0; start < output.getNumSamples(); start += block)
        {
            const int n = juce::jmin (block, output.getNumSamples() - start);
            juce::AudioBuffer<float> piece (output.getArrayOfWritePointers(), output.getNumChannels(), start, n);
            p.processBlock (piece, midi);
        }

        return output;
    }

    /** The gain applied at each sample of channel `channel`, in dB (output over input). */
    inline std::vector<double> appliedGainDb (const juce::AudioBuffer<float>& in, const juce::AudioBuffer<float>& out, int channel = 0)
    {
        std::vector<double> gains ((size_t) in.getNumSamples());
        for (int i = 0; i < in.getNumSamples(); ++i)
            gains[(size_t) i] = 20.0 * std::log10 (std::abs ((double) out.getSample (channel, i) / (double) in.getSample (channel, i)));
        return gains;
    }
}
