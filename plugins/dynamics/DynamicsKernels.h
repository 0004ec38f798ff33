#pragma once

#include "CompressorGainComputer.h"
#include "ExpanderGainComputer.h"

/** The array passes of DynamicsEngine, compiled once with a plain and, where the
    processor has it, an AVX2 variant chosen when the plug-in loads. Both variants give
    the same numbers (no fused multiply-adds, no reordered sums); only the width of the
    vectors differs. Any thread; no allocation. */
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
}
