// Test entry point: JUCE's message manager exists for the whole run, so tests can create
// processors, editors and plug-in instances on the (main) message thread. Any framework
// assertion raised while a test runs fails that test. "--expect-kernels=..." tells the
// KernelSwitch tests which kernel builds this run must take (KernelPathTesting.h).
#include "KernelPathTesting.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>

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
}

int main (int argc, char** argv)
{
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
