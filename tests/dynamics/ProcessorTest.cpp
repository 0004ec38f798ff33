// The two dynamics processors: identity, parameters, state, the static curves against
// their formulas, the measured attack and release times, the channels the gain reaches,
// bad input, block sizes and allocation.

#include "ProcessorTestHelpers.h"
#include "DynamicsTestSupport.h"

#include "AllocationCounter.h"
#include "BlockSizeDriver.h"
#include "SignalGenerators.h"

#include <limits>

using namespace dynamics_test;

namespace
{

    class DynamicsProcessor : public testing::TestWithParam<Plugin>
    {
    protected:
        std::unique_ptr<DynamicsAudioProcessorBase> makePrepared (int announced = blockSize)
        {
            auto p = make (GetParam());
            prepare (*p, announced);
            return p;
        }

        juce::String treeType() const { return juce::String (nameOf (GetParam())) + "Params"; }
    };

    std::string pluginName (const testing::TestParamInfo<Plugin>& info) { return nameOf (info.param); }
}

INSTANTIATE_TEST_SUITE_P (Both, DynamicsProcessor, testing::Values (Plugin::levelSquash, Plugin::noiseHold), pluginName);

//==============================================================================
TEST_P (DynamicsProcessor, NamesBusesAndAcceptedLayouts)
{
    auto p = make (GetParam());
    EXPECT_EQ (p->getName(), nameOf (GetParam()));
    EXPECT_EQ (p->getBus (true, 0)->getName(), "3rd Order Input");
    EXPECT_EQ (p->getBus (false, 0)->getName(), "3rd Order Output");
    EXPECT_EQ (p->getTotalNumInputChannels(), 16);
    EXPECT_EQ (p->getTotalNumOutputChannels(), 16);
    EXPECT_FALSE (p->acceptsMidi());
    EXPECT_EQ (p->getTailLengthSeconds(), 0.0);

    using Set = juce::AudioChannelSet;
    struct Case { Set in, out; bool accepted; };
    const Case cases[] = {
        { Set::ambisonic (1), Set::ambisonic (1), true },
        { Set::ambisonic (2), Set::ambisonic (2), true },
        { Set::ambisonic (3), Set::ambisonic (3), true },
        { Set::ambisonic (1), Set::ambisonic (3), false },
        { Set::ambisonic (3), Set::ambisonic (2), false },
        { Set::ambisonic (4), Set::ambisonic (4), false },
        { Set::ambisonic (0), Set::ambisonic (0), false },
        { Set::stereo(),      Set::stereo(),      false },
        { Set::disabled(),    Set::ambisonic (3), false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (p->checkBusesLayoutSupported (layout (c.in, c.out)), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
}

TEST_P (DynamicsProcessor, EightParametersWithTheirIdsRangesDefaultsAndLabels)
{
    struct Case { const char* id; const char* name; float min, max, step, def; const char* label; };
    const Case cases[] = {
        { "inputGain",   "Input Gain",      -60.0f, 24.0f,  0.1f, 0.0f,   "" },
        { "threshold",   "Threshold",       -60.0f, 0.0f,   0.1f, -30.0f, "dB" },
        { "ratio",       "Ratio",           1.0f,   20.0f,  0.1f, 2.0f,   "" },
        { "kneeWidth",   "Knee Width",      0.0f,   10.0f,  0.1f, 0.0f,   "dB" },
        { "attack",      "Attack",          0.5f,   200.0f, 0.5f, 10.0f,  "ms" },
        { "release",     "Release",         0.5f,   200.0f, 0.5f, 50.0f,  "ms" },
        { "makeUpGain",  "Make Up Gain",    -24.0f, 24.0f,  0.1f, 0.0f,   "dB" },
        { "levelDetect", "Level Detection", 0.0f,   1.0f,   1.0f, 1.0f,   "" },
    };

    auto p = make (GetParam());
    const auto& all = p->getParameters().processor.getParameters();
    ASSERT_EQ (all.size(), (int) std::size (cases));

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        auto* parameter = dynamic_cast<juce::AudioParameterFloat*> (p->getParameters().getParameter (c.id));
        ASSERT_NE (parameter, nullptr) << c.id;
        EXPECT_EQ (all[(int) i], parameter) << "declaration order of " << c.id;
        EXPECT_EQ (parameter->getName (100), c.name);
        EXPECT_EQ (parameter->getVersionHint(), 0);
        EXPECT_FLOAT_EQ (parameter->range.start, c.min) << c.id;
        EXPECT_FLOAT_EQ (parameter->range.end, c.max) << c.id;
        EXPECT_FLOAT_EQ (parameter->range.interval, c.step) << c.id;
        EXPECT_FLOAT_EQ (parameter->range.skew, 1.0f) << c.id;
        EXPECT_FLOAT_EQ (parameter->convertFrom0to1 (static_cast<juce::AudioProcessorParameter*> (parameter)->getDefaultValue()), c.def) << c.id;
        EXPECT_EQ (parameter->getLabel(), c.label) << c.id;
    }
}

//==============================================================================
TEST_P (DynamicsProcessor, StateRoundTripsAndAcceptsTheTreeTypeInAnyLetterCase)
{
    auto source = make (GetParam());
    set (*source, "threshold", -42.5f);
    set (*source, "ratio", 7.5f);
    set (*source, "levelDetect", 0.0f);

    juce::MemoryBlock block;
    source->getStateInformation (block);
    ASSERT_GT (block.getSize(), 8u);
    EXPECT_EQ (std::memcmp (block.getData(), "VC2!", 4), 0);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), treeType());
    EXPECT_EQ (xml->getNumChildElements(), 8);
    EXPECT_EQ (xml->getNumAttributes(), 0) << "no extra properties on the root";

    auto target = make (GetParam());
    target->setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_FLOAT_EQ (rawValue (*target, "threshold"), -42.5f);
    EXPECT_FLOAT_EQ (rawValue (*target, "ratio"), 7.5f);
    EXPECT_FLOAT_EQ (rawValue (*target, "levelDetect"), 0.0f);

    // Another letter case of the tag; a missing entry takes its default.
    const auto lower = wrap ("<" + treeType().toLowerCase() + R"(><PARAM id="threshold" value="-12"/></)"
                             + treeType().toLowerCase() + ">");
    target->setStateInformation (lower.getData(), (int) lower.getSize());
    EXPECT_FLOAT_EQ (rawValue (*target, "threshold"), -12.0f);
    EXPECT_FLOAT_EQ (rawValue (*target, "ratio"), 2.0f);
    EXPECT_TRUE (target->getParameters().state.hasType (juce::Identifier (treeType())));
}

