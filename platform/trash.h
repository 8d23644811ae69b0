#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace kest
{
// The desktop's Trash: an item sent there can be restored by the user, and by us when a larger operation has to
// be undone.
class Trash
{
public:
    virtual ~Trash() = default;

    // Where a trashed item went, enough to put it back.
    struct Receipt
    {
        juce::File original;
        juce::File trashed;
        juce::File info;
    };

    // Moves the file or folder into the Trash of its file system; false when that is impossible (no Trash can be
    // made there, or a link or another user's folder stands in its place). Nothing has changed on false.
    virtual bool moveToTrash (const juce::File& item, Receipt& receipt) = 0;

    // Moves a trashed item back to where it was; false when its old place is taken or the move fails.
    virtual bool putBack (const Receipt& receipt) = 0;
};

// The Trash of this platform: the user's own, and each file system's own for items that live elsewhere.
std::shared_ptr<Trash> createPlatformTrash();
} // namespace kest
