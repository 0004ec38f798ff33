#pragma once

#include <juce_osc/juce_osc.h>

#include <atomic>
#include <optional>
#include <vector>

/** How FieldTurn reads head orientation from OSC messages.

    The address is searched for a word anywhere in it, letter case ignored:
    - "ypr" with exactly three float32 arguments sets yaw, pitch and roll;
    - otherwise exactly one float32 argument goes to "yaw", else "pitch", else "roll",
      whichever the address names first in that order.
    Anything else (int32 arguments, other counts, other addresses) sets nothing. Values
    are wrapped into [-180, 180); a NaN or infinite value sets nothing for its angle.
*/
namespace OscInput
{
    struct Angles
    {
        std::optional<float> yaw, pitch, roll;
    };

    /** w = fmod(v + 180, 360), plus 360 if negative, minus 180, always in [-180, 180):
        180 and 540 give -180, 359.5 gives -0.5, -180.00001 gives 179.99998. */
    float wrapAngle (float degrees) noexcept;

    Angles anglesFromMessage (const juce::OSCMessage& message);
}

//==============================================================================
/** The queue that hands received OSC messages from the receiver thread to the editor's
    log: 1024 slots (1023 can wait), one writer and one reader. A slot is written before
    the pending count is raised; the reader never takes more than the FIFO holds ready. */
class OscLogQueue
{
public:
    static constexpr int capacity = 1024;

    OscLogQueue();

    /** Receiver thread. Copies the message into the next free slot; false (not logged)
        when the queue is full. */
    bool push (const juce::OSCMessage& message);

    /** Message thread. Moves the waiting messages, in arrival order, to the end of
        `messages`; returns how many. */
    int drain (std::vector<juce::OSCMessage>& messages);

    int getNumPending() const noexcept { return oscLogPending.load(); }

private:
    juce::AbstractFifo oscLogFifo { capacity };
    std::vector<juce::OSCMessage> oscLogQueue;
    std::atomic<int> oscLogPending { 0 };  // raised by the writer, lowered by the reader
};
