#include "ParameterAttributes.h"

#include <cmath>

namespace qor
{

float readParameterText (const juce::String& text)
{
    const auto value = text.getFloatValue();
    return std::isnan (value) ? 0.0f : value;
}

juce::AudioParameterFloatAttributes floatParameterAttributes()
{
    return juce::AudioParameterFloatAttributes().withValueFromStringFunction (&readParameterText);
}

} // namespace qor
