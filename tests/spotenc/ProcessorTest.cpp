/*
 * Checks SpotEncAudioProcessor from the host's side: the layouts and parameters it offers, how
 * saved state is written and restored, and the samples it encodes. The encoding tests mostly build
 * a processor with makePrepared, set parameters by id and pass a signal through run, which hands
 * back the buffer the processor wrote in place. The expected samples come from firstOrder, from
 * closed formulas or from a second run. The processor remembers the direction of its last block
 * and ramps from it to the new one, starting from the front when fresh. Tests of steady gains
 * therefore send one block first and measure the next.
 */
#include "ProcessorTestHelpers.h"
#include "PluginProcessor.h"

#include "AllocationCounter.h"
#include "BlockSizeDriver.h"
#include "SignalGenerators.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    constexpr double sampleRate = 48000.0;
    // Multiplying an angle in degrees by this gives radians, as std::sin and std::cos expect.
    constexpr double degrees = juce::MathConstants<double>::pi / 180.0;

    // First-order SN3D gains, ACN order (W, Y, Z, X), azimuth positive to the left.
    std::array<double, 4> firstOrder (double azimuth, double elevation)
    {
        // Azimuth 90 at elevation 0 gives 1, 1, 0, 0, so the source is in W and Y alone; azimuth
        // -30 gives 1, -0.5, 0, 0.866. Angles past 180 degrees need no wrapping because sine and
        // cosine repeat.
        const double a = azimuth * degrees, e = elevation * degrees;
        return { 1.0, std::sin (a) * std::cos (e), std::sin (e), std::cos (a) * std::cos (e) };
    }

    /** A processor with the given layout, prepared for blocks of `blockSize`. */
    std::unique_ptr<SpotEncAudioProcessor> makePrepared (int numInputs, int order, int blockSize = 256)
    {
        // Any numInputs other than 1 means stereo. The layout is set before prepareToPlay because
        // the channel counts must be settled by then. A rejected layout is reported with EXPECT,
        // since gtest's ASSERT macros cannot be used in a function that returns a value.
        auto p = std::make_unique<SpotEncAudioProcessor>();
        const auto in = numInputs == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        EXPECT_TRUE (p->setBusesLayout (layout (in, juce::AudioChannelSet::ambisonic (order))));
        p->setRateAndBufferSizeDetails (sampleRate, blockSize);
        p->prepareToPlay (sampleRate, blockSize);
        return p;
    }

    /** Processes `input` (its channels are the processor's inputs) as one block. */
    juce::AudioBuffer<float> run (SpotEncAudioProcessor& p, const juce::AudioBuffer<float>& input)
    {
        // Processing is in place, so the buffer needs room for the wider side: stereo into third
        // order takes max(2, 16) = 16 channels, mono into first order takes 4.
        juce::AudioBuffer<float> buffer (juce::jmax (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels()),
                                         input.getNumSamples());
        // A new AudioBuffer holds undefined samples. Without the clear, the channels past the
        // input would carry random values into processBlock.
        buffer.clear();
        for (int c = 0; c < input.getNumChannels(); ++c)
            buffer.copyFrom (c, 0, input, c, 0, input.getNumSamples());
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);
        return buffer;
    }

    /** One input channel of ones: the output then shows the gains themselves. */
    juce::AudioBuffer<float> constantInput (int numSamples)
    {
        juce::AudioBuffer<float> buffer (1, numSamples);
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (0, i, 1.0f);
        return buffer;
    }

    // A missing property reads as an empty var, which converts to false, so a true result proves
    // the flag is really there.
    bool isFirstLoad (SpotEncAudioProcessor& p)
    {
        return (bool) p.getParameters().state.getProperty ("isFirstLoad");
    }
}

