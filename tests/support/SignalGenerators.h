/*
 * Builds deterministic multichannel float buffers for tests, each returned by value and computed
 * from the arguments alone, so equal calls give equal samples.
 */
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

/** Test signals. */
namespace Signals
{
    /** A buffer whose channel c holds a sine of frequency (c + 1) * baseHz, amplitude 0.5. */
    inline juce::AudioBuffer<float> sines (int numChannels, int numSamples,
                                           double baseHz = 440.0, double sampleRate = 48000.0)
    {
        juce::AudioBuffer<float> buffer (numChannels, numSamples);

        /* Phase comes from the sample index, not a running sum, so no rounding error builds up.
           With the defaults, channel index 54 would be 24200 Hz, above half the sample rate, and
           would alias. */
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < numSamples; ++i)
                buffer.setSample (c, i, (float) (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi
                                                                  * baseHz * (c + 1) * i / sampleRate)));
        return buffer;
    }

    /** Reproducible white noise in [-amplitude, amplitude]. */
    inline juce::AudioBuffer<float> noise (int numChannels, int numSamples, float amplitude = 0.5f, int seed = 1)
    {
        juce::Random random (seed);
        juce::AudioBuffer<float> buffer (numChannels, numSamples);

        /* One random sequence fills the channels in turn, so they differ, and a new numSamples
           changes every channel after the first. A draw of 0.25 at amplitude 0.5 gives -0.25. */
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < numSamples; ++i)
                buffer.setSample (c, i, amplitude * (2.0f * random.nextFloat() - 1.0f));
        return buffer;
    }
}
