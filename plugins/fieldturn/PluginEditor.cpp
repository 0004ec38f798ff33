/*
 * Builds FieldTurn's controls, lays them out and keeps them in step with the processor. Sliders,
 * combo boxes and the tracker toggle reach the parameters through attachments, while the flip
 * buttons and the OSC connection are written by hand in buttonClicked(). State that changes
 * outside the editor is not pushed to it: timerCallback() polls the processor's flags and
 * refreshes the controls. connectedPort is shared by the constructor, the timer and the click
 * handler, and has to be set before the status label is rebuilt, since the label prints it. The
 * log panel opens and closes by resizing the editor, which makes resized() lay everything out
 * again.
 */
#include "PluginEditor.h"

#include "Palette.h"

#include <cmath>

namespace
{
    juce::Font titleFont()
    {
        return juce::Font (15.0f, juce::Font::bold);
    }

    /** The port number the user typed: leading blanks, an optional sign, then decimal
        digits up to the first other character (no digits give 0). A number beyond the
        port range comes back as 65536 (or its negative) rather than wrapped around, so
        that it is refused. */
    int portFromText (const juce::String& text)
    {
        // One past the highest port, 65535, so a capped number still fails the range check in
        // buttonClicked().
        constexpr int beyondRange = 65536;
        auto p = text.getCharPointer().findEndOfWhitespace();
        bool negative = false;

        if (*p == '+' || *p == '-')
        {
            negative = *p == '-';
            ++p;
        }

        int value = 0;

        // Capping after each digit keeps the product small however many digits follow: "70000"
        // becomes 65536, and one more digit computes at most 655369 before it is capped again. The
        // string's terminator is not a digit, so it ends the loop too.
        for (; *p >= '0' && *p <= '9'; ++p)
            value = juce::jmin (value * 10 + (int) (*p - '0'), beyondRange);

        return negative ? -value : value;
    }
}

