/*
 * Turns host parameters into a cascade of eight biquads and an output gain, applied in place to
 * ambisonic audio. The constructor builds the parameter tree, attaches the raw-value readers and
 * designs a first set of coefficients; prepare stores the rate, sizes the buffers and ends in
 * reset, which designs again. The first chunk of a host block fixes the gain, coefficients and
 * detected order that the block's later chunks reuse, and the last chunk records the gain from
 * which the next ramp starts. The editor reads band settings through a path that records nothing,
 * and flags such as analysersEnabled and bypassState cross threads as atomics.
 */
#include "PluginProcessor.h"
#include "PluginEditor.h"

#include "InputOrderDetection.h"
#include "ParameterAttributes.h"

#include <cfloat>
#include <cmath>

namespace
{
    // In Hz, one per band. A list shorter than numBands would still compile and leave the
    // remaining defaults at 0 Hz, below the range's 20 Hz minimum.
    constexpr float defaultFrequencies[ToneShapeAudioProcessor::numBands] = { 50, 125, 250, 500, 1000, 2000, 5000, 10000 };

    // Ids count bands from 0 while the displayed names count from 1: band 0 has the id "EQ0_freq"
    // and the name "EQ 1 frequency". The constructor and attachParametersToValues look parameters
    // up by these same ids.
    juce::String bandId (int band, const char* suffix) { return "EQ" + juce::String (band) + suffix; }

    juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
    {
        using Range = juce::NormalisableRange<float>;
        using Attributes = juce::AudioParameterFloatAttributes;

        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        const auto add = [&layout] (const juce::String& id, const juce::String& name, Range range, float value,
                                    Attributes attributes = qor::floatParameterAttributes())
        {
            layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 0 }, name, range, value, attributes));
        };

        add ("outputGain", "Output Gain", Range (-24.0f, 24.0f, 0.1f, 1.0f), 0.0f, qor::floatParameterAttributes().withLabel ("dB"));

        // The range's step of 1 keeps the value at 0 or 1, so the 0.5 threshold here and the
        // non-zero test in bandSettings agree. Text other than exactly "Bypass" reads as active.
        const auto bypassAttributes = Attributes()
            .withStringFromValueFunction ([] (float value, int) { return juce::String (value < 0.5f ? "Active" : "Bypass"); })
            .withValueFromStringFunction ([] (const juce::String& text) { return text == "Bypass" ? 1.0f : 0.0f; });

        for (int i = 0; i < ToneShapeAudioProcessor::numBands; ++i)
        {
            const juce::String n (i + 1);
            // The skew of 0.4 gives low frequencies more of the control's travel: its midpoint is
            // 20 + 19980 * 0.5^(1 / 0.4), about 3552 Hz.
            add (bandId (i, "_freq"), "EQ " + n + " frequency", Range (20.0f, 20000.0f, 0.001f, 0.4f), defaultFrequencies[i],
                 qor::floatParameterAttributes().withLabel ("Hz"));
            add (bandId (i, "_dBgain"), "EQ " + n + " gain", Range (-24.0f, 24.0f, 0.01f, 1.0f), 0.0f);
            add (bandId (i, "_Q"), "EQ " + n + " Q", Range (0.1f, 24.0f, 0.00001f, 0.5f), 1.0f);
            add (bandId (i, "_type"), "EQ" + n + " type", Range (0.0f, 6.0f, 1.0f, 1.0f), (float) BandDesign::peak);
            add (bandId (i, "_bypass"), "EQ" + n + " bypass", Range (0.0f, 1.0f, 1.0f, 1.0f), 0.0f, bypassAttributes);
        }

        return layout;
    }

    /** Equal to within the float epsilon relative to the larger magnitude, or the
        smallest normal float absolute; infinities only when exactly equal. */
    bool approximatelyEqual (float a, float b) noexcept
    {
        // Without this test an infinity would equal every finite number, because both the
        // difference and the scaled tolerance below would be infinite.
        if (! (std::isfinite (a) && std::isfinite (b)))
            return a == b;

        const float difference = std::abs (a - b);
        // Near 1 the tolerance is about 1.2e-7. Against 0 the relative part cannot be met, so
        // there the FLT_MIN term decides.
        return difference <= FLT_MIN || difference <= FLT_EPSILON * std::max (std::abs (a), std::abs (b));
    }

    bool differs (float a, float b) noexcept { return ! (a == b); }  // a NaN on either side differs
}