//==============================================================================
TEST (SpotEncProcessor, AcceptsMonoOrStereoInAndFirstToThirdOrderOut)
{
    struct Case { juce::AudioChannelSet in, out; bool accepted; };
    // The accepted rows cover both input widths and the three output orders. The rejected ones
    // each break one side: an output that is not ambisonic or has order 4 or 0, or an input that
    // is 5.1 or disabled.
    const Case cases[] = {
        { juce::AudioChannelSet::mono(),   juce::AudioChannelSet::ambisonic (1), true },
        { juce::AudioChannelSet::mono(),   juce::AudioChannelSet::ambisonic (2), true },
        { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::ambisonic (3), true },
        { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(),      false },
        { juce::AudioChannelSet::create5point1(), juce::AudioChannelSet::ambisonic (3), false },
        { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::ambisonic (4), false },
        { juce::AudioChannelSet::disabled(), juce::AudioChannelSet::ambisonic (3), false },
        { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::ambisonic (0), false },
    };

    // One instance serves all rows because the query applies nothing. That is why the checks after
    // the loop still see the default layout, with (3 + 1) squared = 16 output channels.
    SpotEncAudioProcessor p;
    for (const auto& c : cases)
        EXPECT_EQ (p.checkBusesLayoutSupported (layout (c.in, c.out)), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();

    EXPECT_EQ (p.getBus (true, 0)->getName(), "Stereo Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "3rd Order Output");
    EXPECT_EQ (p.getTotalNumOutputChannels(), 16);
    EXPECT_EQ (p.getName(), "SpotEnc");
}

// The ids, ranges and steps are what saved projects and host automation depend on, so a failure
// here points to a compatibility break and not just a changed display.
TEST (SpotEncProcessor, ParametersHaveTheirIdsRangesDefaultsAndTexts)
{
    struct Case { const char* id; const char* name; float min, max, step, def; const char* label; float shown; const char* text; };
    const Case cases[] = {
        { "azimuth",   "Azimuth",   -180.0f, 180.0f, 0.5f, 0.0f, "deg", 45.0f,  "45.0" },
        { "elevation", "Elevation", -90.0f,  90.0f,  0.5f, 0.0f, "deg", -30.5f, "-30.5" },
        { "width",     "Width",     0.0f,    180.0f, 0.5f, 0.0f, "deg", 90.0f,  "90.0" },
        { "order",     "Order",     1.0f,    3.0f,   1.0f, 3.0f, "",    2.0f,   "2" },
    };

    SpotEncAudioProcessor p;
    ASSERT_EQ (p.getParameters().processor.getParameters().size(), 4);

    // The index matters as well as the id: hosts see the parameters in the order of this table,
    // and the pointer comparison below ties the two together.
    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        auto* parameter = dynamic_cast<juce::AudioParameterFloat*> (p.getParameters().getParameter (c.id));
        ASSERT_NE (parameter, nullptr) << c.id;
        EXPECT_EQ (p.getParameters().processor.getParameters()[(int) i], parameter) << "declaration order";
        EXPECT_EQ (parameter->getName (100), c.name);
        EXPECT_EQ (parameter->getVersionHint(), 0);
        EXPECT_FLOAT_EQ (parameter->range.start, c.min);
        EXPECT_FLOAT_EQ (parameter->range.end, c.max);
        EXPECT_FLOAT_EQ (parameter->range.interval, c.step);
        EXPECT_FLOAT_EQ (parameter->range.skew, 1.0f);
        // AudioParameterFloat narrows the access to getDefaultValue and getText, so they are
        // called through the base class, where they are public. Both work on the normalised 0 to 1
        // scale: azimuth 45 becomes (45 + 180) / 360 = 0.625 before its text is asked for.
        const juce::AudioProcessorParameter& base = *parameter;
        EXPECT_FLOAT_EQ (parameter->convertFrom0to1 (base.getDefaultValue()), c.def);
        EXPECT_EQ (parameter->getLabel(), c.label);
        EXPECT_EQ (base.getText (parameter->convertTo0to1 (c.shown), 100), c.text);
    }
}

//==============================================================================
TEST (SpotEncProcessor, FreshStateSavesDefaultsAndFlags)
{
    SpotEncAudioProcessor p;
    const auto block = saveState (p);

    // JUCE puts an 8-byte header, the magic and a length, in front of the XML text. Anything not
    // longer than that could hold no state, and the memcmp below needs at least four bytes to
    // read.
    ASSERT_GT (block.getSize(), 8u);
    EXPECT_EQ (std::memcmp (block.getData(), "VC2!", 4), 0);

    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "SpotEncParams");
    EXPECT_EQ (xml->getStringAttribute ("topDownView"), "0");
    EXPECT_EQ (xml->getStringAttribute ("isFirstLoad"), "1");

    const std::pair<const char*, double> expected[] = { { "azimuth", 0 }, { "elevation", 0 }, { "width", 0 }, { "order", 3 } };
    for (const auto& [id, value] : expected)
    {
        // The lookup goes by the id attribute, so the order of the entries in the XML is left
        // open. The assertion stops the test before a null child is dereferenced.
        auto* child = xml->getChildByAttribute ("id", id);
        ASSERT_NE (child, nullptr) << id;
        EXPECT_EQ (child->getTagName(), "PARAM");
        EXPECT_DOUBLE_EQ (child->getDoubleAttribute ("value"), value) << id;
    }
}

