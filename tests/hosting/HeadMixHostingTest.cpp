// Loads the built HeadMix VST3 and LV2 binaries through the framework's hosting classes, as
// a host does, and checks what a listener hears and what a project restores; and the VST3
// binary through its own interfaces, under a host whose component handler locks.
#include "BoundedChild.h"
#include "DirectVst3.h"
#include "HostedPlugin.h"
#include "MessagePump.h"
#include "PluginHost.h"
#include "ReferenceSphericalHarmonics.h"
#include "SignalGenerators.h"

#include <gtest/gtest.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>

#include <atomic>
#include <complex>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include <unistd.h>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;

    juce::File artefacts (const juce::String& format)
    {
        return juce::File (QOR_ARTEFACTS_ROOT).getChildFile ("HeadMix_artefacts")
                                              .getChildFile (QOR_ARTEFACTS_CONFIG)
                                              .getChildFile (format);
    }

    using HostedPlugin::Format;
    using HostedPlugin::formatName;

    /** How much later b is than a at one frequency, in seconds (phase difference). */
    double delayAt (const float* a, const float* b, int length, double frequency)
    {
        std::complex<double> A, B;
        for (int n = 0; n < length; ++n)
        {
            const auto e = std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * frequency * n / sampleRate);
            A += (double) a[n] * e;
            B += (double) b[n] * e;
        }
        return -std::arg (B / A) / (2.0 * juce::MathConstants<double>::pi * frequency);
    }

    class HeadMixHosting : public testing::TestWithParam<Format>
    {
    protected:
        std::unique_ptr<juce::AudioPluginInstance> load (double rate = sampleRate)
        {
            juce::String error;
            auto instance = GetParam() == Format::vst3
                ? PluginHost::loadVST3 (artefacts ("VST3").getChildFile ("HeadMix.vst3"), rate, blockSize, error)
                : PluginHost::loadLV2 (artefacts ("LV2"), "https://qorplugins.com/plugins/headmix", rate, blockSize, error);
            EXPECT_NE (instance, nullptr) << error;
            return instance;
        }

        static void prepareThirdOrderToStereo (juce::AudioPluginInstance& instance, double rate = sampleRate)
        {
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (juce::AudioChannelSet::ambisonic (3));
            layout.outputBuses.add (juce::AudioChannelSet::stereo());

            // VST3 negotiates the layout; LV2 ports are fixed at 16 in, 2 out.
            if (! instance.setBusesLayout (layout))
                ASSERT_EQ (GetParam(), Format::lv2) << "VST3 refused third order in / stereo out";

            ASSERT_EQ (instance.getTotalNumInputChannels(), 16);
            ASSERT_EQ (instance.getTotalNumOutputChannels(), 2);
            instance.prepareToPlay (rate, blockSize);
        }

        static void set (juce::AudioPluginInstance& instance, const juce::String& name, float value, float min, float max)
        {
            auto* parameter = PluginHost::findParameter (instance, name);
            ASSERT_NE (parameter, nullptr) << name.toStdString();
            parameter->setValueNotifyingHost ((value - min) / (max - min));
        }

        /** The ears' responses to an impulse encoded at a direction (third order, SN3D). */
        static juce::AudioBuffer<float> earsFor (juce::AudioPluginInstance& instance, double azimuth, double elevation)
        {
            const auto gains = ReferenceSphericalHarmonics::sn3d (azimuth, elevation, 3);
            juce::AudioBuffer<float> buffer (16, blockSize);
            juce::MidiBuffer midi;

            // Blocks of the encoded source first, so the order detection settles at 3.
            for (int block = 0; block < 12; ++block)
            {
                buffer.clear();
                for (int c = 0; c < 16; ++c)
                    buffer.setSample (c, 0, (float) gains[(size_t) c]);
                instance.processBlock (buffer, midi);
            }
            juce::AudioBuffer<float> ears (2, blockSize);
            ears.copyFrom (0, 0, buffer, 0, 0, blockSize);
            ears.copyFrom (1, 0, buffer, 1, 0, blockSize);
            return ears;
        }

        /** The frequencies a listener's balance is checked at. */
        static constexpr double tones[] = { 1000.0, 8000.0 };

        /** What a listener hears of the binaural method at one rate, in dB at each of
            `tones`: the level of a source in front (either ear), and how much louder the
            near ear hears a source at the side than the far ear, at +90 degrees (left
            minus right) and at -90 degrees (right minus left). */
        struct Hearing
        {
            double front[2], leftSource[2], rightSource[2];
        };

        /** Plays the binaural method at `rate` with the set `setName`, named by a restored
            project as a saved session names it: both tones at once, encoded at each
            direction, for 300 ms, then reads each tone's level in each ear over the next
            100 ms (whole periods of both at every rate) from its sine and cosine sums. */
        Hearing hear (double rate, const juce::String& setName)
        {
            Hearing heard {};
            auto instance = load (rate);
            if (instance == nullptr)
                return heard;

            prepareThirdOrderToStereo (*instance, rate);
            juce::MemoryBlock project;
            juce::AudioProcessor::copyXmlToBinary (*juce::parseXML ("<HeadMixParams currentHRTF=\"" + setName
                                                                    + "\"><PARAM id=\"method\" value=\"3\"/></HeadMixParams>"), project);
            const auto state = HostedPlugin::hostStateCarrying (*instance, GetParam(), project);
            instance->setStateInformation (state.getData(), (int) state.getSize());
            set (*instance, "Conversion Method", 3.0f, 0.0f, 3.0f);

            constexpr double amplitude = 0.25;
            const int settle = (int) rate * 3 / 10, window = (int) rate / 10;
            juce::AudioBuffer<float> buffer (16, blockSize);
            juce::MidiBuffer midi;

            for (const double azimuth : { 0.0, 90.0, -90.0 })
            {
                const auto gains = ReferenceSphericalHarmonics::sn3d (azimuth, 0.0, 3);
                std::complex<double> sums[2][2] {};  // [ear][tone]

                for (int start = 0; start < settle + window; start += blockSize)
                {
                    for (int n = 0; n < blockSize; ++n)
                    {
                        const double t = (start + n) / rate;
                        const double x = amplitude * (std::sin (juce::MathConstants<double>::twoPi * tones[0] * t)
                                                      + std::sin (juce::MathConstants<double>::twoPi * tones[1] * t));
                        for (int c = 0; c < 16; ++c)
                            buffer.setSample (c, n, (float) (gains[(size_t) c] * x));
                    }

                    instance->processBlock (buffer, midi);

                    for (int n = 0; n < blockSize; ++n)
                        if (start + n >= settle && start + n < settle + window)
                            for (int tone = 0; tone < 2; ++tone)
                            {
                                const auto e = std::polar (1.0, -juce::MathConstants<double>::twoPi * tones[tone] * (start + n) / rate);
                                for (int ear = 0; ear < 2; ++ear)
                                    sums[ear][tone] += (double) buffer.getSample (ear, n) * e;
                            }
                }

                for (int tone = 0; tone < 2; ++tone)
                {
                    const auto levelOf = [&] (int ear) { return 20.0 * std::log10 (2.0 * std::abs (sums[ear][tone]) / window / amplitude); };
                    if (azimuth == 0.0)
                        heard.front[tone] = levelOf (0);
                    else if (azimuth > 0.0)
                        heard.leftSource[tone] = levelOf (0) - levelOf (1);
                    else
                        heard.rightSource[tone] = levelOf (1) - levelOf (0);
                }
            }

            return heard;
        }

        /** hear() at each of the five rates, printed as a table. */
        std::map<double, Hearing> hearAtEveryRate (const juce::String& setName)
        {
            std::map<double, Hearing> heard;
            std::cout << setName << ": front, source at +90 (L - R), source at -90 (R - L), dB at 1 and 8 kHz" << std::endl;

            for (const double rate : { 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 })
            {
                const auto h = heard[rate] = hear (rate, setName);
                std::cout << juce::String (rate / 1000.0, 1) << " kHz: " << juce::String (h.front[0], 1) << " " << juce::String (h.front[1], 1)
                          << " | " << juce::String (h.leftSource[0], 1) << " " << juce::String (h.leftSource[1], 1)
                          << " | " << juce::String (h.rightSource[0], 1) << " " << juce::String (h.rightSource[1], 1) << std::endl;
            }

            return heard;
        }

        /** Every rate sounds like 44.1 kHz, at which the set is the measurement as filed
            (no resampling): within `tolerance` dB in level and in balance at both tones.
            The 44.1 kHz set itself must sound like a head: a source at the side louder in
            its own ear. */
        static void expectAlikeAtEveryRate (const std::map<double, Hearing>& heard, double tolerance,
                                            double rateWithoutLowBalance = 0.0)
        {
            const auto& reference = heard.at (44100.0);
            for (int tone = 0; tone < 2; ++tone)
            {
                EXPECT_GT (reference.front[tone], -30.0) << tones[tone] << " Hz";
                EXPECT_GT (reference.leftSource[tone], 3.0) << tones[tone] << " Hz";
                EXPECT_GT (reference.rightSource[tone], 3.0) << tones[tone] << " Hz";
            }

            for (const auto& [rate, h] : heard)
                for (int tone = 0; tone < 2; ++tone)
                {
                    SCOPED_TRACE (juce::String (rate) + " Hz, tone of " + juce::String (tones[tone]) + " Hz");
                    EXPECT_NEAR (h.front[tone], reference.front[tone], tolerance) << "level of a source in front";

                    if (rate == rateWithoutLowBalance && tone == 0)
                    {
                        // The side is still right.
                        EXPECT_GT (h.leftSource[tone], 0.0);
                        EXPECT_GT (h.rightSource[tone], 0.0);
                        continue;
                    }

                    EXPECT_NEAR (h.leftSource[tone], reference.leftSource[tone], tolerance) << "balance of a source at the left";
                    EXPECT_NEAR (h.rightSource[tone], reference.rightSource[tone], tolerance) << "balance of a source at the right";
                }
        }
    };

    /** Points HOME at a folder of its own while it exists: the plug-in keeps its sets
        below it (.config/Qor/HeadMix/HRTFs), read when an instance is made. */
    struct TemporaryHome
    {
        TemporaryHome()
        {
            folder.createDirectory();
            if (const char* old = std::getenv ("HOME"))
                previous = old;
            ::setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
        }

        ~TemporaryHome()
        {
            if (previous.isNotEmpty())
                ::setenv ("HOME", previous.toRawUTF8(), 1);
            else
                ::unsetenv ("HOME");
            folder.deleteRecursively();
        }

        juce::File sets() const
        {
            return folder.getChildFile (".config").getChildFile ("Qor").getChildFile ("HeadMix").getChildFile ("HRTFs");
        }

        const juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                      .getNonexistentChildFile ("headmix-home-" + juce::String ((int) ::getpid()), "", false);
        juce::String previous;
    };
}

