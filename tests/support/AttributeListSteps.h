#pragma once

#include <cstdint>

/** Counts the steps the framework takes through XML elements' attribute lists for the
    questions the calling thread asks of them by position (getAttributeName,
    getAttributeValue) or for their number (getNumAttributes), while a scope is active.

    An element keeps its attributes in a singly linked list, and each of these questions
    walks it from the start: the attribute at position i costs i + 1 steps, the number as
    many steps as there are attributes. A loop over n attributes by position thus costs
    steps growing with n squared, while one pass costs about n. The count is the same on
    any machine, however loaded.

    The test executables are linked with these three calls wrapped (tests/CMakeLists.txt),
    so every call from outside the framework's own code is seen: the tests', the suite's
    and the plug-ins' compiled for testing. Calls the framework makes internally are not.
*/
class AttributeListSteps
{
public:
    AttributeListSteps();
    ~AttributeListSteps();

    std::uint64_t count() const noexcept;

    AttributeListSteps (const AttributeListSteps&) = delete;
    AttributeListSteps& operator= (const AttributeListSteps&) = delete;

private:
    std::uint64_t start;
};
