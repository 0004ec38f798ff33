// EchoField's processor: buses, parameters, saved state, tempo sync through a test play
// head, and the audio path checked against impulse positions and gains from the
// formulas and against closed-form rotated spherical harmonics.
#include "ProcessorTestHelpers.h"
#include "PluginProcessor.h"

#include "AllocationCounter.h"
#include "BlockSizeDriver.h"
#include "MessagePump.h"
#include "ReferenceSphericalHarmonics.h"
#include "SignalGenerators.h"
#include "TestPlayHead.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

namespace
{
    constexpr double sampleRate = 48000.0;
    namespace SH = ReferenceSphericalHarmonics;

    double dBToGain (double dB) { return std::pow (10.0, dB / 20.0); }

    juce::String tapId (int tap, const char* suffix) { return "Delay" + juce::String (tap) + suffix; }

    void setParameter (EchoFieldAudioProcessor& p, const juce::String& id, float value)
    {
        auto* parameter = p.getParameters().getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    float rawValue (EchoFieldAudioProcessor& p, const juce::String& id)
    {
        return p.getParameters().getRawParameterValue (id)->load();
    }

    std::unique_ptr<EchoFieldAudioProcessor> makeProcessor (int order = 3)
    {
        auto p = std::make_unique<EchoFieldAudioProcessor>();
        const auto set = juce::AudioChannelSet::ambisonic (order);
        EXPECT_TRUE (p->setBusesLayout (layout (set, set)));
        return p;
    }

    void prepare (EchoFieldAudioProcessor& p, int blockSize = 512, double rate = sampleRate)
    {
        p.setRateAndBufferSizeDetails (rate, blockSize);
        p.prepareToPlay (rate, blockSize);
    }

    std::unique_ptr<EchoFieldAudioProcessor> makePrepared (int order = 3, int blockSize = 512)
    {
        auto p = makeProcessor (order);
        prepare (*p, blockSize);
        return p;
    }

    /** Runs `input` through the processor in blocks of `blockSize`; returns the output. */
    template <typename Buffer>
    Buffer render (EchoFieldAudioProcessor& p, const Buffer& input, int blockSize = 512)
    {
        Buffer output;
        output.makeCopyOf (input);
        juce::MidiBuffer midi;

        for (int start = 0; start < input.getNumSamples(); start += blockSize)
        {
            const int size = juce::jmin (blockSize, input.getNumSamples() - start);
            Buffer block (output.getArrayOfWritePointers(), output.getNumChannels(), start, size);
            p.processBlock (block, midi);
        }

        return output;
    }

    juce::AudioBuffer<float> silence (int numChannels, int numSamples)
    {
        juce::AudioBuffer<float> buffer (numChannels, numSamples);
        buffer.clear();
        return buffer;
    }

    /** An impulse at sample 0 with channel c at gains[c]. */
    juce::AudioBuffer<float> impulse (const std::vector<double>& gains, int numSamples)
    {
        auto buffer = silence ((int) gains.size(), numSamples);
        for (size_t c = 0; c < gains.size(); ++c)
            buffer.setSample ((int) c, 0, (float) gains[c]);
        return buffer;
    }

    void processEmptyBlock (EchoFieldAudioProcessor& p, int numChannels = 16)
    {
        juce::AudioBuffer<float> empty (numChannels, 0);
        juce::MidiBuffer midi;
        p.processBlock (empty, midi);
    }

    /** Expects `actual` to equal `expected` on every channel and sample. */
    void expectBuffersNear (const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& expected, double tolerance)
    {
        ASSERT_EQ (actual.getNumChannels(), expected.getNumChannels());
        ASSERT_EQ (actual.getNumSamples(), expected.getNumSamples());

        for (int c = 0; c < actual.getNumChannels(); ++c)
            for (int n = 0; n < actual.getNumSamples(); ++n)
                ASSERT_NEAR (actual.getSample (c, n), expected.getSample (c, n), tolerance)
                    << "channel " << c << " sample " << n;
    }

    //==============================================================================
    // Rotations about the fixed axes (x front, y left, z up), applied to a direction:
    // yaw about z, then pitch about y, then roll about x.
    SH::Direction rotate (const SH::Direction& d, double yawDeg, double pitchDeg, double rollDeg)
    {
        const double y = SH::degreesToRadians (yawDeg), p = SH::degreesToRadians (pitchDeg), r = SH::degreesToRadians (rollDeg);

        SH::Direction a { std::cos (y) * d.x - std::sin (y) * d.y, std::sin (y) * d.x + std::cos (y) * d.y, d.z };
        SH::Direction b { std::cos (p) * a.x + std::sin (p) * a.z, a.y, -std::sin (p) * a.x + std::cos (p) * a.z };
        return { b.x, std::cos (r) * b.y - std::sin (r) * b.z, std::sin (r) * b.y + std::cos (r) * b.z };
    }
}

//==============================================================================
TEST (EchoFieldProcessor, AcceptsMatchingAmbisonicLayoutsOfOrderOneToThree)
{
    struct Case { juce::AudioChannelSet in, out; bool accepted; };
    const Case cases[] = {
        { juce::AudioChannelSet::ambisonic (1), juce::AudioChannelSet::ambisonic (1), true },
        { juce::AudioChannelSet::ambisonic (2), juce::AudioChannelSet::ambisonic (2), true },
        { juce::AudioChannelSet::ambisonic (3), juce::AudioChannelSet::ambisonic (3), true },
        { juce::AudioChannelSet::ambisonic (2), juce::AudioChannelSet::ambisonic (3), false },
        { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), false },
        { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::ambisonic (3), false },
        { juce::AudioChannelSet::ambisonic (4), juce::AudioChannelSet::ambisonic (4), false },
        { juce::AudioChannelSet::ambisonic (0), juce::AudioChannelSet::ambisonic (0), false },
    };

    EchoFieldAudioProcessor p;
    for (const auto& c : cases)
        EXPECT_EQ (p.checkBusesLayoutSupported (layout (c.in, c.out)), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();

    EXPECT_EQ (p.getBus (true, 0)->getName(), "3rd Order Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "3rd Order Output");
    EXPECT_EQ (p.getTotalNumInputChannels(), 16);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 16);
    EXPECT_EQ (p.getName(), "EchoField");
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.supportsDoublePrecisionProcessing());
    EXPECT_EQ (p.getNumPrograms(), 1);
}

