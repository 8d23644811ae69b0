// The library panel's menus, prompts, trash confirmation and message box, and what their answers do. Every
// answer arrives later and holds a safe pointer to the panel and a copy of its row: a panel that is gone, or
// rows rebuilt meanwhile by a change message, cannot make it act on the wrong thing.
#include "presets/library/preset_library_panel.h"

namespace kest
{
namespace
{
// Title of every message box shown through showMessage.
constexpr const char* libraryTitle = "Preset Library";

// Refuses negative and past-the-end indexes before any row is copied into a menu or prompt.
bool indexes (const std::vector<LibraryRow>& rows, int row) { return row >= 0 && row < (int) rows.size(); }

std::vector<DialogMenuItem> toDialogItems (const std::vector<LibraryMenuItem>& items)
{
    std::vector<DialogMenuItem> result;
    for (const auto& item : items)
        result.push_back ({ item.id, item.text });
    return result;
}

// A 1 x 1 screen area at the press point, used as the menu's anchor.
juce::Rectangle<int> pointArea (juce::Point<int> screenPosition) { return { screenPosition.x, screenPosition.y, 1, 1 }; }
} // namespace

void KestPresetLibraryPanel::showMessage (const juce::String& text) { dialogs->showMessage (libraryTitle, text, this); }

void KestPresetLibraryPanel::showNamePrompt (const juce::String& title, const juce::String& message,
                                             std::function<void (const juce::String&)> textCallback,
                                             const juce::String& initialText)
{
    DialogRequest request;
    request.title = title;
    request.message = message;
    request.fieldName = "value";
    request.fieldText = initialText;
    // Result 1 is Save and 0 is Cancel, with Return and Escape bound to them.
    request.buttons = { { "Save", 1, juce::KeyPress (juce::KeyPress::returnKey) }, { "Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey) } };
    // Every answer but Save is dropped, and the text is trimmed before it is passed on;
    // textCallback is captured by value so it outlives this call.
    dialogs->showDialog (request, this, [textCallback] (int result, const juce::String& text) {
        if (result == 1 && textCallback)
            textCallback (text.trim());
    });
}

void KestPresetLibraryPanel::showFolderMenu (int row, juce::Point<int> screenPosition)
{
    if (! indexes (folderRows, row))
        return;
    // Opening a menu also makes this row the selection and the folder side active, so a later
    // showRenamePrompt or confirmMoveToTrash through activeRow() targets the same row.
    selectedFolderRow = row;
    presetRowActive = 0;
    openRowMenu ({ folderRows[(size_t) row], true }, screenPosition);
}

void KestPresetLibraryPanel::showPresetMenu (int row, juce::Point<int> screenPosition)
{
    if (! indexes (presetRows, row))
        return;
    activePresetRow = row;
    presetRowActive = 1;
    openRowMenu ({ presetRows[(size_t) row], false }, screenPosition);
}

void KestPresetLibraryPanel::openRowMenu (const RowCopy& clicked, juce::Point<int> screenPosition)
{
    // A preset the user cannot change gets an empty item list, and showMenu is still called with
    // it.
    const auto items = clicked.isFolder ? folderMenuItems (clicked.row) : presetMenuItems (clicked.row);
    juce::Component::SafePointer<KestPresetLibraryPanel> self (this);
    dialogs->showMenu (toDialogItems (items), pointArea (screenPosition), this, [self, clicked] (int id) {
        if (self == nullptr)
            return;
        // The choice of handler comes from the copy, not from presetRowActive, which may have
        // changed by the time the menu answers.
        if (clicked.isFolder)
            self->handleFolderMenuResult (id, clicked);
        else
            self->handlePresetMenuResult (id, clicked);
    });
}

void KestPresetLibraryPanel::handleFolderMenuResult (int itemId, const RowCopy& clicked)
{
    switch (itemId)
    {
        case (int) FolderMenuItem::newFolder:
            // The prompt starts with the clicked folder's path and a slash when it is a user
            // folder, e.g. "Bass/", so the new folder lands inside it unless the user edits that
            // prefix; the one-row vector lets newFolderInitialText apply its usual checks.
            showNamePrompt ("New Folder", "Folder name (or folder/name)",
                            [self = juce::Component::SafePointer<KestPresetLibraryPanel> (this)] (const juce::String& text) {
                                if (self != nullptr)
                                    self->createFolderFromPrompt (text);
                            },
                            newFolderInitialText ({ clicked.row }, 0));
            break;
        case (int) FolderMenuItem::rename:
            // Ownership is checked again here instead of relying on which items the menu offered.
            if (clicked.row.userOwned)
                promptRename (clicked);
            break;
        case (int) FolderMenuItem::moveToTrash:
            if (clicked.row.userOwned)
                promptTrash (clicked);
            break;
        default: break;
    }
}

void KestPresetLibraryPanel::handlePresetMenuResult (int itemId, const RowCopy& clicked)
{
    // Factory presets never reach the rename or trash prompts, whatever id arrives.
    if (! clicked.row.userOwned)
        return;
    if (itemId == (int) PresetMenuItem::renameOrMove)
        promptRename (clicked);
    else if (itemId == (int) PresetMenuItem::moveToTrash)
        promptTrash (clicked);
}

std::optional<KestPresetLibraryPanel::RowCopy> KestPresetLibraryPanel::activeRow() const
{
    // presetRowActive decides which column's row rename and trash act on; an index that no longer
    // fits its vector gives no row at all.
    if (presetRowActive != 0)
        return indexes (presetRows, activePresetRow) ? std::optional<RowCopy> ({ presetRows[(size_t) activePresetRow], false })
                                                      : std::nullopt;
    return indexes (folderRows, selectedFolderRow) ? std::optional<RowCopy> ({ folderRows[(size_t) selectedFolderRow], true })
                                                    : std::nullopt;
}

void KestPresetLibraryPanel::showNewFolderPrompt()
{
    // Uses the same path as the menu item; with no valid folder selection an empty LibraryRow is
    // passed, which makes the initial text empty.
    handleFolderMenuResult ((int) FolderMenuItem::newFolder,
                            { indexes (folderRows, selectedFolderRow) ? folderRows[(size_t) selectedFolderRow] : LibraryRow(), true });
}

void KestPresetLibraryPanel::showRenamePrompt()
{
    if (auto row = activeRow(); row && row->row.userOwned)
        promptRename (*row);
}

void KestPresetLibraryPanel::confirmMoveToTrash()
{
    if (auto row = activeRow(); row && row->row.userOwned)
        promptTrash (*row);
}

void KestPresetLibraryPanel::promptRename (const RowCopy& row)
{
    juce::Component::SafePointer<KestPresetLibraryPanel> self (this);
    // The prompt opens with the full current path, e.g. "Pads/Warm" for a preset, so editing the
    // part before the slash moves it as well as renaming it.
    showNamePrompt ("Rename", "Name or folder/name", [self, row] (const juce::String& text) {
        if (self != nullptr)
            self->renameFromPrompt (text, row);
    }, row.row.path);
}

void KestPresetLibraryPanel::promptTrash (const RowCopy& row)
{
    DialogRequest request;
    request.title = "Move to Trash";
    request.message = trashMessage (row.row, row.isFolder);
    request.warningIcon = true;
    // Only result 1 acts; handleTrashConfirmResult ignores any other answer.
    request.buttons = { { "Move to Trash", 1 }, { "Cancel", 0 } };
    juce::Component::SafePointer<KestPresetLibraryPanel> self (this);
    dialogs->showDialog (request, this, [self, row] (int result, const juce::String&) {
        if (self != nullptr)
            self->handleTrashConfirmResult (result, row);
    });
}

void KestPresetLibraryPanel::createFolderFromPrompt (const juce::String& text)
{
    juce::String error;
    // The manager reports a refusal through error, which operationDone shows in a message box.
    const bool created = presetManager.createFolder (text.trim(), error);
    operationDone (created, error);
}

void KestPresetLibraryPanel::renameFromPrompt (const juce::String& text, const RowCopy& row)
{
    juce::String error;
    const auto newName = text.trim();
    // The manager would refuse a blank name as a folder it cannot rename; the user only forgot to type one.
    if (newName.isEmpty())
    {
        showMessage ("Enter a name or folder/name.");
        return;
    }
    // A folder row is renamed and a preset row moved; both receive the whole typed text, which the
    // prompt describes as a name or folder/name.
    const bool moved = row.isFolder ? presetManager.renameFolder (row.row.path, newName, error)
                                    : presetManager.movePreset (row.row.path, newName, error);
    operationDone (moved, error);
}

void KestPresetLibraryPanel::handleTrashConfirmResult (int result, const RowCopy& row)
{
    // Cancel, or any answer other than 1, leaves the files untouched.
    if (result != 1)
        return;
    juce::String error;
    const bool trashed = row.isFolder ? presetManager.moveFolderToTrash (row.row.path, error)
                                      : presetManager.movePresetToTrash (row.row.path, error);
    // On success operationDone rebuilds the rows and calls onPresetsChanged; on failure it only
    // shows the manager's error.
    operationDone (trashed, error);
}
} // namespace kest
