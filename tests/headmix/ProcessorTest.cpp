#include "ProcessorTestHelpers.h"
#include "PluginProcessor.h"

#include "HrirConversion.h"
#include "HrirSets.h"
#include "UhjFirFilters.h"

#include "AllocationCounter.h"
#include "BlockSizeDriver.h"
#include "BoundedChild.h"
#include "HeadMixTestSupport.h"
#include "MessagePump.h"
#include "SignalGenerators.h"
#include "WaveBytes.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <fstream>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace HeadMixTest;

namespace
{
    constexpr double pi = juce::MathConstants<double>::pi;

    /** A processor with its sets below `root`, `method` selected, prepared. */
    std::unique_ptr<HeadMixAudioProcessor> makePrepared (int method, double rate = 48000.0, int blockSize = 256,
                                                         int inputOrder = 3, const juce::File& root = {},
                                                         const juce::String& setName = {})
    {
        auto p = std::make_unique<HeadMixAudioProcessor>();
        EXPECT_TRUE (p->setBusesLayout (layout (juce::AudioChannelSet::ambisonic (inputOrder), juce::AudioChannelSet::stereo())));
        if (root != juce::File())
            p->setHrtfRoot (root);
        if (setName.isNotEmpty())
            p->getParameters().state.setProperty ("currentHRTF", setName, nullptr);
        setParameter (*p, "method", (float) method);
        p->setRateAndBufferSizeDetails (rate, blockSize);
        p->prepareToPlay (rate, blockSize);
        return p;
    }

    /** Processes `input` (its channels are the ambisonic inputs) as one block; returns L, R. */
    juce::AudioBuffer<float> run (HeadMixAudioProcessor& p, const juce::AudioBuffer<float>& input)
    {
        juce::AudioBuffer<float> buffer (juce::jmax (p.getTotalNumInputChannels(), 2), input.getNumSamples());
        buffer.clear();
        for (int c = 0; c < juce::jmin (input.getNumChannels(), buffer.getNumChannels()); ++c)
            buffer.copyFrom (c, 0, input, c, 0, input.getNumSamples());
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);
        for (int c = 2; c < buffer.getNumChannels(); ++c)
            EXPECT_EQ (buffer.getMagnitude (c, 0, buffer.getNumSamples()), 0.0f) << "channel " << c;
        juce::AudioBuffer<float> out (2, input.getNumSamples());
        out.copyFrom (0, 0, buffer, 0, 0, input.getNumSamples());
        out.copyFrom (1, 0, buffer, 1, 0, input.getNumSamples());
        return out;
    }

    /** Runs `input` through in blocks of `blockSize`; returns the concatenated output. */
    juce::AudioBuffer<float> runInBlocks (HeadMixAudioProcessor& p, const juce::AudioBuffer<float>& input, int blockSize)
    {
        juce::AudioBuffer<float> out (2, input.getNumSamples());
        for (int start = 0; start < input.getNumSamples(); start += blockSize)
        {
            const int n = juce::jmin (blockSize, input.getNumSamples() - start);
            juce::AudioBuffer<float> block (input.getNumChannels(), n);
            for (int c = 0; c < input.getNumChannels(); ++c)
                block.copyFrom (c, 0, input, c, start, n);
            const auto o = run (p, block);
            out.copyFrom (0, start, o, 0, 0, n);
            out.copyFrom (1, start, o, 1, 0, n);
        }
        return out;
    }

    /** 16 channels; `fill (channel, sample)` gives the values. */
    template <typename F>
    juce::AudioBuffer<float> ambisonic (int numSamples, F fill, int channels = 16)
    {
        juce::AudioBuffer<float> b (channels, numSamples);
        for (int c = 0; c < channels; ++c)
            for (int n = 0; n < numSamples; ++n)
                b.setSample (c, n, fill (c, n));
        return b;
    }

    /** Phase of a signal at frequency f over a stretch, radians (least squares against sin and cos). */
    double phaseAt (const float* x, int start, int length, double f, double rate)
    {
        double s = 0, c = 0;
        for (int n = start; n < start + length; ++n)
        {
            s += x[n] * std::sin (2 * pi * f * n / rate);
            c += x[n] * std::cos (2 * pi * f * n / rate);
        }
        return std::atan2 (c, s);
    }

    double wrap (double a)
    {
        while (a > pi) a -= 2 * pi;
        while (a < -pi) a += 2 * pi;
        return a;
    }

    /** Writes a set whose files hold `response (order, channel, sample)`, `length` samples,
        at one rate; orders listed in `orders`. */
    template <typename F>
    void writeSet (const juce::File& root, const juce::String& name, double rate, std::initializer_list<int> orders,
                   int length, F response)
    {
        for (int order : orders)
        {
            const int channels = (order + 1) * (order + 1);
            juce::AudioBuffer<float> b (channels, length);
            for (int c = 0; c < channels; ++c)
                for (int n = 0; n < length; ++n)
                    b.setSample (c, n, response (order, c, n));
            const auto file = root.getChildFile (name).getChildFile (HrirSets::fileName (name, order, rate));
            ASSERT_TRUE (file.getParentDirectory().createDirectory());
            ASSERT_TRUE (HrirConversion::writeWav (file, b, rate));
        }
    }

    /** The channel-index set: channel c of order N is delta[n - c - 20 (N - 1)] scaled by 0.5. */
    float indexResponse (int order, int c, int n) { return n == c + 20 * (order - 1) ? 0.5f : 0.0f; }

    bool isAntisymmetric (int c)
    {
        const int n = (int) std::floor (std::sqrt ((double) c));
        return c - n * n - n < 0;
    }
}

//==============================================================================
TEST (HeadMixProcessor, NameMethodTextsAndFreshState)
{
    HeadMixAudioProcessor p;
    EXPECT_EQ (p.getName(), "HeadMix");

    struct Case { float value; const char* text; };
    for (const auto c : { Case { 0.0f, "Stereo Decode" }, Case { 1.0f, "UHJ Super Stereo (IIR)" }, Case { 2.0f, "UHJ Super Stereo (FIR)" },
                          Case { 3.7f, "Binaural" }, Case { 4.0f, "" }, Case { -1.0f, "" } })
        EXPECT_EQ (HeadMixAudioProcessor::methodToText (c.value, 10), c.text) << c.value;

    juce::MemoryBlock state;
    p.getStateInformation (state);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "HeadMixParams");
    EXPECT_TRUE (xml->getBoolAttribute ("defaultHRTF"));
    EXPECT_EQ (xml->getStringAttribute ("customHRTFPath"), "");
    EXPECT_EQ (xml->getStringAttribute ("currentHRTF"), "Google Resonance (YouTube360)");
    EXPECT_EQ (xml->getChildByAttribute ("id", "method")->getDoubleAttribute ("value"), 3.0);
    EXPECT_EQ (xml->getChildByAttribute ("id", "gain_dB")->getDoubleAttribute ("value"), 0.0);
}

TEST (HeadMixProcessor, RestoresItsStateWhateverTheTagCaseAndIgnoresOthers)
{
    HeadMixAudioProcessor p;
    const auto restore = [&] (const juce::String& text)
    {
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (text), block);
        p.setStateInformation (block.getData(), (int) block.getSize());
    };

    restore (R"(<headmixparams currentHRTF="Mine"><PARAM id="method" value="1"/><PARAM id="gain_dB" value="-12"/></headmixparams>)");
    EXPECT_EQ (p.getParameters().state.getProperty ("currentHRTF").toString(), "Mine");
    EXPECT_EQ (p.getParameters().getRawParameterValue ("method")->load(), 1.0f);
    EXPECT_EQ (p.getParameters().getRawParameterValue ("gain_dB")->load(), -12.0f);

    restore (R"(<OtherParams currentHRTF="Other"><PARAM id="method" value="2"/></OtherParams>)");
    const char eightBytes[8] = { 'V', 'C', '2', '!', 1, 0, 0, 0 };
    p.setStateInformation (eightBytes, 8);
    EXPECT_EQ (p.getParameters().state.getProperty ("currentHRTF").toString(), "Mine");
    EXPECT_EQ (p.getParameters().getRawParameterValue ("method")->load(), 1.0f);
}

