#include "PluginProcessor.h"

#include "BusRules.h"
#include "PluginEditor.h"
#include "HrirConversion.h"
#include "HrirSets.h"
#include "ParameterAttributes.h"
#include "RegularFile.h"
#include "UhjFirFilters.h"

#include <cmath>
#include <new>

namespace
{
    const juce::Identifier propertyDefaultHRTF ("defaultHRTF");
    const juce::Identifier propertyCustomHRTFPath ("customHRTFPath");
    const juce::Identifier propertyCurrentHRTF ("currentHRTF");

    constexpr int numBinauralChannels = 16;

    /** Why a conversion ended in an exception, in words for the user (after "could not
        be converted into an HRTF set: "). Only inside a handler of that exception. */
    juce::String reasonOfCurrentException() noexcept
    {
        try
        {
            try
            {
                throw;
            }
            catch (const std::bad_alloc&)
            {
                return "there is not enough memory to convert it";
            }
            catch (const std::exception& e)
            {
                return "its conversion failed (" + juce::String::fromUTF8 (e.what()) + ")";
            }
            catch (...)
            {
                return "its conversion failed";
            }
        }
        catch (...)
        {
            return {};  // not even the words fit in memory
        }
    }

    /** How long a latency change waits, at most, before the host is told. */
    constexpr int latencyReportIntervalMs = 50;

    int latencyOfMethod (int method) noexcept
    {
        return method == 2 ? UhjFirFilters::latency : 0;
    }

    /** True for ACN channels whose spherical harmonic is odd in y (m < 0): they change
        sign between the ears. */
    bool isAntisymmetric (int acn) noexcept
    {
        const int n = (int) std::floor (std::sqrt ((double) acn));
        return acn - n * n - n < 0;
    }
}

juce::String HeadMixAudioProcessor::methodToText (float value, int)
{
    // A host may ask for the text of any value, NaN included (which no int holds).
    if (! (value >= 0.0f && value < 4.0f))
        return {};

    switch ((int) value)
    {
        case 0: return "Stereo Decode";
        case 1: return "UHJ Super Stereo (IIR)";
        case 2: return "UHJ Super Stereo (FIR)";
        case 3: return "Binaural";
        default: return {};
    }
}

namespace
{
    juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        // A method's name reads back as that method (a host's field hands back the text it showed).
        const juce::NormalisableRange<float> methods (0.0f, 3.0f, 1.0f);
        layout.add (std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID { "method", 0 }, "Conversion Method", methods, 3.0f,
            qor::namedStepAttributes (methods, &HeadMixAudioProcessor::methodToText)));
        layout.add (std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID { "gain_dB", 0 }, "Gain", juce::NormalisableRange<float> (-60.0f, 24.0f, 0.1f), 0.0f,
            qor::floatParameterAttributes().withLabel ("dB")));
        return layout;
    }
}

HeadMixAudioProcessor::HeadMixAudioProcessor()
    : QorAudioProcessor (BusesProperties()
                             .withInput ("3rd Order Input", juce::AudioChannelSet::ambisonic (3), true)
                             .withOutput ("Stereo Output", juce::AudioChannelSet::stereo(), true)),
      juce::Thread ("SofaProcess"),
      binauralEngine (std::make_unique<BinauralEngine>()),
      parameters (*this, nullptr, treeType, createParameterLayout()),
      hrtfRoot (HrirSets::defaultRoot())
{
    juce::NamedValueSet extraProperties;
    extraProperties.set (propertyDefaultHRTF, true);
    extraProperties.set (propertyCustomHRTFPath, juce::String());
    extraProperties.set (propertyCurrentHRTF, defaultHrtfName);
    setSavedState (parameters, extraProperties);

    methodParameter = parameters.getRawParameterValue ("method");
    gainParameter = parameters.getRawParameterValue ("gain_dB");

    // An editor opened before the first prepareToPlay shows the method selected and no
    // warnings: 44100 Hz, the rate assumed until then, is supported, and the built-in set,
    // the current one, exists at every supported rate.
    currentMethod = (int) methodParameter->load();
    sampleRateSupported = HrirSets::isSupportedRate (preparedSampleRate.load());
    hrtfAvailable = true;

    // A host killed while it replaced a set may have left the set aside: it is back in
    // place before anything looks for it.
    HrirConversion::tidyWorkFolders (hrtfRoot);

    link->startTimer (latencyReportIntervalMs, [this] { reportLatency(); });
}

