// The FieldTurn processor: buses, parameters, saved state, and the rotation it applies,
// checked against closed-form spherical harmonics of the rotated direction.
#include "ProcessorTestHelpers.h"
#include "FieldTurnTestSupport.h"

#include "AllocationCounter.h"
#include "AttributeListSteps.h"
#include "AmbisonicsBase.h"
#include "BlockSizeDriver.h"
#include "ReferenceRotation.h"
#include "ReferenceSphericalHarmonics.h"
#include "SignalGenerators.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    namespace ref = ReferenceSphericalHarmonics;
    constexpr double sampleRate = 48000.0;

    /** A processor on a HID bus without a tracker (or the given one), prepared. */
    std::unique_ptr<FieldTurnAudioProcessor> makePrepared (int blockSize,
                                                           std::shared_ptr<HidBackend> bus = std::make_shared<FakeHidBackend>(),
                                                           double rate = sampleRate)
    {
        auto p = std::make_unique<FieldTurnAudioProcessor> (std::move (bus));
        // JUCE keeps the rate and block size on the processor in this call, while prepareToPlay
        // merely receives them as arguments. A host makes both calls, so the tests do too.
        p->setRateAndBufferSizeDetails (rate, blockSize);
        p->prepareToPlay (rate, blockSize);
        return p;
    }

    /** The foundation's SN3D gains of a source at the front, third order. */
    std::vector<float> frontGains()
    {
        std::vector<float> gains;
        AmbisonicsBase::ambiChannelsSN3D (0.0f, 0.0f, 3, gains);
        return gains;
    }

    /** A front source carrying `signal` (one channel), or constant 1 without one. */
    juce::AudioBuffer<float> frontSource (int numSamples, const juce::AudioBuffer<float>* signal = nullptr)
    {
        // With no signal each channel is constant, so an output sample is directly the gain the
        // rotation produced for that channel. With a signal the gain is multiplied by the noise
        // sample at the same position, which also exposes a delay or swapped samples.
        const auto gains = frontGains();
        juce::AudioBuffer<float> buffer (16, numSamples);
        for (int c = 0; c < 16; ++c)
            for (int j = 0; j < numSamples; ++j)
                buffer.setSample (c, j, gains[(size_t) c] * (signal != nullptr ? signal->getSample (0, j) : 1.0f));
        return buffer;
    }

    juce::AudioBuffer<float> run (FieldTurnAudioProcessor& p, const juce::AudioBuffer<float>& input)
    {
        // The input is copied because processBlock overwrites its buffer, so tests can feed the
        // same block again. The processor keeps its state between calls: after an angle change the
        // first run holds the ramp and the next one the steady result.
        juce::AudioBuffer<float> buffer (input);
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);
        return buffer;
    }

    /** Closed-form third-order gains of the front direction turned by the angles. */
    std::vector<double> rotatedFront (double yaw, double pitch, double roll)
    {
        // The turn is applied to the direction and the harmonics are evaluated there, so the
        // expected values use none of the processor's own matrix code.
        const auto d = ReferenceRotation::rotate (ReferenceRotation::rotation (yaw, pitch, roll), ref::Direction {});
        return ref::sn3d (d, 3);
    }

    void restore (FieldTurnAudioProcessor& p, const juce::MemoryBlock& block)
    {
        p.setStateInformation (block.getData(), (int) block.getSize());
    }

    /** A saved state with every parameter at the given values and the given port. */
    juce::String stateXml (const juce::String& tag, int port, const juce::String& extraParams = {},
                           const juce::String& rootAttributes = {})
    {
        // The state has no entry for enableConnection unless a caller adds one through extraParams
        // or rootAttributes. Several tests depend on that gap, so do not add the parameter here.
        // The angles differ from the defaults, which lets a test see that the state was taken up.
        return "<" + tag + " oscPortNumber=\"" + juce::String (port) + "\" " + rootAttributes + ">"
               + "<PARAM id=\"yaw\" value=\"25\"/><PARAM id=\"pitch\" value=\"-12.5\"/><PARAM id=\"roll\" value=\"3\"/>"
               + "<PARAM id=\"updateRate\" value=\"2\"/><PARAM id=\"microMovements\" value=\"4\"/>"
               + extraParams + "</" + tag + ">";
    }
}

