// OSC input: the message rules as pure functions, then over real UDP on 127.0.0.1 with
// liblo's oscsend and with packets built by hand (bundles, malformed data).
#include "FieldTurnTestSupport.h"

#include "AmbisonicsBase.h"
#include "ReferenceRotation.h"
#include "ReferenceSphericalHarmonics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
    // Both constants go in as arguments. A non-finite value counts as no value for its own angle
    // and does not spoil its neighbours: /ypr with inf, 20, -inf is expected to set the pitch to
    // 20 and leave yaw and roll unset.
    constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();

    /** A processor listening on a port the system chose. */
    struct Listening
    {
        // Port 0 keeps tests that run at the same time from fighting over one number. The port is
        // known only after the bind, so it is read second. A fatal ASSERT cannot be used in a
        // constructor because it returns from the function, hence EXPECT.
        Listening()
        {
            EXPECT_TRUE (processor.oscConnect (0));
            port = processor.getOscPort();
        }

        FieldTurnAudioProcessor processor { std::make_shared<FakeHidBackend>() };
        int port = 0;
    };

    /** Sends a marker that sets roll to `value` and waits until it arrived: every packet
        sent before it has then been handled. */
    void sync (Listening& l, float value)
    {
        // The marker must differ from the roll in force, or the wait ends before the packet
        // arrives, and it must lie in [-180, 180), or wrapping turns it into another number and
        // the wait runs out. A failed ASSERT here leaves this helper but not the test that called
        // it.
        Osc::sendRaw (l.port, Osc::message ("/roll", { value }));
        ASSERT_TRUE (waitForValue (l.processor, "roll", value)) << "marker " << value << " did not arrive";
    }
}

//==============================================================================
TEST (OscAngles, WrapIntoMinus180To180)
{
    // The range is half open: 180 becomes -180, and 540 - 360 = 180 becomes -180 too. The last
    // rows sit one float step or so from the edge. Near 360 floats are about 0.00003 apart, so a
    // wrap that adds 360 to a tiny negative number can round up to the full 360 and end at 180,
    // outside the range.
    const std::pair<float, float> cases[] = {
        { 0.0f, 0.0f }, { 180.0f, -180.0f }, { -180.0f, -180.0f }, { 540.0f, -180.0f }, { 359.5f, -0.5f },
        { 200.0f, -160.0f }, { -190.0f, 170.0f }, { 10.0f, 10.0f }, { -720.25f, -0.25f }, { 179.75f, 179.75f },
        { -180.00001f, 179.99998f }, { 179.99998f, 179.99998f }, { 540.00006f, -179.99994f }, { -540.00006f, 179.99994f },
    };

    for (const auto& [in, out] : cases)
    {
        const auto wrapped = OscInput::wrapAngle (in);
        EXPECT_NEAR (wrapped, out, 1.0e-4f) << in;
        // The tolerance above would accept 180 where 179.99998 is expected, so the half-open range
        // is checked separately.
        EXPECT_TRUE (wrapped >= -180.0f && wrapped < 180.0f) << in << " gives " << wrapped;
    }
}