// All four parameters and the view mode are moved off their defaults in the source. A restore that
// did nothing would leave the target at 0, 0, 0, 3 and false, and fail.
TEST (SpotEncProcessor, StateRoundTripRestoresParametersAndViewMode)
{
    SpotEncAudioProcessor source;
    setParameter (source, "azimuth", 42.5f);
    setParameter (source, "elevation", -20.0f);
    setParameter (source, "width", 90.0f);
    setParameter (source, "order", 2.0f);
    source.getParameters().state.setProperty ("topDownView", true, nullptr);

    SpotEncAudioProcessor target;
    const auto block = saveState (source);
    target.setStateInformation (block.getData(), (int) block.getSize());

    EXPECT_FLOAT_EQ (rawValue (target, "azimuth"), 42.5f);
    EXPECT_FLOAT_EQ (rawValue (target, "elevation"), -20.0f);
    EXPECT_FLOAT_EQ (rawValue (target, "width"), 90.0f);
    EXPECT_FLOAT_EQ (rawValue (target, "order"), 2.0f);
    EXPECT_TRUE ((bool) target.getParameters().state.getProperty ("topDownView"));
    EXPECT_FALSE (isFirstLoad (target)) << "every restore that parses clears isFirstLoad";
    EXPECT_TRUE (target.getParameters().state.hasType ("SpotEncParams"));

    // The restored instance saves false from now on.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saveState (target).getData(), (int) saveState (target).getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("isFirstLoad"), "0");
}

namespace
{
}

// Just the root tag differs in case; the PARAM entries are spelled as the processor saves them.
// The block also carries isFirstLoad 1, yet the flag must end up false, so clearing it has to win
// over the restored property.
TEST (SpotEncProcessor, RestoreAcceptsRootTagInAnyLetterCase)
{
    SpotEncAudioProcessor p;
    const auto block = wrap (R"(<spotencparams topDownView="1" isFirstLoad="1">
                                  <PARAM id="azimuth" value="-75"/><PARAM id="elevation" value="10"/>
                                  <PARAM id="width" value="30"/><PARAM id="order" value="1"/></spotencparams>)");
    p.setStateInformation (block.getData(), (int) block.getSize());

    EXPECT_FLOAT_EQ (rawValue (p, "azimuth"), -75.0f);
    EXPECT_FLOAT_EQ (rawValue (p, "order"), 1.0f);
    EXPECT_TRUE ((bool) p.getParameters().state.getProperty ("topDownView"));
    EXPECT_FALSE (isFirstLoad (p));
    EXPECT_TRUE (p.getParameters().state.hasType ("SpotEncParams")) << "the tree keeps its own type";
}

