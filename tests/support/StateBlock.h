#pragma once

#include <juce_core/juce_core.h>

#include <string>

/** A plug-in state block as the framework writes one (copyXmlToBinary): "VC2!", the text's
    length, the text; here from any text, so that tests and benchmarks can hand a restore
    what no XmlElement would write. */
inline juce::MemoryBlock stateBlock (const std::string& text)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) text.size());
    out.write (text.data(), text.size());
    return out.getMemoryBlock();
}
