// The SibCut processor: buses, parameters and state; de-essing judged against the
// analytic band sum and the compressor's static curve; monitor mode, order changes,
// allocation, block sizes, sample rates and damaged input.
#include "ProcessorTestHelpers.h"
#include "PluginProcessor.h"

#include "AllocationCounter.h"
#include "BlockSizeDriver.h"
#include "ReferenceBiquad.h"
#include "ReferenceSphericalHarmonics.h"
#include "SignalGenerators.h"

#include <gtest/gtest.h>

#include <complex>
#include <limits>

namespace
{
    using cd = std::complex<double>;
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;

    // The layout goes in before the preparation because prepareToPlay works from the channel
    // counts in force at that moment. setRateAndBufferSizeDetails is needed as well, since
    // prepareToPlay by itself doesn't change what getSampleRate and getBlockSize report.
    std::unique_ptr<SibCutAudioProcessor> makePrepared (int order = 3, int size = blockSize, double rate = sampleRate)
    {
        auto p = std::make_unique<SibCutAudioProcessor>();
        const auto set = juce::AudioChannelSet::ambisonic (order);
        EXPECT_TRUE (p->setBusesLayout (layout (set, set)));
        p->setRateAndBufferSizeDetails (rate, size);
        p->prepareToPlay (rate, size);
        return p;
    }

    /** Runs `input` through the processor in blocks of `size`; returns the output. */
    juce::AudioBuffer<float> run (SibCutAudioProcessor& p, const juce::AudioBuffer<float>& input, int size = blockSize)
    {
        // The channel count comes from the processor, so the input must have at least that many
        // channels. The processor isn't reset here: a second call on the same one continues with
        // the filters, detector and meters as the first call left them.
        const int channels = p.getTotalNumOutputChannels();
        juce::AudioBuffer<float> output (channels, input.getNumSamples());
        juce::AudioBuffer<float> block (channels, size);
        juce::MidiBuffer midi;

        // The last block may be short. With 48000 samples and blocks of 512 there are 93 full
        // blocks, then one of 384. An input without samples gives no processBlock call at all.
        for (int start = 0; start < input.getNumSamples(); start += size)
        {
            const int n = std::min (size, input.getNumSamples() - start);
            // The view shares the memory of `block` but is only n samples long, so the processor
            // sees the true length of a short last block and works in place on what is then copied
            // to the output.
            juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), channels, n);
            for (int c = 0; c < channels; ++c)
                view.copyFrom (c, 0, input, c, start, n);
            p.processBlock (view, midi);
            for (int c = 0; c < channels; ++c)
                output.copyFrom (c, start, view, c, 0, n);
        }
        return output;
    }

    /** A sine plane wave (SN3D, third order) of amplitude `amplitude` from a direction. */
    juce::AudioBuffer<float> planeWave (double hz, double amplitude, double azimuth, double elevation,
                                        int numSamples, double rate = sampleRate)
    {
        // There are always 16 gains, so the buffer is third order whatever bus the processor has.
        // The sine starts at phase 0 on each call, so feeding two waves in a row leaves a jump
        // between them that the measurements must skip.
        const auto gains = ReferenceSphericalHarmonics::sn3dAll (azimuth, elevation);
        juce::AudioBuffer<float> buffer (16, numSamples);
        for (int j = 0; j < numSamples; ++j)
        {
            const double s = amplitude * std::sin (2.0 * M_PI * hz * j / rate);
            for (int c = 0; c < 16; ++c)
                buffer.setSample (c, j, (float) (gains[(size_t) c] * s));
        }
        return buffer;
    }

    /** Bilinear-mapped Linkwitz-Riley prototypes (see the band splitter's tests). */
    cd lowPass (double f, double edge, double fs) { const double k = std::tan (M_PI * edge / fs), t = std::tan (M_PI * f / fs); return std::pow (k / cd (k, t), 2); }
    // Squaring jt flips the sign: at the edge lowPass is -j/2 and highPass is +j/2. Their sum
    // cancels there, while lowPass - highPass equals (k² + t²) / (k + jt)², whose magnitude is 1
    // at every frequency. This is why the bands are recombined with a minus sign.
    cd highPass (double f, double edge, double fs) { const double k = std::tan (M_PI * edge / fs), t = std::tan (M_PI * f / fs); return std::pow (cd (0, t) / cd (k, t), 2); }

    /** Band edges of centre c and width w octaves. */
    std::pair<double, double> edges (double centre, double width)
    {
        // For 5000 Hz and one octave this gives 3536 and 7071 Hz. The cap acts on the upper edge
        // only: 14000 Hz and three octaves would reach 39598 Hz and is held at 20000.
        return { centre / std::pow (2.0, width / 2.0), std::min (centre * std::pow (2.0, width / 2.0), 20000.0) };
    }

    /** |detection band| at f: HP at the lower edge, LP at the upper. */
    double detectionGain (double f, double centre = 5000.0, double width = 1.0, double fs = sampleRate)
    {
        // Even at the centre a one-octave band does not pass at full level. At 5 kHz and 48 kHz
        // the high-pass gives 0.675 and the low-pass 0.684, together about 0.46. Tests that need a
        // certain band level must divide by this.
        const auto [lo, hi] = edges (centre, width);
        return std::abs (highPass (f, lo, fs) * lowPass (f, hi, fs));
    }

    /** |low - g middle + high| at f, or |g middle| when monitoring. */
    double outputGain (double f, double g, bool monitor = false, double centre = 5000.0, double width = 1.0, double fs = sampleRate)
    {
        // The low band is multiplied by the upper edge's all-pass, lowPass - highPass, to give it
        // the phase turn of the split made there. The sum is still not perfectly flat: at 5 kHz
        // with g = 1 it is about 0.94. Untouched output must therefore be compared with this
        // function and not with the input.
        const auto [lo, hi] = edges (centre, width);
        const cd middle = lowPass (f, hi, fs) * highPass (f, lo, fs);
        if (monitor)
            return std::abs (g * middle);
        return std::abs ((lowPass (f, hi, fs) - highPass (f, hi, fs)) * lowPass (f, lo, fs) - g * middle + highPass (f, hi, fs));
    }

    double amplitudeAtEnd (const juce::AudioBuffer<float>& b, int channel, double hz, double rate = sampleRate)
    {
        // The cast binds before the division, so this is whole-number arithmetic: 24000 samples at
        // 48 kHz, 22050 at 44.1 kHz. The buffer must be at least that long, or the start position
        // turns negative. Measuring only the end leaves out the settling of filters and gain.
        const int length = (int) rate / 2;  // the last half second
        return ReferenceBiquad::sineAmplitude (b.getReadPointer (channel), b.getNumSamples() - length, length, hz, rate);
    }

    // This is the amplitude convention, 20 dB per factor of ten: -13 dB gives 0.224 and -9 dB
    // gives 0.355.
    double dbToGain (double db) { return std::pow (10.0, db / 20.0); }
}

