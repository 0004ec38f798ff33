// The link from the message thread back into an owner that a host may destroy anywhere,
// even from within the link's own call: hosts let go of a plug-in from the listeners its
// reports notify.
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
    enum class Way { timerOnTheMessageThread, callOnTheMessageThread, callOnAHostThread };
    const std::pair<Way, const char*> ways[] = {
        { Way::timerOnTheMessageThread, "the timer's work on the message thread" },
        { Way::callOnTheMessageThread, "a call on the message thread" },
        { Way::callOnAHostThread, "a call on a host's thread" },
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
