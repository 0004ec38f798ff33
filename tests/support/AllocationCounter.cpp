#include "AllocationCounter.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/prctl.h>

// Which allocator the test executable runs on. A sanitizer that brings its own reports
// every allocation through a hook; otherwise the C library's is wrapped here. The build
// says which (cmake/QorSanitizers.cmake): the compilers announce some sanitizers by macros
// and not others, and wrapping malloc under a sanitizer that serves free() breaks its heap.
#ifndef QOR_SANITIZER_ALLOCATOR
 #error "QOR_SANITIZER_ALLOCATOR (0 or 1) comes from the build: see cmake/QorSanitizers.cmake"
#endif

#if ! QOR_SANITIZER_ALLOCATOR && (defined (__SANITIZE_ADDRESS__) || defined (__SANITIZE_THREAD__))
 #error "The compiler runs a sanitizer with an allocator of its own, which the build did not say"
#endif

namespace
{
    // Plain thread-locals of the executable: reading them allocates nothing and takes no
    // lock, so the allocator itself may touch them.
    thread_local std::size_t threadAllocations = 0;
    thread_local std::size_t threadBytes = 0;
    thread_local int activeCounters = 0;

    inline void noteAllocation (std::size_t size) noexcept
    {
        if (activeCounters > 0)
        {
            ++threadAllocations;
            threadBytes += size;
        }
    }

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
}

#if QOR_SANITIZER_ALLOCATOR
extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*) (const volatile void*, std::size_t),
                                                         void (*) (const volatile void*));

namespace
{
    // The allocation in progress has been counted. (Volatile: the compiler takes the
    // allocation functions for ones that read no variable of ours and would drop the store.)
    thread_local volatile bool countedAlready = false;

    // The allocations the sanitizer's allocator serves pass this hook: malloc and its
    // kin, and the operator new below through malloc. ThreadSanitizer's aligned forms
    // (aligned_alloc, posix_memalign) do not, so the aligned operator new counts for itself
    // and, under that sanitizer, C code's aligned allocations go uncounted.
    const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks (
        [] (const volatile void*, std::size_t size)
        {
            if (! countedAlready)
                noteAllocation (size);
        },
        [] (const volatile void*) {});

    void* countedAllocate (std::size_t size) { return std::malloc (size == 0 ? 1 : size); }

    void* countedAlignedAllocate (std::size_t size, std::size_t align)
    {
        noteAllocation (size);
        countedAlready = true;
        void* p = std::aligned_alloc (align, size);
        countedAlready = false;
        return p;
    }
}
#else
// The C library's allocation functions, replaced for the whole process: the executable's
// definitions take precedence over the C library's for every module, so allocations made
// inside a plug-in binary the test loads (its wrapper's and the framework's HeapBlocks, its
// own operator new) are counted too. Each forwards to the C library's allocator, so
// free() and the functions not replaced here work on the same heap.
extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);

    void* malloc (std::size_t size) noexcept
    {
        noteAllocation (size);
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size) noexcept
    {
        noteAllocation (count * size);
        return __libc_calloc (count, size);
    }

    void* realloc (void* p, std::size_t size) noexcept
    {
        if (size > 0)
            noteAllocation (size);
        return __libc_realloc (p, size);
    }

    void* memalign (std::size_t alignment, std::size_t size) noexcept
    {
        noteAllocation (size);
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (std::size_t alignment, std::size_t size) noexcept
    {
        noteAllocation (size);
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** result, std::size_t alignment, std::size_t size) noexcept
    {
        if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
            return 22;  // EINVAL

        noteAllocation (size);
        void* p = __libc_memalign (alignment, size);
        if (p == nullptr)
            return 12;  // ENOMEM

        *result = p;
        return 0;
    }
}

namespace
{
    // malloc above counts these.
    void* countedAllocate (std::size_t size) { return std::malloc (size == 0 ? 1 : size); }
    void* countedAlignedAllocate (std::size_t size, std::size_t align) { return aligned_alloc (align, size); }
}
#endif

namespace
{
    void* allocateOrThrow (std::size_t size)
    {
        failIfChosen (size);

        if (auto* p = countedAllocate (size))
            return p;

        throw std::bad_alloc();
    }

    void* allocateAlignedOrThrow (std::size_t size, std::align_val_t alignment)
    {
        failIfChosen (size);

        const auto align = static_cast<std::size_t> (alignment);
        const auto rounded = ((size == 0 ? 1 : size) + align - 1) / align * align;

        if (auto* p = countedAlignedAllocate (rounded, align))
            return p;

        throw std::bad_alloc();
    }
}

AllocationCounter::AllocationCounter() : startCount (threadAllocations), startBytes (threadBytes) { ++activeCounters; }
AllocationCounter::~AllocationCounter() { --activeCounters; }
std::size_t AllocationCounter::count() const noexcept { return threadAllocations - startCount; }
std::size_t AllocationCounter::bytes() const noexcept { return threadBytes - startBytes; }

ScopedAllocationFailure::ScopedAllocationFailure (std::size_t bytes, const char* threadName)
{
    std::strncpy (failingThread, threadName, sizeof (failingThread) - 1);
    allocationFailed = false;
    failingSize.store (bytes, std::memory_order_release);
}

ScopedAllocationFailure::~ScopedAllocationFailure() { failingSize.store (SIZE_MAX); }
bool ScopedAllocationFailure::hasFailed() const noexcept { return allocationFailed.load(); }

void* operator new (std::size_t size) { return allocateOrThrow (size); }
void* operator new[] (std::size_t size) { return allocateOrThrow (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocateOrThrow (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocateOrThrow (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t a) { return allocateAlignedOrThrow (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAlignedOrThrow (size, a); }

void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
