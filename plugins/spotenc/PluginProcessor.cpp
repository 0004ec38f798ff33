/*
 * Encodes a mono or stereo input into ambisonic channels by weighting two copies of the signal
 * with one gain per output channel. prepare() must run first, because it sizes the gain vectors
 * and the input copies that encode() works in. On the first chunk of a host block encode() reads
 * the parameters and settles the start and end gains; each chunk of the block then interpolates
 * between those two sets, and the last chunk makes the end gains the next start. A move of
 * direction or width is therefore ramped across the whole block, while a change of order takes
 * effect at once.
 */
#include "PluginProcessor.h"

#include "ParameterAttributes.h"
#include "PluginEditor.h"

#include <cmath>

namespace
{
    // Order is a float parameter with a step of 1, so its readers convert it to int; it starts at
    // the highest order. The angles move in steps of half a degree.
    juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout (int maxOrder)
    {
        const auto degrees = qor::floatParameterAttributes().withLabel ("deg");

        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        layout.add (std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID { "azimuth", 0 }, "Azimuth", juce::NormalisableRange<float> (-180.0f, 180.0f, 0.5f), 0.0f, degrees));
        layout.add (std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID { "elevation", 0 }, "Elevation", juce::NormalisableRange<float> (-90.0f, 90.0f, 0.5f), 0.0f, degrees));
        layout.add (std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID { "width", 0 }, "Width", juce::NormalisableRange<float> (0.0f, 180.0f, 0.5f), 0.0f, degrees));
        layout.add (std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID { "order", 0 }, "Order", juce::NormalisableRange<float> (1.0f, (float) maxOrder, 1.0f), (float) maxOrder,
            qor::floatParameterAttributes()));
        return layout;
    }

    // Caps the channels read from a chunk and sets the channel count of the input copies, so the
    // two must agree.
    constexpr int maxInputChannels = 2;
}

// The bus list spells out order 3 because the base class is constructed before the member maxOrder
// has its value. The parameter layout can use maxOrder, as that member is declared ahead of
// parameters; swapping the two declarations would pass an uninitialised number.
SpotEncAudioProcessor::SpotEncAudioProcessor()
    : QorAudioProcessor (BusesProperties()
                             .withInput ("Stereo Input", juce::AudioChannelSet::stereo(), true)
                             .withOutput ("3rd Order Output", juce::AudioChannelSet::ambisonic (3), true)),
      parameters (*this, nullptr, treeType, createParameterLayout (maxOrder))
{
    juce::NamedValueSet extraProperties;
    extraProperties.set ("topDownView", false);
    extraProperties.set ("isFirstLoad", true);
    setSavedState (parameters, extraProperties);

    // These pointers stay valid as long as parameters does, so the audio thread can load the
    // values without looking up an ID.
    azimuthParam = parameters.getRawParameterValue ("azimuth");
    elevationParam = parameters.getRawParameterValue ("elevation");
    widthParam = parameters.getRawParameterValue ("width");
    orderParam = parameters.getRawParameterValue ("order");

    const auto channels = (size_t) ((maxOrder + 1) * (maxOrder + 1));
    newGains.assign (channels, 0.0f);
}

//==============================================================================
bool SpotEncAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (! BusRules::isMonoOrStereo (layouts.getMainInputChannelSet()))
        return false;

    const auto mainOutput = layouts.getMainOutputChannelSet();

    if (! BusRules::isAmbisonic (mainOutput, 1, maxOrder))
        return false;

    // AAX is accepted on the main buses alone; in other formats each output bus must have the same
    // layout as the main one.
    if (wrapperType == wrapperType_AAX)
        return true;

    for (const auto& output : layouts.outputBuses)
        if (output != mainOutput)
            return false;

    return true;
}

juce::AudioProcessorEditor* SpotEncAudioProcessor::createEditor()
{
    return new SpotEncAudioProcessorEditor (*this, getParameters());
}

//==============================================================================
void SpotEncAudioProcessor::stateRestored (const juce::XmlElement& root, bool)
{
    if (root.hasAttribute ("isFirstLoad")
        && (bool) parameters.state.getProperty ("isFirstLoad")
        && wrapperType == wrapperType_AAX)
    {
        // First restore in an AAX host: follow the track's ambisonic output format.
        const auto output = getBusesLayout().getMainOutputChannelSet();

        // The host call takes a normalised value, so orders 1, 2 and 3 become 0, 0.5 and 1. An
        // output that matches none of them leaves the order as restored.
        for (int k = 1; k <= maxOrder; ++k)
            if (output == juce::AudioChannelSet::ambisonic (k))
                if (auto* order = parameters.getParameter ("order"))
                    order->setValueNotifyingHost ((float) (k - 1) / (float) (maxOrder - 1));
    }

    // Cleared after each restore, in any format, so that a later one does not override the order
    // the user has chosen.
    parameters.state.setProperty ("isFirstLoad", false, nullptr);
}