TEST_P (HeadMixHosting, BinauralPutsASourceAtTheLeftLouderAndEarlierInTheLeftEar)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (instance->getName(), "HeadMix");
    if (GetParam() == Format::vst3)
        EXPECT_EQ (instance->getPluginDescription().category, "Spatial|Fx|Ambisonics|Up-Downmix");
    prepareThirdOrderToStereo (*instance);
    set (*instance, "Conversion Method", 3.0f, 0.0f, 3.0f);

    const auto front = earsFor (*instance, 0.0, 0.0);
    EXPECT_GT (front.getRMSLevel (0, 0, blockSize), 0.01f);
    for (int n = 0; n < blockSize; ++n)
        ASSERT_NEAR (front.getSample (0, n), front.getSample (1, n), 1.0e-6f) << n;

    const auto left = earsFor (*instance, 90.0, 0.0);
    const float levelLeft = left.getRMSLevel (0, 0, blockSize), levelRight = left.getRMSLevel (1, 0, blockSize);
    EXPECT_GT (juce::Decibels::gainToDecibels (levelLeft / levelRight), 6.0f) << "interaural level difference";
    for (const double f : { 300.0, 600.0 })
        EXPECT_GT (delayAt (left.getReadPointer (0), left.getReadPointer (1), blockSize, f), 0.3e-3)
            << "interaural time difference at " << f << " Hz";

    // And the mirror image at -90 degrees.
    const auto right = earsFor (*instance, -90.0, 0.0);
    for (int n = 0; n < blockSize; ++n)
    {
        ASSERT_NEAR (right.getSample (0, n), left.getSample (1, n), 1.0e-5f) << n;
        ASSERT_NEAR (right.getSample (1, n), left.getSample (0, n), 1.0e-5f) << n;
    }
}