TEST (EchoFieldProcessor, FortySevenParametersWithTheirIdsNamesRangesAndDefaults)
{
    struct Expected { juce::String id, name; float min, max, step, skew, def; const char* label; };
    std::vector<Expected> expected {
        { "dryGain_dB", "Dry gain", -60, 12, 0.1f, 1, 0, "dB" },
        { "wetGain_dB", "Wet gain", -60, 12, 0.1f, 1, 0, "dB" },
    };

    for (int i = 0; i < 5; ++i)
    {
        const auto n = juce::String (i + 1);
        expected.push_back ({ tapId (i, "_time"), "Delay " + n + " time", 0, 10000, 0.5f, 0.4f, 50, "ms" });
        expected.push_back ({ tapId (i, "_syncFactor"), "Delay " + n + " sync factor", 0, 19, 1, 1, 4, "beat" });
        expected.push_back ({ tapId (i, "_sync"), "Sync " + n, 0, 1, 1, 1, 0, "" });
        expected.push_back ({ tapId (i, "_dBgain"), "Delay " + n + " gain", -60, 6, 0.1f, 1, -6, "dB" });
        expected.push_back ({ tapId (i, "_dBfeedback"), "Delay " + n + " feedback", -60, 0, 0.1f, 1, -60, "dB" });
        expected.push_back ({ tapId (i, "_yaw"), "Delay " + n + " yaw", -180, 180, 1, 1, 0, "deg" });
        expected.push_back ({ tapId (i, "_pitch"), "Delay " + n + " pitch", -180, 180, 1, 1, 0, "deg" });
        expected.push_back ({ tapId (i, "_roll"), "Delay " + n + " roll", -180, 180, 1, 1, 0, "deg" });
        expected.push_back ({ tapId (i, "_bypass"), "Delay " + n + " bypass", 0, 1, 1, 1, i == 0 ? 0.0f : 1.0f, "" });
    }

    EchoFieldAudioProcessor p;
    const auto& all = p.getParameters().processor.getParameters();
    ASSERT_EQ (all.size(), 47);
    ASSERT_EQ (expected.size(), 47u);

    for (size_t i = 0; i < expected.size(); ++i)
    {
        const auto& e = expected[i];
        SCOPED_TRACE (e.id);
        auto* parameter = dynamic_cast<juce::AudioParameterFloat*> (all[(int) i]);
        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (parameter->getParameterID(), e.id) << "declaration order";
        EXPECT_EQ (parameter->getName (100), e.name);
        EXPECT_EQ (parameter->getVersionHint(), 0);
        EXPECT_FLOAT_EQ (parameter->range.start, e.min);
        EXPECT_FLOAT_EQ (parameter->range.end, e.max);
        EXPECT_FLOAT_EQ (parameter->range.interval, e.step);
        EXPECT_FLOAT_EQ (parameter->range.skew, e.skew);
        const juce::AudioProcessorParameter& base = *parameter;
        EXPECT_FLOAT_EQ (parameter->convertFrom0to1 (base.getDefaultValue()), e.def);
        EXPECT_EQ (parameter->getLabel(), e.label);
        EXPECT_EQ (parameter->getCategory(), juce::AudioProcessorParameter::genericParameter);
    }
}

//==============================================================================
namespace
{
}

TEST (EchoFieldProcessor, FreshStateHoldsEveryParameterAndRestoresDefaults)
{
    EchoFieldAudioProcessor fresh;
    const auto block = saveState (fresh);
    ASSERT_GT (block.getSize(), 8u);
    EXPECT_EQ (std::memcmp (block.getData(), "VC2!", 4), 0);

    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "EchoFieldParams");
    EXPECT_EQ (xml->getNumAttributes(), 0);
    EXPECT_EQ (xml->getNumChildElements(), 47);

    for (auto* parameter : fresh.getParameters().processor.getParameters())
    {
        const auto id = dynamic_cast<juce::RangedAudioParameter*> (parameter)->getParameterID();
        auto* child = xml->getChildByAttribute ("id", id);
        ASSERT_NE (child, nullptr) << id;
        EXPECT_EQ (child->getTagName(), "PARAM");
    }

    // Restoring it into a changed instance brings every default back.
    EchoFieldAudioProcessor changed;
    setParameter (changed, "wetGain_dB", -12.0f);
    setParameter (changed, tapId (3, "_yaw"), 45.0f);
    setParameter (changed, tapId (0, "_bypass"), 1.0f);
    changed.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_FLOAT_EQ (rawValue (changed, "wetGain_dB"), 0.0f);
    EXPECT_FLOAT_EQ (rawValue (changed, tapId (3, "_yaw")), 0.0f);
    EXPECT_FLOAT_EQ (rawValue (changed, tapId (0, "_bypass")), 0.0f);
}

TEST (EchoFieldProcessor, StateRoundTripRestoresChangedParameters)
{
    EchoFieldAudioProcessor source;
    const std::pair<juce::String, float> values[] = {
        { "dryGain_dB", -3.5f }, { "wetGain_dB", 6.0f }, { tapId (0, "_time"), 123.5f },
        { tapId (1, "_bypass"), 0.0f }, { tapId (1, "_sync"), 1.0f }, { tapId (1, "_syncFactor"), 13.0f },
        { tapId (2, "_dBgain"), -20.0f }, { tapId (3, "_dBfeedback"), -3.0f }, { tapId (4, "_roll"), -90.0f },
    };
    for (const auto& [id, value] : values)
        setParameter (source, id, value);

    EchoFieldAudioProcessor target;
    const auto block = saveState (source);
    target.setStateInformation (block.getData(), (int) block.getSize());

    for (const auto& [id, value] : values)
        EXPECT_FLOAT_EQ (rawValue (target, id), value) << id;
    EXPECT_TRUE (target.getParameters().state.hasType ("EchoFieldParams"));
}

TEST (EchoFieldProcessor, RestoreTakesTheTagInAnyCaseAndDefaultsMissingEntries)
{
    EchoFieldAudioProcessor p;
    setParameter (p, tapId (2, "_time"), 900.0f);
    setParameter (p, tapId (2, "_roll"), 30.0f);

    // No PARAM child for Delay2_time: it returns to 50 ms, whatever it was.
    const auto block = wrap (R"(<ECHOFIELDPARAMS><PARAM id="Delay2_roll" value="-45"/>
                                  <PARAM id="wetGain_dB" value="-6"/></ECHOFIELDPARAMS>)");
    p.setStateInformation (block.getData(), (int) block.getSize());

    EXPECT_FLOAT_EQ (rawValue (p, tapId (2, "_time")), 50.0f);
    EXPECT_FLOAT_EQ (rawValue (p, tapId (2, "_roll")), -45.0f);
    EXPECT_FLOAT_EQ (rawValue (p, "wetGain_dB"), -6.0f);
    EXPECT_TRUE (p.getParameters().state.hasType ("EchoFieldParams"));
}