TEST (HeadMixProcessor, AcceptsAmbisonicInputsWithStereoOutput)
{
    HeadMixAudioProcessor p;
    struct Case { juce::AudioChannelSet in, out; bool accepted; };
    const Case cases[] = {
        { juce::AudioChannelSet::ambisonic (1), juce::AudioChannelSet::stereo(), true },
        { juce::AudioChannelSet::ambisonic (2), juce::AudioChannelSet::stereo(), true },
        { juce::AudioChannelSet::ambisonic (3), juce::AudioChannelSet::stereo(), true },
        { juce::AudioChannelSet::create5point1(), juce::AudioChannelSet::stereo(), false },
        { juce::AudioChannelSet::ambisonic (3), juce::AudioChannelSet::ambisonic (3), false },  // not Cubase or Nuendo
        { juce::AudioChannelSet::ambisonic (4), juce::AudioChannelSet::stereo(), false },
        { juce::AudioChannelSet::disabled(), juce::AudioChannelSet::stereo(), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (p.checkBusesLayoutSupported (layout (c.in, c.out)), c.accepted) << c.in.getDescription() << " -> " << c.out.getDescription();
}

TEST (HeadMixProcessor, ReportsTheFirLatencyOnlyUnderTheFirMethod)
{
    // A change met in a block or a reset reaches the host from the message thread, shortly.
    const auto reports = [] (HeadMixAudioProcessor& p, int latency)
    {
        return MessagePump::pumpUntil ([&] { return p.getLatencySamples() == latency; }, 10000);
    };

    auto p = makePrepared (0);
    EXPECT_EQ (p->getLatencySamples(), 0);
    setParameter (*p, "method", 2.0f);
    p->reset();
    EXPECT_TRUE (reports (*p, 128));
    setParameter (*p, "method", 0.0f);
    run (*p, Signals::noise (16, 64));
    EXPECT_TRUE (reports (*p, 0));
    setParameter (*p, "method", 2.0f);
    run (*p, Signals::noise (16, 64));
    EXPECT_TRUE (reports (*p, 128));
    EXPECT_EQ (p->currentMethod.load(), 2);
}

namespace
{
    /** Records the latency changes a processor announces: on which thread, and the value.
        Holds them without allocating, so that it adds nothing to a count on the audio thread. */
    struct LatencyReports : public juce::AudioProcessorListener
    {
        struct Report
        {
            bool onMessageThread = false;
            int latency = 0;
        };

        void audioProcessorChanged (juce::AudioProcessor* p, const ChangeDetails& details) override
        {
            if (! details.latencyChanged)
                return;

            const auto index = count.fetch_add (1);
            if (index < reports.size())
                reports[index] = { juce::MessageManager::existsAndIsCurrentThread(), p->getLatencySamples() };
        }

        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

        std::array<Report, 256> reports;
        std::atomic<std::size_t> count { 0 };
    };
}

TEST (HeadMixProcessor, AutomationAcrossTheFirMethodReportsTheLatencyFromTheMessageThreadOnly)
{
    auto p = makePrepared (0, 48000.0, 64);
    LatencyReports listener;
    static_cast<juce::AudioProcessor&> (*p).addListener (&listener);
    auto* method = p->getParameters().getParameter ("method");

    // Automation that hovers at the boundary: FIR and IIR in turn, set by the host on its
    // audio thread as hosts do, the FIR method last.
    std::size_t allocations = 0;
    std::thread audio ([&]
    {
        auto buffer = Signals::noise (16, 64);
        juce::MidiBuffer midi;
        for (int block = 0; block < 9; ++block)
        {
            method->setValueNotifyingHost (method->convertTo0to1 (block % 2 == 0 ? 2.0f : 1.0f));
            AllocationCounter counter;
            p->processBlock (buffer, midi);
            allocations += counter.count();
        }
    });
    audio.join();

    EXPECT_EQ (allocations, 0u);
    EXPECT_TRUE (MessagePump::pumpUntil ([&] { return p->getLatencySamples() == 128; }, 10000));

    // And back: a block of the IIR method takes the latency away again.
    std::thread ([&]
    {
        auto buffer = Signals::noise (16, 64);
        juce::MidiBuffer midi;
        method->setValueNotifyingHost (method->convertTo0to1 (1.0f));
        p->processBlock (buffer, midi);
    }).join();
    EXPECT_TRUE (MessagePump::pumpUntil ([&] { return p->getLatencySamples() == 0; }, 10000));
    static_cast<juce::AudioProcessor&> (*p).removeListener (&listener);

    const auto count = juce::jmin (listener.count.load(), listener.reports.size());
    ASSERT_GE (count, 2u);
    for (std::size_t i = 0; i < count; ++i)
        EXPECT_TRUE (listener.reports[i].onMessageThread) << "report " << i << " of latency " << listener.reports[i].latency;
    EXPECT_EQ (listener.reports[count - 1].latency, 0);
}

TEST (HeadMixProcessor, PrepareAndARestoredStateReportTheLatencyAtOnce)
{
    // Hosts read the latency right after preparing or restoring, before any block.
    EXPECT_EQ (makePrepared (2)->getLatencySamples(), 128);

    auto saved = makePrepared (2);
    juce::MemoryBlock state;
    saved->getStateInformation (state);

    auto p = makePrepared (0);
    ASSERT_EQ (p->getLatencySamples(), 0);
    p->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (p->getLatencySamples(), 128);
}

TEST (HeadMixProcessor, SupportedRatesAreTheFiveOfTheSets)
{
    HeadMixAudioProcessor p;
    for (const double rate : { 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 })
    {
        p.prepareToPlay (rate, 512);
        EXPECT_TRUE (p.sampleRateSupported.load()) << rate;
    }
    p.prepareToPlay (32000.0, 512);
    EXPECT_FALSE (p.sampleRateSupported.load());
    EXPECT_EQ (p.preparedSampleRate.load(), 32000.0);
}

//==============================================================================
TEST (HeadMixProcessor, StereoDecodeIsTwoCardioidsFacingLeftAndRight)
{
    auto p = makePrepared (0);
    struct Case { float w, y, x, z, left, right; };
    for (const auto c : { Case { 1, 1, 0, 0, 1, 0 }, Case { 1, 0, 0, 0, 0.5f, 0.5f }, Case { 0, 1, 0.7f, 0.3f, 0.5f, -0.5f } })
    {
        const auto out = run (*p, ambisonic (32, [&] (int ch, int) { return ch == 0 ? c.w : ch == 1 ? c.y : ch == 2 ? c.z : ch == 3 ? c.x : 0.0f; }));
        for (int n = 0; n < 32; ++n)
        {
            ASSERT_FLOAT_EQ (out.getSample (0, n), c.left);
            ASSERT_FLOAT_EQ (out.getSample (1, n), c.right);
        }
    }
}

TEST (HeadMixProcessor, BothUhjMethodsPutTheRightChannel40DegreesAheadForW)
{
    // For W alone, L = (0.9397 A - 0.342 B) / 2 and R = (0.9397 A + 0.342 B) / 2 with B 90
    // degrees ahead of A: equal levels, R ahead of L by 2 atan (0.342 / 0.9397).
    const double expected = 2.0 * std::atan (0.342 / 0.9397);
    const double rate = 48000.0;

    for (const int method : { 1, 2 })
        for (const double f : { 200.0, 1000.0, 5000.0 })
        {
            SCOPED_TRACE (testing::Message() << "method " << method << " at " << f << " Hz");
            auto p = makePrepared (method, rate, 512);
            const int length = 48000;
            const auto out = runInBlocks (*p, ambisonic (length, [&] (int c, int n) { return c == 0 ? (float) std::sin (2 * pi * f * n / rate) : 0.0f; }), 512);

            const int start = 24000, span = 19200;  // a whole number of periods, filters settled
            const double left = phaseAt (out.getReadPointer (0), start, span, f, rate);
            const double right = phaseAt (out.getReadPointer (1), start, span, f, rate);
            EXPECT_NEAR (wrap (right - left), expected, 2.0 * pi / 180.0);
            EXPECT_NEAR (out.getRMSLevel (0, start, span), out.getRMSLevel (1, start, span), 0.01f * out.getRMSLevel (0, start, span));
        }
}

TEST (HeadMixProcessor, UhjMethodsAgreeOnTheWholeFirstOrderImage)
{
    // The L-R phase and level relation for X and Y as well as W, at several frequencies:
    // the IIR and FIR phase networks must give the same stereo image.
    const double rate = 44100.0;
    for (const int channel : { 0, 1, 3 })
        for (const double f : { 300.0, 2000.0, 8000.0 })
        {
            SCOPED_TRACE (testing::Message() << "channel " << channel << " at " << f << " Hz");
            double phase[2], level[2];
            for (const int method : { 1, 2 })
            {
                auto p = makePrepared (method, rate, 441);
                const auto out = runInBlocks (*p, ambisonic (44100, [&] (int c, int n) { return c == channel ? (float) std::sin (2 * pi * f * n / rate) : 0.0f; }), 441);
                const int start = 22050, span = 17640;
                phase[method - 1] = wrap (phaseAt (out.getReadPointer (1), start, span, f, rate) - phaseAt (out.getReadPointer (0), start, span, f, rate));
                level[method - 1] = out.getRMSLevel (1, start, span) / out.getRMSLevel (0, start, span);
            }
            EXPECT_NEAR (wrap (phase[0] - phase[1]), 0.0, 2.0 * pi / 180.0);
            EXPECT_NEAR (level[0], level[1], 0.02);
        }
}

TEST (HeadMixProcessor, UhjWithOnlyYGivesOppositeChannels)
{
    for (const int method : { 1, 2 })
    {
        auto p = makePrepared (method);
        const auto out = runInBlocks (*p, ambisonic (2048, [] (int c, int n) { return c == 1 ? (float) std::sin (0.05 * n) : 0.0f; }), 256);
        for (int n = 0; n < 2048; ++n)
            ASSERT_FLOAT_EQ (out.getSample (1, n), -out.getSample (0, n)) << "method " << method << " sample " << n;
        EXPECT_GT (out.getMagnitude (0, 1024, 1024), 0.4f);
    }
}

TEST (HeadMixProcessor, FirUhjDelaysAnImpulseIn_W_By128Samples)
{
    auto p = makePrepared (2);
    const auto out = runInBlocks (*p, ambisonic (512, [] (int c, int n) { return c == 0 && n == 0 ? 1.0f : 0.0f; }), 256);
    EXPECT_NEAR (out.getSample (0, 128), 0.46985f, 1.0e-6f);
    EXPECT_NEAR (out.getSample (1, 128), 0.46985f, 1.0e-6f);
    // Next to the centre, the quadrature part: path B leads path A by 90 degrees, so its
    // response is the Hilbert kernel negated (h[129] = 0.6366118), and -0.342 B(W) enters
    // L and R with opposite signs.
    EXPECT_NEAR (out.getSample (0, 129), 0.5f * 0.342f * 0.6366118f, 1.0e-6f);
    EXPECT_NEAR (out.getSample (1, 129), -0.5f * 0.342f * 0.6366118f, 1.0e-6f);
}

TEST (HeadMixProcessor, FirPhaseFilterIsTheTaperedHilbertKernel)
{
    const auto h = UhjFirFilters::hilbertKernel();
    ASSERT_EQ (h.size(), 257u);
    EXPECT_NEAR (h[128], 0.0f, 1.0e-9f);
    EXPECT_NEAR (h[129], 0.6366118f, 1.0e-7f);
    EXPECT_NEAR (h[130], -0.0000476f, 1.0e-7f);
    EXPECT_NEAR (h[131], 0.2121828f, 1.0e-7f);
    EXPECT_NEAR (h[256], 0.0f, 1.0e-9f);
    for (int m = 1; m <= 128; ++m)
        EXPECT_EQ (h[(size_t) (128 - m)], -h[(size_t) (128 + m)]) << m;
}

//==============================================================================
TEST (HeadMixProcessor, BinauralMapsEachChannelToItsResponseAndFlipsTheRightEarForNegativeM)
{
    TemporaryFolder temporary;
    writeSet (temporary.folder, "Index", 48000.0, { 1, 2, 3 }, 64, indexResponse);
    auto p = makePrepared (3, 48000.0, 256, 3, temporary.folder, "Index");
    EXPECT_TRUE (p->hrtfAvailable.load());

    // Channel c carries (c + 1) at sample 0: left sample c is 0.5 (c + 1), the right ear
    // the same with the sign of the channels whose m < 0 reversed.
    const auto out = run (*p, ambisonic (256, [] (int c, int n) { return n == 0 ? (float) (c + 1) : 0.0f; }));
    EXPECT_EQ (p->currentOrder.load(), 3);
    for (int c = 0; c < 16; ++c)
    {
        const float value = 0.5f * (float) (c + 1);
        EXPECT_NEAR (out.getSample (0, c + 40), value, 1.0e-5f) << c;
        EXPECT_NEAR (out.getSample (1, c + 40), isAntisymmetric (c) ? -value : value, 1.0e-5f) << c;
    }
    EXPECT_NEAR (out.getMagnitude (0, 0, 40), 0.0f, 1.0e-5f);
    EXPECT_NEAR (out.getMagnitude (0, 56, 200), 0.0f, 1.0e-5f);
}

TEST (HeadMixProcessor, BinauralFollowsTheInputOrderWithTheSetOfThatOrder)
{
    TemporaryFolder temporary;
    writeSet (temporary.folder, "Index", 48000.0, { 1, 2, 3 }, 64, indexResponse);

    // A first-order bus: the order-1 set.
    {
        auto p = makePrepared (3, 48000.0, 256, 1, temporary.folder, "Index");
        const auto out = run (*p, ambisonic (256, [] (int c, int n) { return n == 0 ? (float) (c + 1) : 0.0f; }, 4));
        EXPECT_EQ (p->currentOrder.load(), 1);
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR (out.getSample (0, c), 0.5f * (float) (c + 1), 1.0e-5f) << c;
    }

    // A third-order bus whose signal drops to first order and returns.
    auto p = makePrepared (3, 48000.0, 256, 3, temporary.folder, "Index");
    const auto impulses = [] (int highest) { return ambisonic (256, [=] (int c, int n) { return n == 0 && c < highest ? 1.0f : 0.0f; }); };
    const auto delayOfChannel0 = [] (const juce::AudioBuffer<float>& out) { return onset (out.getReadPointer (0), 256, 0.9f); };

    EXPECT_EQ (delayOfChannel0 (run (*p, impulses (16))), 40);
    int blocks = 0;
    while (p->currentOrder.load() != 1 && blocks++ < 50)
        run (*p, impulses (4));
    ASSERT_EQ (p->currentOrder.load(), 1);
    EXPECT_EQ (delayOfChannel0 (run (*p, impulses (4))), 0);
    blocks = 0;
    while (p->currentOrder.load() != 3 && blocks++ < 50)
        run (*p, impulses (16));
    EXPECT_EQ (delayOfChannel0 (run (*p, impulses (16))), 40);
}

TEST (HeadMixProcessor, BuiltInSetPlaysTheEmbeddedFileAtEveryRate)
{
    for (const double rate : HrirSets::rates)
    {
        // W alone is first-order input: the order-1 file is used.
        const auto file = HrirSets::builtInFile (1, rate);
        ASSERT_TRUE (file.has_value()) << rate;
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::MemoryInputStream (*file, false), true));
        ASSERT_NE (reader, nullptr);
        ASSERT_EQ (reader->lengthInSamples, 256);
        ASSERT_EQ (reader->numChannels, 4u);
        juce::AudioBuffer<float> set (4, 256);
        reader->read (&set, 0, 256, 0, true, true);

        HeadMixTest::TemporaryFolder untouched;
        auto p = makePrepared (3, rate, 512, 3, untouched.folder);
        EXPECT_TRUE (p->hrtfAvailable.load());
        // W alone: left = right = the W response.
        const auto out = run (*p, ambisonic (512, [] (int c, int n) { return c == 0 && n == 0 ? 1.0f : 0.0f; }));
        EXPECT_EQ (p->currentOrder.load(), 1);
        for (int n = 0; n < 256; ++n)
        {
            ASSERT_NEAR (out.getSample (0, n), set.getSample (0, n), 1.0e-6f) << rate << " " << n;
            ASSERT_NEAR (out.getSample (1, n), set.getSample (0, n), 1.0e-6f) << rate << " " << n;
        }
        EXPECT_EQ (untouched.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    }
}

TEST (HeadMixProcessor, MissingUnreadableOrShortSetFilesCountAsMissingAndSilence)
{
    TemporaryFolder temporary;
    // Order 3 exists; order 1 is missing; order 2 is a folder in place of the file.
    writeSet (temporary.folder, "Head1", 48000.0, { 3 }, 64, indexResponse);
    temporary.folder.getChildFile ("Head1").getChildFile ("Head1_2_48000.wav").createDirectory();
    // Set Bad: an unreadable order-3 file; set Short: an order-3 file of 4 channels.
    temporary.folder.getChildFile ("Bad").getChildFile ("Bad_3_48000.wav").create();
    temporary.folder.getChildFile ("Bad").getChildFile ("Bad_3_48000.wav").replaceWithText ("not audio");
    writeSet (temporary.folder, "Short", 48000.0, { 1 }, 64, indexResponse);
    temporary.folder.getChildFile ("Short").getChildFile ("Short_1_48000.wav")
        .moveFileTo (temporary.folder.getChildFile ("Short").getChildFile ("Short_3_48000.wav"));

    struct Case { const char* name; int inputOrder; bool available; };
    for (const auto c : { Case { "Head1", 3, true }, Case { "Head1", 1, false }, Case { "Head1", 2, false },
                          Case { "Bad", 3, false }, Case { "Short", 3, false }, Case { "Nowhere", 3, false } })
    {
        SCOPED_TRACE (testing::Message() << c.name << " order " << c.inputOrder);
        auto p = makePrepared (3, 48000.0, 256, c.inputOrder, temporary.folder, c.name);
        const auto out = run (*p, ambisonic (256, [] (int, int n) { return n == 0 ? 1.0f : 0.0f; }, (c.inputOrder + 1) * (c.inputOrder + 1)));
        EXPECT_EQ (p->currentOrder.load(), c.inputOrder);
        EXPECT_EQ (p->hrtfAvailable.load(), c.available);
        if (c.available)
            EXPECT_GT (out.getMagnitude (0, 0, 256), 0.1f);
        else
            EXPECT_EQ (out.getMagnitude (0, 0, 256), 0.0f);
    }
}

namespace
{
    /** Reads a set in a child process whose address space is bounded to 1 GB beyond what
        it starts with, as on a small machine or in a sandboxed host: 1 when the set is
        available, 0 when it is not, -1 when the child died or the read threw. */
    int readWithBoundedAddressSpace (const juce::File& root, const juce::String& name, int order)
    {
        long pages = 0;
        std::ifstream ("/proc/self/statm") >> pages;
        const auto mapped = (rlim_t) pages * (rlim_t) ::sysconf (_SC_PAGESIZE);

        // An exception that leaves the read ends the child with a code of its own.
        const auto outcome = BoundedChild::run ([&]
        {
            const rlimit bound { mapped + (rlim_t (1) << 30), mapped + (rlim_t (1) << 30) };
            ::setrlimit (RLIMIT_AS, &bound);
            return HrirSets::read (root, name, order, 48000.0).has_value() ? 1 : 0;
        }, 120);

        return outcome.started && outcome.exited && outcome.exitCode <= 1 ? outcome.exitCode : -1;
    }
}

TEST (HeadMixProcessor, DamagedSetFilesCountAsMissingWhateverTheirHeadersClaim)
{
    // Small files whose WAV headers claim what no set of the order can be. Read as
    // claimed, the first would need 30000 x 143165 floats (17 GB). Each is read once in a
    // bounded address space, where an allocation of what a header claims fails.
    struct Case
    {
        const char* name; int order; int channels; int bits; juce::uint32 declared; int stored;
        juce::uint32 samplerDeclared; int samplerStored; bool rf64; bool available;
    };
    const Case cases[] = {
        { "Sound", 3, 16, 24, 16 * 3 * 64, 16 * 3 * 64, 0, 0, false, true },               // a sound file made the same way
        { "Crowd", 3, 30000, 8, 0xffffffffu, 4096 - 44, 0, 0, false, false },              // too many channels, 4 GB of data
        { "Nine", 1, 9, 24, 9 * 3 * 64, 9 * 3 * 64, 0, 0, false, false },                  // a second-order file as the first-order one
        { "Seventeen", 3, 17, 24, 17 * 3 * 64, 17 * 3 * 64, 0, 0, false, false },          // one channel too many
        { "Huge", 3, 16, 24, 16 * 3 * 4000000u, 4096 - 44, 0, 0, false, false },           // 192 MB of data claimed, 4 KB held
        { "Sampler", 3, 16, 24, 16 * 3 * 10, 16 * 3 * 10, 0xffffff00u, 68, false, false }, // 600 bytes, a sampler chunk claiming 4 GB
        { "SamplerWhole", 3, 16, 24, 16 * 3 * 10, 16 * 3 * 10, 68, 68, false, true },      // the same with the chunk whole
        { "SamplerRf64", 3, 16, 24, 16 * 3 * 10, 16 * 3 * 10, 0xffffff00u, 68, true, false }, // in the 64-bit variant
        { "WholeRf64", 3, 16, 24, 16 * 3 * 10, 16 * 3 * 10, 68, 68, true, true },
    };

    const auto writeWav = [] (const juce::File& file, const Case& c)
    {
        // In the 64-bit variant the sizes of the whole and of the data are in a ds64 chunk.
        const int samplerChunk = c.samplerDeclared > 0 ? 8 + c.samplerStored : 0;
        const int ds64Chunk = c.rf64 ? 8 + 28 : 0;
        juce::MemoryOutputStream out;
        out.write (c.rf64 ? "RF64" : "RIFF", 4);
        out.writeInt (c.rf64 ? -1 : 36 + c.stored + samplerChunk);
        out.write ("WAVE", 4);
        if (c.rf64)
        {
            out.write ("ds64", 4);
            out.writeInt (28);
            out.writeInt64 (36 + ds64Chunk + c.stored + samplerChunk);
            out.writeInt64 (c.declared);
            out.writeInt64 (0);  // sample count, unused
            out.writeInt (0);    // no table
        }
        out.write ("fmt ", 4);
        out.writeInt (16);
        out.writeShort (1);  // integer PCM
        out.writeShort ((short) c.channels);
        out.writeInt (48000);
        out.writeInt ((int) ((juce::int64) 48000 * c.channels * c.bits / 8));  // 1.44e9 for the crowd: fits, its product does not
        out.writeShort ((short) (c.channels * c.bits / 8));
        out.writeShort ((short) c.bits);
        out.write ("data", 4);
        out.writeInt (c.rf64 ? -1 : (int) c.declared);
        out.writeRepeatedByte (0x40, (size_t) c.stored);
        if (samplerChunk > 0)
        {
            // Sampler metadata after the samples.
            out.write ("smpl", 4);
            out.writeInt ((int) c.samplerDeclared);
            out.writeRepeatedByte (0, (size_t) c.samplerStored);
        }
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithData (out.getData(), out.getDataSize()));
    };

    // Files built chunk by chunk, each as a general WAV reader misreads it (a walk of the
    // chunk headers in front of it passes them all): deep markup it parses, text labels
    // whose size wraps its step, a float tag over 24-bit data, bit depths it does not
    // decode, a format or data chunk twice, a header cut off, a block align that does not
    // fit the bits, and sizes that take it past what a walk would check. Whole chunks a
    // set does not need leave it readable; everything else makes it missing.
    using namespace WaveBytes;
    const int frames = 64;
    const auto set16 = impulses24 (16, frames);
    const auto format16 = chunk ("fmt ", format (1, 16, 24));
    const auto filled = [] (size_t size, char byte) { Bytes b (size); b.fillWith ((juce::uint8) byte); return b; };
    const auto repeated = [] (const char* text, int times)
    {
        juce::MemoryOutputStream out;
        for (int i = 0; i < times; ++i)
            out.write (text, std::strlen (text));
        return out.getMemoryBlock();
    };

    // Labels whose size, 0xffffffff, wraps the reader's step to nothing.
    const auto labels = join ({ Bytes ("adtl", 4), repeated ("labl\xff\xff\xff\xff", 24000) });

    auto builtInWithSixteenBits = *HrirSets::builtInFile (1, 48000.0);
    builtInWithSixteenBits[34] = 16;

    const auto withSampler = join ({ format16, chunk ("data", set16) });
    const auto samplerClaiming4GB = chunk ("smpl", filled (68, 0), 0xffffff00u);

    struct Crafted { const char* name; int order; Bytes bytes; bool available; };
    std::vector<Crafted> crafted = {
        { "DeepXml", 3, riff (join ({ format16, chunk ("data", set16), chunk ("iXML", repeated ("<a>", 30000)) })), true },
        { "DeepAxml", 3, riff (join ({ format16, chunk ("data", set16), chunk ("axml", repeated ("<a>", 30000)) })), true },
        { "WrappingLabels", 3, riff (join ({ format16, chunk ("data", set16), chunk ("LIST", labels) })), true },
        { "FloatTagOver24Bits", 3, riff (join ({ chunk ("fmt ", format (3, 16, 24)),
                                                 chunk ("data", samples (16, frames, 3, [] (int c, int n) { return c + n == 0 ? 0x7eb851 : 0; })) })), false },
        { "FormatAfterData", 3, riff (join ({ chunk ("fmt ", format (1, 16, 8)), chunk ("data", set16), format16,
                                              chunk ("JUNK", filled (6144, 0x40)) })), false },
        { "TwoData", 3, riff (join ({ format16, chunk ("data", set16), chunk ("data", filled (set16.getSize(), 0)) })), false },
        { "Rf64CutInDataHeader", 3, rf64 (join ({ format16, chunk ("JUNK", filled (4096, 0x40)), Bytes ("data\xff\xff", 6) }),
                                          set16.getSize()), false },
        { "BlockAlignOfOtherBits", 1, builtInWithSixteenBits, false },
        { "Rf64NegativeWholeSize", 3, rf64 (join ({ format16, chunk ("data", set16, 0xffffffffu), samplerClaiming4GB }),
                                            set16.getSize(), 0xffffffffffffff00ull), false },
        { "RiffEndsInsideAHeader", 3, riff (join ({ withSampler, samplerClaiming4GB }), (juce::uint32) (12 + withSampler.getSize() + 3 - 8)), false },
    };
    // A float set with one sample at 1e30 (0x7149f2ca), finite and deafening; a set of silence.
    crafted.push_back ({ "LoudFloat", 3, riff (join ({ chunk ("fmt ", format (3, 16, 32)),
                                                      chunk ("data", samples (16, frames, 4, [] (int c, int n) { return c + n == 0 ? 0x7149f2ca : 0; })) })), false });
    crafted.push_back ({ "Silent", 3, riff (join ({ format16, chunk ("data", filled (set16.getSize(), 0)) })), false });
    // A float set whose samples are all subnormal, as 24-bit integers in 32-bit words read
    // under the float tag: the largest subnormal number, the negative one closest to zero
    // and 2^-127 (the smallest normal number is 2^-126). The audio thread flushes them.
    crafted.push_back ({ "Subnormal", 3, riff (join ({ chunk ("fmt ", format (3, 16, 32)),
                                                      chunk ("data", samples (16, frames, 4, [] (int c, int n) -> juce::int64
                                                      {
                                                          return n == c ? 0x007fffff : n == c + 1 ? 0x80000001u : 0x00400000;
                                                      })) })), false });
    for (const int bits : { 12, 20, 25, 31 })
        crafted.push_back ({ "UndecodedBits", 3, riff (join ({ chunk ("fmt ", format (1, 16, bits)),
                                                              chunk ("data", filled ((size_t) (frames * 16 * bits / 8), 0x40)) })), false });

    TemporaryFolder temporary;
    const auto check = [&] (const juce::String& name, int order, bool available)
    {
        EXPECT_EQ (readWithBoundedAddressSpace (temporary.folder, name, order), available ? 1 : 0);

        const int inputChannels = (order + 1) * (order + 1);
        auto p = makePrepared (3, 48000.0, 256, order, temporary.folder, name);
        const auto out = run (*p, ambisonic (256, [] (int, int n) { return n == 0 ? 1.0f : 0.0f; }, inputChannels));
        EXPECT_EQ (p->hrtfAvailable.load(), available);
        EXPECT_EQ (out.getMagnitude (0, 0, 256) > 0.0f, available);
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        writeWav (temporary.folder.getChildFile (c.name).getChildFile (HrirSets::fileName (c.name, c.order, 48000.0)), c);
        check (c.name, c.order, c.available);
    }

    for (size_t i = 0; i < crafted.size(); ++i)
    {
        const auto& c = crafted[i];
        const auto name = c.name + juce::String (i);
        SCOPED_TRACE (name);
        const auto file = temporary.folder.getChildFile (name).getChildFile (HrirSets::fileName (name, c.order, 48000.0));
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        check (name, c.order, c.available);
    }
}

