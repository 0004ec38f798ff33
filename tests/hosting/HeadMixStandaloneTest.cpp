// The built HeadMix Standalone application, started as a user starts it, on the test
// display: its window shows HeadMix's own editor (read back from the display's pixels).

#include "../shared/GuiTestHelpers.h"

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <cstdlib>

namespace
{
    /** Other tests open and close windows on the same display at any moment, so a window
        listed a moment ago may be gone when it is asked about. Xlib's default handler ends
        the process on such an error; while this is in scope a failed request only fails
        the call, which the helpers below already treat as "not this window". */
    struct IgnoredXErrors
    {
        IgnoredXErrors() : previous (XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; })) {}
        ~IgnoredXErrors() { XSetErrorHandler (previous); }

        int (*previous) (Display*, XErrorEvent*);
    };

    /** The first mapped top-level window named `name`, or 0. */
    Window findWindow (Display* display, const char* name)
    {
        Window root = DefaultRootWindow (display), parent = 0, *children = nullptr;
        unsigned int count = 0;
        Window found = 0;

        if (XQueryTree (display, root, &root, &parent, &children, &count) == 0)
            return 0;

        for (unsigned int i = 0; i < count && found == 0; ++i)
        {
            XWindowAttributes attributes;
            if (XGetWindowAttributes (display, children[i], &attributes) == 0 || attributes.map_state != IsViewable)
                continue;

            // The framework stores the title as UTF-8 text, which XFetchName does not read.
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty (display, children[i], XA_WM_NAME, 0, 256, False, AnyPropertyType,
                                    &type, &format, &items, &after, &data) == Success && data != nullptr)
            {
                if (format == 8 && juce::String::fromUTF8 ((const char*) data, (int) items) == name)
                    found = children[i];
                XFree (data);
            }
        }

        if (children != nullptr)
            XFree (children);
        return found;
    }

    /** What the display shows of a window. */
    juce::Image grab (Display* display, Window window)
    {
        XWindowAttributes attributes;
        if (XGetWindowAttributes (display, window, &attributes) == 0)
            return {};

        XImage* x = XGetImage (display, window, 0, 0, (unsigned int) attributes.width, (unsigned int) attributes.height,
                               AllPlanes, ZPixmap);
        if (x == nullptr)
            return {};

        juce::Image image (juce::Image::RGB, attributes.width, attributes.height, false);
        for (int y = 0; y < attributes.height; ++y)
            for (int i = 0; i < attributes.width; ++i)
                image.setPixelAt (i, y, juce::Colour ((juce::uint32) (0xff000000u | (XGetPixel (x, i, y) & 0xffffffu))));
        XDestroyImage (x);
        return image;
    }
}

TEST (HeadMixStandaloneBinary, OpensWithItsOwnEditor)
{
    const auto binary = juce::File (QOR_ARTEFACTS_ROOT).getChildFile ("HeadMix_artefacts").getChildFile (QOR_ARTEFACTS_CONFIG)
                                                       .getChildFile ("Standalone").getChildFile ("HeadMix");
    if (! binary.existsAsFile())
        GTEST_SKIP() << "the Standalone is not built: " << binary.getFullPathName();

    Display* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    const IgnoredXErrors ignoredXErrors;

    // A home of its own: the application keeps its settings and sets there.
    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("headmix-app", "", false);
    home.createDirectory();
    const juce::String previousHome = std::getenv ("HOME");
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    juce::ChildProcess app;
    const bool started = app.start (binary.getFullPathName(), 0);
    setenv ("HOME", previousHome.toRawUTF8(), 1);
    ASSERT_TRUE (started);

    // The editor fills the bottom 375 x 200 of the window: the frame's background, the
    // method panel, the maker word.
    juce::Image image;
    const auto shows = [&]
    {
        const auto window = findWindow (display, "HeadMix");
        if (window == 0)
            return false;
        // Other tests may open windows on the same display: bring this one to the front.
        XRaiseWindow (display, window);
        XSync (display, False);
        juce::Thread::sleep (50);
        image = grab (display, window);
        if (image.getWidth() < 377 || image.getHeight() < 202)
            return false;
        // Inside the window's 1 px border.
        const int left = 1, top = image.getHeight() - 1 - 200;
        return qor_gui_test::pixelIs (image, left + 4, top + 4, juce::Colour (0xff323232))
            && qor_gui_test::pixelIs (image, left + 20, top + 140, customGrey)
            && qor_gui_test::countPixels (image, { left + 40, top + 160, 150, 40 }, customBlue, 20) > 30;
    };

    bool shown = false;
    for (int i = 0; i < 100 && ! shown && app.isRunning(); ++i)
    {
        juce::Thread::sleep (100);
        shown = shows();
    }

    if (image.isValid())
    {
        auto file = juce::File (QOR_TEST_OUTPUT_DIR).getChildFile ("headmix");
        file.createDirectory();
        file = file.getChildFile ("standalone-binary.png");
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (image, out);
    }

    EXPECT_TRUE (app.isRunning()) << "the application is still up";
    EXPECT_TRUE (shown) << "HeadMix's editor in the Standalone's window";
    if (image.isValid())
        EXPECT_EQ (image.getWidth(), 375 + 2) << "the window is as wide as the fixed-size editor and its border";

    app.kill();
    XCloseDisplay (display);
    home.deleteRecursively();
}
