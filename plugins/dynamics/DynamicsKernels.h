#pragma once

#include "CompressorGainComputer.h"
#include "ExpanderGainComputer.h"
#include "KernelDispatch.h"

/** The array passes of DynamicsEngine, compiled once with a plain and, on x86-64, an AVX2
    variant; the variant is chosen once per process through qor::wideKernelsAllowed()
    (so QOR_PORTABLE_KERNELS=1 forces the plain one). Both variants give the same numbers
    (no fused multiply-adds, no reordered sums); only the width of the vectors differs.
    Any thread; no allocation. */
namespace DynamicsKernels
{
    /** In place: linear level -> dB (FastDecibels::toDecibels). */
    void levelsToDecibels (float* values, int n) noexcept;

    /** In place: power (level squared) -> dB (FastDecibels::powerToDecibels). */
    void powersToDecibels (float* values, int n) noexcept;

    /** In place: level in dB -> target gain change in dB. */
    void applyCurve (const CompressorGainComputer& computer, float* values, int n) noexcept;
    void applyCurve (const ExpanderGainComputer& computer, float* values, int n) noexcept;

    /** In place: dB -> linear gain (FastDecibels::toGain). */
    void decibelsToGains (float* values, int n) noexcept;

    /** channels[ch][i] *= gains[i] for every channel, samples 0 to n - 1. */
    void applyGains (float* const* channels, int numChannels, const float* gains, int n) noexcept;
    void applyGains (double* const* channels, int numChannels, const float* gains, int n) noexcept;

    /** One variant of every pass above, for tests that run both on one input. */
    struct Variant
    {
        void (*levelsToDecibels) (float*, int) noexcept;
        void (*powersToDecibels) (float*, int) noexcept;
        void (*applyCompressorCurve) (const CompressorGainComputer&, float*, int) noexcept;
        void (*applyExpanderCurve) (const ExpanderGainComputer&, float*, int) noexcept;
        void (*decibelsToGains) (float*, int) noexcept;
        void (*applyFloatGains) (float* const*, int, const float*, int) noexcept;
        void (*applyDoubleGains) (double* const*, int, const float*, int) noexcept;
    };

    /** The variant of a build: the wide one only where the processor has AVX2 and FMA
        (qor::runnableKernelPath), else (and off x86-64) the plain one. */
    const Variant& variantFor (qor::KernelPath path) noexcept;

    /** The build the passes above run in this process. */
    qor::KernelPath kernelPath() noexcept;
}