//==============================================================================
TEST (SibCutProcessor, AcceptsEqualAmbisonicLayoutsOfOrderOneToThree)
{
    using S = juce::AudioChannelSet;
    struct Case { S in, out; bool accepted; };
    // The rows cover both ends of the allowed range, orders 0 and 4, as well as pairs whose sides
    // are each acceptable but differ from one another.
    const Case cases[] = {
        { S::ambisonic (1), S::ambisonic (1), true },
        { S::ambisonic (2), S::ambisonic (2), true },
        { S::ambisonic (3), S::ambisonic (3), true },
        { S::ambisonic (1), S::ambisonic (3), false },
        { S::ambisonic (3), S::ambisonic (2), false },
        { S::mono(), S::mono(), false },
        { S::stereo(), S::ambisonic (1), false },
        { S::ambisonic (4), S::ambisonic (4), false },
        { S::ambisonic (0), S::ambisonic (0), false },
    };

    // checkBusesLayoutSupported only asks and applies nothing, so after the loop the processor
    // still has its default buses, which the last four checks rely on.
    SibCutAudioProcessor p;
    for (const auto& c : cases)
        EXPECT_EQ (p.checkBusesLayoutSupported (layout (c.in, c.out)), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();

    EXPECT_EQ (p.getBus (true, 0)->getName(), "3rd Order Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "3rd Order Output");
    EXPECT_EQ (p.getTotalNumInputChannels(), 16);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 16);
}

TEST (SibCutProcessor, ParametersHaveTheirIdsRangesDefaultsAndTexts)
{
    struct Case { const char* id; const char* name; float min, max, step, def; const char* label; float shown; const char* text; };
    // The rows stand in the order in which the processor declares its parameters, because the row
    // number is compared with the parameter's index below. `shown` is a value to be formatted and
    // `text` the exact result, which pins the number of decimals: 6250 has none, 100.0 has one.
    const Case cases[] = {
        { "virtualMicAzimuth",   "Virtual Mic Azimuth",   -180.0f, 180.0f,   0.1f, 0.0f,    "deg",     -45.3f, "-45.3" },
        { "virtualMicElevation", "Virtual Mic Elevation", -90.0f,  90.0f,    0.1f, 0.0f,    "deg",     12.5f,  "12.5" },
        { "virtualMicFocus",     "Virtual Mic Focus",     0.0f,    100.0f,   1.0f, 0.0f,    "%",       75.0f,  "75" },
        { "bandCentre",          "Band Centre Frequency", 1000.0f, 14000.0f, 1.0f, 5000.0f, "Hz",      6250.0f, "6250" },
        { "bandWidth",           "Band Width",            0.1f,    3.0f,     0.1f, 1.0f,    "Octaves", 1.5f,   "1.5" },
        { "threshold",           "Threshold",             -90.0f,  0.0f,     0.1f, -25.0f,  "dB",      -30.2f, "-30.2" },
        { "ratio",               "Ratio",                 1.0f,    20.0f,    0.1f, 4.0f,    " : 1",    2.5f,   "2.5" },
        { "attackTime",          "Attack Time",           5.0f,    250.0f,   0.1f, 40.0f,   "ms",      12.3f,  "12.3" },
        { "releaseTime",         "Release Time",          5.0f,    250.0f,   0.1f, 40.0f,   "ms",      100.0f, "100.0" },
    };

    SibCutAudioProcessor p;
    const auto& all = p.getParameters().processor.getParameters();
    // Nine float parameters from the table and the monitor switch, which comes last at index 9.
    ASSERT_EQ (all.size(), 10);

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (c.id);
        auto* parameter = dynamic_cast<juce::AudioParameterFloat*> (p.getParameters().getParameter (c.id));
        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (all[(int) i], parameter) << "declaration order";
        EXPECT_EQ (parameter->getName (100), c.name);
        EXPECT_EQ (parameter->getVersionHint(), 0);
        EXPECT_FLOAT_EQ (parameter->range.start, c.min);
        EXPECT_FLOAT_EQ (parameter->range.end, c.max);
        EXPECT_FLOAT_EQ (parameter->range.interval, c.step);
        EXPECT_FLOAT_EQ (parameter->range.skew, 1.0f);
        // AudioParameterFloat declares getDefaultValue and getText private, so they have to be
        // called through the base class, where they are public.
        const juce::AudioProcessorParameter& base = *parameter;
        // The default is held normalised to 0..1 and must be converted back before comparing: a
        // threshold of -25 dB is stored as (-25 + 90) / 90 = 0.722.
        EXPECT_FLOAT_EQ (parameter->convertFrom0to1 (base.getDefaultValue()), c.def);
        EXPECT_EQ (parameter->getLabel(), c.label);
        EXPECT_EQ (base.getText (parameter->convertTo0to1 (c.shown), 100), c.text);
    }

    auto* monitor = dynamic_cast<juce::AudioParameterBool*> (p.getParameters().getParameter ("monitorBand"));
    ASSERT_NE (monitor, nullptr);
    EXPECT_EQ (all[9], monitor);
    EXPECT_EQ (monitor->getName (100), "Monitor");
    EXPECT_FALSE (monitor->get());
}