// A session moved to another rate sounds the same. The built-in set holds 256 samples at
// every rate: at 192 kHz that is 1.33 ms, too little for the balance at 1 kHz (one period),
// which builds up over some 2.5 ms of the response; there a source at the side only has to
// stay on its side.
TEST_P (HeadMixHosting, TheBuiltInSetSoundsAlikeAtEveryRate)
{
    expectAlikeAtEveryRate (hearAtEveryRate ("Google Resonance (YouTube360)"), 1.0, 192000.0);
}

// A set converted from the KEMAR measurement (44.1 kHz) plays as loud, and with the same
// balance, at every rate.
TEST_P (HeadMixHosting, AConvertedKemarSetSoundsAlikeAtEveryRate)
{
    TemporaryHome home;
    juce::ChildProcess conversion;
    ASSERT_TRUE (conversion.start (juce::StringArray { QOR_CONVERT_SOFA_SET, "/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa",
                                                       "KEMAR", home.sets().getFullPathName() }));
    const auto output = conversion.readAllProcessOutput();
    ASSERT_TRUE (conversion.waitForProcessToFinish (120000));
    ASSERT_EQ (conversion.getExitCode(), 0u) << output;

    expectAlikeAtEveryRate (hearAtEveryRate ("KEMAR"), 1.0);
}

