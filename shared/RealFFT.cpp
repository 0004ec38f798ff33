#include "RealFFT.h"

#include <fftw3.h>

#include <cstring>
#include <mutex>

#include <dlfcn.h>

namespace
{
    // The library's planner is not thread-safe: plans are made and destroyed under this
    // lock. Executing a plan needs no lock.
    //
    // The lock only serialises our own planning. The library is the system's shared one,
    // loaded once per host process, so other plug-ins plan in the same planner without
    // knowing of our lock; at the first use the planner is therefore made to take its own
    // process-wide lock around every plan and every destruction. That lock lives in the
    // library and is the same for everyone who loads it.
    //
    // The switch installs lock and unlock hooks in the shared library that point into
    // FFTW's threads library, which the host and other plug-ins need not load. Were that
    // library unmapped when our plug-in is unloaded, the hooks would stay installed and
    // the next plan anyone makes in the process would jump into nothing, so it is kept
    // loaded for the life of the process (found by an address in it: whatever file it
    // came from, or our own binary if it was linked in statically).
    void keepThreadsLibraryLoaded()
    {
        Dl_info info {};
        if (::dladdr (reinterpret_cast<void*> (&fftwf_make_planner_thread_safe), &info) != 0
            && info.dli_fname != nullptr)
            ::dlopen (info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }

    std::mutex& plannerLock()
    {
        static std::mutex lock;
        static const bool plannerThreadSafe = []
        {
            keepThreadsLibraryLoaded();
            fftwf_make_planner_thread_safe();
            return true;
        }();
        (void) plannerThreadSafe;
        return lock;
    }

    struct FftwFree
    {
        void operator() (void* p) const noexcept { fftwf_free (p); }
    };
}

struct RealFFT::Plans
{
    std::unique_ptr<float, FftwFree> forwardIn, inverseOut;
    std::unique_ptr<fftwf_complex, FftwFree> forwardOut, inverseIn;
    fftwf_plan forwardPlan = nullptr, inversePlan = nullptr;
};

RealFFT::RealFFT (int sizeToUse, Planning planning)
    : size (sizeToUse), plans (std::make_unique<Plans>())
{
    const int bins = size / 2 + 1;
    plans->forwardIn.reset (fftwf_alloc_real ((size_t) size));
    plans->inverseOut.reset (fftwf_alloc_real ((size_t) size));
    plans->forwardOut.reset (fftwf_alloc_complex ((size_t) bins));
    plans->inverseIn.reset (fftwf_alloc_complex ((size_t) bins));

    {
        const unsigned flags = planning == Planning::measured ? FFTW_MEASURE : FFTW_ESTIMATE;
        const std::lock_guard<std::mutex> guard (plannerLock());
        plans->forwardPlan = fftwf_plan_dft_r2c_1d (size, plans->forwardIn.get(), plans->forwardOut.get(), flags);
        plans->inversePlan = fftwf_plan_dft_c2r_1d (size, plans->inverseIn.get(), plans->inverseOut.get(), flags);
    }

    std::memset (plans->forwardIn.get(), 0, sizeof (float) * (size_t) size);
    std::memset (plans->inverseIn.get(), 0, sizeof (fftwf_complex) * (size_t) bins);
}

RealFFT::~RealFFT()
{
    const std::lock_guard<std::mutex> guard (plannerLock());
    fftwf_destroy_plan (plans->forwardPlan);
    fftwf_destroy_plan (plans->inversePlan);
}

float* RealFFT::timeInput() noexcept { return plans->forwardIn.get(); }

const std::complex<float>* RealFFT::spectrumOutput() const noexcept
{
    return reinterpret_cast<const std::complex<float>*> (plans->forwardOut.get());
}

std::complex<float>* RealFFT::spectrumInput() noexcept
{
    return reinterpret_cast<std::complex<float>*> (plans->inverseIn.get());
}

const float* RealFFT::timeOutput() const noexcept { return plans->inverseOut.get(); }

void RealFFT::forward() noexcept { fftwf_execute (plans->forwardPlan); }
void RealFFT::inverse() noexcept { fftwf_execute (plans->inversePlan); }

void RealFFT::forward (const float* time, std::complex<float>* spectrum) noexcept
{
    fftwf_execute_dft_r2c (plans->forwardPlan, const_cast<float*> (time), reinterpret_cast<fftwf_complex*> (spectrum));
}

void RealFFT::inverse (std::complex<float>* spectrum, float* time) noexcept
{
    fftwf_execute_dft_c2r (plans->inversePlan, reinterpret_cast<fftwf_complex*> (spectrum), time);
}
