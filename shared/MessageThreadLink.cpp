#include "MessageThreadLink.h"

std::shared_ptr<MessageThreadLink> MessageThreadLink::create()
{
    std::shared_ptr<MessageThreadLink> link (new MessageThreadLink(), &deleteOnMessageThread);
    link->self = link;
    return link;
}

MessageThreadLink::~MessageThreadLink()
{
    stopTimer();
}

void MessageThreadLink::startTimer (int intervalMs, std::function<void()> work)
{
    periodicWork = std::move (work);
    juce::Timer::startTimer (intervalMs);  // the timer's lock orders the line above before any callback
}

void MessageThreadLink::detach()
{
    // After stopTimer() the timer is not picked again, but a callback already picked may
    // still be on its way in: the lock and the flag turn it away.
    stopTimer();
    const std::lock_guard<std::recursive_mutex> guard (lock);
    attached = false;
}

void MessageThreadLink::timerCallback()
{
    call (periodicWork);
}

void MessageThreadLink::deleteOnMessageThread (MessageThreadLink* link)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        delete link;
        return;
    }

    // The message holds the last reference: the link goes when the message thread has
    // delivered it, after any timer callback already picked, or when the queue is
    // discarded without a loop to deliver it. A message that cannot be posted (no message
    // manager, or its loop is quitting) lets go of it here, at once.
    try
    {
        std::shared_ptr<MessageThreadLink> last (link, [] (MessageThreadLink* l) { delete l; });
        juce::MessageManager::callAsync ([last = std::move (last)] {});
    }
    catch (...) {}  // no memory for the message: the link went with it, here
}
