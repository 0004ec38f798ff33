#include "Slider_reverse.h"

#include <cmath>

Slider_reverse::~Slider_reverse() = default;

double Slider_reverse::wrapDegrees (double v) noexcept
{
    auto m = std::fmod (v + 180.0, 360.0);   // in (-360, 360), sign of v + 180

    if (m < 0.0)
        m += 360.0;                          // now in [0, 360]

    if (m >= 360.0)                          // -0.0000001 + 360 can round up to 360
        m = 0.0;

    return m - 180.0;
}

double Slider_reverse::getValueFromText (const juce::String& text)
{
    // The framework's parsing of a slider text, without ever calling a valueFromText
    // function: a parameter attachment installs one that clamps to the range, which
    // would turn 200 into 180 instead of wrapping it to -160.
    auto t = text.trimStart();
    const auto suffix = getTextValueSuffix();

    if (suffix.isNotEmpty() && t.endsWith (suffix))
        t = t.dropLastCharacters (suffix.length());

    while (t.startsWithChar ('+'))
        t = t.substring (1).trimStart();

    const auto v = t.initialSectionContainingOnly ("0123456789.,-").getDoubleValue();
    return wrapDegrees (v);
}

double Slider_reverse::proportionOfLengthToValue (double proportion)
{
    return juce::Slider::proportionOfLengthToValue (1.0 - proportion);
}

double Slider_reverse::valueToProportionOfLength (double value)
{
    return 1.0 - juce::Slider::valueToProportionOfLength (value);
}