TEST (SibCutProcessor, FreshProcessorShowsOrderThreeNoLevelAndNoReduction)
{
    SibCutAudioProcessor p;
    EXPECT_EQ (p.getName(), "SibCut");
    EXPECT_EQ (p.currentOrder.load(), 3);
    EXPECT_EQ (p.bandLevel.load(), 0.0f);
    // The gain is linear, so 1 stands for no reduction, whereas the compressor's own getter
    // reports decibels.
    EXPECT_EQ (p.compressorGain.load(), 1.0f);
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getProgramName (0), "Default");
    EXPECT_EQ (p.getProgramName (5), "");
    // There is one program only: selecting another index must be ignored, and asking for the name
    // of one that doesn't exist gives an empty string.
    p.setCurrentProgram (3);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (p.acceptsMidi() || p.producesMidi() || p.isMidiEffect());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_FALSE (p.supportsDoublePrecisionProcessing());
}

//==============================================================================
TEST (SibCutProcessor, StateRoundTripRestoresEveryParameter)
{
    SibCutAudioProcessor source;
    // Every value differs from its parameter's default, so a restore that skipped one would leave
    // the default in the target and fail.
    const std::pair<const char*, float> values[] = {
        { "virtualMicAzimuth", -120.5f }, { "virtualMicElevation", 33.3f }, { "virtualMicFocus", 80.0f },
        { "bandCentre", 7200.0f }, { "bandWidth", 2.3f }, { "threshold", -41.7f }, { "ratio", 12.5f },
        { "attackTime", 7.5f }, { "releaseTime", 180.0f }, { "monitorBand", 1.0f },
    };
    for (const auto& [id, value] : values)
        setParameter (source, id, value);

    juce::MemoryBlock block;
    source.getStateInformation (block);
    // The first 8 bytes are JUCE's header, four of magic and four of text length, so a block with
    // any content must be longer than that.
    ASSERT_GT (block.getSize(), 8u);
    EXPECT_EQ (std::memcmp (block.getData(), "VC2!", 4), 0);

    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "SibCutParams");
    // The values live in child elements, one per parameter, and nothing is stored on the root
    // element itself.
    EXPECT_EQ (xml->getNumAttributes(), 0);
    EXPECT_EQ (xml->getNumChildElements(), 10);

    // The target starts from the defaults, so a value found in it can only have come from the
    // block.
    SibCutAudioProcessor target;
    target.setStateInformation (block.getData(), (int) block.getSize());
    for (const auto& [id, value] : values)
        EXPECT_NEAR (rawValue (target, id), value, 1.0e-4f) << id;
}

TEST (SibCutProcessor, RestoreAcceptsTheTagInAnyCaseAndIgnoresEverythingElse)
{
    {
        SibCutAudioProcessor p;
        const auto block = wrap (R"(<sibcutPARAMS><PARAM id="bandCentre" value="9000"/><PARAM id="ratio" value="2"/></sibcutPARAMS>)");
        p.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_FLOAT_EQ (rawValue (p, "bandCentre"), 9000.0f);
        EXPECT_FLOAT_EQ (rawValue (p, "ratio"), 2.0f);
        // The tree keeps its own spelling of the type after the restore and doesn't take over that
        // of the incoming tag.
        EXPECT_TRUE (p.getParameters().state.hasType ("SibCutParams"));
    }

    // These literals contain zero bytes, so each block is given its size explicitly. This one is a
    // header alone: the magic and a stored length of 5 with no text behind it.
    juce::MemoryBlock eightBytes ("VC2!\x05\x00\x00\x00", 8);
    juce::MemoryBlock wrongMagic ("XXXX\x10\x00\x00\x00<a/>\0\0\0\0\0\0\0\0\0\0\0\0", 24);
    // The magic is right and readable XML follows, but the stored length of 0 says that there is
    // no text.
    juce::MemoryBlock zeroLength ("VC2!\x00\x00\x00\x00<SibCutParams/>", 23);
    juce::MemoryBlock notXml;
    {
        // The text is kept as an array so that sizeof counts past the zero bytes of the length
        // field. strlen would stop after 5 characters.
        const char text[] = "VC2!\x20\x00\x00\x00<SibCutParams <<< broken >>>\0";
        notXml.append (text, sizeof (text));
    }

    struct Case { const char* what; juce::MemoryBlock block; };
    const Case cases[] = {
        { "another plug-in's tree", wrap (R"(<ToneShapeParams><PARAM id="bandCentre" value="9000"/></ToneShapeParams>)") },
        { "8 bytes", eightBytes },
        { "wrong magic", wrongMagic },
        { "stored length 0", zeroLength },
        { "text that is not XML", notXml },
        { "empty", juce::MemoryBlock() },
    };

    for (const auto& c : cases)
    {
        SibCutAudioProcessor p;
        // 3000 is neither the default of 5000 nor the 9000 in the foreign tree, so both a wrongly
        // accepted block and a fallback to the defaults would show up.
        setParameter (p, "bandCentre", 3000.0f);
        p.setStateInformation (c.block.getData(), (int) c.block.getSize());
        EXPECT_FLOAT_EQ (rawValue (p, "bandCentre"), 3000.0f) << c.what;
        EXPECT_FLOAT_EQ (rawValue (p, "threshold"), -25.0f) << c.what;
    }
}

