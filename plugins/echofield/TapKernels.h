#pragma once

#include "WideVectors.h"

#include <cstddef>
#include <type_traits>

#if ECHOFIELD_HAS_AVX2_BUILD
 #include <immintrin.h>
#endif

/** The block kernels of an EchoField tap, in a portable and (on x86-64) an AVX2 build
    (see WideVectors.h), as tables of function pointers. chosen() is the table to use;
    the choice is made at its first call (from prepare, off the audio thread) and never
    changes. Both tables are public so that a test can run one against the other.

    T is float or double. */
template <typename T>
struct TapKernels
{
    /** One run of a delay line whose read and write stretches do not overlap: per sample
        y = read[k]; write[k] = y * fb + x[k]; out[k] = x[k] * dryGain + outputGain * y. */
    using LineRun = void (*) (const T* x, T* out, const T* read, T* write, int n, T fb, T dryGain, T outputGain);

    /** One band of a rotation, added: out[r][j] += sum over c of k_rc(j) in[c][j] with
        k_rc(j) = start_rc (+ j step_rc when ramping), r and c over the band's channels,
        the coefficients row by row. */
    using BandAdd = void (*) (T* const* outputs, const T* const* inputs, const float* start, const float* step, int numSamples);

    /** A run of a delay line over interleaved frames (`stride` samples apart; channels
        0 .. numChannels - 1 used): per frame, y = the frame at `source` (which then
        moves on by sourceStep samples: 0 reads the same frame every time), then
        ring = y * fb + x, out = x * dryGain + outputGain * y, channel by channel; the
        ring's channels from numChannels up are set to 0 when zeroRest is true, else left
        alone. When `copy` is not null it receives the same frames as the ring (only with
        every channel used). A frame is read before it is written, so `source` may be
        the ring or the copy themselves, at or behind the frame being written. */
    using LineFrames = void (*) (const T* x, T* out, const T* source, int sourceStep, T* ring, T* copy, int n,
                                 int numChannels, int stride, bool zeroRest, T fb, T dryGain, T outputGain);

    /** channels[c][j] = frames[j * stride + c] for c < numChannels, j < n. */
    using Deinterleave = void (*) (const T* frames, int stride, T* const* channels, int numChannels, int n);

    /** frames[j * stride + c] = channels[c][j] for c < numChannels, j < n. */
    using Interleave = void (*) (const T* const* channels, int numChannels, T* frames, int stride, int n);

    LineRun lineRun;
    BandAdd bandAdd[4][2];  // [order of the band (size 2l + 1)][ramp]
    LineFrames lineFrames;
    Deinterleave deinterleave;
    Interleave interleave;

    static const TapKernels& portable() noexcept
    {
        static const TapKernels table { &lineRunPortable, { { &bandPortable<1, false>, &bandPortable<1, true> },
                                                            { &bandPortable<3, false>, &bandPortable<3, true> },
                                                            { &bandPortable<5, false>, &bandPortable<5, true> },
                                                            { &bandPortable<7, false>, &bandPortable<7, true> } },
                                        &framesPortable, &deinterleavePortable, &interleavePortable };
        return table;
    }

    /** The AVX2 build, or nullptr where there is none; only for processors with AVX2. */
    static const TapKernels* avx2() noexcept
    {
       #if ECHOFIELD_HAS_AVX2_BUILD
        static const TapKernels table { &lineRunAvx2, { { &bandAvx2<1, false>, &bandAvx2<1, true> },
                                                        { &bandAvx2<3, false>, &bandAvx2<3, true> },
                                                        { &bandAvx2<5, false>, &bandAvx2<5, true> },
                                                        { &bandAvx2<7, false>, &bandAvx2<7, true> } },
                                        &framesAvx2, &deinterleaveAvx2, &interleaveAvx2 };
        return &table;
       #else
        return nullptr;
       #endif
    }

    static const TapKernels& chosen() noexcept
    {
        static const TapKernels& table = qor::wideKernelsAllowed() && avx2() != nullptr ? *avx2() : portable();
        return table;
    }

private:
    static ECHOFIELD_KERNEL_BODY void lineRunBody (const T* __restrict x, T* __restrict out, const T* __restrict read,
                                                   T* __restrict write, int n, T fb, T dryGain, T outputGain) noexcept
    {
        for (int k = 0; k < n; ++k)
        {
            const T in = x[k];
            const T y = read[k];
            write[k] = y * fb + in;
            out[k] = in * dryGain + outputGain * y;
        }
    }

