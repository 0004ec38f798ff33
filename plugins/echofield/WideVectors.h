#pragma once

/** ECHOFIELD_WIDE_VECTORS before a function that works on whole blocks of samples builds
    it twice on x86-64, for the plain instruction set and for AVX2 (8 floats at a time);
    the system picks the version the processor can run when the plug-in is loaded. The
    arithmetic is the same in both (no fused multiply-add), so the results are too.
    Elsewhere it does nothing. */
#if defined (__x86_64__) && (defined (__GNUC__) || defined (__clang__))
 #define ECHOFIELD_WIDE_VECTORS __attribute__ ((target_clones ("avx2", "default")))
#else
 #define ECHOFIELD_WIDE_VECTORS
#endif