TEST (EchoFieldProcessor, RestoreIgnoresForeignAndBrokenBlocks)
{
    juce::MemoryBlock eightBytes ("VC2!\x05\x00\x00\x00", 8);
    juce::MemoryBlock wrongMagic ("XXXX\x10\x00\x00\x00<a/>\0\0\0\0\0\0\0\0\0\0\0\0", 24);
    juce::MemoryBlock zeroLength ("VC2!\x00\x00\x00\x00<EchoFieldParams/>\0", 28);
    juce::MemoryBlock notXml;
    {
        const char text[] = "VC2!\x20\x00\x00\x00<EchoFieldParams <<< not xml >>>\0";
        notXml.append (text, sizeof (text));
    }

    const std::pair<const char*, juce::MemoryBlock> cases[] = {
        { "another plug-in's tree", wrap (R"(<SpotEncParams><PARAM id="dryGain_dB" value="5"/></SpotEncParams>)") },
        { "8-byte blob", eightBytes },
        { "wrong magic", wrongMagic },
        { "stored length 0", zeroLength },
        { "text that is not XML", notXml },
        { "empty", juce::MemoryBlock() },
    };

    for (const auto& [what, block] : cases)
    {
        EchoFieldAudioProcessor p;
        setParameter (p, "dryGain_dB", -9.0f);
        p.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_FLOAT_EQ (rawValue (p, "dryGain_dB"), -9.0f) << what;
    }
}

//==============================================================================
// Tempo sync.

namespace
{
    /** A processor prepared with tap 0 synced to `factorIndex`, listening to `playHead`. */
    std::unique_ptr<EchoFieldAudioProcessor> makeSynced (TestPlayHead& playHead, int factorIndex, int order = 1)
    {
        auto p = makeProcessor (order);
        p->setPlayHead (&playHead);
        setParameter (*p, tapId (0, "_sync"), 1.0f);
        setParameter (*p, tapId (0, "_syncFactor"), (float) factorIndex);
        prepare (*p, 256);
        return p;
    }

    float publishedTime (EchoFieldAudioProcessor& p, int tap = 0) { return rawValue (p, tapId (tap, "_time")); }
}

TEST (EchoFieldTempoSync, NoteValuesAtTheHostTempo)
{
    // beats per note value, by index, and the expected time at 120 bpm (500 ms per beat).
    const double beats[] = { 1.0 / 32, 1.0 / 24, 1.0 / 16, 1.0 / 12, 1.0 / 8, 1.0 / 6, 1.0 / 5, 1.0 / 4, 1.0 / 3, 1.0 / 2,
                             2.0 / 3, 3.0 / 4, 1, 1.5, 2, 3, 4, 5, 6, 8 };

    TestPlayHead playHead;
    playHead.bpm = 120.0;
    auto p = makeSynced (playHead, 0);

    for (int k = 0; k < 20; ++k)
    {
        setParameter (*p, tapId (0, "_syncFactor"), (float) k);
        processEmptyBlock (*p, 4);
        EXPECT_NEAR (p->getAppliedDelayTime (0), beats[k] * 500.0, 1.0e-3) << "index " << k;
    }
}

