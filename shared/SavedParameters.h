#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** A saved state's root: its parameter children, left as the parameter tree reads them,
    and a look at its attributes that costs one pass, however many a crafted state holds.

    The framework's parameter tree restores a parameter from a child of the root whose "id"
    names it, whatever the child's tag, and from the last such child when several name the
    same parameter; what it restores is saved again. The plug-ins' own restore steps read
    PARAM children only. So a restored root keeps one PARAM per parameter it names, the one
    the tree would take, and nothing else: a parameter given twice cannot restore one value
    and show another to a check that read the first, and an unknown or id-less child is not
    carried from save to save.
*/
namespace SavedParameters
{
    /** Leaves among `root`'s children only PARAM elements whose attribute "id" (the first
        so named; "base64:id" is another name) `isKnown` accepts, one per id: of several
        with the same id the last, in its own place. The kept elements are the ones the state held, in the order
        they stood; all others are deleted. One pass over the children, however many. */
    void keepOnePerKnownId (juce::XmlElement& root, const std::function<bool (const juce::String&)>& isKnown);

    /** Whether `element` has an attribute whose name equals `name` with letter case
        ignored. One pass over the attributes, however many: the element only hands them
        out by position, and each such question walks its list from the start. */
    bool hasAttributeIgnoringCase (const juce::XmlElement& element, juce::StringRef name);
}