//==============================================================================
TEST (SibCutDeEssing, LoudBandFromTheLookDirectionIsReducedOthersAreNot)
{
    // A 5 kHz sine whose detection band sits at -13 dB RMS: against -25 dB and 4 : 1 the
    // gain settles at -9 dB (0.355) - but only when it arrives from the look direction.
    // From straight behind the third-order pattern's null hides it; a 200 Hz sine of the
    // same amplitude lies far outside the band.
    const double bandRms = dbToGain (-13.0);
    // The sine's peak is chosen backwards from the wanted band level: 1.414 * 0.224 / 0.461 is
    // about 0.69. The band then lies 12 dB above the threshold, and a ratio of 4 takes away three
    // quarters of that, 9 dB.
    const double loudAmplitude = std::sqrt (2.0) * bandRms / detectionGain (5000.0);

    struct Case { const char* what; double hz, azimuth, elevation; bool reduced; };
    // The second direction is the exact opposite of the first: the azimuth turned by 180 degrees
    // and the elevation negated. In the third case the band's lower edge leaves only 0.003 of the
    // 200 Hz sine, below -56 dB RMS and so far under the threshold.
    const Case cases[] = {
        { "5 kHz from the look direction", 5000.0, 60.0, 20.0, true },
        { "5 kHz from behind", 5000.0, -120.0, -20.0, false },
        { "200 Hz from the look direction", 200.0, 60.0, 20.0, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case gets a new processor, so no gain reduction or filter state carries over from
        // the one before.
        auto p = makePrepared();
        setParameter (*p, "virtualMicAzimuth", 60.0f);
        setParameter (*p, "virtualMicElevation", 20.0f);
        setParameter (*p, "virtualMicFocus", 100.0f);

        // Three seconds are many times the default attack and release of 40 ms, so the readings
        // below are settled values.
        const auto out = run (*p, planeWave (c.hz, loudAmplitude, c.azimuth, c.elevation, 3 * 48000));
        const double g = c.reduced ? dbToGain (-9.0) : 1.0;

        EXPECT_NEAR (p->getCompressor().getSmoothedGainDb(), c.reduced ? -9.0 : 0.0, 0.05);
        EXPECT_NEAR (p->compressorGain.load(), g, 0.003);
        if (c.reduced)
            EXPECT_NEAR (p->bandLevel.load(), bandRms, 0.002);

        // Every channel carries the reduced (or untouched) band sum of its own gain.
        const auto gains = ReferenceSphericalHarmonics::sn3dAll (c.azimuth, c.elevation);
        // One channel from each order: 0 for order 0, then 1, 6 and 13 for orders 1 to 3. The
        // gains are taken as magnitudes because the measured amplitude has no sign.
        for (const int channel : { 0, 1, 6, 13 })
            EXPECT_NEAR (amplitudeAtEnd (out, channel, c.hz),
                         loudAmplitude * std::abs (gains[(size_t) channel]) * outputGain (c.hz, g), 2.0e-3 * loudAmplitude)
                << "channel " << channel;
    }
}

TEST (SibCutDeEssing, RecoveryFollowsTheReleaseTimeNotTheAttackTime)
{
    // Loud band, then silence. Once the detector has fallen below the threshold the
    // target is 0 dB and the smoothed gain change shrinks by exp(-1000 / (release fs))
    // per sample: by that factor to the power of the block size from block to block.
    struct Case { float attackMs, releaseMs; };
    // The same two times are used both ways round, so a release that ran on the attack time would
    // miss in both cases. The factor per block is 0.915 for a release of 120 ms and 0.118 for 5
    // ms.
    for (const auto c : { Case { 5.0f, 120.0f }, Case { 120.0f, 5.0f } })
    {
        SCOPED_TRACE (testing::Message() << "attack " << c.attackMs << " release " << c.releaseMs);
        auto p = makePrepared();
        setParameter (*p, "attackTime", c.attackMs);
        setParameter (*p, "releaseTime", c.releaseMs);
        // In the band this wave is at about -11.7 dB, which is 13.3 dB over the default threshold
        // and settles near -10 dB of gain. That leaves plenty to recover from.
        run (*p, planeWave (5000.0, 0.8, 0.0, 0.0, 2 * 48000));
        ASSERT_LT (p->getCompressor().getSmoothedGainDb(), -6.0f);

        // Silence until the detector's level is below the threshold (-25 dB) ...
        juce::AudioBuffer<float> silence (16, blockSize);
        silence.clear();
        const float threshold = (float) dbToGain (-25.0);
        // The envelope is linear, hence the converted threshold. The guard ends the wait after
        // 1000 blocks, about 10.7 seconds, so a detector that never falls fails the assertion
        // below and doesn't hang the test.
        for (int guard = 0; p->getCompressor().getEnvelope() >= threshold && guard < 1000; ++guard)
            run (*p, silence);
        ASSERT_LT (p->getCompressor().getEnvelope(), threshold);

        // ... then each silent block is a pure release.
        const double perBlock = std::exp (-1000.0 * blockSize / (c.releaseMs * sampleRate));
        for (int b = 0; b < 3; ++b)
        {
            const double before = p->getCompressor().getSmoothedGainDb();
            // `before` is the divisor of the ratio below, so it must still be clearly different
            // from zero.
            ASSERT_LT (before, -1.0e-20);
            run (*p, silence);
            EXPECT_NEAR (p->getCompressor().getSmoothedGainDb() / before, perBlock, 1.0e-3 * perBlock) << "block " << b;
        }
    }
}

TEST (SibCutDeEssing, MonitorModeOutputsTheBandAloneWithItsGain)
{
    auto p = makePrepared();
    setParameter (*p, "monitorBand", 1.0f);
    setParameter (*p, "threshold", 0.0f);  // no reduction

    // The 300 Hz sine shows that the low band stays out of the monitor signal: only about 0.0034
    // of the 0.5 is expected. Channels 0 and 3 both have gain 1 for a wave from the front, so they
    // share one expected value.
    for (const double hz : { 5000.0, 300.0 })
    {
        const auto out = run (*p, planeWave (hz, 0.5, 0.0, 0.0, 48000));
        EXPECT_NEAR (amplitudeAtEnd (out, 0, hz), 0.5 * outputGain (hz, 1.0, true), 1.0e-3) << hz;
        EXPECT_NEAR (amplitudeAtEnd (out, 3, hz), 0.5 * outputGain (hz, 1.0, true), 1.0e-3) << hz;
    }

    // The band comes out with inverted polarity: against the input, the sum cancels
    // where the band passes at zero phase (the band centre).
    const auto input = planeWave (5000.0, 0.5, 0.0, 0.0, 48000);
    const auto out = run (*p, input);
    double correlation = 0.0;
    // The first half is skipped so that the 300 Hz left in the filters has died away. Amplitudes
    // carry no sign, so the polarity needs this product sum: with inversion it comes to roughly
    // -0.46 * 0.125 * 24000 = -1384.
    for (int j = 24000; j < 48000; ++j)
        correlation += (double) out.getSample (0, j) * input.getSample (0, j);
    EXPECT_LT (correlation, 0.0);
}

TEST (SibCutDeEssing, OrderChangeSilencesTheChannelsAboveTheNewOrder)
{
    auto p = makePrepared();
    auto third = Signals::noise (16, 48000 / 4, 0.25f, 11);
    run (*p, third);
    EXPECT_EQ (p->currentOrder.load(), 3);

    // First-order content only: within a detection period the order falls to 1.
    auto first = Signals::noise (16, 48000 / 2, 0.25f, 12);
    // First order fills (1 + 1)² = 4 channels, so everything from channel 4 upwards is emptied.
    for (int c = 4; c < 16; ++c)
        first.clear (c, 0, first.getNumSamples());
    const auto out = run (*p, first);

    EXPECT_EQ (p->currentOrder.load(), 1);
    // This is a start position, 24000 - 4096 = 19904, and not a number of blocks. The output
    // before it may still belong to the third order, because the change is not noticed at once.
    const int lastBlocks = out.getNumSamples() - 4096;
    for (int c = 0; c < 16; ++c)
    {
        if (c < 4)
            EXPECT_GT (out.getRMSLevel (c, lastBlocks, 4096), 0.05f) << c;
        else
            EXPECT_EQ (out.getMagnitude (c, lastBlocks, 4096), 0.0f) << c;
    }
}

TEST (SibCutDeEssing, ProcessBlockAllocatesNothingThroughOrderAndParameterChanges)
{
    auto p = makePrepared (3, blockSize);
    // Every buffer is built before the counter, so that only the work inside the loop is measured.
    // The long buffer holds 1541 samples, three times the prepared block size and 5 more.
    const auto third = Signals::noise (16, blockSize, 0.5f, 21);
    auto first = third;
    for (int c = 4; c < 16; ++c)
        first.clear (c, 0, blockSize);
    juce::AudioBuffer<float> buffer (16, 3 * blockSize + 5);
    juce::MidiBuffer midi;

    buffer.clear();
    p->processBlock (buffer, midi);  // warm-up

    int lowestOrder = 3;
    AllocationCounter counter;
    // 150 blocks make five phases of 30: third, first, third, first, third order. The run
    // therefore ends on third-order input, as the last check needs.
    for (int block = 0; block < 150; ++block)
    {
        // The order falls and rises with the input, every ~30 blocks.
        const auto& source = (block / 30) % 2 == 0 ? third : first;
        for (int c = 0; c < 16; ++c)
        {
            buffer.copyFrom (c, 0, source, c, 0, blockSize);
            buffer.copyFrom (c, blockSize, source, c, 0, blockSize);
        }

        // The multipliers make the values jump from block to block while staying inside the
        // ranges: azimuth -180 to 179, focus 0 to 100, centre 2000 to 10000 Hz, width 0.1 to 2.1
        // octaves, threshold -60 to -30 dB.
        setParameter (*p, "virtualMicAzimuth", (float) (block * 13 % 360 - 180));
        setParameter (*p, "virtualMicFocus", (float) (block * 7 % 101));
        setParameter (*p, "bandCentre", 2000.0f + (float) (block % 9) * 1000.0f);
        setParameter (*p, "bandWidth", 0.1f + (float) (block % 5) * 0.5f);
        setParameter (*p, "threshold", -60.0f + (float) (block % 4) * 10.0f);
        setParameter (*p, "monitorBand", (float) (block % 2));

        // The sizes take turns at 1541, 1, 0 and 333 samples: longer than announced, a single
        // sample, empty, and shorter than announced.
        const int size = block % 4 == 0 ? 3 * blockSize + 5 : (block % 4 == 1 ? 1 : (block % 4 == 2 ? 0 : 333));
        // The view refers to the existing memory, and its 16 channel pointers fit inside the
        // object, so making it adds nothing to the count.
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 16, size);
        p->processBlock (view, midi);
        lowestOrder = std::min (lowestOrder, p->currentOrder.load());
    }
    EXPECT_EQ (counter.count(), 0u);
    // Without these two checks the test would also pass if the order had never changed and that
    // path had not run.
    EXPECT_EQ (lowestOrder, 1) << "the order fell";
    EXPECT_EQ (p->currentOrder.load(), 3) << "and rose again";
}

