// Loads the built FieldTurn VST3 and LV2 binaries through the framework's hosting
// classes, as a host does: third order in and out, the rotation checked against
// closed-form spherical harmonics, a saved project restored into a fresh instance, damaged
// OSC datagrams over UDP, and the LV2 instance destroyed while angles stream in.
#include "BoundedChild.h"
#include "HostedPlugin.h"
#include "OscPackets.h"
#include "ReferenceRotation.h"
#include "ReferenceSphericalHarmonics.h"
#include "SignalGenerators.h"

#include "AmbisonicsBase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace
{
    using namespace HostedPlugin;

    namespace ref = ReferenceSphericalHarmonics;

    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 256;

    class FieldTurnHosting : public testing::TestWithParam<Format>
    {
    protected:
        std::unique_ptr<juce::AudioPluginInstance> load()
        {
            juce::String error;
            auto instance = loadBuilt ("FieldTurn", GetParam(), sampleRate, blockSize, error);
            EXPECT_NE (instance, nullptr) << error;
            return instance;
        }

        static void prepareThirdOrder (juce::AudioPluginInstance& instance)
        {
            HostedPlugin::prepareThirdOrder (instance, GetParam(), sampleRate, blockSize);
        }

        /** A source at the front, encoded with the foundation's gains, carrying `signal`. */
        static juce::AudioBuffer<float> frontSource (const juce::AudioBuffer<float>& signal)
        {
            std::vector<float> gains;
            AmbisonicsBase::ambiChannelsSN3D (0.0f, 0.0f, 3, gains);
            juce::AudioBuffer<float> buffer (16, signal.getNumSamples());
            for (int ch = 0; ch < 16; ++ch)
                for (int j = 0; j < signal.getNumSamples(); ++j)
                    buffer.setSample (ch, j, gains[(size_t) ch] * signal.getSample (0, j));
            return buffer;
        }

        static juce::AudioBuffer<float> process (juce::AudioPluginInstance& instance, const juce::AudioBuffer<float>& input)
        {
            juce::AudioBuffer<float> buffer (input);
            juce::MidiBuffer midi;
            instance.processBlock (buffer, midi);
            return buffer;
        }

        /** Processes `input` until the output shows `arrived` (an OSC message has reached the
            plug-in). However loaded the machine, the message arrives; the minute's bound is for
            one that never does. */
        static bool processUntil (juce::AudioPluginInstance& instance, const juce::AudioBuffer<float>& input,
                                  const std::function<bool (const juce::AudioBuffer<float>&)>& arrived)
        {
            for (const auto end = juce::Time::getMillisecondCounter() + 60000; juce::Time::getMillisecondCounter() < end;)
            {
                if (arrived (process (instance, input)))
                    return true;
                juce::Thread::sleep (2);
            }
            return false;
        }

        /** Restores a state whose only entry is the OSC port, and says whether the
            plug-in reports its receiver connected (LV2 reports after a block). */
        static bool restoreOscPort (juce::AudioPluginInstance& instance, int port)
        {
            juce::XmlElement xml ("FieldTurnParams");
            xml.setAttribute ("oscPortNumber", port);
            juce::MemoryBlock pluginState;
            juce::AudioProcessor::copyXmlToBinary (xml, pluginState);

            const auto state = hostStateCarrying (instance, GetParam(), pluginState);
            instance.setStateInformation (state.getData(), (int) state.getSize());
            process (instance, juce::AudioBuffer<float> (16, blockSize));

            auto* connected = PluginHost::findParameter (instance, "OSC Connect");
            return connected != nullptr && connected->getValue() > 0.5f;
        }
    };
}

TEST_P (FieldTurnHosting, RotatesThirdOrderAsClosedFormGainsOfTheTurnedDirectionSay)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (instance->getName(), "FieldTurn");
    if (GetParam() == Format::vst3)
        EXPECT_EQ (instance->getPluginDescription().category, "Fx|Ambisonics|Spatial");
    prepareThirdOrder (*instance);

    const float yaw = 50.0f, pitch = -30.0f, roll = 20.0f;
    set (*instance, "Yaw", yaw, -180, 180);
    set (*instance, "Pitch", pitch, -180, 180);
    set (*instance, "Roll", roll, -180, 180);
    set (*instance, "Flip Roll", 1.0f, 0, 1);

    const auto signal = Signals::noise (1, blockSize, 0.5f, 21);
    const auto input = frontSource (signal);
    for (int i = 0; i < 3; ++i)
        process (*instance, input);
    const auto output = process (*instance, input);

    const auto direction = ReferenceRotation::rotate (ReferenceRotation::rotation (yaw, pitch, -roll), ref::Direction {});
    const auto expected = ref::sn3d (direction, 3);
    for (int ch = 0; ch < 16; ++ch)
        for (int j = 0; j < blockSize; ++j)
            ASSERT_NEAR (output.getSample (ch, j), expected[(size_t) ch] * signal.getSample (0, j), 5.0e-5)
                << "channel " << ch << " sample " << j;
}

