#pragma once

#include <atomic>
#include <cstddef>

/** Counts heap allocations made by the calling thread while a scope is active.

    The test executables replace the global operator new and the C library's malloc,
    calloc, realloc and aligned forms (forwarding to the C library's allocator; under a
    sanitizer its allocation hook counts instead). The executable's definitions serve every
    module of the process, so allocations inside a plug-in binary the test loads count too.
    Every allocation made on a thread that has an active AllocationCounter is counted. Use
    it around calls that must not allocate (processBlock after warm-up):

        AllocationCounter counter;
        processor.processBlock (buffer, midi);
        EXPECT_EQ (counter.count(), 0u);
*/
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();

    std::size_t count() const noexcept;

    AllocationCounter (const AllocationCounter&) = delete;
    AllocationCounter& operator= (const AllocationCounter&) = delete;

private:
    std::size_t startCount;
};
