#include "BandSplitter.h"

#include <algorithm>
#include <cmath>

namespace
{
    juce::dsp::IIR::Coefficients<float>::Ptr placeholderCoefficients()
    {
        // A stable notch near DC; every section is designed before it processes audio.
        return new juce::dsp::IIR::Coefficients<float> (0.9959784f, -1.9959702f, 1.0f,
                                                        1.0f, -1.9959702f, 0.9959784f);
    }
}

//==============================================================================
BandSplitter::Edges BandSplitter::computeEdges (float centreHz, float widthOctaves, double sampleRate) noexcept
{
    // 2^(w/2) as sqrt(2)^w, in single precision.
    const float r = std::pow (1.4142135f, widthOctaves);

    Edges edges;
    edges.low = centreHz / r;
    edges.high = std::min (centreHz * r, maxUpperEdge);

    // At low sample rates a wide or high band would put an edge at or beyond Nyquist,
    // where the design is unusable; both stay below 0.49 fs.
    const float limit = nyquistGuard * (float) sampleRate;
    edges.low = std::min (edges.low, limit);
    edges.high = std::min (edges.high, limit);
    return edges;
}

void BandSplitter::designSections (float edgeHz, float sampleRate, Section& lowPass, Section& highPass) noexcept
{
    const auto k = (float) std::tan (juce::MathConstants<double>::pi * (double) edgeHz / (double) sampleRate);
    const float k2 = k * k;
    const float u = k2 + 2.0f * k + 1.0f;
    const float a1 = 2.0f * (k2 - 1.0f) / u;
    const float a2 = (k2 - 2.0f * k + 1.0f) / u;

    lowPass = { k2 / u, 2.0f * k2 / u, k2 / u, a1, a2 };
    highPass = { 1.0f / u, -2.0f / u, 1.0f / u, a1, a2 };
}

//==============================================================================
BandSplitter::BandSplitter()
{
    for (auto* filter : { &lowBandLowPass, &lowBandAllpassLowPass, &midBandHighPass, &midBandLowPass, &highBandHighPass })
        *filter = std::make_unique<Multi>();

    detectorLowPass = std::make_unique<Mono> (placeholderCoefficients());
    detectorHighPass = std::make_unique<Mono> (placeholderCoefficients());
}

void BandSplitter::prepare (double newSampleRate, int newBlockSize, int newNumChannels)
{
    newNumChannels = juce::jlimit (1, maxChannels, newNumChannels);
    newBlockSize = std::max (1, newBlockSize);

    for (auto* buffer : { &lowBuffer, &midBuffer })
        buffer->setSize (newNumChannels, newBlockSize, false, false, true);

    if (newSampleRate != sampleRate || newBlockSize != blockSize || newNumChannels != numChannels)
    {
        sampleRate = newSampleRate;
        blockSize = newBlockSize;
        numChannels = newNumChannels;

        for (auto* filter : multichannelSections())
            filter->prepare (sampleRate, blockSize, numChannels);

        for (auto* filter : { detectorLowPass.get(), detectorHighPass.get() })
        {
            filter->glideLength = Mono::glideLengthFor (sampleRate);
            filter->reset();
        }
    }

    // The next setBand designs every section for this rate.
    designed = {};
}

std::array<BandSplitter::Multi*, 5> BandSplitter::multichannelSections() const noexcept
{
    return { lowBandLowPass.get(), lowBandAllpassLowPass.get(), midBandHighPass.get(), midBandLowPass.get(),
             highBandHighPass.get() };
}

int BandSplitter::getDetectorGlideLength() const noexcept
{
    return detectorLowPass->glideLength;
}

void BandSplitter::write (const Section& s, juce::dsp::IIR::Coefficients<float>& coefficients) noexcept
{
    assignBiquad (coefficients, s.b0, s.b1, s.b2, 1.0f, s.a1, s.a2);
}

void BandSplitter::setBand (float centreHz, float widthOctaves) noexcept
{
    if (sampleRate <= 0.0)
        return;

    const auto edges = computeEdges (centreHz, widthOctaves, sampleRate);
    const auto fs = (float) sampleRate;
    Section lowPass, highPass;

    if (edges.low != designed.low)
    {
        designSections (edges.low, fs, lowPass, highPass);
        write (highPass, *midBandHighPass->coefficients);
        write (lowPass, *lowBandLowPass->coefficients);
        write (highPass, *detectorHighPass->coefficients);
        designed.low = edges.low;
    }

    if (edges.high != designed.high)
    {
        designSections (edges.high, fs, lowPass, highPass);
        write (highPass, *highBandHighPass->coefficients);
        write (lowPass, *midBandLowPass->coefficients);
        write (lowPass, *lowBandAllpassLowPass->coefficients);
        write (lowPass, *detectorLowPass->coefficients);
        designed.high = edges.high;
    }
}

