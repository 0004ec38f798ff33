#pragma once

#include "KernelDispatch.h"

#include <cstdlib>
#include <cstring>
#include <ostream>

namespace qor
{
    /** How GoogleTest prints a kernel build in a failure message. */
    inline void PrintTo (KernelPath path, std::ostream* os)
    {
        *os << (path == KernelPath::wide ? "the AVX2 build" : "the portable build");
    }
}

namespace KernelPathTesting
{
    /** Whether this test process was started with the portable kernels forced (the
        "Portable." ctest run), read from the environment here rather than through the
        switch under test. */
    inline bool switchSetInEnvironment()
    {
        const char* value = std::getenv ("QOR_PORTABLE_KERNELS");
        return value != nullptr && std::strcmp (value, "1") == 0;
    }

    /** The build every dispatch must take in this process. */
    inline qor::KernelPath expectedPath()
    {
        return switchSetInEnvironment() || ! qor::processorHasWideKernels() ? qor::KernelPath::portable
                                                                           : qor::KernelPath::wide;
    }
}
