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

    // Moves the file or folder into the Trash; false when that is impossible (the item lies on another file
    // system than the Trash, the Trash cannot be created). Nothing has changed on false.
    virtual bool moveToTrash (const juce::File& item, Receipt& receipt) = 0;

    // Moves a trashed item back to where it was; false when its old place is taken or the move fails.
    virtual bool putBack (const Receipt& receipt) = 0;
};

// The Trash of this platform, in the user's home.
std::shared_ptr<Trash> createPlatformTrash();
} // namespace kest
