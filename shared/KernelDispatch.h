#pragma once

namespace qor
{
    /** True when the environment variable QOR_PORTABLE_KERNELS is "1" at the first call:
        every kernel chosen at run time then takes its portable path, whatever the
        processor offers. Read once per process (the answer never changes afterwards); set
        it before the plug-in is loaded, to rule the vector paths out when chasing a
        problem, or to test the portable ones.

        These answers are function-local statics: the first call initialises them under a
        lock of the runtime, so it must not happen on the audio thread. The DSP classes
        make their choice where they are built or prepared, and the audio thread only
        reads it afterwards. */
    bool portableKernelsForced() noexcept;

    /** True when the processor runs AVX2 and FMA and the portable path is not forced:
        the one question every run-time kernel choice in the suite asks. */
    bool wideKernelsAllowed() noexcept;

    /** True when the processor runs AVX2 and FMA, whatever QOR_PORTABLE_KERNELS says: whether
        the AVX2 build of a kernel can run here at all (tests that compare both builds). */
    bool processorHasWideKernels() noexcept;

    /** The two builds of a kernel chosen at run time. */
    enum class KernelPath
    {
        portable,  // plain x86-64 (SSE2) or whatever the target offers
        wide       // AVX2 (and FMA where the kernel says so)
    };

    /** The build to run for a request of `path`: the wide one only where the processor
        can run it (processorHasWideKernels()), the portable one otherwise. Every entry
        point that takes a KernelPath hands out its build through this. */
    inline KernelPath runnableKernelPath (KernelPath path) noexcept
    {
        return path == KernelPath::wide && processorHasWideKernels() ? KernelPath::wide : KernelPath::portable;
    }

    /** The build every run-time choice takes in this process. */
    inline KernelPath chosenKernelPath() noexcept
    {
        return wideKernelsAllowed() ? KernelPath::wide : KernelPath::portable;
    }
}