TEST_P (DynamicsProcessor, ForeignOrBrokenStateIsIgnored)
{
    const auto other = GetParam() == Plugin::levelSquash ? "NoiseHoldParams" : "LevelSquashParams";
    juce::MemoryBlock badXml;
    {
        const char text[] = "VC2!\x20\x00\x00\x00<Params <<< not xml >>>\0";
        badXml.append (text, sizeof (text));
    }

    const std::pair<const char*, juce::MemoryBlock> cases[] = {
        { "the other dynamics plug-in's state", wrap (juce::String ("<") + other + R"(><PARAM id="threshold" value="-5"/></)" + other + ">") },
        { "eight bytes", juce::MemoryBlock ("VC2!\x05\x00\x00\x00", 8) },
        { "text that is not XML", badXml },
        { "nothing", juce::MemoryBlock() },
    };

    for (const auto& [what, block] : cases)
    {
        auto p = make (GetParam());
        set (*p, "threshold", -33.0f);
        p->setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_FLOAT_EQ (rawValue (*p, "threshold"), -33.0f) << what;
    }
}

//==============================================================================
namespace
{
    struct CurveCase
    {
        Plugin plugin;
        float threshold, ratio, knee, levelDb;
        double expectedDb;  // target gain change from the curve's formula
    };

    std::ostream& operator<< (std::ostream& os, const CurveCase& c)
    {
        return os << nameOf (c.plugin) << " T " << c.threshold << " R " << c.ratio << " W " << c.knee << " at " << c.levelDb << " dB";
    }
}

