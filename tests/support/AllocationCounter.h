#pragma once

#include <atomic>
#include <cstddef>

/** Counts heap allocations made by the calling thread while a scope is active.

    The test executables replace the global operator new and the C library's malloc,
    calloc, realloc and aligned forms (forwarding to the C library's allocator; under a
    sanitizer that serves the allocations itself, as the build's QOR_SANITIZER_ALLOCATOR
    says, its allocation hook counts instead). The executable's definitions serve every
    module of the process, so allocations inside a plug-in binary the test loads count too.
    Every allocation made on a thread that has an active AllocationCounter is counted. Use
    it around calls that must not allocate (processBlock after warm-up):

        AllocationCounter counter;
        processor.processBlock (buffer, midi);
        EXPECT_EQ (counter.count(), 0u);

    bytes() tells how much those allocations asked for in all, for work whose memory must
    stay within a bound.
*/
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();

    std::size_t count() const noexcept;
    std::size_t bytes() const noexcept;

    AllocationCounter (const AllocationCounter&) = delete;
    AllocationCounter& operator= (const AllocationCounter&) = delete;

private:
    std::size_t startCount, startBytes;
};

/** Makes one allocation fail as when memory runs out: the first allocation through
    operator new of at least `bytes`, made from now on by the thread named `threadName`
    (as the thread set it, at most 15 characters), throws std::bad_alloc. Any later one
    succeeds again, as after the memory of what failed is given back.
*/
class ScopedAllocationFailure
{
public:
    ScopedAllocationFailure (std::size_t bytes, const char* threadName);
    ~ScopedAllocationFailure();

    /** Whether the allocation has failed. */
    bool hasFailed() const noexcept;

    ScopedAllocationFailure (const ScopedAllocationFailure&) = delete;
    ScopedAllocationFailure& operator= (const ScopedAllocationFailure&) = delete;
};