TEST (SpotEncProcessor, RestoreIgnoresForeignAndBrokenBlocks)
{
    // The last field separates two kinds of refusal: a block that parses as XML clears isFirstLoad
    // even if its tree is foreign, while a block that does not parse leaves the flag set.
    struct Case { const char* what; juce::MemoryBlock block; bool clearsFirstLoad; };
    // The sizes are given explicitly here and on the next block because the literals contain zero
    // bytes, at which a string length would stop.
    juce::MemoryBlock eightBytes ("VC2!\x05\x00\x00\x00", 8);
    juce::MemoryBlock wrongMagic ("XXXX\x10\x00\x00\x00<a/>\0\0\0\0\0\0\0\0\0\0\0\0", 24);
    juce::MemoryBlock garbage;
    {
        juce::Random random (7);
        for (int i = 0; i < 300; ++i)
            garbage.append (&i, 1);
        // With the magic in place the block gets past the first check, so the refusal has to come
        // from what follows it.
        garbage[0] = 'V'; garbage[1] = 'C'; garbage[2] = '2'; garbage[3] = '!';
    }
    juce::MemoryBlock badXml;
    {
        const char text[] = "VC2!\x20\x00\x00\x00<SpotEncParams <<< not xml >>>\0";
        // sizeof counts the written zero and the literal's own terminator too, so the text in the
        // block is sure to end in a zero.
        badXml.append (text, sizeof (text));
    }

    const Case cases[] = {
        { "another plug-in's tree", wrap (R"(<OtherParams><PARAM id="azimuth" value="90"/></OtherParams>)"), true },
        { "8-byte blob", eightBytes, false },
        { "wrong magic", wrongMagic, false },
        { "garbage after the magic", garbage, false },
        { "text that is not XML", badXml, false },
        { "empty", juce::MemoryBlock(), false },
    };

    for (const auto& c : cases)
    {
        // A fresh processor for each row keeps a flag cleared by one block from showing up in the
        // next. Azimuth 12 is neither the default 0 nor the foreign tree's 90, so both a reset and
        // a wrongly accepted value would be noticed.
        SpotEncAudioProcessor p;
        setParameter (p, "azimuth", 12.0f);
        p.setStateInformation (c.block.getData(), (int) c.block.getSize());

        EXPECT_FLOAT_EQ (rawValue (p, "azimuth"), 12.0f) << c.what;
        EXPECT_FLOAT_EQ (rawValue (p, "order"), 3.0f) << c.what;
        EXPECT_EQ (isFirstLoad (p), ! c.clearsFirstLoad) << c.what;
    }

    SpotEncAudioProcessor p;
    // The size claims 100 bytes although the pointer is null, so the pointer must be checked
    // before anything is read. The flag stays set because nothing was parsed.
    p.setStateInformation (nullptr, 100);  // a host passing no data
    EXPECT_TRUE (isFirstLoad (p));
}

// The starting values differ from the defaults on purpose. Azimuth goes from 50 to 0 and not back
// to 50, which shows that a missing entry means the default and not the value held before the
// restore.
TEST (SpotEncProcessor, RestoreFillsMissingOrDamagedEntriesWithDefaults)
{
    SpotEncAudioProcessor p;
    setParameter (p, "azimuth", 50.0f);
    setParameter (p, "width", 60.0f);
    setParameter (p, "order", 1.0f);
    p.getParameters().state.setProperty ("topDownView", true, nullptr);

    // An older or damaged project: no azimuth entry, a width that is not a number,
    // no view-mode property.
    const auto block = wrap (R"(<SpotEncParams isFirstLoad="0">
                                  <PARAM id="elevation" value="15"/><PARAM id="width" value="nan"/>
                                  <PARAM id="order" value="2"/></SpotEncParams>)");
    p.setStateInformation (block.getData(), (int) block.getSize());

    EXPECT_FLOAT_EQ (rawValue (p, "azimuth"), 0.0f);
    EXPECT_FLOAT_EQ (rawValue (p, "elevation"), 15.0f);
    // An unreadable number is handled like a missing entry: width falls from 60 to its default 0
    // and no NaN reaches the parameter.
    EXPECT_FLOAT_EQ (rawValue (p, "width"), 0.0f);
    EXPECT_FLOAT_EQ (rawValue (p, "order"), 2.0f);
    EXPECT_FALSE ((bool) p.getParameters().state.getProperty ("topDownView"));
}