// Sets up the children, then sizes the editor, which runs resized(), and starts the timer last, so
// the first tick finds everything configured. The editor opens at the narrow size with the log
// panel closed.
FieldTurnAudioProcessorEditor::FieldTurnAudioProcessorEditor (FieldTurnAudioProcessor& p,
                                                              juce::AudioProcessorValueTreeState& vts)
    : juce::AudioProcessorEditor (p),
      audioProcessor (p),
      frame (*this, lookAndFeel, "FieldTurn", JucePlugin_VersionString,
             qor::EditorFrame::DefaultLook::alsoMakeDefault),
      parameters (vts)
{
    // The degree sign as its two UTF-8 bytes, so the text does not depend on the encoding of the
    // source file.
    const juce::String degrees (juce::CharPointer_UTF8 ("\xc2\xb0"));

    // Shared set-up for one angle's slider and name label. The id is looked up in the parameter
    // tree, so it must match the processor's spelling exactly; the attachment then gives the
    // slider the parameter's range and value.
    const auto setUpAngle = [&] (Slider_reverse& slider, juce::Label& label, const char* id, const char* name,
                                 std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>& attachment)
    {
        addAndMakeVisible (slider);
        slider.setSliderStyle (juce::Slider::Rotary);
        slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 60, textBoxHeight);
        // JUCE measures rotary angles clockwise from the top, so the travel is one full turn that
        // starts and ends at the bottom, with the middle of the range (2 pi) pointing up. The last
        // argument lets a drag pass over the ends instead of stopping there.
        slider.setRotaryParameters (juce::MathConstants<float>::pi, 3.0f * juce::MathConstants<float>::pi, false);
        slider.getProperties().set ("fromCentre", true);
        slider.setTextValueSuffix (degrees);
        frame.alsoInstallOn (slider);
        attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (parameters, id, slider);

        addAndMakeVisible (label);
        label.setText (name, juce::dontSendNotification);
        label.setFont (lookAndFeel.labelFont);
        label.setJustificationType (juce::Justification::centred);
        label.setEditable (false);
    };

    setUpAngle (yawSlider, yawLabel, "yaw", "Yaw", yawAttachment);
    setUpAngle (pitchSlider, pitchLabel, "pitch", "Pitch", pitchAttachment);
    setUpAngle (rollSlider, rollLabel, "roll", "Roll", rollAttachment);

    // On top of the sliders.
    const std::pair<juce::TextButton*, const char*> flips[] = {
        { &yawFlipButton, "yawFlip" }, { &pitchFlipButton, "pitchFlip" }, { &rollFlipButton, "rollFlip" } };

    for (const auto& [button, id] : flips)
    {
        addAndMakeVisible (*button);
        // The flip buttons have no attachment: their state is read from the parameter here, and
        // buttonClicked() writes it.
        button->setToggleState ((bool) parameters.getParameterAsValue (id).getValue(), juce::dontSendNotification);
        button->addListener (this);
        button->setColour (juce::TextButton::buttonOnColourId,
                           juce::Colour::fromRGBA (customGrey.getRed() / 2, customGrey.getGreen() / 2,
                                                   customGrey.getBlue() / 2, customGrey.getAlpha()));
        button->getProperties().set ("fullTextWidth", true);
    }

    addAndMakeVisible (rezeroButton);
    rezeroButton.addListener (this);
    addAndMakeVisible (trackerConnectButton);
    trackerConnectButton.addListener (this);
    addAndMakeVisible (trackerLight);
    trackerLight.isOn = audioProcessor.trackerConnected.load();

    const auto setUpBox = [&] (juce::ComboBox& box, juce::Label& label, const juce::String& labelText)
    {
        addAndMakeVisible (box);
        frame.alsoInstallOn (box);
        box.setJustificationType (juce::Justification::centred);
        box.setEditableText (false);

        addAndMakeVisible (label);
        label.setText (labelText, juce::dontSendNotification);
        label.setFont (juce::Font (15.0f));
        label.setJustificationType (juce::Justification::centredLeft);
    };

    // One item per update-rate step, so the text shown is the split in use.
    for (int n = 0; n <= audioProcessor.maxUpdateRate + 1; ++n)
        updateRateBox.addItem ("--", n + 1);
    // Step n has item id n + 1, because a combo box uses id 0 for "nothing selected".
    setUpBox (updateRateBox, updateRateLabel, "Update Rate:");
    // The 0 stands for no selection, so this only fills in the texts and cannot move the chosen
    // step before the attachment has read it from the parameter.
    rebuildUpdateRateTexts (0);
    // The attachment has to come after the items: it spreads the parameter's normalised range over
    // the number of items in the box, so adding or removing an item changes which one a stored
    // value selects.
    updateRateAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (
        parameters, "updateRate", updateRateBox);

    // Eleven items with the amplitude at id k + 1, so "3 deg" has id 4 and index 3, and "Off" is
    // index 0.
    maxAmplitudeBox.addItem ("Off", 1);
    for (int k = 1; k <= 10; ++k)
        maxAmplitudeBox.addItem (juce::String (k) + " deg", k + 1);
    setUpBox (maxAmplitudeBox, maxAmplitudeLabel, "Max amplitude:");
    maxAmplitudeAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (
        parameters, "microMovements", maxAmplitudeBox);

    for (auto [label, text] : { std::pair<juce::Label*, const char*> { &trackerTitleLabel, "Head Tracker" },
                                { &microTitleLabel, "Micro Head Movements" },
                                { &oscTitleLabel, "OSC Control" } })
    {
        addAndMakeVisible (*label);
        label->setText (text, juce::dontSendNotification);
        label->setFont (titleFont());
        label->setJustificationType (juce::Justification::centred);
        label->setEditable (false);
    }

    addAndMakeVisible (allowTrackerToggle);
    allowTrackerAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
        parameters, "enableConnection", allowTrackerToggle);
    allowTrackerToggle.addListener (this);

    addAndMakeVisible (portTitleLabel);
    portTitleLabel.setText ("UDP Port Number: ", juce::dontSendNotification);

    addAndMakeVisible (portLabel);
    portLabel.setText ("9001", juce::dontSendNotification);
    // A single or double click starts editing. The third argument makes a loss of focus discard
    // the typed text, so Return is what commits a port.
    portLabel.setEditable (true, true, true);
    LumoLookAndFeel::limitEntryLength (portLabel);
    portLabel.setJustificationType (juce::Justification::centred);
    {
        // -1 means the state holds no port, in which case the 9001 set above stays on show.
        const int port = (int) parameters.state.getProperty ("oscPortNumber", -1);
        if (port != -1)
            portLabel.setText (juce::String (port), juce::dontSendNotification);
        // Set even if nothing is connected yet: if the receiver is already bound when the editor
        // opens, updateConnectionStatusLabel() below names this port.
        connectedPort = port;
    }

    addAndMakeVisible (oscConnectButton);
    oscConnectButton.addListener (this);
    addAndMakeVisible (clearButton);
    clearButton.addListener (this);

    addAndMakeVisible (statusLabel);
    updateConnectionStatusLabel();

    addAndMakeVisible (oscLogList);
    oscLogList.setRowHeight (16);

    addAndMakeVisible (showMoreButton);
    showMoreButton.addListener (this);

    addAndMakeVisible (oscFormatLabel);
    oscFormatLabel.setText ("Expected OSC message format:\n"
                            "(a) One message with 3 values: '/ypr 0. 0. 0.'\n"
                            "(b) Single values with label '/yaw 0.', '/pitch 0.', '/roll 0.'",
                            juce::dontSendNotification);
    oscFormatLabel.setJustificationType (juce::Justification::topLeft);

    addAndMakeVisible (orderDisplay);

    frame.install();

    setResizable (false, false);
    setSize (editorWidth, editorHeight);
    startTimer (timerIntervalMs);
}

