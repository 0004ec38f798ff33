/*
 * Applies the dynamics gain passes to whole arrays through a table of function pointers. Each
 * public pass asks chosen() for the table, which is settled on the first call and stays the same
 * afterwards. The table entries are thin functions that inline one shared body, so a change to the
 * arithmetic reaches both builds. Units link the passes: levels or powers become dB, a curve turns
 * dB into a gain change in dB, that becomes a linear gain, and applyGains multiplies it onto the
 * audio.
 */
#include "DynamicsKernels.h"

// Every pass is written once, always inlined into a plain and an AVX2 build of it; one of
// the two sets is chosen when first used. An explicit choice rather than target_clones:
// it follows qor::wideKernelsAllowed(), so QOR_PORTABLE_KERNELS=1 reaches these passes,
// and it needs no resolver run by the loader (under the sanitizers that resolver ran
// before their runtime was set up, so those builds had to leave the AVX2 variant out).
// The AVX2 build has no FMA: every product and sum rounds as in the plain build.
#if defined (__GNUC__) && defined (__x86_64__)
 #define QOR_DYNAMICS_WIDE 1
 // Applies to a single function, so the rest of the file still runs on any x86-64 processor. A
 // function marked with it must be reached only after the processor check in variantFor().
 #define QOR_DYNAMICS_AVX2 __attribute__ ((target ("avx2")))
#else
 #define QOR_DYNAMICS_WIDE 0
#endif

// Forced inlining matters here: a body kept as a separate function would be built once for the
// baseline processor, and the AVX2 wrappers would merely call it.
#define QOR_DYNAMICS_INLINE __attribute__ ((always_inline)) inline

namespace
{
    QOR_DYNAMICS_INLINE void levelsToDecibelsBody (float* values, int n) noexcept
    {
        for (int i = 0; i < n; ++i)
            values[i] = FastDecibels::toDecibels (values[i]);
    }

    QOR_DYNAMICS_INLINE void powersToDecibelsBody (float* values, int n) noexcept
    {
        // Working on the power spares a square root: level 0.5 has power 0.25, and both
        // conversions give about -6.02 dB.
        for (int i = 0; i < n; ++i)
            values[i] = FastDecibels::powerToDecibels (values[i]);
    }

    template <typename Computer>
    QOR_DYNAMICS_INLINE void applyCurveBody (const Computer& computer, float* values, int n) noexcept
    {
        // The computer's fields are floats, so a write to values[i] could alias them and force a
        // reload per sample. A local copy rules that out and lets the loop vectorise.
        const auto local = computer;

        // With the expander at threshold -30, ratio 2 and no knee, a level of -40 dB maps to -50,
        // so -10 replaces it.
        for (int i = 0; i < n; ++i)
            values[i] = local.targetGainDb (values[i]);
    }

    QOR_DYNAMICS_INLINE void decibelsToGainsBody (float* values, int n) noexcept
    {
        for (int i = 0; i < n; ++i)
            values[i] = FastDecibels::toGain (values[i]);
    }

    template <typename Sample>
    QOR_DYNAMICS_INLINE void applyGainsBody (Sample* const* channels, int numChannels, const float* gains, int n) noexcept
    {
        for (int ch = 0; ch < numChannels; ++ch)
        {
            Sample* const out = channels[ch];

            // The gain is widened to the sample type before the product, so double audio is
            // multiplied in double precision. A gain of exactly 1 leaves samples unchanged.
            for (int i = 0; i < n; ++i)
                out[i] *= (Sample) gains[i];
        }
    }

    //==============================================================================
    void levelsToDecibelsPlain (float* v, int n) noexcept                                  { levelsToDecibelsBody (v, n); }
    void powersToDecibelsPlain (float* v, int n) noexcept                                  { powersToDecibelsBody (v, n); }
    void compressorCurvePlain (const CompressorGainComputer& c, float* v, int n) noexcept  { applyCurveBody (c, v, n); }
    void expanderCurvePlain (const ExpanderGainComputer& c, float* v, int n) noexcept      { applyCurveBody (c, v, n); }
    void decibelsToGainsPlain (float* v, int n) noexcept                                   { decibelsToGainsBody (v, n); }
    void floatGainsPlain (float* const* c, int k, const float* g, int n) noexcept          { applyGainsBody (c, k, g, n); }
    void doubleGainsPlain (double* const* c, int k, const float* g, int n) noexcept        { applyGainsBody (c, k, g, n); }

