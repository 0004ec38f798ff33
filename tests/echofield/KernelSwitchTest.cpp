// Which build of the tap kernels EchoField's lines and rotations run: it follows the one
// switch (QOR_PORTABLE_KERNELS) like every kernel chosen at run time. Runs in both ctest
// runs: in the "Portable." run the portable build; in the normal one, the AVX2 build
// where the processor has it.
#include "TapKernels.h"

#include "KernelPathTesting.h"

#include <gtest/gtest.h>

namespace
{
    template <typename T>
    qor::KernelPath tapKernelsPath()
    {
        const auto* chosen = &TapKernels<T>::chosen();
        EXPECT_TRUE (chosen == &TapKernels<T>::portable() || chosen == TapKernels<T>::avx2());
        return chosen == &TapKernels<T>::portable() ? qor::KernelPath::portable : qor::KernelPath::wide;
    }
}

TEST (KernelSwitch, TapKernelsFollowTheSwitch)
{
    KernelPathTesting::expectDispatchesTook ({ { "TapKernels<float>", tapKernelsPath<float>() },
                                               { "TapKernels<double>", tapKernelsPath<double>() } });
}

// On a processor without AVX2 there is no AVX2 build to ask for (the ctest run "NoAvx2."
// runs this on an emulated processor of that kind).
TEST (KernelRequest, NoAvx2BuildWhereTheProcessorLacksIt)
{
    if (qor::processorHasWideKernels())
        GTEST_SKIP() << "this processor runs the AVX2 build (compared with the portable one elsewhere)";

    EXPECT_EQ (TapKernels<float>::avx2(), nullptr);
    EXPECT_EQ (TapKernels<double>::avx2(), nullptr);
}
