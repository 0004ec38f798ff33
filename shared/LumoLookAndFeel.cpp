/*
 * Paints the suite's controls over JUCE's V4 look: logo strip, buttons, tick boxes, text editor
 * outlines, sliders, corner resizer and round tabs. The constructor fills the colour table and
 * loads the typefaces; the control drawing code later looks colours up through findColour, so a
 * colour set on a single component takes precedence over the table. Both slider methods share
 * getSliderGeometry for track width, thumb size and gap, and a component property switches them to
 * filling from the centre. Tabs are built in steps: a shape around the active area's own origin, a
 * shift into place, then fill, outline and text.
 */
#include "LumoLookAndFeel.h"

#include "EmbeddedResources.h"

namespace
{
    constexpr float twoPi = juce::MathConstants<float>::twoPi;

    /** True when the component carries the property key; its value is never read. */
    bool hasKey (const juce::Component& c, const char* key)
    {
        return c.getProperties().contains (juce::Identifier (key));
    }

    void strokeLine (juce::Graphics& g, juce::Point<float> from, juce::Point<float> to,
                     float thickness, juce::PathStrokeType::JointStyle joint)
    {
        // A zero-length track (thumb inside the gap) leaves no mark.
        if (from == to)
            return;

        // The butt ends stop the stroke exactly at both points. Rounded or square ends would reach
        // half the thickness further and eat into the gap that the callers leave around the thumb.
        juce::Path p;
        p.startNewSubPath (from);
        p.lineTo (to);
        g.strokePath (p, juce::PathStrokeType (thickness, joint, juce::PathStrokeType::butt));
    }

    // Angles are in radians, clockwise from straight up, as JUCE paths take them. An arc may run
    // backwards (from greater than to), which the centred value arc relies on.
    void addArc (juce::Path& p, juce::Point<float> centre, float radius, float from, float to)
    {
        // The exact comparison is enough for arcs limited with jmin or jmax: once the limit takes
        // hold, both ends are the very same float.
        if (from == to || radius <= 0.0f)
            return;

        // The last argument starts a new sub-path. Without it the second end mark added to one
        // path would be joined to the first by a straight line across the dial.
        p.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, from, to, true);
    }
}

//==============================================================================
LumoLookAndFeel::LumoLookAndFeel()
    : labelFont (15.0f, juce::Font::bold)
{
    logoAreaHeight = 40;

    // The suite's colour table, in its order, over the V4 dark scheme.
    setColour (juce::Slider::thumbColourId, customBlue);
    // Both slider methods take their value part from this id, the rotary one included, so changing
    // it recolours linear tracks and rotary arcs together.
    setColour (juce::Slider::trackColourId, customBlue);
    setColour (juce::Slider::backgroundColourId, customLightGrey);
    setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (0xff8ed6f3));
    setColour (juce::Slider::rotarySliderOutlineColourId, customLightGrey);
    // The cast selects the 8-bit overload of withAlpha; a plain 0 would be ambiguous between the
    // integer and the float version. Alpha 0 makes the colour fully transparent.
    setColour (juce::Slider::textBoxBackgroundColourId, customGrey.withAlpha ((juce::uint8) 0));
    setColour (juce::Slider::textBoxHighlightColourId, customGrey.withAlpha ((juce::uint8) 0));
    setColour (juce::Slider::textBoxOutlineColourId, customGrey.withAlpha ((juce::uint8) 0));
    setColour (juce::Slider::textBoxTextColourId, customBrightGrey);
    // drawButtonBackground also reads this id for its outline, so a change here shows on buttons
    // as well as on combo boxes.
    setColour (juce::ComboBox::outlineColourId, customLightGrey);
    setColour (juce::ComboBox::backgroundColourId, juce::Colour (0x00000000));
    setColour (juce::ComboBox::buttonColourId, juce::Colour (0xff000000));
    setColour (juce::ComboBox::textColourId, customBrightGrey);
    setColour (juce::TextButton::buttonOnColourId, customGrey.darker (0.2f));
    setColour (juce::TextButton::buttonColourId, customGrey);
    setColour (juce::TextButton::textColourOnId, customBrightGrey);
    setColour (juce::TextButton::textColourOffId, customBrightGrey);
    setColour (juce::TabbedComponent::outlineColourId, customGrey.withAlpha ((juce::uint8) 0));
    // Fully transparent, so fillTabButtonShape strokes back tabs without a visible ring; the front
    // tab uses the blue of the next entry.
    setColour (juce::TabbedButtonBar::tabOutlineColourId, customGrey.withAlpha ((juce::uint8) 0));
    setColour (juce::TabbedButtonBar::frontOutlineColourId, customBlue);
    setColour (juce::ResizableWindow::backgroundColourId, customGrey);
    setColour (juce::TextEditor::backgroundColourId, customGrey);
    setColour (juce::TextEditor::focusedOutlineColourId, customLightGrey.brighter (0.4f));
    setColour (juce::TextEditor::outlineColourId, customLightGrey);
    setColour (juce::TextEditor::highlightColourId, customBlue);
    setColour (juce::ToggleButton::tickColourId, customBlue);
    setColour (juce::PopupMenu::backgroundColourId, customGrey);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, customGrey.brighter (0.4f));
    setColour (juce::PopupMenu::textColourId, customBrightGrey);
    setColour (juce::ToggleButton::tickDisabledColourId, juce::Colours::black);
    setColour (juce::ToggleButton::textColourId, customBrightGrey);
    setColour (juce::Label::textColourId, customBrightGrey);
    setColour (juce::ListBox::backgroundColourId, customGrey.darker (0.4f));

    regularTypeface = qor::resources::createRegularTypeface();
    boldTypeface = qor::resources::createBoldTypeface();
    displayTypeface = regularTypeface;
    // A font built from a typeface starts at JUCE's default height, so the height has to be set
    // afterwards. drawLogoArea uses this 36 px font for the suite name and a 24 px copy of it for
    // the product name.
    displayFont = juce::Font (displayTypeface);
    displayFont.setHeight (36.0f);
}

