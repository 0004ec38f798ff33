#pragma once

// Runs the JUCE message loop of the test's (main) thread for a while, so that async
// updates, timers and menu callbacks are delivered. The framework's
// MessageManager::runDispatchLoopUntil needs JUCE_MODAL_LOOPS_PERMITTED, which the suite's
// JUCE library does not set; this calls the same per-message step the loop uses.

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>
#include <thread>

namespace juce
{
    // Defined in juce_events (native messaging); declared there only inside a .cpp.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace MessagePump
{
    inline void pumpMessages (int milliseconds)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

        while (juce::Time::getMillisecondCounter() < end)
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);
    }

    /** Pumps until `condition` holds or `timeoutMs` has passed; returns the condition. */
    template <typename Condition>
    bool pumpUntil (Condition condition, int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (! condition() && juce::Time::getMillisecondCounter() < end)
            pumpMessages (5);

        return condition();
    }

    /** As a host may: destroys `owned` on a thread of its own once `started` is signalled
        (by a message-thread callback under way), then signals `destroyed`; meanwhile this
        (the message) thread delivers messages, so that the callback runs. Returns when
        the object is gone, or after some 30 s. */
    template <typename Owned>
    void destroyOnAHostThreadWhilePumping (std::unique_ptr<Owned>& owned, juce::WaitableEvent& started,
                                           juce::WaitableEvent& destroyed)
    {
        std::atomic<bool> gone { false };
        std::thread host ([&]
        {
            started.wait (20000);
            owned.reset();
            destroyed.signal();
            gone = true;
        });

        pumpUntil ([&] { return gone.load(); }, 30000);
        host.join();
    }
}
