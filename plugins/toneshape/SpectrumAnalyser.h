#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>

/** A smoothed 1024-bin magnitude spectrum in dB for display.

    The audio thread only collects samples (pushSample) and, once per 1024 samples, hands
    a full frame to the message thread through `frameReady`; the transform, the dB
    conversion and the smoothing run on the message thread (drawNextFrameOfSpectrum, or
    pullSpectrum which wraps the whole hand-over).

    Hand-over, one producer and one consumer: while `frameReady` is clear, frameBuffer
    belongs to the audio thread, which fills it and sets the flag (release); while it is
    set, frameBuffer, spectrumDb and smoothedDb belong to the message thread, which reads
    the flag (acquire), uses the frame and clears the flag (release) after its copy. A
    full FIFO that finds the previous frame not yet taken is dropped.

    Bin i stands for i * sampleRate / 1024 Hz; bins above 512 mirror those below. A
    full-scale sine at a bin's frequency reads about 0 dB in that bin.
*/
class SpectrumAnalyser
{
public:
    static constexpr int fftOrder = 10;
    static constexpr int fftSize = 1 << fftOrder;  // 1024

    SpectrumAnalyser();

    /** Audio thread: appends one sample. No allocation, no lock, no waiting. */
    void pushSample (float sample) noexcept
    {
        if (fifoFill == fftSize)
        {
            if (! frameReady.load (std::memory_order_acquire))
            {
                std::fill (frameBuffer.begin() + fftSize, frameBuffer.end(), 0.0f);
                std::copy (sampleFifo.begin(), sampleFifo.end(), frameBuffer.begin());
                frameReady.store (true, std::memory_order_release);
            }

            fifoFill = 0;
        }

        sampleFifo[(size_t) fifoFill++] = sample;
    }

    void pushSamples (const float* samples, int numSamples) noexcept
    {
        for (int i = 0; i < numSamples; ++i)
            pushSample (samples[i]);
    }

    /** Message thread, while frameReady is set: turns the frame into spectrumDb and
        advances the smoothing. The caller then copies spectrumDb and clears frameReady. */
    void drawNextFrameOfSpectrum() noexcept;

    /** Message thread: when a frame is ready, draws it, copies the smoothed spectrum
        (fftSize values) into `destination`, releases the frame and returns true. */
    bool pullSpectrum (float* destination) noexcept;

    /** The processor's prepareToPlay (no block running): rate, smoothing factor, reset. */
    void prepare (double rate) noexcept;

    /** Message thread: the averaging time constant in seconds. */
    void setTimeConstant (float seconds) noexcept;

    /** Empties the FIFO and the frame, releases a pending frame and restarts the smoothing
        from -100 dB. Touches the producer's side: never while pushSample may run. */
    void reset() noexcept;

    /** Message thread, when the editor closes: releases a pending frame and restarts the
        smoothing from -100 dB. The producer's side is left alone (see restartCollecting). */
    void restartSmoothing() noexcept;

    /** Audio thread: empties the FIFO, so the next frame holds only samples from now on. */
    void restartCollecting() noexcept;

    /** 1 - exp(-1024 / (rate * timeConstant)), single precision. */
    static float smoothingFactorFor (double rate, float timeConstant) noexcept;

    float getSmoothingFactor() const noexcept { return smoothingFactor; }
    int getFifoFill() const noexcept { return fifoFill; }
    const std::array<float, fftSize>& getSpectrumDb() const noexcept { return spectrumDb; }

    /** Set by the audio thread when frameBuffer holds a new frame, cleared by the
        message thread when it has used it. */
    std::atomic<bool> frameReady { false };

private:
    juce::dsp::FFT fft { fftOrder };
    juce::dsp::WindowingFunction<float> window { (size_t) fftSize, juce::dsp::WindowingFunction<float>::blackmanHarris, true };

    std::array<float, fftSize> sampleFifo {};       // audio thread
    std::array<float, 2 * fftSize> frameBuffer {};  // handed over by frameReady
    int fifoFill = 0;                               // audio thread

    std::array<float, fftSize> spectrumDb {};       // message thread
    std::array<float, fftSize> smoothedDb {};       // message thread

    float smoothingFactor = smoothingFactorFor (44100.0, 0.5f);
    float timeConstant = 0.5f;
    double sampleRate = 44100.0;
};