TEST (OscAngles, MessagesSetTheAnglesTheirAddressAndArgumentsName)
{
    using juce::OSCMessage;
    // An empty optional means that the message must leave that angle unset, which is different
    // from setting it to 0.
    struct Case { const char* what; OSCMessage message; std::optional<float> yaw, pitch, roll; };
    // The rows fix the order of the rules. Letter case and leading path parts do not matter. A ypr
    // address needs three floats; failing that, the single words are tried, so /yprpitch with one
    // float sets the pitch while /ypr with one float sets nothing. Yaw is tried before pitch and
    // pitch before roll. Integers and strings are not converted, and a single-angle address takes
    // exactly one float.
    const Case cases[] = {
        { "ypr with three floats", OSCMessage ("/head/ypr", 10.0f, 200.0f, -190.0f), 10.0f, -160.0f, 170.0f },
        { "YPR in capitals", OSCMessage ("/YPR", 1.0f, 2.0f, 3.0f), 1.0f, 2.0f, 3.0f },
        { "ypr with an int32", OSCMessage ("/ypr", 1.0f, (juce::int32) 2, 3.0f), {}, {}, {} },
        { "ypr with one float names no angle", OSCMessage ("/ypr", 5.0f), {}, {}, {} },
        { "ypr with one float and a word", OSCMessage ("/yprpitch", 5.0f), {}, 5.0f, {} },
        { "YAW", OSCMessage ("/YAW", 45.0f), 45.0f, {}, {} },
        { "rollyaw: yaw is tested first", OSCMessage ("/rollyaw", 12.0f), 12.0f, {}, {} },
        { "pitchroll", OSCMessage ("/x/pitchroll", -30.0f), {}, -30.0f, {} },
        { "roll", OSCMessage ("/roll", 181.0f), {}, {}, -179.0f },
        { "pitch with an int32", OSCMessage ("/pitch", (juce::int32) 5), {}, {}, {} },
        { "yaw with two floats", OSCMessage ("/yaw", 1.0f, 2.0f), {}, {}, {} },
        { "yaw with a string", OSCMessage ("/yaw", juce::String ("10")), {}, {}, {} },
        { "other address", OSCMessage ("/azimuth", 10.0f), {}, {}, {} },
        { "NaN yaw", OSCMessage ("/yaw", notANumber), {}, {}, {} },
        { "ypr with infinities", OSCMessage ("/ypr", inf, 20.0f, -inf), {}, 20.0f, {} },
    };

    for (const auto& c : cases)
    {
        const auto angles = OscInput::anglesFromMessage (c.message);
        // Presence is compared first and the values only where both sides have one, so a wrong
        // result is reported without reading an empty optional.
        EXPECT_EQ (angles.yaw.has_value(), c.yaw.has_value()) << c.what;
        EXPECT_EQ (angles.pitch.has_value(), c.pitch.has_value()) << c.what;
        EXPECT_EQ (angles.roll.has_value(), c.roll.has_value()) << c.what;
        if (angles.yaw && c.yaw) EXPECT_NEAR (*angles.yaw, *c.yaw, 1.0e-4f) << c.what;
        if (angles.pitch && c.pitch) EXPECT_NEAR (*angles.pitch, *c.pitch, 1.0e-4f) << c.what;
        if (angles.roll && c.roll) EXPECT_NEAR (*angles.roll, *c.roll, 1.0e-4f) << c.what;
    }
}

//==============================================================================
TEST (OscConnection, PortsOutsideTheRangeFailAndPortZeroLetsTheSystemChoose)
{
    FieldTurnAudioProcessor p (std::make_shared<FakeHidBackend>());
    // UDP ports end at 65535, so 70000 and -1 must be refused before anything is bound or stored.
    // The property then still holds its default, which shows that a failed attempt does not leak
    // into the saved state.
    EXPECT_FALSE (p.oscConnect (70000));
    EXPECT_FALSE (p.oscConnect (-1));
    EXPECT_FALSE (p.isOscReceiverBound());
    EXPECT_EQ ((int) p.getParameters().state.getProperty ("oscPortNumber"), 9001) << "unchanged by a failure";

    EXPECT_TRUE (p.oscConnect (0));
    EXPECT_TRUE (p.isOscReceiverBound());
    EXPECT_GT (p.getOscPort(), 0);
    // The property takes the number the system gave, not the requested 0. A saved 0 would lead to
    // a different port after each restore.
    EXPECT_EQ ((int) p.getParameters().state.getProperty ("oscPortNumber"), p.getOscPort()) << "the port it got";

    p.oscDisconnect();
    EXPECT_FALSE (p.isOscReceiverBound());
}