TEST (EchoFieldTempoSync, TempoFromThePlayHeadAndWhatIsPublished)
{
    struct Case
    {
        const char* what;
        std::optional<double> before;   // a tempo reported in an earlier block
        bool reports;                   // the block's play head reports a position
        std::optional<double> bpm;      // ... with this tempo
        int factorIndex;
        double expectedMs;              // what the tap uses
        float expectedParameter;        // what the host reads back
    };

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    const Case cases[] = {
        { "120 bpm, an eighth", {}, true, 120.0, 4, 62.5, 62.5f },
        { "90 bpm, a third", {}, true, 90.0, 8, 60000.0 / 3.0 / 90.0, 222.0f },
        { "a position without tempo", 100.0, true, std::nullopt, 12, 500.0, 500.0f },
        { "no position keeps the tempo", 100.0, false, 60.0, 12, 600.0, 600.0f },
        { "tempo 0 keeps the tempo", 100.0, true, 0.0, 12, 600.0, 600.0f },
        { "negative tempo keeps the tempo", 100.0, true, -30.0, 12, 600.0, 600.0f },
        { "NaN tempo keeps the tempo", 100.0, true, nan, 12, 600.0, 600.0f },
        { "infinite tempo keeps the tempo", 100.0, true, inf, 12, 600.0, 600.0f },
        { "8 beats at 20 bpm: held at 10 s", {}, true, 20.0, 19, 10000.0, 10000.0f },
        { "tiny tempo: held at 10 s", {}, true, 1.0e-30, 19, 10000.0, 10000.0f },
        { "huge tempo: 0 ms", {}, true, 1.0e30, 0, 0.0, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TestPlayHead playHead;
        auto p = makeSynced (playHead, c.factorIndex);

        if (c.before.has_value())
        {
            playHead.bpm = *c.before;
            processEmptyBlock (*p, 4);
        }

        playHead.reportsPosition = c.reports;
        playHead.bpm = c.bpm;
        render (*p, silence (4, 256), 256);

        EXPECT_NEAR (p->getAppliedDelayTime (0), c.expectedMs, 1.0e-3);
        const auto* line = p->getDelayLine (0);
        ASSERT_NE (line, nullptr);
        EXPECT_EQ (line->getDelaySamples(), (int) (c.expectedMs * sampleRate / 1000.0 + 1.0e-6));
        EXPECT_LE (line->getDelaySamples(), line->getLength());

        // The host hears of it on the message thread, rounded to the parameter's step.
        p->publishSyncedTimes();
        EXPECT_FLOAT_EQ (publishedTime (*p), c.expectedParameter);
    }
}

TEST (EchoFieldTempoSync, WithoutAPlayHeadSyncedTapsRunAt120Bpm)
{
    auto p = makeProcessor (1);
    setParameter (*p, tapId (0, "_sync"), 1.0f);
    setParameter (*p, tapId (0, "_syncFactor"), 12.0f);
    prepare (*p, 256);
    render (*p, silence (4, 512), 256);
    EXPECT_FLOAT_EQ (p->getAppliedDelayTime (0), 500.0f);
    EXPECT_EQ (p->getTempo(), 120.0);
}

TEST (EchoFieldTempoSync, PublishesOnlyChangesAndTheTimeParameterTakesOverWhenSyncEnds)
{
    TestPlayHead playHead;
    playHead.bpm = 120.0;
    auto p = makeSynced (playHead, 4);
    processEmptyBlock (*p, 4);

    // The audio thread leaves the parameter alone; the message thread publishes.
    EXPECT_FLOAT_EQ (publishedTime (*p), 50.0f);
    p->publishSyncedTimes();
    EXPECT_FLOAT_EQ (publishedTime (*p), 62.5f);

    // A host change of the time while synced changes nothing, and the same tempo on the
    // next block publishes nothing over it.
    setParameter (*p, tapId (0, "_time"), 300.0f);
    processEmptyBlock (*p, 4);
    p->publishSyncedTimes();
    EXPECT_FLOAT_EQ (p->getAppliedDelayTime (0), 62.5f);
    EXPECT_FLOAT_EQ (publishedTime (*p), 300.0f);

    // A new tempo does.
    playHead.bpm = 60.0;
    processEmptyBlock (*p, 4);
    p->publishSyncedTimes();
    EXPECT_FLOAT_EQ (p->getAppliedDelayTime (0), 125.0f);
    EXPECT_FLOAT_EQ (publishedTime (*p), 125.0f);

    // Sync off: the time parameter as it now stands.
    setParameter (*p, tapId (0, "_sync"), 0.0f);
    processEmptyBlock (*p, 4);
    EXPECT_FLOAT_EQ (p->getAppliedDelayTime (0), 125.0f);
    setParameter (*p, tapId (0, "_time"), 80.0f);
    processEmptyBlock (*p, 4);
    EXPECT_FLOAT_EQ (p->getAppliedDelayTime (0), 80.0f);
    EXPECT_EQ (p->getDelayLine (0)->getDelaySamples(), 3840);

    // The processor's own timer publishes without being asked.
    setParameter (*p, tapId (0, "_sync"), 1.0f);
    playHead.bpm = 150.0;
    processEmptyBlock (*p, 4);
    EXPECT_TRUE (MessagePump::pumpUntil ([&] { return publishedTime (*p) == 50.0f; }, 1000))
        << publishedTime (*p);
}

TEST (EchoFieldTempoSync, AudioThreadHandsTimesToTheMessageThread)
{
    // Blocks on a thread of their own while the message thread runs the publishing
    // timer and the host-notifying setter.
    auto p = makeProcessor (1);
    setParameter (*p, tapId (0, "_sync"), 1.0f);
    setParameter (*p, tapId (0, "_syncFactor"), 12.0f);  // one beat
    prepare (*p, 128);

    std::atomic<bool> done { false };
    std::thread audio ([&]
    {
        TestPlayHead playHead;
        p->setPlayHead (&playHead);
        juce::AudioBuffer<float> buffer (4, 128);
        juce::MidiBuffer midi;

        for (int block = 0; block < 400; ++block)
        {
            playHead.bpm = 60.0 + (block % 40) * 5.0;  // 1000 down to 260 ms
            buffer.clear();
            p->processBlock (buffer, midi);
            if (block % 20 == 0)
                juce::Thread::sleep (1);
        }

        playHead.bpm = 75.0;  // 800 ms, the last word
        buffer.clear();
        p->processBlock (buffer, midi);
        p->setPlayHead (nullptr);
        done = true;
    });

    MessagePump::pumpUntil ([&] { return done.load(); }, 20000);
    audio.join();

    EXPECT_TRUE (MessagePump::pumpUntil ([&] { return publishedTime (*p) == 800.0f; }, 1000)) << publishedTime (*p);
    EXPECT_FLOAT_EQ (p->getAppliedDelayTime (0), 800.0f);
}

namespace
{
    /** A host's listener that takes its time over the first published time of each of taps
        0 and 1, as a host writing automation or redrawing may: it says it has begun, gives
        a thread that destroys the processor meanwhile up to 300 ms to finish, then reads
        the time back from the processor it was told about. */
    struct SlowTimeListener : public juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor* p, int index, float) override
        {
            const auto* changed = dynamic_cast<juce::RangedAudioParameter*> (p->getParameters()[index]);
            const int tap = changed == nullptr ? -1 : changed->getParameterID() == tapId (0, "_time") ? 0
                                                    : changed->getParameterID() == tapId (1, "_time") ? 1 : -1;

            if (tap < 0 || handled[(size_t) tap] != 0)
                return;

            entered.signal();
            destroyedWhileHandling = destroyedWhileHandling || destroyed.wait (300);
            const auto* time = dynamic_cast<juce::RangedAudioParameter*> (p->getParameters()[index]);
            seenMs[(size_t) tap] = time->convertFrom0to1 (time->getValue());
            ++handled[(size_t) tap];
        }

        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

        juce::WaitableEvent entered, destroyed { true };  // destroyed stays signalled
        std::array<int, 2> handled {};
        std::array<float, 2> seenMs {};
        bool destroyedWhileHandling = false;
    };
}

TEST (EchoFieldTempoSync, ThreadDestroyedByAHostThreadWhileAPublishedTimeIsHandledItOutlastsThePublication)
{
    // Hosts destroy plug-ins on threads of their own, while the timer on the message thread
    // publishes synced times to listeners that may take long and use the processor
    // meanwhile. The destruction must wait for the whole publication: the framework's
    // parameter storage holds it back only while a listener handles a parameter the
    // storage has not let go of yet, and a later tap's time is published after that.
    TestPlayHead playHead;
    playHead.bpm = 120.0;
    auto p = makeSynced (playHead, 12);  // tap 0: one beat, 500 ms at 120 bpm
    setParameter (*p, tapId (1, "_bypass"), 0.0f);
    setParameter (*p, tapId (1, "_sync"), 1.0f);
    setParameter (*p, tapId (1, "_syncFactor"), 9.0f);  // tap 1: half a beat, 250 ms
    SlowTimeListener listener;
    p->addListener (&listener);
    processEmptyBlock (*p, 4);           // hands the times to the message thread

    MessagePump::destroyOnAHostThreadWhilePumping (p, listener.entered, listener.destroyed);

    EXPECT_EQ (listener.handled, (std::array<int, 2> { 1, 1 }));
    EXPECT_FALSE (listener.destroyedWhileHandling) << "the processor went while a listener was still handling its time";
    EXPECT_FLOAT_EQ (listener.seenMs[0], 500.0f);
    EXPECT_FLOAT_EQ (listener.seenMs[1], 250.0f);
}

//==============================================================================
// The audio path.

TEST (EchoFieldAudio, RingHoldsTenSecondsAndOneBlock)
{
    struct Case { double rate; int blockSize; int length; };
    const Case cases[] = { { 48000.0, 512, 480512 }, { 44100.0, 256, 441256 }, { 96000.0, 1, 960001 } };

    for (const auto& c : cases)
    {
        auto p = makeProcessor (1);
        prepare (*p, c.blockSize, c.rate);
        for (int tap = 0; tap < 5; ++tap)
        {
            ASSERT_NE (p->getDelayLine (tap), nullptr);
            EXPECT_EQ (p->getDelayLine (tap)->getLength(), c.length) << c.rate;
            EXPECT_EQ (p->getDelayLine (tap)->getNumChannels(), 16);
        }
    }
}

