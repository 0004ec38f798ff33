// FieldTurn's editor: layout, update-rate texts, OSC connect and status, the log panel
// and its lines, flips, tracker buttons and light, and snapshots at both widths.
#include "FieldTurnTestSupport.h"

#include "PluginEditor.h"
#include "Palette.h"

#include <gtest/gtest.h>

namespace
{
    // Shared by the tests that connect; the port number is appended to it.
    const juce::String connectedPrefix = "Status: Connected to UDP port ";

    struct EditorFixture : testing::Test
    {
        // Kept apart from the fixture's set-up so that a test can prepare the processor or restore
        // a state before the editor exists. The caller owns the editor that the processor creates,
        // hence the unique_ptr.
        void open()
        {
            editor.reset (dynamic_cast<FieldTurnAudioProcessorEditor*> (processor->createEditorIfNeeded()));
            ASSERT_NE (editor, nullptr);
        }

        // The order matters. Alerts are cancelled and the loop pumped while the editor still
        // lives, since their dismissal is handled by later messages. The processor is then told
        // before the editor is deleted, because it keeps a pointer to its active editor. A test
        // that closed the editor itself leaves a null pointer here, and that step is skipped.
        void TearDown() override
        {
            juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
            MessagePump::pumpMessages (20);
            if (editor != nullptr)
            {
                processor->editorBeingDeleted (editor.get());
                editor.reset();
            }
        }

        void click (juce::Button& button)
        {
            button.triggerClick();
            MessagePump::pumpMessages (10);  // the click is delivered asynchronously
        }

        // Shared with the processor, so a test can add devices and queue reports after the
        // processor was built. It is declared first because the processor's initialiser uses it.
        std::shared_ptr<FakeHidBackend> bus = std::make_shared<FakeHidBackend>();
        std::unique_ptr<FieldTurnAudioProcessor> processor = std::make_unique<FieldTurnAudioProcessor> (bus);
        // Declared last, so it is destroyed before the processor it refers to.
        std::unique_ptr<FieldTurnAudioProcessorEditor> editor;
    };

    juce::File snapshotFile (const juce::String& name)
    {
        const juce::File dir (QOR_TEST_OUTPUT_DIR);
        dir.getChildFile ("fieldturn").createDirectory();
        return dir.getChildFile ("fieldturn").getChildFile (name);
    }

    void writePng (const juce::Image& image, const juce::String& name)
    {
        auto file = snapshotFile (name);
        // A FileOutputStream opens an existing file at its end, so without the delete a second run
        // would append its picture to the old one.
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat png;
        EXPECT_TRUE (out.openedOk() && png.writeImageToStream (image, out)) << file.getFullPathName();
    }

    bool hasAlert()
    {
        // Counts every modal component, not just alerts; alertTitle() tells which one is in front.
        return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0;
    }

    juce::String alertTitle()
    {
        // Index 0 is the frontmost modal component. With none open, or one that is not an alert,
        // the cast gives null and the title comes back empty, which fails a comparison with an
        // expected title.
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (juce::ModalComponentManager::getInstance()->getModalComponent (0)))
            return alert->getName();
        return {};
    }
}

