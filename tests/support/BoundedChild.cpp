/*
 * Runs a function in a forked child under limits on processor time and clock time, and reports how
 * the child ended. The parent maps a small shared buffer before forking; the child writes its
 * current step there, so the text outlives a crash or a kill. The child leaves only through _exit
 * or a signal, and the parent waits for it, decodes the status and then unmaps the buffer. The
 * buffer's pointer is one variable for the process, so runs must not overlap.
 */
#include "BoundedChild.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>

#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace BoundedChild
{
    namespace
    {
        constexpr std::size_t stepSize = 256;
        // Null outside a run or when the mapping failed; nowDoing then does nothing.
        char* sharedStep = nullptr;  // shared with the child while it runs
    }

    std::string Outcome::describe() const
    {
        if (! started)
            return "could not be started";

        std::string what;

        if (exited)
            what = "exited with " + std::to_string (exitCode);
        else if (signal == SIGXCPU)
            what = "looped: it ran out of processor time";
        else if (signal == SIGALRM)
            what = "hung: it was still waiting when its time by the clock ran out";
        else
            what = "died of signal " + std::to_string (signal) + " (" + ::strsignal (signal) + ")";

        return lastStep.empty() ? what : what + " while " + lastStep;
    }

    void nowDoing (const std::string& step)
    {
        if (sharedStep != nullptr)
        {
            // Longer steps are cut to 255 bytes. The last byte of the buffer only ever receives a
            // zero, so the parent finds an end to the text even if the child dies between the copy
            // and the terminator.
            const auto length = std::min (step.size(), stepSize - 1);
            std::memcpy (sharedStep, step.data(), length);
            sharedStep[length] = 0;
        }
    }

    void allowProcessorTime (int seconds)
    {
        rusage usage {};
        ::getrusage (RUSAGE_SELF, &usage);
        // RLIMIT_CPU counts from the start of the process, so time already used is added, plus one
        // second for the dropped fractions. A fresh child allowed 10 seconds gets 0 + 0 + 1 + 10 =
        // 11.
        const auto used = (rlim_t) (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + 1;

        rlimit limit {};
        ::getrlimit (RLIMIT_CPU, &limit);
        limit.rlim_cur = used + (rlim_t) seconds;

        // setrlimit refuses a soft limit above the hard one, which would leave the old limit in
        // force.
        if (limit.rlim_max != RLIM_INFINITY && limit.rlim_cur > limit.rlim_max)
            limit.rlim_cur = limit.rlim_max;

        ::setrlimit (RLIMIT_CPU, &limit);
    }

    Outcome run (const std::function<int()>& body, int processorSeconds, int clockSeconds)
    {
        // What the parent has buffered would otherwise be written twice.
        std::cout.flush();
        std::cerr.flush();
        std::fflush (nullptr);

        void* shared = ::mmap (nullptr, stepSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        sharedStep = shared == MAP_FAILED ? nullptr : static_cast<char*> (shared);
        nowDoing ({});

        const pid_t child = ::fork();

        if (child == 0)
        {
            const rlimit noCore { 0, 0 };
            ::setrlimit (RLIMIT_CORE, &noCore);
            allowProcessorTime (processorSeconds);

            // A child that sleeps or waits on a lock uses no processor time, so only the alarm can
            // end it. Zero or less sets no alarm.
            if (clockSeconds > 0)
            {
                // Whatever the parent did with the signal, it ends the child.
                ::signal (SIGALRM, SIG_DFL);
                sigset_t alarmOnly;
                ::sigemptyset (&alarmOnly);
                ::sigaddset (&alarmOnly, SIGALRM);
                ::pthread_sigmask (SIG_UNBLOCK, &alarmOnly, nullptr);
                ::alarm ((unsigned) clockSeconds);
            }

            // Nothing may carry the child on into the parent's remaining work.
            int code = 3;

            try
            {
                code = body();
            }
            catch (...)
            {
                // The code stays 3, so the outcome looks the same as a body that returned 3.
                std::cerr << "the child's work threw" << std::endl;
            }

            // _exit flushes no streams, so buffered output would be lost without this.
            std::cout.flush();
            std::cerr.flush();
            std::fflush (nullptr);
            ::_exit (code);
        }

        Outcome outcome;
        int status = 0;
        bool waited = child > 0;

        // An interrupted wait is repeated; any other error, like a failed fork, leaves the outcome
        // as not started.
        while (waited && ::waitpid (child, &status, 0) < 0)
            waited = errno == EINTR;

        if (waited)
        {
            outcome.started = true;
            outcome.exited = WIFEXITED (status);
            outcome.exitCode = outcome.exited ? WEXITSTATUS (status) : 0;
            outcome.signal = WIFSIGNALED (status) ? WTERMSIG (status) : 0;
        }

        if (sharedStep != nullptr)
        {
            // Copied into the string before the memory goes away.
            outcome.lastStep = sharedStep;
            ::munmap (sharedStep, stepSize);
            sharedStep = nullptr;
        }

        return outcome;
    }
}
