#include "DynamicsKernels.h"

// Function multi-versioning: the loader picks the AVX2 clone on processors that have it.
#if defined(__GNUC__) && defined(__x86_64__) && ! defined(__clang__)
 #define QOR_VECTOR_CLONES __attribute__ ((target_clones ("avx2", "default")))
#else
 #define QOR_VECTOR_CLONES
#endif

namespace DynamicsKernels
{
    QOR_VECTOR_CLONES void levelsToDecibels (float* values, int n) noexcept
    {
        for (int i = 0; i < n; ++i)
            values[i] = FastDecibels::toDecibels (values[i]);
    }

    QOR_VECTOR_CLONES void powersToDecibels (float* values, int n) noexcept
    {
        for (int i = 0; i < n; ++i)
            values[i] = FastDecibels::powerToDecibels (values[i]);
    }

    QOR_VECTOR_CLONES void applyCurve (const CompressorGainComputer& computer, float* values, int n) noexcept
    {
        const auto local = computer;

        for (int i = 0; i < n; ++i)
            values[i] = local.targetGainDb (values[i]);
    }

    QOR_VECTOR_CLONES void applyCurve (const ExpanderGainComputer& computer, float* values, int n) noexcept
    {
        const auto local = computer;

        for (int i = 0; i < n; ++i)
            values[i] = local.targetGainDb (values[i]);
    }

    QOR_VECTOR_CLONES void decibelsToGains (float* values, int n) noexcept
    {
        for (int i = 0; i < n; ++i)
            values[i] = FastDecibels::toGain (values[i]);
    }

    QOR_VECTOR_CLONES void applyGains (float* const* channels, int numChannels, const float* gains, int n) noexcept
    {
        for (int ch = 0; ch < numChannels; ++ch)
        {
            float* const out = channels[ch];

            for (int i = 0; i < n; ++i)
                out[i] *= gains[i];
        }
    }

    QOR_VECTOR_CLONES void applyGains (double* const* channels, int numChannels, const float* gains, int n) noexcept
    {
        for (int ch = 0; ch < numChannels; ++ch)
        {
            double* const out = channels[ch];

            for (int i = 0; i < n; ++i)
                out[i] *= (double) gains[i];
        }
    }
}
