/*
 * Builds parameter attributes whose text functions turn a shown text back into the value it stands
 * for. The two named variants compare with their own texts first and fall back to a general
 * reading for anything else.
 */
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

juce::AudioParameterFloatAttributes namedStepAttributes (const juce::NormalisableRange<float>& range,
                                                          std::function<juce::String (float, int)> valueToText)
{
    jassert (range.interval > 0.0f);
    // A range from 0 to 3 with interval 1 gives steps = 3, so four values to try; -1 skips the
    // loop and leaves only the number reading.
    const int steps = range.interval > 0.0f ? juce::roundToInt ((range.end - range.start) / range.interval) : -1;
    const float start = range.start, interval = range.interval;

    // The value-from-text function set here replaces the one from floatParameterAttributes(), so
    // the lambda has to call readParameterText itself.
    return floatParameterAttributes()
        .withStringFromValueFunction (valueToText)
        .withValueFromStringFunction ([steps, start, interval, valueToText] (const juce::String& text)
        {
            // Called by a host or a value box on the message thread; a handful of steps.
            for (int i = 0; i <= steps; ++i)
            {
                // Computed from the index, so rounding errors do not add up from step to step.
                const float value = start + (float) i * interval;

                // The lowest step wins if two show the same text.
                if (valueToText (value, 0) == text)
                    return value;
            }

            return readParameterText (text);
        });
}

juce::AudioParameterBoolAttributes namedSwitchAttributes (const juce::String& offText, const juce::String& onText)
{
    return juce::AudioParameterBoolAttributes()
        .withStringFromValueFunction ([offText, onText] (bool value, int) { return value ? onText : offText; })
        .withValueFromStringFunction ([offText, onText] (const juce::String& text)
        {
            // Tested first, so two equal texts would read as on.
            if (text == onText)
                return true;

            if (text == offText)
                return false;

            // The framework's own reading, which a switch with the default attributes makes.
            const juce::AudioParameterBool plainSwitch ({ "switch", 1 }, "Switch", false);
            return static_cast<const juce::AudioProcessorParameter&> (plainSwitch).getValueForText (text) >= 0.5f;
        });
}

} // namespace qor
