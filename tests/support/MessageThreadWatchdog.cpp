/*
 * Watches the constructing thread from a second thread and ends the process when the work runs
 * over its processor or wall limit. The constructor takes the watched thread's clock and starting
 * reading before it starts the watcher, which polls until the destructor sets finished under the
 * mutex and joins it.
 */
#include "MessageThreadWatchdog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <pthread.h>

MessageThreadWatchdog::MessageThreadWatchdog (std::string whatIsWatched, int processorSeconds, int wallSeconds)
    : what (std::move (whatIsWatched)), processorLimit (processorSeconds), wallLimit (wallSeconds)
{
    // Taken here because pthread_self must name the watched thread, not the watcher.
    haveClock = ::pthread_getcpuclockid (::pthread_self(), &watchedClock) == 0;
    processorAtStart = processorSecondsUsed();
    watcher = std::thread ([this] { watch(); });
}

MessageThreadWatchdog::~MessageThreadWatchdog()
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        finished = true;
    }

    wake.notify_all();
    watcher.join();
}

double MessageThreadWatchdog::processorSecondsUsed() const
{
    timespec used {};

    // Without a clock every reading is 0, so only the wall limit can end the program.
    if (! haveClock || ::clock_gettime (watchedClock, &used) != 0)
        return 0.0;

    return (double) used.tv_sec + 1.0e-9 * (double) used.tv_nsec;
}

void MessageThreadWatchdog::watch()
{
    const auto start = std::chrono::steady_clock::now();
    const auto wallEnd = start + std::chrono::seconds (wallLimit);
    std::unique_lock<std::mutex> lock (mutex);

    while (! wake.wait_for (lock, std::chrono::milliseconds (50), [this] { return finished; }))
    {
        const auto spun = processorSecondsUsed() - processorAtStart;
        const bool looped = spun > (double) processorLimit;

        if (! looped && std::chrono::steady_clock::now() < wallEnd)
            continue;

        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::fprintf (stderr, "%s: Failure\n%s did not come back: %s (%.1f s of processor time used)\n",
                      test != nullptr ? (std::string (test->test_suite_name()) + "." + test->name()).c_str() : "watchdog",
                      what.c_str(),
                      looped ? "it looped" : "it waited", spun);
        // _Exit does not flush the stdio buffers, so both streams are flushed by hand first.
        std::fflush (stderr);
        std::fflush (stdout);
        std::_Exit (1);
    }
}
