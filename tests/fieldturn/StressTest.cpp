// Every thread FieldTurn meets, at once: the audio thread processes blocks while the
// message thread connects the tracker, re-centres it and drains the OSC log, an OSC
// sender streams angles over UDP to the receiver's thread, and the tracker comes and
// goes. Run under ThreadSanitizer as well (see README).
#include "FieldTurnTestSupport.h"

#include "SignalGenerators.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST (FieldTurnStress, ProcessingWhileTrackerConnectsRecentresAndOscStreams)
{
    auto bus = std::make_shared<FakeHidBackend>();
    bus->addDevice (0x2341, 0x8036, L"EDTracker EDTracker2");
    bus->repeatForever (FakeHidBackend::report (trackerValueFor (20), trackerValueFor (350), trackerValueFor (5)));

    FieldTurnAudioProcessor p (bus);
    setParameter (p, "enableConnection", 1.0f);
    setParameter (p, "updateRate", 3.0f);
    setParameter (p, "microMovements", 4.0f);
    p.setRateAndBufferSizeDetails (48000.0, 256);
    p.prepareToPlay (48000.0, 256);

    ASSERT_TRUE (p.oscConnect (0));
    const int port = p.getOscPort();
    p.oscLogEnabled = true;

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 }, sent { 0 };
    std::atomic<bool> finite { true };

    std::thread audio ([&]
    {
        auto buffer = Signals::noise (16, 256);
        juce::MidiBuffer midi;
        while (! stop.load())
        {
            p.processBlock (buffer, midi);
            for (int ch = 0; ch < 16; ++ch)
                if (! std::isfinite (buffer.getSample (ch, 255)))
                    finite = false;
            buffer.applyGain (0.5f);
            buffer.addFrom (0, 0, Signals::noise (1, 256), 0, 0, 256);
            ++blocks;
        }
    });

    std::thread sender ([&]
    {
        juce::DatagramSocket socket;
        int i = 0;
        while (! stop.load())
        {
            const float angle = (float) (i++ % 720) - 360.0f;
            const auto packet = (i % 3 == 0) ? Osc::message ("/ypr", { angle, -angle, 0.5f * angle })
                                             : Osc::message (i % 3 == 1 ? "/yaw" : "/pitch", { angle });
            socket.write ("127.0.0.1", port, packet.getData(), (int) packet.getSize());
            ++sent;
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    // The message thread: the editor's tracker buttons and log drain, and a tracker that
    // is unplugged and plugged in again (each failed start says so on standard output).
    testing::internal::CaptureStdout();
    std::vector<juce::OSCMessage> logged;
    int drained = 0;
    const auto end = juce::Time::getMillisecondCounter() + 1500;
    for (int round = 0; juce::Time::getMillisecondCounter() < end; ++round)
    {
        if (round % 7 == 3)
            bus->unplug();
        if (round % 7 == 5)
            bus->plugBackIn();

        if (! p.trackerConnected.load())
            p.connectTracker();

        p.recentreTracker();

        logged.clear();
        drained += p.oscLog.drain (logged);
        MessagePump::pumpMessages (2);
    }

    stop = true;
    audio.join();
    sender.join();
    testing::internal::GetCapturedStdout();

    EXPECT_TRUE (finite.load());
    EXPECT_GT (blocks.load(), 100);
    EXPECT_GT (sent.load(), 100);
    EXPECT_GT (drained, 0);

    for (const auto* id : { "yaw", "pitch", "roll" })
    {
        const auto value = rawValue (p, id);
        EXPECT_TRUE (value >= -180.0f && value <= 180.0f) << id << " " << value;
    }
}
