// The HRTF panel: layout, texts, the list built from the sets' folder, "Use HRTF", the
// warning line, and SOFA conversions of the real KEMAR file through the panel's file
// chooser and the processor's worker thread.

#include "PluginEditor.h"
#include "PluginProcessor.h"

#include "AllocationCounter.h"
#include "EditorTestSupport.h"
#include "HrirSets.h"
#include "MessagePump.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

using namespace HeadMixTest;
using MessagePump::pumpUntil;

namespace
{
    const juce::String builtInName = "Google Resonance (YouTube360)";

    juce::String currentHrtf (HeadMixAudioProcessor& p)
    {
        return p.getParameters().state.getProperty ("currentHRTF").toString();
    }

    void click (juce::Button& button)
    {
        button.triggerClick();
        MessagePump::pumpMessages (20);
    }

    /** A home of its own with set folders made before the processor and editor exist. */
    struct PanelFixture : public ::testing::Test
    {
        explicit PanelFixture (juce::StringArray setFolders = {})
        {
            for (const auto& name : setFolders)
                home.setsFolder().getChildFile (name).createDirectory();
        }

        void open()
        {
            processor = std::make_unique<HeadMixAudioProcessor>();
            editor.reset (dynamic_cast<HeadMixAudioProcessorEditor*> (processor->createEditor()));
            ASSERT_NE (editor, nullptr);
        }

        void close()
        {
            editor.reset();
            processor.reset();
        }

        ~PanelFixture() override { close(); }

        HrtfManager& panel() { return editor->getHrtfManager(); }

        ScopedHome home;
        std::unique_ptr<HeadMixAudioProcessor> processor;
        std::unique_ptr<HeadMixAudioProcessorEditor> editor;
    };

    struct TwoSets : PanelFixture
    {
        TwoSets() : PanelFixture ({ "Head1", "Kemar Large" }) {}
    };

    /** A copy of the KEMAR file that claims another sampling rate. The rate is a dataset
        of one double of its own, stored as a small zlib stream; that stream is replaced by
        the new value's, padded with zeros (the reader stops at the stream's end). */
    juce::File kemarClaimingRate (ScopedHome& home, const juce::String& name, double rate)
    {
        juce::MemoryBlock data;
        EXPECT_TRUE (juce::File (kemarPath()).loadFileAsData (data));
        auto* bytes = static_cast<unsigned char*> (data.getData());
        const double measuredRate = 44100.0;

        for (size_t i = 0; i < data.getSize(); ++i)
        {
            if (bytes[i] != 0x78)  // zlib's header, 32k window
                continue;

            unsigned char value[9];
            z_stream stream {};
            stream.next_in = bytes + i;
            stream.avail_in = (uInt) std::min<size_t> (64, data.getSize() - i);
            stream.next_out = value;
            stream.avail_out = sizeof (value);

            if (inflateInit (&stream) != Z_OK)
                continue;

            const bool whole = inflate (&stream, Z_FINISH) == Z_STREAM_END;
            const auto length = (size_t) stream.total_in;
            inflateEnd (&stream);

            if (! whole || stream.total_out != 8 || std::memcmp (value, &measuredRate, 8) != 0)
                continue;

            unsigned char replacement[64];
            uLongf size = sizeof (replacement);
            if (compress2 (replacement, &size, reinterpret_cast<const Bytef*> (&rate), 8, 9) != Z_OK || size > length)
                break;

            std::memcpy (bytes + i, replacement, size);
            std::memset (bytes + i + size, 0, length - size);
            auto file = home.home.folder.getChildFile (name + ".sofa");
            EXPECT_TRUE (file.replaceWithData (data.getData(), data.getSize()));
            return file;
        }

        ADD_FAILURE() << "the sampling rate was not found in the KEMAR file";
        return {};
    }

    /** The KEMAR file under a name of the test's own, in the test's home. */
    juce::File kemarCopy (ScopedHome& home, const juce::String& name)
    {
        auto file = home.home.folder.getChildFile (name + ".sofa");
        EXPECT_TRUE (juce::File (kemarPath()).copyFileTo (file));
        return file;
    }
}

