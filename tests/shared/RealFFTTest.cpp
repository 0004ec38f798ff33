#include "RealFFT.h"

#include <fftw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace
{
    constexpr double pi = 3.14159265358979323846;

    /** True when bins 0..7 of a unit impulse at sample 1 are exp(-2 pi i k / n). */
    bool isImpulseSpectrum (const float (*spectrum)[2], int n)
    {
        for (int k = 0; k < 8; ++k)
            if (std::abs (spectrum[k][0] - std::cos (2.0 * pi * k / n)) > 1.0e-5
                || std::abs (spectrum[k][1] + std::sin (2.0 * pi * k / n)) > 1.0e-5)
                return false;
        return true;
    }
}

TEST (RealFFT, ThreadPlansWhileAnotherUserOfTheLibraryPlansWithoutOurLock)
{
    // Another plug-in in the same host process loads the same shared FFTW and plans
    // through it directly: it knows nothing of our lock. Its planning grows the library's
    // planner tables (a new size every time) while ours plans and destroys plans.
    { RealFFT first (64); }  // our first use of the library in this process

    std::atomic<bool> stop { false }, foreignWrong { false };
    std::atomic<int> foreignPlans { 0 };

    std::thread foreign ([&]
    {
        for (int n = 64; ! stop.load(); n += 2)
        {
            auto* in = fftwf_alloc_real ((size_t) n);
            auto* out = fftwf_alloc_complex ((size_t) n / 2 + 1);
            const auto plan = fftwf_plan_dft_r2c_1d (n, in, out, FFTW_ESTIMATE);
            std::fill (in, in + n, 0.0f);
            in[1] = 1.0f;
            fftwf_execute (plan);
            if (! isImpulseSpectrum (out, n))
                foreignWrong = true;
            fftwf_destroy_plan (plan);
            fftwf_free (out);
            fftwf_free (in);
            ++foreignPlans;
        }
    });

    int ourWrong = 0;
    for (int round = 0; round < 40 || foreignPlans.load() < 200; ++round)
        for (int order = 5; order <= 12; ++order)
        {
            const int n = 1 << order;
            RealFFT fft (n, round % 2 == 0 ? RealFFT::Planning::estimated : RealFFT::Planning::measured);
            std::fill (fft.timeInput(), fft.timeInput() + n, 0.0f);
            fft.timeInput()[1] = 1.0f;
            fft.forward();
            if (! isImpulseSpectrum (reinterpret_cast<const float (*)[2]> (fft.spectrumOutput()), n))
                ++ourWrong;
        }

    stop = true;
    foreign.join();
    EXPECT_EQ (ourWrong, 0);
    EXPECT_FALSE (foreignWrong.load());
}

TEST (RealFFT, AHostThatUnloadsAModuleThatPlannedThroughItCanStillPlan)
{
    // A host that uses FFTW itself loads a plug-in that plans through RealFFT, unloads it
    // and plans again (another plug-in, or the host's own code). Whatever RealFFT changed
    // in the host's FFTW must still be there to run. The host runs as a child process,
    // so that a crash there fails this test rather than ending it.
    const char* arguments[] = { QOR_HOST_THAT_PLANS, QOR_PLANNING_MODULE, nullptr };
    pid_t child = 0;
    ASSERT_EQ (::posix_spawn (&child, arguments[0], nullptr, nullptr, const_cast<char**> (arguments), environ), 0);

    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    ASSERT_FALSE (WIFSIGNALED (status)) << "the host died of signal " << WTERMSIG (status);
    EXPECT_EQ (WEXITSTATUS (status), 0);
}
