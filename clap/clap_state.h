#pragma once

#include "clap/clap_abi.h"

#include <juce_audio_processors/juce_audio_processors.h>

// The plug-in's state through a host's streams: the same bytes the VST3 state holds, moved in pieces both
// ways, since a stream may take or give fewer bytes than asked for.
namespace kest::clap
{
// Host states are ours: a few hundred kilobytes. Anything past this is not a state of ours.
inline constexpr std::size_t largestState = 16u * 1024u * 1024u;

// Writes all bytes, as many calls as the stream needs. False when the stream reports an error or stops
// taking bytes.
bool writeWholeStream (const OutputStream& stream, const void* data, std::size_t size);

// Reads until the stream ends. False on an error, on a stream that claims more bytes than it was asked for,
// or one that runs past largestState.
bool readWholeStream (const InputStream& stream, juce::MemoryBlock& data);

// True for bytes the processor will take as a state (processor/state/state_blob.h), no larger than largestState.
// Checked before the processor sees the data, so a state that cannot load is refused with nothing changed.
bool looksLikeOurState (const void* data, std::size_t size);

// The processor's state, taken under the message lock, written whole to the host's stream.
bool saveProcessorState (juce::AudioProcessor& processor, const OutputStream& stream);

// Reads the host's stream whole and hands it to the processor under the message lock, unless looksLikeOurState
// refuses it (false, nothing changed). The host asked for this state and reads the values it needs itself, so
// nothing of it is reported back.
bool loadProcessorState (juce::AudioProcessor& processor, const InputStream& stream);
} // namespace kest::clap
