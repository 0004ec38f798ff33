// A host that uses FFTW itself and loads and unloads a module that plans through
// RealFFT (the module's path is the first argument), then plans again. Exits with 0
// when every transform was right; a planner left broken by the module shows as a
// crash or a non-zero exit.
#include <fftw3.h>

#include <cmath>
#include <cstdio>

#include <dlfcn.h>

namespace
{
    /** Plans and runs a transform of n points of an impulse at 0: every bin is 1. */
    bool planAndRun (int n)
    {
        float* in = fftwf_alloc_real ((size_t) n);
        fftwf_complex* out = fftwf_alloc_complex ((size_t) n / 2 + 1);
        const fftwf_plan plan = fftwf_plan_dft_r2c_1d (n, in, out, FFTW_ESTIMATE);
        for (int k = 0; k < n; ++k)
            in[k] = k == 0 ? 1.0f : 0.0f;
        fftwf_execute (plan);
        bool right = true;
        for (int k = 0; k <= n / 2; ++k)
            right = right && std::abs (out[k][0] - 1.0f) < 1.0e-6f && std::abs (out[k][1]) < 1.0e-6f;
        fftwf_destroy_plan (plan);
        fftwf_free (out);
        fftwf_free (in);
        return right;
    }
}

int main (int argc, char** argv)
{
    if (argc < 2 || ! planAndRun (96))
        return 2;

    void* module = ::dlopen (argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
    {
        std::fprintf (stderr, "%s\n", ::dlerror());
        return 3;
    }

    using Entry = int (*)();
    const auto entry = reinterpret_cast<Entry> (::dlsym (module, "planThroughRealFFT"));
    if (entry == nullptr || entry() != 0)
        return 4;

    ::dlclose (module);

    // The host goes on planning after the plug-in is gone.
    return planAndRun (160) && planAndRun (200) ? 0 : 5;
}