TEST_P (FieldTurnHosting, FlipsStayInForceAcrossARePrepare)
{
    // Hosts prepare again on device and block-size changes, offline renders and
    // activation: steady flipped angles must go on turning the field the flipped way,
    // from the first sample after the new prepare on.
    struct Case
    {
        float yaw, pitch, roll;
        bool flipYaw, flipPitch, flipRoll;
    };

    const Case cases[] = {
        { 30.0f, 0.0f, 0.0f, true, false, false },
        { 50.0f, -30.0f, 20.0f, true, true, true },
        { -70.0f, 40.0f, 15.0f, false, true, false },
    };

    const auto signal = Signals::noise (1, blockSize, 0.5f, 33);
    const auto input = frontSource (signal);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "yaw " << c.yaw << " pitch " << c.pitch << " roll " << c.roll
                                         << " flips " << c.flipYaw << c.flipPitch << c.flipRoll);
        auto instance = load();
        ASSERT_NE (instance, nullptr);
        prepareThirdOrder (*instance);

        set (*instance, "Yaw", c.yaw, -180, 180);
        set (*instance, "Pitch", c.pitch, -180, 180);
        set (*instance, "Roll", c.roll, -180, 180);
        set (*instance, "Flip Yaw", c.flipYaw ? 1.0f : 0.0f, 0, 1);
        set (*instance, "Flip Pitch", c.flipPitch ? 1.0f : 0.0f, 0, 1);
        set (*instance, "Flip Roll", c.flipRoll ? 1.0f : 0.0f, 0, 1);

        const auto direction = ReferenceRotation::rotate (
            ReferenceRotation::rotation (c.flipYaw ? -c.yaw : c.yaw, c.flipPitch ? -c.pitch : c.pitch, c.flipRoll ? -c.roll : c.roll),
            ref::Direction {});
        const auto gains = ref::sn3d (direction, 3);

        const auto expectFlippedRotation = [&] (const juce::AudioBuffer<float>& output, const char* when)
        {
            for (int ch = 0; ch < 16; ++ch)
                for (int j = 0; j < output.getNumSamples(); ++j)
                    ASSERT_NEAR (output.getSample (ch, j), gains[(size_t) ch] * signal.getSample (0, j), 5.0e-5)
                        << when << ", channel " << ch << " sample " << j;
        };

        for (int i = 0; i < 3; ++i)
            process (*instance, input);
        expectFlippedRotation (process (*instance, input), "before the new prepare");

        // A new block size, then the old one again.
        for (const int newBlockSize : { blockSize / 2, blockSize })
        {
            instance->releaseResources();
            instance->prepareToPlay (sampleRate, newBlockSize);

            juce::AudioBuffer<float> block (16, newBlockSize);
            for (int ch = 0; ch < 16; ++ch)
                block.copyFrom (ch, 0, input, ch, 0, newBlockSize);
            expectFlippedRotation (process (*instance, block), "after a prepare");
        }
    }
}

TEST_P (FieldTurnHosting, StateSavedByOneInstanceRestoresAnother)
{
    auto first = load();
    ASSERT_NE (first, nullptr);
    prepareThirdOrder (*first);
    set (*first, "Yaw", -100.0f, -180, 180);
    set (*first, "Pitch", 12.5f, -180, 180);
    set (*first, "Flip Yaw", 1.0f, 0, 1);
    set (*first, "Update Rate", 4.0f, 0, 9);
    set (*first, "Micro Head Movements Max Size", 0.0f, 0, 10);

    const auto input = frontSource (Signals::sines (1, blockSize));
    for (int i = 0; i < 3; ++i)
        process (*first, input);
    const auto expected = process (*first, input);

    juce::MemoryBlock state;
    first->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    auto second = load();
    ASSERT_NE (second, nullptr);
    prepareThirdOrder (*second);
    second->setStateInformation (state.getData(), (int) state.getSize());

    for (int i = 0; i < 3; ++i)
        process (*second, input);
    const auto restored = process (*second, input);

    for (const auto* name : { "Yaw", "Pitch", "Roll", "Flip Yaw", "Update Rate", "Enable Tracker Connection" })
        EXPECT_NEAR (PluginHost::findParameter (*second, name)->getValue(),
                     PluginHost::findParameter (*first, name)->getValue(), 1.0e-6) << name;

    for (int ch = 0; ch < 16; ++ch)
        for (int j = 0; j < blockSize; ++j)
            ASSERT_NEAR (restored.getSample (ch, j), expected.getSample (ch, j), 1.0e-6) << "channel " << ch;

    const auto direction = ReferenceRotation::rotate (ReferenceRotation::rotation (100.0, 12.5, 0.0), ref::Direction {});
    const auto gains = ref::sn3d (direction, 3);
    for (int ch = 0; ch < 16; ++ch)
        EXPECT_NEAR (restored.getSample (ch, 100), gains[(size_t) ch] * input.getSample (0, 100), 5.0e-5) << ch;
}