TEST (SibCutDeEssing, AwkwardBlockSizesGiveTheSameResult)
{
    // A de-essing setting that reduces: loud noise, focus towards the front.
    const auto input = Signals::noise (16, 6000, 0.5f, 31);
    BlockSizeDriver::Options options;
    options.announcedBlockSize = 256;
    options.tolerance = 2.0e-5f;

    // The factory returns a new processor with its settings made but not yet prepared, so no run
    // inherits state from another. The 5 ms attack is the shortest allowed and gets the gain
    // moving early in the 6000 samples.
    BlockSizeDriver::checkBlockSizes ([]
    {
        auto p = std::make_unique<SibCutAudioProcessor>();
        setParameter (*p, "virtualMicAzimuth", 30.0f);
        setParameter (*p, "virtualMicFocus", 70.0f);
        setParameter (*p, "threshold", -40.0f);
        setParameter (*p, "attackTime", 5.0f);
        return std::unique_ptr<juce::AudioProcessor> (std::move (p));
    }, input, options);
}

TEST (SibCutDeEssing, EmptyBlockChangesNothing)
{
    auto p = makePrepared();
    run (*p, planeWave (5000.0, 0.8, 0.0, 0.0, 48000));
    const float level = p->bandLevel.load(), gain = p->compressorGain.load();
    const float envelope = p->getCompressor().getEnvelope();
    // The wave must have left a level and a reduction behind, otherwise "unchanged" would also
    // hold for a processor that resets itself on an empty block.
    ASSERT_GT (level, 0.0f);
    ASSERT_LT (gain, 1.0f);

    juce::AudioBuffer<float> empty (16, 0);
    juce::MidiBuffer midi;
    p->processBlock (empty, midi);

    EXPECT_EQ (p->bandLevel.load(), level);
    EXPECT_EQ (p->compressorGain.load(), gain) << "an empty block is no sign of reduction";
    EXPECT_EQ (p->getCompressor().getEnvelope(), envelope);
}

