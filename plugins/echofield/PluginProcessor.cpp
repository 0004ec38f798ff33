#include "PluginProcessor.h"

#include "ParameterAttributes.h"
#include "PluginEditor.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace
{
    constexpr float silenceDb = -100.0f;         // a level at or below this is silence
    constexpr int publishIntervalMs = 30;        // message-thread hand-over of synced times
    constexpr float defaultSyncFactor = 4.0f;    // an eighth of a beat

    float finiteOr (float value, float fallback) noexcept
    {
        return std::isfinite (value) ? value : fallback;
    }

    /** A time in ms within the time parameter's range; not a number counts as 0. */
    float limitTime (float ms) noexcept
    {
        return std::isfinite (ms) ? juce::jlimit (0.0f, EchoFieldAudioProcessor::maxDelayMs, ms) : 0.0f;
    }

    /** Replaces samples that are not finite numbers by 0 in the first numChannels
        channels. Such a sample would otherwise stay in a tap's line and, fed back, never
        leave it. The search looks at the exponent bits (all ones for infinities and NaN)
        with an integer OR, which the compiler vectorises; clean blocks cost one read. */
    template <typename T>
    void replaceNonFinite (juce::AudioBuffer<T>& buffer, int numChannels, int numSamples) noexcept
    {
        using Bits = std::conditional_t<sizeof (T) == 4, std::uint32_t, std::uint64_t>;
        constexpr Bits exponent = sizeof (T) == 4 ? (Bits) 0x7f800000u : (Bits) 0x7ff0000000000000ull;

        for (int c = 0; c < numChannels; ++c)
        {
            T* x = buffer.getWritePointer (c);
            Bits found = 0;

            for (int j = 0; j < numSamples; ++j)
            {
                Bits bits;
                std::memcpy (&bits, x + j, sizeof (bits));
                found |= (Bits) ((bits & exponent) == exponent);
            }

            if (found == 0)
                continue;

            for (int j = 0; j < numSamples; ++j)
                if (! std::isfinite (x[j]))
                    x[j] = 0;
        }
    }

    juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;

        const auto add = [&layout] (const juce::String& id, const juce::String& name, float min, float max,
                                    float step, float skew, float defaultValue, const char* label)
        {
            layout.add (std::make_unique<juce::AudioParameterFloat> (
                juce::ParameterID { id, 0 }, name, juce::NormalisableRange<float> (min, max, step, skew),
                defaultValue, qor::floatParameterAttributes().withLabel (label)));
        };

        add ("dryGain_dB", "Dry gain", -60.0f, 12.0f, 0.1f, 1.0f, 0.0f, "dB");
        add ("wetGain_dB", "Wet gain", -60.0f, 12.0f, 0.1f, 1.0f, 0.0f, "dB");

        for (int i = 0; i < EchoFieldAudioProcessor::numDelays; ++i)
        {
            const auto id = [i] (const char* suffix) { return EchoFieldAudioProcessor::tapParameterId (i, suffix); };
            const auto name = "Delay " + juce::String (i + 1);

            add (id ("_time"), name + " time", 0.0f, EchoFieldAudioProcessor::maxDelayMs, 0.5f, 0.4f, 50.0f, "ms");
            add (id ("_syncFactor"), name + " sync factor", 0.0f, 19.0f, 1.0f, 1.0f, defaultSyncFactor, "beat");
            add (id ("_sync"), "Sync " + juce::String (i + 1), 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, "");
            add (id ("_dBgain"), name + " gain", -60.0f, 6.0f, 0.1f, 1.0f, -6.0f, "dB");
            add (id ("_dBfeedback"), name + " feedback", -60.0f, 0.0f, 0.1f, 1.0f, -60.0f, "dB");
            add (id ("_yaw"), name + " yaw", -180.0f, 180.0f, 1.0f, 1.0f, 0.0f, "deg");
            add (id ("_pitch"), name + " pitch", -180.0f, 180.0f, 1.0f, 1.0f, 0.0f, "deg");
            add (id ("_roll"), name + " roll", -180.0f, 180.0f, 1.0f, 1.0f, 0.0f, "deg");
            add (id ("_bypass"), name + " bypass", 0.0f, 1.0f, 1.0f, 1.0f, i == 0 ? 0.0f : 1.0f, "");
        }

        return layout;
    }
}

const std::array<float, EchoFieldAudioProcessor::numSyncFactors> EchoFieldAudioProcessor::syncFactors {
    1.0f / 32.0f, 1.0f / 24.0f, 1.0f / 16.0f, 1.0f / 12.0f, 1.0f / 8.0f, 1.0f / 6.0f, 1.0f / 5.0f,
    1.0f / 4.0f, 1.0f / 3.0f, 1.0f / 2.0f, 2.0f / 3.0f, 3.0f / 4.0f, 1.0f, 3.0f / 2.0f,
    2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 8.0f
};