TEST_P (HeadMixHosting, StereoDecodeAndGainReachThePlugIn)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    prepareThirdOrderToStereo (*instance);
    set (*instance, "Conversion Method", 0.0f, 0.0f, 3.0f);
    set (*instance, "Gain", -6.0f, -60.0f, 24.0f);

    const auto input = Signals::noise (16, blockSize, 0.5f, 8);
    juce::AudioBuffer<float> buffer (16, blockSize);
    juce::MidiBuffer midi;
    for (int block = 0; block < 3; ++block)
    {
        buffer.makeCopyOf (input);
        instance->processBlock (buffer, midi);
    }

    const float g = std::pow (10.0f, -0.3f);
    for (int n = 0; n < blockSize; ++n)
    {
        ASSERT_NEAR (buffer.getSample (0, n), g * 0.5f * (input.getSample (0, n) + input.getSample (1, n)), 1.0e-5f);
        ASSERT_NEAR (buffer.getSample (1, n), g * 0.5f * (input.getSample (0, n) - input.getSample (1, n)), 1.0e-5f);
    }
}

TEST_P (HeadMixHosting, StateSavedByOneInstanceRestoresAnother)
{
    auto first = load();
    ASSERT_NE (first, nullptr);
    prepareThirdOrderToStereo (*first);
    set (*first, "Conversion Method", 1.0f, 0.0f, 3.0f);
    set (*first, "Gain", 3.5f, -60.0f, 24.0f);

    // LV2 passes parameter values with the next run.
    juce::AudioBuffer<float> buffer (16, blockSize);
    juce::MidiBuffer midi;
    buffer.clear();
    first->processBlock (buffer, midi);

    juce::MemoryBlock state;
    first->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    auto second = load();
    ASSERT_NE (second, nullptr);
    prepareThirdOrderToStereo (*second);
    second->setStateInformation (state.getData(), (int) state.getSize());
    buffer.clear();
    second->processBlock (buffer, midi);

    for (const auto* name : { "Conversion Method", "Gain" })
        EXPECT_NEAR (PluginHost::findParameter (*second, name)->getValue(),
                     PluginHost::findParameter (*first, name)->getValue(), 1.0e-6) << name;
    // The framework's LV2 host shows plain numbers; VST3 carries the plug-in's texts.
    if (GetParam() == Format::vst3)
        EXPECT_EQ (PluginHost::findParameter (*second, "Conversion Method")->getCurrentValueAsText(), "UHJ Super Stereo (IIR)");
}

INSTANTIATE_TEST_SUITE_P (Formats, HeadMixHosting, testing::Values (Format::vst3, Format::lv2), formatName);

