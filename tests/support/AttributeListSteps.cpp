#include "AttributeListSteps.h"

#include <juce_core/juce_core.h>

namespace
{
    thread_local std::uint64_t threadSteps = 0;
    thread_local int activeCounters = 0;

    void noteSteps (int steps) noexcept
    {
        if (activeCounters > 0 && steps > 0)
            threadSteps += (std::uint64_t) steps;
    }
}

AttributeListSteps::AttributeListSteps() : start (threadSteps) { ++activeCounters; }
AttributeListSteps::~AttributeListSteps() { --activeCounters; }
std::uint64_t AttributeListSteps::count() const noexcept { return threadSteps - start; }

// The linker's --wrap hands every call of the wrapped symbols from outside the framework's
// library to __wrap_<symbol>, and __real_<symbol> to the framework's own definition. A
// const member function takes the element as its first argument.
extern "C"
{
    int __real__ZNK4juce10XmlElement16getNumAttributesEv (const juce::XmlElement*) noexcept;
    const juce::String& __real__ZNK4juce10XmlElement16getAttributeNameEi (const juce::XmlElement*, int) noexcept;
    const juce::String& __real__ZNK4juce10XmlElement17getAttributeValueEi (const juce::XmlElement*, int) noexcept;

    int __wrap__ZNK4juce10XmlElement16getNumAttributesEv (const juce::XmlElement* element) noexcept
    {
        const int number = __real__ZNK4juce10XmlElement16getNumAttributesEv (element);
        noteSteps (number);
        return number;
    }

    // (A position beyond the last walks the whole list, which no loop over the attributes asks.)
    const juce::String& __wrap__ZNK4juce10XmlElement16getAttributeNameEi (const juce::XmlElement* element, int index) noexcept
    {
        noteSteps (index + 1);
        return __real__ZNK4juce10XmlElement16getAttributeNameEi (element, index);
    }

    const juce::String& __wrap__ZNK4juce10XmlElement17getAttributeValueEi (const juce::XmlElement* element, int index) noexcept
    {
        noteSteps (index + 1);
        return __real__ZNK4juce10XmlElement17getAttributeValueEi (element, index);
    }
}
