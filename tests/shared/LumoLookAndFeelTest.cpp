// LumoLookAndFeel: palette, the 33-entry colour table, members and typefaces,
// and the drawing of buttons, tick boxes, text-editor outlines, tabs and the corner
// resizer, probed by pixel.
#include "GuiTestHelpers.h"
#include "MessagePump.h"

#include "LumoLookAndFeel.h"
#include "Palette.h"

#include <gtest/gtest.h>

using namespace qor_gui_test;

namespace
{
    struct ColourCase
    {
        int id;
        int expectedIdValue;
        juce::uint32 argb;
        const char* name;
    };

    // The colour table, in its order: framework id, its numeric value, expected ARGB.
    const ColourCase colourTable[] = {
        { juce::Slider::thumbColourId,                    0x1001300, 0xff00d6d6, "Slider::thumbColourId" },
        { juce::Slider::trackColourId,                    0x1001310, 0xff00d6d6, "Slider::trackColourId" },
        { juce::Slider::backgroundColourId,               0x1001200, 0xff787878, "Slider::backgroundColourId" },
        { juce::Slider::rotarySliderFillColourId,         0x1001311, 0xff8ed6f3, "Slider::rotarySliderFillColourId" },
        { juce::Slider::rotarySliderOutlineColourId,      0x1001312, 0xff787878, "Slider::rotarySliderOutlineColourId" },
        { juce::Slider::textBoxBackgroundColourId,        0x1001500, 0x00424242, "Slider::textBoxBackgroundColourId" },
        { juce::Slider::textBoxHighlightColourId,         0x1001600, 0x00424242, "Slider::textBoxHighlightColourId" },
        { juce::Slider::textBoxOutlineColourId,           0x1001700, 0x00424242, "Slider::textBoxOutlineColourId" },
        { juce::Slider::textBoxTextColourId,              0x1001400, 0xffe4e4e4, "Slider::textBoxTextColourId" },
        { juce::ComboBox::outlineColourId,                0x1000c00, 0xff787878, "ComboBox::outlineColourId" },
        { juce::ComboBox::backgroundColourId,             0x1000b00, 0x00000000, "ComboBox::backgroundColourId" },
        { juce::ComboBox::buttonColourId,                 0x1000d00, 0xff000000, "ComboBox::buttonColourId" },
        { juce::ComboBox::textColourId,                   0x1000a00, 0xffe4e4e4, "ComboBox::textColourId" },
        { juce::TextButton::buttonOnColourId,             0x1000101, 0xff373737, "TextButton::buttonOnColourId" },
        { juce::TextButton::buttonColourId,               0x1000100, 0xff424242, "TextButton::buttonColourId" },
        { juce::TextButton::textColourOnId,               0x1000103, 0xffe4e4e4, "TextButton::textColourOnId" },
        { juce::TextButton::textColourOffId,              0x1000102, 0xffe4e4e4, "TextButton::textColourOffId" },
        { juce::TabbedComponent::outlineColourId,         0x1005801, 0x00424242, "TabbedComponent::outlineColourId" },
        { juce::TabbedButtonBar::tabOutlineColourId,      0x1005812, 0x00424242, "TabbedButtonBar::tabOutlineColourId" },
        { juce::TabbedButtonBar::frontOutlineColourId,    0x1005814, 0xff00d6d6, "TabbedButtonBar::frontOutlineColourId" },
        { juce::ResizableWindow::backgroundColourId,      0x1005700, 0xff424242, "ResizableWindow::backgroundColourId" },
        { juce::TextEditor::backgroundColourId,           0x1000200, 0xff424242, "TextEditor::backgroundColourId" },
        { juce::TextEditor::focusedOutlineColourId,       0x1000206, 0xff9e9e9e, "TextEditor::focusedOutlineColourId" },
        { juce::TextEditor::outlineColourId,              0x1000205, 0xff787878, "TextEditor::outlineColourId" },
        { juce::TextEditor::highlightColourId,            0x1000202, 0xff00d6d6, "TextEditor::highlightColourId" },
        { juce::ToggleButton::tickColourId,               0x1006502, 0xff00d6d6, "ToggleButton::tickColourId" },
        { juce::PopupMenu::backgroundColourId,            0x1000700, 0xff424242, "PopupMenu::backgroundColourId" },
        { juce::PopupMenu::highlightedBackgroundColourId, 0x1000900, 0xff787878, "PopupMenu::highlightedBackgroundColourId" },
        { juce::PopupMenu::textColourId,                  0x1000600, 0xffe4e4e4, "PopupMenu::textColourId" },
        { juce::ToggleButton::tickDisabledColourId,       0x1006503, 0xff000000, "ToggleButton::tickDisabledColourId" },
        { juce::ToggleButton::textColourId,               0x1006501, 0xffe4e4e4, "ToggleButton::textColourId" },
        { juce::Label::textColourId,                      0x1000281, 0xffe4e4e4, "Label::textColourId" },
        { juce::ListBox::backgroundColourId,              0x1002800, 0xff2f2f2f, "ListBox::backgroundColourId" },
    };
}