TEST_F (TwoSets, ListsTheSetFoldersThenTheBuiltInSet)
{
    // A file beside the folders is no set.
    home.setsFolder().getChildFile ("notes.txt").replaceWithText ("x");
    open();

    EXPECT_EQ (panel().getHrtfFolder(), home.setsFolder());
    const auto& names = panel().getNames();
    ASSERT_EQ (names.size(), 3);
    EXPECT_TRUE ((names[0] == "Head1" && names[1] == "Kemar Large") || (names[1] == "Head1" && names[0] == "Kemar Large"))
        << names.joinIntoString (", ");
    EXPECT_EQ (names[2], builtInName);
    EXPECT_EQ (panel().getNumRows(), 3);
    EXPECT_EQ (panel().getList().getRowHeight(), 20);
}

TEST_F (PanelFixture, WithoutASetsFolderListsTheBuiltInSetAlone)
{
    open();
    EXPECT_FALSE (home.setsFolder().exists());
    EXPECT_EQ (panel().getNames(), juce::StringArray (builtInName));
}

TEST_F (PanelFixture, ChildrenTakeTheirBoundsAndTexts)
{
    open();
    struct BoundsCase
    {
        const char* name;
        juce::Rectangle<int> actual, expected;
    };
    const BoundsCase cases[] = {
        { "closeButton", panel().getCloseButton().getBounds(), { 5, 5, 20, 20 } },
        { "hrtfList", panel().getList().getBounds(), { 30, 30, 315, 100 } },
        { "loadButton", panel().getLoadButton().getBounds(), { 30, 135, 157, 25 } },
        { "useButton", panel().getUseButton().getBounds(), { 187, 135, 158, 25 } },
        { "warningLabel", panel().getWarningLabel().getBounds(), { 30, 160, 315, 35 } },
        { "pleaseWait", panel().getPleaseWait().getBounds(), { 75, 60, 225, 80 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.actual, c.expected) << c.name << ": " << c.actual.toString();

    EXPECT_EQ (panel().getCloseButton().getButtonText(), "X");
    EXPECT_EQ (panel().getLoadButton().getButtonText(), "Load New .SOFA");
    EXPECT_EQ (panel().getUseButton().getButtonText(), "Use HRTF");
    EXPECT_FALSE (panel().getPleaseWait().isVisible());
    EXPECT_TRUE (panel().getPleaseWait().isAlwaysOnTop());
    EXPECT_TRUE (panel().isTimerRunning());
    EXPECT_EQ (panel().getTimerInterval(), 33);

    // At sizes no editor has, nothing becomes negative.
    for (const auto size : { juce::Point<int> { 0, 0 }, { 50, 40 }, { 70, 90 } })
    {
        panel().setSize (size.x, size.y);
        for (auto* child : panel().getChildren())
            EXPECT_TRUE (child->getWidth() >= 0 && child->getHeight() >= 0) << size.toString();
    }
}

TEST_F (TwoSets, UseHrtfMakesTheSelectedSetCurrentAndLoadsIt)
{
    open();
    processor->setRateAndBufferSizeDetails (48000.0, 256);
    processor->prepareToPlay (48000.0, 256);
    ASSERT_TRUE (processor->hrtfAvailable.load());

    // An empty folder: chosen and loaded, it is missing at every order.
    const int row = panel().getNames().indexOf ("Head1");
    panel().getList().selectRow (row);
    EXPECT_EQ (panel().getSelectedHrtf(), "Head1");
    click (panel().getUseButton());
    EXPECT_EQ (currentHrtf (*processor), "Head1");
    EXPECT_FALSE (processor->hrtfAvailable.load());

    processor->currentOrder = 2;
    panel().timerCallback();
    EXPECT_TRUE (panel().getWarningLabel().isVisible());
    EXPECT_EQ (panel().getWarningLabel().getText(),
               "Head1 not available for order 2. Output silenced. Reload .sofa file or load another HRTF.");

    // The built-in set (last row) recovers.
    panel().getList().selectRow (2);
    click (panel().getUseButton());
    EXPECT_EQ (currentHrtf (*processor), builtInName);
    EXPECT_TRUE (processor->hrtfAvailable.load());
    panel().timerCallback();
    EXPECT_FALSE (panel().getWarningLabel().isVisible());

    // No selection: the name is empty and the line starts with the order.
    panel().getList().deselectAllRows();
    EXPECT_EQ (panel().getSelectedHrtf(), "");
    click (panel().getUseButton());
    panel().timerCallback();
    EXPECT_EQ (panel().getWarningLabel().getText(),
               " not available for order 2. Output silenced. Reload .sofa file or load another HRTF.");
}

TEST_F (TwoSets, UseHrtfBeforeAnyAudioRunsStillTellsWhetherTheSetExists)
{
    // Head1 holds the order-3 file at 44100 Hz only; nothing is prepared yet.
    HrirSets::setFolder (home.setsFolder(), "Head1").getChildFile ("Head1_3_44100.wav").replaceWithText ("x");
    open();
    struct UseCase
    {
        juce::String name;
        int order;
        bool available;
    };
    const UseCase cases[] = {
        { "Kemar Large", 3, false },           // an empty folder
        { "Head1", 3, true },
        { "Head1", 2, false },
        { builtInName, 2, true },
    };
    for (const auto& c : cases)
    {
        processor->currentOrder = c.order;
        panel().getList().selectRow (panel().getNames().indexOf (c.name));
        click (panel().getUseButton());
        EXPECT_EQ (currentHrtf (*processor), c.name);
        EXPECT_EQ (processor->hrtfAvailable.load(), c.available) << c.name << " at order " << c.order;
        panel().timerCallback();
        EXPECT_EQ (panel().getWarningLabel().isVisible(), ! c.available) << c.name;
    }
}

TEST_F (PanelFixture, CancellingTheChooserChangesNothing)
{
    open();
    int launches = 0;
    panel().setFileChooser (std::make_unique<InjectedChooser> (juce::File(), &launches));
    click (panel().getLoadButton());
    MessagePump::pumpMessages (50);
    EXPECT_EQ (launches, 1);
    EXPECT_FALSE (processor->sofaRequest.load());
    EXPECT_FALSE (processor->isThreadRunning());
    EXPECT_EQ (processor->sofaResult.load(), -1);
}

TEST_F (TwoSets, ThreadConvertingTheKemarFileThroughThePanelListsItsSetAndUseHrtfLoadsIt)
{
    open();
    processor->setRateAndBufferSizeDetails (48000.0, 256);
    processor->prepareToPlay (48000.0, 256);

    // A name already listed in other letter case stays one entry; a new one is appended.
    const auto sameName = kemarCopy (home, "head1");
    const auto newName = kemarCopy (home, "Kemar Copy");

    panel().setFileChooser (std::make_unique<InjectedChooser> (sameName));
    click (panel().getLoadButton());
    ASSERT_TRUE (pumpUntil ([&] { return processor->sofaProcessing.load() || processor->sofaDone.load(); }, 5000));
    bool overlaySeen = false;
    ASSERT_TRUE (pumpUntil ([&]
    {
        overlaySeen = overlaySeen || panel().getPleaseWait().isVisible();
        return ! processor->isThreadRunning();
    }, 120000)) << "the panel's tick collects the conversion and stops the worker";
    EXPECT_TRUE (overlaySeen) << "the overlay shows while the file converts";
    EXPECT_FALSE (panel().getPleaseWait().isVisible());
    EXPECT_EQ (processor->sofaResult.load(), 0);
    EXPECT_FALSE (processor->sofaDone.load());
    EXPECT_EQ (panel().getNames().size(), 3);
    EXPECT_EQ (home.setsFolder().getChildFile ("head1").getNumberOfChildFiles (juce::File::findFiles), 15);
    pumpUntil ([&] { return processor->getParameters().state.getProperty ("customHRTFPath").toString().isNotEmpty(); }, 2000);
    EXPECT_EQ (processor->getParameters().state.getProperty ("customHRTFPath").toString(), sameName.getFullPathName());

    panel().setFileChooser (std::make_unique<InjectedChooser> (newName));
    click (panel().getLoadButton());
    ASSERT_TRUE (pumpUntil ([&] { return panel().getNames().size() == 4; }, 120000));
    EXPECT_FALSE (processor->isThreadRunning());
    EXPECT_EQ (panel().getNames()[3], "Kemar Copy");
    EXPECT_FALSE (panel().getStatusLabel().isVisible());

    // Chosen and used, the new set plays: a source at the left is louder in the left ear.
    panel().getList().selectRow (3);
    click (panel().getUseButton());
    EXPECT_EQ (currentHrtf (*processor), "Kemar Copy");
    EXPECT_TRUE (processor->hrtfAvailable.load());

    juce::AudioBuffer<float> buffer (16, 256);
    juce::MidiBuffer midi;
    float left = 0.0f, right = 0.0f;
    for (int block = 0; block < 8; ++block)
    {
        buffer.clear();
        // First order, source at azimuth 90 (SN3D): W = 1, Y = 1.
        buffer.setSample (0, 0, 1.0f);
        buffer.setSample (1, 0, 1.0f);
        processor->processBlock (buffer, midi);
        left += buffer.getRMSLevel (0, 0, 256);
        right += buffer.getRMSLevel (1, 0, 256);
    }
    EXPECT_GT (left, 2.0f * right);
}

TEST_F (PanelFixture, ThreadAFailedConversionIsReportedAndNotListed)
{
    open();
    const auto broken = home.home.folder.getChildFile ("Broken.sofa");
    broken.replaceWithText ("not a SOFA file");
    panel().setFileChooser (std::make_unique<InjectedChooser> (broken));

    click (panel().getLoadButton());
    // The failure is found at once: wait for the panel to report it, not for the worker.
    ASSERT_TRUE (pumpUntil ([&] { return panel().getStatusLabel().isVisible(); }, 30000));
    EXPECT_FALSE (processor->isThreadRunning()) << "stopped when the end was collected";
    EXPECT_FALSE (processor->sofaDone.load());

    EXPECT_EQ (processor->sofaResult.load(), -1);
    EXPECT_EQ (panel().getNames(), juce::StringArray (builtInName));
    EXPECT_FALSE (home.setsFolder().getChildFile ("Broken").exists());
    EXPECT_TRUE (panel().getStatusLabel().isVisible());
    EXPECT_TRUE (panel().getStatusLabel().getText().startsWith ("Broken.sofa could not be converted into an HRTF set: "
                                                                "it is not a SOFA file that can be read"))
        << panel().getStatusLabel().getText();
}

TEST_F (PanelFixture, ThreadARefusedFileIsReportedWithTheReasonAndTheSetThereIsKept)
{
    // A file claiming 1 GHz once kept the worker in the resampler for minutes; it is
    // refused before anything is resampled. A set of its name stays as it was.
    const auto kept = home.setsFolder().getChildFile ("Claims 1 GHz").getChildFile ("Claims 1 GHz_1_44100.wav");
    ASSERT_TRUE (kept.create());
    kept.replaceWithText ("the set that was there");
    open();
    const auto file = kemarClaimingRate (home, "Claims 1 GHz", 1.0e9);
    panel().setFileChooser (std::make_unique<InjectedChooser> (file));

    click (panel().getLoadButton());
    ASSERT_TRUE (pumpUntil ([&] { return panel().getStatusLabel().isVisible(); }, 30000));
    EXPECT_EQ (processor->sofaResult.load(), -1);
    EXPECT_EQ (panel().getStatusLabel().getText(), "Claims 1 GHz.sofa could not be converted into an HRTF set: "
                                                   "its sampling rate (1e+09 Hz) lies outside 8 to 768 kHz.");
    EXPECT_EQ (kept.loadFileAsString(), "the set that was there");
    EXPECT_EQ (kept.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);

    // The status line has room for the name and the reason: two lines of its font.
    const auto& label = panel().getStatusLabel();
    EXPECT_GE ((float) label.getHeight() - (float) label.getBorderSize().getTopAndBottom(), 2.0f * label.getFont().getHeight());
    EXPECT_LE (label.getBottom(), panel().getList().getY());
}

TEST_F (PanelFixture, ThreadMemoryRunningOutInAConversionIsReportedAndTheNextFileConverts)
{
    open();
    const auto file = kemarCopy (home, "Kemar");
    panel().setFileChooser (std::make_unique<InjectedChooser> (file));

    {
        // The worker's first allocation of a megabyte or more (its responses, or their
        // spectra) fails, as when memory runs out.
        ScopedAllocationFailure failure (1 << 20, "SofaProcess");
        click (panel().getLoadButton());
        ASSERT_TRUE (pumpUntil ([&] { return panel().getStatusLabel().isVisible() || ! processor->isThreadRunning(); }, 120000));
        EXPECT_TRUE (failure.hasFailed());
    }

    // Reported as any refusal, the overlay gone, nothing written.
    EXPECT_EQ (panel().getStatusLabel().getText(), "Kemar.sofa could not be converted into an HRTF set: "
                                                   "there is not enough memory to convert it.");
    ASSERT_TRUE (pumpUntil ([&] { return ! processor->isThreadRunning(); }, 5000));
    EXPECT_FALSE (processor->sofaProcessing.load());
    EXPECT_FALSE (panel().getPleaseWait().isVisible());
    EXPECT_FALSE (home.setsFolder().getChildFile ("Kemar").exists());
    EXPECT_EQ (home.setsFolder().getSiblingFile ("Converting").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);

    // The same file converts when memory is there.
    click (panel().getLoadButton());
    ASSERT_TRUE (pumpUntil ([&] { return panel().getNames().contains ("Kemar"); }, 120000));
    EXPECT_EQ (home.setsFolder().getChildFile ("Kemar").getNumberOfChildFiles (juce::File::findFiles), 15);
}

TEST_F (PanelFixture, ThreadAChoiceWhileAConversionRunsIsRefusedAndSaidSo)
{
    open();
    const auto first = kemarCopy (home, "First");
    const auto second = kemarCopy (home, "Second");
    int launches = 0;
    panel().setFileChooser (std::make_unique<InjectedChooser> (first, &launches));
    click (panel().getLoadButton());
    ASSERT_TRUE (pumpUntil ([&] { return processor->sofaProcessing.load(); }, 5000));

    // The button opens no dialog while the file converts...
    click (panel().getLoadButton());
    EXPECT_EQ (launches, 1);
    EXPECT_TRUE (panel().getStatusLabel().isVisible());
    EXPECT_EQ (panel().getStatusLabel().getText(), "Please wait: First.sofa is still being converted.");

    // ...and a choice arriving from a dialog opened before is refused: the converting file stays.
    panel().fileChosen (second);
    EXPECT_EQ (processor->sofaFile, first);
    EXPECT_FALSE (processor->sofaRequest.load());

    ASSERT_TRUE (pumpUntil ([&] { return ! processor->isThreadRunning(); }, 120000));
    EXPECT_TRUE (panel().getNames().contains ("First"));
    EXPECT_FALSE (panel().getNames().contains ("Second"));
    EXPECT_FALSE (home.setsFolder().getChildFile ("Second").exists());
}

TEST_F (PanelFixture, ThreadAnIdleWorkerWakesForTheNextRequest)
{
    open();
    // Without the editor the end of a conversion is not collected: the worker idles.
    editor.reset();
    const auto broken = home.home.folder.getChildFile ("Broken.sofa");
    broken.replaceWithText ("no");
    ASSERT_TRUE (processor->requestConversion (broken));
    ASSERT_TRUE (pumpUntil ([&] { return processor->sofaDone.load(); }, 10000));
    EXPECT_FALSE (processor->requestConversion (broken)) << "not before the end was collected";

    // Collected by hand, with the thread left running idle: a new request wakes it at once.
    juce::Thread::sleep (50);
    ASSERT_TRUE (processor->isThreadRunning());
    processor->sofaDone = false;
    ASSERT_TRUE (processor->requestConversion (broken));
    EXPECT_TRUE (pumpUntil ([&] { return processor->sofaDone.load(); }, 2000));

    // A new editor's panel collects an end that came while no editor was open.
    editor.reset (dynamic_cast<HeadMixAudioProcessorEditor*> (processor->createEditor()));
    editor->getHrtfManager().timerCallback();
    EXPECT_FALSE (processor->sofaDone.load());
    EXPECT_FALSE (processor->isThreadRunning());
    EXPECT_TRUE (editor->getHrtfManager().getStatusLabel().isVisible());
}

TEST_F (PanelFixture, ThreadClosingTheEditorAndDestroyingTheProcessorMidConversionLeavesNoSet)
{
    open();
    const auto file = kemarCopy (home, "Interrupted");
    panel().setFileChooser (std::make_unique<InjectedChooser> (file));
    click (panel().getLoadButton());
    ASSERT_TRUE (pumpUntil ([&] { return processor->sofaProcessing.load(); }, 5000));
    juce::Thread::sleep (300);  // well into the conversion

    const auto start = juce::Time::getMillisecondCounter();
    close();  // the editor first, then the processor, as a host does
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 2000u) << "the worker gave up instead of being killed";
    MessagePump::pumpMessages (100);  // a path write handed to the message thread finds no processor

    EXPECT_FALSE (home.setsFolder().getChildFile ("Interrupted").exists());
    open();
    EXPECT_EQ (panel().getNames(), juce::StringArray (builtInName));
}
