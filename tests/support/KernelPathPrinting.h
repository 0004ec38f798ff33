#pragma once

#include "KernelDispatch.h"

#include <ostream>

namespace qor
{
    /** How GoogleTest prints a kernel build in a failure message. */
    inline void PrintTo (KernelPath path, std::ostream* os)
    {
        *os << (path == KernelPath::wide ? "the AVX2 build" : "the portable build");
    }
}