TEST (HeadMixProcessor, ASetThatPlaysAsExactSilenceCountsAsMissing)
{
    // The audio thread flushes subnormal numbers to zero. The convolution holds a set as
    // the spectra of its partitions scaled by 1 / (2 P), P the partition (the block size
    // as a power of two, at least 32): an impulse of 2^e has spectrum values of magnitude
    // 2^e / (2 P), and plays as exact silence when that lies below the smallest normal
    // number, 2^-126, though every sample of its file is a normal number.
    struct Case { int exponent; int blockSize; };
    const Case cases[] = { { -110, 256 }, { -120, 256 }, { -118, 32 }, { -118, 512 } };

    TemporaryFolder temporary;
    for (const auto& c : cases)
    {
        const auto name = "Faint" + juce::String (-c.exponent) + "_" + juce::String (c.blockSize);
        SCOPED_TRACE (name);
        const double partition = juce::jmax (32, c.blockSize);
        const bool audible = std::ldexp (1.0, c.exponent) / (2.0 * partition) >= std::ldexp (1.0, -126);

        // Channel c: the impulse at sample c, as 32-bit floats.
        using namespace WaveBytes;
        const auto impulse = (juce::int64) (c.exponent + 127) << 23;
        const auto bytes = riff (join ({ chunk ("fmt ", format (3, 16, 32)),
                                         chunk ("data", samples (16, 32, 4, [impulse] (int ch, int n) { return n == ch ? impulse : 0; })) }));
        const auto file = temporary.folder.getChildFile (name).getChildFile (HrirSets::fileName (name, 3, 48000.0));
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        ASSERT_TRUE (HrirSets::read (temporary.folder, name, 3, 48000.0).has_value()) << "a set file of normal numbers";

        auto p = makePrepared (3, 48000.0, c.blockSize, 3, temporary.folder, name);
        const auto out = run (*p, ambisonic (c.blockSize, [] (int, int n) { return n == 0 ? 1.0f : 0.0f; }));
        EXPECT_EQ (out.getMagnitude (0, c.blockSize) > 0.0f, audible);
        EXPECT_EQ (p->hrtfAvailable.load(), audible);
    }
}

