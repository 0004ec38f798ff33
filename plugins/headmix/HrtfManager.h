#pragma once

#include "EditorFrame.h"
#include "LumoLookAndFeel.h"
#include "PleaseWaitComponent.h"

#include <functional>
#include <memory>

class HeadMixAudioProcessor;
class HeadMixAudioProcessorEditor;

/** Where "Load New .SOFA" gets its file: the system's file dialog in the plug-in, a
    stand-in in tests. launch() asks for one file and calls `chosen` on the message thread
    with the choice, or with an empty File when the user cancels. */
class SofaFileChooser
{
public:
    virtual ~SofaFileChooser() = default;
    virtual void launch (std::function<void (const juce::File&)> chosen) = 0;

    /** The system's dialog: "*.sofa" files, starting in the user's home folder. */
    static std::unique_ptr<SofaFileChooser> createNative();
};

/** The HRTF panel of HeadMix's editor, laid over the whole editor and hidden until the
    editor's "HRTF" button shows it.

    The list holds the set folders found below the processor's sets folder when the panel
    was made, then the built-in set last; conversions collected later are appended.
    "Use HRTF" makes the selected set current and loads it. "Load New .SOFA" asks the
    file chooser for a SOFA file and hands it to the processor's worker; the please-wait
    overlay shows while it converts. The 33 ms timer collects the end of a conversion
    (a success adds its set to the list, a failure is reported with its reason in the
    two-line status strip above the list), stops the worker, and shows the red warning line while the current set is
    missing for the current order.

    Message thread only; reads the processor's atomics and its state tree.
*/
class HrtfManager : public juce::Component,
                    public juce::Button::Listener,
                    public juce::ListBoxModel,
                    public juce::Timer
{
public:
    explicit HrtfManager (HeadMixAudioProcessorEditor& owner);
    ~HrtfManager() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;
    void buttonClicked (juce::Button* button) override;
    int getNumRows() override;
    void paintListBoxItem (int rowNumber, juce::Graphics& g, int width, int height, bool rowIsSelected) override;
    void selectedRowsChanged (int lastRowSelected) override;

    /** Replaces the file chooser (tests inject a chosen file through this). */
    void setFileChooser (std::unique_ptr<SofaFileChooser> chooser) { sofaChooser = std::move (chooser); }

    /** What the chooser's answer does: an empty file (cancelled) nothing; otherwise the
        file is handed to the worker, or refused with a note while a conversion runs. */
    void fileChosen (const juce::File& file);

    //==============================================================================
    // For tests and the editor.
    juce::TextButton& getCloseButton() noexcept        { return closeButton; }
    juce::TextButton& getLoadButton() noexcept         { return loadButton; }
    juce::TextButton& getUseButton() noexcept          { return useButton; }
    juce::ListBox& getList() noexcept                  { return hrtfList; }
    juce::Label& getWarningLabel() noexcept            { return warningLabel; }
    juce::Label& getStatusLabel() noexcept             { return statusLabel; }
    PleaseWaitComponent& getPleaseWait() noexcept      { return pleaseWait; }
    const juce::StringArray& getNames() const noexcept { return hrtfNames; }
    const juce::String& getSelectedHrtf() const noexcept { return selectedHrtf; }
    const juce::File& getHrtfFolder() const noexcept   { return hrtfFolder; }

    static constexpr int timerIntervalMs = 33;

private:
    HeadMixAudioProcessor& getProcessor() const;
    void showStatus (const juce::String& text);

    LumoLookAndFeel panelLookAndFeel;  // first: outlives every child
    qor::EditorFrame frame;            // installs it on the panel only
    HeadMixAudioProcessorEditor& ownerEditor;

    juce::TextButton closeButton;
    juce::ListBox hrtfList;
    juce::File hrtfFolder;             // holds the set folders
    juce::Array<juce::File> hrtfFolders;
    juce::StringArray hrtfNames;
    juce::String selectedHrtf;
    juce::TextButton loadButton;
    std::unique_ptr<SofaFileChooser> sofaChooser;
    juce::TextButton useButton;
    PleaseWaitComponent pleaseWait;
    juce::Label warningLabel;          // the current set is missing for the current order
    juce::Label statusLabel;           // a refused choice or a failed conversion

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HrtfManager)
};