TEST (SibCutDeEssing, DamagedInputLeavesNoLastingHarm)
{
    auto p = makePrepared();
    // The twin has the same settings and never sees the damage, so it supplies the expected result
    // for the wave that follows.
    auto fresh = makePrepared();
    const auto later = planeWave (5000.0, 0.8, 0.0, 0.0, 2 * 48000);

    // A block with a NaN, one with infinities, one of denormals.
    juce::AudioBuffer<float> damage (16, 3 * blockSize);
    // A new AudioBuffer's contents are undefined, so it is cleared before the damage is placed.
    // `run` cuts it into blocks of the same size, which puts each kind of damage into a
    // processBlock call of its own.
    damage.clear();
    damage.setSample (0, 100, std::numeric_limits<float>::quiet_NaN());
    damage.setSample (5, blockSize + 3, std::numeric_limits<float>::infinity());
    for (int c = 0; c < 16; ++c)
        for (int j = 2 * blockSize; j < 3 * blockSize; ++j)
            damage.setSample (c, j, 1.0e-40f);

    const auto damaged = run (*p, damage);
    for (int c = 0; c < 16; ++c)
        for (int j = 0; j < damaged.getNumSamples(); ++j)
            ASSERT_TRUE (std::isfinite (damaged.getSample (c, j))) << c << " " << j;

    const auto out = run (*p, later);
    const auto expected = run (*fresh, later);
    EXPECT_TRUE (std::isfinite (p->bandLevel.load()) && std::isfinite (p->compressorGain.load()));
    // Only the last half second of two is compared: the damage may disturb what comes shortly
    // after it, but must not change the settled result.
    for (int c = 0; c < 16; ++c)
        EXPECT_NEAR (amplitudeAtEnd (out, c, 5000.0), amplitudeAtEnd (expected, c, 5000.0), 1.0e-4) << c;
}