TEST (EchoFieldAudio, FreshInstanceEchoesOnceAt50MsAtMinus6Db)
{
    // Tap 1: 50 ms, -6 dB, feedback -60 dB, no rotation; dry and wet 0 dB.
    auto p = makePrepared (3);
    const auto gains = SH::sn3d (30.0, 20.0, 3);
    const auto input = impulse (gains, 6000);
    const auto output = render (*p, input);

    const double g = dBToGain (-6.0);
    auto expected = silence (16, 6000);
    for (int c = 0; c < 16; ++c)
    {
        expected.setSample (c, 0, (float) gains[(size_t) c]);
        expected.setSample (c, 2400, (float) (g * gains[(size_t) c]));
        expected.setSample (c, 4800, (float) (g * 1.0e-3 * gains[(size_t) c]));
    }

    expectBuffersNear (output, expected, 1.0e-6);
    EXPECT_NEAR (output.getSample (0, 2400), 0.501, 1.0e-3);
    EXPECT_NEAR (output.getSample (0, 4800), 0.000501, 1.0e-6);
}

TEST (EchoFieldAudio, DryAndWetGainsScaleInputAndEchoes)
{
    auto p = makePrepared (1);
    setParameter (*p, "dryGain_dB", -60.0f);
    setParameter (*p, "wetGain_dB", 12.0f);
    setParameter (*p, tapId (0, "_dBgain"), 0.0f);

    const auto output = render (*p, impulse ({ 1.0, 0.5, 0.0, 0.0 }, 5000));
    const double dry = 0.001, wet = dBToGain (12.0);

    EXPECT_NEAR (output.getSample (0, 0), dry, 1.0e-7);
    EXPECT_NEAR (output.getSample (1, 0), 0.5 * dry, 1.0e-7);
    EXPECT_NEAR (output.getSample (0, 2400), wet, 1.0e-5);
    EXPECT_NEAR (output.getSample (0, 2400), 3.98, 0.01);
    EXPECT_NEAR (output.getSample (1, 2400), 0.5 * wet, 1.0e-5);
    EXPECT_NEAR (output.getSample (0, 4800), wet * 1.0e-3, 1.0e-7);
}

TEST (EchoFieldAudio, EveryTapRotatesItsEchoesLikeTheClosedFormRotation)
{
    // Five taps at distinct times, each with its own rotation and feedback; an impulse from
    // one direction must come back from each tap's rotated direction, on all 16 channels,
    // and every repeat of a tap keeps its rotation.
    struct Tap { float ms, gainDb, feedbackDb, yaw, pitch, roll; };
    const Tap taps[] = {
        { 50.0f, 0.0f, -60.0f, 90.0f, 0.0f, 0.0f },
        { 130.0f, -6.0f, -20.0f, 0.0f, 30.0f, 0.0f },
        { 210.0f, -3.0f, -60.0f, 0.0f, 0.0f, -45.0f },
        { 290.0f, 0.0f, -40.0f, 40.0f, 20.0f, 10.0f },
        { 370.0f, -10.0f, -60.0f, -150.0f, -60.0f, 75.0f },
    };

    const double azimuth = 25.0, elevation = 15.0;
    const auto source = SH::toDirection (azimuth, elevation);

    auto p = makeProcessor (3);
    setParameter (*p, "dryGain_dB", -60.0f);
    for (int i = 0; i < 5; ++i)
    {
        const auto& t = taps[i];
        setParameter (*p, tapId (i, "_bypass"), 0.0f);
        setParameter (*p, tapId (i, "_time"), t.ms);
        setParameter (*p, tapId (i, "_dBgain"), t.gainDb);
        setParameter (*p, tapId (i, "_dBfeedback"), t.feedbackDb);
        setParameter (*p, tapId (i, "_yaw"), t.yaw);
        setParameter (*p, tapId (i, "_pitch"), t.pitch);
        setParameter (*p, tapId (i, "_roll"), t.roll);
    }
    prepare (*p, 480);

    const int total = 48000;
    const auto input = impulse (SH::sn3d (azimuth, elevation, 3), total);
    const auto output = render (*p, input, 480);

    auto expected = silence (16, total);
    for (int c = 0; c < 16; ++c)
        expected.setSample (c, 0, (float) (0.001 * input.getSample (c, 0)));

    for (const auto& t : taps)
    {
        const auto rotated = SH::sn3d (rotate (source, t.yaw, t.pitch, t.roll), 3);
        const int d = (int) std::lround (t.ms * 48.0);
        const double g = dBToGain (t.gainDb), fb = dBToGain (t.feedbackDb);

        for (int k = 1; k * d < total; ++k)
            for (int c = 0; c < 16; ++c)
                expected.setSample (c, k * d, expected.getSample (c, k * d)
                                                  + (float) (g * std::pow (fb, k - 1) * rotated[(size_t) c]));
    }

    expectBuffersNear (output, expected, 2.0e-5);

    // Yaw 90 turns first-order X into Y and leaves W alone: a source in front (X = 1)
    // comes back from the left.
    auto front = makeProcessor (3);
    setParameter (*front, tapId (0, "_yaw"), 90.0f);
    setParameter (*front, tapId (0, "_dBgain"), 0.0f);
    prepare (*front);
    const auto echo = render (*front, impulse (SH::sn3d (0.0, 0.0, 3), 3000));
    EXPECT_NEAR (echo.getSample (0, 2400), 1.0, 1.0e-6);  // W
    EXPECT_NEAR (echo.getSample (1, 2400), 1.0, 1.0e-6);  // Y
    EXPECT_NEAR (echo.getSample (3, 2400), 0.0, 1.0e-6);  // X
}

namespace
{
    /** First order, tap 1 with no delay at 0 dB (its output is the rotated input at
        once), dry -60 dB; blocks of 256. */
    std::unique_ptr<EchoFieldAudioProcessor> makeImmediateRotator()
    {
        auto p = makeProcessor (1);
        setParameter (*p, "dryGain_dB", -60.0f);
        setParameter (*p, tapId (0, "_time"), 0.0f);
        setParameter (*p, tapId (0, "_dBgain"), 0.0f);
        return p;
    }

    /** A block of 256 samples of a front source (W = X = 1). */
    juce::AudioBuffer<float> frontBlock()
    {
        auto buffer = silence (4, 256);
        for (int j = 0; j < 256; ++j)
        {
            buffer.setSample (0, j, 1.0f);
            buffer.setSample (3, j, 1.0f);
        }
        return buffer;
    }
}