TEST (OscReceiverThread, APortAnotherInstanceHoldsFailsAndTheHolderKeepsReceiving)
{
    Listening first;
    FieldTurnAudioProcessor second (std::make_shared<FakeHidBackend>());

    // The number comes from a processor that is still bound, so the port is certain to be taken
    // and the test does not depend on what else runs on the machine.
    EXPECT_FALSE (second.oscConnect (first.port));
    EXPECT_FALSE (second.isOscReceiverBound());

    Osc::send (first.port, "/yaw", "f", { "33" });
    EXPECT_TRUE (waitForValue (first.processor, "yaw", 33.0f));

    // Once the holder lets go, the port can be taken.
    first.processor.oscDisconnect();
    // This also shows that the earlier failure left the second processor able to connect, and that
    // disconnecting gives the port back at once.
    EXPECT_TRUE (second.oscConnect (first.port));
}

TEST (OscReceiverThread, APortTheReceiverHoldsCannotBeTakenEvenBySocketsAllowingReuse)
{
    // Two receivers that both allow address re-use may both bind one port on Linux, and
    // the later one then takes the datagrams: the receiver must not allow it.
    Listening l;
    juce::DatagramSocket reusing (false);
    // The option has to be set before the bind, since that is when the system consults it. It is
    // asserted because without it the refusal below would prove nothing about re-use.
    ASSERT_TRUE (reusing.setEnablePortReuse (true));
    EXPECT_FALSE (reusing.bindToPort (l.port));

    // The refused bind must not have disturbed the holder, so a datagram sent afterwards still has
    // to reach it.
    Osc::send (l.port, "/yaw", "f", { "21" });
    EXPECT_TRUE (waitForValue (l.processor, "yaw", 21.0f));
}

//==============================================================================
TEST (OscReceiverThread, OscsendMessagesSetWrappedAngles)
{
    Listening l;

    // Wrapping gives 200 - 360 = -160 and -190 + 360 = 170. The wait is on roll, the last
    // argument; yaw and pitch are then read without a wait of their own, so the test needs them to
    // be in place by the time roll is.
    Osc::send (l.port, "/head/ypr", "fff", { "10", "200", "-190" });
    ASSERT_TRUE (waitForValue (l.processor, "roll", 170.0f));
    EXPECT_NEAR (rawValue (l.processor, "yaw"), 10.0f, 1.0e-4f);
    EXPECT_NEAR (rawValue (l.processor, "pitch"), -160.0f, 1.0e-4f);

    Osc::send (l.port, "/YAW", "f", { "45" });
    EXPECT_TRUE (waitForValue (l.processor, "yaw", 45.0f));

    // The address holds two angle names and yaw wins, so roll has to stay at the 170 set by the
    // first message.
    Osc::send (l.port, "/rollyaw", "f", { "-12.5" });
    EXPECT_TRUE (waitForValue (l.processor, "yaw", -12.5f));
    EXPECT_NEAR (rawValue (l.processor, "roll"), 170.0f, 1.0e-4f) << "the roll is not touched";

    Osc::send (l.port, "/pitch", "f", { "359.5" });
    EXPECT_TRUE (waitForValue (l.processor, "pitch", -0.5f));

    // Changes nothing: an int32, a ypr with an int32, a ypr with one float, a NaN.
    Osc::send (l.port, "/pitch", "i", { "5" });
    Osc::send (l.port, "/ypr", "ffi", { "1", "2", "3" });
    Osc::send (l.port, "/ypr", "f", { "77" });
    Osc::send (l.port, "/yaw", "f", { "nan" });
    // That nothing changed cannot be waited for, so a marker follows the four ignored messages.
    // Roll stands at 170 here, so the wait for 1 cannot end early on an old value.
    sync (l, 1.0f);
    EXPECT_NEAR (rawValue (l.processor, "yaw"), -12.5f, 1.0e-4f);
    EXPECT_NEAR (rawValue (l.processor, "pitch"), -0.5f, 1.0e-4f);
}

