// HeadMix's output gain when the host sends a block longer than it announced: the
// processor works through it in pieces of the announced size, and the gain must still
// ramp once across the host's whole block.
#include "ProcessorTestHelpers.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

TEST (HeadMixProcessor, GainRampsOnceAcrossAHostBlockLongerThanAnnounced)
{
    HeadMixAudioProcessor p;
    ASSERT_TRUE (p.setBusesLayout (layout (juce::AudioChannelSet::ambisonic (3), juce::AudioChannelSet::stereo())));
    setParameter (p, "method", 0.0f);  // two cardioids: W = 2 alone gives 1 on both sides
    p.setRateAndBufferSizeDetails (48000.0, 64);
    p.prepareToPlay (48000.0, 64);

    constexpr int hostBlock = 1000;
    juce::AudioBuffer<float> buffer (16, hostBlock);
    juce::MidiBuffer midi;
    const auto fill = [&buffer]
    {
        buffer.clear();
        juce::FloatVectorOperations::fill (buffer.getWritePointer (0), 2.0f, hostBlock);
    };

    fill();
    p.processBlock (buffer, midi);
    ASSERT_EQ (buffer.getSample (0, hostBlock - 1), 1.0f);

    setParameter (p, "gain_dB", -6.0f);
    fill();
    p.processBlock (buffer, midi);

    const double target = std::pow (10.0, -6.0 / 20.0);
    for (int c = 0; c < 2; ++c)
    {
        for (int j = 0; j < hostBlock; ++j)
        {
            ASSERT_NEAR (buffer.getSample (c, j), 1.0 + j * (target - 1.0) / hostBlock, 1.0e-6) << c << " " << j;
            if (j > 0)
                ASSERT_LT (buffer.getSample (c, j), buffer.getSample (c, j - 1)) << c << " " << j;
        }
    }

    fill();
    p.processBlock (buffer, midi);
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_NEAR (buffer.getSample (c, 0), target, 1.0e-6);
        EXPECT_NEAR (buffer.getMagnitude (c, 0, hostBlock), target, 1.0e-6);
    }
}