//==============================================================================
ToneShapeAudioProcessor::ToneShapeAudioProcessor()
    : QorAudioProcessor (BusesProperties()
                             .withInput ("3rd Order Input", juce::AudioChannelSet::ambisonic (maxOrder), true)
                             .withOutput ("3rd Order Output", juce::AudioChannelSet::ambisonic (maxOrder), true)),
      parameters (*this, nullptr, treeType, createParameterLayout())
{
    setSavedState (parameters, {});

    for (int i = 0; i < numBands; ++i)
    {
        const auto k = (size_t) i;
        // The id must exist in the layout, since attach reads through the returned pointer at
        // once. All readers have to be attached before updateCoefficients runs at the end of this
        // constructor.
        freqParam[k].attach (parameters.getRawParameterValue (bandId (i, "_freq")));
        gainParam[k].attach (parameters.getRawParameterValue (bandId (i, "_dBgain")));
        qParam[k].attach (parameters.getRawParameterValue (bandId (i, "_Q")));
        typeParam[k].attach (parameters.getRawParameterValue (bandId (i, "_type")));
        bypassParam[k].attach (parameters.getRawParameterValue (bandId (i, "_bypass")));
        bypassState[k].store (0);
    }
    outputGainParam.attach (parameters.getRawParameterValue ("outputGain"));

    attachParametersToValues();

    responseFrequencies.resize (numResponsePoints);
    responseLogFrequencies.resize (numResponsePoints);
    responseMagnitudes.assign (numResponsePoints, 1.0);

    for (int i = 0; i < numResponsePoints; ++i)
    {
        // ln 20 plus i times ln 1000 / 199, in single precision.
        const float l = (float) i * 0.034712337f + 2.9957323f;
        // i = 0 gives ln 20, and i = 199 gives about 9.9035, which is ln 20000.
        responseLogFrequencies[(size_t) i] = l;
        responseFrequencies[(size_t) i] = (double) std::exp (l);
    }

    inputSpectrum.fill (-100.0f);
    outputSpectrum.fill (-100.0f);
    analysersEnabled.store (false);

    // Sets for the fallback rate, so that an editor opened before the host prepares the
    // plug-in, and a filter that runs unprepared, see the parameters' bands.
    updateCoefficients (true);
}

ToneShapeAudioProcessor::~ToneShapeAudioProcessor() = default;

//==============================================================================
bool ToneShapeAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // Only the input needs the ambisonic check, because the output must be the same set;
    // processing works in place on the shared channels.
    const auto input = layouts.getMainInputChannelSet();
    return BusRules::isAmbisonic (input, 1, maxOrder) && layouts.getMainOutputChannelSet() == input;
}

// The caller owns the editor, which keeps references to this processor and its parameter tree and
// so must be destroyed before them.
juce::AudioProcessorEditor* ToneShapeAudioProcessor::createEditor()
{
    return new ToneShapeAudioProcessorEditor (*this, parameters);
}

// Can be called repeatedly: referTo replaces the source of a Value and keeps its listeners
// registered.
void ToneShapeAudioProcessor::attachParametersToValues()
{
    for (int i = 0; i < numBands; ++i)
    {
        const auto k = (size_t) i;
        freqValues[k].referTo (parameters.getParameterAsValue (bandId (i, "_freq")));
        gainValues[k].referTo (parameters.getParameterAsValue (bandId (i, "_dBgain")));
        qValues[k].referTo (parameters.getParameterAsValue (bandId (i, "_Q")));
        typeValues[k].referTo (parameters.getParameterAsValue (bandId (i, "_type")));
        bypassValues[k].referTo (parameters.getParameterAsValue (bandId (i, "_bypass")));
    }

    outputGainValue.referTo (parameters.getParameterAsValue ("outputGain"));
}

void ToneShapeAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    QorAudioProcessor::setStateInformation (data, sizeInBytes);

    // Also after a rejected block: the Values must refer to the tree in force.
    attachParametersToValues();
}

void ToneShapeAudioProcessor::restartAnalysers() noexcept
{
    inputAnalyser.restartSmoothing();
    outputAnalyser.restartSmoothing();
    // The release store pairs with the acquiring exchange in processChunk, so the audio thread
    // sees the restarts above before it empties the FIFOs.
    analyserRestartPending.store (true, std::memory_order_release);
}

// Shared by getBandSettings and takeBandSettings, so the editor's curve and the audio filters
// interpret raw values alike. A type of 2.9 becomes 2, and 50 is limited to 7.
BandDesign::Settings ToneShapeAudioProcessor::bandSettings (float frequency, float q, float gainDb, float type,
                                                            float bypass) noexcept
{
    BandDesign::Settings settings;
    settings.frequency = frequency;
    settings.q = q;
    settings.gainDb = gainDb;
    // Truncated towards zero; a value beyond the types (reachable only by writing the raw
    // value) is kept in int range and designs the peak.
    settings.type = (int) juce::jlimit (-1.0f, 7.0f, type);
    settings.bypassed = bypass != 0.0f;
    return settings;
}