// Both static curves, from the formulas: compressor above the threshold
// T + (L - T) / R - L, expander below it (L - T)(R - 1), each with its quadratic knee;
// the expander's top ratio acts as 200 and never asks for less than -101 dB (1 dB past
// silence, so that a closed gate does reach silence).
TEST (DynamicsStaticCurve, SteadyLevelSettlesOnTheCurveWithEitherDetector)
{
    const auto LS = Plugin::levelSquash;
    const auto NH = Plugin::noiseHold;
    const CurveCase cases[] = {
        { LS, -30, 2,  0,  -20,  -5.0 },
        { LS, -30, 2,  0,  -40,   0.0 },
        { LS, -30, 4,  0,  -10, -15.0 },
        { LS, -30, 2,  10, -30,  -0.625 },
        { LS, -30, 2,  10, -25,  -2.5 },
        { LS, -30, 2,  10, -35,   0.0 },
        { LS, -30, 2,  10, -50,   0.0 },
        { LS, -30, 1,  10, -28,   0.0 },
        { LS, -30, 1,  0,   -3,   0.0 },
        { LS, -12, 20, 6,   -6,  -6.0 + 0.3 },
        { NH, -30, 2,  0,  -40, -10.0 },
        { NH, -30, 2,  0,  -20,   0.0 },
        { NH, -30, 2,  10, -30,  -1.25 },
        { NH, -30, 2,  10, -35,  -5.0 },
        { NH, -30, 2,  10, -25,   0.0 },
        { NH, -30, 2,  10, -10,   0.0 },
        { NH, -30, 1,  10, -50,   0.0 },
        { NH, -30, 19.9f, 0, -30.5f, -0.5 * 18.9 },
        { NH, -30, 20, 0, -30.25f, -0.25 * 199.0 },
        { NH, -30, 20, 0,  -40, -101.0 },
        { NH, -20, 4,  4,  -50, -90.0 },
    };

    for (const auto& c : cases)
    {
        for (const float detector : { 0.0f, 1.0f })
        {
            auto p = make (c.plugin);
            prepare (*p);
            set (*p, "threshold", c.threshold);
            set (*p, "ratio", c.ratio);
            set (*p, "kneeWidth", c.knee);
            set (*p, "levelDetect", detector);
            set (*p, "attack", 5.0f);
            set (*p, "release", 5.0f);

            const auto amplitude = (float) dbToGain (c.levelDb);
            const auto in = dc (amplitude, 24000);
            const auto out = run (*p, in);

            EXPECT_NEAR (publishedGainReduction (*p), c.expectedDb, 2.0e-3) << c << " detector " << detector;

            // The output carries that gain (the gain is 0 at -100 dB and below).
            const double expectedOut = c.expectedDb <= -100.0 ? 0.0 : amplitude * dbToGain (c.expectedDb);
            EXPECT_NEAR (out.getSample (0, 23999), expectedOut, 1.0e-3 * amplitude + 1.0e-9) << c;
            EXPECT_EQ (out.getSample (15, 23999), out.getSample (0, 23999)) << c;
        }
    }
}

TEST_P (DynamicsProcessor, InputGainAndMakeUpGainScaleTheSignalAroundTheCurve)
{
    // Ratio 1: the curve does nothing, so only the two gains act.
    auto p = makePrepared();
    set (*p, "ratio", 1.0f);
    set (*p, "inputGain", 6.0f);
    set (*p, "makeUpGain", -14.5f);

    const auto in = Signals::noise (16, 4096, 0.25f);
    const auto out = run (*p, in);
    const double gain = dbToGain (6.0) * dbToGain (-14.5);

    for (int c = 0; c < 16; ++c)
        for (int i = 0; i < 4096; i += 7)
            ASSERT_NEAR (out.getSample (c, i), in.getSample (c, i) * gain, 2.0e-6) << "channel " << c;

    // The input gain reaches the detector: +20 dB lifts -40 dB above a -30 dB threshold.
    auto q = makePrepared();
    set (*q, "inputGain", 20.0f);
    run (*q, dc ((float) dbToGain (-40.0), 24000));
    const double expected = GetParam() == Plugin::levelSquash ? -5.0 : 0.0;
    EXPECT_NEAR (publishedGainReduction (*q), expected, 2.0e-3);
}