// Clearing the log flag also matches the next editor's starting point, which is a closed panel
// with a "Show More" button.
FieldTurnAudioProcessorEditor::~FieldTurnAudioProcessorEditor()
{
    // The receiver thread stops queuing log messages for a list that is going away.
    audioProcessor.oscLogEnabled = false;
    // The Timer base is destroyed after the members that timerCallback() uses, so it is stopped
    // here while they still exist.
    stopTimer();
    frame.uninstall();
}

//==============================================================================
void FieldTurnAudioProcessorEditor::paint (juce::Graphics& g)
{
    frame.paintFrame (g);

    g.setColour (customGrey);
    // These rectangles are the ones stored by the last resized(), so the backgrounds follow the
    // controls without any layout here.
    for (const auto& panel : { anglesPanel, microPanel, trackerPanel, logPanel, oscPanel })
        g.fillRoundedRectangle (panel.toFloat(), 8.0f);
}

void FieldTurnAudioProcessorEditor::resized()
{
    // Each removeFrom call cuts a strip off what remains, so the order of the calls is the layout,
    // and a changed height shifts everything below it. Margins, gaps and the four panels take 10 +
    // 125 + 5 + 80 + 5 + 75 + 5 + 95 = 400 px from the top of the content area.
    auto area = frame.getContentArea();
    auto left = area.removeFromLeft (juce::jmin (area.getWidth(), editorWidth));
    auto right = area;

    left.removeFromTop (10);
    left.removeFromLeft (10);
    left.removeFromRight (10);

    // Angles: three rotary sliders with their names below and a flip button on each
    // dial's centre.
    anglesPanel = left.removeFromTop (125);
    {
        auto panel = anglesPanel;
        auto dials = panel.removeFromTop (100);
        auto names = panel.removeFromTop (25);

        const std::tuple<Slider_reverse*, juce::Label*, juce::TextButton*> columns[] = {
            { &yawSlider, &yawLabel, &yawFlipButton },
            { &pitchSlider, &pitchLabel, &pitchFlipButton },
            { &rollSlider, &rollLabel, &rollFlipButton } };

        for (auto [slider, label, flip] : columns)
        {
            // Three columns of 93 px take 279 of the 280 px that a 300 px column has left after
            // its margins.
            slider->setBounds (dials.removeFromLeft (93));
            label->setBounds (names.removeFromLeft (93));

            // The text box sits at the bottom of the slider, so its 12 px are left out to find the
            // dial's centre: in a slider 100 px high the button is centred 44 px down, not 50.
            const auto dial = slider->getBounds().withTrimmedBottom (textBoxHeight);
            flip->setBounds (juce::Rectangle<int> (25, 25).withCentre (dial.getCentre()));
        }
    }

    left.removeFromTop (5);
    microPanel = left.removeFromTop (80);
    {
        auto panel = microPanel.reduced (5, 0);
        microTitleLabel.setBounds (panel.removeFromTop (20));

        // The rows of this panel and the next two are 270 px wide, the 280 px panel less 5 px on
        // each side. The widths in a full row add up to that, here 170 + 100, so widening one
        // control means narrowing another.
        auto row = panel.removeFromTop (25);
        maxAmplitudeLabel.setBounds (row.removeFromLeft (170));
        maxAmplitudeBox.setBounds (row.removeFromLeft (100));

        panel.removeFromTop (5);
        row = panel.removeFromTop (25);
        updateRateLabel.setBounds (row.removeFromLeft (170));
        updateRateBox.setBounds (row.removeFromLeft (100));
    }

    left.removeFromTop (5);
    trackerPanel = left.removeFromTop (75);
    {
        auto panel = trackerPanel.reduced (5, 0);
        trackerTitleLabel.setBounds (panel.removeFromTop (20));
        allowTrackerToggle.setBounds (panel.removeFromTop (20));

        panel.removeFromTop (5);
        auto row = panel.removeFromTop (25);
        trackerConnectButton.setBounds (row.removeFromLeft (100));
        trackerLight.setBounds (row.removeFromLeft (70));
        rezeroButton.setBounds (row.removeFromLeft (100));
    }

    left.removeFromTop (5);
    oscPanel = left.removeFromTop (95);
    {
        auto panel = oscPanel.reduced (5, 0);
        oscTitleLabel.setBounds (panel.removeFromTop (20));

        auto row = panel.removeFromTop (25);
        portTitleLabel.setBounds (row.removeFromLeft (150));
        row.removeFromLeft (20);
        portLabel.setBounds (row.removeFromLeft (100));

        row = panel.removeFromTop (25);
        oscConnectButton.setBounds (row.removeFromLeft (100));
        row.removeFromLeft (70);
        showMoreButton.setBounds (row.removeFromLeft (100));

        statusLabel.setBounds (panel.removeFromTop (25));
    }

    // The log panel, to the right of the column; of no width while it is closed.
    right.removeFromLeft (3);
    right.removeFromTop (10);
    right.removeFromRight (10);
    logPanel = right;
    {
        auto panel = logPanel.reduced (5);
        // A sliver this narrow is collapsed to zero width, so the closed panel shows none of its
        // components. Open, 400 px less the 3 px gap, the 10 px margin and 5 px on each side
        // leaves 377.
        if (panel.getWidth() < 11)
            panel.setWidth (0);

        auto top = panel.removeFromTop (70);
        oscFormatLabel.setBounds (top);
        clearButton.setBounds (top.removeFromRight (juce::jmin (60, top.getWidth())).removeFromBottom (22));
        oscLogList.setBounds (panel);
    }

    orderDisplay.setBounds (frame.getOrderDisplayBounds());
}