juce::String EchoFieldAudioProcessor::tapParameterId (int tap, const char* suffix)
{
    return "Delay" + juce::String (tap) + suffix;
}

//==============================================================================
EchoFieldAudioProcessor::EchoFieldAudioProcessor()
    : QorAudioProcessor (BusesProperties()
                             .withInput ("3rd Order Input", juce::AudioChannelSet::ambisonic (maxOrder), true)
                             .withOutput ("3rd Order Output", juce::AudioChannelSet::ambisonic (maxOrder), true)),
      parameters (*this, nullptr, treeType, createParameterLayout())
{
    setSavedState (parameters, {});

    dryGainParam = parameters.getRawParameterValue ("dryGain_dB");
    wetGainParam = parameters.getRawParameterValue ("wetGain_dB");

    for (int i = 0; i < numDelays; ++i)
    {
        const auto tap = (size_t) i;
        timeParam[tap] = parameters.getRawParameterValue (tapParameterId (i, "_time"));
        syncFactorParam[tap] = parameters.getRawParameterValue (tapParameterId (i, "_syncFactor"));
        syncParam[tap] = parameters.getRawParameterValue (tapParameterId (i, "_sync"));
        gainParam[tap] = parameters.getRawParameterValue (tapParameterId (i, "_dBgain"));
        feedbackParam[tap] = parameters.getRawParameterValue (tapParameterId (i, "_dBfeedback"));
        yawParam[tap] = parameters.getRawParameterValue (tapParameterId (i, "_yaw"));
        pitchParam[tap] = parameters.getRawParameterValue (tapParameterId (i, "_pitch"));
        rollParam[tap] = parameters.getRawParameterValue (tapParameterId (i, "_roll"));
        bypassParam[tap] = parameters.getRawParameterValue (tapParameterId (i, "_bypass"));
        timeParameter[tap] = parameters.getParameter (tapParameterId (i, "_time"));
        pendingSyncedTime[tap].store (std::numeric_limits<float>::quiet_NaN());
    }

    link->startTimer (publishIntervalMs, [this] { publishSyncedTimes(); });
}

EchoFieldAudioProcessor::~EchoFieldAudioProcessor()
{
    // Hosts may destroy the plug-in off the message thread: a publication under way there
    // (its parameter listeners may take long) ends before anything here goes, and none
    // starts afterwards.
    link->detach();
}

//==============================================================================
bool EchoFieldAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto input = layouts.getMainInputChannelSet();
    return BusRules::isAmbisonic (input, 1, maxOrder) && layouts.getMainOutputChannelSet() == input;
}

juce::AudioProcessorEditor* EchoFieldAudioProcessor::createEditor()
{
    return new EchoFieldAudioProcessorEditor (*this, parameters);
}

//==============================================================================
double EchoFieldAudioProcessor::getTailLengthSeconds() const
{
    const double tempo = hostTempo.load();
    double tail = 0.0;

    for (int i = 0; i < numDelays; ++i)
    {
        const auto tap = (size_t) i;

        if (bypassParam[tap]->load() != 0.0f)
            continue;

        const float sync = syncParam[tap]->load();
        const float ms = std::isfinite (sync) && (int) sync == 1 ? syncedTime (i, tempo)
                                                                 : limitTime (timeParam[tap]->load());

        if (ms <= 0.0f)
            continue;  // no delay: nothing is read back from the line

        const float feedbackDb = finiteOr (feedbackParam[tap]->load(), silenceDb);

        if (EchoField<float>::decibelsToGain (feedbackDb) >= 1.0f)
            return std::numeric_limits<double>::infinity();  // recirculates without decay

        // Repeat n (from 1) lies (n - 1) * feedbackDb below the first, and is silent from
        // -100 dB down: the audible repeats are those with (n - 1) < -100 / feedbackDb. The
        // small allowance keeps a parameter value a hair off its step (-49.99999 for -50)
        // from counting one silent repeat more.
        const double repeats = feedbackDb <= silenceDb
                                 ? 1.0
                                 : std::ceil ((double) silenceDb / (double) feedbackDb - 1.0e-4);
        tail = juce::jmax (tail, repeats * (double) ms * 0.001);
    }

    return tail;
}

