/*
 * Adapts the panel's two row vectors to juce::ListBox. Row counts and painting are passed to the
 * panel, and clicks change the panel's selection state before calling back into it. A folder click
 * either toggles collapse, or selects the folder, clears the preset highlight and rebuilds the
 * preset column. A preset click records the active row and then opens the menu or reports the
 * chosen path. Only user-owned presets give a drag description: the preset's path string, which is
 * the kind of description the panel accepts for drops.
 */
#include "presets/library/library_list_models.h"

#include "presets/library/preset_library_panel.h"

namespace kest
{
namespace
{
bool indexes (const std::vector<LibraryRow>& rows, int row) { return row >= 0 && row < (int) rows.size(); }
}

int FolderListModel::getNumRows() { return (int) owner.folderRows.size(); }

void FolderListModel::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    owner.paintRow (owner.folderRows, true, row, g, width, height, selected);
}

void FolderListModel::listBoxItemClicked (int row, const juce::MouseEvent& event)
{
    if (! indexes (owner.folderRows, row))
        return;
    // The x is measured in the folder list's own coordinates, so it can be compared with the
    // disclosure prefix's right edge, which moves right with the row's depth.
    const auto x = event.getEventRelativeTo (&owner.folderList).position.x;
    const auto action = folderClickAction (owner.folderRows[(size_t) row], x, event.mods.isPopupMenu());
    if (action == FolderClick::toggle)
    {
        owner.toggleFolderCollapsed (row);
        return;
    }
    owner.selectedFolderRow = row;
    owner.presetRowActive = 0;
    owner.rebuildPresetRows ({});
    if (action == FolderClick::selectAndMenu)
        owner.showFolderMenu (row, event.getScreenPosition());
}

int PresetListModel::getNumRows() { return (int) owner.presetRows.size(); }

void PresetListModel::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    owner.paintRow (owner.presetRows, false, row, g, width, height, selected);
}

void PresetListModel::listBoxItemClicked (int row, const juce::MouseEvent& event)
{
    if (! indexes (owner.presetRows, row))
        return;
    owner.activePresetRow = row;
    owner.presetRowActive = 1;
    if (presetClickAction (event.mods.isPopupMenu()) == PresetClick::menu)
        owner.showPresetMenu (row, event.getScreenPosition());
    else if (owner.onPresetChosen)
        owner.onPresetChosen (owner.presetRows[(size_t) row].path);
}

void PresetListModel::listBoxItemDoubleClicked (int row, const juce::MouseEvent&)
{
    if (indexes (owner.presetRows, row) && owner.onPresetChosen)
        owner.onPresetChosen (owner.presetRows[(size_t) row].path);
}

juce::var PresetListModel::getDragSourceDescription (const juce::SparseSet<int>& rows)
{
    if (rows.isEmpty())
        return {};
    // Only the first selected row drags; returning an empty var means no drag starts.
    const int row = rows[0];
    if (! indexes (owner.presetRows, row) || ! owner.presetRows[(size_t) row].userOwned)
        return {};
    return owner.presetRows[(size_t) row].path;
}
} // namespace kest
