#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

// The C library's allocator is counted too (the framework's buffers use malloc), in bytes
// only, so that count() keeps meaning the allocations made through new. The sanitizers
// put an allocator of their own in its place; there only new is counted.
#if defined (__SANITIZE_ADDRESS__) || defined (__SANITIZE_THREAD__)
 #define QOR_COUNT_MALLOC 0
#else
 #define QOR_COUNT_MALLOC 1
#endif

namespace
{
    thread_local std::size_t threadAllocations = 0;
    thread_local std::size_t threadBytes = 0;
    thread_local int activeCounters = 0;

    void* countedAllocate (std::size_t size)
    {
        if (activeCounters > 0)
        {
            ++threadAllocations;
            threadBytes += QOR_COUNT_MALLOC ? 0 : size;  // else counted by malloc
        }

        if (auto* p = std::malloc (size == 0 ? 1 : size))
            return p;

        throw std::bad_alloc();
    }

    void* countedAlignedAllocate (std::size_t size, std::align_val_t alignment)
    {
        if (activeCounters > 0)
        {
            ++threadAllocations;
            threadBytes += size;
        }

        const auto align = static_cast<std::size_t> (alignment);
        const auto rounded = ((size == 0 ? 1 : size) + align - 1) / align * align;

        if (auto* p = std::aligned_alloc (align, rounded))
            return p;

        throw std::bad_alloc();
    }
}

#if QOR_COUNT_MALLOC
extern "C"
{
    void* __libc_malloc (std::size_t) noexcept;
    void* __libc_calloc (std::size_t, std::size_t) noexcept;
    void* __libc_realloc (void*, std::size_t) noexcept;

    void* malloc (std::size_t size) noexcept
    {
        if (activeCounters > 0)
            threadBytes += size;
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size) noexcept
    {
        if (activeCounters > 0)
            threadBytes += count * size;
        return __libc_calloc (count, size);
    }

    void* realloc (void* p, std::size_t size) noexcept
    {
        if (activeCounters > 0)
            threadBytes += size;
        return __libc_realloc (p, size);
    }
}
#endif

AllocationCounter::AllocationCounter() : startCount (threadAllocations), startBytes (threadBytes) { ++activeCounters; }
AllocationCounter::~AllocationCounter() { --activeCounters; }
std::size_t AllocationCounter::count() const noexcept { return threadAllocations - startCount; }
std::size_t AllocationCounter::bytes() const noexcept { return threadBytes - startBytes; }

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
