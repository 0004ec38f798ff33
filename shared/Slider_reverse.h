#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A juce::Slider whose value runs against the slider's direction:
    the range's maximum lies at the left end of a horizontal slider, at the bottom of a
    vertical one and at the start angle of a rotary one. Used for angles that grow to the
    left or anticlockwise (SpotEnc's azimuth, FieldTurn's yaw, pitch and roll).

    A value typed into its text box is parsed by the slider itself (leading white space
    and '+' signs and a trailing text-value suffix removed, then the leading run of
    "0123456789.,-" read as a number) and wrapped into [-180, 180); the framework then
    limits and snaps it to the range and interval. It never calls a textFromValue /
    valueFromText function set on the slider, so a parameter attachment's own (clamping)
    text conversion is bypassed: with a range of -180..180, "200" gives -160, "-200"
    gives 160, "540" gives -180.

    Constructed and configured like any juce::Slider.
*/
class Slider_reverse : public juce::Slider
{
public:
    using juce::Slider::Slider;
    ~Slider_reverse() override;

    double getValueFromText (const juce::String& text) override;
    double proportionOfLengthToValue (double proportion) override;
    double valueToProportionOfLength (double value) override;

    /** The wrap used by getValueFromText: v wrapped into [-180, 180) by a modulo taken
        in [0, 360): ((v + 180) mod 360) - 180. */
    static double wrapDegrees (double v) noexcept;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Slider_reverse)
};
