#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <mutex>

/** The way from the message thread back into a processor that a host may destroy on a
    thread of its own.

    A timer's callback or a posted message runs on the message thread, while hosts destroy
    plug-ins elsewhere (the LV2 wrapper on the host's thread while its own message thread
    runs the timers), and juce::Timer::stopTimer() does not wait for a callback already
    under way. So the processor runs its message-thread work through call(), and its
    destructor first calls detach(): no call starts after that, and detach() waits for one
    in progress, which may be long, since a call notifies listeners that do what they like
    (a host restarts its component, and may call back into the processor). A call made
    from within a call on the same thread passes straight through.

    Such a listener may also wait in the host for a lock that the host holds while it
    calls the processor on a thread of its own (an engine lock held across setActive and
    taken in restartComponent). Work on a host's thread therefore goes through tryCall(),
    which never waits for a call under way and leaves the work to the message thread.

    The link is shared: posted messages hold it, and so does the timer machinery, which
    may be about to enter the timer's callback when the processor goes, and so does every
    call while it runs, since its work may end in the owner's destruction (a host that
    lets go of the plug-in from the listener it notifies). The last reference therefore
    deletes it on the message thread (or with the message queue, once no loop runs), never
    while a callback can still reach it.
*/
class MessageThreadLink : private juce::Timer
{
public:
    /** A new link, attached. */
    static std::shared_ptr<MessageThreadLink> create();

    /** Runs `work` every `intervalMs` on the message thread, through call(). The owner's
        constructor, once the owner is complete. */
    void startTimer (int intervalMs, std::function<void()> work);

    /** Runs `fn` unless the owner has been detached; false if it did not run. While `fn`
        runs, the owner's destructor waits in detach(). Meant for the message thread: on
        another thread a call waits for one in progress, which may itself be waiting for
        the host (see tryCall()). */
    template <typename Function>
    bool call (Function&& fn)
    {
        // Declared before the guard, so that the lock is released before the link can go.
        const auto keepAlive = self.lock();
        if (keepAlive == nullptr)
            return false;  // the owner has let go of the link: it is detached

        const std::lock_guard<std::recursive_mutex> guard (lock);
        return runAttached (fn);
    }

    /** Runs `fn` as call() does, unless a call is under way on another thread, which it
        does not wait for; false if it did not run. A host's thread: work it leaves undone
        must be work the message thread does as well. */
    template <typename Function>
    bool tryCall (Function&& fn)
    {
        const auto keepAlive = self.lock();
        if (keepAlive == nullptr)
            return false;

        const std::unique_lock<std::recursive_mutex> guard (lock, std::try_to_lock);
        return guard.owns_lock() && runAttached (fn);
    }

    /** The owner's destructor, before anything else: stops the timer, waits for a call in
        progress on another thread, and lets no call run after it returns. */
    void detach();

private:
    MessageThreadLink() = default;
    ~MessageThreadLink() override;

    /** Under lock. */
    template <typename Function>
    bool runAttached (Function& fn)
    {
        if (! attached)
            return false;

        fn();
        return true;
    }

    void timerCallback() override;
    static void deleteOnMessageThread (MessageThreadLink* link);

    std::recursive_mutex lock;
    bool attached = true;                // under lock
    std::function<void()> periodicWork;  // set before the timer starts
    std::weak_ptr<MessageThreadLink> self;  // set by create(), never written again

    JUCE_DECLARE_NON_COPYABLE (MessageThreadLink)
};