LumoLookAndFeel::~LumoLookAndFeel() = default;

//==============================================================================
juce::Font LumoLookAndFeel::getVersionFont()
{
    // The footer asks for the system font "Arial". JUCE's Linux font list matches names
    // exactly (no fontconfig aliases), so a missing Arial would draw nothing at all; its
    // metric twin Liberation Sans stands in there. Resolved once per process.
    static const juce::String family = []
    {
        const auto names = juce::Font::findAllTypefaceNames();

        if (names.contains ("Arial"))
            return juce::String ("Arial");

        if (names.contains ("Liberation Sans"))
            return juce::String ("Liberation Sans");

        // Last resort when neither family is installed: JUCE's own name for the default sans
        // serif, which it maps to a real font itself.
        return juce::Font::getDefaultSansSerifFontName();
    }();

    // Only the family name is cached; the font object is built anew in each call.
    return juce::Font (family, "Regular", 15.0f);
}

// Splits the strip at its middle: the suite name is right-aligned in the left half and the product
// name left-aligned in the right half, so the two meet at the centre whatever their lengths. The
// version goes to the bottom right corner, in the same box height as the product name.
void LumoLookAndFeel::drawLogoArea (juce::Graphics& g, juce::Rectangle<int> area, juce::String productName,
                                    bool isBeta, const juce::String& versionText) const
{
    const int left = area.getX(), top = area.getY();
    // The minimum sizes keep every text box below from getting a negative width or height, since
    // up to 10 px of height and 20 px of width are subtracted.
    const int h = juce::jmax (area.getHeight(), 10);
    const int w = juce::jmax (area.getWidth(), 20);
    const juce::Rectangle<int> textBox (left + 10, top + 5, w - 20, h - 10);
    // Integer division rounds down; the product name's box takes the remainder. With w = 121 the
    // 101 px inside the margins split into 50 and 51, so no pixel is lost.
    const int half = (w - 20) / 2;

    g.setColour (customLightGrey);
    g.setFont (getVersionFont());
    g.drawText ((isBeta ? "beta " : "") + versionText, textBox, juce::Justification::bottomRight, false);

    g.setColour (customBlue);
    g.setFont (displayFont);
    // This box ends 3 px above the bottom of the strip and the product name's box 5 px above it,
    // so the larger text is set 2 px lower.
    g.drawText ("Qor", juce::Rectangle<int> (left + 10, top + 3, half, h - 6),
                juce::Justification::bottomRight, false);

    g.setColour (customLightGrey);
    g.setFont (displayFont.withHeight (24.0f));
    g.drawText (productName, juce::Rectangle<int> (left + 10 + half, top + 5, (w - 20) - half, h - 10),
                juce::Justification::bottomLeft, false);
}

