#pragma once

#include <juce_core/juce_core.h>

namespace kest
{
// Everything below a folder, as paths relative to it with "/" between levels, in the order found.
struct DirectoryListing
{
    juce::StringArray folders;
    juce::StringArray files; // every entry that is not a folder
};

// Walks the folder at any depth, hidden entries included. A link to a folder is listed and entered, unless the
// folder it leads to is already on the walk, so a link back up the tree ends. Unreadable folders are skipped.
// One pass over the directory entries, without asking the file system about each file.
DirectoryListing walkDirectory (const juce::File& root);
} // namespace kest
