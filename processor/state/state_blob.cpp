/*
 * Unwraps the host's state bytes: checks the magic word and a positive declared length in the
 * header, parses the text that follows, and builds a tree only when the root tag matches the state
 * type in any letter case; every other case gives an invalid tree.
 */
#include "processor/state/state_blob.h"

#include "processor/state/state_ids.h"
#include "processor/state/state_xml.h"

namespace kest::stateBlob
{
juce::ValueTree readTree (const void* data, size_t size)
{
    if (data == nullptr || size <= headerBytes)
        return {};

    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != magic)
        return {};

    const auto declared = static_cast<juce::int32> (juce::ByteOrder::littleEndianInt (bytes + 4));
    if (declared <= 0)
        return {};

    const auto textBytes = juce::jmin (size - headerBytes, static_cast<size_t> (declared));
    const auto xml = parseStateXml (bytes + headerBytes, textBytes);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (stateIds::stateType.toString()))
        return {};
    return juce::ValueTree::fromXml (*xml);
}
} // namespace kest::stateBlob