//==============================================================================
namespace
{
    /** Samples from the first crossing of 10 % to the first crossing of 90 % of the change
        from `from` to `to` in `values`, starting at `start`. */
    double tenToNinetyMs (const std::vector<double>& values, int start, double from, double to, double rate)
    {
        const double at10 = from + 0.1 * (to - from), at90 = from + 0.9 * (to - from);
        const bool rising = to > from;
        const auto reached = [&] (double v, double mark) { return rising ? v >= mark : v <= mark; };

        int i10 = -1, i90 = -1;
        for (int i = start; i < (int) values.size(); ++i)
        {
            if (i10 < 0 && reached (values[(size_t) i], at10))
                i10 = i;
            if (reached (values[(size_t) i], at90))
            {
                i90 = i;
                break;
            }
        }

        EXPECT_GE (i10, 0);
        EXPECT_GE (i90, 0);
        return (i90 - i10) * 1000.0 / rate;
    }
}

// A step of the level moves the gain by a one-pole smoother whose 10-90 % time is the
// set attack or release time. The peak detector follows the step within a few samples,
// so the gain's own step response shows.
TEST (DynamicsTimeConstants, TenToNinetyPercentTimesAreTheAttackAndReleaseTimes)
{
    struct Case { Plugin plugin; float attackMs, releaseMs; double rate; };
    const Case cases[] = {
        { Plugin::levelSquash, 10.0f, 50.0f, 48000.0 },
        { Plugin::levelSquash, 2.5f, 200.0f, 96000.0 },
        { Plugin::noiseHold, 10.0f, 50.0f, 48000.0 },
        { Plugin::noiseHold, 40.0f, 7.5f, 44100.0 },
    };

    for (const auto& c : cases)
    {
        auto p = make (c.plugin);
        p->setRateAndBufferSizeDetails (c.rate, blockSize);
        p->prepareToPlay (c.rate, blockSize);
        set (*p, "levelDetect", 0.0f);
        set (*p, "attack", c.attackMs);
        set (*p, "release", c.releaseMs);

        // LevelSquash: -40 dB (no compression) -> -10 dB (target -10 dB) -> -40 dB.
        // NoiseHold: -10 dB (open) -> -40 dB (target -10 dB) -> -10 dB.
        const bool compressor = c.plugin == Plugin::levelSquash;
        const float quiet = (float) dbToGain (-40.0), loud = (float) dbToGain (-10.0);
        const int segment = 48000;
        juce::AudioBuffer<float> in (16, 3 * segment);
        for (int s = 0; s < 3; ++s)
        {
            const bool high = compressor ? s == 1 : s != 1;
            for (int ch = 0; ch < 16; ++ch)
                juce::FloatVectorOperations::fill (in.getWritePointer (ch, s * segment), high ? loud : quiet, segment);
        }

        const auto gains = appliedGainDb (in, run (*p, in));

        // First change: towards -10 dB (compressor: attack; expander closing: release).
        const double falling = tenToNinetyMs (gains, segment, 0.0, -10.0, c.rate);
        const double rising = tenToNinetyMs (gains, 2 * segment, -10.0, 0.0, c.rate);
        const double fallTime = compressor ? c.attackMs : c.releaseMs;
        const double riseTime = compressor ? c.releaseMs : c.attackMs;

        EXPECT_NEAR (falling, fallTime, 0.05) << nameOf (c.plugin) << " gain falling at " << c.rate;
        EXPECT_NEAR (rising, riseTime, 0.05) << nameOf (c.plugin) << " gain rising at " << c.rate;
    }
}

