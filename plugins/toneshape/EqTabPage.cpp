/*
 * Builds the control page of one band and formats the numbers in its sliders. The constructor sets
 * up what stays fixed: styles, suffixes, type names and look-and-feel. Captions and positions are
 * set by paint instead, since resized does nothing, so the controls have no bounds until the page
 * is painted or layOutControls is called.
 */
#include "EqTabPage.h"

#include <cmath>
#include <sstream>

juce::String Slider_1dp::getTextFromValue (double value)
{
    juce::String text;

    // 3.14159 shows as "3.1" and -0.5 as "-0.5", while 0.05 takes the other branch and shows as
    // "0". The float constant widens to slightly more than 0.1, so exactly 0.1 also shows as "0".
    if (getNumDecimalPlacesToDisplay() > 0 && std::abs (value) > (double) 0.1f)
    {
        std::ostringstream stream;
        stream.setf (std::ios::fixed, std::ios::floatfield);
        stream.precision (1);
        stream << value;
        text = stream.str();
    }
    else
    {
        // 2.5 gives "2" and 3.5 gives "4". The integer cast also drops the sign of a negative
        // zero, so -0.05 shows as "0".
        text = juce::String ((juce::int64) std::nearbyint (value));  // halves to even
    }

    return text + getTextValueSuffix();
}

//==============================================================================
const juce::StringArray& EqTabPage::getTypeNames()
{
    static const juce::StringArray names { "Low shelf", "High pass", "Peak/cut", "Low pass",
                                           "High shelf", "Band pass", "Notch" };
    return names;
}

EqTabPage::EqTabPage()
    : frame (*this, lookAndFeel, {}, {}, qor::EditorFrame::DefaultLook::componentOnly)
{
    frame.install();

    addAndMakeVisible (gainSlider);
    addAndMakeVisible (freqSlider);
    addAndMakeVisible (qSlider);
    addAndMakeVisible (bypassButton);
    addAndMakeVisible (typeBox);

    gainSlider.setTextBoxStyle (juce::Slider::TextBoxLeft, false, 75, 20);
    gainSlider.setTextValueSuffix (" dB");
    gainSlider.getProperties().set ("FromCentre", true);

    freqSlider.setTextBoxStyle (juce::Slider::TextBoxLeft, false, 75, 20);
    freqSlider.setTextValueSuffix (" Hz");

    qSlider.setTextBoxStyle (juce::Slider::TextBoxLeft, false, 75, 20);

    // IDs start at 1 because JUCE reserves 0 for no selection. The items must exist before the
    // type attachment is created, as it selects one of them at once.
    typeBox.addItemList (getTypeNames(), 1);
    frame.alsoInstallOn (typeBox);

    for (auto* label : { &gainLabel, &freqLabel, &qLabel })
    {
        addAndMakeVisible (*label);
        label->setFont (lookAndFeel.labelFont);
    }

    bypassButton.setButtonText ("Bypass");
}

EqTabPage::~EqTabPage()
{
    frame.uninstall();
}

void EqTabPage::paint (juce::Graphics&)
{
    // Repeating these calls at every paint is harmless: a Label ignores text and justification it
    // already has.
    gainLabel.setText ("Gain", juce::dontSendNotification);
    freqLabel.setText ("Frequency", juce::dontSendNotification);
    qLabel.setText ("Q", juce::dontSendNotification);

    for (auto* label : { &gainLabel, &freqLabel, &qLabel })
        label->setJustificationType (juce::Justification::centred);

    layOutControls();
}

void EqTabPage::layOutControls()
{
    // From the page's bounds as its parent places it, position included. Every cut takes
    // at most what is left.
    const auto bounds = getBounds();
    // A page 160 high gives rows of 40. The bottom margin leaves 150, so three rows take 120 and
    // the last gets the remaining 30.
    const int rowHeight = juce::roundToInt ((float) bounds.getHeight() * 0.25f);

    auto usable = bounds.withTrimmedBottom (10).withTrimmedLeft (10).withTrimmedRight (10);
    const int captionWidth = juce::jmin (usable.getWidth(), juce::roundToInt (labelWidth));

    // Each call cuts its strip off usable, so the order of the calls is the order on screen from
    // top to bottom.
    const auto row = [&] (juce::Label& label, juce::Slider& slider)
    {
        auto r = usable.removeFromTop (rowHeight);
        label.setBounds (r.removeFromLeft (captionWidth));
        slider.setBounds (r);
    };

    row (gainLabel, gainSlider);
    row (freqLabel, freqSlider);
    row (qLabel, qSlider);

    auto last = usable.removeFromTop (rowHeight);
    // The type box takes up to 120 pixels at the right first; the bypass button gets the rest,
    // which may be nothing on a narrow page.
    typeBox.setBounds (last.removeFromRight (juce::jmin (last.getWidth(), 120)));
    bypassButton.setBounds (last);
}
