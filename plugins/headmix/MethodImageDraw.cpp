#include "MethodImageDraw.h"

#include "Palette.h"

MethodImageDraw::~MethodImageDraw()
{
    setLookAndFeel (nullptr);
}

void MethodImageDraw::paint (juce::Graphics& g)
{
    g.setColour (customBlue);

    if ((unsigned int) shownMethod > 3u)
        return;

    const float w = (float) getWidth(), h = (float) getHeight();
    const float s = 0.75f * (float) juce::jmin (getWidth(), getHeight());

    const auto stroke = [&g] (const juce::Path& path, float lineWidth)
    {
        g.strokePath (path, juce::PathStrokeType (lineWidth, juce::PathStrokeType::curved,
                                                  juce::PathStrokeType::rounded));
    };

    // Angles in radians, clockwise from 12 o'clock.
    switch (shownMethod)
    {
        case 0:
        {
            // Omni in the middle, and the two lobes of a figure-of-eight that meet at its centre.
            const float top = (h - s) / 2.0f;
            juce::Path omni, leftLobe, rightLobe;
            omni.addEllipse (w / 2.0f - s / 2.0f, top, s, s);
            leftLobe.addEllipse (w / 2.0f - s, top, s, s);
            rightLobe.addEllipse (w / 2.0f, top, s, s);
            stroke (omni, 4.0f);
            stroke (leftLobe, 2.0f);
            stroke (rightLobe, 2.0f);
            break;
        }

        case 1:
        case 2:
        {
            // Two wedges opening upwards from one apex at (w/2, 9s/8), radius s.
            const juce::Rectangle<float> circle (w / 2.0f - s, s / 8.0f, 2.0f * s, 2.0f * s);
            juce::Path narrow, wide;
            narrow.addPieSegment (circle, 5.759587f, 6.806785f, 0.0f);   // 330..390 degrees
            wide.addPieSegment (circle, 5.497787f, 7.068584f, 0.0f);     // 315..405 degrees
            stroke (narrow, 4.0f);
            stroke (wide, 2.0f);
            g.drawText (shownMethod == 1 ? "IIR" : "FIR",
                        juce::Rectangle<float> (0.25f * w, 0.15f * h, 0.5f * w, 0.5f * h),
                        juce::Justification::centred, false);
            break;
        }

        case 3:
        {
            // Headband from 9 o'clock over the top to 3 o'clock, and two ear cups.
            juce::Path band;
            band.addCentredArc (w / 2.0f, h / 2.0f, s / 2.0f, s / 2.0f, 0.0f, 4.712389f, 7.853982f, true);
            stroke (band, 4.0f);

            juce::Path cups;
            cups.addRectangle (w / 2.0f - s / 2.0f - 2.0f, h / 2.0f, s / 4.0f, s / 2.0f);
            cups.addRectangle (w / 2.0f + s / 4.0f + 2.0f, h / 2.0f, s / 4.0f, s / 2.0f);
            stroke (cups, 4.0f);
            break;
        }

        default:
            break;
    }
}