// The switch chooses the detector in both plug-ins: RMS, envelope^2 following x^2 with a
// 10 ms time constant, or peak, envelope following |x| with 0.025 ms.
TEST_P (DynamicsProcessor, LevelDetectionSwitchChoosesPeakOrRms)
{
    const double rmsCoeff = std::exp (-1000.0 / (sampleRate * 10.0));
    const double peakCoeff = std::exp (-1000.0 / (sampleRate * 0.025));
    const float a = 0.5f;

    for (const int samples : { 1, 5, 48, 480 })
    {
        auto peak = makePrepared();
        auto rms = makePrepared();
        set (*peak, "levelDetect", 0.0f);
        set (*rms, "levelDetect", 1.0f);
        run (*peak, dc (a, samples));
        run (*rms, dc (-a, samples));  // the sign does not matter to either

        EXPECT_NEAR (detectorEnvelope (*peak), a * (1.0 - std::pow (peakCoeff, samples)), 1.0e-6) << samples;
        EXPECT_NEAR (detectorEnvelope (*rms), a * std::sqrt (1.0 - std::pow (rmsCoeff, samples)), 1.0e-6) << samples;
    }

    // Switching keeps the envelope: the other detector continues from it.
    auto p = makePrepared();
    run (*p, dc (a, 4800));
    set (*p, "levelDetect", 0.0f);
    run (*p, dc (0.0f, 1));
    EXPECT_NEAR (detectorEnvelope (*p), peakCoeff * a * std::sqrt (1.0 - std::pow (rmsCoeff, 4800)), 1.0e-6);
}

//==============================================================================
TEST (DynamicsPassThrough, LevelSquashBelowItsKneeLeavesTheAudioBitForBit)
{
    LevelSquashAudioProcessor p;
    prepare (p);
    set (p, "kneeWidth", 10.0f);  // the knee starts at -35 dB

    // Noise peaking at -40 dBFS on every channel, awkward block sizes.
    const auto in = Signals::noise (16, 48000, (float) dbToGain (-40.0));
    const auto out = run (p, in, 333);

    for (int c = 0; c < 16; ++c)
        for (int i = 0; i < in.getNumSamples(); ++i)
            ASSERT_EQ (out.getSample (c, i), in.getSample (c, i)) << "channel " << c << " sample " << i;

    EXPECT_EQ (p.gainReduction.load(), 0.0);
}

// Channels up to the detected order share one gain; channels above it carry only the
// input gain.
TEST_P (DynamicsProcessor, OneGainForTheDetectedOrderAndInputGainAboveIt)
{
    auto p = makePrepared();
    set (*p, "threshold", GetParam() == Plugin::levelSquash ? -40.0f : -3.0f);
    set (*p, "inputGain", -6.0f);

    // A first-order field (orders 2 and 3 silent) for a while, then small signals on the
    // higher channels that the detection has not seen yet.
    auto in = Signals::noise (16, 9600, 0.5f, 3);
    for (int ch = 4; ch < 16; ++ch)
        in.clear (ch, 0, 9600);
    auto firstOrder = run (*p, in);
    ASSERT_EQ (p->currentOrder.load(), 1);

    for (int ch = 4; ch < 16; ++ch)
        for (int i = 0; i < 512; ++i)
            in.setSample (ch, i, 0.01f * (float) (i % 7 - 3));
    juce::AudioBuffer<float> next (16, 512);
    for (int ch = 0; ch < 16; ++ch)
        next.copyFrom (ch, 0, in, ch, 0, 512);
    const auto out = run (*p, next);
    EXPECT_EQ (p->currentOrder.load(), 1) << "the detection runs every 100 ms";

    const float inputGain = juce::Decibels::decibelsToGain (-6.0f);
    int compressed = 0;

    for (int i = 0; i < 512; ++i)
    {
        const double gain = out.getSample (0, i) / (next.getSample (0, i) * inputGain);
        compressed += gain < 0.99 ? 1 : 0;

        for (int ch = 1; ch < 4; ++ch)
            ASSERT_NEAR (out.getSample (ch, i), next.getSample (ch, i) * inputGain * gain, 1.0e-6) << ch;

        for (int ch = 4; ch < 16; ++ch)
            ASSERT_EQ (out.getSample (ch, i), next.getSample (ch, i) * inputGain) << ch;
    }

    EXPECT_GT (compressed, 0) << "the gain acted on the processed channels";
    EXPECT_EQ (firstOrder.getNumChannels(), 16);
}