//==============================================================================
void SpotEncAudioProcessor::prepare (double, int maximumBlockSize)
{
    const auto a = azimuthParam->load();
    const auto e = elevationParam->load();
    const auto w = widthParam->load();
    const auto o = orderParam->load();

    const auto channels = (size_t) ((maxOrder + 1) * (maxOrder + 1));

    // Capacity for the highest order, so the audio thread never grows these vectors.
    for (auto* gains : { &gainsChannel0, &gainsChannel1, &newGains, &targetGains0, &targetGains1 })
    {
        gains->reserve (channels);
        gains->resize (channels);
    }

    // The finite test comes before the cast, since converting NaN or infinity to int is undefined.
    const int order = std::isfinite (o) ? juce::jlimit (1, maxOrder, (int) o) : maxOrder;
    ambiChannelsSN3D (a + w * 0.5f, e, order, gainsChannel0);
    ambiChannelsSN3D (a - w * 0.5f, e, order, gainsChannel1);

    // Two channels even for mono input, because encode() reads both. A chunk must not be longer
    // than maximumBlockSize, as encode() copies it here without checking the length.
    inputCopy.setSize (maxInputChannels, maximumBlockSize, false, false, true);
    inputCopyDouble.setSize (maxInputChannels, maximumBlockSize, false, false, true);
}

void SpotEncAudioProcessor::readParameters()
{
    // A NaN let through here would reach the gains, and as it equals nothing, it would also make
    // each later block count as changed.
    const auto keepFinite = [] (float value, float previous) { return std::isfinite (value) ? value : previous; };

    blockAzimuth = keepFinite (azimuthParam->load(), previousAzimuth);
    blockElevation = keepFinite (elevationParam->load(), previousElevation);
    blockWidth = keepFinite (widthParam->load(), previousWidth);

    const auto order = orderParam->load();

    // The cast truncates, so 2.7 gives order 2. Before the first block has finished previousOrder
    // is still 0, and the fallback is then maxOrder.
    if (std::isfinite (order))
        blockOrder = juce::jlimit (1, maxOrder, (int) order);
    else
        blockOrder = previousOrder >= 1.0f ? (int) previousOrder : maxOrder;
}

// Each precision has its own input copy; the gains are float for both.
void SpotEncAudioProcessor::processChunk (juce::AudioBuffer<float>& chunk, ChunkPosition position)
{
    encode (chunk, position, inputCopy);
}

void SpotEncAudioProcessor::processChunk (juce::AudioBuffer<double>& chunk, ChunkPosition position)
{
    encode (chunk, position, inputCopyDouble);
}