//==============================================================================
juce::String FieldTurnAudioProcessorEditor::updateRateText (int step, int blockSize, double sampleRate)
{
    // Each step halves the block. 512 samples at 48000 Hz last 10.7 ms at step 0 and 1.3 ms at
    // step 3; step 4 would last 0.67 ms and gives "--".
    const float t = std::exp2 ((float) -step) * (float) blockSize * 1000.0f / (float) sampleRate;

    if (t > 1.0f)
        return juce::String (t, 1) + " ms";

    return "--";
}

// Rewrites the text of each item for the current block size and sample rate and disables those
// that are too short. selectedId is the item in use, or 0 to leave the selection alone.
void FieldTurnAudioProcessorEditor::rebuildUpdateRateTexts (int selectedId)
{
    const int blockSize = audioProcessor.currentBlockSize.load();
    const double sampleRate = audioProcessor.currentSampleRate.load();
    int numEnabled = 0;
    bool anyDisabled = false;

    for (int index = 0; index < updateRateBox.getNumItems(); ++index)
    {
        const int id = index + 1;
        const auto text = updateRateText (index, blockSize, sampleRate);
        // updateRateText() marks a step that is too short by this exact text, so the two must
        // change together.
        const bool enabled = text != "--";

        updateRateBox.changeItemText (id, text);
        updateRateBox.setItemEnabled (id, enabled);

        if (enabled)
            ++numEnabled;
        else
            anyDisabled = true;
    }

    // A chosen split that is now too short moves to the shortest one still allowed.
    if (anyDisabled && selectedId != 0)
    {
        // Lengths shrink as the step grows, so the enabled items come first in the list and their
        // count is also the id of the shortest allowed one. With 4 enabled, a selected id of 6
        // moves to 4, while 3 stays. If none is enabled the result is 0, which clears the
        // selection.
        const int id = juce::jmin (numEnabled, selectedId);

        if (id == 0)
            updateRateBox.setSelectedId (0, juce::sendNotificationAsync);
        else if (id != selectedId)
            updateRateBox.setSelectedId (id, juce::sendNotificationAsync);
    }
}

