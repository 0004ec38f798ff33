// Test entry point: JUCE's message manager exists for the whole run, so tests can create
// processors, editors and plug-in instances on the (main) message thread. Any framework
// assertion raised while a test runs fails that test. "--expect-kernels=..." tells the
// KernelSwitch tests which kernel builds this run must take (KernelPathTesting.h). A
// program that ends early says why: what it wrote goes out line by line, and one that
// loses its X display names the display and the test that was running.
#include "KernelPathTesting.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace
{
    class AssertionLogger : public juce::Logger
    {
    protected:
        void logMessage (const juce::String& message) override
        {
            if (message.startsWith ("JUCE Assertion failure"))
                ADD_FAILURE() << message;
            else
                std::cerr << message << std::endl;
        }
    };

    /** The test display (Xvfb) runs no window manager, so the window-manager atoms the
        framework looks up without creating them do not exist, and opening a top-level
        window fails with BadAtom. Create them as a window manager would, and keep the
        connection open so the server does not reset and forget them. */
    class WindowManagerAtoms
    {
    public:
        WindowManagerAtoms()
        {
            if (std::getenv ("DISPLAY") == nullptr || (display = XOpenDisplay (nullptr)) == nullptr)
                return;

            const char* names[] = {
                "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE",
                "_NET_WM_PING", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL",
                "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                "_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR",
                "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_ACTION_CLOSE", "_NET_WM_ACTION_FULLSCREEN",
                "_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_RESIZE", "_NET_FRAME_EXTENTS",
                "_NET_WORKAREA", "_MOTIF_WM_HINTS", "_WIN_HINTS", "KWM_WIN_DECORATION",
                "_KDE_NET_WM_WINDOW_TYPE_OVERRIDE",
            };

            for (auto* name : names)
                XInternAtom (display, name, False);

            XSync (display, False);
        }

        ~WindowManagerAtoms()
        {
            if (display != nullptr)
                XCloseDisplay (display);
        }

    private:
        Display* display = nullptr;
    };

    /** Xlib's answer to a connection it finds broken (the X server ended or went away),
        from whichever thread's call found it. Xlib ends the process once this returns, by
        exit(), whose teardown of the framework's statics under a running test asserts or
        worse, and says no more than the display. So this says which display and which
        test, sends what the program wrote before, and ends the program at once. */
    int endOnLostDisplay (Display* display)
    {
        std::cout.flush();
        std::fflush (stdout);

        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::fprintf (stderr, "\nThe test program lost its connection to the X display \"%s\"%s%s%s%s, and ends here.\n",
                      display != nullptr ? DisplayString (display) : "",
                      test != nullptr ? " while running " : "",
                      test != nullptr ? test->test_suite_name() : "",
                      test != nullptr ? "." : "",
                      test != nullptr ? test->name() : "");
        std::fflush (stderr);
        std::_Exit (EXIT_FAILURE);
    }
}

int main (int argc, char** argv)
{
    // A test's output reaches its runner line by line (it is a pipe there, which the C
    // library would otherwise fill before writing), so that a program that dies still
    // leaves what it wrote up to its last line.
    std::setvbuf (stdout, nullptr, _IOLBF, BUFSIZ);
    XSetIOErrorHandler (endOnLostDisplay);

    ::testing::InitGoogleTest (&argc, argv);

    if (! KernelPathTesting::takeExpectation (argc, argv))
    {
        std::cerr << "--expect-kernels= takes \"portable\" or \"wide-where-available\"" << std::endl;
        return 2;
    }

    WindowManagerAtoms atoms;
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    AssertionLogger logger;
    juce::Logger::setCurrentLogger (&logger);
    const int result = RUN_ALL_TESTS();
    juce::Logger::setCurrentLogger (nullptr);
    return result;
}
