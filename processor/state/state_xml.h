#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace kest
{
// Host states and preset files are documents from outside: a project can come from anywhere, a preset from a
// downloaded pack. Our own documents are a few hundred kilobytes and two levels deep.
inline constexpr size_t maxStateTextBytes = 4u * 1024u * 1024u;
inline constexpr int maxStateXmlDepth = 16;
// The framework's parser copies an attribute value (or a run of text) once per character reference in it, so a few
// megabytes of "&lt;" keep it busy for minutes. Our heaviest run, the reference copy in a host state (60 kB with
// 6,000 references), is some 4e8 by this measure (length times references); this cap parses in a fraction of a
// second.
inline constexpr juce::uint64 maxStateRunWork = 16'000'000'000ull;

// Parses text from outside as an XML document, or returns null. Refuses text over the size cap, text holding a
// document type or entity declaration (the parser would expand entities without limit, or read the files a
// DOCTYPE names), elements nested deeper than the cap (the parser recurses once per level), and runs with more
// character references than their length allows (see maxStateRunWork). Parses from the string alone, so nothing
// it names is ever opened.
std::unique_ptr<juce::XmlElement> parseOutsideXml (const juce::String& text);

// The same for raw bytes, which must be valid UTF-8.
std::unique_ptr<juce::XmlElement> parseOutsideXml (const char* bytes, size_t numBytes);
} // namespace kest
