#pragma once

#include <juce_osc/juce_osc.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

/** Receives OSC over UDP on a thread of its own.

    The socket is bound on every interface without address re-use: on Linux two sockets
    that both allow re-use may share a port, and one then silently takes the other's
    datagrams. Without it the bind itself says whether the port is free, so two receivers
    can never share one, whatever order they come in.

    Each datagram is read by OscDatagramParser; the messages of one that passes every
    check are handed, in order, to the callback on the receiver's thread; one that fails
    any check is dropped whole and the receiver goes on. The thread waits on the socket
    and on a wake-up pipe together, so that disconnect() stops it at once.
*/
class OscUdpReceiver
{
public:
    /** Called on the receiver's thread, never after disconnect() has returned. */
    using MessageCallback = std::function<void (const juce::OSCMessage&)>;

    OscUdpReceiver (const juce::String& threadName, MessageCallback onMessage);
    ~OscUdpReceiver();

    /** Closes the connection in force, then binds a new socket to `port` (0: the system
        picks one) and starts receiving. False, and left disconnected, for a port outside
        0..65535 or one that another socket holds. Not on the receiver's own thread. */
    bool connect (int port);

    /** Stops the thread (it returns at once from its wait) and closes the socket. Not on
        the receiver's own thread. */
    void disconnect();

    /** The port bound, or -1 while disconnected. Any thread. */
    int getBoundPort() const noexcept { return boundPort.load(); }

private:
    class ReceiverThread;

    const juce::String threadName;
    const MessageCallback onMessage;
    std::unique_ptr<ReceiverThread> thread;
    std::atomic<int> boundPort { -1 };  // written by connect and disconnect

    JUCE_DECLARE_NON_COPYABLE (OscUdpReceiver)
};
