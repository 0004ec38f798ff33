#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace qor
{

/** Reads the value of a float parameter from a text: what a user typed into the value box
    of a control attached to the parameter, or what a host hands over from its own
    parameter field (both come to the parameter's value-from-text function).

    The number is read as the framework reads one ("-12.5 dB" gives -12.5, "abc" gives 0,
    "inf" and "1e309" give infinity, which the parameter's range then limits to its end),
    except that a text the framework reads as not-a-number ("nan", "-NaN", "nan dB") has
    no number either and gives 0. A NaN would pass the range untouched: the parameter, its
    host and the control showing it would all hold NaN, and a slider holding NaN, never
    finding its value equal to itself, notifies itself again on every message for ever,
    which keeps the message thread (in a host: the host's) from coming back. */
float readParameterText (const juce::String& text);

/** The attributes every float parameter of the suite starts from: the value is read from
    a text by readParameterText. Add a label or text functions as usual; a parameter that
    reads its texts by a function of its own replaces this one. */
juce::AudioParameterFloatAttributes floatParameterAttributes();

/** The attributes of a float parameter that shows each step of `range` by a text of its
    own (a choice, a switch, a setting named in words): `valueToText` gives the texts, and
    a text that one of the steps shows reads back as that step, so that a host's parameter
    field, which shows a value's text and hands the same text back, keeps the value. Any
    other text is read as a number, by readParameterText. */
juce::AudioParameterFloatAttributes namedStepAttributes (const juce::NormalisableRange<float>& range,
                                                          std::function<juce::String (float, int)> valueToText);

/** The attributes of a switch shown as `offText` and `onText`: each reads back as its own
    setting, any other text as the framework reads a switch ("on", "yes" or "true", in any
    letter case, or a whole number other than 0, turn it on). */
juce::AudioParameterBoolAttributes namedSwitchAttributes (const juce::String& offText, const juce::String& onText);

} // namespace qor
