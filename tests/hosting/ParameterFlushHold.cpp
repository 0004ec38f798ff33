#include "ParameterFlushHold.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include <dlfcn.h>
#include <pthread.h>

namespace
{
    using Increment = std::_Rb_tree_node_base* (*) (std::_Rb_tree_node_base*);
    using Wait = void (*) (std::condition_variable*, std::unique_lock<std::mutex>&);

    std::atomic<Increment> runtimeIncrement { nullptr };
    std::atomic<Wait> runtimeWait { nullptr };

    /** The C++ runtime's own definition of a function this program replaces. */
    template <typename Function>
    Function runtime (std::atomic<Function>& cached, const char* symbol)
    {
        auto function = cached.load (std::memory_order_acquire);
        if (function == nullptr)
        {
            function = reinterpret_cast<Function> (::dlsym (RTLD_NEXT, symbol));
            cached.store (function, std::memory_order_release);
        }
        return function;
    }

    // Resolved before any test runs, so that no replaced call looks its function up (and
    // allocates) on a plug-in's audio thread.
    [[maybe_unused]] const bool resolvedAtStart =
        runtime (runtimeIncrement, "_ZSt18_Rb_tree_incrementPSt18_Rb_tree_node_base") != nullptr
        && runtime (runtimeWait, "_ZNSt18condition_variable4waitERSt11unique_lockISt5mutexE") != nullptr;

    // Read by the replaced functions on any thread, from before this file's other statics
    // are constructed (the runtime walks trees during start-up) to after they are gone:
    // constant-initialised. Written by the hold's owner, the identities before arming.
    std::atomic<bool> armed { false }, releaseOnOwnersWait { false };
    std::atomic<pthread_t> owner {};
    std::atomic<const void*> heldBinary { nullptr };  // the binary's load address

    // The rest of the hold in force, under `holdMutex`.
    std::mutex holdMutex;
    std::condition_variable holdChanged;
    std::size_t treeEntries = 0;
    const void* treeToLeave = nullptr;
    bool holding = false, held = false;
    std::_Rb_tree_node_base* heldHeader = nullptr;

    /** The load address of the binary holding `address`. Never under `holdMutex`: it takes the
        dynamic loader's lock, which a thread loading a binary holds while it may walk a
        tree. */
    const void* binaryOf (const void* address)
    {
        Dl_info info {};
        return ::dladdr (address, &info) != 0 ? info.dli_fbase : nullptr;
    }

    /** The header of the tree `node` belongs to, which names the tree: the root and the
        header are each other's parent, and the header is red where the root is black. */
    std::_Rb_tree_node_base* headerOf (std::_Rb_tree_node_base* node)
    {
        while (node->_M_parent->_M_parent != node)
            node = node->_M_parent;

        return node->_M_color == std::_S_red ? node : node->_M_parent;
    }

    /** How many entries the tree of `header` has: from its leftmost entry (the header's
        left) until a step comes back to the header. On the thread walking the tree, which
        does not change it meanwhile. */
    std::size_t entriesOf (std::_Rb_tree_node_base* header)
    {
        const auto step = runtime (runtimeIncrement, "_ZSt18_Rb_tree_incrementPSt18_Rb_tree_node_base");
        std::size_t entries = 0;
        for (auto* node = header->_M_left; node != header; node = step (node))
            ++entries;

        return entries;
    }

    /** A step from `node`, taken by code at `caller`: held there when it is the first step
        of a walk through a tree of the size asked for, the first such of the armed
        binary's on a thread other than the owner's. */
    void holdAt (std::_Rb_tree_node_base* node, const void* caller)
    {
        if (::pthread_equal (::pthread_self(), owner.load()) || binaryOf (caller) != heldBinary.load())
            return;

        auto* header = headerOf (node);
        if (header->_M_left != node)
            return;

        std::unique_lock<std::mutex> lock (holdMutex);
        if (! armed.load() || held || header == treeToLeave || entriesOf (header) != treeEntries)
            return;

        held = holding = true;
        heldHeader = header;
        holdChanged.notify_all();
        holdChanged.wait (lock, [] { return ! holding; });
    }

    /** The owner, at `caller`, is about to wait. */
    void ownerWaits (const void* caller)
    {
        // The held thread waits with `holdMutex` locked: it is never the owner.
        if (! ::pthread_equal (::pthread_self(), owner.load()) || binaryOf (caller) != heldBinary.load())
            return;

        {
            const std::lock_guard<std::mutex> lock (holdMutex);
            holding = false;
        }

        holdChanged.notify_all();
    }
}

namespace std
{
    // Replaces the runtime's step through a red-black tree (std::map, std::set) for every
    // binary in the process.
    _Rb_tree_node_base* _Rb_tree_increment (_Rb_tree_node_base* node) noexcept
    {
        if (armed.load (std::memory_order_acquire))
            holdAt (node, __builtin_return_address (0));

        return runtime (runtimeIncrement, "_ZSt18_Rb_tree_incrementPSt18_Rb_tree_node_base") (node);
    }

    // Replaces the runtime's wait on a condition variable, which the framework's events
    // wait in, for every binary in the process.
    void condition_variable::wait (unique_lock<mutex>& lock)
    {
        if (releaseOnOwnersWait.load (std::memory_order_acquire))
            ownerWaits (__builtin_return_address (0));

        runtime (runtimeWait, "_ZNSt18condition_variable4waitERSt11unique_lockISt5mutexE") (this, lock);
    }
}

ParameterFlushHold::ParameterFlushHold (const void* addressInBinary, std::size_t entries, const void* tree)
{
    {
        const std::lock_guard<std::mutex> lock (holdMutex);
        treeEntries = entries;
        treeToLeave = tree;
        holding = held = false;
        heldHeader = nullptr;
    }

    owner.store (::pthread_self());
    heldBinary.store (binaryOf (addressInBinary));
    armed.store (true, std::memory_order_release);
}

ParameterFlushHold::~ParameterFlushHold()
{
    releaseOnOwnersWait.store (false);
    armed.store (false);
    release();
}

bool ParameterFlushHold::waitUntilHeld (int timeoutMs)
{
    std::unique_lock<std::mutex> lock (holdMutex);
    return holdChanged.wait_for (lock, std::chrono::milliseconds (timeoutMs), [] { return held; });
}

bool ParameterFlushHold::isHolding() const
{
    const std::lock_guard<std::mutex> lock (holdMutex);
    return holding;
}

const void* ParameterFlushHold::heldTree() const
{
    const std::lock_guard<std::mutex> lock (holdMutex);
    return heldHeader;
}

void ParameterFlushHold::releaseWhenOwnerWaitsInTheBinary()
{
    releaseOnOwnersWait.store (true, std::memory_order_release);
}

void ParameterFlushHold::release()
{
    {
        const std::lock_guard<std::mutex> lock (holdMutex);
        holding = false;
    }

    holdChanged.notify_all();
}
