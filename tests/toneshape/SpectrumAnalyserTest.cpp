/*
 * Checks a spectrum analyser with sines and silence whose readings can be worked out beforehand,
 * first on its own and then inside the audio processor. Samples go in one at a time through
 * pushSample, and pullSpectrum returns true when it has drawn a new 1024-bin frame in decibels.
 * Successive frames are blended by a smoothing factor, so the tests either let the average settle
 * or shorten the time constant until the blending vanishes. One test pushes and pulls on separate
 * threads; the others alternate the two on a single thread.
 */
#include "SpectrumAnalyser.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace
{
    // The offset is the index of the first sample, so consecutive calls continue the same sine
    // without a phase jump.
    void pushSine (SpectrumAnalyser& analyser, double hz, double rate, int numSamples, double amplitude = 1.0, long offset = 0)
    {
        for (int n = 0; n < numSamples; ++n)
            analyser.pushSample ((float) (amplitude * std::sin (2.0 * M_PI * hz * (double) (n + offset) / rate)));
    }

    /** Feeds frames until `frames` have been drawn, like the editor's timer. */
    std::array<float, 1024> drawFrames (SpectrumAnalyser& analyser, double hz, double rate, int frames)
    {
        std::array<float, 1024> spectrum {};
        long offset = 0;

        // Only successful pulls count, so the loop may push more than `frames` blocks, and it ends
        // only if pulls keep succeeding. The result is the last smoothed spectrum, not a mean of
        // them all.
        for (int drawn = 0; drawn < frames;)
        {
            pushSine (analyser, hz, rate, 1024, 1.0, offset);
            offset += 1024;
            if (analyser.pullSpectrum (spectrum.data()))
                ++drawn;
        }
        return spectrum;
    }
}

TEST (SpectrumAnalyser, SmoothingFactorFollowsRateAndTimeConstant)
{
    struct Case { double rate; float seconds; float factor; };

    // The expected factors agree with 1 - exp(-1024 / (rate * seconds)): 1024 / (44100 * 0.5) is
    // 0.04644, which gives 0.04538.
    for (const auto& test : { Case { 44100.0, 0.5f, 0.0453781f }, Case { 48000.0, 0.2f, 0.1011748f } })
        EXPECT_NEAR (SpectrumAnalyser::smoothingFactorFor (test.rate, test.seconds), test.factor, 2.0e-7f) << test.rate;

    SpectrumAnalyser analyser;
    EXPECT_NEAR (analyser.getSmoothingFactor(), 0.0453781f, 2.0e-7f);  // 44.1 kHz, 0.5 s
    analyser.prepare (48000.0);
    analyser.setTimeConstant (0.2f);
    EXPECT_NEAR (analyser.getSmoothingFactor(), 0.1011748f, 2.0e-7f);
}

TEST (SpectrumAnalyser, FullScaleSineReadsAboutZeroDecibelsInItsBin)
{
    SpectrumAnalyser analyser;
    analyser.prepare (48000.0);
    analyser.setTimeConstant (0.2f);

    // 3 kHz at 48 kHz is bin 64 (and its mirror 960); 100 frames settle the average.
    const auto spectrum = drawFrames (analyser, 3000.0, 48000.0, 100);
    EXPECT_NEAR (spectrum[64], 0.0f, 0.5f);
    EXPECT_NEAR (spectrum[960], 0.0f, 0.5f);
    EXPECT_LT (spectrum[300], -80.0f);

    // The first frame after a reset starts again from -100 dB.
    analyser.reset();
    const auto first = drawFrames (analyser, 3000.0, 48000.0, 1);
    const float factor = analyser.getSmoothingFactor();
    // The settled reading stands in for the level of a single frame. With a factor of 0.101 and a
    // level near 0 dB, the first blend comes to about -89.9 dB.
    EXPECT_NEAR (first[64], factor * spectrum[64] + (1.0f - factor) * -100.0f, 0.5f);
}

TEST (SpectrumAnalyser, SilenceFallsTowardsItsFloor)
{
    SpectrumAnalyser analyser;
    analyser.prepare (48000.0);
    // At this time constant the factor is practically 1, so the -100 dB start leaves no trace in a
    // reading that lies below it.
    analyser.setTimeConstant (1.0e-6f);  // no smoothing: every frame as it is
    std::array<float, 1024> spectrum {};

    for (int n = 0; n < 2048; ++n)
        analyser.pushSample (0.0f);
    ASSERT_TRUE (analyser.pullSpectrum (spectrum.data()));
    for (float v : spectrum)
        EXPECT_NEAR (v, -160.205997f, 1.0e-3f);
}