HeadMixAudioProcessor::~HeadMixAudioProcessor()
{
    // Hosts may destroy the plug-in off the message thread: a report or message under way
    // there ends before anything here goes, and none starts afterwards.
    link->detach();

    // A running conversion sees the exit request before its next measurement, loudspeaker
    // or file and gives up, removing what it wrote, so the wait ends within one such step
    // (libmysofa's load of the file and the triangulation of its directions aside: the
    // bound on the measurements keeps the triangulation to about a second, and the load
    // lasts as long as the file's samples take to read, some 7 s for the densest
    // measured sets of long responses and 8.5 s for the most samples libmysofa loads). The worker is never killed: a thread cut off in
    // the middle of file or heap work leaves the host unstable.
    stopThread (-1);
}

//==============================================================================
bool HeadMixAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto input = layouts.getMainInputChannelSet();

    if (! BusRules::isAmbisonic (input, 1, maxOrder))
        return false;

    const auto output = layouts.getMainOutputChannelSet();

    if (output == juce::AudioChannelSet::stereo())
        return true;

    // Cubase and Nuendo offer an ambisonic track's own layout for the output; the pair
    // then comes out on its first two channels.
    const juce::PluginHostType host;
    return wrapperType != wrapperType_AAX && (host.isCubase() || host.isNuendo()) && output == input;
}

juce::AudioProcessorEditor* HeadMixAudioProcessor::createEditor()
{
    return new HeadMixAudioProcessorEditor (*this, parameters);
}

//==============================================================================
std::unique_ptr<HeadMixAudioProcessor::HrirBank>
HeadMixAudioProcessor::makeBank (const juce::String& name, double sampleRate, int partitionSize) const
{
    auto result = std::make_unique<HrirBank>();
    result->name = name;
    result->rateSupported = HrirSets::isSupportedRate (sampleRate);
    const int longest = HrirMeasurements::longestResponse (sampleRate);

    for (int order = 1; order <= maxOrder; ++order)
    {
        const int channels = (order + 1) * (order + 1);
        PartitionedConvolution::ResponseMatrix matrix;

        if (! result->rateSupported)
        {
            // No set exists for the rate: W to both ears, unfiltered.
            matrix.assign (1, { { 1.0f } });
        }
        else
        {
            const auto set = name == defaultHrtfName ? HrirSets::readBuiltIn (order, sampleRate)
                                                     : HrirSets::read (hrtfRoot, name, order, sampleRate);
            result->available[(size_t) order - 1] = set.has_value();

            if (set.has_value())
            {
                const int length = juce::jmin (set->getNumSamples(), longest);
                matrix.resize ((size_t) channels);

                // The engine sums the channels that are alike in both ears into its first
                // output and those that change sign into its second: the ears are then
                // their sum and difference, which halves the spectral work.
                for (int c = 0; c < channels; ++c)
                {
                    std::vector<float> h (set->getReadPointer (c), set->getReadPointer (c) + length);
                    if (isAntisymmetric (c))
                        matrix[(size_t) c] = { {}, std::move (h) };
                    else
                        matrix[(size_t) c] = { std::move (h) };
                }
            }
            // A missing set stays without responses: silence.
        }

        result->orders[(size_t) order - 1] = PartitionedConvolution::makeResponses (matrix, partitionSize);

        // A set so faint that the audio thread, which flushes subnormal numbers, hears
        // none of it at this partition size counts as missing: the warning then says why
        // nothing comes out.
        if (result->available[(size_t) order - 1] && result->orders[(size_t) order - 1]->isSilentWhenSubnormalsFlush())
            result->available[(size_t) order - 1] = false;
    }

    return result;
}

void HeadMixAudioProcessor::loadLocked (const juce::String& name)
{
    try
    {
        auto newBank = makeBank (name, loadRate, loadPartitionSize);

        if (newBank->rateSupported)
        {
            const int order = juce::jlimit (1, maxOrder, currentOrder.load());
            hrtfAvailable = newBank->available[(size_t) order - 1];
        }

        banks.publish (std::move (newBank));
    }
    catch (const std::bad_alloc&)
    {
        // Out of memory while building the set: it counts as missing (silence), so the
        // host never sees the failure. If even the empty set cannot be made, the set in
        // force stays.
        try
        {
            auto missing = std::make_unique<HrirBank>();
            missing->name = name;
            missing->rateSupported = HrirSets::isSupportedRate (loadRate);
            if (missing->rateSupported)
                hrtfAvailable = false;
            banks.publish (std::move (missing));
        }
        catch (const std::bad_alloc&) {}
    }
}