BandDesign::Settings ToneShapeAudioProcessor::getBandSettings (int band) const noexcept
{
    // An index out of range reads the nearest band, so 8 gives band 7.
    const auto k = (size_t) juce::jlimit (0, numBands - 1, band);
    return bandSettings (freqParam[k].peek(), qParam[k].peek(), gainParam[k].peek(), typeParam[k].peek(),
                         bypassParam[k].peek());
}

BandDesign::Settings ToneShapeAudioProcessor::takeBandSettings (int band) noexcept
{
    // Not limited, as the loops in updateCoefficients pass only 0 to numBands - 1. The loads below
    // record finite values, which is reserved for the audio thread, prepare and reset.
    const auto k = (size_t) band;
    return bandSettings (freqParam[k].load(), qParam[k].load(), gainParam[k].load(), typeParam[k].load(),
                         bypassParam[k].load());
}

float ToneShapeAudioProcessor::readOutputGain() noexcept
{
    return BandDesign::decibelsToGain (outputGainParam.load());
}

//==============================================================================
void ToneShapeAudioProcessor::updateCoefficients (bool force) noexcept
{
    // Counts changed fields over all bands; only zero or non-zero matters, so it does no harm that
    // one gain move can count twice, in dB and as a factor.
    int changes = 0;

    for (size_t k = 0; k < (size_t) numBands; ++k)
    {
        const auto band = takeBandSettings ((int) k);
        const float f = band.frequency;
        const float q = band.q;
        const float dB = band.gainDb;
        const float g = BandDesign::decibelsToGain (dB);
        const int type = band.type;

        if (differs (f, appliedFreq[k]))   { appliedFreq[k] = f; ++changes; }
        if (differs (q, appliedQ[k]))      { appliedQ[k] = q; ++changes; }
        if (differs (dB, appliedGainDb[k])) { appliedGainDb[k] = dB; ++changes; }
        if (differs (g, appliedGain[k]))   { appliedGain[k] = g; ++changes; }
        if (type != appliedType[k])        { appliedType[k] = type; ++changes; }

        const bool bypassed = band.bypassed;

        // With force every band enters here, which makes the count at least 8 and carries the run
        // past the early return below.
        if (bypassed != appliedBypass[k] || force)
        {
            bypassState[k].store (bypassed ? 1 : 0);
            appliedBypass[k] = bypassed;
            ++changes;
        }
    }

    if (changes == 0)
        return;

    // Every band is recomputed; the sets of unchanged bands come out identical, so only
    // the changed bands' filters glide.
    const double rate = sampleRate.load();

    for (int k = 0; k < numBands; ++k)
    {
        auto settings = takeBandSettings (k);
        // Takes the bypass stored by the first loop instead of the fresh read, so the design
        // agrees with processChunk, which picks its active bands from bypassState.
        settings.bypassed = bypassState[(size_t) k].load() == 1;
        const auto c = BandDesign::design (settings, rate);
        assignBiquad (*bandFilters[(size_t) k].coefficients, c[0], c[1], c[2], c[3], c[4], c[5]);
    }
}

//==============================================================================
void ToneShapeAudioProcessor::prepare (double newSampleRate, int maximumBlockSize)
{
    // NaN fails the comparison with 0, but infinity passes it and needs the second test. The rate
    // is stored before reset, whose coefficient design reads it.
    const bool validRate = newSampleRate > 0.0 && std::isfinite (newSampleRate);
    sampleRate.store (validRate ? newSampleRate : BandDesign::fallbackSampleRate);
    const double rate = sampleRate.load();

    // Sized for all 16 channels of order 3 whatever the layout, so a later change of detected
    // order only alters activeGroups.
    for (auto& filter : bandFilters)
        filter.prepare (rate, maximumBlockSize, (maxOrder + 1) * (maxOrder + 1));

    inputAnalyser.prepare (rate);
    outputAnalyser.prepare (rate);

    detectionPeriod = detectionPeriodFor (200.0f, rate, maximumBlockSize);
    detectionCounter = 0;

    doubleScratch.setSize ((maxOrder + 1) * (maxOrder + 1), maximumBlockSize);

    // Has to come last: it designs for the rate stored above and resets filters that must already
    // be sized.
    reset();
}

void ToneShapeAudioProcessor::reset()
{
    // Starting from the present gain keeps the first block after a reset from ramping up or down
    // from an old one.
    previousOutputGain = readOutputGain();
    // Forced because a new sample rate calls for new coefficients even when no parameter has
    // moved.
    updateCoefficients (true);

    for (auto& filter : bandFilters)
        filter.reset();  // sized in prepare: allocates nothing here
}