//==============================================================================
void LumoLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                            const juce::Colour& backgroundColour,
                                            bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    constexpr float cornerSize = 8.0f;
    // The inset of half a pixel keeps the outline, which is centred on this edge, inside the
    // button; even the 1 px stroke of the connected form reaches exactly to the bounds.
    const auto bounds = button.getLocalBounds().toFloat().reduced (0.5f, 0.5f);

    // Keyboard focus shows as stronger saturation and a disabled button as half opacity. Both act
    // on the colour passed in, before the contrast for hover or press is added.
    auto baseColour = backgroundColour.withMultipliedSaturation (button.hasKeyboardFocus (true) ? 1.3f : 0.9f)
                                      .withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.5f);

    // A pressed button is normally highlighted too, so the pressed state is tested first and gets
    // the stronger contrast, 0.2 against 0.05.
    if (shouldDrawButtonAsDown || shouldDrawButtonAsHighlighted)
        baseColour = baseColour.contrasting (shouldDrawButtonAsDown ? 0.2f : 0.05f);

    const auto outline = button.findColour (juce::ComboBox::outlineColourId);
    const bool flatOnLeft = button.isConnectedOnLeft();
    const bool flatOnRight = button.isConnectedOnRight();

    g.setColour (baseColour);

    // A side joined to a neighbouring button gets square corners, so that a row of connected
    // buttons reads as one bar. The four flags are top left, top right, bottom left and bottom
    // right, which is why the left and right tests alternate.
    if (flatOnLeft || flatOnRight)
    {
        juce::Path path;
        path.addRoundedRectangle (bounds.getX(), bounds.getY(), bounds.getWidth(), bounds.getHeight(),
                                  cornerSize, cornerSize,
                                  ! flatOnLeft, ! flatOnRight, ! flatOnLeft, ! flatOnRight);
        g.fillPath (path);
        g.setColour (outline);
        g.strokePath (path, juce::PathStrokeType (1.0f));
    }
    else
    {
        g.fillRoundedRectangle (bounds, cornerSize);
        g.setColour (outline);
        g.drawRoundedRectangle (bounds, cornerSize, 0.5f);
    }
}

void LumoLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button,
                                      bool /*shouldDrawButtonAsHighlighted*/, bool /*shouldDrawButtonAsDown*/)
{
    const auto font = getTextButtonFont (button, button.getHeight());
    g.setFont (font);
    g.setColour (button.findColour (button.getToggleState() ? juce::TextButton::textColourOnId
                                                            : juce::TextButton::textColourOffId)
                       .withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.5f));

    // At most 4 px above and below the text, less on low buttons: a height of 10 gives 3, a height
    // of 20 already gives 4.
    const int yIndent = juce::jmin (4, button.proportionOfHeight (0.3f));
    int leftIndent = 2, rightIndent = 2;

    // Keeps the text clear of the rounded ends, with less room on a connected side because its
    // corners are square. For a 100 x 24 button and a 15 px font, cornerSize is 12 and fontHeight
    // 9: a free side gets min(9, 2 + 12 / 2) = 8, a connected one min(9, 2 + 12 / 4) = 5. The
    // property drops this and leaves 2 px on both sides.
    if (! hasKey (button, "fullTextWidth"))
    {
        const int cornerSize = juce::jmin (button.getHeight(), button.getWidth()) / 2;
        const int fontHeight = juce::roundToInt (font.getHeight() * 0.6f);
        leftIndent = juce::jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnLeft() ? 4 : 2));
        rightIndent = juce::jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnRight() ? 4 : 2));
    }

    // Can reach zero or less on a very narrow button, in which case no text is drawn.
    const int textWidth = button.getWidth() - leftIndent - rightIndent;

    if (textWidth > 0)
        g.drawFittedText (button.getButtonText(), leftIndent, yIndent, textWidth,
                          button.getHeight() - yIndent * 2, juce::Justification::centred, 2);
}

