// The level meter: bar geometry in both directions, scale marks, repaint only on change,
// and a snapshot of the two meters as the editor sets them up.
#include "LevelMeter.h"

#include "MessagePump.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
    const juce::Colour background { 0xff171717 };
    const juce::Colour red { 0xffb60000 };

    struct CountingMeter : LevelMeter
    {
        void paint (juce::Graphics& g) override
        {
            ++paints;
            LevelMeter::paint (g);
        }
        int paints = 0;
    };

    juce::Image paintMeter (LevelMeter& meter, int w = 30, int h = 355)
    {
        meter.setSize (w, h);
        return meter.createComponentSnapshot (meter.getLocalBounds(), true, 1.0f);
    }

    /** Rows (top to bottom) in column x whose pixel is `colour`. */
    int rowsOf (const juce::Image& image, int x, juce::Colour colour)
    {
        int n = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            n += image.getPixelAt (x, y) == colour ? 1 : 0;
        return n;
    }

    /** Runs of rows with any pixel other than the meter's background: one band of
        text per mark (the meters here draw no bar). */
    int textBands (const juce::Image& image)
    {
        int bands = 0;
        bool inBand = false;
        for (int y = 0; y < image.getHeight(); ++y)
        {
            bool ink = false;
            for (int x = 0; x < image.getWidth() && ! ink; ++x)
                ink = image.getPixelAt (x, y) != background;
            if (ink && ! inBand)
                ++bands;
            inBand = ink;
        }
        return bands;
    }
}

TEST (SibCutLevelMeter, ProportionFollowsTheLevelOnADecibelScale)
{
    struct Case { float minLevel, level, proportion; };
    const Case cases[] = {
        { -60.0f, -30.0f, 0.5f }, { -60.0f, 0.0f, 1.0f }, { -60.0f, -60.0f, 0.0f },
        { -60.0f, -100.0f, 0.0f }, { -60.0f, 6.0f, 1.1f }, { -20.0f, -5.0f, 0.75f },
    };

    for (const auto& c : cases)
    {
        LevelMeter meter;
        meter.minLevel = c.minLevel;
        meter.setLevel (c.level);
        EXPECT_NEAR (meter.getLevelProportion(), c.proportion, 1.0e-6f) << c.minLevel << " " << c.level;
    }

    LevelMeter meter;
    meter.setLevel (std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ (meter.getLevelProportion(), 0.0f);
}

TEST (SibCutLevelMeter, BarStandsOnTheBottomOrHangsFromTheTop)
{
    struct Case { bool fromTop; float minLevel, level; int filledRows; };
    const Case cases[] = {
        { false, -60.0f, -30.0f, 178 },  // half of 355 from the bottom (177.5 rounded by the rasteriser)
        { false, -60.0f, 0.0f, 355 },
        { false, -60.0f, 12.0f, 355 },   // above 0 dB: as 0 dB
        { false, -60.0f, -70.0f, 0 },
        { true, -20.0f, 0.0f, 0 },       // no reduction: no bar
        { true, -20.0f, -20.0f, 355 },   // 20 dB of reduction: full height
        { true, -20.0f, -40.0f, 355 },
        { true, -20.0f, -10.0f, 178 },
    };

    for (const auto& c : cases)
    {
        LevelMeter meter;
        meter.drawFromTop = c.fromTop;
        meter.minLevel = c.minLevel;
        meter.fillColour = red;
        meter.scaleColour = background;  // no scale ink in the way
        meter.setLevel (c.level);
        const auto image = paintMeter (meter);

        SCOPED_TRACE (testing::Message() << (c.fromTop ? "from top " : "from bottom ") << c.level);
        EXPECT_NEAR (rowsOf (image, 1, red), c.filledRows, 1);

        if (c.filledRows > 0 && c.filledRows < 355)
        {
            // The bar touches its own edge and leaves the other one dark.
            EXPECT_EQ (image.getPixelAt (1, c.fromTop ? 0 : 354), red);
            EXPECT_EQ (image.getPixelAt (1, c.fromTop ? 354 : 0), background);
        }
    }
}

TEST (SibCutLevelMeter, ScaleMarksEverySixDecibelsAboveTheBottomEdge)
{
    struct Case { float minLevel; int height, marks; };
    const Case cases[] = {
        { -60.0f, 355, 9 },  // spacing 35.5: 6 .. 54
        { -20.0f, 355, 3 },  // spacing 106.5: 6, 12, 18
        { -20.0f, 200, 3 },  // spacing 60: 6, 12, 18 at 60, 120, 180
    };

    for (const auto& c : cases)
    {
        LevelMeter meter;
        meter.minLevel = c.minLevel;
        meter.scaleColour = juce::Colours::white;
        meter.setLevel (-200.0f);  // no bar
        const auto image = paintMeter (meter, 30, c.height);
        EXPECT_EQ (textBands (image), c.marks) << c.minLevel;
    }

    // A meter no taller than one mark spacing draws no text.
    LevelMeter small;
    small.minLevel = -6.0f;  // spacing = the whole height
    small.scaleColour = juce::Colours::white;
    small.setLevel (-200.0f);
    EXPECT_EQ (textBands (paintMeter (small, 30, 40)), 0);
}

TEST (SibCutLevelMeter, RepaintsOnlyWhenTheLevelChanges)
{
    CountingMeter meter;
    meter.setBounds (0, 0, 30, 200);
    meter.setOpaque (true);
    meter.addToDesktop (0);
    meter.setVisible (true);
    MessagePump::pumpMessages (100);

    // A repaint shows as a paint within a generous time (the machine may be busy); no
    // repaint as no paint while the message loop runs for a while.
    const auto paintsAfterChange = [&]
    {
        const bool painted = MessagePump::pumpUntil ([&] { return meter.paints > 0; }, 2000);
        MessagePump::pumpMessages (50);
        meter.paints = 0;
        return painted;
    };

    MessagePump::pumpUntil ([&] { return meter.paints > 0; }, 2000);  // first show
    MessagePump::pumpMessages (100);
    meter.paints = 0;

    meter.setLevel (-12.0f);
    EXPECT_TRUE (paintsAfterChange());
    // Other tests' windows open and close on the same display, and an exposure they
    // cause paints the meter too: a redraw for an unchanged level would show in every
    // try, a stray exposure only in one.
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        meter.paints = 0;
        meter.setLevel (-12.0f);
        meter.setLevel (-12.0f);
        MessagePump::pumpMessages (200);
        if (meter.paints == 0)
            break;
    }
    EXPECT_EQ (meter.paints, 0) << "an unchanged level costs no redraw";
    meter.setLevel (-13.0f);
    EXPECT_TRUE (paintsAfterChange());

    meter.removeFromDesktop();
}