// Runs the stages in a fixed order: input analyser, clearing of surplus outputs, filters, gain,
// output analyser. Whatever must stay constant over a host block is decided in the first chunk and
// kept in members.
void ToneShapeAudioProcessor::processChunk (juce::AudioBuffer<float>& chunk, ChunkPosition position)
{
    const int numSamples = chunk.getNumSamples();
    const int numChannels = chunk.getNumChannels();

    if (position.isFirst())
    {
        blockOutputGain = readOutputGain();
        updateCoefficients();
        detectInputOrder (chunk, detectedOrder, detectionCounter, detectionPeriod, currentOrder);

        const int order = currentOrder.load();

        if (order != lastOrder)
        {
            lastOrder = order;
            // Channels are filtered in groups of four, rounded up: order 1 has 4 channels and
            // needs 1 group, order 2 has 9 and needs 3, order 3 has 16 and needs 4.
            const int groups = ((order + 1) * (order + 1) + 3) / 4;

            for (auto& filter : bandFilters)
                filter.activeGroups = juce::jmin (filter.getNumGroups(), groups);
        }

        blockRamps = ! approximatelyEqual (blockOutputGain, previousOutputGain);

        // The plain load spares the usual block an atomic read-modify-write; the exchange then
        // claims a pending request exactly once.
        if (analyserRestartPending.load (std::memory_order_relaxed)
            && analyserRestartPending.exchange (false, std::memory_order_acq_rel))
        {
            inputAnalyser.restartCollecting();
            outputAnalyser.restartCollecting();
        }
    }

    // The flag is read again for the output below, so a chunk during which the editor switches it
    // may reach just one of the two analysers.
    if (analysersEnabled.load() && numChannels > 0 && numSamples > 0)
        inputAnalyser.pushSamples (chunk.getReadPointer (0), numSamples);

    // Output channels without an input may arrive holding leftover data. The smaller count keeps
    // the loop inside the chunk.
    for (int c = getTotalNumInputChannels(); c < juce::jmin (getTotalNumOutputChannels(), numChannels); ++c)
        chunk.clear (c, 0, numSamples);

    // The active bands, in band order, as one cascade.
    MultiSmoothIIR<float>* active[numBands];
    int numActive = 0;

    // A bypassed band's filter is not run at all here, though updateCoefficients still assigns its
    // coefficients.
    for (size_t k = 0; k < (size_t) numBands; ++k)
        if (bypassState[k].load() != 1)
            active[numActive++] = &bandFilters[k];

    if (numActive > 0)
        MultiSmoothIIR<float>::processChain (active, numActive, chunk);

    // Output gain: plain, or one ramp across the whole host block.
    const float target = blockOutputGain;

    // At a steady gain of 1 the samples are left untouched, not multiplied.
    if (! blockRamps)
    {
        if (approximatelyEqual (target, 0.0f))
            chunk.clear();
        else if (! approximatelyEqual (target, 1.0f))
            chunk.applyGain (target);
    }
    else
    {
        const float from = previousOutputGain;
        // From 0.5 to 1 over 512 samples the step is about 0.00098: sample 0 is scaled by 0.5,
        // sample 511 by about 0.999, and the next block begins at 1.
        const float step = (target - from) / (float) position.blockLength;

        for (int c = 0; c < numChannels; ++c)
        {
            float* samples = chunk.getWritePointer (c);

            // Adding position.start continues the ramp across chunks: in that example a chunk
            // starting at 256 begins at 0.75. Computing each gain from its index gives all
            // channels the same values.
            for (int j = 0; j < numSamples; ++j)
                samples[j] *= from + (float) (position.start + j) * step;
        }
    }

    if (analysersEnabled.load() && numChannels > 0 && numSamples > 0)
        outputAnalyser.pushSamples (chunk.getReadPointer (0), numSamples);

    // Recording it after an earlier chunk would make the next one start at the target with a step
    // of 0, so the gain would jump mid-block.
    if (position.isLast (numSamples))
        previousOutputGain = target;
}

void ToneShapeAudioProcessor::processChunk (juce::AudioBuffer<double>& chunk, ChunkPosition position)
{
    // Never announced to hosts; run in single precision through a buffer sized in prepare.
    const int numChannels = juce::jmin (chunk.getNumChannels(), doubleScratch.getNumChannels());
    const int numSamples = juce::jmin (chunk.getNumSamples(), doubleScratch.getNumSamples());
    // Borrows the scratch buffer's memory, so the float version's in-place result can be copied
    // back from it. The position is passed on unchanged, as the view starts at the same sample as
    // the chunk.
    juce::AudioBuffer<float> view (doubleScratch.getArrayOfWritePointers(), numChannels, numSamples);

    for (int c = 0; c < numChannels; ++c)
        for (int j = 0; j < numSamples; ++j)
            view.setSample (c, j, (float) chunk.getSample (c, j));

    processChunk (view, position);

    for (int c = 0; c < numChannels; ++c)
        for (int j = 0; j < numSamples; ++j)
            chunk.setSample (c, j, (double) view.getSample (c, j));
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // JUCE's plug-in wrapper calls this to create an instance and takes ownership of it.
    return new ToneShapeAudioProcessor();
}