namespace
{
    /** Files of every kind that is not a regular file, under the names of a set's files. */
    struct NotARegularFile
    {
        const char* name;
        std::function<bool (const juce::File& file, const juce::File& elsewhere)> make;
        bool available;
    };

    int makeFifo (const juce::File& file) { return ::mkfifo (file.getFullPathName().toRawUTF8(), 0600); }
    int link (const juce::File& file, const juce::String& to) { return ::symlink (to.toRawUTF8(), file.getFullPathName().toRawUTF8()); }
}

TEST (HeadMixProcessor, SetFilesThatAreNotRegularFilesCountAsMissingAndNothingWaitsForThem)
{
    // Opening a FIFO to read waits for a writer, for ever: a FIFO under a set file's name
    // held the host in the state's restore and in prepare. Links are followed: one to a
    // FIFO or to a device counts as missing, one to a set file is that set.
    TemporaryFolder temporary;
    const auto root = temporary.folder.getChildFile ("HRTFs");
    const auto elsewhere = temporary.folder.getChildFile ("Elsewhere");
    ASSERT_TRUE (elsewhere.createDirectory());
    writeSet (temporary.folder, "Real", 44100.0, { 1, 2, 3 }, 64, indexResponse);
    writeSet (temporary.folder, "Real", 48000.0, { 1, 2, 3 }, 64, indexResponse);

    const NotARegularFile kinds[] = {
        { "Fifo", [] (const juce::File& f, const juce::File&) { return makeFifo (f) == 0; }, false },
        { "LinkToFifo", [] (const juce::File& f, const juce::File& e)
          {
              const auto fifo = e.getChildFile (f.getFileName());
              return makeFifo (fifo) == 0 && link (f, fifo.getFullPathName()) == 0;
          }, false },
        { "LinkToDevice", [] (const juce::File& f, const juce::File&) { return link (f, "/dev/zero") == 0; }, false },
        { "LinkToSet", [&temporary] (const juce::File& f, const juce::File&)
          {
              const auto name = f.getFileName().replace ("LinkToSet", "Real");
              return link (f, temporary.folder.getChildFile ("Real").getChildFile (name).getFullPathName()) == 0;
          }, true },
    };

    // Before the first prepare the set is looked for at 44.1 kHz, then at the host's rate.
    for (const auto& kind : kinds)
        for (const double rate : { 44100.0, 48000.0 })
            for (int order = 1; order <= 3; ++order)
            {
                const auto file = root.getChildFile (kind.name).getChildFile (HrirSets::fileName (kind.name, order, rate));
                ASSERT_TRUE (file.getParentDirectory().createDirectory());
                ASSERT_TRUE (kind.make (file, elsewhere)) << file.getFullPathName();
            }

    // In a child process: a wait for a writer takes no processor time, so the child has
    // an allowance by the clock too, far beyond what these few loads take.
    const auto outcome = BoundedChild::run ([&]
    {
        const auto impulse = ambisonic (256, [] (int, int n) { return n == 0 ? 1.0f : 0.0f; });

        for (const auto& kind : kinds)
        {
            SCOPED_TRACE (kind.name);
            juce::MemoryBlock state;
            juce::AudioProcessor::copyXmlToBinary (*juce::parseXML ("<HeadMixParams currentHRTF=\"" + juce::String (kind.name)
                                                                    + "\"><PARAM id=\"method\" value=\"3\"/></HeadMixParams>"), state);

            // Restored before the first prepare, then prepared.
            BoundedChild::nowDoing (std::string ("restoring ") + kind.name + " before prepare");
            HeadMixAudioProcessor first;
            first.setHrtfRoot (root);
            first.setStateInformation (state.getData(), (int) state.getSize());
            EXPECT_EQ (first.hrtfAvailable.load(), kind.available) << "before prepare";
            BoundedChild::nowDoing (std::string ("preparing with ") + kind.name);
            first.setRateAndBufferSizeDetails (48000.0, 256);
            first.prepareToPlay (48000.0, 256);
            EXPECT_EQ (first.hrtfAvailable.load(), kind.available) << "prepared";
            EXPECT_EQ (run (first, impulse).getMagnitude (0, 256) > 0.0f, kind.available);

            // Restored into a processor playing the built-in set.
            BoundedChild::nowDoing (std::string ("restoring ") + kind.name + " after prepare");
            auto second = makePrepared (3, 48000.0, 256, 3, root);
            second->setStateInformation (state.getData(), (int) state.getSize());
            EXPECT_EQ (second->hrtfAvailable.load(), kind.available) << "restored while prepared";
            EXPECT_EQ (run (*second, impulse).getMagnitude (0, 256) > 0.0f, kind.available);
        }

        return testing::Test::HasFailure() ? 1 : 0;
    }, 60, 120);

    EXPECT_TRUE (outcome.succeeded()) << "the loading process " << outcome.describe();
}

