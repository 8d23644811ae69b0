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

// The framework's parser makes every attribute name a pooled identifier, and the pool is a sorted array: each new
// name costs a move of the pool, so a few hundred thousand distinct names keep it busy for minutes. No document we
// read from outside has more than a few thousand attributes.
inline constexpr int maxOutsideXmlAttributes = 16'384;

// The most "PARAM" elements of distinct ids a state document may list: some five times the parameters there are.
inline constexpr int maxStateParams = 4'096;

// Parses text from outside as an XML document, or returns null. Refuses text over the size cap, text holding a
// document type or entity declaration (the parser would expand entities without limit, or read the files a
// DOCTYPE names), elements nested deeper than the cap (the parser recurses once per level), runs with more
// character references than their length allows (see maxStateRunWork) and more attributes than
// maxOutsideXmlAttributes. Parses from the string alone, so nothing it names is ever opened.
std::unique_ptr<juce::XmlElement> parseOutsideXml (const juce::String& text);

// The same for raw bytes, which must be valid UTF-8.
std::unique_ptr<juce::XmlElement> parseOutsideXml (const char* bytes, size_t numBytes);

// Parses a state document from outside (a host state, the reference copy inside one, a preset file) down to what
// the state format holds, or returns null. The same refusals as parseOutsideXml, then, in one pass over the text and
// before the framework's parser sees it, everything else is dropped: of the root's attributes only the preset name,
// the reference copy, the theme and the version markers stay; of its children only "PARAM" elements with an id, each
// with only its id and value, one per id (the last one, where an id repeats, as the state upgrade reads it), no more
// than maxStateParams ids (a document with more is refused); text, comments and other elements go. So a document of
// the size cap costs a fraction of a second in any shape. Refuses a document whose tags are not whole.
std::unique_ptr<juce::XmlElement> parseStateXml (const juce::String& text);

// The same for raw bytes, which must be valid UTF-8.
std::unique_ptr<juce::XmlElement> parseStateXml (const char* bytes, size_t numBytes);
} // namespace kest