void HeadMixAudioProcessor::loadSHHRTF (const juce::String& name)
{
    const std::lock_guard<std::mutex> guard (loadLock);

    // Before the first prepareToPlay there is no block size to build for; the set is
    // loaded then. Whether it exists is told at once, so a choice made in the editor
    // before any audio runs shows its warning (or none).
    if (loadPartitionSize > 0)
    {
        loadLocked (name);
    }
    else
    {
        const int order = juce::jlimit (1, maxOrder, currentOrder.load());
        const double rate = preparedSampleRate.load();
        hrtfAvailable = name == defaultHrtfName
                            || (HrirSets::isValidSetName (name)
                                && RegularFile::isRegular (HrirSets::childOf (HrirSets::setFolder (hrtfRoot, name), HrirSets::fileName (name, order, rate))));
    }
}

void HeadMixAudioProcessor::stateRestored (const juce::XmlElement&, bool treeReplaced)
{
    // A restored project plays with the set it was saved with.
    if (! treeReplaced)
        return;

    loadSHHRTF (parameters.state.getProperty (propertyCurrentHRTF).toString());

    // The host learns the restored method's latency now rather than at the next block,
    // which a stopped host may not run for a while; or from the timer, should a report be
    // under way (it may be waiting for the lock the host holds across this restore).
    const float value = methodParameter->load();
    if (std::isfinite (value))
    {
        blockLatency = latencyOfMethod ((int) value);
        link->tryCall ([this] { reportLatency(); });
    }
}

//==============================================================================
void HeadMixAudioProcessor::prepare (double sampleRate, int maximumBlockSize)
{
    preparedSampleRate = sampleRate;
    sampleRateSupported = HrirSets::isSupportedRate (sampleRate);

    {
        // The set is loaded before the engine is prepared, so the first block is already
        // filtered by it.
        const std::lock_guard<std::mutex> guard (loadLock);
        loadRate = sampleRate;
        loadPartitionSize = PartitionedConvolution::partitionSizeFor (maximumBlockSize);
        loadLocked (parameters.state.getProperty (propertyCurrentHRTF).toString());
        bank = banks.acquire();
    }

    binauralConvolution.prepare (maximumBlockSize, numBinauralChannels, 2, HrirMeasurements::longestResponse (sampleRate));
    firDecoder.prepare (maximumBlockSize);
    firLoaded = sampleRateSupported;

    inputCopy.setSize (numBinauralChannels, maximumBlockSize, false, true, false);
    floatChunk.setSize (numBinauralChannels, maximumBlockSize, false, true, false);

    detectionPeriod = detectionPeriodFor (100.0f, sampleRate, maximumBlockSize);
    detectionCounter = 0;

    reset();

    // The host asks for the latency once it has prepared the plug-in; should a report be
    // under way meanwhile, the timer tells the host shortly after (see stateRestored()).
    link->tryCall ([this] { reportLatency(); });
}

void HeadMixAudioProcessor::reset()
{
    // Hosts may reset on the audio thread: the timer reports the latency.
    const float value = methodParameter->load();
    const int m = std::isfinite (value) ? (int) value : 0;
    currentMethod = m;
    blockLatency = latencyOfMethod (m);

    binauralConvolution.reset();
    firDecoder.reset();
    processedMethod = m;
}

void HeadMixAudioProcessor::startMethod (int method) noexcept
{
    // A method that was not running starts from silence instead of from old history.
    if (method == 1)
        iirNetwork.reset();
    else if (method == 2)
        firDecoder.reset();
    else if (method == 3)
        binauralConvolution.reset();

    processedMethod = method;
}

void HeadMixAudioProcessor::reportLatency()
{
    const int latency = blockLatency.load (std::memory_order_relaxed);

    if (latency != getLatencySamples())
        setLatencySamples (latency);
}