//==============================================================================
template <typename T>
void EchoFieldAudioProcessor::TapBank<T>::build (double sampleRate, int blockSize, int ringLength)
{
    const int numChannels = (maxOrder + 1) * (maxOrder + 1);

    for (int i = 0; i < numDelays; ++i)
    {
        auto* line = lines.add (new EchoField<T>());
        auto* rotator = rotators.add (new TapRotator<T>());

        line->prepare (sampleRate, numChannels, ringLength);
        line->setDelay (500.0f);
        line->setWet (1.0f);
        line->setDry (0.0f);  // the line's output is the delayed signal alone
        line->clear();

        rotator->prepareToPlay (maxOrder, blockSize);
    }

    tapBuffer.setSize (numChannels, blockSize);
    wetBuffer.setSize (numChannels, blockSize);
}

template <typename T>
void EchoFieldAudioProcessor::TapBank<T>::release()
{
    lines.clear();
    rotators.clear();
    tapBuffer.setSize (0, 0);
    wetBuffer.setSize (0, 0);
}

void EchoFieldAudioProcessor::prepare (double sampleRate, int maximumBlockSize)
{
    if (! (std::isfinite (sampleRate) && sampleRate > 0.0))
        sampleRate = 44100.0;

    taps.release();
    tapsDouble.release();

    // Ten seconds plus one block.
    const int ringLength = (int) std::ceil (10000.0 * sampleRate * 0.001) + maximumBlockSize;

    if (getProcessingPrecision() == doublePrecision)
        tapsDouble.build (sampleRate, maximumBlockSize, ringLength);
    else
        taps.build (sampleRate, maximumBlockSize, ringLength);

    // One input-order detection every 100 ms of audio.
    detectionPeriod = detectionPeriodFor (100.0f, sampleRate, maximumBlockSize);
    detectionCounter = 0;

    reset();
}

void EchoFieldAudioProcessor::reset()
{
    resetBank (taps);
    resetBank (tapsDouble);
}

template <typename T>
void EchoFieldAudioProcessor::resetBank (TapBank<T>& bank)
{
    if (! bank.isBuilt())
        return;

    const int order = juce::jlimit (0, maxOrder, currentOrder.load());

    for (int i = 0; i < numDelays; ++i)
    {
        setDelayTime (i);
        const auto settings = readTapSettings (i);

        auto& line = *bank.lines[i];
        line.setOrder (order);
        line.setDelay (delayTime[(size_t) i]);
        line.setFeedback (settings.feedbackDb);
        line.setGain (settings.gainDb);
        line.clear();

        // Settled on the tap's angles: the next block applies them without a ramp.
        auto& rotator = *bank.rotators[i];
        rotator.yawAngle = settings.yaw;
        rotator.pitchAngle = settings.pitch;
        rotator.rollAngle = settings.roll;
        rotator.matrixOrder = order;
        rotator.updateRotMat (settings.yaw, settings.pitch, settings.roll, order);
        rotator.updateRotMat (settings.yaw, settings.pitch, settings.roll, order);
        rotator.previousYawAngle = settings.yaw;
        rotator.previousPitchAngle = settings.pitch;
        rotator.previousRollAngle = settings.roll;
        rotator.previousMatrixOrder = order;
    }

    bank.tapBuffer.clear();
    bank.wetBuffer.clear();
}

//==============================================================================
void EchoFieldAudioProcessor::readTempo()
{
    auto* hostPlayHead = getPlayHead();

    if (hostPlayHead == nullptr)
        return;

    const auto position = hostPlayHead->getPosition();

    if (! position.hasValue())
        return;  // nothing reported: the previous tempo stays

    // A position without a tempo counts as 120 bpm; a tempo of 0 or less, or one that is
    // not a finite number, is not a tempo and leaves the previous one in force.
    const double bpm = position->getBpm().orFallback (120.0);

    if (std::isfinite (bpm) && bpm > 0.0)
        hostTempo.store (bpm, std::memory_order_relaxed);
}

float EchoFieldAudioProcessor::syncedTime (int tap, double tempo) const noexcept
{
    const float factor = finiteOr (syncFactorParam[(size_t) tap]->load(), defaultSyncFactor);
    const auto index = (size_t) juce::jlimit (0, numSyncFactors - 1, (int) juce::jlimit (0.0f, 19.0f, factor));

    // Single precision: the factor times 60000 first, then divided by the tempo.
    const float ms = syncFactors[index] * 60000.0f / (float) tempo;
    return limitTime (ms);
}

void EchoFieldAudioProcessor::setDelayTime (int tap)
{
    const auto i = (size_t) tap;
    const float mode = syncParam[i]->load();
    const bool synced = std::isfinite (mode) && (int) mode == 1;

    const float t = synced ? syncedTime (tap, hostTempo.load (std::memory_order_relaxed))
                           : limitTime (timeParam[i]->load());

    if (t == delayTime[i])
        return;

    delayTime[i] = t;

    // The time parameter follows a synced time; the message thread writes it.
    if (synced)
        pendingSyncedTime[i].store (t);
}