    /** The band size is a compile-time constant, so the sum unrolls and the loop over
        samples vectorises. */
    template <int size, bool ramp>
    static ECHOFIELD_KERNEL_BODY void bandBody (T* const* outputs, const T* const* inputs, const float* start,
                                                const float* step, int numSamples) noexcept
    {
        const T* __restrict x[(std::size_t) size];
        for (int c = 0; c < size; ++c)
            x[c] = inputs[c];

        for (int r = 0; r < size; ++r)
        {
            T* __restrict y = outputs[r];

            if constexpr (ramp)
            {
                float a[(std::size_t) size], s[(std::size_t) size];
                for (int c = 0; c < size; ++c)
                {
                    a[c] = start[r * size + c];
                    s[c] = step[r * size + c];
                }

                for (int j = 0; j < numSamples; ++j)
                {
                    const auto position = (float) j;
                    T sum = {};
                    for (int c = 0; c < size; ++c)
                        sum += (T) (a[c] + s[c] * position) * x[c][j];
                    y[j] += sum;
                }
            }
            else
            {
                T g[(std::size_t) size];
                for (int c = 0; c < size; ++c)
                    g[c] = (T) start[r * size + c];

                for (int j = 0; j < numSamples; ++j)
                {
                    T sum = {};
                    for (int c = 0; c < size; ++c)
                        sum += g[c] * x[c][j];
                    y[j] += sum;
                }
            }
        }
    }

    static constexpr int maxChannels = 64;

    static ECHOFIELD_KERNEL_BODY void framesBody (const T* x, T* out, const T* source, int sourceStep, T* ring, T* copy,
                                                  int n, int numChannels, int stride, bool zeroRest,
                                                  T fb, T dryGain, T outputGain) noexcept
    {
        for (int k = 0; k < n; ++k)
        {
            T y[maxChannels];
            for (int c = 0; c < numChannels; ++c)
                y[c] = source[c];

            for (int c = 0; c < numChannels; ++c)
            {
                const T in = x[c];
                ring[c] = y[c] * fb + in;
                out[c] = in * dryGain + outputGain * y[c];
            }

            if (copy != nullptr)
            {
                for (int c = 0; c < numChannels; ++c)
                    copy[c] = ring[c];
                copy += stride;
            }

            if (zeroRest)
                for (int c = numChannels; c < stride; ++c)
                    ring[c] = T();

            x += stride;
            out += stride;
            ring += stride;
            source += sourceStep;
        }
    }

    static ECHOFIELD_KERNEL_BODY void deinterleaveBody (const T* frames, int stride, T* const* channels, int numChannels, int n) noexcept
    {
        for (int c = 0; c < numChannels; ++c)
        {
            T* __restrict to = channels[c];
            for (int j = 0; j < n; ++j)
                to[j] = frames[j * stride + c];
        }
    }

    static ECHOFIELD_KERNEL_BODY void interleaveBody (const T* const* channels, int numChannels, T* frames, int stride, int n) noexcept
    {
        for (int c = 0; c < numChannels; ++c)
        {
            const T* __restrict from = channels[c];
            for (int j = 0; j < n; ++j)
                frames[j * stride + c] = from[j];
        }
    }

    static void framesPortable (const T* x, T* out, const T* source, int sourceStep, T* ring, T* copy, int n,
                                int numChannels, int stride, bool zeroRest, T fb, T dryGain, T outputGain)
    {
        framesBody (x, out, source, sourceStep, ring, copy, n, numChannels, stride, zeroRest, fb, dryGain, outputGain);
    }

    static void deinterleavePortable (const T* frames, int stride, T* const* channels, int numChannels, int n)
    {
        deinterleaveBody (frames, stride, channels, numChannels, n);
    }

    static void interleavePortable (const T* const* channels, int numChannels, T* frames, int stride, int n)
    {
        interleaveBody (channels, numChannels, frames, stride, n);
    }

    static void lineRunPortable (const T* x, T* out, const T* read, T* write, int n, T fb, T dryGain, T outputGain)
    {
        lineRunBody (x, out, read, write, n, fb, dryGain, outputGain);
    }

    template <int size, bool ramp>
    static void bandPortable (T* const* outputs, const T* const* inputs, const float* start, const float* step, int numSamples)
    {
        bandBody<size, ramp> (outputs, inputs, start, step, numSamples);
    }

   #if ECHOFIELD_HAS_AVX2_BUILD
    /** Third order in single precision, the common case, in 256-bit vectors: a frame is
        one 64-byte line, two vectors; the ring is written with streaming stores, which
        skip fetching the ring's old contents (read again only ten seconds later, if at
        all), while the copy, read back soon, goes through the cache. The ring must be
        aligned to 32 bytes. */
    ECHOFIELD_AVX2
    static void framesAvx2 (const T* x, T* out, const T* source, int sourceStep, T* ring, T* copy, int n,
                            int numChannels, int stride, bool zeroRest, T fb, T dryGain, T outputGain)
    {
        if constexpr (std::is_same_v<T, float>)
        {
            if (numChannels == 16 && stride == 16)
            {
                const __m256 f = _mm256_set1_ps (fb), dg = _mm256_set1_ps (dryGain), og = _mm256_set1_ps (outputGain);

                for (int k = 0; k < n; ++k)
                {
                    const __m256 y0 = _mm256_loadu_ps (source), y1 = _mm256_loadu_ps (source + 8);
                    const __m256 x0 = _mm256_loadu_ps (x), x1 = _mm256_loadu_ps (x + 8);
                    const __m256 w0 = _mm256_add_ps (_mm256_mul_ps (y0, f), x0);
                    const __m256 w1 = _mm256_add_ps (_mm256_mul_ps (y1, f), x1);
                    _mm256_stream_ps (ring, w0);
                    _mm256_stream_ps (ring + 8, w1);

                    if (copy != nullptr)
                    {
                        _mm256_storeu_ps (copy, w0);
                        _mm256_storeu_ps (copy + 8, w1);
                        copy += 16;
                    }

                    _mm256_storeu_ps (out, _mm256_add_ps (_mm256_mul_ps (x0, dg), _mm256_mul_ps (og, y0)));
                    _mm256_storeu_ps (out + 8, _mm256_add_ps (_mm256_mul_ps (x1, dg), _mm256_mul_ps (og, y1)));

                    x += 16;
                    out += 16;
                    ring += 16;
                    source += sourceStep;
                }

                // Streaming stores are weakly ordered: make them visible like any others
                // before the block ends.
                _mm_sfence();
                return;
            }
        }

        framesBody (x, out, source, sourceStep, ring, copy, n, numChannels, stride, zeroRest, fb, dryGain, outputGain);
    }