TEST (SpectrumAnalyser, ThreadHandOverDeliversWholeFramesOnly)
{
    // The audio thread pushes frames of a bin-64 sine whose amplitude alternates between
    // 1 and 1/4 (-12 dB) from one 1024-sample frame to the next. A frame mixed from two
    // of them would read between the two levels.
    SpectrumAnalyser analyser;
    analyser.prepare (48000.0);
    analyser.setTimeConstant (1.0e-6f);
    std::atomic<bool> running { true };

    std::thread audio ([&]
    {
        // The frame number sets both the amplitude and the sample offset, so the level changes
        // exactly at multiples of 1024 samples while the phase runs on.
        for (long frame = 0; running.load(); ++frame)
            pushSine (analyser, 3000.0, 48000.0, 1024, frame % 2 == 0 ? 1.0 : 0.25, frame * 1024);
    });

    std::array<float, 1024> spectrum {};
    int drawn = 0;

    for (auto until = juce::Time::getMillisecondCounter() + 500; juce::Time::getMillisecondCounter() < until;)
    {
        if (! analyser.pullSpectrum (spectrum.data()))
        {
            std::this_thread::yield();
            continue;
        }

        ++drawn;
        const bool loud = std::abs (spectrum[64]) < 0.5f;
        // A quarter of the amplitude is 20 * log10(0.25) = -12.04 dB.
        const bool quiet = std::abs (spectrum[64] + 12.04f) < 0.5f;
        ASSERT_TRUE (loud || quiet) << "bin 64 reads " << spectrum[64];
    }

    // The flag has to be cleared before the join, because the audio thread's loop has no other way
    // to end.
    running = false;
    audio.join();
    // Without a minimum count the test would also pass if no frame had ever been drawn.
    EXPECT_GT (drawn, 10);
}

TEST (SpectrumAnalyser, ProcessorFeedsTheAnalysersOnlyWhileEnabled)
{
    ToneShapeAudioProcessor p;
    p.setRateAndBufferSizeDetails (48000.0, 512);
    p.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (16, 512);
    juce::MidiBuffer midi;

    buffer.clear();
    p.processBlock (buffer, midi);
    EXPECT_EQ (p.inputAnalyser.getFifoFill(), 0);
    EXPECT_EQ (p.outputAnalyser.getFifoFill(), 0);

    p.analysersEnabled = true;
    p.processBlock (buffer, midi);
    // A fill of 512 is this one block alone, which shows that the block processed while disabled
    // left nothing behind.
    EXPECT_EQ (p.inputAnalyser.getFifoFill(), 512);
    EXPECT_EQ (p.outputAnalyser.getFifoFill(), 512);

    // Output gain -12 dB: the output analyser reads 12 dB below the input one.
    auto* gain = p.getParameters().getParameter ("outputGain");
    // The host-facing setter takes a normalised value from 0 to 1, so the decibels are converted
    // first.
    gain->setValueNotifyingHost (gain->convertTo0to1 (-12.0f));
    p.inputAnalyser.setTimeConstant (1.0e-6f);
    p.outputAnalyser.setTimeConstant (1.0e-6f);

    std::array<float, 1024> in {}, out {};
    bool gotIn = false, gotOut = false;

    for (int block = 0; block < 12; ++block)
    {
        // processBlock works in place, so the sine is written afresh for each block; otherwise the
        // processed output would become the next input.
        for (int n = 0; n < 512; ++n)
            for (int c = 0; c < 16; ++c)
                buffer.setSample (c, n, (float) std::sin (2.0 * M_PI * 3000.0 * (block * 512 + n) / 48000.0));
        p.processBlock (buffer, midi);
        // The pull stands to the left of `||` so that it runs for each block. The other way round,
        // it would be skipped after the first success, and the array would keep that early frame,
        // which still contains the silent block from above.
        gotIn = p.inputAnalyser.pullSpectrum (in.data()) || gotIn;
        gotOut = p.outputAnalyser.pullSpectrum (out.data()) || gotOut;
    }

    ASSERT_TRUE (gotIn && gotOut);
    EXPECT_NEAR (in[64], 0.0f, 0.5f);
    // Comparing the difference cancels whatever level error both analysers share, which allows a
    // tighter tolerance than the absolute check.
    EXPECT_NEAR (out[64] - in[64], -12.0f, 0.1f);
}
