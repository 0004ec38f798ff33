#pragma once

#include <atomic>
#include <cstddef>

/** Counts heap allocations made by the calling thread while a scope is active.

    The test executables replace the global operator new; every allocation made on a
    thread that has an active AllocationCounter is counted. Use it around calls that must
    not allocate (processBlock after warm-up):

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