    // Filled by position, so the order must follow Variant's members. The three dB conversions
    // share one signature, and swapping them would still compile.
    const DynamicsKernels::Variant plain { levelsToDecibelsPlain, powersToDecibelsPlain, compressorCurvePlain,
                                           expanderCurvePlain, decibelsToGainsPlain, floatGainsPlain, doubleGainsPlain };

   #if QOR_DYNAMICS_WIDE
    QOR_DYNAMICS_AVX2 void levelsToDecibelsWide (float* v, int n) noexcept                                 { levelsToDecibelsBody (v, n); }
    QOR_DYNAMICS_AVX2 void powersToDecibelsWide (float* v, int n) noexcept                                 { powersToDecibelsBody (v, n); }
    QOR_DYNAMICS_AVX2 void compressorCurveWide (const CompressorGainComputer& c, float* v, int n) noexcept { applyCurveBody (c, v, n); }
    QOR_DYNAMICS_AVX2 void expanderCurveWide (const ExpanderGainComputer& c, float* v, int n) noexcept     { applyCurveBody (c, v, n); }
    QOR_DYNAMICS_AVX2 void decibelsToGainsWide (float* v, int n) noexcept                                  { decibelsToGainsBody (v, n); }
    QOR_DYNAMICS_AVX2 void floatGainsWide (float* const* c, int k, const float* g, int n) noexcept         { applyGainsBody (c, k, g, n); }
    QOR_DYNAMICS_AVX2 void doubleGainsWide (double* const* c, int k, const float* g, int n) noexcept       { applyGainsBody (c, k, g, n); }

    const DynamicsKernels::Variant wide { levelsToDecibelsWide, powersToDecibelsWide, compressorCurveWide,
                                          expanderCurveWide, decibelsToGainsWide, floatGainsWide, doubleGainsWide };
   #else
    // A reference, not a copy: both names then have one address, which kernelPath() relies on to
    // report portable here.
    const DynamicsKernels::Variant& wide = plain;
   #endif

    /** This process's variant, chosen once (DynamicsEngine::prepare asks first). */
    const DynamicsKernels::Variant& chosen() noexcept
    {
        // The language runs this initialiser once, even if several threads arrive together, and
        // the others wait for it. Later changes in what chosenKernelPath() returns have no effect.
        static const DynamicsKernels::Variant& variant = DynamicsKernels::variantFor (qor::chosenKernelPath());
        return variant;
    }
}

namespace DynamicsKernels
{
    const Variant& variantFor (qor::KernelPath path) noexcept
    {
        // Tests the path after filtering, not the one requested, since running the AVX2 table on a
        // processor without it would fault.
        return qor::runnableKernelPath (path) == qor::KernelPath::wide ? wide : plain;
    }

    qor::KernelPath kernelPath() noexcept
    {
        // Compares table addresses, so the answer reflects the functions in use rather than the
        // path asked for.
        return &chosen() == &plain ? qor::KernelPath::portable : qor::KernelPath::wide;
    }

    void levelsToDecibels (float* values, int n) noexcept  { chosen().levelsToDecibels (values, n); }
    void powersToDecibels (float* values, int n) noexcept  { chosen().powersToDecibels (values, n); }
    void decibelsToGains (float* values, int n) noexcept   { chosen().decibelsToGains (values, n); }

    void applyCurve (const CompressorGainComputer& computer, float* values, int n) noexcept
    {
        // Function pointers cannot be overloaded, so the computer's type selects the overload and
        // each overload names its own table entry.
        chosen().applyCompressorCurve (computer, values, n);
    }

    void applyCurve (const ExpanderGainComputer& computer, float* values, int n) noexcept
    {
        chosen().applyExpanderCurve (computer, values, n);
    }

    void applyGains (float* const* channels, int numChannels, const float* gains, int n) noexcept
    {
        // Each of the numChannels pointers must reach n samples, and gains must hold n values; a
        // count of zero touches nothing.
        chosen().applyFloatGains (channels, numChannels, gains, n);
    }

    void applyGains (double* const* channels, int numChannels, const float* gains, int n) noexcept
    {
        chosen().applyDoubleGains (channels, numChannels, gains, n);
    }
}