//==============================================================================
TEST (FieldTurnProcessor, AcceptsOnlyMatchingFirstToThirdOrderLayouts)
{
    struct Case { juce::AudioChannelSet in, out; bool accepted; };
    // Both sides must be ambisonic of the same order, 1 to 3. Third order into second is refused
    // although each is accepted with itself, and fourth order is refused even when it matches.
    const Case cases[] = {
        { juce::AudioChannelSet::ambisonic (1), juce::AudioChannelSet::ambisonic (1), true },
        { juce::AudioChannelSet::ambisonic (2), juce::AudioChannelSet::ambisonic (2), true },
        { juce::AudioChannelSet::ambisonic (3), juce::AudioChannelSet::ambisonic (3), true },
        { juce::AudioChannelSet::ambisonic (3), juce::AudioChannelSet::ambisonic (2), false },
        { juce::AudioChannelSet::stereo(),      juce::AudioChannelSet::stereo(),      false },
        { juce::AudioChannelSet::ambisonic (4), juce::AudioChannelSet::ambisonic (4), false },
        { juce::AudioChannelSet::disabled(),    juce::AudioChannelSet::ambisonic (3), false },
    };

    FieldTurnAudioProcessor p (std::make_shared<FakeHidBackend>());
    for (const auto& c : cases)
        EXPECT_EQ (p.checkBusesLayoutSupported (layout (c.in, c.out)), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();

    EXPECT_EQ (p.getName(), "FieldTurn");
    EXPECT_EQ (p.getBus (true, 0)->getName(), "3rd Order Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "3rd Order Output");
    EXPECT_EQ (p.getTotalNumInputChannels(), 16);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 16);
    // The channel counts follow from third order, (3 + 1) squared = 16. The bus set is fixed, so a
    // host may change the order of a bus but not the number of buses.
    EXPECT_FALSE (p.canAddBus (true));
    EXPECT_FALSE (p.canRemoveBus (false));
}

TEST (FieldTurnProcessor, ParametersHaveTheirIdsRangesDefaultsAndTexts)
{
    // The values in texts are in the parameter's own units and are normalised before the text is
    // asked for.
    struct Case { const char* id; const char* name; float min, max, step, def; const char* label; std::vector<std::pair<float, const char*>> texts; };
    // The rows stand in declaration order, which the loop compares with the processor's list, so a
    // new parameter changes both. The update rate stores an exponent and shows the divisor: 3
    // gives 2^3 = 8 and 9 gives 2^9 = 512.
    const Case cases[] = {
        { "yaw",   "Yaw",   -180, 180, 0.1f, 0, "deg", { { 45.5f, "45.5" } } },
        { "pitch", "Pitch", -180, 180, 0.1f, 0, "deg", { { -10.0f, "-10.0" } } },
        { "roll",  "Roll",  -180, 180, 0.1f, 0, "deg", { { 0.0f, "0.0" } } },
        { "updateRate", "Update Rate", 0, 9, 1, 0, "", { { 0.0f, "DAW buffer size / 1" }, { 3.0f, "DAW buffer size / 8" },
                                                         { 9.0f, "DAW buffer size / 512" } } },
        { "microMovements", "Micro Head Movements Max Size", 0, 10, 1, 0, "", { { 0.0f, "Off" }, { 4.0f, "4 deg" }, { 10.0f, "10 deg" } } },
        { "enableConnection", "Enable Tracker Connection", 0, 1, 1, 0, "", { { 0.0f, "Disable Connection" }, { 1.0f, "Enable Connection" } } },
        { "oscConnect", "OSC Connect", 0, 1, 1, 0, "", { { 1.0f, "1" } } },
    };

    FieldTurnAudioProcessor p (std::make_shared<FakeHidBackend>());
    // The processor's own getParameters returns the value tree state and hides the JUCE method of
    // the same name, so the plain list is reached through the state's reference to its processor.
    // The ten are the seven rows above and the three flips below.
    const auto& all = p.getParameters().processor.getParameters();
    ASSERT_EQ (all.size(), 10);

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        // The two switches, enableConnection and oscConnect, are float parameters with a step of 1
        // as well, so this cast covers all seven rows. It gives null for a bool parameter, which
        // the next line catches.
        auto* parameter = dynamic_cast<juce::AudioParameterFloat*> (p.getParameters().getParameter (c.id));
        ASSERT_NE (parameter, nullptr) << c.id;
        EXPECT_EQ (all[(int) i], parameter) << "declaration order of " << c.id;
        EXPECT_EQ (parameter->getName (100), c.name);
        EXPECT_EQ (parameter->getVersionHint(), 0);
        EXPECT_FLOAT_EQ (parameter->range.start, c.min);
        EXPECT_FLOAT_EQ (parameter->range.end, c.max);
        EXPECT_FLOAT_EQ (parameter->range.interval, c.step);
        EXPECT_FLOAT_EQ (parameter->range.skew, 1.0f);
        // The default and the texts are read through the base class, where these methods are
        // public. The default comes back normalised: a yaw of 0 in -180 to 180 is 0.5 there and
        // has to be converted back before comparing.
        const juce::AudioProcessorParameter& base = *parameter;
        EXPECT_FLOAT_EQ (parameter->convertFrom0to1 (base.getDefaultValue()), c.def);
        EXPECT_EQ (parameter->getLabel(), c.label);
        for (const auto& [value, text] : c.texts)
            EXPECT_EQ (base.getText (parameter->convertTo0to1 (value), 100), text) << c.id;
    }

    // The flips come right after the seven float parameters, so their positions are 7, 8 and 9.
    int index = 7;
    for (const auto& [id, name] : { std::pair { "yawFlip", "Flip Yaw" }, { "pitchFlip", "Flip Pitch" }, { "rollFlip", "Flip Roll" } })
    {
        auto* flip = dynamic_cast<juce::AudioParameterBool*> (p.getParameters().getParameter (id));
        ASSERT_NE (flip, nullptr) << id;
        EXPECT_EQ (all[index++], flip);
        EXPECT_EQ (flip->getName (100), name);
        EXPECT_FALSE (flip->get());
        const juce::AudioProcessorParameter& base = *flip;
        EXPECT_EQ (base.getText (0.0f, 100), "Standard");
        EXPECT_EQ (base.getText (1.0f, 100), "Inverted");
    }
}

//==============================================================================
TEST (FieldTurnState, FreshInstanceSavesPortAndAllTenParametersAtZero)
{
    FieldTurnAudioProcessor p (std::make_shared<FakeHidBackend>());
    const auto block = saveState (p);
    // JUCE starts a state block with these four bytes, then a four-byte length and the XML text.
    // The comparison is asserted because the parsing below depends on that layout.
    ASSERT_EQ (std::memcmp (block.getData(), "VC2!", 4), 0);

    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "FieldTurnParams");
    EXPECT_EQ (xml->getStringAttribute ("oscPortNumber"), "9001");
    EXPECT_EQ (xml->getNumChildElements(), 10);

    for (auto* child : xml->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), "PARAM");
        // The fallback of -1 makes a PARAM without a value attribute fail instead of passing as 0.
        EXPECT_EQ (child->getDoubleAttribute ("value", -1.0), 0.0) << child->getStringAttribute ("id");
    }
}

TEST (FieldTurnState, RoundTripRestoresParametersAndConnectsToTheSavedPort)
{
    FieldTurnAudioProcessor source (std::make_shared<FakeHidBackend>());
    // The chosen values differ from the defaults, so a parameter that the restore skipped would
    // show as 0 in the target.
    setParameter (source, "yaw", 42.3f);
    setParameter (source, "roll", -170.0f);
    setParameter (source, "updateRate", 3.0f);
    setParameter (source, "microMovements", 7.0f);
    setParameter (source, "pitchFlip", 1.0f);

    // A saved port that the restore can bind (another program may take a candidate first).
    FieldTurnAudioProcessor target (std::make_shared<FakeHidBackend>());
    // Each try writes the candidate port into the source, saves it and restores the target from
    // that block. The candidate counts if the target is then bound, so the test exercises the
    // restore's own connection and not a separate call to oscConnect.
    const int port = Osc::bindToSomeFreePort ([&] (int candidate)
    {
        source.getParameters().state.setProperty ("oscPortNumber", candidate, nullptr);
        restore (target, saveState (source));
        return target.isOscReceiverBound();
    });
    ASSERT_GT (port, 0);

    // The yaw is rounded to its 0.1 step and 42.3 has no exact float, so it gets a small
    // tolerance. The other values are whole numbers and are compared as floats directly.
    EXPECT_NEAR (rawValue (target, "yaw"), 42.3f, 1.0e-4f);
    EXPECT_FLOAT_EQ (rawValue (target, "roll"), -170.0f);
    EXPECT_FLOAT_EQ (rawValue (target, "updateRate"), 3.0f);
    EXPECT_FLOAT_EQ (rawValue (target, "microMovements"), 7.0f);
    EXPECT_FLOAT_EQ (rawValue (target, "pitchFlip"), 1.0f);
    EXPECT_FLOAT_EQ (rawValue (target, "enableConnection"), 0.0f) << "a saved 0 is kept";
    EXPECT_EQ ((int) target.getParameters().state.getProperty ("oscPortNumber"), port);
    EXPECT_EQ (target.getOscPort(), port);

    // The connection parameter says the receiver is bound, though the source saved
    // oscConnect = 0.
    EXPECT_FLOAT_EQ (rawValue (target, "oscConnect"), 1.0f);
}

