#pragma once

#include <cstring>

#if defined (__SSE__) || defined (__x86_64__)
 #include <immintrin.h>
#endif

/** Plain vectors of four and eight floats (the compiler's vector extension), unaligned
    loads and stores for them, and the moves of four channels into and out of interleaved
    frames, for the filter kernels that pick their instruction set at run time. */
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

    /** Four channels (in[0..3], numFrames samples each) into lanes 0..3 of interleaved
        frames of `lanes` floats starting at `frames`: frames[n * lanes + l] = in[l][n]. Four
        frames at a time through a 4 x 4 transpose. */
    __attribute__ ((always_inline)) inline void interleaveFour (const float* const* in, float* frames, int lanes,
                                                                int numFrames) noexcept
    {
        int n = 0;

       #if defined (__SSE__) || defined (__x86_64__)
        for (; n + 4 <= numFrames; n += 4)
        {
            __m128 r0 = _mm_loadu_ps (in[0] + n), r1 = _mm_loadu_ps (in[1] + n);
            __m128 r2 = _mm_loadu_ps (in[2] + n), r3 = _mm_loadu_ps (in[3] + n);
            _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
            _mm_storeu_ps (frames + (n + 0) * lanes, r0);
            _mm_storeu_ps (frames + (n + 1) * lanes, r1);
            _mm_storeu_ps (frames + (n + 2) * lanes, r2);
            _mm_storeu_ps (frames + (n + 3) * lanes, r3);
        }
       #endif

        for (; n < numFrames; ++n)
            for (int l = 0; l < 4; ++l)
                frames[n * lanes + l] = in[l][n];
    }

    /** The inverse of interleaveFour: out[l][n] = frames[n * lanes + l] for l = 0..3. */
    __attribute__ ((always_inline)) inline void deinterleaveFour (const float* frames, float* const* out, int lanes,
                                                                  int numFrames) noexcept
    {
        int n = 0;

       #if defined (__SSE__) || defined (__x86_64__)
        for (; n + 4 <= numFrames; n += 4)
        {
            __m128 r0 = _mm_loadu_ps (frames + (n + 0) * lanes), r1 = _mm_loadu_ps (frames + (n + 1) * lanes);
            __m128 r2 = _mm_loadu_ps (frames + (n + 2) * lanes), r3 = _mm_loadu_ps (frames + (n + 3) * lanes);
            _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
            _mm_storeu_ps (out[0] + n, r0);
            _mm_storeu_ps (out[1] + n, r1);
            _mm_storeu_ps (out[2] + n, r2);
            _mm_storeu_ps (out[3] + n, r3);
        }
       #endif

        for (; n < numFrames; ++n)
            for (int l = 0; l < 4; ++l)
                out[l][n] = frames[n * lanes + l];
    }
}
