#pragma once

#include <cstddef>
#include <string>

/** Counts the first-use initialisations of function-local statics that the calling thread
    runs while a scope is active. Such an initialisation goes through the runtime's guard
    (__cxa_guard_acquire), which takes a process-wide lock and waits while another thread
    initialises the same static: nothing the audio thread may do.

    The test executables replace the runtime's guard entry point (forwarding to it), so the
    statics of a plug-in binary the test loads are seen too; each static counts once per
    process, at the first use, so a check must run in a process that has not used the code
    before (ctest runs every test in a process of its own).

        FirstUseStatics statics;
        instance.processBlock (buffer, midi);
        EXPECT_EQ (statics.countInModuleOf (entryPointOfThePlugIn), 0u) << statics.describe();
*/
class FirstUseStatics
{
public:
    FirstUseStatics();
    ~FirstUseStatics();

    /** Every first-use initialisation on this thread since construction. */
    std::size_t count() const noexcept;

    /** Those whose static lives in the loaded binary that holds `addressInModule`. */
    std::size_t countInModuleOf (const void* addressInModule) const;

    /** Where each counted static lives: its binary and offset (for a failure message). */
    std::string describe() const;

    FirstUseStatics (const FirstUseStatics&) = delete;
    FirstUseStatics& operator= (const FirstUseStatics&) = delete;

private:
    std::size_t startCount;
};