TEST (OscReceiverThread, NestedBundlesApplyEveryMessageInOrder)
{
    Listening l;

    // Taken in order, the messages are yaw 15, pitch 25, yaw -60, roll 5. A receiver that handled
    // inner bundles before the messages around them would end with a yaw of 15. Roll comes last so
    // that waiting for it covers the others.
    const auto inner = Osc::bundle ({ Osc::message ("/pitch", { 25.0f }), Osc::message ("/yaw", { -60.0f }) });
    const auto outer = Osc::bundle ({ Osc::message ("/yaw", { 15.0f }), inner, Osc::message ("/roll", { 5.0f }) });
    Osc::sendRaw (l.port, outer);

    ASSERT_TRUE (waitForValue (l.processor, "roll", 5.0f));
    EXPECT_NEAR (rawValue (l.processor, "pitch"), 25.0f, 1.0e-4f);
    EXPECT_NEAR (rawValue (l.processor, "yaw"), -60.0f, 1.0e-4f) << "the nested bundle's yaw came last";
}

TEST (OscReceiverThread, DamagedDatagramsAreDroppedWholeAndTheNextMessageStillTurnsTheField)
{
    Listening l;
    auto& p = l.processor;
    // The pitch serves as a tell-tale: the good messages below set the yaw alone, so a pitch other
    // than 7 can only come from a damaged datagram.
    setParameter (p, "pitch", 7.0f);
    p.oscLogEnabled = true;

    const auto damaged = Osc::damagedDatagrams();

    for (size_t i = 0; i < damaged.size(); ++i)
    {
        SCOPED_TRACE (damaged[i].what);
        Osc::sendRaw (l.port, damaged[i].datagram);

        // The marker yaw runs from -170 (i = 0) to 160 (i = 33) and then starts again.
        // Neighbouring passes differ, so the wait cannot be satisfied by the value of the pass
        // before, and the values stay in the range that wrapping leaves alone.
        const float yaw = -170.0f + 10.0f * (float) (i % 34);
        Osc::sendRaw (l.port, Osc::message ("/yaw", { yaw }));
        ASSERT_TRUE (waitForValue (p, "yaw", yaw)) << "the receiver stopped";
        EXPECT_NEAR (rawValue (p, "pitch"), 7.0f, 1.0e-4f) << "nothing of the damaged datagram applies";

        // Only the message after it reached the log.
        std::vector<juce::OSCMessage> logged;
        // The log is read as soon as the yaw shows, so the test relies on a message being queued
        // before its angle is applied. Draining on each pass also keeps one entry from being
        // counted in the next.
        p.oscLog.drain (logged);
        EXPECT_EQ (logged.size(), 1u);
        // EXPECT does not stop the test, so the check for an empty vector has to come before
        // back(), which is undefined on one.
        EXPECT_TRUE (! logged.empty() && logged.back().getAddressPattern().toString() == "/yaw");
    }
}

TEST (OscReceiverThread, AnglesFromOscTurnTheSoundFieldAsClosedFormGainsSay)
{
    Listening l;
    auto& p = l.processor;
    p.setRateAndBufferSizeDetails (48000.0, 256);
    p.prepareToPlay (48000.0, 256);

    // The roll of 200 arrives as -160, and that wrapped value is the one used for the reference
    // rotation below.
    Osc::send (l.port, "/tracker/ypr", "fff", { "-135", "30", "200" });
    ASSERT_TRUE (waitForValue (p, "roll", -160.0f));

    std::vector<float> gains;
    AmbisonicsBase::ambiChannelsSN3D (0.0f, 0.0f, 3, gains);
    juce::AudioBuffer<float> buffer (16, 256);
    juce::MidiBuffer midi;
    // The processor works in place, so the buffer is refilled before each pass. The first block
    // ramps from the old angles to the new ones; the second is steady and is the one compared.
    for (int b = 0; b < 2; ++b)
    {
        for (int ch = 0; ch < 16; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), gains[(size_t) ch], 256);
        p.processBlock (buffer, midi);
    }

    namespace ref = ReferenceSphericalHarmonics;
    // A default Direction is the front, matching the source encoded at azimuth and elevation 0.
    // Third order gives (3 + 1) squared = 16 gains, one for each channel.
    const auto direction = ReferenceRotation::rotate (ReferenceRotation::rotation (-135, 30, -160), ref::Direction {});
    const auto expected = ref::sn3d (direction, 3);
    for (int ch = 0; ch < 16; ++ch)
        EXPECT_NEAR (buffer.getSample (ch, 200), expected[(size_t) ch], 5.0e-5) << ch;
}

