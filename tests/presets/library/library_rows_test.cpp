/*
 * Tests the pure functions that turn preset names and folder paths into rows for the library's two
 * lists. It covers folder rows with depth, count and ownership, collapsing, finding the selection
 * for the current preset, preset rows for a folder, click classification, drop targets, menus,
 * prompt texts and layout. A fixed Library fixture feeds each function one tree, so every expected
 * row can be traced from its names and folders.
 */
#include "presets/library/library_rows.h"

#include <gtest/gtest.h>

namespace kest
{
namespace
{
// A fixture tree: user folders with presets at several depths, a folder A holding only A/B, a top-level preset
// beside a folder of its name, a user folder named "ai" whose presets are never listed, a folder whose name starts
// with a tilde (the user's like any other), and the factory branch.
struct Library
{
    // Only "Factory/Keys/Piano" sits under the factory branch; every other name is a user preset.
    juce::StringArray names { "A/B/one", "A/B/three", "A/B/two", "Bass/Lead", "Bass/Sub/Growl", "Factory/Keys/Piano",
                              "Keys", "Keys/Soft" };
    juce::StringArray folders { "A", "A/B", "Bass", "Bass/Sub", "Keys", "ai", "~Docs" };
    PresetPaths paths { juce::File ("/tmp/kest-library-rows/Presets") };