TEST (SpotEncProcessor, RestoreOutsideAaxChangesNothingBeyondTheState)
{
    auto p = makePrepared (2, 2);  // a second-order track
    const auto block = wrap (R"(<SpotEncParams isFirstLoad="1"><PARAM id="order" value="3"/></SpotEncParams>)");
    p->setStateInformation (block.getData(), (int) block.getSize());
    // The stored order 3 is kept although the bus has room for second order only: outside AAX the
    // restore does not lower the parameter to fit the track.
    EXPECT_FLOAT_EQ (rawValue (*p, "order"), 3.0f);
}

//==============================================================================
TEST (SpotEncEncoding, MonoAtTheFrontIsWAndXFromTheFirstBlock)
{
    // No settling block is needed: a fresh processor starts at the front and the target is the
    // front as well, so the first ramp has equal ends. A mono source goes in at full gain, without
    // the factor 0.5 of the stereo tests.
    auto p = makePrepared (1, 1);
    setParameter (*p, "order", 1.0f);
    const auto input = Signals::sines (1, 256);
    const auto out = run (*p, input);

    const float expected[] = { 1.0f, 0.0f, 0.0f, 1.0f };
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_NEAR (out.getSample (c, i), expected[c] * input.getSample (0, i), 1.0e-6f) << "channel " << c;
}

// Width 180 around the front puts the left input at azimuth +90 and the right at -90. Their Y
// gains are 1 and -1 and their X gains 0, and each input is scaled by 0.5, which leaves half the
// sum in W and half the difference in Y.
TEST (SpotEncEncoding, StereoAtWidth180GivesSumAndDifference)
{
    auto p = makePrepared (2, 1);
    setParameter (*p, "order", 1.0f);
    setParameter (*p, "width", 180.0f);
    const auto input = Signals::sines (2, 256);
    run (*p, input);  // the first block ramps from the front
    const auto out = run (*p, input);

    for (int i = 0; i < input.getNumSamples(); ++i)
    {
        const float l = input.getSample (0, i), r = input.getSample (1, i);
        ASSERT_NEAR (out.getSample (0, i), (l + r) * 0.5f, 1.0e-6f);
        ASSERT_NEAR (out.getSample (1, i), (l - r) * 0.5f, 1.0e-6f);
        ASSERT_NEAR (out.getSample (2, i), 0.0f, 1.0e-6f);
        ASSERT_NEAR (out.getSample (3, i), 0.0f, 1.0e-6f);
    }
}

TEST (SpotEncEncoding, SteadyStateMatchesFirstOrderGainsForManyDirections)
{
    struct Case { float azimuth, elevation, width; };
    // The rows mix both signs of azimuth and elevation with narrow and wide sources. In the
    // fourth, the inputs land at 180 + 60 = 240 and 180 - 60 = 120 degrees, so one lies beyond the
    // parameter's own range.
    const Case cases[] = { { 30, 0, 0 }, { -120, 45, 0 }, { 90, -60, 40 }, { 180, 89.5f, 120 }, { -45, 10, 180 } };

    for (const auto& c : cases)
    {
        auto p = makePrepared (2, 3);
        setParameter (*p, "azimuth", c.azimuth);
        setParameter (*p, "elevation", c.elevation);
        setParameter (*p, "width", c.width);
        const auto input = Signals::noise (2, 128);
        run (*p, input);
        const auto out = run (*p, input);

        // Half the width is added for the left input and subtracted for the right, as positive
        // azimuth is to the left: azimuth 90 with width 40 gives 110 and 70.
        const auto left = firstOrder (c.azimuth + c.width / 2, c.elevation);
        const auto right = firstOrder (c.azimuth - c.width / 2, c.elevation);

        // The processor encodes in third order here, but the formula covers the first four
        // channels, so the comparison stops there. Step 17 samples the block at 0, 17 and so on up
        // to 119.
        for (int k = 0; k < 4; ++k)
            for (int i = 0; i < input.getNumSamples(); i += 17)
                ASSERT_NEAR (out.getSample (k, i),
                             0.5 * (left[(size_t) k] * input.getSample (0, i) + right[(size_t) k] * input.getSample (1, i)),
                             2.0e-6)
                    << "az " << c.azimuth << " el " << c.elevation << " width " << c.width << " channel " << k;
    }
}

