/*
 * Runs the panel that lists the HRTF sets, starts conversions of SOFA files and switches the
 * processor to a chosen set. Rows come from the folders found at construction plus the built-in
 * name, and the list box asks this object for them. A chosen file goes through the file chooser to
 * the processor's conversion request. From there the panel and the processor talk through flags: a
 * timer polls them, lists a finished set or shows why it failed, and keeps the warning and the
 * wait overlay current.
 */
#include "HrtfManager.h"

#include "PluginEditor.h"
#include "PluginProcessor.h"

namespace
{
    // Key of the state property that names the set in use: the use button writes it and the timer
    // reads it for the warning text.
    const juce::Identifier propertyCurrentHRTF ("currentHRTF");

    /** juce::FileChooser's asynchronous dialog (the desktop's own where there is one). */
    class NativeSofaFileChooser : public SofaFileChooser
    {
    public:
        void launch (std::function<void (const juce::File&)> chosen) override
        {
            // The call returns at once, so the chooser is a member: destroyed with this function's
            // scope, it would take the dialog with it. A cancelled dialog yields an empty file,
            // which fileChosen() drops.
            chooser.launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                 [chosen = std::move (chosen)] (const juce::FileChooser& fc)
                                 {
                                     chosen (fc.getResult());
                                 });
        }

    private:
        juce::FileChooser chooser { "Please select the HRTF file you want to load...",
                                    juce::File::getSpecialLocation (juce::File::userHomeDirectory),
                                    "*.sofa", true, false, nullptr };
    };
}

std::unique_ptr<SofaFileChooser> SofaFileChooser::createNative()
{
    return std::make_unique<NativeSofaFileChooser>();
}

//==============================================================================
HrtfManager::HrtfManager (HeadMixAudioProcessorEditor& owner)
    : frame (*this, panelLookAndFeel, "HeadMix", JucePlugin_VersionString,
             qor::EditorFrame::DefaultLook::componentOnly),
      ownerEditor (owner),
      hrtfFolder (owner.getHeadMixProcessor().getHrtfRoot())
{
    frame.install();

    addAndMakeVisible (closeButton);
    closeButton.setButtonText ("X");
    closeButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0x00000000));
    closeButton.addListener (this);

    addAndMakeVisible (loadButton);
    loadButton.addListener (this);
    addAndMakeVisible (useButton);
    useButton.addListener (this);
    loadButton.setButtonText ("Load New .SOFA");
    useButton.setButtonText ("Use HRTF");

    // Set folders in the listing's own order; the built-in set last.
    hrtfFolders = hrtfFolder.findChildFiles (juce::File::findDirectories, false, "*");
    // A name's index here is its row number in the list, so names are only appended, which keeps a
    // selected row on the same name.
    for (const auto& folder : hrtfFolders)
        hrtfNames.add (folder.getFileName());
    hrtfNames.add (getProcessor().defaultHrtfName);

    addAndMakeVisible (hrtfList);
    hrtfList.setRowHeight (20);
    hrtfList.updateContent();
    hrtfList.setModel (this);
    hrtfList.setColour (juce::ListBox::textColourId, customBrightGrey);
    hrtfList.setColour (juce::ListBox::backgroundColourId, customGrey);

    addAndMakeVisible (pleaseWait);
    // Hidden until the timer sees a conversion running.
    pleaseWait.setVisible (false);
    pleaseWait.setAlwaysOnTop (true);

    addAndMakeVisible (warningLabel);
    warningLabel.setColour (juce::Label::backgroundColourId, juce::Colour (0x99000000));
    warningLabel.setColour (juce::Label::textColourId, juce::Colour (0xffff0000));
    warningLabel.setJustificationType (juce::Justification::centredTop);

    addChildComponent (statusLabel);
    statusLabel.setColour (juce::Label::textColourId, juce::Colour (0xffff0000));
    statusLabel.setJustificationType (juce::Justification::centredLeft);
    statusLabel.setMinimumHorizontalScale (0.7f);
    statusLabel.setFont (juce::Font (12.0f));  // two lines: a refusal names the file and the reason

    sofaChooser = SofaFileChooser::createNative();

    startTimer (timerIntervalMs);
}

HrtfManager::~HrtfManager()
{
    // The timer goes first, so that no tick reaches members being torn down; the list then lets go
    // of its model, which is this object.
    stopTimer();
    hrtfList.setModel (nullptr);
    frame.uninstall();
}

HeadMixAudioProcessor& HrtfManager::getProcessor() const
{
    return ownerEditor.getHeadMixProcessor();
}

//==============================================================================
void HrtfManager::paint (juce::Graphics& g)
{
    // customGrey with each channel divided by 1.3 and truncated: 0xff323232.
    const auto c = customGrey;
    g.fillAll (juce::Colour ((juce::uint8) (c.getRed() * 0.7692308f), (juce::uint8) (c.getGreen() * 0.7692308f),
                             (juce::uint8) (c.getBlue() * 0.7692308f), c.getAlpha()));

    panelLookAndFeel.drawLogoArea (g, getLocalBounds(), "HeadMix", false, JucePlugin_VersionString);

    g.setColour (customBlue);
    g.drawRoundedRectangle (getLocalBounds().toFloat(), 4.0f, 2.0f);
}

