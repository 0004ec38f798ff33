#include "BoundedChild.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace BoundedChild
{
    std::string Outcome::describe() const
    {
        if (! started)
            return "could not be started";

        if (exited)
            return "exited with " + std::to_string (exitCode);

        if (signal == SIGXCPU)
            return "looped: it ran out of processor time";

        return "died of signal " + std::to_string (signal) + " (" + ::strsignal (signal) + ")";
    }

    void allowProcessorTime (int seconds)
    {
        rusage usage {};
        ::getrusage (RUSAGE_SELF, &usage);
        const auto used = (rlim_t) (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + 1;

        rlimit limit {};
        ::getrlimit (RLIMIT_CPU, &limit);
        limit.rlim_cur = used + (rlim_t) seconds;

        if (limit.rlim_max != RLIM_INFINITY && limit.rlim_cur > limit.rlim_max)
            limit.rlim_cur = limit.rlim_max;

        ::setrlimit (RLIMIT_CPU, &limit);
    }

    Outcome run (const std::function<int()>& body, int processorSeconds)
    {
        // What the parent has buffered would otherwise be written twice.
        std::cout.flush();
        std::cerr.flush();
        std::fflush (nullptr);

        const pid_t child = ::fork();

        if (child == 0)
        {
            const rlimit noCore { 0, 0 };
            ::setrlimit (RLIMIT_CORE, &noCore);
            allowProcessorTime (processorSeconds);

            // Nothing may carry the child on into the parent's remaining work.
            int code = 3;

            try
            {
                code = body();
            }
            catch (...)
            {
                std::cerr << "the child's work threw" << std::endl;
            }

            std::cout.flush();
            std::cerr.flush();
            std::fflush (nullptr);
            ::_exit (code);
        }

        Outcome outcome;
        int status = 0;

        if (child < 0)
            return outcome;

        while (::waitpid (child, &status, 0) < 0)
            if (errno != EINTR)
                return outcome;

        outcome.started = true;
        outcome.exited = WIFEXITED (status);
        outcome.exitCode = outcome.exited ? WEXITSTATUS (status) : 0;
        outcome.signal = WIFSIGNALED (status) ? WTERMSIG (status) : 0;
        return outcome;
    }
}