void HeadMixAudioProcessor::processChunk (juce::AudioBuffer<float>& chunk, ChunkPosition position)
{
    const int numSamples = chunk.getNumSamples();
    const int numIns = juce::jmin (getTotalNumInputChannels(), chunk.getNumChannels());

    if (position.isFirst())
    {
        const float value = methodParameter->load();
        blockMethod = std::isfinite (value) ? (int) value : blockMethod;
        currentMethod = blockMethod;
        blockLatency.store (latencyOfMethod (blockMethod), std::memory_order_relaxed);

        if (blockMethod != processedMethod)
            startMethod (blockMethod);

        // A set loaded meanwhile takes over from this block on.
        bank = banks.acquire();

        const float dB = gainParameter->load();
        blockGain = ! std::isfinite (dB) ? previousGain : (dB <= -100.0f ? 0.0f : std::pow (10.0f, 0.05f * dB));
    }

    detectInputOrder (chunk, detectedOrder, detectionCounter, detectionPeriod, currentOrder);

    int channels = 4;
    int order = 1;

    if (blockMethod >= 3)
    {
        order = juce::jmax (1, limitOrderToInputChannels (currentOrder, numIns));
        channels = juce::jmin (numIns, (order + 1) * (order + 1));

        if (bank != nullptr && bank->rateSupported)
            hrtfAvailable.store (bank->available[(size_t) order - 1], std::memory_order_relaxed);
    }

    // Copy what the method reads; samples that are not numbers become silence so that
    // no filter memory keeps them.
    const int copied = juce::jmin (numIns, numBinauralChannels);
    for (int c = 0; c < juce::jmax (channels, 4); ++c)
    {
        auto* destination = inputCopy.getWritePointer (c);

        if (c < copied)
        {
            const auto* source = chunk.getReadPointer (c);
            // x - x is 0 for every finite x and not a number otherwise (a test that
            // vectorises, unlike a call per sample).
            for (int n = 0; n < numSamples; ++n)
                destination[n] = source[n] - source[n] == 0.0f ? source[n] : 0.0f;
        }
        else
        {
            juce::FloatVectorOperations::clear (destination, numSamples);
        }
    }

    // Every method writes the whole of channels 0 and 1; the others carry silence.
    for (int c = 2; c < chunk.getNumChannels(); ++c)
        chunk.clear (c, 0, numSamples);

    if (chunk.getNumChannels() < 2 || numSamples == 0)
    {
        chunk.clear();
        return;
    }

    float* left = chunk.getWritePointer (0);
    float* right = chunk.getWritePointer (1);
    const auto silence = [&]
    {
        juce::FloatVectorOperations::clear (left, numSamples);
        juce::FloatVectorOperations::clear (right, numSamples);
    };

    const float* w = inputCopy.getReadPointer (0);
    const float* y = inputCopy.getReadPointer (1);
    const float* x = inputCopy.getReadPointer (3);

    switch (blockMethod)
    {
        case 0:
            for (int n = 0; n < numSamples; ++n)
            {
                left[n] = 0.5f * w[n] + 0.5f * y[n];
                right[n] = 0.5f * w[n] - 0.5f * y[n];
            }
            break;

        case 1:
            iirNetwork.process (w, y, x, left, right, numSamples);
            break;

        case 2:
            // Without filters for the rate the FIR method is silent.
            if (firLoaded)
                firDecoder.process (w, y, x, left, right, numSamples);
            else
                silence();
            break;

        case 3:
        {
            const float* inputs[numBinauralChannels];
            for (int c = 0; c < channels; ++c)
                inputs[c] = inputCopy.getReadPointer (c);
            float* outputs[2] = { left, right };
            const auto* responses = bank != nullptr ? bank->orders[(size_t) order - 1].get() : nullptr;
            binauralConvolution.process (responses, inputs, channels, outputs, 2, numSamples);

            for (int n = 0; n < numSamples; ++n)
            {
                const float alike = left[n], opposite = right[n];
                left[n] = alike + opposite;
                right[n] = alike - opposite;
            }
            break;
        }

        default:
            silence();  // not a method
            break;
    }

    // Output gain: a linear ramp across the whole host block when it changed.
    if (blockGain == previousGain)
    {
        juce::FloatVectorOperations::multiply (left, blockGain, numSamples);
        juce::FloatVectorOperations::multiply (right, blockGain, numSamples);
    }
    else
    {
        const float step = (blockGain - previousGain) / (float) position.blockLength;
        for (int n = 0; n < numSamples; ++n)
        {
            const float g = previousGain + (float) (position.start + n) * step;
            left[n] *= g;
            right[n] *= g;
        }
    }

    if (position.isLast (numSamples))
        previousGain = blockGain;
}

