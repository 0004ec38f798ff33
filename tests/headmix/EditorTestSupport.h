#pragma once

// Helpers for HeadMix's editor and panel tests: a home folder of the test's own (the sets
// then live below it), a file chooser that answers with a given file, and PNG snapshots
// for a person to look at.

#include "HrtfManager.h"
#include "HeadMixTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace HeadMixTest
{
    /** Points HOME at a temporary folder while it exists, so the per-user application-data
        folder, and with it the sets' folder, lies inside it. */
    struct ScopedHome
    {
        ScopedHome()
        {
            if (const char* old = std::getenv ("HOME"))
                previous = old;
            setenv ("HOME", home.folder.getFullPathName().toRawUTF8(), 1);
        }

        ~ScopedHome()
        {
            if (previous.isNotEmpty())
                setenv ("HOME", previous.toRawUTF8(), 1);
            else
                unsetenv ("HOME");
        }

        /** <home>/.config/Qor/HeadMix/HRTFs, where the processor keeps its sets. */
        juce::File setsFolder() const
        {
            return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                       .getChildFile ("Qor").getChildFile ("HeadMix").getChildFile ("HRTFs");
        }

        TemporaryFolder home;
        juce::String previous;
    };

    /** Answers every launch with `file` (an empty File for a cancelled dialog), from the
        message loop as the system's dialog does. */
    struct InjectedChooser : SofaFileChooser
    {
        explicit InjectedChooser (juce::File f, int* launchCounter = nullptr) : file (std::move (f)), launches (launchCounter) {}

        void launch (std::function<void (const juce::File&)> chosen) override
        {
            if (launches != nullptr)
                ++*launches;
            juce::MessageManager::callAsync ([chosen, f = file] { chosen (f); });
        }

        juce::File file;
        int* launches = nullptr;
    };

    inline juce::File snapshotFolder()
    {
        auto dir = juce::File (QOR_TEST_OUTPUT_DIR).getChildFile ("headmix");
        dir.createDirectory();
        return dir;
    }

    inline void writeSnapshot (const juce::Image& image, const juce::String& name)
    {
        auto file = snapshotFolder().getChildFile (name + ".png");
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat png;
        EXPECT_TRUE (out.openedOk() && png.writeImageToStream (image, out)) << file.getFullPathName();
    }
}