TEST (Palette, HoldsTheFiveSuiteColours)
{
    EXPECT_EQ (customBaseGrey.getARGB(), 0xff424242u);
    EXPECT_EQ (customGrey.getARGB(), 0xff424242u);
    EXPECT_EQ (customBlue.getARGB(), 0xff00d6d6u);
    EXPECT_EQ (customLightGrey.getARGB(), 0xff787878u);
    EXPECT_EQ (customBrightGrey.getARGB(), 0xffe4e4e4u);
}

TEST (Palette, DerivedShadesMatchTheSpecifiedValues)
{
    EXPECT_EQ (customGrey.darker (0.3f).getARGB(), 0xff323232u);   // editor background
    EXPECT_EQ (qor::EditorFrame::getBackgroundColour().getARGB(), 0xff323232u);
    EXPECT_EQ (customGrey.darker (0.2f).getARGB(), 0xff373737u);
    EXPECT_EQ (customGrey.darker (0.4f).getARGB(), 0xff2f2f2fu);
    EXPECT_EQ (customGrey.brighter (0.4f).getARGB(), 0xff787878u);
    EXPECT_EQ (customLightGrey.brighter (0.4f).getARGB(), 0xff9e9e9eu);
    EXPECT_EQ (customBlue.darker (0.4f).getARGB(), 0xff009898u);    // disabled accent
    EXPECT_EQ (customBlue.brighter (0.7f).getARGB(), 0xff69e6e6u);
}

TEST (LumoLookAndFeelColourTable, SetsAll33ColoursToTheTableValues)
{
    LumoLookAndFeel lf;
    ASSERT_EQ (std::size (colourTable), 33u);

    for (const auto& c : colourTable)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (c.id, c.expectedIdValue);
        EXPECT_TRUE (lf.isColourSpecified (c.id));
        EXPECT_EQ (lf.findColour (c.id).getARGB(), c.argb) << hex (lf.findColour (c.id));
    }
}

TEST (LumoLookAndFeelColourTable, ComponentsFindTheTableThroughTheirParent)
{
    juce::Component parent;
    juce::Slider slider;
    parent.addAndMakeVisible (slider);
    LumoLookAndFeel lf;
    parent.setLookAndFeel (&lf);

    EXPECT_EQ (slider.findColour (juce::Slider::trackColourId), customBlue);
    EXPECT_EQ (slider.findColour (juce::Slider::backgroundColourId), customLightGrey);
    parent.setLookAndFeel (nullptr);
}

