/*
 * Performs the manager's disk operations for user presets and folders: create, rename, move and
 * move to the Trash. Each operation first checks the path, the protected branch, the name length
 * and any clash, and answers a refusal with a sentence in `error`. Only then does it touch the
 * disk, recording each step in a DiskJournal so that a partial failure can be rolled back. A
 * preset or folder travels with its Morvane companions, the recipe and source files or the
 * companion folder. The current preset name follows a moved entry, or falls back to the Default
 * patch when its file is trashed. Any change that stays on disk, even one left half done, ends
 * with sendChangeMessage.
 */
#include "presets/preset_manager.h"

#include "presets/disk_journal.h"
#include "presets/preset_names.h"

namespace kest
{
namespace
{
// An existing user preset or folder that an operation may touch: it resolves, and it is not in the factory or
// Morvane branch. Unlike a new name it may hold ".." inside a part ("Dots..inside"), and whatever else the
// listing shows, which stays in its folder.
bool isUserPresetEntry (const juce::String& path)
{
    return isExistingPresetPath (path) && ! isProtectedPresetPath (path);
}

// A default juce::File counts as absent, so an empty slot passed for a missing companion is simply
// skipped.
bool isFolder (const juce::File& file) { return file != juce::File() && file.isDirectory(); }
bool isFile (const juce::File& file) { return file != juce::File() && file.existsAsFile(); }
bool exists (const juce::File& file) { return file != juce::File() && file.exists(); }

// Sends the items that exist to the Trash, in order. When one cannot go, those already sent come back: false
// then, and `undone` tells whether they all did.
bool trashInOrder (const std::shared_ptr<Trash>& trash, std::initializer_list<juce::File> items, bool& undone)
{
    DiskJournal journal;
    for (const auto& item : items)
    {
        // Items that do not exist, including those empty slots, are skipped rather than counted as
        // failures.
        if (exists (item) && ! journal.moveToTrash (trash, item))
        {
            undone = journal.undo();
            return false;
        }
    }
    return true;
}

// Gives the user the sentence and reports the refusal.
bool refuse (juce::String& error, const juce::String& sentence)
{
    error = sentence;
    return false;
}
} // namespace

// Stricter than the free function: ".." anywhere is refused. A new name such as "Dots..inside"
// therefore fails here, while an existing entry with that name can still pass isUserPresetEntry.
bool KestPresetManager::isValidPresetPath (const juce::String& path)
{
    return kest::isValidPresetPath (path) && ! path.contains ("..");
}

bool KestPresetManager::isUserPresetPath (const juce::String& path)
{
    return isValidPresetPath (path) && ! isProtectedPresetPath (path);
}

bool KestPresetManager::moveFileCreatingParent (const juce::File& source, const juce::File& destination)
{
    DiskJournal journal;
    return journal.move (source, destination);
}

bool KestPresetManager::createFolder (const juce::String& path, juce::String& error)
{
    const auto trimmed = path.trim();
    if (! isUserPresetPath (trimmed))
        return refuse (error, "Use a folder name without / at the beginning, backslashes, or ..");
    // nameLengthRefusal is empty when the name is short enough; otherwise its sentence is passed
    // on unchanged.
    if (const auto tooLong = nameLengthRefusal (trimmed); tooLong.isNotEmpty())
        return refuse (error, tooLong);

    const auto folder = paths.folder (trimmed);
    // Refuses both a preset file and a folder at the destination.
    if (exists (folder))
        return refuse (error, "A preset or folder already exists at that location.");

    DiskJournal journal;
    // The undo removes whatever part of the folder was created before the failure.
    if (! journal.createFolder (folder))
    {
        journal.undo();
        error = "Kest could not create the folder.";
        return false;
    }

    sendChangeMessage();
    return true;
}

bool KestPresetManager::renameFolder (const juce::String& oldPath, const juce::String& newPath, juce::String& error)
{
    const auto from = oldPath.trim();
    const auto to = newPath.trim();
    // The source only needs to exist, so it may hold "..", while the destination must be a valid
    // new path.
    if (! isUserPresetEntry (from) || ! isUserPresetPath (to))
        return refuse (error, "Only user preset folders can be renamed.");
    // Renaming to the same path succeeds and sends no change message.
    if (from == to)
        return true;
    if (const auto tooLong = nameLengthRefusal (to); tooLong.isNotEmpty())
        return refuse (error, tooLong);
    // Example: "Pads" to "Pads/Old" is refused, while "PadsOld" passes because the test includes
    // the slash.
    if (to.startsWith (from + "/"))
        return refuse (error, "A folder cannot be moved inside itself.");

    const auto source = paths.folder (from);
    const auto target = paths.folder (to);
    // An unresolvable destination arrives as a default File and is refused here. The sentence
    // depends on whether the source folder still exists.
    if (! isFolder (source) || exists (target) || target == juce::File())
        return refuse (error, isFolder (source) ? "A preset or folder already exists at that location." : "The folder no longer exists.");

    const auto sourceCompanion = paths.companionFolder (from);
    const auto targetCompanion = paths.companionFolder (to);
    // The companion destination must be free even when the source has no companion.
    if (exists (targetCompanion))
        return refuse (error, "Morvane data already exists at that location.");

    DiskJournal journal;
    // The companion folder moves only if it exists, and only after the main folder has moved.
    const bool moved = journal.move (source, target)
                    && (! isFolder (sourceCompanion) || journal.move (sourceCompanion, targetCompanion));
    if (! moved)
    {
        error = "Kest could not move the complete folder.";
        // If the undo worked, or the folder is not at the target, nothing changed and no listener
        // is told. Otherwise the folder stayed moved, so the name update and the change message
        // still follow, but the result is false.
        if (journal.undo() || ! isFolder (target))
            return false;
    }

    // The current preset follows its folder; after an undo that failed, it follows whatever stayed moved.
    const auto current = getCurrentPresetName();
    // Example: "Pads" renamed to "Keys" turns a current "Pads/Warm" into "Keys/Warm".
    if (current.startsWith (from + "/"))
        setCurrentPresetName (to + current.substring (from.length()));

    sendChangeMessage();
    return moved;
}

bool KestPresetManager::moveFolderToTrash (const juce::String& path, juce::String& error)
{
    if (! isUserPresetEntry (path))
        return refuse (error, "Only user preset folders can be moved to the Trash.");

    const auto folder = paths.folder (path);
    if (! isFolder (folder))
        return refuse (error, "The folder no longer exists.");

    const auto companion = paths.companionFolder (path);
    bool undone = false;
    // The companion goes first and the folder last, so when the companion cannot go, the folder
    // has not moved.
    const bool trashed = trashInOrder (services.trash, { isFolder (companion) ? companion : juce::File(), folder }, undone);
    if (! trashed)
    {
        error = "Kest could not move the complete folder to the Trash.";
        if (undone)
            return false;
    }

    // The appended slash keeps "Pads" from matching a current preset in "PadsOld". The current
    // preset is forgotten only when everything was trashed.
    if (trashed && getCurrentPresetName().startsWith (path + "/"))
        forgetTrashedCurrentPreset();

    sendChangeMessage();
    return trashed;
}

bool KestPresetManager::movePresetToTrash (const juce::String& name, juce::String& error)
{
    if (! isUserPresetEntry (name))
        return refuse (error, "Factory and Morvane material cannot be deleted from the browser.");

    const auto file = paths.preset (name);
    if (! isFile (file))
        return refuse (error, "The preset no longer exists.");

    // The preset itself goes last: when a companion cannot go, the preset has not moved.
    const auto recipe = paths.recipeCompanion (name);
    const auto source = paths.sourceCompanion (name);
    bool undone = false;
    const bool trashed = trashInOrder (services.trash, { isFile (recipe) ? recipe : juce::File(), isFile (source) ? source : juce::File(), file }, undone);
    if (! trashed)
    {
        error = "Kest could not move the complete preset to the Trash.";
        if (undone)
            return false;
    }

    if (trashed && getCurrentPresetName() == name)
        forgetTrashedCurrentPreset();

    sendChangeMessage();
    return trashed;
}

void KestPresetManager::forgetTrashedCurrentPreset()
{
    // The sound stays loaded but lives in no file any more. Measured against the Default patch it counts as
    // unsaved, so a switch asks first and SAVE asks for a name, unless it is the Default patch itself.
    setCurrentPreset (defaultPresetName, host.readDefaultParameterState());
}

bool KestPresetManager::movePreset (const juce::String& oldName, const juce::String& newName, juce::String& error)
{
    const auto to = newName.trim();
    if (! isUserPresetEntry (oldName))
        return refuse (error, "This preset is managed by Kest and cannot be moved here.");
    if (! isValidPresetPath (to))
        return refuse (error, "Use a name or folder/name; dots, backslashes and .xml are not allowed.");
    if (isProtectedPresetPath (to))
        return refuse (error, "Choose a user preset folder.");
    // Moving to the same name succeeds without a change message.
    if (oldName == to)
        return true;
    if (const auto tooLong = nameLengthRefusal (to); tooLong.isNotEmpty())
        return refuse (error, tooLong);

    const auto source = paths.preset (oldName);
    const auto target = paths.preset (to);
    if (! isFile (source))
        return refuse (error, "The source preset no longer exists.");
    if (exists (target) || target == juce::File())
        return refuse (error, "A preset already exists at that name.");

    const auto recipeTarget = paths.recipeCompanion (to);
    const auto sourceTarget = paths.sourceCompanion (to);
    // Either companion destination already in use blocks the move, even if the source has no such
    // companion.
    if (exists (recipeTarget) || exists (sourceTarget))
        return refuse (error, "Morvane data already exists at that destination.");

    DiskJournal journal;
    // The preset file moves first; if it fails, no companion is tried.
    if (! journal.move (source, target))
    {
        journal.undo();
        error = "Kest could not move the preset file.";
        return false;
    }

    const bool companionsMoved = journal.move (paths.recipeCompanion (oldName), recipeTarget)
                              && journal.move (paths.sourceCompanion (oldName), sourceTarget);
    if (! companionsMoved)
    {
        error = "The preset moved, but one of its Morvane companions could not be moved.";
        // A successful undo returns false quietly. If the undo fails, the preset stays at its new
        // name, so the current name follows and listeners are told, although the result is false.
        if (journal.undo() || ! isFile (target))
            return false;
    }

    if (getCurrentPresetName() == oldName)
        setCurrentPresetName (to);

    sendChangeMessage();
    return companionsMoved;
}

bool KestPresetManager::movePresetToFolder (const juce::String& name, const juce::String& folder, juce::String& error)
{
    // An empty folder means the top level, which needs no folder checks.
    if (folder.isNotEmpty() && ! isUserPresetEntry (folder))
        return refuse (error, "Choose a user preset folder.");
    if (folder.isNotEmpty() && ! isFolder (paths.folder (folder)))
        return refuse (error, "The destination folder no longer exists.");

    // Example: "Pads/Warm" moved to "Keys" becomes "Keys/Warm", and moved to "" becomes "Warm". A
    // name with no slash is kept whole.
    const auto leaf = name.fromLastOccurrenceOf ("/", false, false);
    return movePreset (name, folder.isEmpty() ? leaf : folder + "/" + leaf, error);
}
} // namespace kest
