// The head-tracker reader against a scripted HID bus, and once against the real hidapi
// (no tracker is attached on the test machines).
#include "FieldTurnTestSupport.h"
#include "hid_juce.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
    // The bus is shared, so a test can go on scripting it and checking its counters while a reader
    // holds it too, and after that reader is destroyed. The keyboard comes first in the list, so a
    // start that simply took the first device would open the wrong ids.
    std::shared_ptr<FakeHidBackend> busWithTracker()
    {
        auto bus = std::make_shared<FakeHidBackend>();
        bus->addDevice (0x1234, 0x0001, L"Keyboard");
        bus->addDevice (0x2341, 0x8036, L"EDTracker EDTracker2");
        return bus;
    }
}

TEST (HeadTrackerReport, DecodesLittleEndianValuesIntoNegatedHalfTurnAngles)
{
    // The degrees column is worked out by hand and checks the formula in the loop below, so that a
    // mistake in that formula cannot quietly agree with the same mistake in the decoder.
    struct Case { std::uint8_t low, high; double degrees; };
    const Case cases[] = {
        { 0x00, 0x00, -0.0 },
        { 0xff, 0xff, -0.0 },
        { 0x00, 0x40, -90.0014 },    // 16384 / 65535 * 360
        { 0x00, 0x80, 179.9973 },    // 32768: past 180, so 360 less, negated
        { 0xff, 0x7f, -179.9973 },   // 32767: just below half a turn
        { 0x01, 0x00, -0.0054932 },  // the low byte comes first
    };

    for (const auto& c : cases)
    {
        // For bytes 0x00, 0x80 this gives 32768, which scales to 180.0027 degrees; that is past
        // half a turn, so 360 comes off to leave -179.9973, and the negation yields 179.9973.
        const auto u = (double) (c.low | (c.high << 8));
        double expected = u / 65535.0 * 360.0;
        if (expected > 180.0)
            expected -= 360.0;
        expected = -expected;
        ASSERT_NEAR (expected, c.degrees, 1.0e-4) << "the table itself";

        const float angle = hid_juce::decodeAngle (c.low, c.high);
        // One raw step is about 0.0055 degrees, so this tolerance absorbs float rounding but still
        // catches a value that is off by one.
        EXPECT_NEAR (angle, expected, 2.0e-4) << (int) c.low << " " << (int) c.high;
    }

    // The sign bit is tested directly because -0 and 0 compare equal, so the comparisons above
    // cannot tell them apart.
    EXPECT_TRUE (std::signbit (hid_juce::decodeAngle (0, 0))) << "0 gives -0";
    EXPECT_TRUE (std::signbit (hid_juce::decodeAngle (0xff, 0xff))) << "65535 gives -0";
}

TEST (HeadTracker, OpensTheLastMatchingDeviceByCaseSensitiveProductString)
{
    auto bus = std::make_shared<FakeHidBackend>();
    bus->addDevice (1, 1, L"EDTracker Pro");
    bus->addDevice (2, 2, std::nullopt);         // no product string
    bus->addDevice (3, 3, L"edtracker lowercase");
    bus->addDevice (4, 4, L"My EDTracker");      // the last match wins
    bus->addDevice (5, 5, L"Mouse");

    hid_juce reader ("EDTracker", bus);
    EXPECT_TRUE (reader.startEdTracker());
    EXPECT_EQ (bus->lastOpened(), (std::pair<std::uint16_t, std::uint16_t> (4, 4)));
    EXPECT_EQ (reader.productName, "My EDTracker");
    // The fake adds one per open and takes one off per close, so a device left open by the second
    // start would make the later count 2.
    EXPECT_EQ (bus->openDevices(), 1);

    // A second start closes the device the first one opened.
    EXPECT_TRUE (reader.startEdTracker());
    EXPECT_EQ (bus->openDevices(), 1);

    auto lowerOnly = std::make_shared<FakeHidBackend>();
    lowerOnly->addDevice (3, 3, L"edtracker");
    hid_juce other ("EDTracker", lowerOnly);
    testing::internal::CaptureStdout();
    EXPECT_FALSE (other.startEdTracker());
    EXPECT_EQ (testing::internal::GetCapturedStdout(), "no EDTracker connected");
    EXPECT_EQ (lowerOnly->openDevices(), 0);
}