//==============================================================================
TEST_F (EditorFixture, LaysOutItsPanelsAtBothWidths)
{
    open();
    EXPECT_EQ (editor->getWidth(), 300);
    EXPECT_EQ (editor->getHeight(), 440);
    EXPECT_FALSE (editor->isResizable());

    using R = juce::Rectangle<int>;
    // Rectangles are x, y, width, height. The three angle columns share the panel's 280 pixels at
    // 93 each, so they start at 10, 103 and 196. The pitch flip button is centred in its column:
    // 103 + (93 - 25) / 2 = 137.
    const std::pair<const char*, std::pair<R, R>> rows[] = {
        { "anglesPanel", { editor->anglesPanel, R (10, 10, 280, 125) } },
        { "yawSlider", { editor->yawSlider.getBounds(), R (10, 10, 93, 100) } },
        { "rollSlider", { editor->rollSlider.getBounds(), R (196, 10, 93, 100) } },
        { "pitchLabel", { editor->pitchLabel.getBounds(), R (103, 110, 93, 25) } },
        { "pitchFlipButton", { editor->pitchFlipButton.getBounds(), R (137, 42, 25, 25) } },
        { "microPanel", { editor->microPanel, R (10, 140, 280, 80) } },
        { "maxAmplitudeBox", { editor->maxAmplitudeBox.getBounds(), R (185, 160, 100, 25) } },
        { "updateRateLabel", { editor->updateRateLabel.getBounds(), R (15, 190, 170, 25) } },
        { "trackerPanel", { editor->trackerPanel, R (10, 225, 280, 75) } },
        { "allowTrackerToggle", { editor->allowTrackerToggle.getBounds(), R (15, 245, 270, 20) } },
        { "trackerLight", { editor->trackerLight.getBounds(), R (115, 270, 70, 25) } },
        { "rezeroButton", { editor->rezeroButton.getBounds(), R (185, 270, 100, 25) } },
        { "oscPanel", { editor->oscPanel, R (10, 305, 280, 95) } },
        { "portLabel", { editor->portLabel.getBounds(), R (185, 325, 100, 25) } },
        { "showMoreButton", { editor->showMoreButton.getBounds(), R (185, 350, 100, 25) } },
        { "statusLabel", { editor->statusLabel.getBounds(), R (15, 375, 270, 25) } },
        { "orderDisplay", { editor->orderDisplay.getBounds(), R (10, 405, 30, 30) } },
    };
    for (const auto& [name, bounds] : rows)
        EXPECT_EQ (bounds.first, bounds.second) << name;

    // With the log closed its parts have no width, so they take no room in the 300 pixel editor.
    EXPECT_EQ (editor->logPanel.getWidth(), 0);
    EXPECT_EQ (editor->oscLogList.getWidth(), 0);

    // The log panel ends at 303 + 387 = 690, 10 pixels short of the right edge. Its contents are
    // inset by 5: the label runs from y 15 to 85, and the list takes over there down to 395.
    click (editor->showMoreButton);
    EXPECT_EQ (editor->getWidth(), 700);
    EXPECT_EQ (editor->logPanel, R (303, 10, 387, 390));
    EXPECT_EQ (editor->oscFormatLabel.getBounds(), R (308, 15, 377, 70));
    EXPECT_EQ (editor->oscLogList.getBounds(), R (308, 85, 377, 310));
    EXPECT_EQ (editor->anglesPanel, R (10, 10, 280, 125)) << "the column stays";
}

TEST_F (EditorFixture, UpdateRateItemsShowSubBlockLengthsAndDisableShortOnes)
{
    processor->prepareToPlay (48000.0, 512);
    open();

    auto& box = editor->updateRateBox;
    ASSERT_EQ (box.getNumItems(), 10) << "one item per step of the parameter";

    // Item i stands for the block halved i times: 512 samples at 48 kHz last 10.7 ms, 64 samples
    // 1.3 ms. The next step, 32 samples, lasts 0.67 ms, which is below the limit, so it and all
    // shorter ones show "--".
    const char* expected[] = { "10.7 ms", "5.3 ms", "2.7 ms", "1.3 ms", "--", "--", "--", "--", "--", "--" };
    for (int i = 0; i < 10; ++i)
    {
        EXPECT_EQ (box.getItemText (i), expected[i]) << i;
        // Indices count from 0 but item ids from 1, as a combo box keeps id 0 for "nothing
        // selected". Items 0 to 3 are the ones with a length to show.
        EXPECT_EQ (box.isItemEnabled (i + 1), i < 4) << i;
    }

    // The parameter's every step maps to its own item.
    setParameter (*processor, "updateRate", 3.0f);
    // Parameter value 3 is index 3 and so id 4. Pumping lets the change reach the box if it comes
    // by way of the message loop.
    MessagePump::pumpUntil ([&] { return box.getSelectedId() == 4; }, 1000);
    EXPECT_EQ (box.getText(), "1.3 ms");

    // The limit itself is excluded: 48 samples at 48 kHz last 1 ms, and only longer sub-blocks are
    // offered.
    EXPECT_EQ (FieldTurnAudioProcessorEditor::updateRateText (0, 48, 48000.0), "--") << "exactly 1 ms";
    EXPECT_EQ (FieldTurnAudioProcessorEditor::updateRateText (0, 0, 0.0), "--") << "not prepared";
}