TEST_P (HeadMixHosting, ShowsItsOwnEditorAtItsFixedSize)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (instance->hasEditor());

    std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);

    // The generic editor would size itself to its parameter list instead.
    EXPECT_EQ (editor->getWidth(), 375);
    EXPECT_EQ (editor->getHeight(), 200);

    instance->editorBeingDeleted (editor.get());
    editor.reset();
}

// The plug-in reports its latency from its message thread, not from the block: the host
// hears of it once blocks of the new method have run. Through LV2 only: the VST3 binary
// runs its own message thread when no editor ties it to the host's run loop, so in a host
// of this framework in the same process its restart request (the latency change) arrives
// from a thread the host asserts against, whichever thread the plug-in reported from.
TEST (HeadMixHostingLv2, TheFirMethodsLatencyReachesTheHostAndLeavesWithIt)
{
    juce::String error;
    auto instance = PluginHost::loadLV2 (artefacts ("LV2"), "https://qorplugins.com/plugins/headmix", sampleRate, blockSize, error);
    ASSERT_NE (instance, nullptr) << error;
    ASSERT_EQ (instance->getTotalNumInputChannels(), 16);
    instance->prepareToPlay (sampleRate, blockSize);
    auto* method = PluginHost::findParameter (*instance, "Conversion Method");
    ASSERT_NE (method, nullptr);

    for (const auto& [value, latency] : { std::pair { 2.0f, 128 }, std::pair { 1.0f, 0 } })
    {
        SCOPED_TRACE (value);
        method->setValueNotifyingHost (value / 3.0f);

        const auto reported = MessagePump::pumpUntil ([&]
        {
            std::thread ([&]
            {
                auto buffer = Signals::noise (16, blockSize);
                juce::MidiBuffer midi;
                instance->processBlock (buffer, midi);
            }).join();
            return instance->getLatencySamples() == latency;
        }, 10000);
        EXPECT_TRUE (reported) << "the host holds " << instance->getLatencySamples();
    }
}

// Automation that crosses the FIR method's boundary again and again while the plug-in's
// own message thread reports each change: every block writes the latency to its port
// while a report may be changing it. Starts from a restored project of the FIR method
// (restored on the host's thread, which the reports must not overlap either), and the
// host lets go of the plug-in right after a change, with its report likely under way.
TEST (HeadMixHostingLv2, ThreadBlocksAcrossTheFirBoundaryWhileTheLatencyIsReported)
{
    const auto load = []
    {
        juce::String error;
        auto instance = PluginHost::loadLV2 (artefacts ("LV2"), "https://qorplugins.com/plugins/headmix", sampleRate, blockSize, error);
        EXPECT_NE (instance, nullptr) << error;
        if (instance != nullptr)
            instance->prepareToPlay (sampleRate, blockSize);
        return instance;
    };
    const auto methodOf = [] (juce::AudioPluginInstance& instance) { return PluginHost::findParameter (instance, "Conversion Method"); };
    auto buffer = Signals::noise (16, blockSize);
    juce::MidiBuffer midi;

    juce::MemoryBlock firProject;
    {
        auto saved = load();
        ASSERT_NE (saved, nullptr);
        methodOf (*saved)->setValueNotifyingHost (2.0f / 3.0f);
        saved->processBlock (buffer, midi);  // LV2 passes parameter values with the next run
        saved->getStateInformation (firProject);
    }

    auto instance = load();
    ASSERT_NE (instance, nullptr);
    instance->setStateInformation (firProject.getData(), (int) firProject.getSize());
    auto* method = methodOf (*instance);

    // The audio thread sets the method as automation does and runs blocks until the host
    // holds the method's latency, then crosses the boundary again.
    constexpr int crossings = 8;
    std::atomic<int> crossed { 0 };
    std::atomic<bool> finished { false };
    std::thread audio ([&]
    {
        const auto deadline = juce::Time::getMillisecondCounter() + 30000;
        for (int k = 0; k <= crossings && juce::Time::getMillisecondCounter() < deadline; ++k)
        {
            const bool fir = k % 2 == 0;
            method->setValueNotifyingHost ((fir ? 2.0f : 1.0f) / 3.0f);
            do
                instance->processBlock (buffer, midi);
            while (instance->getLatencySamples() != (fir ? 128 : 0) && juce::Time::getMillisecondCounter() < deadline);

            if (instance->getLatencySamples() == (fir ? 128 : 0) && k > 0)
                ++crossed;
        }

        method->setValueNotifyingHost (1.0f / 3.0f);
        instance->processBlock (buffer, midi);
        finished = true;
    });

    MessagePump::pumpUntil ([&] { return finished.load(); }, 60000);
    audio.join();
    EXPECT_EQ (crossed.load(), crossings) << "each crossing reaches the host";
    instance.reset();
}