// Lays out from the top and gives each part what is left, so a small panel yields zero heights
// rather than negative ones. At 400 x 300 the list gets 340 x 150 and the buttons a row 25 high at
// y = 185. At a height of 100 the list takes all 40 remaining pixels and the buttons get none.
void HrtfManager::resized()
{
    const auto bounds = getLocalBounds();
    const int x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();

    closeButton.setBounds (5, 5, 20, 20);

    const int W = juce::jmax (0, w - 60), H = juce::jmax (0, h - 60);
    const int listHeight = juce::jmin (H, h / 2);
    hrtfList.setBounds (x + 30, y + 30, W, listHeight);

    int remaining = H - listHeight;
    const int gap = juce::jmin (5, remaining);
    remaining -= gap;
    const int rowHeight = juce::jmin (25, remaining);
    const int rowTop = y + 30 + listHeight + gap;
    loadButton.setBounds (x + 30, rowTop, W / 2, rowHeight);
    // Takes the odd pixel: a width of 341 splits into 170 and 171.
    useButton.setBounds (x + 30 + W / 2, rowTop, W - W / 2, rowHeight);

    const int logo = panelLookAndFeel.logoAreaHeight;
    warningLabel.setBounds (hrtfList.getX(), h - logo, hrtfList.getWidth(), juce::jmax (0, logo - 5));

    // The strip above the list, right of "X".
    statusLabel.setBounds (x + 30, y + 3, W, juce::jmin (26, juce::jmax (0, h - 3)));

    pleaseWait.setBoundsRelative (0.2f, 0.3f, 0.6f, 0.4f);
}

// Polls the processor's flags, so that components are touched here and not from the conversion
// thread.
void HrtfManager::timerCallback()
{
    auto& p = getProcessor();

    pleaseWait.setVisible (p.sofaProcessing.load());

    // The acquire load keeps the reads of the file, result and failure text below from moving
    // ahead of the flag.
    if (p.sofaDone.load (std::memory_order_acquire))
    {
        const auto name = p.sofaFile.getFileNameWithoutExtension();

        if (p.sofaResult.load() == 0)
        {
            // Compared ignoring case, so converting a listed set again adds no second row. A new
            // name lands after the built-in one.
            if (! hrtfNames.contains (name, true))
            {
                hrtfNames.add (name);
                hrtfList.updateContent();
            }
            statusLabel.setVisible (false);
        }
        else
        {
            // Nothing was written (a failed conversion leaves no set): not listed.
            const auto reason = p.sofaFailure;
            showStatus (p.sofaFile.getFileName() + " could not be converted into an HRTF set"
                        + (reason.isNotEmpty() ? ": " + reason : juce::String()) + ".");
        }

        // Waits up to two seconds for the thread to end. The flag is cleared last, once the result
        // has been used; left set, it would have every tick report the same conversion again.
        p.stopThread (2000);
        p.sofaDone = false;
    }

    if (p.hrtfAvailable.load())
    {
        warningLabel.setVisible (false);
    }
    else
    {
        // Names the set stored in the state, not the row selected in the list, which may differ
        // until the use button is pressed.
        warningLabel.setText (p.getParameters().state.getProperty (propertyCurrentHRTF).toString()
                                  + " not available for order " + juce::String (p.currentOrder.load())
                                  + ". Output silenced. Reload .sofa file or load another HRTF.",
                              juce::dontSendNotification);
        warningLabel.setVisible (true);
    }
}

void HrtfManager::showStatus (const juce::String& text)
{
    statusLabel.setText (text, juce::dontSendNotification);
    statusLabel.setVisible (true);
}

void HrtfManager::buttonClicked (juce::Button* button)
{
    if (button == &closeButton)
    {
        // Only hides the panel: the timer keeps running, so a conversion that ends meanwhile is
        // still collected.
        setVisible (false);
    }
    else if (button == &loadButton)
    {
        auto& p = getProcessor();

        // No second file while one is converted (the overlay leaves this button free).
        if (p.sofaRequest.load() || p.sofaProcessing.load())
            showStatus ("Please wait: " + p.sofaFile.getFileName() + " is still being converted.");
        else if (sofaChooser != nullptr)
        {
            // The dialog can answer after this panel is gone; the pointer is then null and the
            // answer is dropped.
            juce::Component::SafePointer<HrtfManager> self (this);
            sofaChooser->launch ([self] (const juce::File& file)
            {
                if (self != nullptr)
                    self->fileChosen (file);
            });
        }
    }
    else if (button == &useButton)
    {
        auto& p = getProcessor();
        p.getParameters().state.setProperty (propertyCurrentHRTF, selectedHrtf, nullptr);
        p.loadSHHRTF (selectedHrtf);
    }
}

void HrtfManager::fileChosen (const juce::File& file)
{
    if (file.getFullPathName().isEmpty())
        return;  // cancelled

    auto& p = getProcessor();

    // The request can still be refused although the button checked before, as a conversion may
    // have begun while the dialog was open.
    if (p.requestConversion (file))
        statusLabel.setVisible (false);
    else
        showStatus ("Please wait: " + p.sofaFile.getFileName() + " is still being converted.");
}

//==============================================================================
int HrtfManager::getNumRows()
{
    return hrtfNames.size();
}

void HrtfManager::paintListBoxItem (int rowNumber, juce::Graphics& g, int width, int height, bool rowIsSelected)
{
    if (rowIsSelected)
        g.fillAll (customBlue);

    g.setColour (juce::Colours::white);
    g.drawText (hrtfNames[rowNumber], 4, 0, width - 6, height, juce::Justification::centred, true);
}

void HrtfManager::selectedRowsChanged (int lastRowSelected)
{
    // With no row selected the index is -1, for which the string array returns an empty name.
    selectedHrtf = hrtfNames[lastRowSelected];
}