TEST (EchoFieldAudio, NewAnglesRampAcrossOneBlockButNotAfterPrepareOrAnEmptyBlock)
{
    constexpr double dry = 0.001;
    const auto ones = frontBlock();

    // A change between blocks: Y rises and X falls linearly across the next block.
    auto p = makeImmediateRotator();
    prepare (*p, 256);
    render (*p, ones, 256);
    setParameter (*p, tapId (0, "_yaw"), 90.0f);
    const auto ramp = render (*p, ones, 256);
    const auto steady = render (*p, ones, 256);

    for (int j = 0; j < 256; ++j)
    {
        ASSERT_NEAR (ramp.getSample (1, j), j / 256.0, 1.0e-5) << j;
        ASSERT_NEAR (ramp.getSample (3, j), dry + 1.0 - j / 256.0, 1.0e-5) << j;
        ASSERT_NEAR (steady.getSample (1, j), 1.0, 1.0e-5) << j;
        ASSERT_NEAR (steady.getSample (3, j), dry, 1.0e-5) << j;
    }

    // Set before prepareToPlay: the first block is already turned.
    auto q = makeImmediateRotator();
    setParameter (*q, tapId (0, "_yaw"), 90.0f);
    prepare (*q, 256);
    const auto first = render (*q, ones, 256);
    for (int j = 0; j < 256; ++j)
        ASSERT_NEAR (first.getSample (1, j), 1.0, 1.0e-5) << j;

    // Taken up in an empty block: the next block starts turned.
    auto r = makeImmediateRotator();
    prepare (*r, 256);
    render (*r, ones, 256);
    setParameter (*r, tapId (0, "_yaw"), -90.0f);
    processEmptyBlock (*r, 4);
    const auto after = render (*r, ones, 256);
    for (int j = 0; j < 256; ++j)
        ASSERT_NEAR (after.getSample (1, j), -1.0, 1.0e-5) << j;
}

TEST (EchoFieldAudio, ANewTimeTakesEffectAtTheNextBlock)
{
    auto p = makeProcessor (1);
    setParameter (*p, "dryGain_dB", -60.0f);
    setParameter (*p, tapId (0, "_dBgain"), 0.0f);
    setParameter (*p, tapId (0, "_time"), 10.0f);  // 480 samples
    prepare (*p, 256);

    // Impulse at 0; after the first block the time becomes 4 ms (192 samples): the
    // sample written at 0 is read 192 samples after the block boundary's write position.
    auto input = silence (4, 1024);
    input.setSample (0, 0, 1.0f);
    juce::AudioBuffer<float> first (4, 256), rest (4, 768);
    first.copyFrom (0, 0, input, 0, 0, 256);
    rest.clear();

    const auto a = render (*p, first, 256);
    setParameter (*p, tapId (0, "_time"), 4.0f);
    const auto b = render (*p, rest, 256);

    for (int j = 1; j < 256; ++j)
        ASSERT_EQ (a.getSample (0, j), 0.0f);
    // The impulse entered at absolute sample 0; with 192 samples of delay it is read at
    // absolute sample 192, which lies in the first block, so it never comes out at 480.
    for (int j = 0; j < 768; ++j)
        ASSERT_EQ (b.getSample (0, j), 0.0f) << j;

    // Lengthening instead: 4 ms to 10 ms; the sample written 480 samples earlier is read.
    auto q = makeProcessor (1);
    setParameter (*q, "dryGain_dB", -60.0f);
    setParameter (*q, tapId (0, "_dBgain"), 0.0f);
    setParameter (*q, tapId (0, "_time"), 4.0f);
    prepare (*q, 256);
    auto impulseFirst = silence (4, 256);
    impulseFirst.setSample (0, 0, 1.0f);
    const auto c = render (*q, impulseFirst, 256);   // echo at 192
    EXPECT_NEAR (c.getSample (0, 192), 1.0, 1.0e-6);
    setParameter (*q, tapId (0, "_time"), 10.0f);
    const auto d = render (*q, silence (4, 512), 256);  // absolute samples 256 .. 767

    // Read 480 samples back: the impulse written at 0 comes out at 480, and the repeat
    // that the 4 ms echo fed back at 192 (-60 dB) comes out at 672.
    for (int j = 0; j < 512; ++j)
    {
        const int n = 256 + j;
        const double expected = n == 480 ? 1.0 : (n == 672 ? 1.0e-3 : 0.0);
        ASSERT_NEAR (d.getSample (0, j), expected, 1.0e-6) << n;
    }
}

TEST (EchoFieldAudio, ABypassedTapIsFrozenAndResumesWithWhatItHeld)
{
    auto p = makeProcessor (1);
    setParameter (*p, tapId (0, "_time"), 100.0f);  // 4800 samples
    setParameter (*p, tapId (0, "_dBgain"), 0.0f);
    prepare (*p, 480);

    // 2400 samples, then bypassed for one second, then active again: the echo comes out
    // 2400 samples after the tap resumes.
    auto input = silence (4, 2400);
    input.setSample (0, 0, 1.0f);
    const auto before = render (*p, input, 480);
    setParameter (*p, tapId (0, "_bypass"), 1.0f);
    const auto frozen = render (*p, silence (4, 48000), 480);
    setParameter (*p, tapId (0, "_bypass"), 0.0f);
    const auto after = render (*p, silence (4, 9600), 480);

    EXPECT_EQ (before.getSample (0, 0), 1.0f);
    EXPECT_EQ (frozen.getMagnitude (0, 48000), 0.0f);
    for (int j = 0; j < 9600; ++j)
        ASSERT_NEAR (after.getSample (0, j), j == 2400 ? 1.0 : (j == 7200 ? 1.0e-3 : 0.0), 1.0e-7) << j;
}

TEST (EchoFieldAudio, AllTapsBypassedGivesTheDryInput)
{
    auto p = makeProcessor (2);
    setParameter (*p, "dryGain_dB", -6.0f);
    setParameter (*p, tapId (0, "_bypass"), 1.0f);
    prepare (*p);

    const auto input = Signals::noise (9, 2000);
    const auto output = render (*p, input);
    for (int c = 0; c < 9; ++c)
        for (int n = 0; n < 2000; ++n)
            ASSERT_NEAR (output.getSample (c, n), dBToGain (-6.0) * input.getSample (c, n), 1.0e-6);
}

TEST (EchoFieldAudio, ProcessesTheDetectedOrderOnly)
{
    // A first-order bus: four channels, order 1.
    auto first = makePrepared (1);
    render (*first, Signals::noise (4, 512));
    EXPECT_EQ (first->currentOrder.load(), 1);
    EXPECT_EQ (first->getDelayLine (0)->getOrder(), 1);

    // A third-order bus whose orders 2 and 3 are silent: order 1 from the first
    // detection on; the echo carries the first-order channels, the rest stays silent.
    auto third = makePrepared (3);
    setParameter (*third, tapId (0, "_time"), 1.0f);
    auto input = silence (16, 2048);
    const auto noise = Signals::noise (4, 2048);
    for (int c = 0; c < 4; ++c)
        input.copyFrom (c, 0, noise, c, 0, 2048);
    const auto output = render (*third, input);
    EXPECT_EQ (third->currentOrder.load(), 1);
    EXPECT_EQ (third->getDelayLine (0)->getOrder(), 1);
    for (int c = 4; c < 16; ++c)
        EXPECT_EQ (output.getMagnitude (c, 0, 2048), 0.0f) << c;
    // 1 ms is 48 samples; the repeat 48 samples later is 60 dB down.
    EXPECT_NEAR (output.getSample (3, 100), noise.getSample (3, 100)
                                              + dBToGain (-6.0) * (noise.getSample (3, 52) + 1.0e-3 * noise.getSample (3, 4)),
                 1.0e-6);
}

