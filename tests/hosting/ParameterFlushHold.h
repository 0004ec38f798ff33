#pragma once

#include <cstddef>

/** Holds a loaded plug-in binary's own message thread in the middle of its parameter
    tree's flush, for tests of what a host may do meanwhile on a thread of its own (destroy
    the instance).

    Inside a binary built with the framework's wrappers the plug-in runs a message thread of
    its own on Linux, where each parameter tree (juce::AudioProcessorValueTreeState) writes
    the parameters' values into its tree from a timer every 50 to 500 ms, walking its table
    of parameters, a std::map with an entry per parameter. Each step of such a walk calls
    std::_Rb_tree_increment, which the binary takes from the C++ runtime it shares with this
    test program. The program replaces that function (forwarding to the runtime's): while a
    hold is armed, the first thread other than the hold's owner (the thread that made it) to
    take the first step through a tree of the given size from code of the binary stops there
    until released. (The message thread cannot be told by its name: the framework's name
    for it is longer than the system keeps, so the thread goes unnamed.)

    A host that destroys the instance meanwhile must wait until the message thread is
    between two messages. When the owner is that host it would wait for ever on the held
    thread, so releaseWhenOwnerWaitsInTheBinary() lets the held thread go the moment the
    owner waits inside the binary (std::condition_variable::wait, which the program replaces
    too): once the held thread is released, the flush it was in finishes before the host's
    wait can end. A destruction that returns with the thread still held went on without it.

    One hold at a time; every call but the held thread's on the owner's thread. */
class ParameterFlushHold
{
public:
    /** Arms a hold for the binary that holds `addressInBinary`, on a walk of a tree of
        `entries` entries (as many as the plug-in has parameters). A walk of `treeToLeave`
        (a tree's identity, as heldTree() gives it) is never held: the flush of another
        instance of the same binary, whose tree a hold of its own made known. */
    ParameterFlushHold (const void* addressInBinary, std::size_t entries, const void* treeToLeave = nullptr);

    /** Disarms, and releases a thread still held. */
    ~ParameterFlushHold();

    /** Waits until a thread is held, at most `timeoutMs` by the clock; whether one is (or
        was, and has been released since). */
    bool waitUntilHeld (int timeoutMs);

    /** Whether a thread is held now. */
    bool isHolding() const;

    /** The tree whose walk was held (the address of its header), or nullptr. */
    const void* heldTree() const;

    /** From now on a wait of the owner's inside the binary, while a thread is held,
        releases the held thread first. */
    void releaseWhenOwnerWaitsInTheBinary();

    /** Lets the held thread go on; no other is held after it. */
    void release();

    ParameterFlushHold (const ParameterFlushHold&) = delete;
    ParameterFlushHold& operator= (const ParameterFlushHold&) = delete;
};
