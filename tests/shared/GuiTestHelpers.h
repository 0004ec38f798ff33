#pragma once

// Helpers for the shared GUI tests: a stage that paints the editor background behind a
// component, snapshots written as PNG into the build's test-output folder, and pixel
// probes. No golden images: fonts differ between machines, so the tests probe only the
// pixels that the look fixes (colours of tracks, rings, gaps, the maker word).

#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

#include "EditorFrame.h"
#include "LumoLookAndFeel.h"
#include "Palette.h"

namespace qor_gui_test
{
    inline const juce::Colour editorBackground { 0xff323232 };

    /** A parent that fills the editor background (0xff323232) and installs a
        LumoLookAndFeel, so that a child is painted as in an editor. */
    struct Stage : juce::Component
    {
        explicit Stage (juce::Component& child, int w, int h)
        {
            addAndMakeVisible (child);
            child.setBounds (0, 0, w, h);
            setSize (w, h);
            setLookAndFeel (&lookAndFeel);
        }

        ~Stage() override
        {
            setLookAndFeel (nullptr);
        }

        void paint (juce::Graphics& g) override { g.fillAll (editorBackground); }

        juce::Image snapshot() { return createComponentSnapshot (getLocalBounds(), true, 1.0f); }

        LumoLookAndFeel lookAndFeel;
    };

    inline juce::File outputDir()
    {
        juce::File dir (QOR_TEST_OUTPUT_DIR);
        dir.getChildFile ("shared").createDirectory();
        return dir.getChildFile ("shared");
    }

    /** Writes `image` as <test-output>/shared/<name>.png and returns the file. */
    inline juce::File writeSnapshot (const juce::Image& image, const juce::String& name)
    {
        auto file = outputDir().getChildFile (name + ".png");
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat png;
        EXPECT_TRUE (out.openedOk() && png.writeImageToStream (image, out)) << file.getFullPathName();
        return file;
    }

    /** Colour distance: the largest difference of any channel, alpha included. */
    inline int channelDistance (juce::Colour a, juce::Colour b)
    {
        return juce::jmax (std::abs ((int) a.getRed() - (int) b.getRed()),
                           std::abs ((int) a.getGreen() - (int) b.getGreen()),
                           std::abs ((int) a.getBlue() - (int) b.getBlue()),
                           std::abs ((int) a.getAlpha() - (int) b.getAlpha()));
    }

    inline juce::String hex (juce::Colour c) { return "0x" + c.toDisplayString (true).toLowerCase(); }

    /** Expects the pixel at (x, y) to be `expected` within `tolerance` per channel. */
    inline ::testing::AssertionResult pixelIs (const juce::Image& image, int x, int y,
                                              juce::Colour expected, int tolerance = 0)
    {
        const auto actual = image.getPixelAt (x, y);

        if (channelDistance (actual, expected) <= tolerance)
            return ::testing::AssertionSuccess();

        return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is "
                                             << hex (actual).toStdString() << ", expected "
                                             << hex (expected).toStdString() << " (tolerance "
                                             << tolerance << ")";
    }

    /** Number of pixels in `area` within `tolerance` of `colour`. */
    inline int countPixels (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 0)
    {
        int n = 0;
        area = area.getIntersection (image.getBounds());

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (channelDistance (image.getPixelAt (x, y), colour) <= tolerance)
                    ++n;

        return n;
    }

    /** Bounding box of the pixels in `area` within `tolerance` of `colour` (empty if none). */
    inline juce::Rectangle<int> boundsOfColour (const juce::Image& image, juce::Rectangle<int> area,
                                                juce::Colour colour, int tolerance = 0)
    {
        juce::Rectangle<int> box;
        bool any = false;
        area = area.getIntersection (image.getBounds());

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (channelDistance (image.getPixelAt (x, y), colour) <= tolerance)
                {
                    const juce::Rectangle<int> p (x, y, 1, 1);
                    box = any ? box.getUnion (p) : p;
                    any = true;
                }

        return box;
    }

    /** Bounding box of the pixels in `area` that differ from `background`. */
    inline juce::Rectangle<int> boundsOfInk (const juce::Image& image, juce::Rectangle<int> area, juce::Colour background)
    {
        juce::Rectangle<int> box;
        bool any = false;
        area = area.getIntersection (image.getBounds());

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (image.getPixelAt (x, y) != background)
                {
                    const juce::Rectangle<int> p (x, y, 1, 1);
                    box = any ? box.getUnion (p) : p;
                    any = true;
                }

        return box;
    }
}