TEST (EchoFieldAudio, PrepareToPlayAgainDiscardsTheEchoes)
{
    auto p = makePrepared (1);
    auto input = silence (4, 1000);
    input.setSample (0, 0, 1.0f);
    render (*p, input);
    prepare (*p);
    const auto output = render (*p, silence (4, 6000));
    EXPECT_EQ (output.getMagnitude (0, 6000), 0.0f);

    // And reset() likewise.
    render (*p, input);
    p->reset();
    EXPECT_EQ (render (*p, silence (4, 6000)).getMagnitude (0, 6000), 0.0f);
}

TEST (EchoFieldAudio, ResetSilencesEveryTapWhateverItsTimeAndWhereItsLineStands)
{
    // Five taps recirculating without decay, from 1 ms to the full ten seconds, filled
    // for longer than their lines hold (so every line has wrapped); after reset() the
    // input is silent, and so must the output be, until the longest tap has read its
    // whole line back.
    auto p = makeProcessor (3);
    const float times[] = { 1.0f, 77.7f, 500.0f, 4321.0f, 10000.0f };
    for (int i = 0; i < 5; ++i)
    {
        setParameter (*p, tapId (i, "_bypass"), 0.0f);
        setParameter (*p, tapId (i, "_time"), times[i]);
        setParameter (*p, tapId (i, "_dBfeedback"), 0.0f);
        setParameter (*p, tapId (i, "_yaw"), 20.0f * (float) i);
    }
    prepare (*p, 512);

    render (*p, Signals::noise (16, 490000, 0.5f, 3));

    // The reset leaves the lines' memory as it is (a host may reset on its audio thread,
    // where zeroing 150 MB would take far too long).
    juce::AudioBuffer<float> ringBefore;
    ringBefore.makeCopyOf (p->getDelayLine (4)->getRing());
    p->reset();
    const auto& ring = p->getDelayLine (4)->getRing();
    for (int c = 0; c < 16; ++c)
        ASSERT_EQ (std::memcmp (ringBefore.getReadPointer (c), ring.getReadPointer (c),
                                sizeof (float) * (size_t) ring.getNumSamples()), 0) << "channel " << c;

    const auto output = render (*p, silence (16, 481000));

    for (int c = 0; c < 16; ++c)
        EXPECT_EQ (output.getMagnitude (c, 0, output.getNumSamples()), 0.0f) << "channel " << c;
}

TEST (EchoFieldAudio, NonFiniteInputLeavesNoLastingTrace)
{
    auto p = makeProcessor (3);
    setParameter (*p, tapId (0, "_time"), 20.0f);
    setParameter (*p, tapId (0, "_dBfeedback"), 0.0f);  // recirculates for ever
    setParameter (*p, tapId (1, "_bypass"), 0.0f);
    setParameter (*p, tapId (1, "_yaw"), 33.0f);
    prepare (*p);

    auto input = Signals::noise (16, 512);
    input.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
    input.setSample (5, 20, std::numeric_limits<float>::infinity());
    input.setSample (15, 30, -std::numeric_limits<float>::infinity());
    input.setSample (2, 40, 1.0e-41f);  // a denormal
    render (*p, input);

    const auto output = render (*p, Signals::noise (16, 48000));
    for (int c = 0; c < 16; ++c)
        for (int n = 0; n < 48000; ++n)
            ASSERT_TRUE (std::isfinite (output.getSample (c, n))) << c << " " << n;
}

TEST (EchoFieldAudio, DoubleBlocksOnASinglePrecisionSetUpPassTheDryInput)
{
    // The processor announces single precision only; a host that sends double blocks
    // anyway gets the dry signal and no crash.
    auto p = makePrepared (1);
    setParameter (*p, "dryGain_dB", -6.0f);
    juce::AudioBuffer<double> buffer (4, 256);
    for (int c = 0; c < 4; ++c)
        for (int n = 0; n < 256; ++n)
            buffer.setSample (c, n, 0.25);
    juce::MidiBuffer midi;
    p->processBlock (buffer, midi);
    EXPECT_NEAR (buffer.getSample (3, 100), 0.25 * dBToGain (-6.0), 1.0e-6);
}

