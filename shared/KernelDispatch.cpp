/*
 * Decides whether the AVX2 and FMA builds of the kernels may run: an environment variable can veto
 * them, and otherwise the processor's own report settles it. Each answer is held in a
 * function-local static, so later calls only read it.
 */
#include "KernelDispatch.h"

#include <cstdlib>
#include <cstring>

namespace qor
{
    bool portableKernelsForced() noexcept
    {
        static const bool forced = []
        {
            const char* value = std::getenv ("QOR_PORTABLE_KERNELS");
            // Only the exact text 1 forces the portable path; "true" or "01" does not.
            return value != nullptr && std::strcmp (value, "1") == 0;
        }();
        return forced;
    }

    bool processorHasWideKernels() noexcept
    {
        static const bool present = []
        {
           #if defined (__x86_64__) && (defined (__GNUC__) || defined (__clang__))
            __builtin_cpu_init();
            return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
           #else
            return false;
           #endif
        }();
        return present;
    }

    bool wideKernelsAllowed() noexcept
    {
        static const bool allowed = ! portableKernelsForced() && processorHasWideKernels();
        return allowed;
    }
}
