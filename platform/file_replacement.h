#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace kest
{
// Writes the bytes as the whole content of a new file; false when any of it could not be written.
using WholeFileWriter = std::function<bool (const juce::File&, const juce::MemoryBlock&)>;

// The writer every caller keeps outside tests: creates the file (never through a link or over an existing one),
// writes every byte, a short write counting as a failure, and has them on the disk before it answers. A file it
// fails on is left for the caller to remove.
bool writeWholeFile (const juce::File& file, const juce::MemoryBlock& bytes);

// Gives `target` exactly `bytes`: they go into a temporary file beside it first, which then takes the target's
// place in one step, so a write that fails half-way (a full disk) leaves the old file byte for byte as it was.
// False when any step fails; the temporary file is then gone again.
bool replaceFileContent (const juce::File& target, const juce::MemoryBlock& bytes,
                         const WholeFileWriter& write = writeWholeFile);
// Gives the new file `target` exactly `bytes`, never replacing anything at its name: the bytes go into a temporary
// file beside it first, which then takes the name in one step only while nothing holds it. `exists` when a file
// or folder stands at the name (also one that appeared a moment ago, from another program); nothing is written
// then. The temporary file is gone again whatever the outcome.
enum class NewFileOutcome
{
    created,
    exists,
    failed
};
NewFileOutcome createFileWithContent (const juce::File& target, const juce::MemoryBlock& bytes,
                                      const WholeFileWriter& write = writeWholeFile);
} // namespace kest