void FieldTurnAudioProcessorEditor::updateConnectionStatusLabel()
{
    // Asks the processor rather than remembering clicks, so a connection made or lost outside this
    // editor shows as well. connectedPort must be up to date before the call.
    const bool connected = audioProcessor.isOscReceiverBound();

    statusLabel.setText ("Status: " + (connected ? "Connected to UDP port " + juce::String (connectedPort)
                                                 : juce::String ("Disconnected")),
                         juce::dontSendNotification);
    statusLabel.setFont (juce::Font (15.0f, juce::Font::bold));
    statusLabel.setColour (juce::Label::textColourId, connected ? juce::Colours::green : juce::Colours::red);
    statusLabel.setJustificationType (juce::Justification::centredRight);
}

// Runs about 30 times a second, so it sets cheap state each time and keeps the costlier work, such
// as rebuilding the rate texts, behind a check for change.
void FieldTurnAudioProcessorEditor::timerCallback()
{
    orderDisplay.showOrder (audioProcessor.currentOrder.load());

    if (audioProcessor.oscLogEnabled.load())
    {
        // Cleared before the drain because drain() appends, and again afterwards so the copies are
        // not held until the next tick. The vector keeps its storage for reuse.
        drainedMessages.clear();
        audioProcessor.oscLog.drain (drainedMessages);
        oscLogList.addMessages (drainedMessages);
        drainedMessages.clear();
    }

    const bool osc = audioProcessor.isOscReceiverBound();
    const bool tracker = audioProcessor.trackerActive.load();

    // Read before the label is rebuilt below. The state's port wins over the editor's own, and
    // connectedPort stays as it is if the state has none.
    if (osc)
        connectedPort = (int) parameters.state.getProperty ("oscPortNumber", connectedPort);

    oscConnectButton.setButtonText (osc ? "Disconnect" : "Connect");
    updateConnectionStatusLabel();

    // Repaints only when the state flips, not on each tick.
    if (trackerLight.isOn != tracker)
    {
        trackerLight.isOn = tracker;
        trackerLight.repaint();
    }

    // A running tracker or a bound OSC receiver locks the manual angles, and the amplitude box
    // below as well.
    for (auto* slider : { &yawSlider, &pitchSlider, &rollSlider })
        slider->setEnabled (! tracker && ! osc);

    rezeroButton.setEnabled (tracker);
    // The split can be chosen while at least one of the three sources of movement is active.
    updateRateBox.setEnabled (tracker || osc || audioProcessor.microMovementsActive.load());
    maxAmplitudeBox.setEnabled (! tracker && ! osc);
    // This follows trackerConnected, whereas the light and the other controls follow
    // trackerActive; the two flags are separate.
    trackerConnectButton.setEnabled (! audioProcessor.trackerConnected.load());

    const int selectedId = updateRateBox.getSelectedId();

    // Passing the real selection, unlike the constructor's 0, lets a step that has become too
    // short move to an allowed one.
    if (audioProcessor.blockSettingsChanged.load())
    {
        rebuildUpdateRateTexts (selectedId);
        audioProcessor.blockSettingsChanged = false;
    }
}

