#include "clap/clap_state.h"

#include "processor/state/state_xml.h"

#include <juce_data_structures/juce_data_structures.h>

#include <algorithm>

namespace kest::clap
{
namespace
{
constexpr std::uint32_t binaryXmlMagic = 0x21324356; // "VC2!" read as a little-endian word
constexpr std::size_t binaryXmlHeader = 8;           // the magic and the text length
} // namespace

bool writeWholeStream (const OutputStream& stream, const void* data, std::size_t size)
{
    if (stream.write == nullptr || (data == nullptr && size > 0))
        return false;

    const auto* bytes = static_cast<const char*> (data);
    std::size_t written = 0;
    while (written < size)
    {
        const auto n = stream.write (&stream, bytes + written, static_cast<std::uint64_t> (size - written));
        if (n <= 0 || static_cast<std::uint64_t> (n) > size - written)
            return false;
        written += static_cast<std::size_t> (n);
    }
    return true;
}

bool readWholeStream (const InputStream& stream, juce::MemoryBlock& data)
{
    if (stream.read == nullptr)
        return false;

    data.reset();
    char chunk[4096];
    for (;;)
    {
        const auto n = stream.read (&stream, chunk, sizeof (chunk));
        if (n == 0)
            return true;
        if (n < 0 || static_cast<std::uint64_t> (n) > sizeof (chunk) || data.getSize() + static_cast<std::size_t> (n) > largestState)
            return false;
        data.append (chunk, static_cast<std::size_t> (n));
    }
}

bool looksLikeOurState (const void* data, std::size_t size)
{
    // The processor's own reading of a state, step by step, so what passes here is what it takes.
    if (data == nullptr || size <= binaryXmlHeader || size > largestState)
        return false;

    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != binaryXmlMagic)
        return false;

    const auto declared = static_cast<std::int32_t> (juce::ByteOrder::littleEndianInt (bytes + 4));
    if (declared <= 0)
        return false;

    const auto textBytes = std::min (size - binaryXmlHeader, static_cast<std::size_t> (declared));
    const auto xml = parseStateXml (bytes + binaryXmlHeader, textBytes);
    return xml != nullptr && xml->getTagName().equalsIgnoreCase ("KEST_STATE") && juce::ValueTree::fromXml (*xml).isValid();
}
} // namespace kest::clap
