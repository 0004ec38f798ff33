#include "PluginEditor.h"

#include <utility>

namespace
{
    const juce::Identifier topDownViewId { "topDownView" };

    void setUpLabel (juce::Component& editor, juce::Label& label, const juce::String& text, const juce::Font& font)
    {
        editor.addAndMakeVisible (label);
        label.setText (text, juce::dontSendNotification);
        label.setFont (font);
        label.setJustificationType (juce::Justification::centred);
        label.setEditable (false);
    }
}

SpotEncAudioProcessorEditor::SpotEncAudioProcessorEditor (SpotEncAudioProcessor& p,
                                                          juce::AudioProcessorValueTreeState& vts)
    : juce::AudioProcessorEditor (p),
      frame (*this, lookAndFeel, "SpotEnc", JucePlugin_VersionString,
             qor::EditorFrame::DefaultLook::alsoMakeDefault),
      audioProcessor (p),
      parameters (vts)
{
    // Children are stacked in this order, bottom to top.
    addAndMakeVisible (sourcePanner);
    sourcePanner.rectangularView = (bool) parameters.state.getProperty (topDownViewId) ? 0 : 1;
    bindSourcePanner();

    const juce::String degrees (juce::CharPointer_UTF8 ("\xc2\xb0"));
    const auto setUpSlider = [&] (size_t index, juce::Slider& slider, const char* parameterId,
                                  juce::Slider::SliderStyle style, int textBoxWidth, int textBoxHeight,
                                  bool fromCentre, const juce::String& suffix)
    {
        addAndMakeVisible (slider);
        sliderAttachments[index] = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
            parameters, parameterId, slider);
        slider.setSliderStyle (style);
        slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, textBoxWidth, textBoxHeight);
        if (fromCentre)
            slider.getProperties().set ("FromCentre", true);
        if (suffix.isNotEmpty())
            slider.setTextValueSuffix (suffix);
    };

    // Azimuth: +180 at the left end, the track filled from 0.
    setUpSlider (0, azimuthSlider, "azimuth", juce::Slider::LinearHorizontal, 75, 20, true, degrees);
    setUpLabel (*this, azimuthLabel, "Azimuth", lookAndFeel.labelFont);

    setUpSlider (1, elevationSlider, "elevation", juce::Slider::LinearVertical, 75, 20, true, degrees);
    setUpLabel (*this, elevationLabel, "Elevation", lookAndFeel.labelFont);

    setUpSlider (2, widthSlider, "width", juce::Slider::LinearHorizontal, 75, 20, false, degrees);
    setUpLabel (*this, widthLabel, "Width", lookAndFeel.labelFont);

    setUpSlider (3, orderSlider, "order", juce::Slider::LinearVertical, 25, 15, false, {});
    setUpLabel (*this, orderLabel, "Order", lookAndFeel.labelFont);

    // Installed once the children exist, so each of them hears of the change.
    frame.install();

    setResizable (false, false);
    setSize (editorWidth, editorHeight);
    startTimer (timerIntervalMs);
}

SpotEncAudioProcessorEditor::~SpotEncAudioProcessorEditor()
{
    stopTimer();

    // Off the editor, and off the default while it is still ours, before any member goes.
    frame.uninstall();
}

//==============================================================================
void SpotEncAudioProcessorEditor::bindSourcePanner()
{
    boundState = parameters.state;
    sourcePanner.azimuthValue.referTo (parameters.getParameterAsValue ("azimuth"));
    sourcePanner.elevationValue.referTo (parameters.getParameterAsValue ("elevation"));
    sourcePanner.widthValue.referTo (parameters.getParameterAsValue ("width"));
}

void SpotEncAudioProcessorEditor::timerCallback()
{
    // A restore while the editor is open replaces the tree: the view's Values would still
    // refer to the old one, and the restored view mode would be overwritten below.
    if (boundState != parameters.state)
    {
        bindSourcePanner();
        sourcePanner.rectangularView = (bool) parameters.state.getProperty (topDownViewId) ? 0 : 1;
    }

    // The parameter tree, which the view's Values refer to, follows the parameters on the
    // tree's own timer, up to 500 ms late after a quiet spell; bring the three angles
    // up to date here, as that timer would, so a host automation move shows at this tick
    // and a ctrl- or shift-press starts from the current value.
    const std::pair<juce::Value*, const char*> angles[] = {
        { &sourcePanner.azimuthValue, "azimuth" },
        { &sourcePanner.elevationValue, "elevation" },
        { &sourcePanner.widthValue, "width" },
    };

    for (const auto& [value, id] : angles)
    {
        if (const auto* raw = parameters.getRawParameterValue (id))
        {
            const auto current = raw->load();

            if ((float) (double) value->getValue() != current)
                *value = (double) current;
        }
    }

    // The view does not listen to its Values: host automation and slider moves show here.
    sourcePanner.repaint();

    // Listeners hear of it only when the mode changed.
    parameters.state.setProperty (topDownViewId, sourcePanner.rectangularView == 0, nullptr);
}

//==============================================================================
void SpotEncAudioProcessorEditor::paint (juce::Graphics& g)
{
    frame.paintFrame (g);  // background (customGrey darker by 0.3) and logo area

    g.setColour (customGrey);

    for (const auto& panel : { topPanel, anglePanel, orderPanel })
        g.fillRoundedRectangle (panel.toFloat(), 8.0f);
}

void SpotEncAudioProcessorEditor::resized()
{
    // Rectangles are cut from the area above the logo area; every cut is clamped, so no
    // width or height becomes negative.
    auto area = frame.getContentArea();

    area.removeFromLeft (10);
    area.removeFromRight (10);
    area.removeFromTop (10);
    topPanel = area.removeFromTop (210);

    // Top panel: source view on the left, elevation in the right-hand column.
    auto top = topPanel;
    auto rightColumn = top.removeFromRight (80);

    auto elevationArea = rightColumn.withTrimmedLeft (5).withTrimmedTop (5)
                                    .withTrimmedRight (5).withTrimmedBottom (5);
    elevationLabel.setBounds (elevationArea.removeFromBottom (20));
    elevationSlider.setBounds (elevationArea);

    const auto viewArea = top.withTrimmedLeft (5).withTrimmedTop (5)
                             .withTrimmedRight (5).withTrimmedBottom (5);

    // Lower area: the angle panel on the left, the order panel on the right.
    area.removeFromTop (5);
    orderPanel = area.removeFromRight (80).withTrimmedLeft (5);
    anglePanel = area;

    auto orderArea = orderPanel;
    orderLabel.setBounds (orderArea.removeFromBottom (20));
    orderSlider.setBounds (orderArea);

    auto angles = anglePanel.withTrimmedLeft (5).withTrimmedTop (5)
                            .withTrimmedRight (5).withTrimmedBottom (5);
    azimuthSlider.setBounds (angles.removeFromTop (30));
    azimuthLabel.setBounds (angles.removeFromTop (20));
    widthSlider.setBounds (angles.removeFromTop (30));
    widthLabel.setBounds (angles.removeFromTop (20));

    // The view is twice as wide as high, centred under the azimuth slider's centre and
    // on the middle of its area.
    sourcePanner.setBounds (viewArea.withHeight (viewArea.getWidth() / 2)
                                    .withCentre ({ azimuthSlider.getBounds().getCentreX(),
                                                   viewArea.getCentreY() }));
}