TEST (HeadTracker, ReadsTakeTheNewestCompleteReportAndKeepAnglesWhenNoneWaits)
{
    auto bus = busWithTracker();
    hid_juce reader ("EDTracker", bus);
    ASSERT_TRUE (reader.startEdTracker());

    // Nothing queued yet: valid, angles 0.
    EXPECT_EQ (reader.getEdTrackerOrientation(), 0);
    EXPECT_EQ (reader.trackerYaw.load(), 0.0f);

    // A backlog: the newest complete report counts, short ones are ignored.
    bus->queue (FakeHidBackend::report (0x4000, 0, 0));
    bus->queue (FakeHidBackend::report (0x2000, 0x1000, 0x0800));
    // Six bytes end at index 5, the low byte of the third value, whose high byte at index 6 is cut
    // off. Had this report been accepted, the yaw would be about -157.5 instead of -45.
    bus->queue (FakeHidBackend::report (0x7000, 0x7000, 0x7000, 6));  // one byte short
    EXPECT_EQ (reader.getEdTrackerOrientation(), 0);
    // The three queued values differ from each other, so angles stored under the wrong axis would
    // fail here.
    EXPECT_NEAR (reader.trackerYaw.load(), -(0x2000 / 65535.0 * 360.0), 1.0e-3);
    EXPECT_NEAR (reader.trackerPitch.load(), -(0x1000 / 65535.0 * 360.0), 1.0e-3);
    EXPECT_NEAR (reader.trackerRoll.load(), -(0x0800 / 65535.0 * 360.0), 1.0e-3);

    // Only short reports: the angles stay.
    bus->queue (FakeHidBackend::report (0x7000, 0x7000, 0x7000, 3));
    EXPECT_EQ (reader.getEdTrackerOrientation(), 0);
    EXPECT_NEAR (reader.trackerYaw.load(), -(0x2000 / 65535.0 * 360.0), 1.0e-3);

    // Nothing waiting: the angles stay.
    EXPECT_EQ (reader.getEdTrackerOrientation(), 0);
    EXPECT_NEAR (reader.trackerPitch.load(), -(0x1000 / 65535.0 * 360.0), 1.0e-3);
}

TEST (HeadTracker, ADeviceThatNeverStopsReportingCostsABoundedNumberOfReads)
{
    auto bus = busWithTracker();
    hid_juce reader ("EDTracker", bus);
    ASSERT_TRUE (reader.startEdTracker());
    bus->repeatForever (FakeHidBackend::report (0x4000, 0, 0));

    EXPECT_EQ (reader.getEdTrackerOrientation(), 0);
    // The counter runs from the creation of the bus, so the equality also requires that starting
    // the tracker reads nothing.
    EXPECT_EQ (bus->reads(), hid_juce::maxReportsPerRead);
    EXPECT_NEAR (reader.trackerYaw.load(), -90.0014, 1.0e-3);
}

TEST (HeadTracker, UnpluggedDeviceFailsReadsAndLaterStartsUntilItIsBack)
{
    auto bus = busWithTracker();
    hid_juce reader ("EDTracker", bus);
    ASSERT_TRUE (reader.startEdTracker());
    // A non-zero angle has to be in place before the unplugging, or "unchanged" could not be told
    // from "reset to 0".
    bus->queue (FakeHidBackend::report (0x4000, 0, 0));
    ASSERT_EQ (reader.getEdTrackerOrientation(), 0);

    bus->unplug();
    // The list stays empty for the rest of the test, so the successful start after plugging back
    // in cannot come from a new search and has to use the remembered ids.
    bus->removeAllDevices();
    EXPECT_EQ (reader.getEdTrackerOrientation(), -1);
    EXPECT_NEAR (reader.trackerYaw.load(), -90.0014, 1.0e-3) << "angles unchanged";

    // The remembered ids are tried again and fail while the tracker is away.
    testing::internal::CaptureStdout();
    EXPECT_FALSE (reader.startEdTracker());
    EXPECT_EQ (testing::internal::GetCapturedStdout(), "unable to open device\n");
    EXPECT_EQ (reader.getEdTrackerOrientation(), -1) << "no device open";

    bus->plugBackIn();
    EXPECT_TRUE (reader.startEdTracker());
    EXPECT_EQ (reader.getEdTrackerOrientation(), 0);
}

