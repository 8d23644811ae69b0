/*
 * Turns the manager's flat list of preset names and its folder tree into the rows both columns
 * show, and answers the small questions the panel asks about them. Names are slash-separated
 * paths. A folder's contents are the names that start with its path plus "/", so counts and preset
 * lists include every depth below it. buildFolderRows walks the tree depth first and skips the
 * subtrees of collapsed paths; selectionFor runs buildPresetRows again to find where the current
 * preset sits. The click, drop, menu and layout helpers depend only on a row or a size and read no
 * component state.
 */
#include "presets/library/library_rows.h"

#include <algorithm>

namespace kest
{
namespace
{
// The panel paints with the same 16-pixel indent per level, so disclosureRight follows the drawn
// prefix: depth 2 gives 2 * 16 + 26 = 58.
constexpr int indentPerLevel = 16;
constexpr int disclosureReach = 26;
constexpr int margin = 14;

bool hasFolderChild (const PresetTreeNode& node)
{
    return std::any_of (node.children.begin(), node.children.end(), [] (const PresetTreeNode& c) { return c.isFolder; });
}

void addFolderRows (std::vector<LibraryRow>& rows, const PresetTreeNode& node, const juce::String& parentPath, int depth,
                    const juce::StringArray& names, const std::set<juce::String>& collapsed, const PresetPaths& paths)
{
    for (const auto& child : node.children)
    {
        if (! child.isFolder)
            continue;
        // Top-level folders have no leading slash: the root's child "Pads" has path "Pads", and
        // its child "Warm" has "Pads/Warm".
        const auto path = parentPath.isEmpty() ? child.name : parentPath + "/" + child.name;
        // Ownership is looked up per row through the resolver, and the count covers the folder's
        // whole subtree.
        rows.push_back ({ child.name, path, isUserOwnedFolder (paths, path), depth, countPresetsInFolder (names, path),
                          hasFolderChild (child) });
        // A collapsed folder keeps its own row but its subtree is skipped; collapse is remembered
        // by path, so it survives rebuilds for as long as that path exists.
        if (collapsed.count (path) == 0)
            addFolderRows (rows, child, path, depth + 1, names, collapsed, paths);
    }
}
} // namespace

bool isUserOwnedFolder (const PresetPaths& paths, const juce::String& folderPath)
{
    // The empty path, the ALL PRESETS row, is never user-owned, and neither is a path the resolver
    // maps to a default-constructed File.
    return folderPath.isNotEmpty() && ! isProtectedPresetPath (folderPath) && paths.folder (folderPath) != juce::File();
}

bool isUserOwnedPreset (const PresetPaths& paths, const juce::String& presetName)
{
    return presetName.isNotEmpty() && ! isProtectedPresetPath (presetName) && paths.preset (presetName) != juce::File();
}

int countPresetsInFolder (const juce::StringArray& names, const juce::String& folderPath)
{
    if (folderPath.isEmpty())
        return names.size();
    // The trailing slash keeps "Bass" from also counting names under "Bassline/".
    const auto prefix = folderPath + "/";
    return (int) std::count_if (names.begin(), names.end(), [&] (const juce::String& n) { return n.startsWith (prefix); });
}

std::vector<LibraryRow> buildFolderRows (const PresetTreeNode& root, const juce::StringArray& names,
                                         const std::set<juce::String>& collapsed, const PresetPaths& paths)
{
    std::vector<LibraryRow> rows;
    // ALL PRESETS has an empty path, depth 0 and no disclosure prefix; the tree's folders then
    // start at depth 1.
    rows.push_back ({ allPresetsLabel, {}, false, 0, countPresetsInFolder (names, {}), false });
    addFolderRows (rows, root, {}, 1, names, collapsed, paths);
    return rows;
}

std::vector<LibraryRow> buildPresetRows (const juce::StringArray& names, const juce::String& folderPath,
                                         const PresetPaths& paths)
{
    std::vector<LibraryRow> rows;
    const auto prefix = folderPath + "/";
    // With an empty folder every name is listed; the label is the text after the last '/', e.g.
    // "Warm" for "Pads/Warm", and the path keeps the full name.
    for (const auto& name : names)
        if (folderPath.isEmpty() || name.startsWith (prefix))
            rows.push_back ({ name.fromLastOccurrenceOf ("/", false, false), name, isUserOwnedPreset (paths, name), 0, 0, false });
    return rows;
}

juce::String folderOfPreset (const juce::String& presetName)
{
    return presetName.containsChar ('/') ? presetName.upToLastOccurrenceOf ("/", false, false) : juce::String();
}

int indexOfPath (const std::vector<LibraryRow>& rows, const juce::String& path)
{
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].path == path)
            return (int) i;
    return -1;
}