void EchoFieldAudioProcessor::publishSyncedTimes()
{
    for (size_t i = 0; i < (size_t) numDelays; ++i)
    {
        const float t = pendingSyncedTime[i].exchange (std::numeric_limits<float>::quiet_NaN());

        if (! std::isnan (t))
            timeParameter[i]->setValueNotifyingHost (timeParameter[i]->convertTo0to1 (t));
    }
}

EchoFieldAudioProcessor::TapSettings EchoFieldAudioProcessor::readTapSettings (int tap) const noexcept
{
    const auto i = (size_t) tap;
    TapSettings s;
    s.active = bypassParam[i]->load() == 0.0f;
    s.feedbackDb = feedbackParam[i]->load();  // not a number: silence (decibelsToGain)
    s.gainDb = gainParam[i]->load();
    s.yaw = finiteOr (yawParam[i]->load(), 0.0f);
    s.pitch = finiteOr (pitchParam[i]->load(), 0.0f);
    s.roll = finiteOr (rollParam[i]->load(), 0.0f);
    return s;
}

//==============================================================================
void EchoFieldAudioProcessor::processChunk (juce::AudioBuffer<float>& chunk, ChunkPosition position)
{
    process (chunk, position, taps);
}

void EchoFieldAudioProcessor::processChunk (juce::AudioBuffer<double>& chunk, ChunkPosition position)
{
    process (chunk, position, tapsDouble);
}

template <typename T>
void EchoFieldAudioProcessor::process (juce::AudioBuffer<T>& chunk, ChunkPosition position, TapBank<T>& bank)
{
    const int numSamples = chunk.getNumSamples();
    const int numChannels = chunk.getNumChannels();
    const int numInputs = juce::jmin (getTotalNumInputChannels(), numChannels);
    // Prepared for the other precision (a host that ignores the announced precision):
    // the taps are silent.
    const bool built = bank.isBuilt();

    if (position.isFirst())
    {
        readTempo();
        detectInputOrder (chunk, detectedOrder, detectionCounter, detectionPeriod, currentOrder);
        processOrder = limitOrderToInputChannels (currentOrder, numInputs);
        processChannels = juce::jmin ((processOrder + 1) * (processOrder + 1), numInputs);

        blockDry = EchoField<float>::decibelsToGain (dryGainParam->load());
        blockWet = EchoField<float>::decibelsToGain (wetGainParam->load());

        for (int i = 0; i < numDelays; ++i)
        {
            auto& settings = blockSettings[(size_t) i];
            settings = readTapSettings (i);

            if (! settings.active || ! built)
                continue;  // a bypassed tap keeps its line, rotator and time as they are

            setDelayTime (i);

            auto& line = *bank.lines[i];
            line.setOrder (processOrder);
            line.setDelay (delayTime[(size_t) i]);
            line.setFeedback (settings.feedbackDb);
            line.setGain (settings.gainDb);

            auto& rotator = *bank.rotators[i];
            rotator.yawAngle = settings.yaw;
            rotator.pitchAngle = settings.pitch;
            rotator.rollAngle = settings.roll;

            if (rotator.matrixOrder != processOrder)
            {
                rotator.matrixOrder = processOrder;
                rotator.updateRotMat (settings.yaw, settings.pitch, settings.roll, processOrder);
            }
        }
    }

    // Channels that no input feeds.
    for (int c = numInputs; c < numChannels; ++c)
        chunk.clear (c, 0, numSamples);

    replaceNonFinite (chunk, numInputs, numSamples);

    const int wetChannels = processChannels;
    bool anyTap = false;

    if (built)
    {
        for (int c = 0; c < wetChannels; ++c)
            bank.wetBuffer.clear (c, 0, numSamples);

        for (int i = 0; i < numDelays; ++i)
        {
            if (! blockSettings[(size_t) i].active)
                continue;

            anyTap = true;
            // The tap's delayed signal, then its rotation added into the wet sum.
            bank.lines[i]->process (chunk, bank.tapBuffer, numSamples);
            bank.rotators[i]->processAdding (bank.tapBuffer, bank.wetBuffer, numSamples);
        }
    }

    chunk.applyGain (0, numSamples, (T) blockDry);

    if (anyTap)
        for (int c = 0; c < wetChannels; ++c)
            chunk.addFrom (c, 0, bank.wetBuffer, c, 0, numSamples, (T) blockWet);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new EchoFieldAudioProcessor();
}