TEST (SibCutDeEssing, HugeFiniteSampleLeavesTheBandMeterFallingBack)
{
    // A finite sample whose detection-band value squares beyond the float range (about
    // 1.8e19 and up). The meter must stay finite and then decay by the smoothing factor
    // in every silent block until it is below the meter's floor (-60 dB).
    auto p = makePrepared();
    juce::AudioBuffer<float> spike (16, blockSize);
    spike.clear();
    // Squared, this is 1e42, while a float ends at about 3.4e38. A meter that summed squares in
    // float would reach infinity and could never decay from there.
    spike.setSample (0, 10, 1.0e21f);  // omnidirectional; focus 0 hears it in full
    run (*p, spike);

    const float afterSpike = p->bandLevel.load();
    ASSERT_TRUE (std::isfinite (afterSpike)) << afterSpike;
    // The spike must have reached the meter. Had it been dropped as damaged input, the decay below
    // would prove nothing.
    ASSERT_GT (afterSpike, 1.0e15f);

    juce::AudioBuffer<float> silence (16, blockSize);
    silence.clear();
    run (*p, silence);  // the band filter's ringing dies out here

    const double keep = std::exp (-4.0 * blockSize / sampleRate);  // 1 - smoothing
    // The level falls by the same factor in every block, so the count is a ratio of logarithms.
    // Here keep is exp(-0.0427) = 0.958, and from a level of 1e18 it takes 48.4 / 0.0427, about
    // 1133 blocks. The 2 added in the loop makes up for the truncation and leaves one block to
    // spare.
    const double blocksToFloor = std::log (p->bandLevel.load() / 1.0e-3) / -std::log (keep);
    int blocks = 0;
    for (; blocks < (int) blocksToFloor + 2; ++blocks)
    {
        const double before = p->bandLevel.load();
        run (*p, silence);
        ASSERT_NEAR (p->bandLevel.load() / before, keep, 1.0e-4) << "silent block " << blocks;
    }
    EXPECT_LT (p->bandLevel.load(), 1.0e-3f) << "after " << blocks << " silent blocks";
}

TEST (SibCutDeEssing, NewSampleRateKeepsTheBandInHertz)
{
    auto p = makePrepared();
    setParameter (*p, "monitorBand", 1.0f);
    setParameter (*p, "threshold", 0.0f);
    // A short run at 48 kHz first, so that filters and detector hold state from the old rate when
    // the new one arrives.
    run (*p, planeWave (5000.0, 0.5, 0.0, 0.0, 4800));

    // 44.1 kHz appears twice, reached once from 48 kHz and once from 96 kHz, so the rate goes both
    // up and down on one processor.
    for (const double rate : { 44100.0, 96000.0, 44100.0 })
    {
        p->setRateAndBufferSizeDetails (rate, blockSize);
        p->prepareToPlay (rate, blockSize);
        EXPECT_EQ (p->getCompressor().getEnvelope(), 0.0f) << "prepare restarts the detector";
        EXPECT_NEAR (p->getMeterSmoothing(), 1.0 - std::exp (-4.0 * blockSize / rate), 1.0e-6);

        // Both sines lie near a band edge (3536 and 7071 Hz), where the gain changes quickly with
        // frequency. Filters left at their 44.1 kHz design would put the band at about 7.7 to 15.4
        // kHz when run at 96 kHz.
        for (const double hz : { 3000.0, 7000.0 })
        {
            const auto out = run (*p, planeWave (hz, 0.5, 0.0, 0.0, (int) rate, rate), blockSize);
            EXPECT_NEAR (amplitudeAtEnd (out, 0, hz, rate), 0.5 * outputGain (hz, 1.0, true, 5000.0, 1.0, rate), 1.0e-3)
                << rate << " Hz, sine " << hz;
        }
    }
}

TEST (SibCutDeEssing, LowSampleRatesKeepEveryBandEdgeBelowNyquist)
{
    // At 22.05 kHz the widest, highest band would put its upper edge at 20 kHz, beyond
    // Nyquist; the output stays bounded and the band is still reduced.
    for (const double rate : { 22050.0, 16000.0, 8000.0 })
    {
        SCOPED_TRACE (rate);
        auto p = makePrepared (3, blockSize, rate);
        // The lower edge of this band is 14000 / 2.83 = 4950 Hz. At a rate of 8 kHz, where Nyquist
        // is 4000 Hz, that edge too is out of reach and not only the upper one.
        setParameter (*p, "bandCentre", 14000.0f);
        setParameter (*p, "bandWidth", 3.0f);
        setParameter (*p, "threshold", -40.0f);

        const auto edgesNow = p->getBandSplitter().getDesignedEdges();
        EXPECT_LT (edgesNow.high, 0.5 * rate);

        const auto out = run (*p, Signals::noise (16, (int) rate * 2, 0.5f, 41));
        for (int c = 0; c < 16; ++c)
        {
            // The limit is loose on purpose: it is there to catch a filter that runs away, not to
            // measure the level. The RMS below adds up every sample, so a single NaN anywhere in
            // the channel makes it fail.
            EXPECT_LT (out.getMagnitude (c, 0, out.getNumSamples()), 4.0f) << c;
            EXPECT_TRUE (std::isfinite (out.getRMSLevel (c, 0, out.getNumSamples()))) << c;
        }
        EXPECT_LT (p->compressorGain.load(), 0.9f);
    }
}

