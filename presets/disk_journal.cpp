#include "presets/disk_journal.h"

namespace kest
{
bool DiskJournal::createFolder (const juce::File& folder)
{
    if (folder == juce::File())
        return false;

    juce::Array<juce::File> missing;
    for (auto level = folder; ! level.isDirectory(); level = level.getParentDirectory())
    {
        if (level.getParentDirectory() == level)
            return false;
        missing.insert (0, level);
    }

    for (const auto& level : missing)
    {
        // Another program (a second Kest saving at the same moment) may make the same folder meanwhile; it is
        // then there to use, but not this operation's to remove.
        const bool made = level.createDirectory().wasOk();
        if (! level.isDirectory())
            return false;
        if (made)
            undoSteps.push_back ([level] {
                level.deleteFile(); // only an empty folder goes
                return true;
            });
    }
    return true;
}

bool DiskJournal::move (const juce::File& source, const juce::File& destination)
{
    if (! source.exists())
        return true;
    if (destination == juce::File() || destination.exists() || ! createFolder (destination.getParentDirectory()))
        return false;
    if (! source.moveFileTo (destination))
        return false;

    undoSteps.push_back ([source, destination] { return ! source.exists() && destination.moveFileTo (source); });
    return true;
}

bool DiskJournal::moveToTrash (const std::shared_ptr<Trash>& trash, const juce::File& item)
{
    Trash::Receipt receipt;
    if (trash == nullptr || ! trash->moveToTrash (item, receipt))
        return false;

    undoSteps.push_back ([trash, receipt] { return trash->putBack (receipt); });
    return true;
}

bool DiskJournal::undo()
{
    bool allUndone = true;
    for (auto step = undoSteps.rbegin(); step != undoSteps.rend(); ++step)
        allUndone = (*step)() && allUndone;
    undoSteps.clear();
    return allUndone;
}
} // namespace kest