namespace
{
    /** The built HeadMix VST3, third order in and two channels out, prepared. */
    std::unique_ptr<juce::AudioPluginInstance> loadPreparedVst3()
    {
        juce::String error;
        auto instance = PluginHost::loadVST3 (artefacts ("VST3").getChildFile ("HeadMix.vst3"), sampleRate, blockSize, error);
        EXPECT_NE (instance, nullptr) << error;
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::ambisonic (3));
        layout.outputBuses.add (juce::AudioChannelSet::stereo());

        if (instance == nullptr || ! instance->setBusesLayout (layout))
            return nullptr;

        instance->prepareToPlay (sampleRate, blockSize);
        return instance;
    }

    /** The plug-in's component as the host holds it, asked for its audio-processor
        interface (which the caller releases), or null. */
    Steinberg::Vst::IAudioProcessor* audioProcessorInterfaceOf (juce::AudioPluginInstance& instance)
    {
        struct Visitor : juce::ExtensionsVisitor
        {
            void visitVST3Client (const VST3Client& client) override
            {
                if (auto* c = client.getIComponentPtr())
                    if (c->queryInterface (Steinberg::Vst::IAudioProcessor_iid, (void**) &processor) != Steinberg::kResultOk)
                        processor = nullptr;
            }

            Steinberg::Vst::IAudioProcessor* processor = nullptr;
        } found;

        instance.getExtensions (found);
        return found.processor;
    }
}

// A VST3 host asks for the latency on a thread of its own (its user-interface thread;
// the framework's host on its message thread after the plug-in restarts its component),
// while the plug-in reports a change from its message thread, which in the VST3 wrapper
// is a thread of the wrapper's own until an editor ties it to the host's run loop.
// Automation crosses the FIR method's boundary again and again; the host's thread asks
// the plug-in's component until it answers with the method's latency.
TEST (HeadMixHostingVst3, ThreadAsksForTheLatencyWhileThePluginReportsItsChanges)
{
    // The framework host checks that a VST3 plug-in asks for a restart on the host's
    // message thread: the framework's VST3 wrapper asks from its own message thread until
    // an editor ties it to the host's run loop, and the host copes (it delivers the restart
    // on its message thread).
    HostedPlugin::HostCheckTolerated tolerated ("juce_VST3PluginFormat.cpp", [] { return ! juce::MessageManager::existsAndIsCurrentThread(); });
    auto instance = loadPreparedVst3();
    ASSERT_NE (instance, nullptr);
    auto* method = PluginHost::findParameter (*instance, "Conversion Method");
    ASSERT_NE (method, nullptr);
    auto* component = audioProcessorInterfaceOf (*instance);
    ASSERT_NE (component, nullptr);

    // The audio thread sets the method as automation does and runs blocks until the host's
    // thread has heard the method's latency, then sets the other; it starts on the FIR
    // method (128 samples) and ends on one without latency.
    constexpr int settings = 10;
    const auto latencyOf = [] (int k) { return k % 2 == 0 ? 128 : 0; };
    std::atomic<int> wanted { -1 }, heard { -1 };
    std::atomic<bool> finished { false };
    std::thread audio ([&]
    {
        auto buffer = Signals::noise (16, blockSize);
        juce::MidiBuffer midi;
        const auto deadline = juce::Time::getMillisecondCounter() + 30000;

        for (int k = 0; k < settings && juce::Time::getMillisecondCounter() < deadline; ++k)
        {
            method->setValueNotifyingHost ((latencyOf (k) == 128 ? 2.0f : 1.0f) / 3.0f);
            wanted = k;
            do
                instance->processBlock (buffer, midi);
            while (heard.load() != k && juce::Time::getMillisecondCounter() < deadline);
        }

        finished = true;
    });

    // The host's thread: the test's message thread, which also delivers the host's restarts.
    int reached = 0;
    MessagePump::pumpUntil ([&]
    {
        const int k = wanted.load();
        if (k >= 0 && heard.load() != k && (int) component->getLatencySamples() == latencyOf (k))
        {
            heard = k;
            ++reached;
        }
        return finished.load();
    }, 60000);
    audio.join();
    EXPECT_EQ (reached, settings) << "each method's latency reaches the host";

    // The framework's host, told through the restart, ends on the last latency too.
    EXPECT_TRUE (MessagePump::pumpUntil ([&] { return instance->getLatencySamples() == 0; }, 10000))
        << "the framework's host holds " << instance->getLatencySamples();
    component->release();
    instance.reset();
}

