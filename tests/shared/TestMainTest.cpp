// The test programs' own main (tests/support/TestMain.cpp): a program that ends early says
// why. Checked on this program itself, run as a child process on an X server of the
// test's own, which the test then ends.
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <X11/Xlib.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
    /** Set in the environment of the child that plays the test program losing its display. */
    constexpr const char* childRoleVariable = "QOR_TEST_PROGRAM_LOSES_ITS_DISPLAY";

    /** A process of our own, what it writes read through a pipe. */
    class Child
    {
    public:
        /** Starts `arguments` (the program found on the path) with `environment`. Its
            stdout, and its stderr when `withStandardError` (else that goes nowhere), are
            read from `output`. */
        Child (const std::vector<std::string>& arguments, const std::vector<std::string>& environment, bool withStandardError)
        {
            // (No other child of this process may hold the pipe open.)
            int pipe[2] = { -1, -1 };
            if (::pipe2 (pipe, O_CLOEXEC) != 0)
                return;

            posix_spawn_file_actions_t actions;
            ::posix_spawn_file_actions_init (&actions);
            ::posix_spawn_file_actions_adddup2 (&actions, pipe[1], 1);
            if (withStandardError)
                ::posix_spawn_file_actions_adddup2 (&actions, pipe[1], 2);
            else
                ::posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);

            std::vector<char*> argv, envp;
            for (const auto& a : arguments) argv.push_back (const_cast<char*> (a.c_str()));
            for (const auto& e : environment) envp.push_back (const_cast<char*> (e.c_str()));
            argv.push_back (nullptr);
            envp.push_back (nullptr);

            if (::posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
                pid = -1;

            ::posix_spawn_file_actions_destroy (&actions);
            ::close (pipe[1]);
            output = pipe[0];
        }

        ~Child()
        {
            if (pid > 0 && ! ended)
            {
                ::kill (pid, SIGKILL);
                end (60.0);
            }
            if (output >= 0)
                ::close (output);
        }

        bool started() const { return pid > 0; }

        /** Reads from `fd` into `text` until `enough` holds of it, the writers close it, or
            `seconds` pass (a bound far beyond what the work takes on a loaded machine). */
        static void read (int fd, std::string& text, const std::function<bool (const std::string&)>& enough, double seconds)
        {
            const auto deadline = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;

            while (! enough (text))
            {
                const auto left = deadline - juce::Time::getMillisecondCounterHiRes();
                if (left <= 0)
                    return;

                pollfd in { fd, POLLIN, 0 };
                const int ready = ::poll (&in, 1, (int) left);
                if (ready < 0 && errno == EINTR)
                    continue;
                if (ready <= 0)
                    return;

                char buffer[4096];
                const auto got = ::read (fd, buffer, sizeof (buffer));
                if (got <= 0)
                    return;
                text.append (buffer, (size_t) got);
            }
        }

        /** The child's wait status once it has ended; when it has not within `seconds`,
            it is killed first. */
        int end (double seconds = 0.0)
        {
            const auto deadline = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
            int status = 0;

            for (;;)
            {
                const auto waited = ::waitpid (pid, &status, WNOHANG);
                if (waited == pid || (waited < 0 && errno != EINTR))
                    break;
                if (waited == 0 && juce::Time::getMillisecondCounterHiRes() > deadline)
                {
                    ::kill (pid, SIGKILL);
                    while (::waitpid (pid, &status, 0) < 0 && errno == EINTR) {}
                    break;
                }
                juce::Thread::sleep (10);
            }

            ended = true;
            return status;
        }

        pid_t pid = -1;
        int output = -1;
        bool ended = false;
    };

    std::vector<std::string> environmentWith (const std::vector<std::pair<std::string, std::string>>& changes)
    {
        std::vector<std::string> environment;
        for (char** e = environ; *e != nullptr; ++e)
        {
            const std::string entry (*e);
            bool changed = false;
            for (const auto& [name, value] : changes)
                changed = changed || entry.rfind (name + "=", 0) == 0;
            if (! changed)
                environment.push_back (entry);
        }
        for (const auto& [name, value] : changes)
            environment.push_back (name + "=" + value);
        return environment;
    }
}

TEST (TestProgram, ALostDisplayEndsItWithAMessageNamingTheDisplayAndTheTest)
{
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string testName = std::string (test->test_suite_name()) + "." + test->name();
    const std::string before = "written before the display was lost";

    if (std::getenv (childRoleVariable) != nullptr)
    {
        // The child: connected to a server that the parent ends, it asks the server
        // something until the connection is found broken.
        Display* display = XOpenDisplay (nullptr);
        ASSERT_NE (display, nullptr);
        // (Through the C streams: a write to std::cerr would flush std::cout first.)
        std::fputs ((before + "\n").c_str(), stdout);
        std::fputs ("connected\n", stderr);

        for (int i = 0; i < 6000; ++i)
        {
            XSync (display, False);
            juce::Thread::sleep (10);
        }

        ADD_FAILURE() << "the display was never lost";
        return;
    }

    // An X server of our own, which chooses a free display itself and says which.
    Child server ({ "Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "64x64x24" }, environmentWith ({}), false);
    ASSERT_TRUE (server.started()) << "Xvfb could not be started";
    std::string number;
    Child::read (server.output, number, [] (const std::string& text) { return text.find ('\n') != std::string::npos; }, 60.0);
    ASSERT_NE (number.find ('\n'), std::string::npos) << "Xvfb named no display";
    const std::string display = ":" + juce::String (number).trim().toStdString();

    // The test program itself, running this test as the child.
    Child program ({ juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString(),
                     "--gtest_filter=" + testName },
                   environmentWith ({ { "DISPLAY", display }, { childRoleVariable, "1" } }), true);
    ASSERT_TRUE (program.started());

    std::string output;
    Child::read (program.output, output, [] (const std::string& text) { return text.find ("connected\n") != std::string::npos; }, 60.0);
    ASSERT_NE (output.find ("connected\n"), std::string::npos) << output;

    ::kill (server.pid, SIGTERM);
    server.end (60.0);

    Child::read (program.output, output, [] (const std::string&) { return false; }, 60.0);
    const int status = program.end (60.0);

    SCOPED_TRACE (output);
    ASSERT_TRUE (WIFEXITED (status)) << "the program died of signal " << WTERMSIG (status);
    EXPECT_NE (WEXITSTATUS (status), 0);
    EXPECT_NE (output.find (before), std::string::npos) << "what the program wrote before is lost";
    EXPECT_EQ (output.find ("Assertion failure"), std::string::npos) << "the framework was torn down under the running test";

    const auto named = output.find ("X display \"" + display + "\"");
    ASSERT_NE (named, std::string::npos) << "no message names the display";
    const auto line = output.substr (named, output.find ('\n', named) - named);
    EXPECT_NE (line.find (testName), std::string::npos) << "the message names no test";
}
