// HeadMix in the Standalone's window (the framework's standalone filter window, as the
// Standalone application opens it) on the test display: the user opens the HRTF panel,
// chooses the KEMAR file (handed in through the panel's file-chooser interface), waits for
// the conversion, selects the new set and presses "Use HRTF"; the set is then current,
// saved with the Standalone's settings, and plays.

#include "PluginEditor.h"
#include "PluginProcessor.h"

#include "EditorTestSupport.h"
#include "MessagePump.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <gtest/gtest.h>

using namespace HeadMixTest;
using MessagePump::pumpUntil;

namespace
{
    void click (juce::Button& button)
    {
        button.triggerClick();
        MessagePump::pumpMessages (50);
    }

    /** The Standalone application's settings file, below the current HOME. */
    std::unique_ptr<juce::PropertiesFile> standaloneSettings()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = "HeadMix";
        options.filenameSuffix = ".settings";
        options.folderName = "~/.config";
        return std::make_unique<juce::PropertiesFile> (options);
    }
}

TEST (HeadMixStandalone, ThreadChooseFileConvertAndUseHrtfInTheStandaloneWindow)
{
    ScopedHome home;
    const auto sofa = home.home.folder.getChildFile ("My Kemar.sofa");
    ASSERT_TRUE (juce::File (kemarPath()).copyFileTo (sofa));

    auto settings = standaloneSettings();
    auto window = std::make_unique<juce::StandaloneFilterWindow> (
        "HeadMix", juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
        settings.get(), false, juce::String(), nullptr, juce::Array<juce::StandalonePluginHolder::PluginInOuts>(), false);
    window->setVisible (true);
    MessagePump::pumpMessages (200);
    ASSERT_TRUE (window->isOnDesktop());

    auto* processor = dynamic_cast<HeadMixAudioProcessor*> (window->getAudioProcessor());
    ASSERT_NE (processor, nullptr);
    auto* editor = dynamic_cast<HeadMixAudioProcessorEditor*> (processor->getActiveEditor());
    ASSERT_NE (editor, nullptr) << "the Standalone shows HeadMix's own editor";
    EXPECT_TRUE (editor->isShowing());
    EXPECT_EQ (editor->getWidth(), 375);
    EXPECT_EQ (editor->getHeight(), 200);
    writeSnapshot (window->createComponentSnapshot (window->getLocalBounds(), true, 1.0f), "standalone-1-editor");

    // Binaural is the default method: "HRTF" is there and opens the panel.
    MessagePump::pumpMessages (100);
    ASSERT_TRUE (editor->getHrtfButton().isVisible());
    click (editor->getHrtfButton());
    auto& panel = editor->getHrtfManager();
    ASSERT_TRUE (panel.isShowing());
    const int rowsBefore = panel.getNumRows();

    // "Load New .SOFA": the chooser answers with the KEMAR copy; the overlay shows while
    // the worker converts.
    panel.setFileChooser (std::make_unique<InjectedChooser> (sofa));
    click (panel.getLoadButton());
    ASSERT_TRUE (pumpUntil ([&] { return panel.getPleaseWait().isShowing(); }, 10000));
    writeSnapshot (window->createComponentSnapshot (window->getLocalBounds(), true, 1.0f), "standalone-2-converting");
    ASSERT_TRUE (pumpUntil ([&] { return ! processor->isThreadRunning() && ! panel.getPleaseWait().isVisible(); }, 120000));

    ASSERT_EQ (panel.getNumRows(), rowsBefore + 1);
    const int row = panel.getNames().indexOf ("My Kemar");
    ASSERT_GE (row, 0);
    EXPECT_FALSE (panel.getStatusLabel().isVisible());

    // Select the new set and use it.
    panel.getList().selectRow (row);
    click (panel.getUseButton());
    writeSnapshot (window->createComponentSnapshot (window->getLocalBounds(), true, 1.0f), "standalone-3-used");
    EXPECT_EQ (processor->getParameters().state.getProperty ("currentHRTF").toString(), "My Kemar");

    // Back in the editor, the current set's line names it.
    click (panel.getCloseButton());
    MessagePump::pumpMessages (100);
    EXPECT_EQ (editor->getCurrentHrtfLabel().getText(), "Current HRTF: \nMy Kemar");
    writeSnapshot (window->createComponentSnapshot (window->getLocalBounds(), true, 1.0f), "standalone-4-editor");

    // The Standalone keeps the choice in its settings.
    window->pluginHolder->savePluginState();
    settings->saveIfNeeded();
    juce::MemoryBlock saved;
    ASSERT_TRUE (saved.fromBase64Encoding (standaloneSettings()->getValue ("filterState")));
    HeadMixAudioProcessor restored;
    restored.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (restored.getParameters().state.getProperty ("currentHRTF").toString(), "My Kemar");
    EXPECT_EQ (restored.getParameters().state.getProperty ("customHRTFPath").toString(), sofa.getFullPathName());

    // The set plays: the restored processor renders a source at the left louder in the left ear.
    restored.setPlayConfigDetails (16, 2, 48000.0, 256);
    restored.prepareToPlay (48000.0, 256);
    EXPECT_TRUE (restored.hrtfAvailable.load());
    juce::AudioBuffer<float> buffer (16, 256);
    juce::MidiBuffer midi;
    float left = 0.0f, right = 0.0f;
    for (int block = 0; block < 8; ++block)
    {
        buffer.clear();
        buffer.setSample (0, 0, 1.0f);  // W
        buffer.setSample (1, 0, 1.0f);  // Y: azimuth 90 degrees, SN3D
        restored.processBlock (buffer, midi);
        left += buffer.getRMSLevel (0, 0, 256);
        right += buffer.getRMSLevel (1, 0, 256);
    }
    EXPECT_GT (left, 2.0f * right);

    window.reset();
    MessagePump::pumpMessages (50);
}