template <typename SampleType>
void SpotEncAudioProcessor::encode (juce::AudioBuffer<SampleType>& chunk, ChunkPosition position,
                                    juce::AudioBuffer<SampleType>& copy)
{
    if (position.isFirst())
    {
        readParameters();
        const int newOrder = blockOrder;
        const auto channels = (size_t) ((newOrder + 1) * (newOrder + 1));

        // The size test catches a repeated prepare(), which resizes the vectors to 16 gains even
        // when the order, and so previousOrder, is lower. Order 1 needs 4 gains and order 2 needs
        // 9.
        if (previousOrder != (float) newOrder || gainsChannel0.size() != channels)
        {
            // The order switches at once: re-evaluate the previous direction at the new order.
            gainsChannel0.resize (channels);
            gainsChannel1.resize (channels);
            newGains.resize (channels);
            ambiChannelsSN3D (previousAzimuth + previousWidth * 0.5f, previousElevation, newOrder, gainsChannel0);
            ambiChannelsSN3D (previousAzimuth - 0.5f * previousWidth, previousElevation, newOrder, gainsChannel1);
        }

        // The order is left out because its switch has been dealt with above and needs no ramp.
        blockChanged = blockAzimuth != previousAzimuth || blockElevation != previousElevation
                       || blockWidth != previousWidth;

        if (blockChanged)
        {
            // Azimuth 30 with width 60 puts channel 0 at 60 degrees and channel 1 at 0. newGains
            // is scratch space for both; copying from it, rather than moving, keeps its storage
            // for the next block.
            ambiChannelsSN3D (blockAzimuth + blockWidth * 0.5f, blockElevation, newOrder, newGains);
            targetGains0 = newGains;
            ambiChannelsSN3D (blockAzimuth - blockWidth * 0.5f, blockElevation, newOrder, newGains);
            targetGains1 = newGains;
        }
    }

    const int numSamples = chunk.getNumSamples();
    const int numGains = (blockOrder + 1) * (blockOrder + 1);
    // At order 2 with 16 output channels, 9 are encoded and the other 7 are cleared below. With 4
    // output channels at order 3, only the first 4 gains are used.
    const int numOutputs = juce::jmin (getTotalNumOutputChannels(), numGains, chunk.getNumChannels());
    const int numInputs = juce::jmin (getTotalNumInputChannels(), maxInputChannels, chunk.getNumChannels());

    // Keep the input aside: the output is written into the same buffer.
    copy.clear();
    for (int i = 0; i < numInputs; ++i)
        copy.copyFrom (i, 0, chunk, i, 0, numSamples);
    // With width 0 both sources have the same gain g, and 0.5 * g * x + 0.5 * g * x gives g * x,
    // so mono keeps its level.
    if (numInputs == 1)
        copy.copyFrom (1, 0, chunk, 0, 0, numSamples);

    const auto* input0 = copy.getReadPointer (0);
    const auto* input1 = copy.getReadPointer (1);

    // Each output channel is written in one pass: both sources, their gain ramps and the
    // final halving (folded into the gains; scaling by 0.5 is exact) together.
    const double total = juce::jmax (1, position.blockLength);
    // In a block of 512, a chunk of 64 samples starting at 128 covers the fractions 0.25 to 0.375.
    const double startFraction = position.start / total;
    const double endFraction = (position.start + numSamples) / total;

    for (int k = 0; k < numOutputs; ++k)
    {
        auto* out = chunk.getWritePointer (k);
        // These stay the block's starting gains in all its chunks, as they are replaced only after
        // the last one.
        const double from0 = gainsChannel0[(size_t) k], from1 = gainsChannel1[(size_t) k];

        if (! blockChanged)
        {
            const auto g0 = (SampleType) (0.5 * from0), g1 = (SampleType) (0.5 * from1);

            for (int j = 0; j < numSamples; ++j)
                out[j] = g0 * input0[j] + g1 * input1[j];

            continue;
        }

        // One linear ramp across the whole host block, of which this chunk is a piece:
        // sample j of the block gets g0 + (g1 - g0) * j / blockLength.
        const double step0 = (double) targetGains0[(size_t) k] - from0;
        const double step1 = (double) targetGains1[(size_t) k] - from1;
        // Derived from the position in the block, not from where the previous chunk ended, so
        // rounding errors do not build up. For a gain going from 0 to 1, the chunk above starts at
        // 0.125 and rises by 1/1024 per sample, both halved. The block's last sample falls one
        // step short of the target, which the next block starts from.
        const auto start0 = (SampleType) (0.5 * (from0 + step0 * startFraction));
        const auto start1 = (SampleType) (0.5 * (from1 + step1 * startFraction));
        const auto increment0 = (SampleType) (0.5 * step0 * (endFraction - startFraction) / juce::jmax (1, numSamples));
        const auto increment1 = (SampleType) (0.5 * step1 * (endFraction - startFraction) / juce::jmax (1, numSamples));

        for (int j = 0; j < numSamples; ++j)
        {
            const auto offset = (SampleType) j;
            out[j] = (start0 + offset * increment0) * input0[j] + (start1 + offset * increment1) * input1[j];
        }
    }

    // Channels above the order (or above what the gains cover) carry silence.
    for (int k = numOutputs; k < chunk.getNumChannels(); ++k)
        chunk.clear (k, 0, numSamples);

    // Committing any earlier would move the start of the ramp under the chunks still to come.
    if (position.isLast (numSamples))
    {
        // In an unchanged block the targets may date from an earlier order and have the wrong
        // size, so they must not be copied.
        if (blockChanged)
        {
            gainsChannel0 = targetGains0;
            gainsChannel1 = targetGains1;
        }

        previousAzimuth = blockAzimuth;
        previousElevation = blockElevation;
        previousWidth = blockWidth;
        previousOrder = (float) blockOrder;
    }
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new SpotEncAudioProcessor();
}