TEST (FieldTurnState, TrackerConnectionDefaultsOnOnlyWhenTheStateHasNoEntryForIt)
{
    const int port = Osc::candidatePort();
    struct Case { const char* what; juce::String xml; float expected; };
    // What matters is whether an entry exists, not just its value: a saved 0 has to stay 0, while
    // a state that lacks the entry turns the tracker connection on. The attribute row carries a
    // PARAM of 0 as well, and the extra root attribute in capitals must not upset that result.
    const Case cases[] = {
        { "saved 0 as a parameter", stateXml ("FieldTurnParams", port, "<PARAM id=\"enableConnection\" value=\"0\"/>"), 0.0f },
        { "saved 1 as a parameter", stateXml ("FieldTurnParams", port, "<PARAM id=\"enableConnection\" value=\"1\"/>"), 1.0f },
        { "no entry", stateXml ("FieldTurnParams", port), 1.0f },
        { "attribute in other case", stateXml ("FieldTurnParams", port, "<PARAM id=\"enableConnection\" value=\"0\"/>",
                                               "ENABLECONNECTION=\"0\""), 0.0f },
        { "root tag in other letter case", stateXml ("fieldturnPARAMS", port, "<PARAM id=\"enableConnection\" value=\"0\"/>"), 0.0f },
    };

    for (const auto& c : cases)
    {
        FieldTurnAudioProcessor p (std::make_shared<FakeHidBackend>());
        restore (p, wrap (c.xml));
        EXPECT_FLOAT_EQ (rawValue (p, "enableConnection"), c.expected) << c.what;
        // A yaw of 25 proves that the state was accepted. Without it, a refused state would also
        // leave enableConnection at 0 and three of the rows would pass for the wrong reason.
        EXPECT_FLOAT_EQ (rawValue (p, "yaw"), 25.0f) << c.what;
        EXPECT_FLOAT_EQ (rawValue (p, "pitch"), -12.5f) << c.what;
        // The root tag is matched without regard to case, but the live tree must end up with its
        // usual type whatever the spelling in the saved text.
        EXPECT_TRUE (p.getParameters().state.hasType ("FieldTurnParams")) << c.what;
    }
}

