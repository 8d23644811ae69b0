#pragma once

#include <juce_core/juce_core.h>

namespace kest
{
// Reads at most `maxBytes` + 1 bytes of a regular file (following symbolic links), so that a caller with a size
// cap can tell a file over the cap from one at it. False, with `bytes` empty, for anything that is not a regular
// file: a folder, a pipe or a device named like a document is never read from, and opening one never blocks.
bool readRegularFile (const juce::File& file, size_t maxBytes, juce::MemoryBlock& bytes);
} // namespace kest