TEST_F (EditorFixture, AChoiceThatBecomesTooShortMovesToTheShortestAllowed)
{
    processor->prepareToPlay (48000.0, 4096);  // 85.3 ms down to 1.3 ms: seven items
    open();
    // The synchronous notification carries the choice to the parameter at once, so the next line
    // can read it without pumping. Id 7 is parameter value 6.
    editor->updateRateBox.setSelectedId (7, juce::sendNotificationSync);
    ASSERT_FLOAT_EQ (rawValue (*processor, "updateRate"), 6.0f);
    // The editor's refresh must have dealt with the first block settings before they change again;
    // the cleared flag shows that it has.
    editor->timerCallback();
    ASSERT_FALSE (processor->blockSettingsChanged.load());

    // No refresh runs between these two calls, so the editor has to settle on the last block
    // length, not on each one in turn.
    processor->prepareToPlay (48000.0, 512);  // three... four items above 1 ms
    processor->prepareToPlay (48000.0, 384);  // 8.0, 4.0, 2.0 ms, then 1.0: three items
    editor->timerCallback();

    // Item 3 is 384 / 4 = 96 samples, or 2.0 ms. The box moves in the refresh itself, while the
    // parameter, value 2 for id 3, is given time to follow.
    EXPECT_EQ (editor->updateRateBox.getSelectedId(), 3);
    EXPECT_TRUE (MessagePump::pumpUntil ([&] { return rawValue (*processor, "updateRate") == 2.0f; }, 1000))
        << "the parameter follows";
}

TEST_F (EditorFixture, PortTextIsCheckedAndAnOpenedPortShowsAsConnected)
{
    open();
    auto& port = editor->portLabel;
    // A new processor offers port 9001 but does not connect by itself.
    EXPECT_EQ (port.getText(), "9001");
    EXPECT_EQ (editor->statusLabel.getText(), "Status: Disconnected");
    EXPECT_EQ (editor->statusLabel.findColour (juce::Label::textColourId), juce::Colours::red);

    // Each text is made from a port number. The texts that must not connect would reach
    // that port if their number wrapped around at 2^32.
    const auto wrapped = [] (int p) { return juce::String (((juce::int64) 1 << 32) + p); };
    // The table's rule: leading blanks and one plus sign are skipped, digits are read up to the
    // first other character, and the number must lie in 1 to 65535. For port 9001 the wrapped text
    // is 4294976297, which cut to 32 bits is 9001 again; the negative form, -4294958295, comes to
    // 9001 in the same way. Both must be refused, not connected.
    const struct { const char* what; std::function<juce::String (int)> text; bool connects; } cases[] = {
        { "number", [] (int p) { return juce::String (p); }, true },
        { "number and letters", [] (int p) { return juce::String (p) + "abc"; }, true },
        { "leading blank", [] (int p) { return " " + juce::String (p); }, true },
        { "blanks around", [] (int p) { return "   " + juce::String (p) + " "; }, true },
        { "plus sign", [] (int p) { return "+" + juce::String (p); }, true },
        { "blanks, sign and a letter", [] (int p) { return "  +" + juce::String (p) + "x"; }, true },
        { "0", [] (int) { return juce::String ("0"); }, false },
        { "65536", [] (int) { return juce::String ("65536"); }, false },
        { "-1", [] (int) { return juce::String ("-1"); }, false },
        { "letters", [] (int) { return juce::String ("abc"); }, false },
        { "empty", [] (int) { return juce::String(); }, false },
        { "wraps to the port", wrapped, false },
        { "blank, sign, wraps to the port", [&] (int p) { return " +" + wrapped (p); }, false },
        { "negative, wraps to the port", [] (int p) { return "-" + juce::String (((juce::int64) 1 << 32) - p); }, false },
        { "far beyond 64 bits", [] (int) { return juce::String ("99999999999999999999999"); }, false },
        { "a sign alone", [] (int) { return juce::String ("+"); }, false },
        { "two signs", [] (int p) { return "+-" + juce::String (p); }, false },
    };

    // Cancelling only asks the alert to close; pumping lets it go, so that the next hasAlert()
    // does not see the old one.
    const auto dismissAlert = []
    {
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        MessagePump::pumpMessages (10);
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        if (c.connects)
        {
            // A port the click really binds: a candidate another program took first brings
            // the connection error, and the next candidate is tried.
            juce::String text;
            // Candidates are tried until the callback returns true, and the port that worked comes
            // back. A result that is not positive means none could be bound.
            const int free = Osc::bindToSomeFreePort ([&] (int candidate)
            {
                // Held outside the callback so that the failure messages further down can name the
                // text that was tried last.
                text = c.text (candidate);
                port.setText (text, juce::dontSendNotification);
                click (editor->oscConnectButton);

                // Asked before waiting for an alert: a successful bind brings none, and the wait
                // would run to its full time limit.
                if (processor->isOscReceiverBound())
                    return true;

                EXPECT_TRUE (MessagePump::pumpUntil (hasAlert, 10000));
                EXPECT_EQ (alertTitle(), "OSC Connection error") << text;
                dismissAlert();
                return false;
            });
            ASSERT_GT (free, 0);

            EXPECT_FALSE (hasAlert()) << text;
            EXPECT_FLOAT_EQ (rawValue (*processor, "oscConnect"), 1.0f) << text;
            // The state holds the number that was read, not the text typed: "9001abc" is stored as
            // 9001.
            EXPECT_EQ ((int) processor->getParameters().state.getProperty ("oscPortNumber"), free) << text;
            EXPECT_EQ (editor->statusLabel.getText(), connectedPrefix + juce::String (free)) << text;
            EXPECT_EQ (editor->statusLabel.findColour (juce::Label::textColourId), juce::Colours::green) << text;
            EXPECT_EQ (editor->oscConnectButton.getButtonText(), "Disconnect") << text;

            // Connected, the button disconnects without reading the port text.
            port.setText ("garbage", juce::dontSendNotification);
            click (editor->oscConnectButton);
            EXPECT_FALSE (hasAlert());
            EXPECT_FALSE (processor->isOscReceiverBound());
            EXPECT_FLOAT_EQ (rawValue (*processor, "oscConnect"), 0.0f);
            EXPECT_EQ (editor->statusLabel.getText(), "Status: Disconnected");
            // Disconnecting leaves the field alone, so text that is not a port stays for the user
            // to correct.
            EXPECT_EQ (port.getText(), "garbage");
        }
        else
        {
            // A candidate port is used here too, so that a text read with wrap-around would have a
            // real port to bind and the wrong connection would show.
            const auto text = c.text (Osc::candidatePort());
            port.setText (text, juce::dontSendNotification);
            click (editor->oscConnectButton);
            // The alert opens through the message loop, so it is waited for. Only once it has
            // appeared is the lack of a connection worth checking, as the click has then been
            // handled in full.
            EXPECT_TRUE (MessagePump::pumpUntil (hasAlert, 10000)) << text;
            EXPECT_EQ (alertTitle(), "Invalid port number") << text;
            dismissAlert();
            EXPECT_FALSE (processor->isOscReceiverBound()) << text;
            EXPECT_FLOAT_EQ (rawValue (*processor, "oscConnect"), 0.0f) << text;
            EXPECT_EQ (editor->statusLabel.getText(), "Status: Disconnected") << text;

            if (processor->isOscReceiverBound())
                click (editor->oscConnectButton);  // keep one wrong case from hiding the next
        }
    }
}