TEST (SpotEncEncoding, FirstBlockRampsFromTheFront)
{
    constexpr int S = 200;
    auto p = makePrepared (1, 1, S);
    setParameter (*p, "order", 1.0f);
    setParameter (*p, "azimuth", 90.0f);

    const auto ones = constantInput (S);

    const auto first = run (*p, ones);
    // The gains move in a straight line, not the angle: halfway, at j = 100, both Y and X are 0.5,
    // where a turning angle would give 0.707. The last sample reaches 199 / 200 = 0.995, and the
    // full value arrives with the next block.
    for (int j = 0; j < S; ++j)
    {
        ASSERT_NEAR (first.getSample (1, j), (float) j / S, 1.0e-5f) << j;        // Y rises from 0
        ASSERT_NEAR (first.getSample (3, j), 1.0f - (float) j / S, 1.0e-5f) << j; // X falls from 1
    }

    const auto second = run (*p, ones);
    for (int j = 0; j < S; ++j)
    {
        ASSERT_NEAR (second.getSample (1, j), 1.0f, 1.0e-6f);
        ASSERT_NEAR (second.getSample (3, j), 0.0f, 1.0e-6f);
    }
}

TEST (SpotEncEncoding, RampSpansABlockLongerThanAnnounced)
{
    // The host announces 64 samples and then sends 3 * 64 + 11; the ramp still spans
    // the whole block, as it would have in one piece.
    constexpr int announced = 64, S = 3 * announced + 11;
    auto p = makePrepared (1, 1, announced);
    setParameter (*p, "order", 1.0f);

    const auto ones = constantInput (S);
    // This block keeps the source at the front, so the ramp measured below starts from a direction
    // set by a processed block and not from the fresh state.
    run (*p, ones);

    setParameter (*p, "azimuth", 90.0f);
    const auto out = run (*p, ones);
    // Sample 64 must have gain 64 / 203 = 0.315. A ramp fitted to the announced size would already
    // be at 1 there, and one restarted per piece would be back at 0.
    for (int j = 0; j < S; ++j)
    {
        ASSERT_NEAR (out.getSample (1, j), (float) j / S, 1.0e-5f) << j;
        ASSERT_NEAR (out.getSample (3, j), 1.0f - (float) j / S, 1.0e-5f) << j;
    }
}