    /** r[i] holds 8 values of row i; afterwards r[i] holds column i. */
    ECHOFIELD_AVX2
    static ECHOFIELD_KERNEL_BODY void transpose8 (__m256 (&r)[8]) noexcept
    {
        __m256 t[8], u[8];
        for (int i = 0; i < 8; i += 2)
        {
            t[i] = _mm256_unpacklo_ps (r[i], r[i + 1]);
            t[i + 1] = _mm256_unpackhi_ps (r[i], r[i + 1]);
        }
        for (int i = 0; i < 8; i += 4)
        {
            u[i] = _mm256_shuffle_ps (t[i], t[i + 2], _MM_SHUFFLE (1, 0, 1, 0));
            u[i + 1] = _mm256_shuffle_ps (t[i], t[i + 2], _MM_SHUFFLE (3, 2, 3, 2));
            u[i + 2] = _mm256_shuffle_ps (t[i + 1], t[i + 3], _MM_SHUFFLE (1, 0, 1, 0));
            u[i + 3] = _mm256_shuffle_ps (t[i + 1], t[i + 3], _MM_SHUFFLE (3, 2, 3, 2));
        }
        for (int i = 0; i < 4; ++i)
        {
            r[i] = _mm256_permute2f128_ps (u[i], u[i + 4], 0x20);
            r[i + 4] = _mm256_permute2f128_ps (u[i], u[i + 4], 0x31);
        }
    }

    ECHOFIELD_AVX2
    static void deinterleaveAvx2 (const T* frames, int stride, T* const* channels, int numChannels, int n)
    {
        int done = 0;

        if constexpr (std::is_same_v<T, float>)
        {
            if (stride == 16 && numChannels == 16)
            {
                for (; done + 8 <= n; done += 8)
                    for (int half = 0; half < 2; ++half)
                    {
                        __m256 r[8];
                        for (int f = 0; f < 8; ++f)
                            r[f] = _mm256_loadu_ps (frames + (done + f) * 16 + 8 * half);
                        transpose8 (r);
                        for (int c = 0; c < 8; ++c)
                            _mm256_storeu_ps (channels[8 * half + c] + done, r[c]);
                    }
            }
        }

        if (done < n)
        {
            T* rest[maxChannels];
            for (int c = 0; c < numChannels; ++c)
                rest[c] = channels[c] + done;
            deinterleaveBody (frames + done * stride, stride, rest, numChannels, n - done);
        }
    }

    ECHOFIELD_AVX2
    static void interleaveAvx2 (const T* const* channels, int numChannels, T* frames, int stride, int n)
    {
        int done = 0;

        if constexpr (std::is_same_v<T, float>)
        {
            if (stride == 16 && numChannels == 16)
            {
                for (; done + 8 <= n; done += 8)
                    for (int half = 0; half < 2; ++half)
                    {
                        __m256 r[8];
                        for (int c = 0; c < 8; ++c)
                            r[c] = _mm256_loadu_ps (channels[8 * half + c] + done);
                        transpose8 (r);
                        for (int f = 0; f < 8; ++f)
                            _mm256_storeu_ps (frames + (done + f) * 16 + 8 * half, r[f]);
                    }
            }
        }

        if (done < n)
        {
            const T* rest[maxChannels];
            for (int c = 0; c < numChannels; ++c)
                rest[c] = channels[c] + done;
            interleaveBody (rest, numChannels, frames + done * stride, stride, n - done);
        }
    }

    ECHOFIELD_AVX2
    static void lineRunAvx2 (const T* x, T* out, const T* read, T* write, int n, T fb, T dryGain, T outputGain)
    {
        lineRunBody (x, out, read, write, n, fb, dryGain, outputGain);
    }

    template <int size, bool ramp>
    ECHOFIELD_AVX2
    static void bandAvx2 (T* const* outputs, const T* const* inputs, const float* start, const float* step, int numSamples)
    {
        bandBody<size, ramp> (outputs, inputs, start, step, numSamples);
    }
   #endif
};
