// The link from the message thread back into an owner that a host may destroy anywhere,
// even from within the link's own call: hosts let go of a plug-in from the listeners its
// reports notify, and call it on threads of their own while its message thread waits.
#include "MessageThreadLink.h"
#include "MessagePump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace
{
    /** Owns a link as the processors do: detached first thing in the destructor. */
    struct Owner
    {
        ~Owner() { link->detach(); }

        std::shared_ptr<MessageThreadLink> link = MessageThreadLink::create();
    };

    /** What work that destroys its owner saw. The work reads nothing of its own closure
        once the owner has gone, since the closure may go with the link. */
    struct Destruction
    {
        Owner* owner = nullptr;
        std::weak_ptr<MessageThreadLink> watched;
        std::atomic<int> runs { 0 };
        std::atomic<bool> linkLivedOn { false };

        static void destroyOwner (Destruction& d)
        {
            if (d.runs.fetch_add (1) > 0)
                return;

            delete d.owner;
            d.linkLivedOn = ! d.watched.expired();
        }
    };
}

TEST (MessageThreadLink, ThreadWorkThatEndsInTheOwnersDestructionKeepsTheLinkUntilTheCallReturns)
{
    // The owner's reference may be the last: the call's own lock, and the timer's work,
    // must outlive the work all the same, wherever the work ran.
    enum class Way { timerOnTheMessageThread, callOnTheMessageThread, callOnAHostThread, tryCallOnAHostThread };
    const std::pair<Way, const char*> ways[] = {
        { Way::timerOnTheMessageThread, "the timer's work on the message thread" },
        { Way::callOnTheMessageThread, "a call on the message thread" },
        { Way::callOnAHostThread, "a call on a host's thread" },
        { Way::tryCallOnAHostThread, "a tryCall on a host's thread" },
    };

    for (const auto& [way, what] : ways)
    {
        SCOPED_TRACE (what);
        Destruction d;
        d.owner = new Owner();
        d.watched = d.owner->link;
        auto* const link = d.owner->link.get();
        const auto work = [context = &d] { Destruction::destroyOwner (*context); };
        bool ran = false;

        switch (way)
        {
            case Way::timerOnTheMessageThread:
                link->startTimer (1, work);
                MessagePump::pumpUntil ([&] { return d.runs.load() > 0; }, 10000);
                ran = d.runs.load() > 0;
                break;
            case Way::callOnTheMessageThread:
                ran = link->call (work);
                break;
            case Way::callOnAHostThread:
                std::thread ([&] { ran = link->call (work); }).join();
                break;
            case Way::tryCallOnAHostThread:
                std::thread ([&] { ran = link->tryCall (work); }).join();
                break;
        }

        EXPECT_TRUE (ran);
        EXPECT_EQ (d.runs.load(), 1);
        EXPECT_TRUE (d.linkLivedOn.load()) << "the link went while its call was still under way";

        // And it goes once the call is over, on the message thread.
        MessagePump::pumpMessages (20);
        EXPECT_TRUE (d.watched.expired());
        EXPECT_EQ (d.runs.load(), 1) << "work ran after its owner went";
    }
}

TEST (MessageThreadLink, ThreadTryCallNeverWaitsForACallUnderWayOnAnotherThread)
{
    // A call under way may be waiting for a lock the host holds while it calls in on its
    // own thread: tryCall leaves its work undone rather than wait. Otherwise it runs.
    Owner owner;
    int runs = 0;
    const auto count = [&] { ++runs; };

    EXPECT_TRUE (owner.link->tryCall (count)) << "with no call under way";
    EXPECT_TRUE (owner.link->call ([&] { EXPECT_TRUE (owner.link->tryCall (count)); })) << "within a call on the same thread";
    EXPECT_EQ (runs, 2);

    std::atomic<bool> returned { false }, hostRan { true };
    juce::WaitableEvent hostReturned;
    std::thread host;
    owner.link->call ([&]
    {
        host = std::thread ([&]
        {
            hostRan = owner.link->tryCall (count);
            returned = true;
            hostReturned.signal();
        });

        // Ample time for a host thread that does not wait; one that waits returns only
        // once this call is over.
        hostReturned.wait (10000);
        EXPECT_TRUE (returned.load()) << "the host's thread waited for the call under way";
    });
    host.join();
    EXPECT_FALSE (hostRan.load()) << "the host's work ran though a call was under way when it asked";
    EXPECT_EQ (runs, 2);
}