TEST_F (EditorFixture, ThePortFieldTakesAShortLineWhateverIsPastedIntoIt)
{
    // A port is at most five digits; a field that took any length made the message thread
    // lay ten thousand pasted characters out again for every key.
    open();
    // Opening the label's text field takes the keyboard focus, which only a component that is
    // showing can have.
    editor->addToDesktop (0);
    editor->setVisible (true);
    auto& port = editor->portLabel;
    port.showEditor();
    // The text field exists only while the label is being edited, so it has to be fetched after
    // showEditor().
    auto* field = port.getCurrentTextEditor();
    ASSERT_NE (field, nullptr);

    field->selectAll();
    // Eight characters with blanks and a sign go in unchanged: the field limits the length and
    // does not filter what is typed. Reading the number is left to the connect button.
    field->insertTextAtCaret ("  +9002 ");
    EXPECT_EQ (field->getText(), "  +9002 ");

    field->selectAll();
    field->insertTextAtCaret (juce::String::repeatedString ("9", 10000));
    // The bound is loose on purpose: it asks that a limit exists, not for its exact value.
    EXPECT_LT (field->getTotalNumChars(), 100);
    // True discards the edit, so the pasted nines do not become the label's text.
    port.hideEditor (true);
}

TEST_F (EditorFixture, APortInUseBringsAnAlertAndStaysDisconnected)
{
    // A second processor with a bus of its own occupies a port for the length of the test. Port 0
    // lets the system pick a free one, and getOscPort() then tells which.
    FieldTurnAudioProcessor holder (std::make_shared<FakeHidBackend>());
    ASSERT_TRUE (holder.oscConnect (0));
    const int held = holder.getOscPort();

    open();
    editor->portLabel.setText (juce::String (held), juce::dontSendNotification);
    click (editor->oscConnectButton);
    // The text is a valid port, so it passes the check of the number and fails at the bind. The
    // title differs from the one for bad text for that reason.
    EXPECT_TRUE (MessagePump::pumpUntil (hasAlert, 10000));
    EXPECT_EQ (alertTitle(), "OSC Connection error");
    EXPECT_EQ (editor->statusLabel.getText(), "Status: Disconnected");
    EXPECT_FLOAT_EQ (rawValue (*processor, "oscConnect"), 0.0f);
}