TEST_P (FieldTurnHosting, ShowsItsOwnEditorAtItsFixedSize)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    expectEditorSize (*instance, 300, 440);
}

TEST_P (FieldTurnHosting, DamagedOscDatagramsLeaveTheHostRunningAndTheNextMessageTurnsTheField)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    prepareThirdOrder (*instance);

    const int port = Osc::bindToSomeFreePort ([&] (int candidate) { return restoreOscPort (*instance, candidate); });
    ASSERT_GT (port, 0) << "the restored state did not connect the receiver";

    // The datagrams that took the host down when the framework's parser read them.
    for (const auto& damaged : Osc::damagedDatagrams())
        if (damaged.what.find ("not UTF-8") != std::string::npos || damaged.what.find ("2^31") != std::string::npos)
            Osc::sendRaw (port, damaged.datagram);

    const float yaw = 70.0f, pitch = 25.0f, roll = -40.0f;
    Osc::sendRaw (port, Osc::message ("/head/ypr", { yaw, pitch, roll }));

    const auto signal = Signals::noise (1, blockSize, 0.5f, 8);
    const auto input = frontSource (signal);
    const auto gains = ref::sn3d (ReferenceRotation::rotate (ReferenceRotation::rotation (yaw, pitch, roll), ref::Direction {}), 3);
    const auto turned = [&] (const juce::AudioBuffer<float>& output)
    {
        for (int ch = 0; ch < 16; ++ch)
            for (int j = 0; j < blockSize; ++j)
                if (std::abs (output.getSample (ch, j) - gains[(size_t) ch] * signal.getSample (0, j)) > 5.0e-5f)
                    return false;
        return true;
    };

    EXPECT_TRUE (processUntil (*instance, input, turned));
}

namespace
{
    // The LV2 binary alone: its wrapper destroys the processor from the host's thread
    // while the binary's own message thread runs. (The VST3 controller's terminate()
    // leaves the processor's list of listeners while the receiver's thread may be
    // reading it, a race of the framework's that the thread checker reports.)
    class FieldTurnLv2Hosting : public FieldTurnHosting {};
}

TEST_P (FieldTurnLv2Hosting, ThreadDestroyedWhileAnglesStreamInItLetsTheHostGo)
{
    // The host destroys the instance on its own thread while the receiver's thread hands
    // it angles. The wrapper destroys the processor while the plug-in's message thread is
    // held between two messages, and the receiver's thread stops meanwhile: nothing it
    // does may wait for that thread. In a process of its own, which a destruction that
    // never returns cannot hold up for ever.
    const auto outcome = BoundedChild::run ([this]
    {
        BoundedChild::nowDoing ("connecting the receiver");
        auto instance = load();
        if (instance == nullptr)
            return 1;
        prepareThirdOrder (*instance);

        const int port = Osc::bindToSomeFreePort ([&] (int candidate) { return restoreOscPort (*instance, candidate); });
        if (port <= 0)
        {
            ADD_FAILURE() << "the restored state did not connect the receiver";
            return 1;
        }

        std::atomic<bool> stop { false };
        std::thread sender ([&]
        {
            juce::DatagramSocket socket;
            for (int i = 0; ! stop.load(); ++i)
            {
                const auto packet = Osc::message ("/head/ypr", { (float) (i % 340) - 170.0f, 10.0f, -5.0f });
                socket.write ("127.0.0.1", port, packet.getData(), (int) packet.getSize());
                std::this_thread::sleep_for (std::chrono::microseconds (200));
            }
        });

        // The stream has reached the plug-in once a source at the front leaves it: every
        // angle sent turns the field (the host's view of the parameters would need the
        // message thread, which nothing runs in this process).
        BoundedChild::nowDoing ("waiting for the first angles");
        const auto input = frontSource (Signals::noise (1, blockSize, 0.5f, 8));
        const auto turned = [&] (const juce::AudioBuffer<float>& output)
        {
            for (int ch = 0; ch < 16; ++ch)
                for (int j = 0; j < blockSize; ++j)
                    if (std::abs (output.getSample (ch, j) - input.getSample (ch, j)) > 1.0e-3f)
                        return true;
            return false;
        };

        const bool arrived = processUntil (*instance, input, turned);
        EXPECT_TRUE (arrived) << "no angle reached the plug-in";

        BoundedChild::nowDoing ("destroying the instance while angles stream in");
        instance.reset();

        stop = true;
        sender.join();
        return testing::Test::HasFailure() ? 1 : 0;
    }, 60, 120);

    EXPECT_TRUE (outcome.succeeded()) << "the hosting process " << outcome.describe();
}

INSTANTIATE_TEST_SUITE_P (Formats, FieldTurnHosting, testing::Values (Format::vst3, Format::lv2), formatName);
INSTANTIATE_TEST_SUITE_P (Formats, FieldTurnLv2Hosting, testing::Values (Format::lv2), formatName);
