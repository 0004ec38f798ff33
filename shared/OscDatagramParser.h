#pragma once

#include <juce_osc/juce_osc.h>

#include <cstddef>
#include <vector>

/** Reads one OSC 1.0 datagram as it came off the network, where anyone who can reach the
    port may have written it.

    A message is an address, a type tag string and its arguments; the types taken are the
    ones our receivers have always accepted: int32 'i', float32 'f', string 's', blob 'b'
    and RGBA colour 'r'. A bundle is "#bundle", an 8-byte time tag (not used: every
    message applies as it arrives) and elements, each a size and a message or bundle.

    Every size is checked against what is left of the datagram or of the enclosing bundle
    element before anything is read; strings must end in a zero inside it and be padded
    with zeros to a multiple of 4; a message must fill its element exactly; an address is
    '/' followed by printable ASCII other than space and '#'; bundles nest at most
    maxBundleDepth deep. Anything else fails the whole datagram: nothing of it is handed on.
    The work is linear in the datagram's size and never recursive beyond maxBundleDepth.
*/
struct OscDatagramParser
{
    /** Bundles inside bundles: the outermost bundle is depth 1. */
    static constexpr int maxBundleDepth = 8;

    /** On success appends the datagram's messages to `messages` (bundles opened in place,
        in the order they were written) and returns true. On failure returns false and
        leaves `messages` as it was. */
    static bool parse (const void* data, size_t size, std::vector<juce::OSCMessage>& messages);
};