TEST (HeadMixProcessor, ASofaFileThatIsNotARegularFileIsRefusedAndNothingWaitsForIt)
{
    // A FIFO chosen for conversion: libmysofa, opening it, would wait for a writer, and
    // the processor's destructor for the worker, for ever. Links are followed.
    TemporaryFolder temporary;
    const auto root = temporary.folder.getChildFile ("HRTFs");
    const auto fifo = temporary.folder.getChildFile ("Pipe.sofa");
    const auto linked = temporary.folder.getChildFile ("Linked.sofa");
    ASSERT_EQ (makeFifo (fifo), 0);
    ASSERT_EQ (link (linked, fifo.getFullPathName()), 0);

    // In a child process: a wait for a writer takes no processor time, so the child has
    // an allowance by the clock too, far beyond what a refusal takes.
    const auto outcome = BoundedChild::run ([&]
    {
        for (const auto& file : { fifo, linked })
        {
            SCOPED_TRACE (file.getFileName());
            const auto name = file.getFileName().toStdString();
            HeadMixAudioProcessor p;
            p.setHrtfRoot (root);

            BoundedChild::nowDoing ("waiting for the conversion of " + name);
            EXPECT_TRUE (p.requestConversion (file));
            while (! p.sofaDone.load (std::memory_order_acquire))
                juce::Thread::sleep (5);

            EXPECT_EQ (p.sofaResult.load(), -1);
            EXPECT_TRUE (p.sofaFailure.contains ("not a regular file")) << p.sofaFailure;
            EXPECT_FALSE (root.getChildFile (file.getFileNameWithoutExtension()).exists());
            BoundedChild::nowDoing ("destroying the processor after " + name);
        }

        return testing::Test::HasFailure() ? 1 : 0;
    }, 60, 120);

    EXPECT_TRUE (outcome.succeeded()) << "the converting process " << outcome.describe();
}

