#pragma once

#include "KernelDispatch.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <ostream>
#include <utility>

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
    /** What a test run expects of the kernels chosen at run time. Each ctest registration
        says so on the command line, a second route beside QOR_PORTABLE_KERNELS (which the
        code under test reads), so that a lost or mistyped setting of either shows:
        "--expect-kernels=portable" for the "Portable." run, which sets the variable, and
        "--expect-kernels=wide-where-available" for the normal run, which unsets it (a run
        without the argument expects the same). */
    enum class Expectation { wideWhereAvailable, portable };

    /** Takes "--expect-kernels=..." out of the command line (the test main, before the
        tests run); false for a value it does not know. */
    bool takeExpectation (int& argc, char** argv);

    Expectation expectation();

    /** The build every dispatch must take in this run. */
    qor::KernelPath expectedPath();

    /** Checks the switch (forced or not, as the run expects) and the build each named
        dispatch took against the run's expectation: the one check every KernelSwitch test
        makes. */
    void expectDispatchesTook (std::initializer_list<std::pair<const char*, qor::KernelPath>> dispatches);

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