    // Builds the tree from folders and names first, then flattens it into rows, leaving out
    // whatever lies below a collapsed path.
    std::vector<LibraryRow> folderRows (const std::set<juce::String>& collapsed = {}) const
    {
        return buildFolderRows (buildPresetTree (folders, names), names, collapsed, paths);
    }
};

// One line per row: path, label, depth, count, owner, plus "|sub" when the row has subfolders. A
// single string comparison therefore checks every field of every row.
juce::String describe (const std::vector<LibraryRow>& rows)
{
    juce::StringArray lines;
    for (const auto& row : rows)
        lines.add (row.path + "|" + row.label + "|" + juce::String (row.depth) + "|" + juce::String (row.presetCount) + "|"
                   + (row.userOwned ? "user" : "-") + (row.hasSubfolders ? "|sub" : ""));
    return lines.joinIntoString ("\n");
}
} // namespace

TEST (LibraryRows, FolderRowsCarryPathsDepthsCountsAndOwnership)
{
    const Library library;
    // Row 0 is ALL PRESETS, with an empty path and all 8 names. A counts 3 because its presets sit
    // in A/B. Keys counts only Keys/Soft, not the top-level Keys. Children follow their parent, ai
    // shows 0 and is not the user's, and ~Docs comes last but is still user-owned.
    EXPECT_EQ (describe (library.folderRows()),
               juce::StringArray ({ "|ALL PRESETS|0|8|-",
                                    "A|A|1|3|user|sub",
                                    "A/B|B|2|3|user",
                                    "ai|ai|1|0|-",
                                    "Bass|Bass|1|2|user|sub",
                                    "Bass/Sub|Sub|2|1|user",
                                    "Factory|Factory|1|1|-|sub",
                                    "Factory/Keys|Keys|2|1|-",
                                    "Keys|Keys|1|1|user",
                                    "~Docs|~Docs|1|0|user" })
                   .joinIntoString ("\n"));
}

TEST (LibraryRows, ACollapsedFolderKeepsItsRowAndHidesWhatIsBelow)
{
    const Library library;
    // "Gone/Folder" matches no row and must be ignored rather than break the build.
    const auto rows = library.folderRows ({ "Bass", "Gone/Folder" });
    EXPECT_NE (indexOfPath (rows, "Bass"), -1);
    EXPECT_EQ (indexOfPath (rows, "Bass/Sub"), -1);
    EXPECT_NE (indexOfPath (rows, "A/B"), -1);
}

TEST (LibraryRows, RefreshSelectsTheCurrentPresetsFolderAndRow)
{
    const Library library;
    struct Case
    {
        const char* current;
        std::set<juce::String> collapsed;
        const char* folder;
        const char* preset; // label of the selected preset row, empty for none
    };
    // "Default" is not among the names, so it selects row 0 (empty path) and no preset row.
    const Case cases[] {
        { "Default", {}, "", "" },
        { "Bass/Sub/Growl", {}, "Bass/Sub", "Growl" },
        { "Bass/Sub/Growl", { "Bass" }, "", "Growl" }, // no Bass/Sub row: every preset, Growl among them
        { "Keys", {}, "", "Keys" },                     // top level, though a folder Keys exists
        { "Keys/Soft", {}, "Keys", "Soft" },
    };
    for (const auto& c : cases)
    {
        const auto rows = library.folderRows (c.collapsed);
        const auto selection = selectionFor (rows, library.names, c.current, library.paths);
        SCOPED_TRACE (c.current);
        EXPECT_EQ (rows[(size_t) selection.folderRow].path, juce::String (c.folder));
        const auto presets = buildPresetRows (library.names, c.folder, library.paths);
        // A negative presetRow means no row is selected; otherwise it indexes the preset rows of
        // the expected folder.
        EXPECT_EQ (selection.presetRow < 0 ? juce::String() : presets[(size_t) selection.presetRow].label, juce::String (c.preset));
    }
}

TEST (LibraryRows, AFolderListsThePresetsOfItsSubfoldersToo)
{
    const Library library;
    juce::StringArray labels;
    for (const auto& row : buildPresetRows (library.names, "Bass", library.paths))
        labels.add (row.label + (row.userOwned ? "" : "(locked)"));
    // Bass lists Lead and also Growl from Bass/Sub, in that order.
    EXPECT_EQ (labels.joinIntoString (","), "Lead,Growl");
    EXPECT_FALSE (buildPresetRows (library.names, "Factory", library.paths)[0].userOwned);
}

TEST (LibraryRows, AClickOnTheDisclosurePrefixTogglesAndFurtherRightSelects)
{
    // Fields in order: label, path, user-owned, depth, preset count, has-subfolders.
    const LibraryRow withSubfolders { "Sub", "Bass/Sub", true, 2, 1, true };
    const LibraryRow leaf { "Lead", "Bass/Lead", true, 2, 1, false };
    // For depth 2 the prefix ends at 2 * 16 + 26 = 58. A click at x 58 toggles and x 59 selects.
    const float edge = 2 * 16 + 26;
    struct Case
    {
        const LibraryRow& row;
        float x;
        bool popup;
        FolderClick expected;
    };
    // A popup click selects and opens the menu even over the prefix at x 0. A row without
    // subfolders never toggles.
    const Case cases[] {
        { withSubfolders, edge, false, FolderClick::toggle },
        { withSubfolders, edge + 1, false, FolderClick::select },
        { withSubfolders, 0, true, FolderClick::selectAndMenu },
        { leaf, edge, false, FolderClick::select },
        { leaf, edge, true, FolderClick::selectAndMenu },
    };
    for (const auto& c : cases)
        EXPECT_EQ (folderClickAction (c.row, c.x, c.popup), c.expected) << c.row.path << " at " << c.x;
    EXPECT_EQ (presetClickAction (false), PresetClick::choose);
    EXPECT_EQ (presetClickAction (true), PresetClick::menu);
}

TEST (LibraryRows, OnlyUserFoldersAndAllPresetsTakeADrop)
{
    const Library library;
    const auto rows = library.folderRows();
    struct Case
    {
        int row;
        bool target;
    };
    // The all-presets row and user folders accept drops, ~Docs included. Factory rows and ai do
    // not. Indices -1 and rows.size() fall outside the rows and must return false.
    const Case cases[] { { 0, true },
                         { indexOfPath (rows, "Bass"), true },
                         { indexOfPath (rows, "Factory"), false },
                         { indexOfPath (rows, "Factory/Keys"), false },
                         { indexOfPath (rows, "ai"), false },
                         { indexOfPath (rows, "~Docs"), true },
                         { (int) rows.size(), false },
                         { -1, false } };
    for (const auto& c : cases)
        EXPECT_EQ (isDropTarget (rows, c.row), c.target) << c.row;
}

TEST (LibraryRows, MenusOfferChangesOnlyForRowsTheUserOwns)
{
    // Formats each item as "id text" and joins them with ", ", so ids and wording are checked
    // together.
    const auto texts = [] (const std::vector<LibraryMenuItem>& items) {
        juce::StringArray t;
        for (const auto& item : items)
            t.add (juce::String (item.id) + " " + item.text);
        return t.joinIntoString (", ");
    };
    const LibraryRow userFolder { "Bass", "Bass", true, 1, 2, true };
    // The all-presets row is not user-owned, yet it still offers New folder.
    const LibraryRow allPresets { allPresetsLabel, {}, false, 0, 8, false };
    const LibraryRow factoryPreset { "Piano", "Factory/Keys/Piano", false, 0, 0, false };
    const LibraryRow userPreset { "Lead", "Bass/Lead", true, 0, 0, false };
    EXPECT_EQ (texts (folderMenuItems (userFolder)), "1 New folder..., 2 Rename..., 3 Move to Trash...");
    EXPECT_EQ (texts (folderMenuItems (allPresets)), "1 New folder...");
    EXPECT_EQ (texts (presetMenuItems (userPreset)), "1 Rename or move..., 2 Move to Trash...");
    // A factory preset gets no items. FakeDialogs never records an empty list as an open menu.
    EXPECT_EQ (texts (presetMenuItems (factoryPreset)), "");
}

TEST (LibraryRows, PromptsStartFromTheRowTheyAreAbout)
{
    const Library library;
    const auto rows = library.folderRows();
    // A user folder seeds the prompt with its path and a trailing slash. A factory row, row 0 and
    // index 99 (past the end) all give an empty field.
    EXPECT_EQ (newFolderInitialText (rows, indexOfPath (rows, "Bass")), "Bass/");
    EXPECT_EQ (newFolderInitialText (rows, indexOfPath (rows, "Factory")), "");
    EXPECT_EQ (newFolderInitialText (rows, 0), "");
    EXPECT_EQ (newFolderInitialText (rows, 99), "");
    // With true (a folder), the message adds "and everything inside it".
    EXPECT_EQ (trashMessage (rows[(size_t) indexOfPath (rows, "Bass/Sub")], true),
               "Move 'Sub' and everything inside it to the Trash?");
    EXPECT_EQ (trashMessage ({ "Growl", "Bass/Sub/Growl" }, false), "Move 'Growl' to the Trash?");
}

TEST (LibraryRows, LayoutKeepsMarginsAndNeverGoesNegative)
{
    // At 600 by 380: margins of 14, a 217-wide folder list, and the preset list from 14 + 217 + 14
    // = 245 to 600 - 14 = 586, so 341 wide. Both lists are 380 - 28 = 352 tall.
    const auto full = libraryLayout (600, 380);
    EXPECT_EQ (full.folderList, juce::Rectangle<int> (14, 14, 217, 352));
    EXPECT_EQ (full.presetList, juce::Rectangle<int> (245, 14, 341, 352));
    // All three sizes are at most the 28 pixels the two 14 margins take up, so the list sizes must
    // clamp to zero instead of going negative.
    for (auto size : { 20, 0, 29 })
    {
        const auto tiny = libraryLayout (size, size);
        for (auto area : { tiny.folderList, tiny.presetList })
            EXPECT_TRUE (area.getWidth() >= 0 && area.getHeight() >= 0) << size;
    }
}
} // namespace kest