TEST_F (EditorFixture, ARestoredConnectionShowsItsPortFromTheStart)
{
    // The state holds nothing but the port, and restoring it must bind that port with no editor
    // open. If another program has the candidate, the receiver stays unbound and the next one is
    // tried.
    const int free = Osc::bindToSomeFreePort ([this] (int candidate)
    {
        juce::MemoryBlock state;
        auto xml = juce::parseXML ("<FieldTurnParams oscPortNumber=\"" + juce::String (candidate) + "\"/>");
        juce::AudioProcessor::copyXmlToBinary (*xml, state);
        processor->setStateInformation (state.getData(), (int) state.getSize());
        return processor->isOscReceiverBound();
    });
    ASSERT_GT (free, 0);

    open();
    // Field, status and colour are read before the first refresh made by hand, since the editor
    // must open on the connection that already exists.
    EXPECT_EQ (editor->portLabel.getText(), juce::String (free));
    EXPECT_EQ (editor->statusLabel.getText(), connectedPrefix + juce::String (free));
    EXPECT_EQ (editor->statusLabel.findColour (juce::Label::textColourId), juce::Colours::green);
    // The button's text and the locked sliders are checked after a refresh, which compares the
    // controls with the processor's state.
    editor->timerCallback();
    EXPECT_EQ (editor->oscConnectButton.getButtonText(), "Disconnect");
    EXPECT_FALSE (editor->yawSlider.isEnabled()) << "OSC drives the angles";
}

//==============================================================================
TEST_F (EditorFixture, LogPanelShowsReceivedMessagesWhileOpen)
{
    open();
    click (editor->showMoreButton);
    // Messages are queued for the log only while this flag is set, and opening the panel sets it.
    EXPECT_TRUE (processor->oscLogEnabled.load());
    EXPECT_EQ (editor->showMoreButton.getButtonText(), "Show Less");

    // As the receiver thread queues them.
    processor->oscLog.push (juce::OSCMessage ("/yaw", (juce::int32) 5));
    processor->oscLog.push (juce::OSCMessage ("/empty"));
    processor->oscLog.push (juce::OSCMessage ("/mixed", juce::String ("abc"), 2.5f, juce::OSCColour::fromInt32 (0x11223344)));
    editor->timerCallback();

    // Each message gives a heading and one line per argument. The type name is padded to 12
    // characters, so the values line up: "int32" takes 7 blanks, "(unknown)" 3. An argument whose
    // type the log does not name, here a colour, keeps its line with an empty value.
    const juce::StringArray expected {
        "- osc message, address = '/yaw', 1 argument(s)",
        "    - int32       5",
        "- osc message, address = '/empty', 0 argument(s)",
        "- osc message, address = '/mixed', 3 argument(s)",
        "    - string      abc",
        "    - float32     2.5",
        "    - (unknown)   ",
    };
    EXPECT_EQ (editor->oscLogList.getLines(), expected);
    MessagePump::pumpMessages (20);
    EXPECT_EQ (editor->oscLogList.getNumRows(), expected.size());

    // A real message over UDP.
    ASSERT_TRUE (processor->oscConnect (0));
    const int port = processor->getOscPort();
    Osc::send (port, "/head/ypr", "fff", { "1", "2", "3" });
    // Roll is the third argument, so its arrival shows that the receiver thread has handled the
    // message before the log is refreshed.
    ASSERT_TRUE (waitForValue (*processor, "roll", 3.0f));
    editor->timerCallback();
    EXPECT_TRUE (editor->oscLogList.getLines().contains ("- osc message, address = '/head/ypr', 3 argument(s)"));

    // "Clear" empties the list; the panel stays open.
    click (editor->clearButton);
    EXPECT_EQ (editor->oscLogList.getLines().size(), 0);
    // Clearing must not stop the logging: the next message still comes through, as a single line
    // because it has no arguments.
    EXPECT_TRUE (processor->oscLogEnabled.load());
    processor->oscLog.push (juce::OSCMessage ("/after"));
    editor->timerCallback();
    EXPECT_EQ (editor->oscLogList.getLines().size(), 1);

    // Show Less empties the list and stops the queuing.
    click (editor->showMoreButton);
    EXPECT_EQ (editor->getWidth(), 300);
    EXPECT_FALSE (processor->oscLogEnabled.load());
    EXPECT_EQ (editor->oscLogList.getLines().size(), 0);
}