//==============================================================================
TEST (OscLog, QueueHolds1023MessagesAndHandsThemOutInOrder)
{
    // 1100 pushes are 77 more than fit. The surplus has to be refused with false and must not
    // overwrite older entries, so the drained values have to be 0 to 1022.
    OscLogQueue queue;
    int accepted = 0;
    for (int i = 0; i < 1100; ++i)
        accepted += queue.push (juce::OSCMessage ("/yaw", (float) i)) ? 1 : 0;

    EXPECT_EQ (accepted, 1023);
    EXPECT_EQ (queue.getNumPending(), 1023);

    std::vector<juce::OSCMessage> taken;
    EXPECT_EQ (queue.drain (taken), 1023);
    ASSERT_EQ (taken.size(), 1023u);
    for (int i = 0; i < 1023; ++i)
        ASSERT_EQ (taken[(size_t) i][0].getFloat32(), (float) i);
    EXPECT_EQ (queue.getNumPending(), 0);

    // Wrapping round the end of the slots keeps the order.
    for (int i = 0; i < 10; ++i)
        queue.push (juce::OSCMessage ("/pitch", (juce::int32) i));
    // Cleared so that back() is the last of the ten new messages and not a leftover of the first
    // drain.
    taken.clear();
    EXPECT_EQ (queue.drain (taken), 10);
    EXPECT_EQ (taken.back()[0].getInt32(), 9);
}

TEST (OscReceiverThread, LogQueuesMessagesOnlyWhileOpenAndAFullLogStillAppliesAngles)
{
    Listening l;
    auto& p = l.processor;

    Osc::send (l.port, "/yaw", "f", { "1" });
    ASSERT_TRUE (waitForValue (p, "yaw", 1.0f));
    EXPECT_EQ (p.oscLog.getNumPending(), 0) << "log closed";

    p.oscLogEnabled = true;
    // The address names no angle, yet the message must be logged, since the log shows what arrives
    // and not just what is used. The three arguments check that string, int32 and float keep their
    // types.
    Osc::send (l.port, "/note", "sif", { "hello", "-4", "2.5" });
    Osc::send (l.port, "/yaw", "f", { "2" });
    ASSERT_TRUE (waitForValue (p, "yaw", 2.0f));

    std::vector<juce::OSCMessage> taken;
    ASSERT_EQ (p.oscLog.drain (taken), 2);
    EXPECT_EQ (taken[0].getAddressPattern().toString(), "/note");
    ASSERT_EQ (taken[0].size(), 3);
    EXPECT_EQ (taken[0][0].getString(), "hello");
    EXPECT_EQ (taken[0][1].getInt32(), -4);
    EXPECT_EQ (taken[0][2].getFloat32(), 2.5f);

    // Fill the log as a receiver would while nobody drains it.
    while (p.oscLog.push (juce::OSCMessage ("/filler"))) {}
    // This yaw finds no free slot. It must still be applied, and the count must stay at 1023, so a
    // full log neither blocks the receiver nor drops old entries to make room.
    Osc::send (l.port, "/yaw", "f", { "3" });
    EXPECT_TRUE (waitForValue (p, "yaw", 3.0f));
    EXPECT_EQ (p.oscLog.getNumPending(), 1023);
}
