/*
 * Runs one receive loop per connection. connect() builds a ReceiverThread, which owns the socket
 * and, outside Windows, the pipe, and keeps it only once the bind has succeeded and the thread has
 * been started; run() then reads datagrams, has them parsed and calls the owner's callback.
 * disconnect() destroys that object, whose destructor waits for the thread to end before its
 * descriptors close.
 */
#include "OscUdpReceiver.h"

#include "OscDatagramParser.h"

#include <cerrno>

#if ! JUCE_WINDOWS
 #include <fcntl.h>
 #include <poll.h>
 #include <sys/socket.h>
 #include <unistd.h>
#endif

//==============================================================================
class OscUdpReceiver::ReceiverThread : public juce::Thread
{
public:
    ReceiverThread (const juce::String& name, const MessageCallback& callback)
        : juce::Thread (name), onMessage (callback)
    {
    }

    ~ReceiverThread() override
    {
        // Comes first because run() polls wakeUp[0]: a descriptor closed under it could be handed
        // out again by the system for something else.
        stop();
       #if ! JUCE_WINDOWS
        for (const int fd : wakeUp)
            if (fd >= 0)
                ::close (fd);
       #endif
    }

    /** Binds without address re-use and starts the thread; false if the bind fails. */
    bool start (int port)
    {
        if (! socket.setEnablePortReuse (false) || ! socket.bindToPort (port))
            return false;

       #if ! JUCE_WINDOWS
        // Made before the thread starts, since run() reads wakeUp without a lock.
        if (::pipe (wakeUp) != 0)
            return false;

        for (const int fd : wakeUp)
            ::fcntl (fd, F_SETFD, FD_CLOEXEC);
       #endif

        startThread();
        return true;
    }

    void stop()
    {
        signalThreadShouldExit();

       #if ! JUCE_WINDOWS
        // Still -1 when start() failed before the pipe was made; the destructor comes through here
        // then as well.
        if (wakeUp[1] >= 0)
        {
            const char byte = 0;
            [[maybe_unused]] const auto written = ::write (wakeUp[1], &byte, 1);
        }
       #endif

        stopThread (-1);  // it returns from its wait at once (within 50 ms where there is no pipe)
    }

    int getBoundPort() const noexcept { return socket.getBoundPort(); }

private:
    void run() override
    {
        while (! threadShouldExit())
        {
           #if JUCE_WINDOWS
            const int ready = socket.waitUntilReady (true, 50);

            if (ready < 0)
                return;

            if (ready == 0)
                continue;

            const int size = socket.read (buffer.data(), (int) buffer.size(), false);
           #else
            pollfd waits[2] = { { socket.getRawSocketHandle(), POLLIN, 0 }, { wakeUp[0], POLLIN, 0 } };

            if (::poll (waits, 2, -1) < 0)
            {
                if (errno == EINTR)
                    continue;

                return;
            }

            // Checked ahead of the socket, so a steady stream of datagrams cannot delay a stop.
            if (waits[1].revents != 0 || threadShouldExit())
                return;

            if (waits[0].revents == 0)
                continue;

            // Must not block: a datagram that poll announced can be gone by now, and a thread
            // stuck in recv would not notice the pipe.
            const auto size = ::recv (socket.getRawSocketHandle(), buffer.data(), buffer.size(), MSG_DONTWAIT);
           #endif

            if (size < 0)
                continue;  // nothing there after all, or an error the next wait reports again

            messages.clear();

            if (OscDatagramParser::parse (buffer.data(), (size_t) size, messages))
                for (const auto& message : messages)
                    onMessage (message);
        }
    }

    // Refers to the owner's member, so the thread must end before the OscUdpReceiver does.
    const MessageCallback& onMessage;
    juce::DatagramSocket socket { false };
    std::vector<char> buffer = std::vector<char> (65536);  // more than a UDP datagram can hold
    std::vector<juce::OSCMessage> messages;
   #if ! JUCE_WINDOWS
    int wakeUp[2] = { -1, -1 };  // a byte written to [1] ends the receiver's wait
   #endif
};

//==============================================================================
OscUdpReceiver::OscUdpReceiver (const juce::String& name, MessageCallback callback)
    : threadName (name), onMessage (std::move (callback))
{
}

OscUdpReceiver::~OscUdpReceiver()
{
    disconnect();
}

bool OscUdpReceiver::connect (int port)
{
    // Comes before the port check so that a refused port also leaves nothing connected, and frees
    // the old port in case the same one is asked for again.
    disconnect();

    if (port < 0 || port > 65535)
        return false;

    auto newThread = std::make_unique<ReceiverThread> (threadName, onMessage);

    if (! newThread->start (port))
        return false;

    thread = std::move (newThread);
    boundPort = thread->getBoundPort();
    return true;
}

void OscUdpReceiver::disconnect()
{
    boundPort = -1;
    thread.reset();  // stops the thread before the socket closes
}