TEST (HeadMixProcessor, SetNamesThatLeaveTheSetsFolderAreNeverRead)
{
    TemporaryFolder temporary;
    const auto root = temporary.folder.getChildFile ("HRTFs");
    root.createDirectory();
    // A "set" outside the root that a crafted name would reach.
    writeSet (temporary.folder, "Outside", 48000.0, { 3 }, 64, indexResponse);
    writeSet (temporary.folder, "..", 48000.0, {}, 64, indexResponse);

    for (const char* name : { "../Outside", "..", ".", "", "a/b", "..\\Outside" })
    {
        EXPECT_FALSE (HrirSets::isValidSetName (name)) << name;
        HeadMixAudioProcessor p0;
        auto p = &p0;
        p->setHrtfRoot (root);
        p->getParameters().state.setProperty ("currentHRTF", name, nullptr);
        p->prepareToPlay (48000.0, 256);
        const auto out = run (*p, ambisonic (256, [] (int c, int n) { return n == 0 && c == 0 ? 1.0f : 0.0f; }));
        EXPECT_FALSE (p->hrtfAvailable.load()) << name;
        EXPECT_EQ (out.getMagnitude (0, 0, 256), 0.0f) << name;
    }
    EXPECT_TRUE (HrirSets::isValidSetName ("My Head (2024) v1.2"));
}

TEST (HeadMixProcessor, AtAnUnsupportedRateBinauralPassesWAndTheFirMethodIsSilent)
{
    const auto input = ambisonic (512, [] (int c, int n) { return (float) std::sin (0.01 * (c + 1) * n); });
    {
        auto p = makePrepared (3, 32000.0, 256);
        const auto out = runInBlocks (*p, input, 256);
        for (int n = 0; n < 512; ++n)
        {
            ASSERT_NEAR (out.getSample (0, n), input.getSample (0, n), 1.0e-5f) << n;
            ASSERT_NEAR (out.getSample (1, n), input.getSample (0, n), 1.0e-5f) << n;
        }
    }
    {
        auto p = makePrepared (2, 32000.0, 256);
        EXPECT_EQ (runInBlocks (*p, input, 256).getMagnitude (0, 512), 0.0f);
    }
    {
        // Prepared at 48 kHz with small blocks, then at 32 kHz with large ones: no overrun, silence.
        auto p = makePrepared (2, 48000.0, 64);
        p->prepareToPlay (32000.0, 1024);
        const auto big = ambisonic (1024, [] (int, int n) { return (float) std::sin (0.01 * n); });
        EXPECT_EQ (run (*p, big).getMagnitude (0, 1024), 0.0f);
    }
}

