/*
 * Keeps one expectation for the whole test run, read from the command line, and checks the chosen
 * kernels against it. takeExpectation must run before the tests, since expectedPath and
 * expectDispatchesTook read what it stored; without the option the run expects wide kernels where
 * the processor has them.
 */
#include "KernelPathTesting.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace KernelPathTesting
{
    namespace
    {
        Expectation runExpectation = Expectation::wideWhereAvailable;
        constexpr const char* option = "--expect-kernels=";
    }

    bool takeExpectation (int& argc, char** argv)
    {
        bool known = true;
        int kept = 1;

        for (int i = 1; i < argc; ++i)
        {
            if (std::strncmp (argv[i], option, std::strlen (option)) != 0)
            {
                // kept never passes i, so moving arguments down overwrites none still to be read.
                argv[kept++] = argv[i];
                continue;
            }

            const std::string value (argv[i] + std::strlen (option));

            if (value == "portable")
                runExpectation = Expectation::portable;
            else if (value == "wide-where-available")
                runExpectation = Expectation::wideWhereAvailable;
            else
                known = false;
        }

        // An option with an unknown value is removed as well: three arguments with one such option
        // leave argc at 2, and argv keeps its closing null.
        argc = kept;
        argv[argc] = nullptr;
        return known;
    }

    Expectation expectation() { return runExpectation; }

    qor::KernelPath expectedPath()
    {
        return runExpectation == Expectation::wideWhereAvailable && qor::processorHasWideKernels()
                   ? qor::KernelPath::wide
                   : qor::KernelPath::portable;
    }

    void expectDispatchesTook (std::initializer_list<std::pair<const char*, qor::KernelPath>> dispatches)
    {
        const bool portableRun = runExpectation == Expectation::portable;
        EXPECT_EQ (qor::portableKernelsForced(), portableRun)
            << (portableRun ? "this run expects QOR_PORTABLE_KERNELS=1 in its environment"
                            : "this run expects no QOR_PORTABLE_KERNELS=1 in its environment");
        EXPECT_EQ (qor::chosenKernelPath(), expectedPath());

        for (const auto& [name, path] : dispatches)
            EXPECT_EQ (path, expectedPath()) << name;
    }
}