TEST (FieldTurnState, ARootOfThousandsOfAttributesIsLookedThroughOnce)
{
    // A crafted state whose root holds thousands of other attributes, and the tracker
    // switch (which the state leaves at its default, off) among them in other letter case
    // at the end, where a look finds it last, or not at all. Asking the root for its
    // attributes by position walks its list from the start every time, so the restore
    // must take them in one pass: a few steps per attribute, not thousands.
    constexpr int others = 4000;
    juce::String attributes;
    for (int i = 0; i < others; ++i)
        attributes << "a" << i << "=\"\" ";

    const int port = Osc::candidatePort();
    struct Case { const char* what; juce::String rootAttributes; float expected; };
    // Neither row has a PARAM for the switch. With the attribute present the state counts as
    // having an entry and the parameter stays at its default 0; without it the connection is
    // turned on. An attribute missed at the end of the list would therefore give 1 in the first
    // row.
    const Case cases[] = {
        { "switch named last", attributes + "ENABLEconnection=\"0\"", 0.0f },
        { "no switch", attributes, 1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        FieldTurnAudioProcessor p (std::make_shared<FakeHidBackend>());
        const auto block = wrap (stateXml ("FieldTurnParams", port, {}, c.rootAttributes));

        // Counting starts after the block has been built, so the steps belong to the restore
        // alone.
        AttributeListSteps steps;
        restore (p, block);
        // The bound allows four steps for each of 4002 attributes: the fillers, the port and the
        // switch, 16008 in all. Looking them up by position would take about 4000 * 4000 / 2 = 8
        // million, so the limit separates the two approaches without depending on time.
        EXPECT_LE (steps.count(), (std::uint64_t) 4 * (others + 2));

        EXPECT_FLOAT_EQ (rawValue (p, "enableConnection"), c.expected);
        EXPECT_FLOAT_EQ (rawValue (p, "yaw"), 25.0f);
    }
}

TEST (FieldTurnState, ForeignTreeKeepsParametersButSwitchesTrackerOnAndReconnects)
{
    FieldTurnAudioProcessor p (std::make_shared<FakeHidBackend>());
    setParameter (p, "yaw", 12.0f);

    const int port = Osc::bindToSomeFreePort ([&] (int candidate)
    {
        // The port is set in the processor's own tree, since the foreign state's port of 1 must be
        // ignored. Binding to the candidate shows which of the two numbers the restore used.
        p.getParameters().state.setProperty ("oscPortNumber", candidate, nullptr);
        restore (p, wrap (R"(<OtherParams oscPortNumber="1"><PARAM id="yaw" value="90"/></OtherParams>)"));
        return p.isOscReceiverBound();
    });
    ASSERT_GT (port, 0) << "the restore reconnects to the port in force";

    // The foreign yaw of 90 is ignored as well. The tracker switch still turns on, because this
    // state is readable and holds no entry for it. Blocks that cannot be read at all are expected
    // to leave it alone.
    EXPECT_FLOAT_EQ (rawValue (p, "yaw"), 12.0f);
    EXPECT_FLOAT_EQ (rawValue (p, "enableConnection"), 1.0f);
    EXPECT_EQ ((int) p.getParameters().state.getProperty ("oscPortNumber"), port);
}

TEST (FieldTurnState, BrokenBlocksChangeNothingAndLeaveTheConnectionAlone)
{
    // This block is a header alone: it announces 5 bytes of text and none follow.
    juce::MemoryBlock eightBytes ("VC2!\x05\x00\x00\x00", 8);
    juce::MemoryBlock wrongMagic ("XXXX\x10\x00\x00\x00<a/>\0\0\0\0\0\0\0\0\0\0\0\0", 24);
    juce::MemoryBlock badXml;
    {
        // Here the header is in order: 0x20 is 32, exactly the length of the text from the first
        // bracket to the last. The block must therefore be turned down by the XML parser and not
        // by the checks on the magic or the length.
        const char text[] = "VC2!\x20\x00\x00\x00<FieldTurnParams <<< not xml >>>\0";
        badXml.append (text, sizeof (text));
    }

    for (const auto* block : { &eightBytes, &wrongMagic, &badXml })
    {
        FieldTurnAudioProcessor p (std::make_shared<FakeHidBackend>());
        setParameter (p, "yaw", 12.0f);
        restore (p, *block);
        EXPECT_FLOAT_EQ (rawValue (p, "yaw"), 12.0f);
        // This sets an unreadable block apart from a state without an entry, which would give 1.
        // The restore has to stop before it reaches the default for the switch.
        EXPECT_FLOAT_EQ (rawValue (p, "enableConnection"), 0.0f);
        EXPECT_FALSE (p.isOscReceiverBound()) << "no connection is made";
    }
}

TEST (FieldTurnState, RestoreOntoAHeldPortShowsTheConnectionAsOff)
{
    FieldTurnAudioProcessor first (std::make_shared<FakeHidBackend>());
    ASSERT_TRUE (first.oscConnect (0));
    const int port = first.getOscPort();

    // A second instance restoring a project that uses the same port.
    FieldTurnAudioProcessor second (std::make_shared<FakeHidBackend>());
    // The state claims oscConnect = 1, but the bind fails because the first processor holds the
    // port. The parameter must follow the real outcome and not the saved value, or the user would
    // see a connection that does not exist.
    restore (second, wrap (stateXml ("FieldTurnParams", port, "<PARAM id=\"oscConnect\" value=\"1\"/>")));

    EXPECT_FALSE (second.isOscReceiverBound());
    EXPECT_FLOAT_EQ (rawValue (second, "oscConnect"), 0.0f);
    EXPECT_TRUE (first.isOscReceiverBound());
}

//==============================================================================
TEST (FieldTurnRotation, SteadyOutputEqualsClosedFormGainsOfTheRotatedFrontSource)
{
    struct Case { float yaw, pitch, roll; bool yawFlip, pitchFlip, rollFlip; };
    const Case cases[] = {
        { 0, 0, 0, false, false, false },
        { 90, 0, 0, false, false, false },
        { 30, 0, 0, true, false, false },      // turns by -30
        { 0, 45, 0, false, false, false },     // moves the source down
        { 0, 45, 0, false, true, false },
        { 40, -25, 60, false, false, false },
        { -120, 70, -35, true, true, true },
        { 179.9f, -179.9f, 90, false, true, false },
    };

    // Noise times the front gains means that the right output is the expected gain times the same
    // noise sample. A constant input would not reveal samples that are late or out of order.
    const auto signal = Signals::noise (1, 256, 0.5f, 11);
    const auto input = frontSource (256, &signal);

    for (const auto& c : cases)
    {
        // A fresh processor for each row keeps the angles and flips of the row before from leaking
        // into the next.
        auto p = makePrepared (256);
        setParameter (*p, "yaw", c.yaw);
        setParameter (*p, "pitch", c.pitch);
        setParameter (*p, "roll", c.roll);
        setParameter (*p, "yawFlip", c.yawFlip ? 1.0f : 0.0f);
        setParameter (*p, "pitchFlip", c.pitchFlip ? 1.0f : 0.0f);
        setParameter (*p, "rollFlip", c.rollFlip ? 1.0f : 0.0f);

        run (*p, input);  // ramps to the angles
        const auto out = run (*p, input);

        // A flip negates its own angle before the rotation is built. In the last row the pitch of
        // -179.9 with its flip becomes +179.9, while yaw and roll stay as they are.
        const auto expected = rotatedFront (c.yawFlip ? -c.yaw : c.yaw, c.pitchFlip ? -c.pitch : c.pitch,
                                            c.rollFlip ? -c.roll : c.roll);
        for (int ch = 0; ch < 16; ++ch)
            for (int j = 0; j < 256; j += 5)
                ASSERT_NEAR (out.getSample (ch, j), expected[(size_t) ch] * signal.getSample (0, j), 5.0e-5)
                    << "yaw " << c.yaw << " pitch " << c.pitch << " roll " << c.roll << " channel " << ch;
    }
}

TEST (FieldTurnRotation, WithoutTrackerOrMicroMovementsABlockIsOneRampWhateverTheUpdateRate)
{
    constexpr int N = 512;
    auto p = makePrepared (N);
    // A value of 3 asks for 512 / 8 = 64 samples per sub-block. With neither tracker nor micro
    // movements the block must not be divided, or the first 64 samples would already hold the
    // whole turn.
    setParameter (*p, "updateRate", 3.0f);
    const auto ones = frontSource (N);
    run (*p, ones);

    setParameter (*p, "yaw", 90.0f);
    const auto out = run (*p, ones);

    // One straight line from the front's gains to those at 90 degrees.
    const auto from = rotatedFront (0, 0, 0), to = rotatedFront (90, 0, 0);
    for (int ch = 0; ch < 16; ++ch)
        for (int j = 0; j < N; j += 7)
            ASSERT_NEAR (out.getSample (ch, j), from[(size_t) ch] + (to[(size_t) ch] - from[(size_t) ch]) * j / N, 5.0e-5)
                << "channel " << ch << " sample " << j;
}

TEST (FieldTurnRotation, MicroMovementsFollowSeededSegmentsInSubBlocks)
{
    // 500-sample blocks in 8 sub-blocks: seven of 62 and a last one of 66. The yaw offset
    // is taken at the start of each sub-block and ramped across it; it moves along
    // straight segments of 0.4 s between random targets in [-S, S).
    constexpr int N = 500, numBlocks = 100, S = 10;
    constexpr juce::int64 seed = 4242;
    constexpr float yaw = 20.0f;

    // Angles, sizes and seed are set before prepareToPlay, so the first block starts at a yaw of
    // 20 without a ramp from 0, and the first random target is already drawn from the seed.
    FieldTurnAudioProcessor p (std::make_shared<FakeHidBackend>());
    setParameter (p, "yaw", yaw);
    setParameter (p, "updateRate", 3.0f);
    setParameter (p, "microMovements", (float) S);
    p.setMicroMovementSeed (seed);
    p.setRateAndBufferSizeDetails (sampleRate, N);
    p.prepareToPlay (sampleRate, N);
    ASSERT_EQ (p.getMicroSegmentLength(), 19200);
    ASSERT_TRUE (p.microMovementsActive.load());

    // The path, worked out independently.
    juce::Random random (seed);
    // This mirrors the processor's path, so the same seed must be drawn from in the same order:
    // one number per segment. nextFloat lies in [0, 1), so 0 gives -10, 0.75 gives 0.75 * 10 * 2 -
    // 10 = 5, and 10 itself is not reached.
    const int L = 19200;
    float start = 0.0f, target = (random.nextFloat() * S) * 2.0f - S;
    float slope = (target - start) / L;
    // The position counts samples since the segment began and the slope is in degrees per sample.
    // The first segment starts at an offset of 0.
    int position = 0, segments = 0;
    double previous = yaw;
    float lowest = 0.0f, highest = 0.0f;

    const auto ones = frontSource (N);
    for (int b = 0; b < numBlocks; ++b)
    {
        const auto out = run (p, ones);

        for (int s = 0; s < 8; ++s)
        {
            const int first = s * 62, length = s < 7 ? 62 : N - 7 * 62;
            // The offset is read before the position moves on, so the first sub-block still aims
            // at an offset of 0.
            const double angle = yaw + (position * slope + start);
            // The position advances by 62 for the last sub-block too, although that one has 66
            // samples. A block of 500 therefore moves the path by 8 * 62 = 496. Using the real
            // length here would slowly part from the processor.
            position += 62;
            // A position of exactly L still belongs to the old segment. The first crossing is at
            // 310 * 62 = 19220, which leaves 20 samples on the new segment. The remainder is kept,
            // so the path does not lose time at segment ends.
            while (position > L)
            {
                start = target;
                target = (random.nextFloat() * S) * 2.0f - S;
                lowest = std::min (lowest, target);
                highest = std::max (highest, target);
                position -= L;
                slope = (target - start) / L;
                ++segments;
            }

            // The sub-block ramps from the gains at the last angle to those at the new one, both
            // worked out in closed form. The step j / length uses the real length, so the last
            // sub-block has a flatter slope per sample.
            const auto a = rotatedFront (previous, 0, 0), z = rotatedFront (angle, 0, 0);
            for (int j = 0; j < length; j += 3)
                for (int ch : { 1, 3, 4, 8, 9, 15 })
                    ASSERT_NEAR (out.getSample (ch, first + j), a[(size_t) ch] + (z[(size_t) ch] - a[(size_t) ch]) * j / length, 1.0e-4)
                        << "block " << b << " sub-block " << s << " sample " << j << " channel " << ch;
            previous = angle;
        }
    }

    // The path moves 100 * 496 = 49600 samples, which is 2.58 segments of 19200, so two ends are
    // crossed. With fewer blocks this test would not cover the change of target.
    EXPECT_GE (segments, 2) << "the path crossed segment ends";
    EXPECT_GE (lowest, -10.0f);
    EXPECT_LT (highest, 10.0f);
}

TEST (FieldTurnRotation, SegmentLengthIsFourTenthsOfASecond)
{
    // 44100 * 0.4 = 17640, 48000 * 0.4 = 19200 and 96000 * 0.4 = 38400.
    for (const auto& [rate, length] : { std::pair { 44100.0, 17640 }, { 48000.0, 19200 }, { 96000.0, 38400 } })
    {
        auto p = makePrepared (256, std::make_shared<FakeHidBackend>(), rate);
        EXPECT_EQ (p->getMicroSegmentLength(), length) << rate;
    }

    FieldTurnAudioProcessor unprepared (std::make_shared<FakeHidBackend>());
    // The length divides the distance to the target when the slope is worked out, so it must be
    // positive even before the first prepareToPlay.
    EXPECT_GT (unprepared.getMicroSegmentLength(), 0);
}

TEST (FieldTurnRotation, MicroOffsetStaysWithinItsSizeWhenABlockSpansSeveralSegments)
{
    // At 1 kHz a segment is 400 samples; one sub-block of 1024 samples passes more than
    // two segment ends at once, and the offset must still stay within +-S.
    constexpr int N = 1024;
    auto p = makePrepared (N, std::make_shared<FakeHidBackend>(), 1000.0);
    ASSERT_EQ (p->getMicroSegmentLength(), 400);
    setParameter (*p, "microMovements", 10.0f);
    // Prepared again because makePrepared ran before the size was set, and the run should begin
    // with micro movements in place.
    p->prepareToPlay (1000.0, N);

    const auto ones = frontSource (N);
    // cos(10 degrees) is about 0.9848. The ramp runs in a line between two gains that are both at
    // least this large, so the samples between them are too. A sub-block of 1024 passes the ends
    // at 400 and 800 and should land 224 into the third segment; stepping over just one end would
    // leave 624 and run past the target.
    const double limit = std::cos (ReferenceSphericalHarmonics::degreesToRadians (10.0)) - 1.0e-4;
    for (int b = 0; b < 50; ++b)
    {
        const auto out = run (*p, ones);
        // X of a front source turned by the offset alone: cos(offset).
        for (int j = 0; j < N; j += 31)
            ASSERT_GE (out.getSample (3, j), limit) << "block " << b << " sample " << j;
    }
}

TEST (FieldTurnRotation, MicroMovementsStandStillAndKeepTheirRampWhenSubBlocksOutnumberSamples)
{
    // 512 sub-blocks of a 256-sample block: the first 511 are empty and the last holds
    // the whole block. A change of the yaw still ramps across the block.
    constexpr int N = 256;
    auto p = makePrepared (N);
    // The value 9 stands for 2^9 = 512 sub-blocks, and 256 / 512 is 0 in whole numbers.
    setParameter (*p, "updateRate", 9.0f);
    setParameter (*p, "microMovements", 5.0f);
    const auto ones = frontSource (N);
    run (*p, ones);
    const auto steady = run (*p, ones);

    // K = 0: the micro position does not advance, so the offset stands still.
    const auto first = rotatedFront (0, 0, 0);
    // The path starts at an offset of 0 and stays there, so the output equals the unturned front
    // source even though micro movements of 5 degrees are on.
    for (int ch = 0; ch < 16; ++ch)
        ASSERT_NEAR (steady.getSample (ch, N - 1), first[(size_t) ch], 5.0e-5) << ch;

    setParameter (*p, "yaw", 60.0f);
    // The empty sub-blocks must not mark the new yaw as reached. If the first of them did, the
    // last one would start at 60 degrees already and the output would jump at sample 0 instead of
    // ramping.
    const auto out = run (*p, ones);
    const auto to = rotatedFront (60, 0, 0);
    for (int ch = 0; ch < 16; ++ch)
        for (int j = 0; j < N; j += 5)
            ASSERT_NEAR (out.getSample (ch, j), first[(size_t) ch] + (to[(size_t) ch] - first[(size_t) ch]) * j / N, 5.0e-5)
                << "channel " << ch << " sample " << j;
}

TEST (FieldTurnRotation, FirstOrderInputLeavesHigherChannelsSilent)
{
    auto p = makePrepared (512);
    setParameter (*p, "yaw", 90.0f);
    auto input = frontSource (512);
    // Channels 4 to 15 belong to second and third order. Clearing them leaves a first-order signal
    // in a 16-channel buffer, from which the processor has to work out the order itself.
    for (int ch = 4; ch < 16; ++ch)
        input.clear (ch, 0, 512);

    juce::AudioBuffer<float> out;
    // Three blocks let both the yaw ramp and a change from another order settle before the last
    // output is judged.
    for (int b = 0; b < 3; ++b)
        out = run (*p, input);

    EXPECT_EQ (p->currentOrder.load(), 1);
    // The comparison is exact: higher channels have to be true silence and not merely small, so no
    // rounding residue of a third-order matrix may appear.
    for (int ch = 4; ch < 16; ++ch)
        EXPECT_EQ (out.getMagnitude (ch, 0, 512), 0.0f) << ch;

    const auto expected = rotatedFront (90, 0, 0);
    for (int ch = 0; ch < 4; ++ch)
        EXPECT_NEAR (out.getSample (ch, 511), expected[(size_t) ch], 5.0e-5) << ch;
}

//==============================================================================
TEST (FieldTurnTracker, DrivesTheAnglesRelativeToTheRecentredOrientation)
{
    // The test keeps its own share of the bus, so it can queue further reports after the processor
    // has taken it.
    auto bus = std::make_shared<FakeHidBackend>();
    bus->addDevice (0x2341, 0x8036, L"EDTracker EDTracker2");
    bus->queue (FakeHidBackend::report (trackerValueFor (10), 0, 0));  // read by the constructor

    auto p = std::make_unique<FieldTurnAudioProcessor> (bus);
    ASSERT_TRUE (p->trackerConnected.load());
    // A report value made for 10 reads as a yaw of -10. The parameter is rounded to steps of 0.1,
    // so it may be off by 0.05; the tolerance is just above that.
    EXPECT_NEAR (rawValue (*p, "yaw"), -10.0f, 0.051f) << "the tracker's own angle at start";

    setParameter (*p, "enableConnection", 1.0f);
    p->setRateAndBufferSizeDetails (sampleRate, 512);
    p->prepareToPlay (sampleRate, 512);
    EXPECT_TRUE (p->trackerActive.load());
    EXPECT_FALSE (p->microMovementsActive.load());

    // Before any re-centre the reset orientation is empty: the tracker holds the angles at 0.
    const auto ones = frontSource (512);
    run (*p, ones);
    EXPECT_FLOAT_EQ (rawValue (*p, "yaw"), 0.0f);

    // Re-centre at a yaw of -10 (the last report), then the head turns to -40: the field
    // turns the other way, by 30 degrees.
    p->recentreTracker();
    bus->queue (FakeHidBackend::report (trackerValueFor (40), 0, 0));
    run (*p, ones);
    EXPECT_NEAR (rawValue (*p, "yaw"), 30.0f, 0.051f);
    EXPECT_NEAR (rawValue (*p, "pitch"), 0.0f, 0.051f);

    const auto out = run (*p, ones);
    // The expected gains use the stored yaw and not a plain 30, because the step rounding could
    // otherwise exceed the much finer tolerance on the samples. No new report is queued for this
    // block, so the orientation holds and the ramp is over.
    const auto expected = rotatedFront (rawValue (*p, "yaw"), 0, 0);
    for (int ch = 0; ch < 16; ++ch)
        EXPECT_NEAR (out.getSample (ch, 300), expected[(size_t) ch], 5.0e-5) << ch;

    // Re-centred at the tracker's zero, the head pitched by -20 degrees: the field
    // pitches by +20.
    bus->queue (FakeHidBackend::report (0, 0, 0));
    // The zero report has to be queued before this call, which takes it as the new reference.
    // Queued afterwards, the old reference at -10 would still count and the yaw below would not be
    // 0.
    p->recentreTracker();
    bus->queue (FakeHidBackend::report (0, trackerValueFor (20), 0));
    run (*p, ones);
    EXPECT_NEAR (rawValue (*p, "yaw"), 0.0f, 0.051f);
    EXPECT_NEAR (rawValue (*p, "pitch"), 20.0f, 0.051f);
}

TEST (FieldTurnTracker, WithTheConnectionOffAConnectedTrackerDrivesNothing)
{
    auto bus = std::make_shared<FakeHidBackend>();
    bus->addDevice (1, 2, L"EDTracker");
    auto p = std::make_unique<FieldTurnAudioProcessor> (bus);
    ASSERT_TRUE (p->trackerConnected.load());

    // Re-centred at the tracker's zero, the head then held at a yaw of -40 for good: a
    // tracker in charge would turn the field by +40.
    bus->queue (FakeHidBackend::report (0, 0, 0));
    // The gap ends the read after the zero report. The endless report of 40 is added only after
    // the re-centre, so it cannot become the reference itself.
    bus->queueGap();
    p->recentreTracker();
    bus->repeatForever (FakeHidBackend::report (trackerValueFor (40), 0, 0));

    setParameter (*p, "enableConnection", 0.0f);
    // Eight sub-blocks give the processor eight places in a block where it could wrongly read the
    // tracker.
    setParameter (*p, "updateRate", 3.0f);
    const float yaw = 25.0f, pitch = -10.0f, roll = 5.0f;
    // Kept as a function because the angles are needed twice: the tracker overwrites the
    // parameters while it is in charge.
    const auto setUserAngles = [&]
    {
        setParameter (*p, "yaw", yaw);
        setParameter (*p, "pitch", pitch);
        setParameter (*p, "roll", roll);
    };
    setUserAngles();

    const auto signal = Signals::noise (1, 512, 0.5f, 8);
    const auto input = frontSource (512, &signal);

    const auto expectDrivenByTheUserOnly = [&] (const char* when)
    {
        // Counting reads is stricter than looking at the angles: the device must not even be
        // polled. Three blocks let ramps run out before the fourth is compared sample by sample.
        const int readsBefore = bus->reads();
        for (int b = 0; b < 3; ++b)
            run (*p, input);
        const auto out = run (*p, input);

        EXPECT_EQ (bus->reads(), readsBefore) << when;
        EXPECT_FALSE (p->trackerActive.load()) << when;
        // Connected and active are separate: the device is still open, it just does not drive the
        // angles.
        EXPECT_TRUE (p->trackerConnected.load()) << when;
        EXPECT_FLOAT_EQ (rawValue (*p, "yaw"), yaw) << when;
        EXPECT_FLOAT_EQ (rawValue (*p, "pitch"), pitch) << when;
        EXPECT_FLOAT_EQ (rawValue (*p, "roll"), roll) << when;

        const auto expected = rotatedFront (yaw, pitch, roll);
        for (int ch = 0; ch < 16; ++ch)
            for (int j = 0; j < 512; ++j)
                ASSERT_NEAR (out.getSample (ch, j), expected[(size_t) ch] * signal.getSample (0, j), 5.0e-5)
                    << when << ", channel " << ch << " sample " << j;
    };

    const int readsBeforePrepare = bus->reads();
    p->setRateAndBufferSizeDetails (sampleRate, 512);
    p->prepareToPlay (sampleRate, 512);
    EXPECT_EQ (bus->reads(), readsBeforePrepare) << "prepared with the connection off";
    expectDrivenByTheUserOnly ("connection off from the start");

    // The same tracker does take over once the connection is allowed ...
    setParameter (*p, "enableConnection", 1.0f);
    // One block is enough for the tracker to take over. Pitch falls from the user's -10 to 0,
    // since the tracker sets the whole orientation and not just the yaw that moved.
    run (*p, input);
    EXPECT_TRUE (p->trackerActive.load());
    EXPECT_NEAR (rawValue (*p, "yaw"), 40.0f, 0.051f);
    EXPECT_NEAR (rawValue (*p, "pitch"), 0.0f, 0.051f);

    // ... and lets go of the angles as soon as it is switched off again.
    setParameter (*p, "enableConnection", 0.0f);
    setUserAngles();
    expectDrivenByTheUserOnly ("connection switched off while running");
}

TEST (FieldTurnTracker, SubBlocksTakeTheTrackerAnglesInTurn)
{
    auto bus = std::make_shared<FakeHidBackend>();
    bus->addDevice (1, 2, L"EDTracker");
    auto p = std::make_unique<FieldTurnAudioProcessor> (bus);
    setParameter (*p, "enableConnection", 1.0f);
    // 2^2 = 4 sub-blocks, so a block of 400 samples is cut into four of 100.
    setParameter (*p, "updateRate", 2.0f);
    p->setRateAndBufferSizeDetails (sampleRate, 400);
    p->prepareToPlay (sampleRate, 400);
    p->recentreTracker();  // at the tracker's zero

    const auto ones = frontSource (400);
    // This block settles the angles at the tracker's zero, so the ramps below start from 0.
    run (*p, ones);

    // One new report for each of the four 100-sample sub-blocks (a gap after each makes
    // the read stop there). A head turn of -y turns the field by +y.
    const double yaws[] = { 5, 20, 45, 90 };
    for (double y : yaws)
    {
        bus->queue (FakeHidBackend::report (trackerValueFor (y), 0, 0));
        bus->queueGap();
    }

    const auto out = run (*p, ones);
    double previous = 0.0;
    for (int s = 0; s < 4; ++s)
    {
        // A sub-block reads its report first and then ramps towards it. Samples 100 to 199 thus go
        // from 5 to 20 degrees, and the turn to 90 is complete only at the end of the block.
        // Reading just the newest report would give one ramp to 90.
        const auto a = rotatedFront (previous, 0, 0), z = rotatedFront (yaws[s], 0, 0);
        for (int j = 0; j < 100; j += 3)
            for (int ch = 0; ch < 16; ++ch)
                ASSERT_NEAR (out.getSample (ch, s * 100 + j), a[(size_t) ch] + (z[(size_t) ch] - a[(size_t) ch]) * j / 100.0, 5.0e-5)
                    << "sub-block " << s << " sample " << j << " channel " << ch;
        previous = yaws[s];
    }
    EXPECT_NEAR (rawValue (*p, "yaw"), 90.0f, 1.0e-4f);
}

TEST (FieldTurnTracker, AnUnpluggedTrackerHandsOverToTheMicroMovements)
{
    auto bus = std::make_shared<FakeHidBackend>();
    bus->addDevice (1, 2, L"EDTracker");
    auto p = std::make_unique<FieldTurnAudioProcessor> (bus);
    setParameter (*p, "enableConnection", 1.0f);
    // Micro movements are asked for from the start, so the test can show both that the tracker
    // holds them back and that they begin without any further setting.
    setParameter (*p, "microMovements", 3.0f);
    setParameter (*p, "yaw", 15.0f);
    p->setRateAndBufferSizeDetails (sampleRate, 256);
    p->prepareToPlay (sampleRate, 256);
    p->recentreTracker();
    bus->queue (FakeHidBackend::report (trackerValueFor (25), 0, 0));

    const auto ones = frontSource (256);
    run (*p, ones);
    EXPECT_NEAR (rawValue (*p, "yaw"), 25.0f, 0.051f);
    EXPECT_FALSE (p->microMovementsActive.load()) << "the tracker takes precedence";

    bus->unplug();
    // The read fails during this block. The connection has to show as lost straight away, while
    // the angles keep the tracker's last values and do not jump back to the user's 15.
    run (*p, ones);
    EXPECT_FALSE (p->trackerConnected.load());
    EXPECT_NEAR (rawValue (*p, "yaw"), 25.0f, 0.051f) << "the angles keep their values";

    // The change of driver is asserted after one more block, the first to start without a
    // connected tracker.
    run (*p, ones);
    EXPECT_FALSE (p->trackerActive.load());
    EXPECT_TRUE (p->microMovementsActive.load());
    const int readsAfterUnplug = bus->reads();
    run (*p, ones);
    EXPECT_EQ (bus->reads(), readsAfterUnplug) << "the failed tracker is not read again";
}

//==============================================================================
TEST (FieldTurnRealtime, ProcessBlockAllocatesNothingWithTrackerMicroMovementsAndChangingAngles)
{
    auto bus = std::make_shared<FakeHidBackend>();
    bus->addDevice (1, 2, L"EDTracker");
    bus->repeatForever (FakeHidBackend::report (trackerValueFor (33), trackerValueFor (350), 7));

    // Two passes are needed because a tracker in charge keeps the micro movements off; one pass
    // could not cover both paths.
    for (const bool tracking : { true, false })
    {
        auto p = std::make_unique<FieldTurnAudioProcessor> (bus);
        setParameter (*p, "enableConnection", tracking ? 1.0f : 0.0f);
        setParameter (*p, "microMovements", 10.0f);
        setParameter (*p, "updateRate", 3.0f);
        p->setRateAndBufferSizeDetails (sampleRate, 512);
        p->prepareToPlay (sampleRate, 512);
        p->recentreTracker();

        auto buffer = Signals::noise (16, 512);
        juce::AudioBuffer<float> longer (16, 3 * 512 + 5);
        longer.clear();
        juce::MidiBuffer midi;
        // Buffers are made and one block is processed before the counter exists, so what is
        // allocated for setup is not held against processBlock.
        p->processBlock (buffer, midi);

        AllocationCounter counter;
        for (int b = 0; b < 20; ++b)
        {
            setParameter (*p, "pitch", (float) b);
            // The block refers to the memory of the existing buffer and owns no samples. A length
            // of 317 does not divide by 8, so the sub-blocks come out uneven: seven of 39 and one
            // of 44. The pitch changes on each pass, which forces a new rotation.
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 16, b % 2 == 0 ? 512 : 317);
            p->processBlock (block, midi);
        }
        // 3 * 512 + 5 = 1541 samples, over three times the size given to prepareToPlay. The
        // processor must cope without growing its buffers on the audio thread.
        p->processBlock (longer, midi);  // longer than announced

        EXPECT_EQ (counter.count(), 0u) << (tracking ? "tracker" : "micro movements");
    }
}