TEST (SpotEncEncoding, OrderSwitchesAtOnceAndHigherChannelsStaySilent)
{
    auto p = makePrepared (2, 3);
    setParameter (*p, "azimuth", 60.0f);
    setParameter (*p, "elevation", 20.0f);
    const auto input = Signals::noise (2, 128);
    run (*p, input);
    // The same input is used for each run, so this settled third-order block is the reference for
    // the lower orders: the channels they share must match it.
    const auto third = run (*p, input);

    setParameter (*p, "order", 1.0f);
    const auto first = run (*p, input);

    for (int c = 0; c < 16; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
        {
            // Order n fills (n + 1) squared channels: 4, 9 or 16. The others are compared with
            // exactly 0, because a leftover or a fading tail of the earlier order would be a
            // failure.
            if (c < 4)
                ASSERT_FLOAT_EQ (first.getSample (c, i), third.getSample (c, i)) << "no fade on an order change";
            else
                ASSERT_EQ (first.getSample (c, i), 0.0f) << "channel " << c << " sample " << i;
        }

    setParameter (*p, "order", 2.0f);
    const auto second = run (*p, input);
    for (int c = 0; c < 16; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
        {
            // Channels 4 to 8 were silent in the block before and must be back at full level from
            // sample 0, so raising the order has no fade either.
            if (c < 9)
                ASSERT_FLOAT_EQ (second.getSample (c, i), third.getSample (c, i));
            else
                ASSERT_EQ (second.getSample (c, i), 0.0f);
        }
}

// The order parameter is left at its default 3 while the bus has 4 channels. The buffer that run
// builds is also 4 channels wide, so the processor must limit its writes to the channels it has.
TEST (SpotEncEncoding, ThirdOrderOnAFirstOrderBusWritesFourChannels)
{
    auto p = makePrepared (1, 1);
    ASSERT_EQ (p->getTotalNumOutputChannels(), 4);
    setParameter (*p, "azimuth", -30.0f);
    const auto input = Signals::noise (1, 64);
    run (*p, input);
    const auto out = run (*p, input);
    ASSERT_EQ (out.getNumChannels(), 4);

    const auto gains = firstOrder (-30.0, 0.0);
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 64; ++i)
            ASSERT_NEAR (out.getSample (k, i), gains[(size_t) k] * input.getSample (0, i), 1.0e-6);
}

TEST (SpotEncEncoding, EmptyBlockStoresTheNewDirection)
{
    auto p = makePrepared (1, 1);
    setParameter (*p, "order", 1.0f);
    setParameter (*p, "azimuth", 90.0f);

    // With no samples there is nothing to ramp over, yet azimuth 90 must still become the stored
    // direction. Otherwise the next block would start at the front, with Y at 0 and X at 1.
    run (*p, juce::AudioBuffer<float> (1, 0));

    const auto ones = constantInput (32);
    const auto out = run (*p, ones);
    EXPECT_NEAR (out.getSample (1, 0), 1.0f, 1.0e-6f) << "no ramp after an empty block";
    EXPECT_NEAR (out.getSample (3, 0), 0.0f, 1.0e-6f);
}

TEST (SpotEncEncoding, NonFiniteParametersKeepThePreviousValues)
{
    auto p = makePrepared (1, 3);
    setParameter (*p, "azimuth", 90.0f);
    setParameter (*p, "order", 1.0f);
    const auto input = Signals::noise (1, 64);
    run (*p, input);
    const auto before = run (*p, input);

    // A host writing NaN straight into the parameter values.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (auto id : { "azimuth", "elevation", "width", "order" })
        p->getParameters().getRawParameterValue (id)->store (nan);

    const auto after = run (*p, input);
    for (int c = 0; c < 16; ++c)
        for (int i = 0; i < 64; ++i)
        {
            ASSERT_TRUE (std::isfinite (after.getSample (c, i)));
            // Equality with the earlier block shows that the last valid direction and order are
            // used. Falling back to defaults would bring the source to the front and order 3.
            ASSERT_FLOAT_EQ (after.getSample (c, i), before.getSample (c, i)) << c;
        }

    // Out-of-range orders are clamped to 1..3.
    p->getParameters().getRawParameterValue ("order")->store (7.0f);
    const auto clamped = run (*p, input);
    EXPECT_NE (clamped.getSample (15, 10), 0.0f) << "order 7 behaves as order 3";
    p->getParameters().getRawParameterValue ("order")->store (-4.0f);
    const auto low = run (*p, input);
    EXPECT_EQ (low.getSample (4, 10), 0.0f) << "order -4 behaves as order 1";
}

TEST (SpotEncEncoding, ExtraInputChannelsAreIgnored)
{
    // A host that hands over more input channels than the stereo bus declares must not
    // make the processor copy past its two-channel work buffer.
    auto p = makePrepared (2, 3);
    juce::AudioBuffer<float> buffer (16, 64);
    // The noise is kept separately because processBlock overwrites buffer, and the check needs the
    // original inputs.
    auto noise = Signals::noise (16, 64);
    buffer.makeCopyOf (noise);
    juce::MidiBuffer midi;
    p->processBlock (buffer, midi);
    // W has gain 1 for every direction, so the first block can be checked without settling. The
    // result is the mean of inputs 0 and 1; any share of the other 14 noise channels would show.
    for (int i = 0; i < 64; ++i)
        ASSERT_NEAR (buffer.getSample (0, i), 0.5f * (noise.getSample (0, i) + noise.getSample (1, i)), 1.0e-6f);
}

TEST (SpotEncEncoding, ProcessBlockDoesNotAllocateAfterWarmUp)
{
    auto p = makePrepared (2, 3, 512);
    juce::AudioBuffer<float> buffer (16, 512);
    juce::MidiBuffer midi;
    auto noise = Signals::noise (16, 512);
    buffer.makeCopyOf (noise);
    p->processBlock (buffer, midi);

    // The counter is created after the buffers and the first block, so their allocations stay out
    // of the count. The parameter changes in the loop are inside it and must not allocate either.
    AllocationCounter counter;
    for (int block = 0; block < 40; ++block)
    {
        setParameter (*p, "azimuth", (float) (block * 7 % 360 - 180));
        setParameter (*p, "width", (float) (block % 5) * 20.0f);
        // The order changes every tenth block and runs 1, 2, 3, 1 over the 40 blocks, so both
        // raising and lowering it are covered.
        if (block % 10 == 0)
            setParameter (*p, "order", (float) (1 + block / 10 % 3));

        const int size = block % 3 == 0 ? 1300 : (block % 3 == 1 ? 1 : 512);  // includes an over-long block
        // The view borrows the channel pointers of buffer and owns no samples. Capping its length
        // at 512 keeps it inside that memory.
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 16, juce::jmin (size, 512));
        p->processBlock (size > 512 ? buffer : view, midi);
    }
    EXPECT_EQ (counter.count(), 0u);
}

