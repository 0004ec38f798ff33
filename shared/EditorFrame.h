#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "LumoLookAndFeel.h"

class OrderDisplay;

namespace qor
{

/** The frame steps every editor of the suite repeats, in one helper,
    so that an editor writes only its own layout.

    Installation: install() gives the
    look-and-feel to the editor itself (Component::setLookAndFeel), so the editor and all
    its children keep it for the editor's lifetime whatever happens to the default; with
    DefaultLook::alsoMakeDefault it is also made the framework's default look-and-feel
    (popups, alert windows and other top-level windows without a parent use that one).
    uninstall() (also run by the destructor) removes it from the editor and resets the
    default to the framework's own only while the default is still this look-and-feel, so
    closing one of two open editors never takes the look away from the other.

    Usage, in an editor:

        class SpotEncAudioProcessorEditor : public juce::AudioProcessorEditor, private juce::Timer
        {
            LumoLookAndFeel lookAndFeel;   // first member: outlives every component
            qor::EditorFrame frame { *this, lookAndFeel, "SpotEnc", JucePlugin_VersionString,
                                     qor::EditorFrame::DefaultLook::alsoMakeDefault };
            ... components ...
        };

        constructor: make and add the components, then frame.install(), setSize, startTimer.
        paint:       frame.paintFrame (g); then the editor's own panels.
        resized:     auto area = frame.getContentArea();  // editor bounds minus the logo area
                     ... layout ...;  orderDisplay.setBounds (frame.getOrderDisplayBounds());
        timer:       orderDisplay.showOrder (processor.currentOrder.load());
        destructor:  nothing (the frame, declared after the look-and-feel, uninstalls it
                     before the look-and-feel is destroyed); calling frame.uninstall() first
                     thing in the destructor is fine as well.

    The same helper serves a panel that installs its own instance on itself (HeadMix's
    HRTF panel, ToneShape's band pages): pass the panel as the component and
    DefaultLook::componentOnly. Further components of an editor (FieldTurn) can be given
    the look-and-feel with alsoInstallOn(); uninstall() removes it from them too.

    Message thread only.
*/
class EditorFrame
{
public:
    enum class DefaultLook
    {
        componentOnly,   // HeadMix, ToneShape, EchoField: setLookAndFeel on the editor only
        alsoMakeDefault  // SpotEnc, FieldTurn, SibCut, LevelSquash, NoiseHold: editor and default
    };

    /** Stores the references; installs nothing yet (call install() once the components
        exist, so that they receive the look-and-feel change). `versionText` is the
        deliverable's version string (JucePlugin_VersionString). */
    EditorFrame (juce::Component& editor, LumoLookAndFeel& lookAndFeel,
                 juce::String productName, juce::String versionText,
                 DefaultLook defaultLook = DefaultLook::alsoMakeDefault);

    /** Runs uninstall(). */
    ~EditorFrame();

    /** Installs the look-and-feel on the editor and, with alsoMakeDefault, as default. */
    void install();

    /** Gives the look-and-feel to a further component (FieldTurn's editor does this for
        several of its components); uninstall() takes it back. */
    void alsoInstallOn (juce::Component& component);

    /** Removes the look-and-feel from the editor (and the components given to
        alsoInstallOn) and resets the default only while it is still this look-and-feel.
        Idempotent. */
    void uninstall();

    /** Editor background (customGrey darker by 0.3 = 0xff323232) over the whole editor,
        then the logo area (maker word, product name, version text). */
    void paintFrame (juce::Graphics& g) const;

    /** The editor's local bounds without the logo area along the bottom. */
    juce::Rectangle<int> getContentArea() const;

    /** (10, editor height - logoAreaHeight + 5, 30, 30): the order badge in the logo area. */
    juce::Rectangle<int> getOrderDisplayBounds() const;

    static juce::Colour getBackgroundColour() { return customGrey.darker (0.3f); }

    const juce::String& getProductName() const noexcept { return productName; }
    const juce::String& getVersionText() const noexcept { return versionText; }

private:
    juce::Component& editor;
    LumoLookAndFeel& lookAndFeel;
    juce::String productName, versionText;
    DefaultLook defaultLook;
    bool installed = false;
    juce::Array<juce::Component::SafePointer<juce::Component>> extraComponents;

    JUCE_DECLARE_NON_COPYABLE (EditorFrame)
};

} // namespace qor
