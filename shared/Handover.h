#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

/** Hands objects built on other threads to the audio thread, without locks or frees on
    the audio thread.

    Publishers (message thread, worker threads) build an object completely and publish()
    it; the audio thread calls acquire() at the start of a block and gets the newest
    published object, which it may use until its next acquire(). The audio thread never
    waits, allocates or frees: every object stays owned here, and objects older than the
    one the audio thread has taken are freed on the publishers' side (at the next publish
    or collectGarbage, and in the destructor).

    One consumer thread; any number of publishers (serialised by a mutex that the audio
    thread never takes).
*/
template <typename T>
class Handover
{
public:
    Handover() = default;
    Handover (const Handover&) = delete;
    Handover& operator= (const Handover&) = delete;

    /** Any thread but the consumer's. */
    void publish (std::unique_ptr<T> object)
    {
        const std::lock_guard<std::mutex> guard (publishLock);
        auto node = std::make_unique<Node>();
        node->sequence = ++lastSequence;
        node->value = std::move (object);
        pending.store (node.get(), std::memory_order_seq_cst);
        owned.push_back (std::move (node));
        collectLocked();
    }

    /** Consumer thread: the newest published object (nullptr before the first publish).
        Lock-free, wait-free, no allocation. */
    T* acquire() noexcept
    {
        if (auto* node = pending.load (std::memory_order_seq_cst))
        {
            inUse.store (node, std::memory_order_seq_cst);
            auto* expected = node;
            pending.compare_exchange_strong (expected, nullptr, std::memory_order_seq_cst);
        }

        auto* current = inUse.load (std::memory_order_relaxed);
        return current != nullptr ? current->value.get() : nullptr;
    }

    /** Consumer thread: the object the last acquire() returned, without taking a newer one. */
    T* current() const noexcept
    {
        auto* node = inUse.load (std::memory_order_relaxed);
        return node != nullptr ? node->value.get() : nullptr;
    }

    /** Any thread but the consumer's: frees objects the consumer can no longer reach. */
    void collectGarbage()
    {
        const std::lock_guard<std::mutex> guard (publishLock);
        collectLocked();
    }

private:
    struct Node
    {
        std::uint64_t sequence = 0;
        std::unique_ptr<T> value;
    };

    void collectLocked()
    {
        // The consumer only ever moves to newer objects, and never to one older than what
        // it has already stored in inUse, so everything older than inUse is unreachable.
        auto* used = inUse.load (std::memory_order_seq_cst);

        if (used == nullptr)
            return;

        const auto threshold = used->sequence;
        std::vector<std::unique_ptr<Node>> keep;

        for (auto& node : owned)
            if (node->sequence >= threshold)
                keep.push_back (std::move (node));

        owned.swap (keep);
    }

    std::mutex publishLock;
    std::vector<std::unique_ptr<Node>> owned;  // publishers' side, under publishLock
    std::uint64_t lastSequence = 0;            // publishers' side, under publishLock
    std::atomic<Node*> pending { nullptr };    // written by publishers, taken by the consumer
    std::atomic<Node*> inUse { nullptr };      // written by the consumer
};
