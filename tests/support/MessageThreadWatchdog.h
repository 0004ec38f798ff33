#pragma once

#include <condition_variable>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

/** Fails the test program when the thread that made the watchdog does not come back from
    a piece of work: for work on the message thread that a fault turns into an endless
    loop or an endless wait, and that cannot run in a child process (BoundedChild) because
    it needs windows.

    A thread of its own looks at the watched thread every 50 ms. It gives up when the
    watched thread has used more than `processorSeconds` of processor time since the watch
    began (an endless loop: a loaded machine slows a loop down but gives it no more
    processor time for the same work), or when `wallSeconds` have passed (an endless wait,
    which uses none: make it generous, since a loaded machine stretches wall time). It
    then prints what was watched, in the test runner's failure format, and ends the
    program with exit code 1, since a thread that does not come back cannot fail the test
    in the usual way. Destroying the watchdog ends the watch. */
class MessageThreadWatchdog
{
public:
    MessageThreadWatchdog (std::string whatIsWatched, int processorSeconds, int wallSeconds);
    ~MessageThreadWatchdog();

private:
    void watch();
    double processorSecondsUsed() const;

    const std::string what;
    const int processorLimit, wallLimit;
    clockid_t watchedClock {};
    bool haveClock = false;
    double processorAtStart = 0.0;

    std::mutex mutex;
    std::condition_variable wake;
    bool finished = false;  // set by the watched thread when its work came back
    std::thread watcher;
};