// With the editor open the plug-in's messages run on the host's message thread, and the
// wrapper restarts the host's component at once when the latency changes; the framework's
// host asks the component for the latency inside that restart and keeps the answer until
// the next one. Each method's latency must be the one kept.
TEST (HeadMixHostingVst3, WithTheEditorOpenTheHostKeepsEachLatencyTheMethodAnnounces)
{
    auto instance = loadPreparedVst3();
    ASSERT_NE (instance, nullptr);
    auto* method = PluginHost::findParameter (*instance, "Conversion Method");
    ASSERT_NE (method, nullptr);
    auto* component = audioProcessorInterfaceOf (*instance);
    ASSERT_NE (component, nullptr);
    auto window = std::make_unique<HostedPlugin::EditorWindow> (*instance);
    ASSERT_NE (window->editor, nullptr);
    MessagePump::pumpMessages (50);

    auto buffer = Signals::noise (16, blockSize);
    juce::MidiBuffer midi;

    for (int k = 0; k < 6; ++k)
    {
        const bool fir = k % 2 == 0;
        const int latency = fir ? 128 : 0;  // the FIR phase network's delay; the IIR has none
        SCOPED_TRACE (fir ? "FIR method" : "IIR method");
        method->setValueNotifyingHost ((fir ? 2.0f : 1.0f) / 3.0f);
        instance->processBlock (buffer, midi);

        EXPECT_TRUE (MessagePump::pumpUntil ([&] { return (int) component->getLatencySamples() == latency; }, 10000))
            << "the component answers " << component->getLatencySamples();
        EXPECT_EQ (instance->getLatencySamples(), latency) << "the latency the host kept";
    }

    window.reset();
    component->release();
    instance.reset();
}

namespace
{
    /** A host with an engine lock that it holds while it activates the plug-in or
        restores its state, and that it takes in restartComponent, where it asks the
        component for its latency. */
    struct HostLockingInRestart : public DirectVst3::ComponentHandler
    {
        Steinberg::tresult PLUGIN_API restartComponent (Steinberg::int32 flags) override
        {
            changeWaiting (+1);
            {
                const std::lock_guard<std::mutex> engineGuard (engine);
                if ((flags & Steinberg::Vst::kLatencyChanged) != 0 && plugin != nullptr)
                    heard = plugin->latency();
            }
            changeWaiting (-1);
            return Steinberg::kResultOk;
        }

        /** Until a restart waits for the engine lock, or `milliseconds` have passed. */
        bool awaitRestartWaiting (int milliseconds)
        {
            std::unique_lock<std::mutex> guard (waitingLock);
            return waitingChanged.wait_for (guard, std::chrono::milliseconds (milliseconds), [this] { return restartsWaiting > 0; });
        }

        /** Until a restart has asked for `latency`, or `milliseconds` have passed. */
        bool awaitHeard (int latency, int milliseconds)
        {
            const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
            while (heard.load() != latency && juce::Time::getMillisecondCounter() < end)
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            return heard.load() == latency;
        }

        std::mutex engine;
        std::atomic<int> heard { -1 };  // the latency the last restart asked for; -1 none yet
        DirectVst3* plugin = nullptr;

    private:
        void changeWaiting (int change)
        {
            {
                const std::lock_guard<std::mutex> guard (waitingLock);
                restartsWaiting += change;
            }
            waitingChanged.notify_all();
        }

