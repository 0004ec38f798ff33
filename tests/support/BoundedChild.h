#pragma once

#include <functional>
#include <string>

/** Runs a piece of a test in a child process of its own, for code that may crash or loop
    for ever when it is wrong: the test then fails with what happened instead of ending
    the run or waiting for the test runner's timeout.

    The child is a fork of the test process: it runs `body` on a copy of the calling
    thread only, so `body` starts anything it needs itself (plug-in instances, threads)
    and touches no window. It leaves with _exit, running no destructors of what it
    shares with the parent. A loop is caught by processor time, which a loaded machine
    does not stretch: the child ends with SIGXCPU when a piece of work it bounded with
    allowProcessorTime() runs over. A wait that never ends (an open that waits for a
    writer) takes no processor time: for work that may wait, the child can be given an
    allowance by the clock as well, far beyond what the work takes on a loaded machine. */
namespace BoundedChild
{
    struct Outcome
    {
        bool started = false;
        bool exited = false;  // ran to its end (else it died of `signal`)
        int exitCode = 0;
        int signal = 0;
        std::string lastStep;  // what the child last said it was doing (nowDoing)

        bool succeeded() const noexcept { return started && exited && exitCode == 0; }

        /** "exited with 1", "died of signal 11 (Segmentation fault)", "looped: it ran out
            of processor time", "hung: ...", followed by " while " and the last step when
            there is one. */
        std::string describe() const;
    };

    /** Runs `body` in a child process and waits for it; its return value is the child's
        exit code. The child writes no core file and may use `processorSeconds` of
        processor time in all unless it bounds its work itself; when `clockSeconds` is
        given, it ends with SIGALRM once that long has passed by the clock. */
    Outcome run (const std::function<int()>& body, int processorSeconds, int clockSeconds = 0);

    /** In the child: from now on, at most `seconds` more of processor time. */
    void allowProcessorTime (int seconds);

    /** In the child: what it is doing now, which the outcome names should it end there. */
    void nowDoing (const std::string& step);
}
