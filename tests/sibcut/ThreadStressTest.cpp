// The audio thread and the message thread at once, as in a host: blocks processed on one
// thread while the editor polls the display values, parameters move and the state is
// saved and restored on the other. Run under ThreadSanitizer by its name.
#include "PluginEditor.h"
#include "PluginProcessor.h"

#include "SignalGenerators.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST (SibCutThreadStress, EditorAndHostWorkWhileTheAudioThreadProcesses)
{
    SibCutAudioProcessor processor;
    processor.setRateAndBufferSizeDetails (48000.0, 256);
    processor.prepareToPlay (48000.0, 256);
    auto editor = std::unique_ptr<juce::AudioProcessorEditor> (processor.createEditor());
    auto* sibcutEditor = dynamic_cast<SibCutAudioProcessorEditor*> (editor.get());
    ASSERT_NE (sibcutEditor, nullptr);

    const auto input = Signals::noise (16, 256, 0.5f, 61);
    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::atomic<bool> finite { true };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (16, 256);
        juce::MidiBuffer midi;

        while (running.load())
        {
            buffer.makeCopyOf (input, true);
            processor.processBlock (buffer, midi);
            if (! std::isfinite (buffer.getSample (0, 255)))
                finite = false;
            ++blocks;
        }
    });

    auto& parameters = processor.getParameters();
    juce::MemoryBlock state;
    processor.getStateInformation (state);

    for (int i = 0; i < 200 && blocks.load() < 2000; ++i)
    {
        for (const auto* id : { "virtualMicAzimuth", "bandCentre", "threshold", "virtualMicFocus" })
        {
            auto* parameter = parameters.getParameter (id);
            parameter->setValueNotifyingHost ((float) ((i * 37) % 100) / 100.0f);
        }

        sibcutEditor->timerCallback();

        if (i % 50 == 25)
            processor.setStateInformation (state.getData(), (int) state.getSize());
        if (i % 50 == 0)
            processor.getStateInformation (state);

        juce::Thread::sleep (1);
    }

    running = false;
    audio.join();

    EXPECT_GT (blocks.load(), 10);
    EXPECT_TRUE (finite.load());
    EXPECT_TRUE (std::isfinite (processor.bandLevel.load()));
    EXPECT_GE (processor.compressorGain.load(), 0.0f);
    EXPECT_LE (processor.compressorGain.load(), 1.0f);
}
