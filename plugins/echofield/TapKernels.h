#pragma once

#include "WideVectors.h"

#include <cstddef>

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

    LineRun lineRun;
    BandAdd bandAdd[4][2];  // [order of the band (size 2l + 1)][ramp]

    static const TapKernels& portable() noexcept
    {
        static const TapKernels table { &lineRunPortable, { { &bandPortable<1, false>, &bandPortable<1, true> },
                                                            { &bandPortable<3, false>, &bandPortable<3, true> },
                                                            { &bandPortable<5, false>, &bandPortable<5, true> },
                                                            { &bandPortable<7, false>, &bandPortable<7, true> } } };
        return table;
    }

    /** The AVX2 build, or nullptr where there is none or the processor cannot run it. */
    static const TapKernels* avx2() noexcept
    {
       #if ECHOFIELD_HAS_AVX2_BUILD
        static const TapKernels table { &lineRunAvx2, { { &bandAvx2<1, false>, &bandAvx2<1, true> },
                                                        { &bandAvx2<3, false>, &bandAvx2<3, true> },
                                                        { &bandAvx2<5, false>, &bandAvx2<5, true> },
                                                        { &bandAvx2<7, false>, &bandAvx2<7, true> } } };
        return qor::processorHasWideKernels() ? &table : nullptr;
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
