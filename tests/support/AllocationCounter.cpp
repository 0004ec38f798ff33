#include "AllocationCounter.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/prctl.h>

namespace
{
    thread_local std::size_t threadAllocations = 0;
    thread_local int activeCounters = 0;

    // The allocation ScopedAllocationFailure makes fail: its least size (none while
    // SIZE_MAX) and its thread's name, written before the size is published.
    std::atomic<std::size_t> failingSize { SIZE_MAX };
    char failingThread[16] = {};
    std::atomic<bool> allocationFailed { false };

    void failIfChosen (std::size_t size)
    {
        auto chosen = failingSize.load (std::memory_order_acquire);

        if (size < chosen || chosen == SIZE_MAX)
            return;

        char name[16] = {};
        if (prctl (PR_GET_NAME, name) != 0 || std::strncmp (name, failingThread, sizeof (name)) != 0)
            return;

        // One failure: the thread that takes the choice back throws.
        if (failingSize.compare_exchange_strong (chosen, SIZE_MAX))
        {
            allocationFailed = true;
            throw std::bad_alloc();
        }
    }

    void* countedAllocate (std::size_t size)
    {
        if (activeCounters > 0)
            ++threadAllocations;

        failIfChosen (size);

        if (auto* p = std::malloc (size == 0 ? 1 : size))
            return p;

        throw std::bad_alloc();
    }

    void* countedAlignedAllocate (std::size_t size, std::align_val_t alignment)
    {
        if (activeCounters > 0)
            ++threadAllocations;

        failIfChosen (size);

        const auto align = static_cast<std::size_t> (alignment);
        const auto rounded = ((size == 0 ? 1 : size) + align - 1) / align * align;

        if (auto* p = std::aligned_alloc (align, rounded))
            return p;

        throw std::bad_alloc();
    }
}

AllocationCounter::AllocationCounter() : startCount (threadAllocations) { ++activeCounters; }
AllocationCounter::~AllocationCounter() { --activeCounters; }
std::size_t AllocationCounter::count() const noexcept { return threadAllocations - startCount; }

ScopedAllocationFailure::ScopedAllocationFailure (std::size_t bytes, const char* threadName)
{
    std::strncpy (failingThread, threadName, sizeof (failingThread) - 1);
    allocationFailed = false;
    failingSize.store (bytes, std::memory_order_release);
}

ScopedAllocationFailure::~ScopedAllocationFailure() { failingSize.store (SIZE_MAX); }
bool ScopedAllocationFailure::hasFailed() const noexcept { return allocationFailed.load(); }

void* operator new (std::size_t size) { return countedAllocate (size); }
void* operator new[] (std::size_t size) { return countedAllocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return countedAllocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return countedAllocate (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t a) { return countedAlignedAllocate (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return countedAlignedAllocate (size, a); }

void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