int folderRowFor (const std::vector<LibraryRow>& folderRows, const juce::String& currentPreset)
{
    // A preset at the root has an empty folder, which matches ALL PRESETS at index 0; a folder
    // hidden under a collapsed parent has no row, so its -1 also becomes 0.
    return std::max (0, indexOfPath (folderRows, folderOfPreset (currentPreset)));
}

LibrarySelection selectionFor (const std::vector<LibraryRow>& folderRows, const juce::StringArray& names,
                               const juce::String& currentPreset, const PresetPaths& paths)
{
    LibrarySelection selection;
    selection.folderRow = folderRowFor (folderRows, currentPreset);
    // Guards an empty folderRows, for which folderRowFor still returns 0.
    const auto folder = selection.folderRow < (int) folderRows.size() ? folderRows[(size_t) selection.folderRow].path : juce::String();
    selection.presetRow = indexOfPath (buildPresetRows (names, folder, paths), currentPreset);
    return selection;
}

float disclosureRight (int depth) { return (float) (depth * indentPerLevel + disclosureReach); }

FolderClick folderClickAction (const LibraryRow& row, float x, bool popupMenuClick)
{
    if (popupMenuClick)
        return FolderClick::selectAndMenu;
    // A popup-menu press selects the folder and opens its menu even on the prefix; a folder
    // without subfolders never toggles.
    return row.hasSubfolders && x <= disclosureRight (row.depth) ? FolderClick::toggle : FolderClick::select;
}

bool isDropTarget (const std::vector<LibraryRow>& folderRows, int row)
{
    if (row < 0 || row >= (int) folderRows.size())
        return false;
    const auto& target = folderRows[(size_t) row];
    // ALL PRESETS is accepted as a target even though it is never user-owned.
    return target.userOwned || target.path.isEmpty();
}

std::vector<LibraryMenuItem> folderMenuItems (const LibraryRow& row)
{
    std::vector<LibraryMenuItem> items { { (int) FolderMenuItem::newFolder, "New folder..." } };
    if (row.userOwned)
    {
        items.push_back ({ (int) FolderMenuItem::rename, "Rename..." });
        items.push_back ({ (int) FolderMenuItem::moveToTrash, "Move to Trash..." });
    }
    return items;
}

std::vector<LibraryMenuItem> presetMenuItems (const LibraryRow& row)
{
    if (! row.userOwned)
        return {};
    return { { (int) PresetMenuItem::renameOrMove, "Rename or move..." }, { (int) PresetMenuItem::moveToTrash, "Move to Trash..." } };
}

juce::String newFolderInitialText (const std::vector<LibraryRow>& folderRows, int selectedRow)
{
    if (selectedRow < 0 || selectedRow >= (int) folderRows.size())
        return {};
    const auto& row = folderRows[(size_t) selectedRow];
    return row.userOwned && row.path.isNotEmpty() ? row.path + "/" : juce::String();
}

juce::String trashMessage (const LibraryRow& row, bool isFolder)
{
    return "Move '" + row.label + "'" + (isFolder ? " and everything inside it" : "") + " to the Trash?";
}

LibraryLayout libraryLayout (int width, int height)
{
    const int innerWidth = std::max (0, width - 2 * margin);
    const int innerHeight = std::max (0, height - 2 * margin);
    // Example: width 600 gives innerWidth 572, folderWidth 217 and gap 14, so the preset column is
    // 341 wide and starts at x 245.
    const int folderWidth = std::min (innerWidth, innerWidth * 38 / 100);
    // The gap shrinks when less than 14 pixels remain beside the folder column, so the preset
    // column's width stays at zero or more.
    const int gap = std::min (innerWidth - folderWidth, margin);
    return { { margin, margin, folderWidth, innerHeight },
             { margin + folderWidth + gap, margin, innerWidth - folderWidth - gap, innerHeight } };
}
} // namespace kest