void LumoLookAndFeel::drawTickBox (juce::Graphics& g, juce::Component& component,
                                   float x, float y, float w, float h, bool ticked, bool /*isEnabled*/,
                                   bool /*shouldDrawButtonAsHighlighted*/, bool /*shouldDrawButtonAsDown*/)
{
    const juce::Rectangle<float> box (x, y, w, h);

    g.setColour (juce::Colours::white);
    g.drawRoundedRectangle (box, 4.0f, 1.0f);

    if (ticked)
    {
        const auto tick = component.findColour (juce::ToggleButton::tickColourId);
        g.setColour (tick);
        // Draws over the white outline from above, so a ticked box shows its tick colour right to
        // the edge.
        g.drawRoundedRectangle (box, 4.0f, 1.0f);
        g.fillRoundedRectangle (box, 4.0f);
        // The gradient's outer point lies at y = 0 of the component, not at the box's top.
        g.setGradientFill (juce::ColourGradient (tick.brighter (0.9f), x + w / 2.0f, y + h / 2.0f,
                                                 tick, x + w, 0.0f, true));
        g.fillRoundedRectangle (box, 4.0f);
    }
}

void LumoLookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    // Editors placed directly in an alert window get no outline from here.
    if (dynamic_cast<juce::AlertWindow*> (editor.getParentComponent()) != nullptr)
        return;

    if (! editor.isEnabled())
        return;

    // Limits the corner radius to half the shorter side: an editor 10 px high gets 5 instead of 8.
    const float radius = juce::jmin (8.0f, (float) width / 2.0f, (float) height / 2.0f);
    // A read-only editor keeps the plain outline even while it has the focus, since nothing can be
    // typed into it.
    const bool focused = editor.hasKeyboardFocus (true) && ! editor.isReadOnly();

    g.setColour (editor.findColour (focused ? juce::TextEditor::focusedOutlineColourId
                                            : juce::TextEditor::outlineColourId));
    g.drawRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, radius, 0.5f);
}

//==============================================================================
LumoLookAndFeel::SliderGeometry LumoLookAndFeel::getSliderGeometry (float across) noexcept
{
    // The track takes a quarter of the space across it, up to 4 px. Twice that is at most 8, so
    // the thumb stays at 10 px and the gap at 10 / 2 + 4 = 9 px; only the track gets thinner on
    // small sliders (across = 8 gives 2 px).
    const float trackWidth = juce::jmin (4.0f, across * 0.25f);
    const float thumbDiameter = juce::jmax (10.0f, trackWidth * 2.0f);
    return { trackWidth, thumbDiameter, thumbDiameter / 2.0f + 4.0f };
}

void LumoLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height,
                                        float sliderPos, float minSliderPos, float maxSliderPos,
                                        juce::Slider::SliderStyle style, juce::Slider& slider)
{
    const bool horizontal = style == juce::Slider::LinearHorizontal;
    const bool vertical = style == juce::Slider::LinearVertical;

    // Bars and the two-value and three-value styles keep the V4 drawing; the code below knows one
    // thumb on one straight track.
    if (! horizontal && ! vertical)
    {
        juce::LookAndFeel_V4::drawLinearSlider (g, x, y, width, height, sliderPos, minSliderPos,
                                                maxSliderPos, style, slider);
        return;
    }

    const auto geo = getSliderGeometry ((float) (slider.isHorizontal() ? height : width));
    const float tw = geo.trackWidth, d = geo.thumbDiameter, gap = geo.gap;

    const float fx = (float) x, fy = (float) y, fw = (float) width, fh = (float) height;

    // Track line from S (minimum) to E (maximum), thumb centre T.
    const juce::Point<float> S = horizontal ? juce::Point<float> (fx, fy + fh / 2.0f)
                                            : juce::Point<float> (fx + fw / 2.0f, fy + fh);
    // Screen y grows downwards, so a vertical track runs from its bottom (S) up to its top (E).
    // This is why the vertical branches below swap jmin with jmax and the sign of the gap.
    const juce::Point<float> E = horizontal ? juce::Point<float> (fx + fw, fy + fh / 2.0f)
                                            : juce::Point<float> (fx + fw / 2.0f, fy);
    const juce::Point<float> T = horizontal ? juce::Point<float> (sliderPos, fy + fh / 2.0f)
                                            : juce::Point<float> (fx + fw / 2.0f, sliderPos);

    // Property names are case-sensitive, so both spellings are accepted here; drawRotarySlider
    // looks for "fromCentre" only.
    const bool fromCentre = hasKey (slider, "FromCentre") || hasKey (slider, "fromCentre");

    // Fill start F: the position of the value 0, through the slider's own (virtual)
    // mapping, so that Slider_reverse gets its mirrored position.
    auto F = S;
    if (fromCentre)
    {
        // For a range of -60 to 20 without skew p0 is 0.75, so the fill starts three quarters of
        // the way from S to E and not at the middle.
        const auto p0 = (float) slider.valueToProportionOfLength (0.0);
        F = S + (E - S) * p0;
    }

    const auto background = slider.findColour (juce::Slider::backgroundColourId);
    auto valueColour = slider.findColour (juce::Slider::trackColourId);
    auto thumbColour = slider.findColour (juce::Slider::thumbColourId);

    if (! slider.isEnabled())
    {
        valueColour = valueColour.darker (0.4f);
        thumbColour = thumbColour.darker (0.4f);
    }

    // A mark: 1 px along the track, tw across, centred on the given point of the track.
    auto markAt = [&] (juce::Point<float> p)
    {
        return horizontal ? juce::Rectangle<float> (p.x - 0.5f, fy + fh / 2.0f - tw / 2.0f, 1.0f, tw)
                          : juce::Rectangle<float> (fx + fw / 2.0f - tw / 2.0f, p.y - 0.5f, tw, 1.0f);
    };

    // The background goes down first: in centred mode it covers both sides of the thumb, and the
    // value track is then painted over part of it. On a track from 0 to 200 with F = 100 and T =
    // 150, background runs from 159 to 200 and from 141 to 0, and the value from 100 to 141.
    g.setColour (background);
    g.fillRect (markAt (S));
    g.fillRect (markAt (E));

    if (fromCentre)
        g.fillRect (markAt (F));

    // Background track beyond the thumb, then (with the key) on the near side too.
    if (horizontal)
        strokeLine (g, { juce::jmin (E.x, T.x + gap), T.y }, E, tw, juce::PathStrokeType::curved);
    else
        strokeLine (g, { T.x, juce::jmax (E.y, T.y - gap) }, E, tw, juce::PathStrokeType::curved);

    if (fromCentre)
    {
        if (horizontal)
            strokeLine (g, { juce::jmax (S.x, T.x - gap), T.y }, S, tw, juce::PathStrokeType::curved);
        else
            strokeLine (g, { T.x, juce::jmin (S.y, T.y + gap) }, S, tw, juce::PathStrokeType::curved);
    }

    // Thumb: a hollow ring.
    g.setColour (thumbColour);
    g.drawEllipse (juce::Rectangle<float> (d, d).withCentre (T), 2.0f);

    // Value track from F, stopping gap short of the thumb centre, never crossing F.
    g.setColour (valueColour);

    if (! fromCentre)
    {
        // Limited to S, so a thumb within 9 px of the minimum gives a line of zero length, which
        // strokeLine skips.
        const auto P = horizontal ? juce::Point<float> (juce::jmax (S.x, T.x - gap), T.y)
                                  : juce::Point<float> (T.x, juce::jmin (S.y, T.y + gap));
        strokeLine (g, F, P, tw, juce::PathStrokeType::mitered);
    }
    else if (horizontal)
    {
        // When the thumb is within the gap of F neither case applies and no value track is drawn;
        // a line there would run backwards past F.
        if (T.x > F.x + gap)
            strokeLine (g, F, { T.x - gap, T.y }, tw, juce::PathStrokeType::mitered);
        else if (T.x < F.x - gap)
            strokeLine (g, F, { T.x + gap, T.y }, tw, juce::PathStrokeType::mitered);
    }
    else
    {
        if (T.y > F.y + gap)
            strokeLine (g, F, { T.x, T.y - gap }, tw, juce::PathStrokeType::mitered);
        else if (T.y < F.y - gap)
            strokeLine (g, F, { T.x, T.y + gap }, tw, juce::PathStrokeType::mitered);
    }
}

void LumoLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                        float sliderPos, float rotaryStartAngle, float rotaryEndAngle,
                                        juce::Slider& slider)
{
    // The 10 px margin leaves room for the thumb ring, which is centred on the arc and so reaches
    // beyond the radius. A 100 x 100 area gives r = 40.
    const auto bounds = juce::Rectangle<int> (x, y, width, height).toFloat().reduced (10.0f);
    const auto C = bounds.getCentre();
    const float r = juce::jmin (bounds.getWidth(), bounds.getHeight()) / 2.0f;

    const auto geo = getSliderGeometry ((float) (slider.isHorizontal() ? height : width));
    const float tw = geo.trackWidth, d = geo.thumbDiameter;

    const float toAngle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);
    // The angle that the linear gap of 9 px spans at this radius, so the arcs stop about as far
    // from the thumb as the straight tracks do. With r = 40 it is atan(9 / 40), about 0.22
    // radians.
    const float gamma = std::atan2 (d / 2.0f + 4.0f, r);

    juce::Path backgroundArc, endMarks, valueArc;

    if (! hasKey (slider, "fromCentre"))
    {
        // Each end mark spans 0.05 radians, centred on an end of the travel; at r = 40 that is 2
        // px along the arc. The marks stay visible when the thumb's gap swallows the arc beside
        // them.
        addArc (endMarks, C, r, rotaryEndAngle + 0.025f, rotaryEndAngle - 0.025f);
        addArc (endMarks, C, r, rotaryStartAngle - 0.025f, rotaryStartAngle + 0.025f);
        addArc (backgroundArc, C, r, juce::jmin (rotaryEndAngle, toAngle + gamma), rotaryEndAngle);
        addArc (valueArc, C, r, rotaryStartAngle, juce::jmax (rotaryStartAngle, toAngle - gamma));
    }
    else
    {
        // The background is the whole circle except for gamma on either side of the thumb, without
        // regard to the start and end angles. No end marks are added in this mode.
        addArc (backgroundArc, C, r, toAngle + gamma, toAngle - gamma + twoPi);

        // The clamp angle is straight up (2 pi) whatever the middle of the travel is.
        const float middle = (rotaryStartAngle + rotaryEndAngle) / 2.0f;
        // The value arc stops gamma short of the thumb on the side facing the top and never passes
        // it. With a travel of 1.2 pi to 2.8 pi and sliderPos = 0.25, toAngle is 1.6 pi (5.03); at
        // r = 40 the arc runs backwards from 6.28 to 5.25.
        const float valueEnd = toAngle <= twoPi ? juce::jmin (toAngle + gamma, twoPi)
                                                : juce::jmax (toAngle - gamma, twoPi);
        addArc (valueArc, C, r, middle, valueEnd);
    }

    auto background = slider.findColour (juce::Slider::rotarySliderOutlineColourId);
    auto valueColour = slider.findColour (juce::Slider::trackColourId);
    auto thumbColour = slider.findColour (juce::Slider::thumbColourId);

    if (! slider.isEnabled())
    {
        valueColour = valueColour.darker (0.4f);
        thumbColour = thumbColour.darker (0.4f);
    }

    const juce::PathStrokeType stroke (tw, juce::PathStrokeType::curved, juce::PathStrokeType::butt);

    g.setColour (background);
    g.strokePath (backgroundArc, stroke);
    g.strokePath (endMarks, stroke);

    g.setColour (valueColour);
    g.strokePath (valueArc, stroke);

    // Path angles count from straight up but cos and sin from the right, hence the quarter turn.
    // At toAngle = 2 pi this gives (C.x, C.y - r), the top of the dial.
    const juce::Point<float> thumb (C.x + r * std::cos (toAngle - juce::MathConstants<float>::halfPi),
                                    C.y + r * std::sin (toAngle - juce::MathConstants<float>::halfPi));
    g.setColour (thumbColour);
    g.drawEllipse (juce::Rectangle<float> (d, d).withCentre (thumb), 2.0f);
}

// Takes the V4 label and adds the length limit before handing it on; the label is not kept here.
juce::Label* LumoLookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    auto* box = juce::LookAndFeel_V4::createSliderTextBox (slider);
    limitEntryLength (*box);
    return box;
}

// The limit has to be set each time editing begins, because the label creates a new text editor
// for every edit. Assigning onEditorShow replaces a callback set on the label earlier.
void LumoLookAndFeel::limitEntryLength (juce::Label& label)
{
    // The label owns the callback, so the reference cannot outlive it.
    label.onEditorShow = [&label]
    {
        if (auto* editor = label.getCurrentTextEditor())
            editor->setInputRestrictions (maxEntryLength);
    };
}