TEST_F (EditorFixture, LogShowsReceiverThreadTextThatIsNotUtf8WithReplacementCharacters)
{
    open();
    click (editor->showMoreButton);
    ASSERT_TRUE (processor->oscConnect (0));
    const int port = processor->getOscPort();

    // Strings and blobs whose bytes are not UTF-8: a stray continuation byte, a lead byte
    // cut short by the end, an overlong form, an encoded surrogate, and bytes that never
    // occur in UTF-8. Each bad sequence shows as one U+FFFD.
    const juce::String bad = juce::CharPointer_UTF8 ("\xef\xbf\xbd");
    // In the first case the literal is split because a hex escape takes in every hex digit after
    // it, and "cd" would be read as part of it. The replacements go byte by byte: C0 AF shows two
    // and the encoded surrogate ED A0 80 three. The last case is valid UTF-8 and must come through
    // unchanged.
    const struct { const char* bytes; juce::String shown; } cases[] = {
        { "ab\x80" "cd", "ab" + bad + "cd" },
        { "caf\xc3", "caf" + bad },
        { "x\xc0\xafy", "x" + bad + bad + "y" },
        { "\xed\xa0\x80!", bad + bad + bad + "!" },
        { "\xfe\xff", bad + bad },
        { "ok \xc3\xa9\xe2\x82\xac", juce::String (juce::CharPointer_UTF8 ("ok \xc3\xa9\xe2\x82\xac")) },
    };

    juce::StringArray expected;

    for (const auto& c : cases)
    {
        // Every text goes out once as a string and once as a blob, and both must show the same
        // characters.
        for (const bool asBlob : { false, true })
        {
            juce::MemoryBlock packet;
            Osc::appendPaddedString (packet, "/text");
            Osc::appendPaddedString (packet, asBlob ? ",b" : ",s");

            // The length may come from strlen because none of the cases contains a zero byte.
            const auto size = std::strlen (c.bytes);
            // A blob carries its length in front of its bytes; a string is ended by a zero
            // instead.
            if (asBlob)
                Osc::appendInt (packet, (std::int32_t) size);
            packet.append (c.bytes, size);
            const char zeros[4] = {};
            // OSC pads both to a multiple of 4, but a string needs at least one zero to end it, so
            // it gets 1 to 4 where a blob gets 0 to 3. The four bytes of "caf\xc3" take four zeros
            // as a string and none as a blob; five bytes take three either way.
            packet.append (zeros, asBlob ? (4 - size % 4) % 4 : 4 - size % 4);

            Osc::sendRaw (port, packet);
            expected.add ("- osc message, address = '/text', 1 argument(s)");
            expected.add ((asBlob ? "    - blob        " : "    - string      ") + c.shown);
        }

        // A tick of the editor's timer part-way, as on a loaded machine: it shows whatever
        // has arrived by then, and the rest must still reach the log.
        if (&c == &cases[2])
        {
            // The pause gives the receiver time to queue some messages, so this refresh is likely
            // to find part of the list and not an empty queue.
            juce::Thread::sleep (100);
            editor->timerCallback();
        }
    }

    // However loaded the machine, the datagrams arrive: the bound is only for a receiver
    // that never delivers. The wait is on what the log shows, since the editor's own timer
    // drains the queue on this loop and may take any part of the messages before we look.
    const auto& lines = editor->oscLogList.getLines();
    // The reference stays on the list's own lines, so each poll sees them grow. Six cases sent in
    // two forms at two lines each make 24.
    ASSERT_TRUE (MessagePump::pumpUntil ([&] { editor->timerCallback(); return lines.size() >= expected.size(); }, 60000))
        << lines.size();
    // The wait ends at "at least" the expected count; this extra time lets surplus lines turn up,
    // and the exact comparison then catches them.
    MessagePump::pumpMessages (20);
    ASSERT_EQ (lines.size(), expected.size());
    for (int i = 0; i < lines.size(); ++i)
        EXPECT_EQ (lines[i].toStdString(), expected[i].toStdString()) << "line " << i;

    // Drawn like any other line (the test fails on any framework assertion).
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    EXPECT_EQ (image.getWidth(), 700);
}