TEST (FieldTurnRealtime, OutputDoesNotDependOnHowTheHostCutsBlocks)
{
    const auto input = Signals::noise (16, 4000, 0.5f, 5);

    BlockSizeDriver::Options options;
    options.announcedBlockSize = 256;
    // The function hands out a new processor for each run, so no state passes from one way of
    // cutting to the next. The angles are set before it is prepared and then stay put: a change
    // during the run would ramp over one block, and the output would depend on the block length.
    BlockSizeDriver::checkBlockSizes ([]
    {
        auto p = std::make_unique<FieldTurnAudioProcessor> (std::make_shared<FakeHidBackend>());
        setParameter (*p, "yaw", 40.0f);
        setParameter (*p, "pitch", -20.0f);
        setParameter (*p, "rollFlip", 1.0f);
        setParameter (*p, "roll", 10.0f);
        return std::unique_ptr<juce::AudioProcessor> (std::move (p));
    }, input, options);
}

TEST (FieldTurnRealtime, AwkwardBlocksWithMicroMovementsStayFinite)
{
    // Micro movements depend on where blocks fall, so only finiteness is checked.
    const auto input = Signals::noise (16, 6000, 0.5f, 6);

    // These stand for 1, 8 and 512 sub-blocks. With the last, blocks shorter than 512 samples give
    // empty sub-blocks, where a ramp divided by its length could turn into a NaN.
    for (const float rate : { 0.0f, 3.0f, 9.0f })
    {
        FieldTurnAudioProcessor p (std::make_shared<FakeHidBackend>());
        setParameter (p, "microMovements", 10.0f);
        setParameter (p, "updateRate", rate);
        const auto out = BlockSizeDriver::process (p, input, BlockSizeDriver::awkwardBlockSizes (256), 256);

        for (int ch = 0; ch < 16; ++ch)
            for (int j = 0; j < out.getNumSamples(); ++j)
                ASSERT_TRUE (std::isfinite (out.getSample (ch, j))) << "rate " << rate << " channel " << ch << " sample " << j;
    }
}