//==============================================================================
TEST (EchoFieldAudio, TailCoversEveryEchoAboveMinus100Db)
{
    struct Tap { int index; float ms, feedbackDb, gainDb; bool synced; int factor; };
    // longestMs: the longest tap time in force, by which the tail may exceed the last
    // echo (it counts whole repeats).
    struct Case { const char* what; std::vector<Tap> taps; double bpm; bool infinite; double longestMs; };

    const Case cases[] = {
        { "fresh instance", {}, 120.0, false, 50.0 },
        { "two taps", { { 0, 200.0f, -20.0f, -6.0f, false, 0 }, { 1, 30.0f, -6.0f, -20.0f, false, 0 } }, 120.0, false, 200.0 },
        { "synced, four beats at 240 bpm", { { 0, 5.0f, -50.0f, 0.0f, true, 16 } }, 240.0, false, 1000.0 },
        { "ten seconds", { { 2, 10000.0f, -60.0f, 0.0f, false, 0 } }, 120.0, false, 10000.0 },
        { "feedback at 0 dB", { { 3, 20.0f, 0.0f, -6.0f, false, 0 } }, 120.0, true, 20.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TestPlayHead playHead;
        playHead.bpm = c.bpm;
        auto p = makeProcessor (1);
        p->setPlayHead (&playHead);

        for (const auto& t : c.taps)
        {
            setParameter (*p, tapId (t.index, "_bypass"), 0.0f);
            setParameter (*p, tapId (t.index, "_time"), t.ms);
            setParameter (*p, tapId (t.index, "_dBfeedback"), t.feedbackDb);
            setParameter (*p, tapId (t.index, "_dBgain"), t.gainDb);
            setParameter (*p, tapId (t.index, "_sync"), t.synced ? 1.0f : 0.0f);
            setParameter (*p, tapId (t.index, "_syncFactor"), (float) t.factor);
        }

        setParameter (*p, "dryGain_dB", -60.0f);
        prepare (*p, 1024);
        processEmptyBlock (*p, 4);  // the host's tempo

        const double tail = p->getTailLengthSeconds();

        if (c.infinite)
        {
            EXPECT_EQ (tail, std::numeric_limits<double>::infinity());
            continue;
        }

        ASSERT_TRUE (std::isfinite (tail));
        ASSERT_GT (tail, 0.0);

        // Render the impulse response a second past the reported tail; the last echo
        // above -100 dB of the strongest one must lie within the tail.
        const int total = (int) std::ceil ((tail + 1.0) * sampleRate);
        auto input = silence (4, total);
        input.setSample (0, 0, 1.0f);
        const auto output = render (*p, input, 1024);

        float peak = 0.0f;
        for (int n = 1; n < total; ++n)
            peak = juce::jmax (peak, std::abs (output.getSample (0, n)));

        int last = 0;
        for (int n = 1; n < total; ++n)
            if (std::abs (output.getSample (0, n)) > 1.001e-5f * peak)  // -100 dB itself is silence
                last = n;

        EXPECT_GT (last, 0);
        EXPECT_LE (last, (int) std::ceil (tail * sampleRate));
        // ... and the tail is not padded beyond the last echo by more than one repeat.
        EXPECT_LE (tail * sampleRate - last, c.longestMs * 48.0);
    }

    // Nothing active, nothing to wait for.
    EchoFieldAudioProcessor p;
    setParameter (p, tapId (0, "_bypass"), 1.0f);
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
}

//==============================================================================
// Real-time safety.

TEST (EchoFieldRealTime, ProcessBlockAndResetDoNotAllocate)
{
    TestPlayHead playHead;
    auto p = makeProcessor (3);
    p->setPlayHead (&playHead);
    for (int i = 0; i < 5; ++i)
        setParameter (*p, tapId (i, "_bypass"), 0.0f);
    prepare (*p, 512);

    juce::AudioBuffer<float> buffer (16, 1300);
    const auto noise = Signals::noise (16, 1300);
    juce::MidiBuffer midi;
    buffer.makeCopyOf (noise);
    p->processBlock (buffer, midi);

    const double tempi[] = { 120.0, 0.0, -1.0, 1.0e-30, 1.0e30, std::numeric_limits<double>::quiet_NaN(), 7.0, 300.0 };
    std::size_t allocations = 0;

    for (int block = 0; block < 80; ++block)
    {
        const int tap = block % 5;
        setParameter (*p, tapId (tap, "_yaw"), (float) (block * 17 % 360 - 180));
        setParameter (*p, tapId (tap, "_time"), (float) (block * 131 % 10000));
        setParameter (*p, tapId (tap, "_sync"), (float) (block / 5 % 2));
        setParameter (*p, tapId (tap, "_syncFactor"), (float) (block % 20));
        setParameter (*p, tapId ((tap + 2) % 5, "_bypass"), (float) (block % 3 == 0));
        playHead.bpm = tempi[block % 8];
        playHead.reportsPosition = block % 11 != 0;

        const int size = block % 4 == 0 ? 1300 : (block % 4 == 1 ? 1 : (block % 4 == 2 ? 0 : 511));
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 16, size);

        AllocationCounter counter;
        p->processBlock (view, midi);
        if (block % 20 == 19)
            p->reset();
        allocations += counter.count();
    }

    EXPECT_EQ (allocations, 0u);
}

TEST (EchoFieldRealTime, AwkwardBlockSizesGiveTheSameResult)
{
    static TestPlayHead playHead;
    playHead.bpm = 120.0;

    const auto input = Signals::noise (16, 6000);
    BlockSizeDriver::Options options;
    options.announcedBlockSize = 256;

    BlockSizeDriver::checkBlockSizes ([]
    {
        auto p = std::make_unique<EchoFieldAudioProcessor>();
        p->setPlayHead (&playHead);
        const float times[] = { 1.0f, 7.3f, 20.0f, 33.3f, 60.0f };
        for (int i = 0; i < 5; ++i)
        {
            setParameter (*p, tapId (i, "_bypass"), 0.0f);
            setParameter (*p, tapId (i, "_time"), times[i]);
            setParameter (*p, tapId (i, "_dBfeedback"), -3.0f * (float) (i + 1));
            setParameter (*p, tapId (i, "_yaw"), 30.0f * (float) i);
            setParameter (*p, tapId (i, "_pitch"), -20.0f * (float) i);
            setParameter (*p, tapId (i, "_roll"), 10.0f + (float) i);
        }
        setParameter (*p, tapId (4, "_sync"), 1.0f);
        setParameter (*p, tapId (4, "_syncFactor"), 0.0f);  // 1/32 beat: 15.625 ms
        return std::unique_ptr<juce::AudioProcessor> (std::move (p));
    }, input, options);
}

TEST (EchoFieldRealTime, ExtremeTempiKeepEveryTapInsideItsLine)
{
    TestPlayHead playHead;
    auto p = makeProcessor (3);
    p->setPlayHead (&playHead);
    for (int i = 0; i < 5; ++i)
    {
        setParameter (*p, tapId (i, "_bypass"), 0.0f);
        setParameter (*p, tapId (i, "_sync"), 1.0f);
        setParameter (*p, tapId (i, "_syncFactor"), i % 2 == 0 ? 19.0f : 0.0f);
        setParameter (*p, tapId (i, "_dBfeedback"), -1.0f);
    }
    prepare (*p, 64);

    const double tempi[] = { 1.0e-300, 1.0e-45, 0.5, 1.0, 47.9, 1.0e6, 1.0e300, std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), 0.0, -120.0, std::numeric_limits<double>::quiet_NaN() };
    const auto sizes = BlockSizeDriver::awkwardBlockSizes (64);
    const auto noise = Signals::noise (16, 1000);
    juce::MidiBuffer midi;

    for (int block = 0; block < 120; ++block)
    {
        playHead.bpm = tempi[(size_t) block % std::size (tempi)];
        const int size = sizes[(size_t) block % sizes.size()];
        juce::AudioBuffer<float> buffer (16, size);
        for (int c = 0; c < 16; ++c)
            buffer.copyFrom (c, 0, noise, c, 0, size);
        p->processBlock (buffer, midi);

        for (int tap = 0; tap < 5; ++tap)
        {
            const auto* line = p->getDelayLine (tap);
            ASSERT_GE (line->getDelaySamples(), 0);
            ASSERT_LE (line->getDelaySamples(), line->getLength());
            ASSERT_GE (p->getAppliedDelayTime (tap), 0.0f);
            ASSERT_LE (p->getAppliedDelayTime (tap), 10000.0f);
        }

        for (int c = 0; c < 16; ++c)
            for (int n = 0; n < size; ++n)
                ASSERT_TRUE (std::isfinite (buffer.getSample (c, n))) << "block " << block;
    }

    // The tempo never took a value that is not one.
    EXPECT_TRUE (std::isfinite (p->getTempo()));
    EXPECT_GT (p->getTempo(), 0.0);
}