        std::mutex waitingLock;
        std::condition_variable waitingChanged;
        int restartsWaiting = 0;  // under waitingLock
    };
}

// A host holds its engine lock while it activates the plug-in and while it restores a
// project, and takes the same lock when the plug-in restarts its component. Automation
// crosses the FIR method's boundary in a block the host runs under its lock; the plug-in's
// message thread reports the new latency and restarts the component, which waits for the
// lock; the host meanwhile activates the plug-in again or restores a project of the other
// method. Neither may wait for the report, and the host must hear each latency in force.
// In a process of its own, bounded by the clock: a host that waits for ever takes no
// processor time.
TEST (HeadMixHostingVst3, ThreadHostHoldingItsEngineLockAcrossActivationAndRestoreHearsEachLatency)
{
    const auto outcome = BoundedChild::run ([]
    {
        HostLockingInRestart host;
        juce::String error;
        auto plugin = DirectVst3::load (artefacts ("VST3").getChildFile ("HeadMix.vst3"), error, &host);
        if (plugin == nullptr)
        {
            ADD_FAILURE() << error;
            return 1;
        }

        host.plugin = plugin.get();
        const auto method = plugin->findParameter ("Conversion Method");
        if (! method || ! plugin->setUp (sampleRate, blockSize, DirectVst3::MainBuses { Steinberg::Vst::SpeakerArr::kAmbi3rdOrderACN,
                                                                                         Steinberg::Vst::SpeakerArr::kStereo }))
        {
            ADD_FAILURE() << "no method parameter, or third order in and stereo out refused";
            return 1;
        }

        plugin->setActive (true);

        // Methods: 1 the IIR phase network (no latency), 2 the FIR phase filters (128 samples).
        const auto latencyOf = [] (int m) { return m == 2 ? 128 : 0; };
        const std::vector<float> silence ((size_t) blockSize, 0.0f);
        const auto runBlockOf = [&] (int m)
        {
            std::thread audio ([&] { plugin->process (*method, m / 3.0, silence); });
            audio.join();
        };

        // A project saved under each method.
        std::map<int, juce::MemoryBlock> projects;
        for (const int m : { 2, 1 })
        {
            runBlockOf (m);
            EXPECT_TRUE (host.awaitHeard (latencyOf (m), 10000)) << "method " << m << ": the host heard " << host.heard.load();
            projects[m] = plugin->getState();
            EXPECT_GT (projects[m].getSize(), 0u);
        }

        // Each cycle crosses the boundary from the latency in force; activations and
        // restores take turns, so each meets a report of either latency.
        int latency = 0;
        for (int cycle = 0; cycle < 8; ++cycle)
        {
            const bool reactivate = cycle % 2 == 0;
            const int automated = latency == 128 ? 1 : 2;
            const int restored = 3 - automated;
            const int expected = latencyOf (reactivate ? automated : restored);
            const auto step = std::string (reactivate ? "activating again" : "restoring a project of method " + std::to_string (restored))
                            + " while the report of method " + std::to_string (automated) + " waits for the engine lock, cycle " + std::to_string (cycle);
            SCOPED_TRACE (step);

            std::unique_lock<std::mutex> engine (host.engine);
            host.heard = -1;
            runBlockOf (automated);

            if (! host.awaitRestartWaiting (10000))
                ADD_FAILURE() << "the plug-in did not restart its component for the block's latency";

            BoundedChild::nowDoing (step);
            if (reactivate)
            {
                plugin->setActive (false);
                plugin->setActive (true);
            }
            else
            {
                EXPECT_EQ (plugin->setState (projects[restored]), Steinberg::kResultTrue);
            }

            engine.unlock();
            BoundedChild::nowDoing ("waiting for the host to hear the latency after " + step);
            EXPECT_TRUE (host.awaitHeard (expected, 10000)) << "the host heard " << host.heard.load();
            EXPECT_EQ (plugin->latency(), expected);
            latency = expected;
        }

        BoundedChild::nowDoing ("releasing the plug-in");
        return testing::Test::HasFailure() ? 1 : 0;
    }, 60, 90);

    EXPECT_TRUE (outcome.succeeded()) << "the host " << outcome.describe();
}
