/*
 * Turns OSC messages into optional head angles and carries copies of messages between two threads
 * for the log. The parsing functions keep no state. The queue pairs a FIFO, which hands out slot
 * indices, with a vector of preallocated messages and a count that push() raises and drain()
 * lowers.
 */
#include "OscInput.h"

#include <cmath>

float OscInput::wrapAngle (float degrees) noexcept
{
    // In double, where a float's sum with 180 and its remainder are exact: in float, a
    // remainder just below 0 plus 360 rounds up to 360 (-180.00001 would come out +180).
    double w = std::fmod ((double) degrees + 180.0, 360.0);

    // fmod keeps the sign of its first operand: -190 gives -10 here, then 350, and 170 after the
    // final subtraction.
    if (w < 0.0)
        w += 360.0;

    const auto wrapped = (float) (w - 180.0);
    return wrapped < 180.0f ? wrapped : -180.0f;  // what rounding to float may still lift to 180
}

OscInput::Angles OscInput::anglesFromMessage (const juce::OSCMessage& message)
{
    const auto address = message.getAddressPattern().toString().toLowerCase();
    const auto value = [&message] (int index) -> std::optional<float>
    {
        const auto v = message[index].getFloat32();
        if (! std::isfinite (v))
            return std::nullopt;
        return wrapAngle (v);
    };

    Angles angles;

    if (address.contains ("ypr") && message.size() == 3)
    {
        // All three types are checked before any value is read, so a mixed message sets no angle
        // rather than some.
        for (const auto& argument : message)
            if (! argument.isFloat32())
                return angles;

        angles.yaw = value (0);
        angles.pitch = value (1);
        angles.roll = value (2);
        return angles;
    }

    if (message.size() != 1 || ! message[0].isFloat32())
        return angles;

    if (address.contains ("yaw"))
        angles.yaw = value (0);
    else if (address.contains ("pitch"))
        angles.pitch = value (0);
    else if (address.contains ("roll"))
        angles.roll = value (0);

    return angles;
}

//==============================================================================
OscLogQueue::OscLogQueue()
    : oscLogQueue ((size_t) capacity, juce::OSCMessage (juce::OSCAddressPattern ("/log")))
{
}

bool OscLogQueue::push (const juce::OSCMessage& message)
{
    int start1, size1, start2, size2;
    oscLogFifo.prepareToWrite (1, start1, size1, start2, size2);

    if (size1 + size2 < 1)
        return false;

    oscLogQueue[(size_t) (size1 > 0 ? start1 : start2)] = message;
    oscLogFifo.finishedWrite (1);
    ++oscLogPending;
    return true;
}

int OscLogQueue::drain (std::vector<juce::OSCMessage>& messages)
{
    // push() publishes the slot before it raises the count, so the FIFO can briefly be ahead;
    // taking the smaller number keeps the count from going below zero.
    const int count = juce::jmin (oscLogPending.load(), oscLogFifo.getNumReady());

    if (count <= 0)
        return 0;

    int start1, size1, start2, size2;
    oscLogFifo.prepareToRead (count, start1, size1, start2, size2);

    // A read that passes the end of the ring comes in two blocks: 10 messages from slot 1020 are
    // slots 1020 to 1023, then 0 to 5.
    for (int i = 0; i < size1; ++i)
        messages.push_back (oscLogQueue[(size_t) (start1 + i)]);
    for (int i = 0; i < size2; ++i)
        messages.push_back (oscLogQueue[(size_t) (start2 + i)]);

    const int taken = size1 + size2;
    oscLogFifo.finishedRead (taken);
    oscLogPending -= taken;
    return taken;
}
