#pragma once

#include "presets/preset_paths.h"
#include "presets/preset_tree.h"

#include <juce_graphics/juce_graphics.h>

#include <set>
#include <vector>

// What the library panel shows and decides, apart from any component: its rows, the selection after a rebuild,
// what a click means, where a drop may land, which menu items a row offers and the texts its prompts start with.
namespace kest
{
// One row of either column. Rename and trash prompts keep a copy, so a rebuild while they are open changes
// nothing they act on.
struct LibraryRow
{
    juce::String label;
    juce::String path; // folder: its path below the presets folder; preset: its full name
    bool userOwned = false;
    int depth = 0;
    int presetCount = 0;
    bool hasSubfolders = false;
};

inline constexpr const char* allPresetsLabel = "ALL PRESETS";
inline constexpr int libraryRowHeight = 28;

// A row the user may rename, trash, drag or drop onto: outside the factory and Morvane branches, and a path the
// presets folder's resolver accepts. Rows it refuses still show, with none of those offers.
bool isUserOwnedFolder (const PresetPaths& paths, const juce::String& folderPath);
bool isUserOwnedPreset (const PresetPaths& paths, const juce::String& presetName);

// Listed presets inside the folder at any depth; every listed preset for the empty path.
int countPresetsInFolder (const juce::StringArray& names, const juce::String& folderPath);

// "ALL PRESETS" and then the tree's folders depth first; a collapsed folder keeps its row and hides the rest.
std::vector<LibraryRow> buildFolderRows (const PresetTreeNode& root, const juce::StringArray& names,
                                         const std::set<juce::String>& collapsed, const PresetPaths& paths);

// The presets of a folder and all its subfolders, in the list's order; every preset for the empty folder.
std::vector<LibraryRow> buildPresetRows (const juce::StringArray& names, const juce::String& folderPath,
                                         const PresetPaths& paths);

// The text before a name's last "/", empty when it has none.
juce::String folderOfPreset (const juce::String& presetName);

// The first row with exactly this path, -1 when none has it.
int indexOfPath (const std::vector<LibraryRow>& rows, const juce::String& path);

// The folder row a rebuild selects for the current preset: its folder's row, else "ALL PRESETS".
int folderRowFor (const std::vector<LibraryRow>& folderRows, const juce::String& currentPreset);

// Which folder row a rebuild selects for the current preset (its folder, else "ALL PRESETS") and which preset
// row of that folder (-1 when the preset is not listed there).
struct LibrarySelection
{
    int folderRow = 0;
    int presetRow = -1;
};
LibrarySelection selectionFor (const std::vector<LibraryRow>& folderRows, const juce::StringArray& names,
                               const juce::String& currentPreset, const PresetPaths& paths);

// A press on the disclosure prefix of a folder with subfolders toggles it; anything else selects the folder,
// and a popup-menu press also opens its menu.
enum class FolderClick
{
    toggle,
    select,
    selectAndMenu
};
FolderClick folderClickAction (const LibraryRow& row, float x, bool popupMenuClick);
float disclosureRight (int depth); // the prefix's right edge: a press at or left of it toggles

enum class PresetClick
{
    choose,
    menu
};
inline PresetClick presetClickAction (bool popupMenuClick) { return popupMenuClick ? PresetClick::menu : PresetClick::choose; }

// A folder row a dragged preset may land on: a user folder or "ALL PRESETS".
bool isDropTarget (const std::vector<LibraryRow>& folderRows, int row);

struct LibraryMenuItem
{
    int id;
    juce::String text;
};
enum class FolderMenuItem
{
    newFolder = 1,
    rename = 2,
    moveToTrash = 3
};
enum class PresetMenuItem
{
    renameOrMove = 1,
    moveToTrash = 2
};
std::vector<LibraryMenuItem> folderMenuItems (const LibraryRow& row);
std::vector<LibraryMenuItem> presetMenuItems (const LibraryRow& row); // empty for a row the user cannot change

// "Bass/" for the user folder Bass; empty for "ALL PRESETS", the protected folders or a missing row.
juce::String newFolderInitialText (const std::vector<LibraryRow>& folderRows, int selectedRow);

// "Move 'Sub' and everything inside it to the Trash?" for a folder; without the middle part for a preset.
juce::String trashMessage (const LibraryRow& row, bool isFolder);

// The two columns inside 14-pixel margins, the folder column taking 38 % of the inner width; never negative.
struct LibraryLayout
{
    juce::Rectangle<int> folderList, presetList;
};
LibraryLayout libraryLayout (int width, int height);
} // namespace kest