void BandSplitter::setActiveGroups (int numProcessedChannels) noexcept
{
    const int channels = juce::jlimit (0, numChannels, numProcessedChannels);
    const int groups = (numChannels + 3) / 4;
    const int active = std::min (groups, (channels + 3) / 4);

    for (auto* filter : multichannelSections())
        filter->activeGroups = active;
}

void BandSplitter::restart (int numProcessedChannels)
{
    if (numChannels == 0)
        return;

    for (auto* filter : multichannelSections())
        filter->reset();

    for (auto* filter : { detectorLowPass.get(), detectorHighPass.get() })
        filter->reset();

    setActiveGroups (numProcessedChannels);
}

void BandSplitter::setProcessedChannels (int numProcessedChannels) noexcept
{
    setActiveGroups (numProcessedChannels);

    for (auto* filter : multichannelSections())
        filter->clear();
}

//==============================================================================
void BandSplitter::copyInput (const juce::AudioBuffer<float>& input, int channels, int numSamples) noexcept
{
    channels = std::min ({ channels, input.getNumChannels(), numChannels });

    for (auto* buffer : { &lowBuffer, &midBuffer })
        for (int c = 0; c < channels; ++c)
            buffer->copyFrom (c, 0, input, c, 0, numSamples);
}

void BandSplitter::runMono (Mono& filter, juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    juce::dsp::AudioBlock<float> block (buffer.getArrayOfWritePointers(), 1, (size_t) numSamples);
    filter.process (juce::dsp::ProcessContextReplacing<float> (block));
}

void BandSplitter::processDetector (juce::AudioBuffer<float>& mic, int numSamples) noexcept
{
    if (numSamples <= 0 || numChannels == 0)
        return;

    runMono (*detectorHighPass, mic, numSamples);
    runMono (*detectorLowPass, mic, numSamples);

    // A sample that is not a number would stay in the sections for good: drop the block's
    // detection signal and start the sections again from silence.
    if (! std::isfinite (mic.getSample (0, numSamples - 1)))
    {
        mic.clear (0, 0, numSamples);
        detectorHighPass->reset();
        detectorLowPass->reset();
    }
}

void BandSplitter::split (int numSamples, int channels) noexcept
{
    channels = std::min (channels, numChannels);

    if (numSamples <= 0 || channels <= 0)
        return;

    run (lowBandLowPass.get(), nullptr, lowBuffer, channels, numSamples);        // u = LP(fLo) x
    run (midBandHighPass.get(), midBandLowPass.get(), midBuffer, channels, numSamples);
}

void BandSplitter::run (Multi* first, Multi* second, juce::AudioBuffer<float>& buffer,
                        int channels, int numSamples) noexcept
{
    Multi* const chain[] = { first, second };
    juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), channels, numSamples);
    Multi::processChain (chain, second != nullptr ? 2 : 1, block);
}

void BandSplitter::restartMultichannelSections() noexcept
{
    for (auto* filter : multichannelSections())
        filter->clear();
}

void BandSplitter::combine (juce::AudioBuffer<float>& output, int numSamples, int channels,
                            const float* gains, bool monitorBand) noexcept
{
    channels = std::min ({ channels, numChannels, output.getNumChannels() });

    for (int c = channels; c < output.getNumChannels(); ++c)
        output.clear (c, 0, numSamples);

    if (numSamples <= 0 || channels <= 0)
        return;

    // HP(fHi) (x - u) in the output buffer, which holds x; then LP(fHi) u.
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::subtract (output.getWritePointer (c), lowBuffer.getReadPointer (c), numSamples);

    run (highBandHighPass.get(), nullptr, output, channels, numSamples);
    run (lowBandAllpassLowPass.get(), nullptr, lowBuffer, channels, numSamples);

    // A sample that is not a number would stay in the filters for good: silence the
    // block and start the filters again from silence.
    bool finite = true;

    for (int c = 0; c < channels && finite; ++c)
        finite = std::isfinite (lowBuffer.getSample (c, numSamples - 1))
              && std::isfinite (midBuffer.getSample (c, numSamples - 1))
              && std::isfinite (output.getSample (c, numSamples - 1));

    if (! finite)
    {
        for (int c = 0; c < channels; ++c)
            output.clear (c, 0, numSamples);

        restartMultichannelSections();
        return;
    }

    for (int c = 0; c < channels; ++c)
    {
        // Linkwitz-Riley bands alternate in polarity: low - middle + high.
        float* __restrict out = output.getWritePointer (c);
        const float* __restrict mid = midBuffer.getReadPointer (c);
        const float* __restrict g = gains;

        if (monitorBand)
        {
            for (int j = 0; j < numSamples; ++j)
                out[j] = -g[j] * mid[j];

            continue;
        }

        const float* __restrict low = lowBuffer.getReadPointer (c);

        for (int j = 0; j < numSamples; ++j)
            out[j] += low[j] - g[j] * mid[j];
    }
}