TEST (HeadTracker, OpenFailureReportsFalseAndLeavesNoDevice)
{
    auto bus = busWithTracker();
    bus->setOpenSucceeds (false);
    hid_juce reader ("EDTracker", bus);

    testing::internal::CaptureStdout();
    EXPECT_FALSE (reader.startEdTracker());
    EXPECT_EQ (testing::internal::GetCapturedStdout(), "unable to open device\n");
    // The search did match a device, so this flag stays true although opening failed; it does not
    // mean that a device is open.
    EXPECT_TRUE (reader.deviceFound);
    EXPECT_EQ (reader.getEdTrackerOrientation(), -1);
}

TEST (HeadTracker, LibraryIsShutDownOnlyWhenItsLastUserGoes)
{
    auto bus = busWithTracker();
    {
        auto first = std::make_unique<hid_juce> ("EDTracker", bus);
        auto second = std::make_unique<hid_juce> ("EDTracker", bus);
        ASSERT_TRUE (first->startEdTracker());
        ASSERT_TRUE (second->startEdTracker());
        EXPECT_EQ (bus->inits(), 1);

        // Destroying the first reader closes its own device, taking the open count from 2 to 1,
        // while the library stays up.
        first.reset();
        EXPECT_EQ (bus->exits(), 0) << "the second reader still uses the library";
        EXPECT_EQ (bus->openDevices(), 1);
        bus->queue (FakeHidBackend::report (0x4000, 0, 0));
        EXPECT_EQ (second->getEdTrackerOrientation(), 0);
    }

    // Leaving the block destroyed the second reader, the last user, so the shut-down happens
    // exactly once.
    EXPECT_EQ (bus->exits(), 1);
    EXPECT_EQ (bus->openDevices(), 0);
}

TEST (HeadTrackerThread, AudioReadSkipsWhileTheMessageThreadHoldsTheDevice)
{
    auto bus = busWithTracker();
    hid_juce reader ("EDTracker", bus);
    ASSERT_TRUE (reader.startEdTracker());
    bus->queue (FakeHidBackend::report (0x4000, 0, 0));

    // Hold a message-thread read inside the backend until the audio read has run.
    std::atomic<bool> inRead { false }, release { false };
    // The fake runs this hook before taking its own lock, which is why bus->reads() can be called
    // below while a read is held. The hook itself is unguarded, so it is set before the thread
    // starts and cleared after the join.
    bus->duringRead = [&]
    {
        inRead = true;
        while (! release.load())
            std::this_thread::yield();
    };

    std::thread messageThread ([&] { reader.readOrientationWaiting(); });
    // Once the flag is up, the other thread is inside the backend's read, so the call below is
    // certain to overlap it.
    while (! inRead.load())
        std::this_thread::yield();

    // Does not wait, does not read, reports the angles as still valid.
    const int readsBefore = bus->reads();
    // If this call did reach the backend, it would spin in the hook for good, since release is
    // still false.
    EXPECT_EQ (reader.getEdTrackerOrientation(), 0);
    EXPECT_EQ (bus->reads(), readsBefore);

    // This has to come before the join, which would otherwise wait for a thread that cannot
    // finish.
    release = true;
    messageThread.join();
    bus->duringRead = nullptr;
    // The queued report was still there for the held read, so the yaw comes from the message
    // thread's call.
    EXPECT_NEAR (reader.trackerYaw.load(), -90.0014, 1.0e-3);
}

TEST (HeadTrackerSmoke, RealHidapiWithoutATrackerStartsNothing)
{
    hid_juce reader ("EDTracker");

    testing::internal::CaptureStdout();
    const bool started = reader.startEdTracker();
    const auto output = testing::internal::GetCapturedStdout();

    if (started)
        GTEST_SKIP() << "an EDTracker is attached to this machine";

    EXPECT_EQ (output, "no EDTracker connected");
    EXPECT_EQ (reader.getEdTrackerOrientation(), -1);

    // Several readers come and go in one process without tearing hidapi down under the
    // others.
    const int users = systemHidBackend()->getNumUsers();
    {
        hid_juce another ("EDTracker");
        // The system backend is shared across the process, so the count is compared with the one
        // taken just before rather than with a fixed number.
        EXPECT_EQ (systemHidBackend()->getNumUsers(), users + 1);
    }
    EXPECT_EQ (systemHidBackend()->getNumUsers(), users);
}
