#pragma once

#include "platform/trash.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <vector>

namespace kest
{
// The changes one operation has made on disk so far, so that a failure half-way can take them back, newest
// first, and leave the disk as the operation found it.
class DiskJournal
{
public:
    // Creates the folder with its missing parents, recording each level made. False when a level cannot be made
    // (a file stands in the way, the name is too long, no permission) or the folder is empty.
    bool createFolder (const juce::File& folder);

    // Moves a file or folder, creating the destination's parent. True without a change when the source does not
    // exist; false when the destination exists, so nothing is ever replaced.
    bool move (const juce::File& source, const juce::File& destination);

    bool moveToTrash (const std::shared_ptr<Trash>& trash, const juce::File& item);

    // Undoes every recorded change, newest first, and forgets them. False when a move or a trashing could not be
    // undone; folders that cannot be removed again (something else went into them) are left and not counted.
    bool undo();

private:
    std::vector<std::function<bool()>> undoSteps;
};
} // namespace kest
