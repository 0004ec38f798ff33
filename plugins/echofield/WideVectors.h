#pragma once

#include "KernelDispatch.h"

/** EchoField's block kernels (the delay line's runs, the tap rotation's bands) come in two
    builds: a portable one, and on x86-64 one for AVX2 (8 floats at a time). The choice is
    made once, through qor::wideKernelsAllowed() (so QOR_PORTABLE_KERNELS=1 forces the
    portable build), and kept as function pointers by the objects that use them.

    The AVX2 build is compiled for "avx2" alone, without fused multiply-add: every product
    and sum rounds as in the portable build, so the two give the same results bit for bit.

    ECHOFIELD_KERNEL_BODY marks a kernel's body, which both builds inline. */
#if defined (__x86_64__) && (defined (__GNUC__) || defined (__clang__))
 #define ECHOFIELD_HAS_AVX2_BUILD 1
 #define ECHOFIELD_AVX2 __attribute__ ((target ("avx2")))
 #define ECHOFIELD_KERNEL_BODY __attribute__ ((always_inline)) inline
#else
 #define ECHOFIELD_HAS_AVX2_BUILD 0
 #define ECHOFIELD_AVX2
 #define ECHOFIELD_KERNEL_BODY inline
#endif
