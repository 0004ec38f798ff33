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
            return value != nullptr && std::strcmp (value, "1") == 0;
        }();
        return forced;
    }

    bool wideKernelsAllowed() noexcept
    {
        static const bool allowed = []
        {
           #if defined (__x86_64__) && (defined (__GNUC__) || defined (__clang__))
            __builtin_cpu_init();
            return ! portableKernelsForced()
                && __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
           #else
            return false;
           #endif
        }();
        return allowed;
    }
}