//==============================================================================
void LumoLookAndFeel::drawCornerResizer (juce::Graphics& g, int w, int h, bool isMouseOver, bool /*isMouseDragging*/)
{
    if (! isMouseOver)
        return;

    const float fw = (float) w, fh = (float) h;
    // The line thickness scales with the shorter side. For a 20 x 20 corner t is 1.5 and the light
    // lines run from (0, 21) to (21, 0), (6, 21) to (21, 6) and so on towards the corner, each
    // with a dark line shifted by t beside it.
    const float t = juce::jmin (fw, fh) * 0.075f;

    for (const float i : { 0.0f, 0.3f, 0.6f, 0.9f })
    {
        g.setColour (juce::Colours::lightgrey);
        g.drawLine (fw * i, fh + 1.0f, fw + 1.0f, fh * i, t);
        g.setColour (juce::Colours::darkgrey);
        g.drawLine (fw * i + t, fh + 1.0f, fw + 1.0f, fh * i + t, t);
    }
}

//==============================================================================
int LumoLookAndFeel::getTabButtonBestWidth (juce::TabBarButton& button, int /*tabDepth*/)
{
    // Every tab gets an equal share of the bar's width.
    if (auto* bar = button.findParentComponentOfClass<juce::TabbedButtonBar>())
        if (bar->getNumTabs() > 0)
            return bar->getWidth() / bar->getNumTabs();

    // Used for a button that is not inside a tab bar, or whose bar has no tabs, where the division
    // would be by zero.
    return 50;
}

void LumoLookAndFeel::createTabButtonShape (juce::TabBarButton& button, juce::Path& path,
                                            bool /*isMouseOver*/, bool /*isMouseDown*/)
{
    // Tab buttons are round.
    const auto area = button.getActiveArea().toFloat();
    const float w = area.getWidth(), h = area.getHeight();
    // Slightly under half the shorter side, so the circle keeps a small margin: a 40 x 30 area
    // gives a radius of 14.7.
    const float radius = 0.49f * juce::jmin (w, h);

    // The centre is relative to the active area's own origin, so the caller has to move the path
    // into place, as drawTabButton does. The end angle of 6.4 lies just past a full turn (6.283),
    // so the circle closes without a notch.
    path.addCentredArc (w / 2.0f, h / 2.0f, radius, radius, 0.0f, 0.0f, 6.4f, true);
    path.closeSubPath();
}

void LumoLookAndFeel::drawTabButton (juce::TabBarButton& button, juce::Graphics& g, bool isMouseOver, bool isMouseDown)
{
    juce::Path path;
    createTabButtonShape (button, path, isMouseOver, isMouseDown);

    const auto area = button.getActiveArea();
    path.applyTransform (juce::AffineTransform::translation ((float) area.getX(), (float) area.getY()));

    // Tells JUCE that it need not clip to the button, so anything painted past its bounds can land
    // on neighbouring components.
    button.setPaintingIsUnclipped (true);

    fillTabButtonShape (button, g, path, isMouseOver, isMouseDown);
    drawTabButtonText (button, g, isMouseOver, isMouseDown);
}

// The empty body replaces the inherited drawing, so nothing is painted between the back tabs and
// the front one.
void LumoLookAndFeel::drawTabAreaBehindFrontButton (juce::TabbedButtonBar&, juce::Graphics&, int, int)
{
}

void LumoLookAndFeel::fillTabButtonShape (juce::TabBarButton& button, juce::Graphics& g, const juce::Path& path,
                                          bool /*isMouseOver*/, bool /*isMouseDown*/)
{
    const bool isFront = button.isFrontTab();

    auto colour = button.getTabBackgroundColour();
    if (! isFront)
        colour = colour.withMultipliedAlpha (0.9f);

    g.setColour (colour);
    g.fillPath (path);

    // Disabled tabs halve the outline's alpha; with the constructor's colours this changes the
    // front tab's ring only, as the back tabs' outline is already at alpha 0.
    g.setColour (button.findColour (isFront ? juce::TabbedButtonBar::frontOutlineColourId
                                            : juce::TabbedButtonBar::tabOutlineColourId)
                       .withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.5f));
    g.strokePath (path, juce::PathStrokeType (isFront ? 1.0f : 0.5f));
}