TEST (SibCutLevelMeter, SnapshotOfTheEditorsTwoMeters)
{
    // Band meter at -18 dB (green, standing), reduction meter at 6 dB of reduction (red,
    // hanging), as the editor configures them.
    LevelMeter band, reduction;
    band.fillColour = juce::Colours::green.darker (0.4f);
    band.scaleColour = juce::Colour (0xff787878);
    band.setLevel (-18.0f);
    reduction.drawFromTop = true;
    reduction.minLevel = -20.0f;
    reduction.fillColour = juce::Colours::red.darker (0.4f);
    reduction.scaleColour = juce::Colour (0xff787878);
    reduction.setLevel (-6.0f);

    juce::Component stage;
    stage.setSize (70, 355);
    stage.addAndMakeVisible (band);
    stage.addAndMakeVisible (reduction);
    band.setBounds (0, 0, 30, 355);
    reduction.setBounds (40, 0, 30, 355);
    const auto image = stage.createComponentSnapshot (stage.getLocalBounds(), true, 1.0f);

    const juce::File dir (QOR_TEST_OUTPUT_DIR);
    auto file = dir.getChildFile ("sibcut_meters.png");
    file.deleteFile();
    {
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        juce::PNGImageFormat().writeImageToStream (image, out);
    }

    EXPECT_EQ (juce::Colours::green.darker (0.4f).getARGB(), 0xff005b00u);
    EXPECT_EQ (juce::Colours::red.darker (0.4f).getARGB(), 0xffb60000u);
    // Band: 0.7 of 355 from the bottom; reduction: 0.3 of 355 from the top.
    EXPECT_NEAR (rowsOf (image, 2, juce::Colour (0xff005b00)), 248, 2);
    EXPECT_NEAR (rowsOf (image, 42, juce::Colour (0xffb60000)), 106, 2);
}