//==============================================================================
// Threshold 0 dB, no knee, peak detector: a steady 1.0 on every channel (a full-scale
// square wave, a clipped signal) reads exactly the threshold, where the curve's two lines
// meet with no gain change. Whether a louder or a quieter passage came before, the gain
// change ends at 0 dB within a few release times and the signal passes as it is.
TEST_P (DynamicsProcessor, LevelExactlyAtTheThresholdWithNoKneeEndsWithNoGainChange)
{
    const bool compressor = GetParam() == Plugin::levelSquash;
    const double sixDb = 20.0 * std::log10 (2.0);

    // Twice full scale: LevelSquash (4 : 1) reduces by 6.02 (1 - 1/4) = 4.5 dB, NoiseHold
    // stays open. Half full scale: LevelSquash does nothing, NoiseHold (the gate, 200 : 1)
    // shuts, down to its floor of -101 dB.
    struct Case { const char* from; float amplitude; double gainBefore, tolerance; };
    const Case cases[] = { { "above", 2.0f, compressor ? -0.75 * sixDb : 0.0, 0.01 },
                           { "below", 0.5f, compressor ? 0.0 : -101.0, 0.2 } };

    for (const auto& test : cases)
    {
        SCOPED_TRACE (testing::Message() << "level reaching the threshold from " << test.from);
        auto p = makePrepared();
        set (*p, "threshold", 0.0f);
        set (*p, "kneeWidth", 0.0f);
        set (*p, "ratio", compressor ? 4.0f : 20.0f);
        set (*p, "levelDetect", 0.0f);
        set (*p, "attack", 5.0f);
        set (*p, "release", 50.0f);

        run (*p, dc (test.amplitude, 24000));
        ASSERT_NEAR (publishedGainReduction (*p), test.gainBefore, test.tolerance);

        // Half a second at exactly full scale: ten release times, a hundred attack times.
        const auto out = run (*p, dc (1.0f, 24000));
        ASSERT_EQ ((float) detectorEnvelope (*p), 1.0f) << "the level is exactly the threshold";
        EXPECT_NEAR (publishedGainReduction (*p), 0.0, 0.01);
        for (int ch = 0; ch < 16; ++ch)
            for (int i = 23000; i < 24000; i += 97)
                ASSERT_NEAR (out.getSample (ch, i), 1.0f, 1.0e-3f) << "channel " << ch << " sample " << i;
    }
}

// One NaN or infinite sample must not poison the detector: the gain goes on following
// the signal as it would have.
TEST_P (DynamicsProcessor, NonFiniteInputSampleDoesNotFreezeOrShutTheGain)
{
    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity() })
    {
        for (const float detector : { 0.0f, 1.0f })
        {
            auto clean = makePrepared();
            auto dirty = makePrepared();
            for (auto* p : { clean.get(), dirty.get() })
            {
                set (*p, "levelDetect", detector);
                set (*p, "threshold", -40.0f);
            }

            auto in = Signals::sines (16, 48000, 220.0);
            const auto reference = run (*clean, in);
            in.setSample (0, 1000, bad);
            const auto out = run (*dirty, in);

            // Half a second on, the two agree again.
            for (int ch = 0; ch < 16; ++ch)
                for (int i = 24000; i < 48000; i += 11)
                    ASSERT_NEAR (out.getSample (ch, i), reference.getSample (ch, i), 1.0e-4)
                        << "bad sample " << bad << " detector " << detector << " channel " << ch << " sample " << i;

            EXPECT_NEAR (publishedGainReduction (*dirty), publishedGainReduction (*clean), 1.0e-3);
        }
    }
}

