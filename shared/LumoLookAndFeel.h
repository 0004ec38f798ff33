#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "Palette.h"

/** The suite's look-and-feel.

    Every editor, and some panels inside editors, own one instance as their FIRST member
    (constructed before, destroyed after, every component it draws) and install it with
    qor::EditorFrame (EditorFrame.h), which also removes it again before it is destroyed.

    What it does:
    - sets the 33 colours of the suite's colour table (Palette.h) on top of the
      juce::LookAndFeel_V4 default (dark) scheme;
    - loads the two embedded display typefaces (regular, bold) for its own drawing: the
      look-and-feel does NOT override getTypefaceForFont, so labels, buttons and menus
      keep the framework's default sans-serif face;
    - draws buttons, tick boxes, text-editor outlines, linear and rotary sliders, the
      corner resizer, tab buttons and the logo area.

    Slider component properties (only the presence of the key counts, never its value):
      "FromCentre"  linear sliders: the value track grows from the position of value 0,
                    with a mark there;
      "fromCentre"  linear sliders: the same; rotary sliders: the value arc grows from the
                    middle of the rotary travel, the background ring is closed.
    e.g. slider.getProperties().set ("FromCentre", true);

    TextButton property "fullTextWidth": the text gets 2 px side indents only.

    Message thread only.
*/
class LumoLookAndFeel : public juce::LookAndFeel_V4
{
public:
    LumoLookAndFeel();
    ~LumoLookAndFeel() override;

    //==============================================================================
    // Public members.
    juce::Typeface::Ptr regularTypeface;  // embedded regular display face (weight 400)
    juce::Typeface::Ptr boldTypeface;     // embedded bold display face (weight 700)
    juce::Typeface::Ptr displayTypeface;  // = regularTypeface; displayFont is made from it
    juce::Font displayFont;               // displayTypeface, height 36 (the maker word "Qor")
    juce::Font labelFont;                 // framework default sans-serif, bold, height 15: editors give it to their labels
    int logoAreaHeight = 40;              // height of the logo area along the bottom of every editor

    //==============================================================================
    /** Draws the logo area along the bottom of `area`:
        the version text (customLightGrey, "Arial" Regular 15, bottom-right), the maker
        word "Qor" (customBlue, displayFont, bottom-right in the left half) and the
        product name (customLightGrey, display typeface at height 24, bottom-left in the
        right half). Changes only the context's colour and font.

        Callers pass the editor's whole local bounds (the bottom justification puts the
        texts into the bottom logoAreaHeight px), the product name, false as `isBeta`,
        and the deliverable's version string. The version is a parameter because shared/
        is compiled once for all deliverables, without JucePlugin_VersionString; an editor
        passes JucePlugin_VersionString (e.g. SpotEnc "1.2.0", HeadMix "1.5.0",
        FieldTurn "1.7.0", ToneShape "1.4.0"), or lets qor::EditorFrame::paintFrame do it.
        With `isBeta` the version text reads "beta " + versionText.

        Where no font named "Arial" is installed (Linux), the version text uses
        "Liberation Sans" (Arial's metric twin, Debian package fonts-liberation), else the
        framework's default sans-serif face, so it never silently disappears. */
    void drawLogoArea (juce::Graphics& g, juce::Rectangle<int> area, juce::String productName,
                       bool isBeta, const juce::String& versionText) const;

    /** The font of the version text: "Arial" Regular 15, or its stand-in (see above). */
    static juce::Font getVersionFont();

    //==============================================================================
    // Overrides of juce::LookAndFeel_V4, in the framework's slot order.
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&,
                         bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawTickBox (juce::Graphics&, juce::Component&, float x, float y, float w, float h,
                      bool ticked, bool isEnabled,
                      bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;

    /** Styles LinearHorizontal and LinearVertical are drawn in the suite's
        look; other linear styles (bars, two- and three-value) fall back to LookAndFeel_V4. */
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPos, float minSliderPos, float maxSliderPos,
                           juce::Slider::SliderStyle, juce::Slider&) override;
    /** sliderPosProportional is the value's proportion (0..1); angles in
        radians, 0 up, clockwise. */
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPosProportional, float rotaryStartAngle,
                           float rotaryEndAngle, juce::Slider&) override;
    /** The framework's value box, whose text editor takes at most maxEntryLength
        characters (see limitEntryLength). */
    juce::Label* createSliderTextBox (juce::Slider&) override;

    void drawCornerResizer (juce::Graphics&, int w, int h, bool isMouseOver, bool isMouseDragging) override;

    int getTabButtonBestWidth (juce::TabBarButton&, int tabDepth) override;
    void drawTabButton (juce::TabBarButton&, juce::Graphics&, bool isMouseOver, bool isMouseDown) override;
    void drawTabAreaBehindFrontButton (juce::TabbedButtonBar&, juce::Graphics&, int w, int h) override;
    void createTabButtonShape (juce::TabBarButton&, juce::Path&, bool isMouseOver, bool isMouseDown) override;
    void fillTabButtonShape (juce::TabBarButton&, juce::Graphics&, const juce::Path&,
                             bool isMouseOver, bool isMouseDown) override;

    //==============================================================================
    /** Slider geometry shared by both slider methods, public for tests:
        track width tw = min (4, 0.25 * a), ring diameter d = max (10, 2 tw) (always 10),
        gap g = d / 2 + 4 (always 9) between the thumb centre and a neighbouring track end. */
    struct SliderGeometry
    {
        float trackWidth, thumbDiameter, gap;
    };
    /** `across` is the slider area's height for a horizontal style, its width otherwise. */
    static SliderGeometry getSliderGeometry (float across) noexcept;

    //==============================================================================
    /** The most characters a value box or another one-line entry field takes: several
        times the longest text a value is shown or typed with, and few enough that the text
        editor stays quick. Its layout work per key grows with the length of its text, so
        10,000 characters typed or pasted into an unlimited box held the host's message
        thread for seconds. */
    static constexpr int maxEntryLength = 64;

    /** Whenever the label opens its text editor, the editor takes at most maxEntryLength
        characters (what is typed or pasted beyond that is dropped). Uses the label's
        onEditorShow. */
    static void limitEntryLength (juce::Label& label);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LumoLookAndFeel)
};
