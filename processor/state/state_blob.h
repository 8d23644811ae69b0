#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace kest
{
// The bytes a host keeps for an instance: the framework's binary XML wrapper (AudioProcessor::copyXmlToBinary
// writes it) around a state document. The same bytes go through the VST3 state and the CLAP state's streams.
namespace stateBlob
{
// "VC2!" read as a little-endian word.
inline constexpr juce::uint32 magic = 0x21324356;
// The magic and the text's length, a little-endian 32-bit word each; the text and a zero byte follow.
inline constexpr size_t headerBytes = 8;

// The state document inside a blob as a tree, as the processor takes it: the magic, a positive length (the text
// runs to it or to the end of the bytes, whichever comes first), text that parses as a state document from outside,
// with the root "KEST_STATE" in any letter case. An invalid tree for anything else.
juce::ValueTree readTree (const void* data, size_t size);
} // namespace stateBlob
} // namespace kest