TEST (FieldTurnRealtime, NotANumberInputDoesNoLastingDamage)
{
    auto p = makePrepared (128);
    setParameter (*p, "yaw", 90.0f);
    const auto ones = frontSource (128);
    run (*p, ones);

    // The bad values go into a copy, so the same valid block can be used before and after them.
    auto poisoned = ones;
    poisoned.setSample (3, 10, std::numeric_limits<float>::quiet_NaN());
    poisoned.setSample (0, 20, std::numeric_limits<float>::infinity());
    poisoned.setSample (5, 30, 1.0e-40f);  // denormal
    run (*p, poisoned);

    // The poisoned block's own output is not judged. The one after it must be right from sample 0
    // on all 16 channels, which fails if a NaN or infinity stays behind in anything the processor
    // keeps between blocks.
    const auto out = run (*p, ones);
    const auto expected = rotatedFront (90, 0, 0);
    for (int ch = 0; ch < 16; ++ch)
        for (int j = 0; j < 128; ++j)
            ASSERT_NEAR (out.getSample (ch, j), expected[(size_t) ch], 5.0e-5) << ch;
}

TEST (FieldTurnRealtime, DoublePrecisionBlocksRotateLikeFloatOnes)
{
    auto p = makePrepared (256);
    setParameter (*p, "yaw", -70.0f);
    setParameter (*p, "roll", 30.0f);

    const auto ones = frontSource (256);
    // The float call completes the ramp, so the double block that follows is steady. It also shows
    // that both versions share one set of angles, since a separate state would start the ramp
    // again.
    run (*p, ones);
    juce::AudioBuffer<double> buffer (16, 256);
    for (int ch = 0; ch < 16; ++ch)
        for (int j = 0; j < 256; ++j)
            buffer.setSample (ch, j, ones.getSample (ch, j));

    juce::MidiBuffer midi;
    // The buffer type selects the double overload. The tolerance is the one used for float blocks,
    // so no extra precision is asked of it.
    p->processBlock (buffer, midi);

    const auto expected = rotatedFront (-70, 0, 30);
    for (int ch = 0; ch < 16; ++ch)
        EXPECT_NEAR (buffer.getSample (ch, 100), expected[(size_t) ch], 5.0e-5) << ch;
}

TEST (FieldTurnRealtime, BlockSettingsFlagRisesOnlyWhenBlockSizeOrRateChange)
{
    FieldTurnAudioProcessor p (std::make_shared<FakeHidBackend>());
    p.prepareToPlay (48000.0, 512);
    // The first prepareToPlay may raise the flag, so the test lowers it by hand. After that a
    // raised flag can only come from the calls below.
    p.blockSettingsChanged = false;

    p.prepareToPlay (48000.0, 512);
    EXPECT_FALSE (p.blockSettingsChanged.load());
    p.prepareToPlay (48000.0, 256);
    EXPECT_TRUE (p.blockSettingsChanged.load());
    EXPECT_EQ (p.currentBlockSize.load(), 256);

    // Lowered again so that the change of rate is seen by itself; the flag left by the change of
    // block size would hide it.
    p.blockSettingsChanged = false;
    p.prepareToPlay (44100.0, 256);
    EXPECT_TRUE (p.blockSettingsChanged.load());
    EXPECT_EQ (p.currentSampleRate.load(), 44100.0);
}