//==============================================================================
void FieldTurnAudioProcessorEditor::buttonClicked (juce::Button* button)
{
    const std::pair<juce::Button*, const char*> flips[] = {
        { &yawFlipButton, "yawFlip" }, { &pitchFlipButton, "pitchFlip" }, { &rollFlipButton, "rollFlip" } };

    for (const auto& [flip, id] : flips)
    {
        // The new value goes into the parameter first and the button then shows what was stored.
        // dontSendNotification keeps this from counting as another click.
        if (button == flip)
        {
            auto value = parameters.getParameterAsValue (id);
            value = ! (bool) value.getValue();
            flip->setToggleState ((bool) value.getValue(), juce::dontSendNotification);
            return;
        }
    }

    if (button == &trackerConnectButton)
    {
        // The flag is tested again because the button is disabled only on the next tick, up to 33
        // ms after a connection. Rezero is enabled at once for the same reason; the timer then
        // takes over.
        if (! audioProcessor.trackerConnected.load() && audioProcessor.connectTracker())
            rezeroButton.setEnabled (true);
    }
    else if (button == &rezeroButton)
    {
        audioProcessor.recentreTracker();
    }
    else if (button == &oscConnectButton)
    {
        // Writing to this value changes the "oscConnect" parameter. It is set to 1 only after a
        // successful connection, and to 0 on a disconnect, a refused port or a failed attempt.
        auto oscConnect = parameters.getParameterAsValue ("oscConnect");

        // The receiver's real state picks the action, not the button's text, which may be a tick
        // behind.
        if (audioProcessor.isOscReceiverBound())
        {
            audioProcessor.oscDisconnect();
            oscConnect = 0.0f;
            connectedPort = -1;
            oscConnectButton.setButtonText ("Connect");
        }
        else
        {
            const int port = portFromText (portLabel.getText());

            // Empty text arrives as 0, "-5" as -5 and "70000" as 65536, so all three stop here
            // before a connection is tried.
            if (port < 1 || port > 65535)
            {
                // The box is asynchronous: the call returns at once, and the parameter and label
                // below are updated while the message is still on screen.
                juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Invalid port number",
                                                        "Error: you have entered an invalid UDP port number.", "OK");
                oscConnect = 0.0f;
            }
            else if (audioProcessor.oscConnect (port))
            {
                connectedPort = port;
                // Only a port that connected is stored, so a failed attempt leaves the previous
                // one in the state. The timer and the next editor read it from there. The nullptr
                // keeps it out of any undo history.
                parameters.state.setProperty ("oscPortNumber", port, nullptr);
                oscConnectButton.setButtonText ("Disconnect");
                oscConnect = 1.0f;
            }
            else
            {
                juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "OSC Connection error",
                                                        "Error: could not connect to port " + juce::String (port), "OK");
                oscConnect = 0.0f;
            }
        }

        // Covers each of the outcomes above without waiting for the next tick.
        updateConnectionStatusLabel();
    }
    else if (button == &showMoreButton)
    {
        if (audioProcessor.oscLogEnabled.load())
        {
            // setSize() runs resized(), which collapses the log panel. The lines are dropped on
            // closing rather than kept for the next time.
            setSize (editorWidth, editorHeight);
            showMoreButton.setButtonText ("Show More");
            oscLogList.clear();
            audioProcessor.oscLogEnabled = false;
        }
        else
        {
            // 300 + 400 = 700 px. The list is laid out before the flag lets messages be queued and
            // the timer drain them.
            setSize (editorWidth + logPanelWidth, editorHeight);
            showMoreButton.setButtonText ("Show Less");
            audioProcessor.oscLogEnabled = true;
        }
    }
    else if (button == &clearButton)
    {
        // Empties the list only; the queue and the log flag are untouched, so messages still
        // waiting appear on the next tick.
        oscLogList.clear();
    }
}
