/*
 * Counts the guarded initialisations of function-local statics that a thread starts while a
 * FirstUseStatics scope is open on it. The replaced guard entry point records into per-thread
 * storage, then forwards to the runtime. A scope remembers the thread's count at its start and
 * reports the difference, so scopes may nest, and a scope must be read and destroyed on the thread
 * that made it.
 */
#include "FirstUseStatics.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <sstream>

#include <dlfcn.h>

namespace
{
    // Per thread, without allocating: the guards met since the thread started, the first
    // of them kept.
    constexpr std::size_t keptGuards = 64;
    thread_local std::array<const void*, keptGuards> threadGuards {};
    thread_local std::size_t threadGuardCount = 0;
    thread_local int activeScopes = 0;

    using GuardAcquire = int (*) (std::int64_t*);
    // Constant-initialised at namespace scope: a guarded function-local static here would call the
    // replaced entry point again from inside itself.
    std::atomic<GuardAcquire> runtimeAcquire { nullptr };

    const void* moduleBaseOf (const void* address)
    {
        Dl_info info {};
        return ::dladdr (address, &info) != 0 ? info.dli_fbase : nullptr;
    }
}

// The runtime's entry point for a guarded initialisation, called only while the static is
// not yet initialised (the compiled code tests the guard first). Counted, then handed to
// the runtime's own.
extern "C" int __cxa_guard_acquire (std::int64_t* guard)
{
    // Threads that race here look up the same pointer, so a repeated store changes nothing.
    auto acquire = runtimeAcquire.load (std::memory_order_acquire);
    if (acquire == nullptr)
    {
        acquire = reinterpret_cast<GuardAcquire> (::dlsym (RTLD_NEXT, "__cxa_guard_acquire"));
        runtimeAcquire.store (acquire, std::memory_order_release);
    }

    if (activeScopes > 0)
    {
        // Past 64 guards the address is dropped but the count goes on.
        if (threadGuardCount < keptGuards)
            threadGuards[threadGuardCount] = guard;
        ++threadGuardCount;
    }

    return acquire (guard);
}

FirstUseStatics::FirstUseStatics() : startCount (threadGuardCount) { ++activeScopes; }
FirstUseStatics::~FirstUseStatics() { --activeScopes; }

std::size_t FirstUseStatics::count() const noexcept { return threadGuardCount - startCount; }

std::size_t FirstUseStatics::countInModuleOf (const void* addressInModule) const
{
    const void* base = moduleBaseOf (addressInModule);
    const auto end = std::min (threadGuardCount, keptGuards);
    // With startCount 60 and a count of 70, slots 60 to 63 are matched by module, and the 6 guards
    // whose addresses were not kept are added whatever their module, so a full array cannot hide
    // one.
    return (std::size_t) std::count_if (threadGuards.begin() + (std::ptrdiff_t) std::min (startCount, keptGuards),
                                        threadGuards.begin() + (std::ptrdiff_t) end,
                                        [base] (const void* guard) { return base != nullptr && moduleBaseOf (guard) == base; })
         + (threadGuardCount > keptGuards ? threadGuardCount - std::max (startCount, keptGuards) : 0);
}

std::string FirstUseStatics::describe() const
{
    std::ostringstream text;
    text << count() << " first-use static(s):";
    for (std::size_t i = std::min (startCount, keptGuards); i < std::min (threadGuardCount, keptGuards); ++i)
    {
        Dl_info info {};
        if (::dladdr (threadGuards[i], &info) != 0 && info.dli_fname != nullptr)
            text << "\n  guard at " << info.dli_fname << " + 0x" << std::hex
                 << (reinterpret_cast<std::uintptr_t> (threadGuards[i]) - reinterpret_cast<std::uintptr_t> (info.dli_fbase))
                 << std::dec << (info.dli_sname != nullptr ? std::string (" (near ") + info.dli_sname + ")" : std::string());
        else
            text << "\n  guard at " << threadGuards[i];
    }
    return text.str();
}