TEST (SpotEncEncoding, AwkwardBlockSizesGiveTheSameResult)
{
    const auto input = Signals::noise (2, 4000);
    BlockSizeDriver::Options options;
    options.announcedBlockSize = 256;

    BlockSizeDriver::checkBlockSizes ([]
    {
        // The driver is given a way to build processors, not a single one, because a used
        // processor remembers its last direction and would not start a run from the same point.
        auto p = std::make_unique<SpotEncAudioProcessor>();
        setParameter (*p, "azimuth", 70.0f);
        setParameter (*p, "elevation", -25.0f);
        setParameter (*p, "width", 45.0f);
        // Settle the first-block ramp, so only block boundaries differ between runs.
        p->prepareToPlay (sampleRate, 16);
        juce::AudioBuffer<float> silence (16, 16);
        silence.clear();
        juce::MidiBuffer midi;
        // The first ramp is as long as the first block, so without this silent block a run
        // starting with a short block would reach the target sooner than one starting with a long
        // block. Silence moves the stored direction without adding to the output.
        p->processBlock (silence, midi);
        return std::unique_ptr<juce::AudioProcessor> (std::move (p));
    }, input, options);
}

TEST (SpotEncEncoding, DoublePrecisionEntryMatchesSinglePrecision)
{
    // Two processors are needed because a block changes the stored direction. Run second on the
    // same instance, the double version would start settled, while the single one had ramped from
    // the front.
    auto single = makePrepared (2, 3);
    auto twin = makePrepared (2, 3);
    for (auto* p : { single.get(), twin.get() })
    {
        setParameter (*p, "azimuth", -35.0f);
        setParameter (*p, "elevation", 50.0f);
        setParameter (*p, "width", 100.0f);
    }

    const auto input = Signals::noise (2, 256);
    const auto expected = run (*single, input);

    juce::AudioBuffer<double> buffer (16, 256);
    buffer.clear();
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 256; ++i)
            buffer.setSample (c, i, input.getSample (c, i));
    juce::MidiBuffer midi;
    twin->processBlock (buffer, midi);

    // This compares the very first block, so the ramp must match as well as the final gains. The
    // tolerance leaves room for rounding between float and double.
    for (int c = 0; c < 16; ++c)
        for (int i = 0; i < 256; ++i)
            ASSERT_NEAR (buffer.getSample (c, i), expected.getSample (c, i), 1.0e-6) << c;
}
