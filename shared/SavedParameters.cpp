#include "SavedParameters.h"

#include <memory>
#include <unordered_map>
#include <vector>

void SavedParameters::keepOnePerKnownId (juce::XmlElement& root, const std::function<bool (const juce::String&)>& isKnown)
{
    std::vector<std::unique_ptr<juce::XmlElement>> kept;
    std::unordered_map<juce::String, std::size_t> placeOfId;

    // The children form a singly linked list: one is removed in constant time from its
    // front only (removing one further in walks to it from the start), and put back in
    // constant time at its front only. So every child is taken off the front, and the kept
    // ones go back front first in reverse.
    while (auto* first = root.getFirstChildElement())
    {
        root.removeChildElement (first, false);
        std::unique_ptr<juce::XmlElement> child (first);

        if (child->getTagName() != "PARAM")
            continue;

        const auto id = child->getStringAttribute ("id");

        if (! isKnown (id))
            continue;

        const auto [place, isFirstWithId] = placeOfId.try_emplace (id, kept.size());

        if (! isFirstWithId)
        {
            kept[place->second].reset();
            place->second = kept.size();
        }

        kept.push_back (std::move (child));
    }

    for (auto it = kept.rbegin(); it != kept.rend(); ++it)
        if (*it != nullptr)
            root.prependChildElement (it->release());
}

bool SavedParameters::hasAttributeIgnoringCase (const juce::XmlElement& element, juce::StringRef name)
{
    // The attributes form a singly linked list as well, which the element hands out by
    // position only. A copy's first attribute is one step away, and so is its removal: the
    // copy is read from its front, each attribute taken off once read. (A name is never
    // empty, so an empty first name means none is left.)
    juce::XmlElement copy (element);

    for (;;)
    {
        const juce::String first = copy.getAttributeName (0);

        if (first.isEmpty())
            return false;

        if (first.equalsIgnoreCase (name))
            return true;

        copy.removeAttribute (juce::Identifier (first));
    }
}
