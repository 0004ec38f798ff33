/*
 * Turns frames of fftSize samples into a smoothed dB spectrum, passed from a producer that
 * collects samples to a consumer that pulls spectra. While frameReady is set, frameBuffer belongs
 * to the consumer; clearing it hands the buffer back. So restartSmoothing is for the consumer and
 * restartCollecting for the producer, while reset touches both sides and needs both idle.
 */
#include "SpectrumAnalyser.h"

#include <cmath>

SpectrumAnalyser::SpectrumAnalyser()
{
    reset();
}

float SpectrumAnalyser::smoothingFactorFor (double rate, float seconds) noexcept
{
    // The weight of a new frame: longer times give smaller weights, and a time of 0 gives 1,
    // meaning no smoothing.
    const float factor = 1.0f - std::exp (-(float) fftSize / ((float) rate * seconds));
    return std::isfinite (factor) ? juce::jlimit (0.0f, 1.0f, factor) : 1.0f;
}

void SpectrumAnalyser::prepare (double rate) noexcept
{
    sampleRate = rate;
    smoothingFactor = smoothingFactorFor (sampleRate, timeConstant);
    reset();
}

void SpectrumAnalyser::setTimeConstant (float seconds) noexcept
{
    timeConstant = seconds;
    smoothingFactor = smoothingFactorFor (sampleRate, timeConstant);
}

void SpectrumAnalyser::reset() noexcept
{
    fifoFill = 0;
    sampleFifo.fill (0.0f);
    frameBuffer.fill (0.0f);
    smoothedDb.fill (-100.0f);
    frameReady.store (false, std::memory_order_release);
}

void SpectrumAnalyser::restartSmoothing() noexcept
{
    smoothedDb.fill (-100.0f);

    // Releasing a frame is the consumer's move; the producer may hand over the next one.
    frameReady.store (false, std::memory_order_release);
}

void SpectrumAnalyser::restartCollecting() noexcept
{
    fifoFill = 0;
    sampleFifo.fill (0.0f);
}

void SpectrumAnalyser::drawNextFrameOfSpectrum() noexcept
{
    window.multiplyWithWindowingTable (frameBuffer.data(), (size_t) fftSize);
    fft.performFrequencyOnlyForwardTransform (frameBuffer.data());

    // 20 log10 1024: a full-scale sine at a bin's frequency reads about 0 dB.
    constexpr float fullScale = 60.205997f;

    for (size_t i = 0; i < (size_t) fftSize; ++i)
    {
        const float m = 2.0f * frameBuffer[i];
        // The floor applies before fullScale is subtracted, so silence settles towards about -160
        // dB, not -100.
        const float dB = m > 0.0f ? std::max (-100.0f, 20.0f * std::log10 (m)) : -100.0f;
        spectrumDb[i] = smoothingFactor * (dB - fullScale) + (1.0f - smoothingFactor) * smoothedDb[i];
    }

    smoothedDb = spectrumDb;
}

bool SpectrumAnalyser::pullSpectrum (float* destination) noexcept
{
    if (! frameReady.load (std::memory_order_acquire))
        return false;

    drawNextFrameOfSpectrum();
    std::copy (spectrumDb.begin(), spectrumDb.end(), destination);
    // Cleared only after the transform, which works in place in frameBuffer; the producer may
    // overwrite that buffer from here on.
    frameReady.store (false, std::memory_order_release);
    return true;
}
