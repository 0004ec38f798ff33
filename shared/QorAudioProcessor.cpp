#include "QorAudioProcessor.h"

#include "SavedParameters.h"
#include "XmlNesting.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

namespace
{
    /** Saved states are two levels deep (the tree, its parameters). The framework's parser
        descends once per level on the restoring thread's stack, so a state nested deeper
        than this is refused before it is parsed. */
    constexpr int maxStateNesting = 8;

    /** The longest state text restored, in bytes; a longer one is refused before it is
        parsed. The largest text a plug-in of the suite writes is HeadMix's when the two
        strings a user chooses are as long as they can be and made of '"', which the text
        writes as the six bytes "&quot;": a 4,095-byte path (a Linux path's longest) and a
        255-byte set name (a folder name's longest) give 26.2 KB; every other state is
        under 3 KB. The bound is five times that largest text, and small enough to bound
        what a crafted text costs: the framework's parser keeps every element and
        attribute name in its string pool, one sorted array, which n distinct names in
        descending order fill in time growing with n squared (205,000 names in 1.2 MB
        take 8 s). About 22,000 such names fit into 128 KiB, and the worst restore found
        takes under a tenth of a second (bench/SavedStateBench). */
    constexpr std::size_t maxStateTextBytes = 128 * 1024;

    /** The number `text` holds when, whitespace around it aside, it is one whole finite
        decimal number ("-12.5", "+3", "1e-4", ".5", "7."); nothing when it is anything
        else ("", "-", "e", "1e", "1.0.0", "--1", "nan", "inf", "0x10", "1e999"). */
    std::optional<double> readNumber (const juce::String& text)
    {
        const auto trimmed = text.trim().toStdString();
        const char* first = trimmed.data();
        const char* const last = first + trimmed.size();

        // from_chars reads no leading plus: a plus before anything but a second sign is
        // taken as the number's sign.
        if (last - first > 1 && *first == '+' && first[1] != '+' && first[1] != '-')
            ++first;

        double value = 0.0;
        const auto [end, error] = std::from_chars (first, last, value);

        if (error != std::errc() || end != last || ! std::isfinite (value))
            return std::nullopt;

        return value;
    }

}

void QorAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    preparedBlockSize = juce::jmax (1, maximumExpectedSamplesPerBlock);
    prepare (sampleRate, preparedBlockSize);
}

void QorAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processInChunks (buffer);
}

void QorAudioProcessor::processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer&)
{
    processInChunks (buffer);
}

template <typename SampleType>
void QorAudioProcessor::processInChunks (juce::AudioBuffer<SampleType>& buffer)
{
    juce::ScopedNoDenormals noDenormals;

    if (preparedBlockSize <= 0)
    {
        // Not prepared: the work buffers do not exist yet.
        buffer.clear();
        return;
    }

    const int total = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();

    if (total <= preparedBlockSize)
    {
        processChunk (buffer, { 0, total });
        return;
    }

    // Referring to the host's channels costs no allocation for fewer than 32 channels,
    // which covers every bus of the suite.
    for (int start = 0; start < total; start += preparedBlockSize)
    {
        const int length = juce::jmin (preparedBlockSize, total - start);
        juce::AudioBuffer<SampleType> chunk (buffer.getArrayOfWritePointers(), numChannels, start, length);
        processChunk (chunk, { start, total });
    }
}

//==============================================================================
void QorAudioProcessor::setSavedState (juce::AudioProcessorValueTreeState& tree,
                                       juce::NamedValueSet extraPropertyDefaults)
{
    savedTree = &tree;
    extraDefaults = std::move (extraPropertyDefaults);

    for (const auto& property : extraDefaults)
        tree.state.setProperty (property.name, property.value, nullptr);
}

void QorAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    jassert (savedTree != nullptr);

    if (auto xml = savedTree->copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void QorAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    jassert (savedTree != nullptr);

    if (data == nullptr || sizeInBytes <= 0)
        return;

    // The framework's decoder asserts on text that is not valid UTF-8 and reads markup
    // into some sequences that are not, and its parser recurses once per nesting level
    // (and loops for ever on a few constructs that no saved state holds): a damaged or
    // crafted block is simply not a state, and neither is a text far longer than any
    // state. The scan and the bound see the bytes the parser will see: the text up to
    // its first zero byte.
    if (sizeInBytes > 8)
    {
        const auto* bytes = static_cast<const char*> (data);
        const auto textLength = (int) juce::ByteOrder::littleEndianInt (bytes + 4);

        if (textLength > 0)
        {
            const auto* text = bytes + 8;
            // (No further than one byte past the bound: a text that long is refused anyway.)
            const auto searched = juce::jmin (sizeInBytes - 8, textLength, (int) maxStateTextBytes + 1);
            const auto textEnd = std::find (text, text + searched, '\0');
            const auto textBytes = (std::size_t) (textEnd - text);

            if (textBytes > maxStateTextBytes || ! XmlNesting::isWithin (text, textBytes, maxStateNesting))
                return;
        }
    }

    // The parser keeps every name it meets in the process-wide string pool, one sorted
    // array, until the pool next collects what nothing else holds (at most every 30 s). A
    // project's crafted states restored one after another would otherwise each pay for
    // the names of all those before: the names a restore leaves behind go at its end.
    const juce::ScopeGuard dropPooledNames { [] { juce::StringPool::getGlobalPool().garbageCollect(); } };
    const auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr)
        return;

    // One PARAM per parameter of the tree, the one the tree would restore.
    SavedParameters::keepOnePerKnownId (*xml, [this] (const juce::String& id) { return savedTree->getParameter (id) != nullptr; });

    const auto type = savedTree->state.getType();
    const bool matches = xml->getTagName().equalsIgnoreCase (type.toString());

    if (matches)
    {
        // The tree is built anew under the exact type, whatever letter case the tag had,
        // and holds only what the plug-in knows: its extra properties, each the root's
        // attribute of its name (of several with one name the first), and one PARAM per
        // parameter, those of the state in its order, then those it lacks. Nothing else
        // the root held is restored or saved again; a crafted root of thousands of names
        // would make every later save slow, as the framework writes each attribute after
        // a search of those written before it.
        juce::ValueTree fresh (type);

        // Extra properties the state lacks take their defaults. Each is read as text by
        // its own name, and nothing else of the root is read: the framework's reading of
        // a tree (ValueTree::fromXml) would decode every attribute named "base64:..." into
        // a block of the length its text claims, and a negative length throws out of the
        // restore. The suite saves no property as binary data, so no state of its own
        // holds such an attribute.
        for (const auto& property : extraDefaults)
        {
            const auto name = property.name.toString();
            fresh.setProperty (property.name, xml->hasAttribute (name) ? juce::var (xml->getStringAttribute (name)) : property.value, nullptr);
        }

        // A parameter's id and value are read once, from the kept child, the way the
        // check above and the plug-ins' own restore steps read them: the attributes named
        // "id" and "value". (The framework's reading of the child as a tree would take an
        // attribute "base64:id" or "base64:value" before them as binary data, so a child
        // the check kept could restore nothing or another value, and would decode its
        // other "base64:" attributes as above.) A parameter's value is the number the
        // state holds, held to the range, so that the value saved again is the one
        // restored; a parameter the state lacks, or holds as something that is not a
        // finite number, takes its default instead of keeping whatever value it had
        // before. The child is made anew with the id and the number as read here, so that
        // nothing reads the text again in another way and nothing else the state's child
        // held (a second value, other attributes or children) is saved again.
        const auto parameterChild = [] (const juce::RangedAudioParameter& parameter, const juce::XmlElement* saved)
        {
            const auto& range = parameter.getNormalisableRange();
            const auto number = saved != nullptr ? readNumber (saved->getStringAttribute ("value")) : std::nullopt;

            juce::ValueTree child ("PARAM");
            child.setProperty ("id", parameter.getParameterID(), nullptr);
            child.setProperty ("value", number.has_value() ? juce::jlimit ((double) range.start, (double) range.end, *number)
                                                           : (double) parameter.convertFrom0to1 (parameter.getDefaultValue()),
                               nullptr);
            return child;
        };

        for (const auto* saved : xml->getChildIterator())
            if (const auto* parameter = savedTree->getParameter (saved->getStringAttribute ("id")))
                fresh.appendChild (parameterChild (*parameter, saved), nullptr);

        for (auto* parameter : getParameters())
            if (const auto* withId = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                if (! fresh.getChildWithProperty ("id", withId->getParameterID()).isValid())
                    fresh.appendChild (parameterChild (*withId, nullptr), nullptr);

        savedTree->replaceState (fresh);
    }

    stateRestored (*xml, matches);
}
