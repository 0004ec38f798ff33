#pragma once

#include <cstring>

/** Plain vectors of four and eight floats (the compiler's vector extension) and unaligned
    loads and stores for them, for the filter kernels that pick their instruction set at
    run time. */
namespace qor::lanes
{
    typedef float Vec4 __attribute__ ((vector_size (16)));
    typedef float Vec8 __attribute__ ((vector_size (32)));

    template <typename V>
    __attribute__ ((always_inline)) inline V load (const float* p) noexcept
    {
        V v;
        std::memcpy (&v, p, sizeof (V));
        return v;
    }

    template <typename V>
    __attribute__ ((always_inline)) inline void store (float* p, V v) noexcept
    {
        std::memcpy (p, &v, sizeof (V));
    }
}
