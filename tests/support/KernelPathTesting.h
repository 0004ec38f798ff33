#pragma once

#include "KernelDispatch.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ostream>

namespace qor
{
    /** How GoogleTest prints a kernel build in a failure message. */
    inline void PrintTo (KernelPath path, std::ostream* os)
    {
        *os << (path == KernelPath::wide ? "the AVX2 build" : "the portable build");
    }
}

namespace KernelPathTesting
{
    /** Whether this test process was started with the portable kernels forced (the
        "Portable." ctest run), read from the environment here rather than through the
        switch under test. */
    inline bool switchSetInEnvironment()
    {
        const char* value = std::getenv ("QOR_PORTABLE_KERNELS");
        return value != nullptr && std::strcmp (value, "1") == 0;
    }

    /** The build every dispatch must take in this process. */
    inline qor::KernelPath expectedPath()
    {
        return switchSetInEnvironment() || ! qor::processorHasWideKernels() ? qor::KernelPath::portable
                                                                           : qor::KernelPath::wide;
    }

    /** How far the two builds' outputs of one input lie apart, and how much the kernel
        changed the input at all (so that a comparison of two untouched copies cannot
        pass as agreement). */
    struct Comparison
    {
        double largestDifference = 0.0, totalChange = 0.0;
    };

    inline Comparison compare (const juce::AudioBuffer<float>& portable, const juce::AudioBuffer<float>& wide,
                               const juce::AudioBuffer<float>& input)
    {
        Comparison result;
        for (int c = 0; c < input.getNumChannels(); ++c)
            for (int n = 0; n < input.getNumSamples(); ++n)
            {
                result.largestDifference = std::max (result.largestDifference,
                                                     (double) std::abs (portable.getSample (c, n) - wide.getSample (c, n)));
                result.totalChange += std::abs (portable.getSample (c, n) - input.getSample (c, n));
            }
        return result;
    }
}
