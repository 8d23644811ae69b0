#include "clap/clap_state.h"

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
    if (data == nullptr || size <= binaryXmlHeader || size > largestState)
        return false;

    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != binaryXmlMagic)
        return false;

    const auto declared = juce::ByteOrder::littleEndianInt (bytes + 4);
    const auto available = size - binaryXmlHeader;
    if (declared == 0 || declared > available)
        return false;

    // The text ends at its length or at the first zero byte, as the framework reads it.
    const auto* text = bytes + binaryXmlHeader;
    const auto length = static_cast<std::size_t> (std::find (text, text + declared, '\0') - text);
    const auto document = juce::String::fromUTF8 (text, static_cast<int> (length));

    // A document type or entity declaration is never ours, and the parser would act on it.
    if (document.containsIgnoreCase ("<!DOCTYPE") || document.containsIgnoreCase ("<!ENTITY"))
        return false;

    juce::XmlDocument parser (document);
    const auto root = parser.getDocumentElement();
    return root != nullptr && root->getTagName().equalsIgnoreCase ("KEST_STATE");
}
} // namespace kest::clap