TEST (SibCutDeEssing, DoublePrecisionEntryMatchesSinglePrecision)
{
    auto single = makePrepared();
    auto twin = makePrepared();
    // Both processors need the same settings, because the two outputs are compared sample by
    // sample.
    for (auto* p : { single.get(), twin.get() })
    {
        setParameter (*p, "virtualMicFocus", 50.0f);
        setParameter (*p, "threshold", -40.0f);
    }

    const auto input = Signals::noise (16, blockSize, 0.5f, 51);
    const auto expected = run (*single, input);

    juce::AudioBuffer<double> buffer (16, blockSize);
    for (int c = 0; c < 16; ++c)
        for (int j = 0; j < blockSize; ++j)
            buffer.setSample (c, j, input.getSample (c, j));
    juce::MidiBuffer midi;
    // The buffer's type selects the double overload. The processor reports no support for double
    // precision, yet a caller using this entry must still get the same samples, up to float
    // rounding.
    twin->processBlock (buffer, midi);

    for (int c = 0; c < 16; ++c)
        for (int j = 0; j < blockSize; ++j)
            ASSERT_NEAR (buffer.getSample (c, j), expected.getSample (c, j), 1.0e-7) << c;
}

TEST (SibCutDeEssing, RawValuesOutsideTheRangesAreHeldToThem)
{
    // A host writing straight into the raw values: not-a-number counts as the default,
    // anything else is held to the parameter's range.
    auto damaged = makePrepared();
    auto expected = makePrepared();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // getRawParameterValue returns the atomic that the processing reads, so storing into it goes
    // round the range limits that setting a parameter applies.
    auto raw = [&] (const char* id) { return damaged->getParameters().getRawParameterValue (id); };
    raw ("bandCentre")->store (nan);
    raw ("bandWidth")->store (40.0f);
    raw ("attackTime")->store (-5.0f);
    raw ("virtualMicFocus")->store (1.0e9f);
    raw ("threshold")->store (nan);
    // These are the limits nearest to the stored values: 40 becomes 3, -5 becomes 5 and 1e9
    // becomes 100. Centre and threshold are not set here, because NaN has to count as their
    // defaults, 5000 Hz and -25 dB.
    setParameter (*expected, "bandWidth", 3.0f);
    setParameter (*expected, "attackTime", 5.0f);
    setParameter (*expected, "virtualMicFocus", 100.0f);

    const auto input = Signals::noise (16, 8192, 0.5f, 71);
    const auto a = run (*damaged, input);
    const auto b = run (*expected, input);
    // Exact equality is meant: once the values are held to their ranges, both processors run with
    // identical settings.
    for (int c = 0; c < 16; ++c)
        for (int j = 0; j < 8192; ++j)
            ASSERT_EQ (a.getSample (c, j), b.getSample (c, j)) << c << " " << j;
}

TEST (SibCutDeEssing, UnpreparedProcessorResetsAndProcessesSilence)
{
    SibCutAudioProcessor p;
    p.reset();
    // The buffer starts out as noise, so silence afterwards shows that it was cleared and not
    // merely left alone. Without a channel argument getMagnitude covers all 16 channels.
    auto buffer = Signals::noise (16, 64, 0.5f, 81);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
    EXPECT_EQ (buffer.getMagnitude (0, 64), 0.0f);
}

TEST (SibCutDeEssing, FirstOrderBusListensThroughACardioid)
{
    // On a first-order bus full focus is the first-order in-phase pattern, a cardioid:
    // gain 1 ahead, 0 behind, 1/2 to the side. The band level follows it.
    const double amplitude = 0.5;
    struct Case { double azimuth; double patternGain; };
    // The pattern is (1 + cos azimuth) / 2.
    const Case cases[] = { { 0.0, 1.0 }, { 90.0, 0.5 }, { 180.0, 0.0 } };

    for (const auto& c : cases)
    {
        auto p = makePrepared (1);
        ASSERT_EQ (p->getTotalNumInputChannels(), 4);
        setParameter (*p, "virtualMicFocus", 100.0f);
        setParameter (*p, "threshold", 0.0f);  // measure only

        // The wave is made in third order and cut to its first four channels, which works because
        // the channels are sorted by order.
        const auto wave = planeWave (5000.0, amplitude, c.azimuth, 0.0, 48000 * 2);
        juce::AudioBuffer<float> firstOrder (4, wave.getNumSamples());
        for (int ch = 0; ch < 4; ++ch)
            firstOrder.copyFrom (ch, 0, wave, ch, 0, wave.getNumSamples());

        run (*p, firstOrder);
        EXPECT_EQ (p->currentOrder.load(), 1);
        // The meter shows RMS, hence the division by the root of 2. Ahead this gives 0.5 / 1.414 *
        // 0.461 = 0.163, to the side half of that, and behind 0.
        EXPECT_NEAR (p->bandLevel.load(), c.patternGain * amplitude / std::sqrt (2.0) * detectionGain (5000.0), 2.0e-3)
            << "azimuth " << c.azimuth;
    }
}