TEST_F (EditorFixture, LogKeepsOnlyTheNewestLines)
{
    open();
    click (editor->showMoreButton);

    // Eight thousand messages of two lines each make 16000 lines, which has to be more than
    // maxLines for the count below to hold. Refreshing after every thousand keeps the queue short
    // and makes the list drop old lines several times over.
    for (int round = 0; round < 8; ++round)
    {
        for (int i = 0; i < 1000; ++i)
            processor->oscLog.push (juce::OSCMessage ("/n" + juce::String (round * 1000 + i), (float) i));
        editor->timerCallback();
    }

    const auto& lines = editor->oscLogList.getLines();
    EXPECT_EQ (lines.size(), OSCLogListBox::maxLines);
    // The newest message fills the last two lines, heading then argument, so its heading is the
    // last but one. Its number is 7 * 1000 + 999.
    EXPECT_EQ (lines[lines.size() - 2], "- osc message, address = '/n7999', 1 argument(s)");
}

TEST_F (EditorFixture, ClosingTheEditorWithTheLogOpenStopsQueuing)
{
    open();
    click (editor->showMoreButton);
    ASSERT_TRUE (processor->oscLogEnabled.load());

    // The processor outlives its editor. If the flag stayed set, the receiver would go on queuing
    // messages with no editor to take them out.
    processor->editorBeingDeleted (editor.get());
    editor.reset();
    EXPECT_FALSE (processor->oscLogEnabled.load());
}

//==============================================================================
TEST_F (EditorFixture, FlipButtonsToggleTheirParameters)
{
    open();
    EXPECT_FALSE (editor->pitchFlipButton.getToggleState());

    click (editor->pitchFlipButton);
    // The parameter and the button's own state are both checked, as a button could light without
    // its parameter changing or the other way round.
    EXPECT_FLOAT_EQ (rawValue (*processor, "pitchFlip"), 1.0f);
    EXPECT_TRUE (editor->pitchFlipButton.getToggleState());

    click (editor->pitchFlipButton);
    EXPECT_FLOAT_EQ (rawValue (*processor, "pitchFlip"), 0.0f);
    EXPECT_FALSE (editor->pitchFlipButton.getToggleState());
    // Flipping pitch leaves the yaw switch alone, which would fail if the buttons were tied to the
    // wrong parameters.
    EXPECT_FLOAT_EQ (rawValue (*processor, "yawFlip"), 0.0f);
}

TEST_F (EditorFixture, TrackerButtonsConnectAndRecentre)
{
    processor->prepareToPlay (48000.0, 512);
    open();
    // The test runs the editor's refresh itself: a tick of the real timer between the
    // connecting click and the first block would rightly disable Rezero again (no block
    // has run the tracker yet) and make the checks below depend on the machine's load.
    editor->stopTimer();
    editor->timerCallback();
    EXPECT_TRUE (editor->trackerConnectButton.isEnabled());
    EXPECT_FALSE (editor->rezeroButton.isEnabled());
    EXPECT_FALSE (editor->updateRateBox.isEnabled()) << "neither tracker nor OSC nor micro movements";
    EXPECT_TRUE (editor->yawSlider.isEnabled());

    // Re-centre without a tracker changes nothing.
    click (editor->rezeroButton);
    EXPECT_EQ (processor->rotator.getResetYawPitchRoll (10, 0, 0).yaw, 0.0f);

    // No tracker: the button stays available; the connection switch is on.
    testing::internal::CaptureStdout();
    // Output is captured around this click so that anything the failed attempt prints stays out of
    // the test's log.
    click (editor->trackerConnectButton);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE (processor->trackerConnected.load());
    EXPECT_FLOAT_EQ (rawValue (*processor, "enableConnection"), 1.0f);
    EXPECT_TRUE (editor->trackerConnectButton.isEnabled());

    // The processor holds the same bus, so a device added now is there for the next click to find.
    bus->addDevice (7, 8, L"EDTracker");
    click (editor->trackerConnectButton);
    EXPECT_TRUE (processor->trackerConnected.load());
    // The editor's timer is stopped, so the click itself must have enabled the button.
    EXPECT_TRUE (editor->rezeroButton.isEnabled());

    juce::AudioBuffer<float> block (16, 512);
    block.clear();
    juce::MidiBuffer midi;
    // The refresh shows the tracker as running only after a block has been processed; the light,
    // the locked sliders and the disabled connect button all follow from this one.
    processor->processBlock (block, midi);
    editor->timerCallback();
    EXPECT_TRUE (editor->trackerLight.isOn);
    EXPECT_FALSE (editor->trackerConnectButton.isEnabled());
    EXPECT_FALSE (editor->yawSlider.isEnabled());
    EXPECT_FALSE (editor->maxAmplitudeBox.isEnabled());
    EXPECT_TRUE (editor->updateRateBox.isEnabled());

    // Re-centre at yaw 30, pitch 10, roll -20 (tracker values); the same values then
    // read as straight ahead.
    const auto value = [] (double degrees) { return trackerValueFor (degrees < 0 ? degrees + 360.0 : degrees); };
    // The report carries the angles with their signs turned round, and as values from 0 up to 360:
    // yaw 30 is sent as -30, which becomes 330, and pitch 10 as 350. Roll -20 is sent as plain 20.
    // No block is processed after this, so the click has to work with the newly queued report.
    bus->queue (FakeHidBackend::report (value (-30), value (-10), value (20)));
    click (editor->rezeroButton);
    const auto relative = processor->rotator.getResetYawPitchRoll (processor->headTracker->trackerYaw.load(),
                                                                   processor->headTracker->trackerPitch.load(),
                                                                   processor->headTracker->trackerRoll.load());
    // Re-centring moves the reference and not the reading: the tracker's own yaw is still 30,
    // while the same angles taken relative to the new centre come to 0.
    EXPECT_NEAR (processor->headTracker->trackerYaw.load(), 30.0f, 0.01f);
    EXPECT_NEAR (relative.yaw, 0.0f, 1.0e-4f);
    EXPECT_NEAR (relative.pitch, 0.0f, 1.0e-4f);
    EXPECT_NEAR (relative.roll, 0.0f, 1.0e-4f);
}