TEST (HeadMixProcessor, GainRampsOnceAcrossTheHostBlockInWhichItChanged)
{
    // A host block of the announced size, and one longer than announced, which the
    // processor works through in pieces of the announced size: the gain must still ramp
    // once across the host's whole block, then hold.
    const double target = std::pow (10.0, -6.0 / 20.0);
    EXPECT_NEAR (target, 0.50118723, 1.0e-8);

    struct Case { const char* name; int announced; int hostBlock; };
    for (const auto c : { Case { "announced size", 128, 128 }, Case { "longer than announced", 64, 1000 } })
    {
        SCOPED_TRACE (c.name);
        auto p = makePrepared (0, 48000.0, c.announced);
        const auto ones = ambisonic (c.hostBlock, [] (int ch, int) { return ch == 0 ? 2.0f : 0.0f; });  // two cardioids: L = R = 1
        const auto before = run (*p, ones);
        ASSERT_EQ (before.getSample (0, c.hostBlock - 1), 1.0f);

        setParameter (*p, "gain_dB", -6.0f);
        const auto ramp = run (*p, ones);
        const auto steady = run (*p, ones);

        for (int ch = 0; ch < 2; ++ch)
            for (int n = 0; n < c.hostBlock; ++n)
            {
                ASSERT_NEAR (ramp.getSample (ch, n), 1.0 + n * (target - 1.0) / c.hostBlock, 1.0e-6) << ch << " " << n;
                if (n > 0)
                    ASSERT_LT (ramp.getSample (ch, n), ramp.getSample (ch, n - 1)) << ch << " " << n;
                ASSERT_NEAR (steady.getSample (ch, n), target, 1.0e-6) << ch << " " << n;
            }
    }
}

//==============================================================================
TEST (HeadMixProcessor, NoMethodAllocatesOnTheAudioThreadEvenWhenTheOrderChanges)
{
    for (const int method : { 0, 1, 2, 3 })
    {
        SCOPED_TRACE (method);
        auto p = makePrepared (method, 48000.0, 512);
        juce::AudioBuffer<float> full = Signals::noise (16, 512);
        juce::AudioBuffer<float> first = Signals::noise (16, 512);
        for (int c = 4; c < 16; ++c)
            first.clear (c, 0, 512);
        juce::MidiBuffer midi;

        auto buffer = full;
        p->processBlock (buffer, midi);  // warm-up

        AllocationCounter counter;
        for (int block = 0; block < 40; ++block)
        {
            buffer.makeCopyOf (block < 20 ? first : full, true);
            p->processBlock (buffer, midi);
        }
        EXPECT_EQ (counter.count(), 0u);
    }
}

TEST (HeadMixProcessor, AnyBlockSizeGivesTheSameOutput)
{
    const auto input = Signals::noise (16, 4096, 0.5f, 4);
    for (const int method : { 0, 1, 2, 3 })
    {
        SCOPED_TRACE (method);
        BlockSizeDriver::Options options;
        options.announcedBlockSize = 512;
        BlockSizeDriver::checkBlockSizes ([method]
        {
            auto p = std::make_unique<HeadMixAudioProcessor>();
            setParameter (*p, "method", (float) method);
            return std::unique_ptr<juce::AudioProcessor> (std::move (p));
        }, input, options);
    }
}

TEST (HeadMixProcessor, NotANumberInTheInputLeavesNoLastingDamage)
{
    for (const int method : { 0, 1, 2, 3 })
    {
        auto p = makePrepared (method, 48000.0, 256);
        auto bad = Signals::noise (16, 256);
        bad.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
        bad.setSample (3, 20, std::numeric_limits<float>::infinity());
        bad.setSample (1, 30, 1.0e-40f);
        run (*p, bad);
        for (int block = 0; block < 8; ++block)
        {
            const auto out = run (*p, Signals::noise (16, 256, 0.5f, block + 2));
            for (int n = 0; n < 256; ++n)
                ASSERT_TRUE (std::isfinite (out.getSample (0, n)) && std::isfinite (out.getSample (1, n))) << "method " << method;
        }
    }
}

//==============================================================================
TEST (HeadMixProcessor, ThreadLoadsWhileTheAudioThreadPlaysSwapWholeSetsAtBlockStarts)
{
    // Two sets whose responses differ only by their delay: every block's output must be
    // the input through one whole set, never a mixture of the two.
    TemporaryFolder temporary;
    writeSet (temporary.folder, "Early", 48000.0, { 1, 2, 3 }, 64, [] (int, int c, int n) { return c == 0 && n == 3 ? 1.0f : 0.0f; });
    writeSet (temporary.folder, "Late", 48000.0, { 1, 2, 3 }, 64, [] (int, int c, int n) { return c == 0 && n == 9 ? 1.0f : 0.0f; });
    auto p = makePrepared (3, 48000.0, 128, 3, temporary.folder, "Early");

    std::atomic<bool> done { false };
    std::thread loader ([&]
    {
        for (int k = 0; k < 60; ++k)
            p->loadSHHRTF (k % 2 == 0 ? "Late" : "Early");
        done = true;
    });

    // An impulse in W at the block start, with X at all samples so the order stays at 3.
    const auto input = ambisonic (128, [] (int c, int n) { return (c == 0 && n == 0) ? 1.0f : (c == 15 ? 1.0e-3f : 0.0f); });
    int blocks = 0;
    while (! done.load() || blocks < 10)
    {
        p->reset();
        const auto out = run (*p, input);
        const int delay = onset (out.getReadPointer (0), 128, 0.5f);
        ASSERT_TRUE (delay == 3 || delay == 9) << delay;
        ASSERT_NEAR (out.getSample (0, delay), 1.0f, 1.0e-5f);
        ++blocks;
    }
    loader.join();
}

TEST (HeadMixProcessor, ThreadWorkerConvertsTheKemarFileIntoASetAndRecordsItsPath)
{
    TemporaryFolder temporary;
    const auto copy = temporary.folder.getChildFile ("Kemar Copy.sofa");
    ASSERT_TRUE (juce::File (kemarPath()).copyFileTo (copy));

    HeadMixAudioProcessor p;
    const auto root = temporary.folder.getChildFile ("HRTFs");
    p.setHrtfRoot (root);

    // A cancelled file choice (no file) changes nothing and starts no thread.
    EXPECT_FALSE (p.requestConversion (juce::File()));
    EXPECT_FALSE (p.isThreadRunning());
    EXPECT_FALSE (p.sofaRequest.load());

    ASSERT_TRUE (p.requestConversion (copy));
    EXPECT_FALSE (p.requestConversion (copy)) << "one conversion at a time";

    ASSERT_TRUE (MessagePump::pumpUntil ([&] { return p.sofaDone.load(); }, 60000));
    EXPECT_EQ (p.sofaResult.load(), 0);
    MessagePump::pumpUntil ([&] { return p.getParameters().state.getProperty ("customHRTFPath").toString().isNotEmpty(); }, 2000);
    EXPECT_EQ (p.getParameters().state.getProperty ("customHRTFPath").toString(), copy.getFullPathName());
    EXPECT_EQ (root.getChildFile ("Kemar Copy").getNumberOfChildFiles (juce::File::findFiles), 15);
    p.stopThread (2000);
    p.sofaDone = false;

    // The converted set loads for playing.
    p.getParameters().state.setProperty ("currentHRTF", "Kemar Copy", nullptr);
    p.setRateAndBufferSizeDetails (48000.0, 512);
    p.prepareToPlay (48000.0, 512);
    EXPECT_TRUE (p.hrtfAvailable.load());

    // A file that cannot be converted: -1, and the path is still recorded.
    const auto text = temporary.folder.getChildFile ("Broken.sofa");
    text.replaceWithText ("no");
    ASSERT_TRUE (p.requestConversion (text));
    ASSERT_TRUE (MessagePump::pumpUntil ([&] { return p.sofaDone.load(); }, 20000));
    EXPECT_EQ (p.sofaResult.load(), -1);
    MessagePump::pumpUntil ([&] { return p.getParameters().state.getProperty ("customHRTFPath").toString() == text.getFullPathName(); }, 2000);
    EXPECT_EQ (p.getParameters().state.getProperty ("customHRTFPath").toString(), text.getFullPathName());
    EXPECT_FALSE (root.getChildFile ("Broken").exists());
}

