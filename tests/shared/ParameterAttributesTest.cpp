#include "ParameterAttributes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

namespace
{
    constexpr float infinity = std::numeric_limits<float>::infinity();
}

TEST (ParameterText, ReadsNumbersAndGivesNoNumberForNotANumber)
{
    const std::pair<const char*, float> cases[] = {
        { "-12.5", -12.5f },    { "-12.5 dB", -12.5f }, { "  +3", 3.0f },   { "7e2 Hz", 700.0f },
        { ".5", 0.5f },         { "abc", 0.0f },        { "", 0.0f },       { "-", 0.0f },
        { "inf", infinity },    { "-1e309", -infinity },
        { "nan", 0.0f },        { "-nan", 0.0f },       { "NaN", 0.0f },    { "  +NAN dB", 0.0f },
        { "nan5", 0.0f },       { "nano", 0.0f },
    };

    for (const auto& [text, expected] : cases)
        EXPECT_EQ (qor::readParameterText (text), expected) << '"' << text << '"';
}

// Beside the framework's own reading of a number, on random texts made of the pieces that
// reading looks at: the same value wherever the framework reads a number, never NaN.
TEST (ParameterText, AgreesWithTheFrameworksReadingExceptForNotANumber)
{
    const char* const pieces[] = { "0", "1", "9", ".", "-", "+", "e", "E", "n", "N", "a", "A",
                                   "i", "f", "nan", "inf", " ", "\t", "dB", "x", "1e308", "1e39" };
    std::mt19937 random (20240611);
    std::uniform_int_distribution<int> length (0, 8), piece (0, (int) std::size (pieces) - 1);
    int notANumber = 0;

    for (int i = 0; i < 20000; ++i)
    {
        std::string text;
        for (int n = length (random); n > 0; --n)
            text += pieces[piece (random)];

        const juce::String juceText (text);
        const float framework = juceText.getFloatValue();
        const float read = qor::readParameterText (juceText);

        ASSERT_FALSE (std::isnan (read)) << '"' << text << '"';

        if (std::isnan (framework))
            ++notANumber;
        else
            ASSERT_EQ (read, framework) << '"' << text << '"';
    }

    EXPECT_GT (notANumber, 100);  // the texts did reach the case that matters
}

// A setting named in words reads its own texts back as the step each names; any other text
// is read as a number (not-a-number as none), which the range then limits.
TEST (ParameterText, NamedStepsReadTheirOwnTextsAndOtherTextsAsNumbers)
{
    const juce::NormalisableRange<float> range (0.0f, 3.0f, 1.0f);
    const auto text = [] (float value, int) { return "Buffer / " + juce::String (1 << juce::roundToInt (value)); };
    juce::AudioParameterFloat parameter ({ "rate", 1 }, "Rate", range, 0.0f, qor::namedStepAttributes (range, text));
    auto& plain = static_cast<juce::AudioProcessorParameter&> (parameter);

    const std::pair<const char*, float> cases[] = {
        { "Buffer / 1", 0.0f }, { "Buffer / 2", 1.0f }, { "Buffer / 4", 2.0f }, { "Buffer / 8", 3.0f },
        { "2", 2.0f },          { "Buffer / 3", 0.0f }, { "buffer / 8", 0.0f }, { "7", 3.0f },
        { "nan", 0.0f },        { "", 0.0f },
    };

    for (const auto& [typed, expected] : cases)
        EXPECT_EQ (parameter.convertFrom0to1 (plain.getValueForText (typed)), expected) << '"' << typed << '"';

    for (float value = 0.0f; value <= 3.0f; value += 1.0f)
        EXPECT_EQ (plain.getText (range.convertTo0to1 (value), 0), text (value, 0));
}

// A switch named in words reads its own two texts, and otherwise what the framework reads
// as a switch: its words in any letter case, or a whole number other than 0 for on.
TEST (ParameterText, NamedSwitchReadsItsOwnTextsAndTheFrameworksWords)
{
    juce::AudioParameterBool parameter ({ "flip", 1 }, "Flip", false, qor::namedSwitchAttributes ("Standard", "Inverted"));
    auto& plain = static_cast<juce::AudioProcessorParameter&> (parameter);

    const std::pair<const char*, bool> cases[] = {
        { "Inverted", true }, { "Standard", false }, { "on", true },  { "TRUE", true }, { "yes", true },
        { "1", true },        { "off", false },      { "0", false },  { "abc", false }, { "inverted", false },
    };

    for (const auto& [typed, expected] : cases)
        EXPECT_EQ (plain.getValueForText (typed) >= 0.5f, expected) << '"' << typed << '"';

    EXPECT_EQ (plain.getText (1.0f, 0), "Inverted");
    EXPECT_EQ (plain.getText (0.0f, 0), "Standard");
}