// A signal far below the threshold closes the gate completely: the output is digital
// silence even with the largest make-up gain. The gate's depth is still bounded, so a
// returning signal opens it (to within 1 dB) after about ln(100)/ln(9) = 2.1 attack
// times, not after the 4.3 that the curve's -13930 dB target would take.
TEST (NoiseHoldGate, ClosedGateIsSilentWithAnyMakeUpAndReopensInAboutTwoAttackTimes)
{
    struct Case { float attackMs, releaseMs, makeUpDb; };
    const Case cases[] = { { 20.0f, 50.0f, 0.0f }, { 20.0f, 50.0f, 24.0f }, { 5.0f, 200.0f, 24.0f }, { 80.0f, 5.0f, 12.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "attack " << c.attackMs << " ms, release " << c.releaseMs
                                         << " ms, make-up " << c.makeUpDb << " dB");
        NoiseHoldAudioProcessor p;
        prepare (p);
        set (p, "ratio", 20.0f);
        set (p, "levelDetect", 0.0f);
        set (p, "attack", c.attackMs);
        set (p, "release", c.releaseMs);
        set (p, "makeUpGain", c.makeUpDb);

        // -80 dBFS against the -30 dB threshold: closed within half a second.
        const auto quiet = dc ((float) dbToGain (-80.0), 48000);
        const auto closed = run (p, quiet);
        for (int ch = 0; ch < 16; ++ch)
            for (int i = 24000; i < 48000; ++i)
                ASSERT_EQ (closed.getSample (ch, i), 0.0f) << "channel " << ch << " sample " << i;
        EXPECT_GE (p.gainReduction.load(), -101.0f) << "the depth is bounded";

        // A loud signal returns: the time until the gain is within 1 dB of open.
        const auto in = dc (0.5f, 48000);
        const auto gains = appliedGainDb (in, run (p, in));

        int opened = -1;
        for (int i = 0; i < (int) gains.size(); ++i)
            if (gains[(size_t) i] > c.makeUpDb - 1.0)
            {
                opened = i;
                break;
            }

        ASSERT_GE (opened, 0);
        const double attackTimes = opened * 1000.0 / sampleRate / c.attackMs;
        EXPECT_NEAR (attackTimes, std::log (100.0) / std::log (9.0), 0.01);
    }
}

TEST_P (DynamicsProcessor, PrepareToPlayClearsTheGainChange)
{
    auto p = makePrepared();
    set (*p, "ratio", 20.0f);
    run (*p, dc (GetParam() == Plugin::levelSquash ? 0.9f : 0.0001f, 4800));
    EXPECT_LT (publishedGainReduction (*p), -1.0);

    prepare (*p);
    EXPECT_EQ (publishedGainReduction (*p), 0.0);
}

//==============================================================================
TEST_P (DynamicsProcessor, AnyBlockSizeGivesTheOneBlockResult)
{
    BlockSizeDriver::Options options;
    options.announcedBlockSize = 256;
    options.tolerance = 2.0e-6f;

    const auto plugin = GetParam();
    const auto makeProcessor = [plugin]() -> std::unique_ptr<juce::AudioProcessor>
    {
        auto p = make (plugin);
        set (*p, "threshold", -24.0f);
        set (*p, "kneeWidth", 4.0f);
        set (*p, "attack", 1.0f);
        return p;
    };

    // Loud and quiet passages, so the gain works throughout.
    auto input = Signals::noise (16, 6000, 0.5f, 5);
    for (int ch = 0; ch < 16; ++ch)
        input.applyGain (ch, 2000, 2000, 0.01f);

    BlockSizeDriver::checkBlockSizes (makeProcessor, input, options);
}

TEST_P (DynamicsProcessor, ProcessingAllocatesNothing)
{
    auto p = makePrepared();
    set (*p, "kneeWidth", 3.0f);
    const auto input = Signals::noise (16, blockSize);
    juce::AudioBuffer<float> buffer (16, blockSize);
    juce::AudioBuffer<double> doubles (16, blockSize);
    juce::MidiBuffer midi;

    for (int round = 0; round < 30; ++round)
    {
        buffer.makeCopyOf (input, true);
        doubles.makeCopyOf (input, true);
        set (*p, "levelDetect", (float) (round % 2));

        AllocationCounter counter;
        p->processBlock (buffer, midi);
        p->processBlock (doubles, midi);
        ASSERT_EQ (counter.count(), 0u) << "round " << round;
    }
}

TEST_P (DynamicsProcessor, DoublePrecisionBlocksGiveTheSingleResult)
{
    auto single = makePrepared();
    auto twice = makePrepared();
    const auto input = Signals::noise (16, 4096, 0.5f, 9);

    const auto out = run (*single, input);

    juce::AudioBuffer<double> doubles;
    doubles.makeCopyOf (input);
    juce::MidiBuffer midi;
    for (int start = 0; start < 4096; start += blockSize)
    {
        juce::AudioBuffer<double> piece (doubles.getArrayOfWritePointers(), 16, start, blockSize);
        twice->processBlock (piece, midi);
    }

    for (int ch = 0; ch < 16; ++ch)
        for (int i = 0; i < 4096; i += 5)
            ASSERT_NEAR (doubles.getSample (ch, i), out.getSample (ch, i), 1.0e-6) << ch;
}