TEST (HeadMixProcessor, ThreadNoRequestIsTakenBetweenTheEndOfAConversionAndItsCollection)
{
    // Conversions of a file that is not there end at once, so the worker passes through
    // its end-of-conversion steps thousands of times while this thread, standing in for
    // the file chooser, asks again without pause. A request taken while the worker looks
    // idle but its end is not yet published would be reported as that conversion's end,
    // and the panel's stop would cut it off.
    TemporaryFolder temporary;
    HeadMixAudioProcessor p;
    p.setHrtfRoot (temporary.folder.getChildFile ("HRTFs"));
    const auto missing = temporary.folder.getChildFile ("Missing.sofa");
    int takenTooEarly = 0, conversions = 0;

    for (; conversions < 20000 && takenTooEarly == 0; ++conversions)
    {
        // The collected worker's last step (it drops its processing flag after its end
        // was seen) may still be under way.
        while (p.sofaProcessing.load())
            std::this_thread::yield();
        ASSERT_TRUE (p.requestConversion (missing)) << "after " << conversions << " conversions";

        while (! p.sofaDone.load (std::memory_order_acquire))
            if (p.requestConversion (missing))
                ++takenTooEarly;

        // The panel's collection, without stopping the worker: it waits idle for the next.
        if (takenTooEarly == 0)
            p.sofaDone = false;
    }

    EXPECT_EQ (takenTooEarly, 0) << "at conversion " << conversions;
    p.stopThread (2000);
    MessagePump::pumpMessages (20);  // the path records the conversions posted
}

TEST (HeadMixProcessor, ThreadDestroyingTheProcessorDuringAConversionStopsTheWorkerCleanly)
{
    TemporaryFolder temporary;
    const auto root = temporary.folder.getChildFile ("HRTFs");
    {
        HeadMixAudioProcessor p;
        p.setHrtfRoot (root);
        ASSERT_TRUE (p.requestConversion (juce::File (kemarPath())));
        ASSERT_TRUE (MessagePump::pumpUntil ([&] { return p.sofaProcessing.load(); }, 5000));
        const auto start = juce::Time::getMillisecondCounter();
        p.stopThread (2000);
        EXPECT_FALSE (p.isThreadRunning());
        EXPECT_LT (juce::Time::getMillisecondCounter() - start, 2000u);
    }
    // No half-written set, nothing left in the work folder.
    EXPECT_FALSE (root.getChildFile ("MIT_KEMAR_normal_pinna").exists());
    EXPECT_EQ (root.getSiblingFile ("Converting").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

namespace
{
    /** A listener that takes its time over a change, as a host restarting its component
        does: it says it has begun, gives a thread that destroys the processor meanwhile up
        to 300 ms to finish, then goes on to use the processor it was told about. */
    struct SlowHandling
    {
        juce::WaitableEvent entered, destroyed;
        std::atomic<int> handled { 0 };
        std::atomic<bool> destroyedWhileHandling { false };

        template <typename UseProcessor>
        void handle (UseProcessor&& use)
        {
            entered.signal();
            destroyedWhileHandling = destroyed.wait (300);
            use();
            ++handled;
        }
    };

    /** Handles the first latency change: prepares the processor again (a restart), then
        reads the latency. */
    struct SlowLatencyListener : public juce::AudioProcessorListener
    {
        explicit SlowLatencyListener (SlowHandling& s) : slow (s) {}

        void audioProcessorChanged (juce::AudioProcessor* p, const ChangeDetails& details) override
        {
            if (details.latencyChanged && slow.handled == 0)
                slow.handle ([&]
                {
                    p->prepareToPlay (48000.0, 64);
                    seen = juce::String (p->getLatencySamples());
                });
        }

        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

        SlowHandling& slow;
        juce::String seen;
    };

    /** Handles the first change of the recorded SOFA path: reads it back from the processor. */
    struct SlowPathListener : public juce::ValueTree::Listener
    {
        SlowPathListener (SlowHandling& s, HeadMixAudioProcessor& p) : slow (s), processor (p) {}

        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property) override
        {
            if (property.toString() == "customHRTFPath" && slow.handled == 0)
                slow.handle ([&] { seen = processor.getParameters().state.getProperty (property).toString(); });
        }

        SlowHandling& slow;
        HeadMixAudioProcessor& processor;
        juce::String seen;
    };
}

TEST (HeadMixProcessor, ThreadDestroyedByAHostThreadWhileAMessageThreadCallbackIsHandledItOutlastsTheCallback)
{
    // Hosts destroy plug-ins on threads of their own, while the processor's message-thread
    // callbacks (the latency report, the worker's message) notify listeners that may take
    // long and use the processor meanwhile. The destruction must wait for them.
    enum class Callback { latencyReport, workerMessage };

    for (const auto callback : { Callback::latencyReport, Callback::workerMessage })
    {
        SCOPED_TRACE (callback == Callback::latencyReport ? "latency report" : "worker message");
        TemporaryFolder temporary;
        const auto missing = temporary.folder.getChildFile ("Missing.sofa");
        auto p = makePrepared (0, 48000.0, 64);
        p->setHrtfRoot (temporary.folder.getChildFile ("HRTFs"));

        SlowHandling slow;
        SlowLatencyListener latencyListener (slow);
        SlowPathListener pathListener (slow, *p);
        juce::String expected;

        if (callback == Callback::latencyReport)
        {
            // A block of the FIR method: the timer reports its latency.
            static_cast<juce::AudioProcessor&> (*p).addListener (&latencyListener);
            setParameter (*p, "method", 2.0f);
            run (*p, Signals::noise (16, 64));
            expected = "128";
        }
        else
        {
            // A conversion of a file that is not there ends at once; its message records the path.
            p->getParameters().state.addListener (&pathListener);
            ASSERT_TRUE (p->requestConversion (missing));
            expected = missing.getFullPathName();
        }

        MessagePump::destroyOnAHostThreadWhilePumping (p, slow.entered, slow.destroyed);

        EXPECT_EQ (slow.handled.load(), 1);
        EXPECT_FALSE (slow.destroyedWhileHandling.load()) << "the processor went while a listener was still handling its callback";
        EXPECT_EQ (callback == Callback::latencyReport ? latencyListener.seen : pathListener.seen, expected);
    }
}

TEST (HeadMixProcessor, RestoredProjectPlaysWithItsSavedSetAndUseSwitchesSets)
{
    TemporaryFolder temporary;
    writeSet (temporary.folder, "Index", 48000.0, { 1, 2, 3 }, 64, indexResponse);
    auto p = makePrepared (3, 48000.0, 256, 3, temporary.folder);  // the built-in set
    const auto impulses = ambisonic (256, [] (int c, int n) { return n == 0 ? (float) (c + 1) : 0.0f; });
    const auto channel0Delay = [&] { return onset (run (*p, impulses).getReadPointer (0), 256, 0.99f); };

    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (R"(<HeadMixParams currentHRTF="Index"><PARAM id="method" value="3"/></HeadMixParams>)"), block);
    p->setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (channel0Delay(), 40 + 15) << "the largest value is channel 15's, at 40 + 15";

    // The HRTF manager's "Use HRTF": the name goes into the state, then the set loads.
    p->getParameters().state.setProperty ("currentHRTF", p->defaultHrtfName, nullptr);
    p->loadSHHRTF (p->defaultHrtfName);
    EXPECT_LT (channel0Delay(), 40);
    EXPECT_TRUE (p->hrtfAvailable.load());
}