TEST (FieldTurnLight, DiscIsEightTenthsOfTheShorterSideCentred)
{
    OnOffLight light;
    light.setSize (70, 25);
    // The shorter side is 25, so the disc is 0.8 * 25 = 20 across. Centred, it starts at (70 - 20)
    // / 2 = 25 and (25 - 20) / 2 = 2.5.
    EXPECT_EQ (light.getDiscBounds(), juce::Rectangle<float> (25.0f, 2.5f, 20.0f, 20.0f));

    for (const bool on : { false, true })
    {
        light.isOn = on;
        // The image starts fully transparent, so a pixel that still has alpha 0 was not painted.
        // Of the two points read, (35, 12) is near the disc's centre and (5, 12) lies well to the
        // left of its edge at 25.
        juce::Image image (juce::Image::ARGB, 70, 25, true);
        juce::Graphics g (image);
        light.paint (g);
        EXPECT_EQ (image.getPixelAt (35, 12), on ? customBlue : juce::Colours::black) << on;
        EXPECT_EQ (image.getPixelAt (5, 12).getAlpha(), 0) << "nothing outside the disc";
    }
}

//==============================================================================
TEST_F (EditorFixture, SnapshotsAtBothWidthsWithTheLogOpen)
{
    processor->prepareToPlay (48000.0, 512);
    setParameter (*processor, "yaw", 60.0f);
    setParameter (*processor, "pitch", -30.0f);
    setParameter (*processor, "microMovements", 3.0f);
    open();
    // Brings the controls in line with the values set above before the picture is taken, without
    // waiting for the timer.
    editor->timerCallback();

    auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    writePng (image, "fieldturn_editor_300.png");
    // The panels start 10 pixels in, so (3, 3) shows the plain background. The next point, (20,
    // 230), lies inside the tracker panel but above its first control at y 245, where nothing
    // covers the panel's colour.
    EXPECT_EQ (image.getPixelAt (3, 3), juce::Colour (0xff323232));
    EXPECT_EQ (image.getPixelAt (20, 230), customGrey) << "tracker panel";

    click (editor->showMoreButton);
    // Thirty messages of four lines and one of two make 122 lines, far more than a list 310 pixels
    // high can show, so the picture has a list that scrolls.
    for (int i = 0; i < 30; ++i)
        processor->oscLog.push (juce::OSCMessage ("/head/ypr", (float) i, 2.5f * (float) i, -1.0f));
    processor->oscLog.push (juce::OSCMessage ("/yaw", (juce::int32) 5));
    editor->timerCallback();
    // Lets the list finish any updates that are still waiting in the message loop before it is
    // drawn.
    MessagePump::pumpMessages (50);

    image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    writePng (image, "fieldturn_editor_700_log.png");
    ASSERT_EQ (image.getWidth(), 700);
    // The panel starts at (303, 10) and its label at y 15, so this point is bare panel. The panel
    // ends at x 690, which puts 695 in the margin.
    EXPECT_EQ (image.getPixelAt (310, 12), customGrey) << "log panel";
    EXPECT_EQ (image.getPixelAt (695, 200), juce::Colour (0xff323232)) << "right margin";
}