TEST (LumoLookAndFeel, MembersHoldTheSpecifiedFontsAndLogoHeight)
{
    LumoLookAndFeel lf;

    EXPECT_EQ (lf.logoAreaHeight, 40);

    ASSERT_NE (lf.regularTypeface, nullptr);
    ASSERT_NE (lf.boldTypeface, nullptr);
    EXPECT_EQ (lf.displayTypeface, lf.regularTypeface);
    EXPECT_EQ (lf.regularTypeface->getName(), "DejaVu Sans");
    EXPECT_EQ (lf.boldTypeface->getName(), "DejaVu Sans");
    EXPECT_EQ (lf.boldTypeface->getStyle(), "Bold");
    // The embedded faces really carry glyphs (a face that failed to load has none).
    EXPECT_GT (lf.regularTypeface->getStringWidth ("Qor"), 0.5f);
    EXPECT_GT (lf.boldTypeface->getStringWidth ("3"), 0.2f);

    EXPECT_FLOAT_EQ (lf.displayFont.getHeight(), 36.0f);
    EXPECT_EQ (lf.displayFont.getTypefacePtr(), lf.displayTypeface);

    EXPECT_FLOAT_EQ (lf.labelFont.getHeight(), 15.0f);
    EXPECT_TRUE (lf.labelFont.isBold());
    EXPECT_EQ (lf.labelFont.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
}

TEST (LumoLookAndFeel, VersionFontIsArialOrItsMetricTwin)
{
    const auto f = LumoLookAndFeel::getVersionFont();
    EXPECT_FLOAT_EQ (f.getHeight(), 15.0f);
    EXPECT_EQ (f.getTypefaceStyle(), "Regular");

    const auto names = juce::Font::findAllTypefaceNames();
    if (names.contains ("Arial"))
        EXPECT_EQ (f.getTypefaceName(), "Arial");
    else if (names.contains ("Liberation Sans"))
        EXPECT_EQ (f.getTypefaceName(), "Liberation Sans");

    // Whatever the machine has, the version text has glyphs to draw.
    EXPECT_GT (f.getStringWidthFloat ("1.2.0"), 5.0f);
}

//==============================================================================
// Tabs

TEST (LumoLookAndFeelTabs, ButtonWithoutBarOrBarWithoutTabsIsFiftyWide)
{
    LumoLookAndFeel lf;
    juce::TabbedButtonBar bar (juce::TabbedButtonBar::TabsAtTop);
    bar.setBounds (0, 0, 300, 30);
    bar.addTab ("one", juce::Colours::transparentBlack, -1);
    auto* button = bar.getTabButton (0);
    ASSERT_NE (button, nullptr);

    EXPECT_EQ (lf.getTabButtonBestWidth (*button, 30), 300);  // one tab: the whole bar

    bar.addTab ("two", juce::Colours::transparentBlack, -1);
    bar.addTab ("three", juce::Colours::transparentBlack, -1);
    bar.addTab ("four", juce::Colours::transparentBlack, -1);
    EXPECT_EQ (lf.getTabButtonBestWidth (*bar.getTabButton (2), 30), 75);

    // A tab button taken out of its bar has no TabbedButtonBar parent.
    auto* orphan = bar.getTabButton (1);
    bar.removeChildComponent (orphan);
    EXPECT_EQ (lf.getTabButtonBestWidth (*orphan, 30), 50);
    bar.addChildComponent (orphan);

    bar.clearTabs();
    juce::TabbedButtonBar other (juce::TabbedButtonBar::TabsAtTop);
    other.addTab ("x", juce::Colours::transparentBlack, -1);
    auto* lonely = other.getTabButton (0);
    other.removeChildComponent (lonely);
    bar.addChildComponent (lonely);   // parent is a bar with no tabs
    EXPECT_EQ (lf.getTabButtonBestWidth (*lonely, 30), 50);
    bar.removeChildComponent (lonely);
    other.addChildComponent (lonely);
}

TEST (LumoLookAndFeelTabs, FrontTabIsABlueRingAndBackTabsShowNoOutline)
{
    juce::TabbedComponent tabs (juce::TabbedButtonBar::TabsAtTop);
    tabs.setTabBarDepth (40);
    tabs.addTab ("1", juce::Colours::transparentBlack, new juce::Component(), true);
    tabs.addTab ("2", juce::Colours::transparentBlack, new juce::Component(), true);
    tabs.setCurrentTabIndex (0);

    Stage stage (tabs, 200, 120);
    const auto image = stage.snapshot();
    writeSnapshot (image, "tabs");

    // Two tabs of about 100 px each; round shapes of radius 0.49 * min (w, h) centred in
    // each button's active area.
    auto* front = tabs.getTabbedButtonBar().getTabButton (0);
    auto* back = tabs.getTabbedButtonBar().getTabButton (1);
    EXPECT_NEAR (front->getWidth(), 100, 2);

    auto ringArea = [&] (juce::TabBarButton* b)
    {
        const auto area = b->getActiveArea() + b->getBoundsInParent().getPosition()
                          + tabs.getTabbedButtonBar().getBoundsInParent().getPosition();
        const float radius = 0.49f * (float) juce::jmin (area.getWidth(), area.getHeight());
        const auto c = area.getCentre();
        // A box astride the left-hand crossing of the circle with the centre line.
        return juce::Rectangle<int> (c.x - (int) radius - 3, c.y - 6, 6, 12);
    };

    EXPECT_GT (countPixels (image, ringArea (front), customBlue, 120), 0) << "no blue ring on the front tab";
    // The back tab (transparent colour, transparent outline) shows no ring.
    EXPECT_EQ (countPixels (image, ringArea (back), customBlue, 120), 0);
    EXPECT_EQ (countPixels (image, ringArea (back), editorBackground), 6 * 12);
}

//==============================================================================
// Buttons, tick boxes, text editors, corner resizer

TEST (LumoLookAndFeelButtons, BackgroundIsARoundedRectangleInTheButtonColour)
{
    juce::TextButton button ("Go");
    Stage stage (button, 100, 30);
    const auto image = stage.snapshot();
    writeSnapshot (image, "button");

    // Fill: customGrey with saturation x 0.9 (grey stays grey).
    EXPECT_TRUE (pixelIs (image, 10, 15, customGrey, 1));
    // Corner size 8: the very corner pixel stays background.
    EXPECT_TRUE (pixelIs (image, 0, 0, editorBackground));
    // Outline 0.5 px in customLightGrey at the top edge (y = 0.5): a faint line, lighter than the fill.
    EXPECT_GT (image.getPixelAt (50, 0).getBrightness(), editorBackground.getBrightness());
}

TEST (LumoLookAndFeelButtons, DisabledButtonDrawsAtHalfAlpha)
{
    juce::TextButton button ("Go");
    button.setColour (juce::TextButton::buttonColourId, juce::Colours::white);
    button.setEnabled (false);
    Stage stage (button, 100, 30);
    const auto image = stage.snapshot();

    // White at alpha 0.5 over 0xff323232: about (255 + 50) / 2.
    const auto p = image.getPixelAt (8, 15);
    EXPECT_NEAR (p.getRed(), (255 + 0x32) / 2, 3);
}

TEST (LumoLookAndFeelButtons, ConnectedOnLeftHasSquareLeftCornersTopAndBottomConnectionsAreIgnored)
{
    juce::TextButton left ("L"), top ("T");
    left.setColour (juce::TextButton::buttonColourId, juce::Colours::white);
    top.setColour (juce::TextButton::buttonColourId, juce::Colours::white);
    left.setConnectedEdges (juce::Button::ConnectedOnLeft);
    top.setConnectedEdges (juce::Button::ConnectedOnTop | juce::Button::ConnectedOnBottom);

    Stage s1 (left, 100, 30), s2 (top, 100, 30);
    const auto a = s1.snapshot(), b = s2.snapshot();
    writeSnapshot (a, "button_connected_left");

    // Square left corner: the pixel at (1, 1) is inside the fill (white-ish, saturation
    // changes nothing); a rounded corner of size 8 leaves it background.
    EXPECT_GT (a.getPixelAt (1, 1).getBrightness(), 0.8f);
    EXPECT_LT (b.getPixelAt (1, 1).getBrightness(), 0.5f);
    // The right corners of the left-connected button stay round.
    EXPECT_LT (a.getPixelAt (98, 1).getBrightness(), 0.5f);
}

TEST (LumoLookAndFeelButtons, TextIndentsFollowTheFullTextWidthProperty)
{
    // A long text is squeezed into the space between the indents, so its ink shows where
    // the indents are: 10 px (min (fontHeight, 2 + cornerSize / 2)) without the key, 2 with it.
    juce::TextButton plain ("WWWWWWWWWWWWWWWW"), full ("WWWWWWWWWWWWWWWW");
    full.getProperties().set ("fullTextWidth", true);
    Stage s1 (plain, 120, 40), s2 (full, 120, 40);
    plain.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    full.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    plain.setColour (juce::ComboBox::outlineColourId, juce::Colours::transparentBlack);
    full.setColour (juce::ComboBox::outlineColourId, juce::Colours::transparentBlack);
    const auto a = s1.snapshot(), b = s2.snapshot();

    const auto inkPlain = boundsOfInk (a, a.getBounds(), editorBackground);
    const auto inkFull = boundsOfInk (b, b.getBounds(), editorBackground);
    ASSERT_FALSE (inkFull.isEmpty());
    // fullTextWidth: indents of 2 px on both sides; the fitted text reaches closer to the edges.
    EXPECT_GE (inkFull.getX(), 2);
    EXPECT_LE (inkFull.getRight(), 118);
    EXPECT_LT (inkFull.getX(), inkPlain.getX());
}

TEST (LumoLookAndFeelButtons, IndentsLeavingNoWidthDrawNoText)
{
    // 8 px wide and 40 high: cornerSize 4, fontHeight round (16 * 0.6) = 10, indents
    // min (10, 2 + 4 / 2) = 4 on each side: no width left, so no text.
    juce::TextButton narrow ("Text");
    narrow.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    narrow.setColour (juce::ComboBox::outlineColourId, juce::Colours::transparentBlack);
    Stage stage (narrow, 8, 40);
    const auto image = stage.snapshot();
    EXPECT_TRUE (boundsOfInk (image, image.getBounds(), editorBackground).isEmpty());
}

TEST (LumoLookAndFeelTickBox, UntickedIsAWhiteOutlineTickedIsFilledWhateverEnabledSays)
{
    LumoLookAndFeel lf;
    juce::ToggleButton owner;
    owner.setLookAndFeel (&lf);

    juce::Image image (juce::Image::ARGB, 60, 30, true);
    {
        juce::Graphics g (image);
        g.fillAll (editorBackground);
        lf.drawTickBox (g, owner, 5.0f, 5.0f, 20.0f, 20.0f, false, true, false, false);
        lf.drawTickBox (g, owner, 35.0f, 5.0f, 20.0f, 20.0f, true, false, false, false);
    }
    writeSnapshot (image, "tickboxes");

    // Unticked: the centre stays background, the left edge (x = 5) is white.
    EXPECT_TRUE (pixelIs (image, 15, 15, editorBackground));
    EXPECT_GT (image.getPixelAt (5, 15).getBrightness(), 0.5f);
    EXPECT_NEAR (image.getPixelAt (5, 15).getSaturation(), 0.0f, 0.05f);

    // Ticked (even with enabled = false): filled; bright (gradient centre) in the middle,
    // bluish everywhere inside.
    const auto centre = image.getPixelAt (45, 15);
    EXPECT_GT (centre.getBrightness(), customBlue.getBrightness() - 0.01f);
    const auto inside = image.getPixelAt (38, 22);
    EXPECT_GT (inside.getGreen(), inside.getRed() + 60);
    EXPECT_GT (inside.getBlue(), inside.getRed() + 60);

    owner.setLookAndFeel (nullptr);
}

TEST (LumoLookAndFeelTextEditor, OutlineOnlyWhenEnabled)
{
    LumoLookAndFeel lf;

    auto outlineOf = [&] (juce::TextEditor& ed)
    {
        juce::Image image (juce::Image::ARGB, 100, 30, true);
        juce::Graphics g (image);
        lf.drawTextEditorOutline (g, 100, 30, ed);
        return image;
    };

    juce::TextEditor enabled;
    auto a = outlineOf (enabled);
    EXPECT_GT (a.getPixelAt (50, 0).getAlpha(), 0);   // 0.5 px line along the top edge
    EXPECT_EQ (a.getPixelAt (50, 15).getAlpha(), 0);

    juce::TextEditor disabled;
    disabled.setEnabled (false);
    auto b = outlineOf (disabled);
    EXPECT_EQ (countPixels (b, b.getBounds(), juce::Colours::transparentBlack), 100 * 30);

    // (The alert-window case is not tested here: a juce::AlertWindow puts itself on the
    // desktop in its constructor, which under a bare Xvfb without window manager ends the
    // process with an X error.)
}

TEST (LumoLookAndFeelCornerResizer, DrawsOnlyWhileTheMouseIsOver)
{
    LumoLookAndFeel lf;
    juce::Image off (juce::Image::ARGB, 20, 20, true), on (juce::Image::ARGB, 20, 20, true);
    {
        juce::Graphics g (off);
        lf.drawCornerResizer (g, 20, 20, false, true);
    }
    {
        juce::Graphics g (on);
        lf.drawCornerResizer (g, 20, 20, true, false);
    }
    EXPECT_EQ (countPixels (off, off.getBounds(), juce::Colours::transparentBlack), 400);
    EXPECT_LT (countPixels (on, on.getBounds(), juce::Colours::transparentBlack), 400);
}

namespace
{
    /** Types `text` into the open text editor of `label` key by key, as a user does. */
    void typeKeys (juce::TextEditor& editor, const juce::String& text)
    {
        for (auto c : text)
            editor.keyPressed (juce::KeyPress (c, juce::ModifierKeys(), c));
    }

    juce::String digits (int count)
    {
        juce::String s;
        juce::Random random (count);

        for (int i = 0; i < count; ++i)
            s << (char) ('0' + random.nextInt (10));

        return s;
    }
}

// The text editor lays its whole text out again for every key, so a box that takes any
// length held the host's message thread for seconds when thousands of characters were
// typed or pasted into it. A value box and the one-line entry fields keep at most a few
// dozen characters, enough for any value written out in full.
TEST (LumoLookAndFeelEntry, ValueBoxesAndEntryFieldsTakeAShortLineWhateverIsTypedOrPasted)
{
    // Far more than any value's text, far less than what made a box slow.
    constexpr int shortLine = 100;

    juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::TextBoxBelow);
    slider.setRange (-1.0e6, 1.0e6, 0.000001);
    slider.setTextValueSuffix (" Hz");
    slider.setValue (-999999.999999);
    Stage stage (slider, 300, 60);

    juce::Label entry;
    LumoLookAndFeel::limitEntryLength (entry);
    entry.setEditable (true);
    Stage entryStage (entry, 300, 30);

    for (auto* s : { &stage, &entryStage })
    {
        s->addToDesktop (0);
        s->setVisible (true);
    }

    const auto longestValue = slider.getTextFromValue (slider.getValue());  // "-999999.999999 Hz"
    ASSERT_GE (longestValue.length(), 17);

    const struct { const char* what; std::function<juce::Label&()> open; } cases[] = {
        { "value box", [&]() -> juce::Label&
          {
              slider.showTextBox();
              auto* box = dynamic_cast<juce::Label*> (slider.getChildComponent (0));
              for (int i = 0; box == nullptr || box->getCurrentTextEditor() == nullptr; ++i)
                  box = dynamic_cast<juce::Label*> (slider.getChildComponent (i + 1));
              return *box;
          } },
        { "entry field", [&]() -> juce::Label& { entry.showEditor(); return entry; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto& label = c.open();
        auto* editor = label.getCurrentTextEditor();
        ASSERT_NE (editor, nullptr);

        // The longest value text fits whole.
        editor->selectAll();
        typeKeys (*editor, longestValue);
        EXPECT_EQ (editor->getText(), longestValue);

        // Typed and pasted floods keep only a short start.
        editor->selectAll();
        const auto typed = digits (2000);
        typeKeys (*editor, typed);
        EXPECT_LT (editor->getTotalNumChars(), shortLine);
        EXPECT_TRUE (typed.startsWith (editor->getText()));

        editor->selectAll();
        const auto pasted = digits (10000);
        editor->insertTextAtCaret (pasted);
        EXPECT_LT (editor->getTotalNumChars(), shortLine);
        EXPECT_TRUE (pasted.startsWith (editor->getText()));

        editor->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));  // handled as a posted message
        EXPECT_TRUE (MessagePump::pumpUntil ([&] { return label.getCurrentTextEditor() == nullptr; }, 10000))
            << "Return commits the text";
    }

    // What was kept of the pasted digits is far above the range: the value box commits
    // the range's end.
    EXPECT_DOUBLE_EQ (slider.getValue(), 1.0e6);
}