void HeadMixAudioProcessor::processChunk (juce::AudioBuffer<double>& chunk, ChunkPosition position)
{
    // Hosts are offered single precision only; a double block is processed in float.
    const int numSamples = chunk.getNumSamples();
    const int numChannels = juce::jmin (chunk.getNumChannels(), floatChunk.getNumChannels());
    juce::AudioBuffer<float> view (floatChunk.getArrayOfWritePointers(), numChannels, numSamples);

    for (int c = 0; c < numChannels; ++c)
        for (int n = 0; n < numSamples; ++n)
            view.setSample (c, n, (float) chunk.getSample (c, n));

    processChunk (view, position);
    chunk.clear();

    for (int c = 0; c < numChannels; ++c)
        for (int n = 0; n < numSamples; ++n)
            chunk.setSample (c, n, (double) view.getSample (c, n));
}

//==============================================================================
int HeadMixAudioProcessor::processSOFA (juce::File file)
{
    sofaFailure.clear();

    if (! file.existsAsFile())
    {
        sofaFailure = "the file is not there";
        return -1;
    }

    // (The source refuses what is not a regular file without waiting on it: a FIFO would
    // hold the worker until something writes to it, and the destructor, which waits for
    // the worker, with it.)
    // A conversion gives up between its measurements, loudspeakers and files when the
    // processor is being destroyed, so the destructor's wait ends soon, with the thread
    // stopped rather than killed.
    SofaFileSource source (file.getFullPathName().toStdString());
    const int result = HrirConversion::convert (source, file.getFileNameWithoutExtension(), hrtfRoot, *binauralEngine,
                                                [this] { return threadShouldExit(); }, &sofaFailure);

    // The engine's responses are given back: nothing uses them until the next conversion.
    binauralEngine->release();
    return result;
}

bool HeadMixAudioProcessor::requestConversion (const juce::File& file)
{
    if (file.getFullPathName().isEmpty())
        return false;

    // One conversion at a time, until its end has been collected: the worker reads
    // sofaFile while it converts, and the panel names the new set after it. The flags are
    // tested in the reverse of the order in which the worker changes them (it raises
    // processing before it drops the request, and raises done before it drops
    // processing), so no state between two of its steps looks idle.
    if (sofaRequest.load() || sofaProcessing.load() || sofaDone.load())
        return false;

    sofaFile = file;
    sofaResult.store (-1);
    sofaRequest.store (true, std::memory_order_release);
    startThread (juce::Thread::Priority::highest);
    notify();  // a worker still running idle wakes up for it
    return true;
}

void HeadMixAudioProcessor::run()
{
    while (! threadShouldExit())
    {
        if (sofaRequest.load (std::memory_order_acquire) && sofaResult.load() == -1)
        {
            sofaProcessing = true;
            sofaRequest = false;

            // The worker's own copy: nothing else writes sofaFile while a conversion runs
            // or waits to be collected, but the conversion never depends on that.
            const auto file = sofaFile;

            // Whatever a conversion throws (memory running out above all) ends it as a
            // refusal with its reason: the end is published whatever happened, so the
            // panel's overlay goes and the next conversion can start.
            try
            {
                sofaResult = processSOFA (file);
            }
            catch (...)
            {
                binauralEngine->release();
                sofaFailure = reasonOfCurrentException();
                sofaResult = -1;
            }

            // The state tree belongs to the message thread.
            const auto path = file.getFullPathName();
            try
            {
                juce::MessageManager::callAsync ([this, messageLink = link, path]
                {
                    messageLink->call ([&] { parameters.state.setProperty (propertyCustomHRTFPath, path, nullptr); });
                });
            }
            catch (...) {}  // no memory for the message: the path goes unrecorded

            // The end is published before the worker calls itself idle: a request that
            // finds it no longer processing must find the end not yet collected, and be
            // refused, never taken up by a worker that the panel is about to stop.
            sofaDone.store (true, std::memory_order_release);
            sofaProcessing.store (false);
        }
        else
        {
            // Idle: sleep until a request or stopThread() wakes the thread.
            wait (-1);
        }
    }
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new HeadMixAudioProcessor();
}
