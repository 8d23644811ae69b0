/*
 * Drives a real KestPresetLibraryPanel with synthetic clicks, drags, direct drop calls and menu or
 * dialog answers given through the fake dialog log. The fixture wires the panel as the editor
 * would: a chosen path is recorded and passed to a PresetSwitcher, and each change bumps a counter
 * and resyncs the switcher's shown name. The tests cover choosing, collapsing, menus, creating,
 * renaming, trashing, moving by drop, failure messages, answers arriving after the panel is
 * destroyed, and painting in each theme's palette. Many tests check the disk through diskPicture
 * before and after an action.
 */
#include "presets/library/preset_library_panel.h"
#include "presets/library/preset_switcher.h"
#include "tests/presets/library/library_test_support.h"
#include "tests/ui/ui_harness.h"

namespace kest::test
{
namespace
{
// The panel as the editor holds it: its choices go through a switcher, its changes come back to the shown name.
class LibraryPanel : public LibraryFixture
{
protected:
    LibraryPanel()
    {
        // Every panel test starts on theme 0; the theme loop below restores it when done.
        loadThemePalette (0);
        switcher.updatePresetDisplay = [this] { ++displayUpdates; };
        // The panel is made last because both of its callbacks reach the switcher.
        panel = makePanel();
    }

    // Can be called again to rebuild the panel after presets change on disk, or after the old one
    // has been reset.
    std::unique_ptr<KestPresetLibraryPanel> makePanel()
    {
        auto made = std::make_unique<KestPresetLibraryPanel> (
            manager,
            [this] (const juce::String& path) {
                chosen.add (path);
                switcher.choosePresetFromLibrary (path);
            },
            [this] {
                ++changes;
                switcher.syncPresetNameFromManager();
            },
            fakeDialogs());
        // Sized to the panel's own canvas, so the row positions used by the clicks match its
        // layout.
        made->setSize (KestPresetLibraryPanel::canvasWidth, KestPresetLibraryPanel::canvasHeight);
        return made;
    }

    // Both return -1 when no row has that path.
    int folderRow (const juce::String& path) const { return indexOfPath (panel->getFolderRows(), path); }
    int presetRow (const juce::String& path) const { return indexOfPath (panel->getPresetRows(), path); }

    // The centre of a row of one list, in panel coordinates.
    juce::Point<float> rowCentre (juce::ListBox& list, int row, int x = -1) const
    {
        // Scrolls first, because getRowPosition of a row that is off-screen would place the click
        // outside the list.
        list.scrollToEnsureRowIsOnscreen (row);
        const auto area = list.getRowPosition (row, true);
        // A negative x means the row's horizontal centre; otherwise x is measured from the list's
        // left edge.
        return panel->getLocalPoint (&list, juce::Point<int> (x < 0 ? area.getCentreX() : x, area.getCentreY())).toFloat();
    }

    void selectFolder (const juce::String& path)
    {
        SyntheticMouse mouse (*panel);
        // x 150 is well right of the disclosure prefix, so the click selects the folder rather
        // than toggling it.
        mouse.click (rowCentre (panel->getFolderList(), folderRow (path), 150));
        ASSERT_EQ (panel->getSelectedFolderRow(), folderRow (path));
    }

    // A bare component that stands in for the editor the switcher belongs to.
    juce::Component editor;
    PresetSwitcher switcher { manager, editor, fakeDialogs() };
    std::unique_ptr<KestPresetLibraryPanel> panel;
    juce::StringArray chosen;
    int changes = 0;
    int displayUpdates = 0;
};

// Builds drop details from a description, a source component and a position rounded to whole
// pixels.
juce::DragAndDropTarget::SourceDetails dragOf (const juce::var& description, juce::Component& source, juce::Point<float> at)
{
    return { description, &source, at.roundToInt() };
}
} // namespace

// Names in Chinese draw as their characters, not as the empty boxes of a face that lacks them: two rows of the
// same two characters in swapped order look different only when their glyphs are drawn.
TEST_F (LibraryPanel, NamesInChineseDrawTheirCharacters)
{
    const juce::String names[] { juce::String::fromUTF8 ("\xe9\x9b\xa8\xe5\xa4\x9c"), juce::String::fromUTF8 ("\xe5\xa4\x9c\xe9\x9b\xa8") };
    for (const auto& name : names)
        ASSERT_TRUE (manager.savePreset ("Scripts/" + name).saved());
    manager.setCurrentPreset ("Default", {});
    // Rebuilt so that the new Scripts folder and its two presets appear in the rows.
    panel = makePanel();
    selectFolder ("Scripts");

    auto& list = panel->getPresetList();
    std::vector<juce::Image> rows;
    for (const auto& name : names)
    {
        const auto row = presetRow ("Scripts/" + name);
        ASSERT_GE (row, 0);
        list.scrollToEnsureRowIsOnscreen (row);
        rows.push_back (panel->createComponentSnapshot (panel->getLocalArea (&list, list.getRowPosition (row, true))));
    }
    // With a per-pixel tolerance of 40, more than 20 pixels must differ, which only happens when
    // the glyphs themselves are drawn.
    EXPECT_GT (compareImages (rows[0], rows[1], 40).count, 20)
        << "both names draw alike, as boxes (the tests need a Chinese font: fonts-noto-cjk)";
}

TEST_F (LibraryPanel, AClickChoosesAPresetOnceAndTheEditorSwitchesToIt)
{
    SyntheticMouse mouse (*panel);
    mouse.click (rowCentre (panel->getPresetList(), presetRow ("Pads/Warm")));
    // One click records exactly one choice, and both the switcher's shown name and the manager's
    // current preset follow it.
    EXPECT_EQ (chosen, juce::StringArray ("Pads/Warm"));
    EXPECT_EQ (switcher.displayedPresetName, "Pads/Warm");
    EXPECT_EQ (manager.getCurrentPresetName(), "Pads/Warm");
}

TEST_F (LibraryPanel, APressThatDragsNeverChoosesThePreset)
{
    SyntheticMouse mouse (*panel);
    const auto from = rowCentre (panel->getPresetList(), presetRow ("Pads/Warm"));
    // The press starts on a preset row and ends on a folder row, so it is a drag and must not
    // choose.
    mouse.drag (from, rowCentre (panel->getFolderList(), folderRow ("Bass")));
    EXPECT_TRUE (chosen.isEmpty());
    EXPECT_EQ (manager.getCurrentPresetName(), "Default");
}

TEST_F (LibraryPanel, OnlyUserPresetsDescribeADrag)
{
    // The list's model gives a user preset's path as the drag description, and void for a factory
    // preset or for rows out of range (500).
    auto& model = *panel->getPresetList().getModel();
    const auto describe = [&] (const juce::String& path) {
        juce::SparseSet<int> rows;
        rows.addRange ({ presetRow (path), presetRow (path) + 1 });
        return model.getDragSourceDescription (rows);
    };
    EXPECT_EQ (describe ("Pads/Warm").toString(), "Pads/Warm");
    EXPECT_TRUE (describe ("Factory/Supersaw 101").isVoid());
    juce::SparseSet<int> outside;
    outside.addRange ({ 500, 501 });
    EXPECT_TRUE (model.getDragSourceDescription (outside).isVoid());
}

TEST_F (LibraryPanel, TheDisclosurePrefixCollapsesWithoutSelectingAndFurtherRightSelects)
{
    SyntheticMouse mouse (*panel);
    auto& folders = panel->getFolderList();
    // disclosureRight (1) is the last pixel of Bass's prefix: the click collapses Bass, hides
    // Bass/Sub and leaves row 0 selected.
    mouse.click (rowCentre (folders, folderRow ("Bass"), (int) disclosureRight (1)));
    EXPECT_EQ (folderRow ("Bass/Sub"), -1);
    EXPECT_EQ (panel->getSelectedFolderRow(), 0);

    // One pixel further right, the same row is selected instead.
    mouse.click (rowCentre (folders, folderRow ("Bass"), (int) disclosureRight (1) + 1));
    EXPECT_EQ (panel->getSelectedFolderRow(), folderRow ("Bass"));
    juce::StringArray listed;
    for (const auto& row : panel->getPresetRows())
        listed.add (row.path);
    EXPECT_EQ (listed.joinIntoString (","), "Bass/Lead,Bass/Sub/Growl");
    // The current preset is Default, which is not in Bass, so no preset row is active.
    EXPECT_EQ (panel->getActivePresetRow(), -1);

    // Expanding again keeps Bass; collapsing it while its subfolder is selected falls back to every preset.
    mouse.click (rowCentre (folders, folderRow ("Bass"), 10));
    EXPECT_EQ (panel->getSelectedFolderRow(), folderRow ("Bass"));
    selectFolder ("Bass/Sub");
    // Bass/Sub loses its row when Bass collapses, so the selection falls back to row 0 and every
    // preset is listed.
    mouse.click (rowCentre (folders, folderRow ("Bass"), 10));
    EXPECT_EQ (panel->getSelectedFolderRow(), 0);
    EXPECT_EQ (panel->getPresetRows().size(), (size_t) manager.getAllPresetNames().size());
    EXPECT_EQ (panel->getActivePresetRow(), -1);
}

TEST_F (LibraryPanel, RightClicksOpenMenusOnlyWhereThereIsSomethingToDo)
{
    SyntheticMouse mouse (*panel);
    // A factory preset yields an empty menu, which the log never records, and a right-click never
    // chooses.
    mouse.click (rowCentre (panel->getPresetList(), presetRow ("Factory/Supersaw 101")), juce::ModifierKeys::rightButtonModifier);
    EXPECT_TRUE (log->menus.empty());
    EXPECT_TRUE (chosen.isEmpty());
    mouse.click (rowCentre (panel->getPresetList(), presetRow ("Pads/Warm")), juce::ModifierKeys::rightButtonModifier);
    ASSERT_EQ (log->menus.size(), 1u);
    EXPECT_EQ (log->menus[0].items.size(), 2u);
    EXPECT_TRUE (chosen.isEmpty());

    // Id 0 matches neither item id (1 and 2); choosing it just takes the open menu off the log.
    log->choose (0);
    mouse.click (rowCentre (panel->getFolderList(), 0), juce::ModifierKeys::rightButtonModifier);
    ASSERT_EQ (log->menus.size(), 1u);
    EXPECT_EQ (log->menus[0].items.size(), 1u);
    // Row 0 has no path to start from, so the New Folder prompt opens with an empty field.
    log->choose ((int) FolderMenuItem::newFolder);
    ASSERT_NE (log->newest(), nullptr);
    EXPECT_EQ (log->newest()->title, "New Folder");
    EXPECT_EQ (log->newest()->message, "Folder name (or folder/name)");
    EXPECT_EQ (log->newest()->fieldName, "value");
    EXPECT_EQ (log->newest()->fieldText, "");
}

TEST_F (LibraryPanel, NewFolderStartsInTheClickedFolderAndCreatesIt)
{
    panel->showFolderMenu (folderRow ("Bass"), {});
    log->choose ((int) FolderMenuItem::newFolder);
    EXPECT_EQ (log->newest()->fieldText, "Bass/");
    // The padded answer is trimmed, the folder is made on disk and listed, and changes counts it
    // once without any message.
    log->answer (1, "  Bass/Deep ");
    EXPECT_TRUE (presets.getChildFile ("Bass/Deep").isDirectory());
    EXPECT_NE (folderRow ("Bass/Deep"), -1);
    EXPECT_EQ (changes, 1);
    EXPECT_TRUE (log->messages().isEmpty());
}

TEST_F (LibraryPanel, AFailedOperationShowsTheManagersSentenceAndKeepsTheRows)
{
    const auto rowsBefore = panel->getFolderRows().size();
    // "Bass/Sub" already exists, so the manager's own sentence is shown as an OK message and the
    // rows and the change count stay as they were.
    panel->createFolderFromPrompt ("  Bass/Sub ");
    EXPECT_EQ (log->messages(), juce::StringArray ("Preset Library: A preset or folder already exists at that location."));
    EXPECT_EQ (panel->getFolderRows().size(), rowsBefore);
    EXPECT_EQ (changes, 0);

    panel->createFolderFromPrompt ("   ");
    EXPECT_EQ (log->messages()[1], "Preset Library: Use a folder name without / at the beginning, backslashes, or ..");

    // A blank new name is asked for, for a folder and a preset alike, and nothing moves.
    const auto disk = diskPicture (presets);
    // The second value tells whether the row being renamed is a folder (true) or a preset (false).
    panel->renameFromPrompt ("  ", { panel->getFolderRows()[(size_t) folderRow ("Bass")], true });
    panel->renameFromPrompt ("", { panel->getPresetRows()[(size_t) presetRow ("Keys")], false });
    EXPECT_EQ (log->messages()[2], "Preset Library: Enter a name or folder/name.");
    EXPECT_EQ (log->messages()[3], "Preset Library: Enter a name or folder/name.");
    EXPECT_EQ (diskPicture (presets), disk);
    EXPECT_EQ (changes, 0);
}

TEST_F (LibraryPanel, RenamingTheCurrentPresetIntoANewFolderMovesTheShownName)
{
    switcher.switchToPreset ("Bass/Lead");
    // Delivers the manager's pending change messages, so the switcher and panel see Bass/Lead as
    // current.
    manager.dispatchPendingMessages();
    panel->showPresetMenu (presetRow ("Bass/Lead"), {});
    log->choose ((int) PresetMenuItem::renameOrMove);
    ASSERT_NE (log->newest(), nullptr);
    EXPECT_EQ (log->newest()->title, "Rename");
    EXPECT_EQ (log->newest()->message, "Name or folder/name");
    EXPECT_EQ (log->newest()->fieldText, "Bass/Lead");
    // Moving the current preset renames it in the manager and in the shown name, and the folder
    // selection follows it to the new Leads row.
    log->answer (1, "Leads/Lead");
    EXPECT_TRUE (presetFile ("Leads/Lead").existsAsFile());
    EXPECT_FALSE (presetFile ("Bass/Lead").exists());
    EXPECT_EQ (manager.getCurrentPresetName(), "Leads/Lead");
    EXPECT_EQ (switcher.displayedPresetName, "Leads/Lead");
    EXPECT_EQ (panel->getSelectedFolderRow(), folderRow ("Leads"));
}

TEST_F (LibraryPanel, TrashingTheCurrentPresetShowsDefault)
{
    switcher.switchToPreset ("Pads/Warm");
    manager.dispatchPendingMessages();
    // Refreshed so the panel's rows and selection reflect Pads/Warm as current before its menu
    // opens.
    panel->refresh();
    panel->showPresetMenu (presetRow ("Pads/Warm"), {});
    log->choose ((int) PresetMenuItem::moveToTrash);
    ASSERT_NE (log->newest(), nullptr);
    EXPECT_EQ (log->newest()->title, "Move to Trash");
    EXPECT_EQ (log->newest()->message, "Move 'Warm' to the Trash?");
    EXPECT_EQ (log->newest()->buttons[0].text, "Move to Trash");
    // Result 1 is the Move to Trash button; after trashing the current preset the switcher shows
    // Default.
    log->answer (1);
    EXPECT_FALSE (presetFile ("Pads/Warm").exists());
    EXPECT_EQ (switcher.displayedPresetName, "Default");
}

TEST_F (LibraryPanel, AMenuResultAfterARefreshActsOnTheRightClickedRow)
{
    switcher.switchToPreset ("Bass/Lead");
    manager.dispatchPendingMessages();
    panel->refresh();
    selectFolder ("");
    // The menu is opened on Pads/Warm while every preset is listed.
    panel->showPresetMenu (presetRow ("Pads/Warm"), {});
    // A change message arrives while the menu is open: the selection goes back to the current preset.
    ASSERT_TRUE (manager.savePreset ("Keys/Other").saved());
    manager.loadPreset ("Bass/Lead");
    // Saving Keys/Other shifts the row indices, and loading Bass/Lead moves the active row before
    // the menu is answered.
    panel->refresh();
    ASSERT_EQ (panel->getPresetRows()[(size_t) panel->getActivePresetRow()].path, "Bass/Lead");

    log->choose ((int) PresetMenuItem::moveToTrash);
    // The prompt still names Warm, and only Pads/Warm is trashed; Bass/Lead, now on the selected
    // row, survives.
    EXPECT_EQ (log->newest()->message, "Move 'Warm' to the Trash?");
    log->answer (1);
    EXPECT_FALSE (presetFile ("Pads/Warm").exists());
    EXPECT_TRUE (presetFile ("Bass/Lead").existsAsFile());
}

TEST_F (LibraryPanel, AFolderTrashNamesEverythingInsideIt)
{
    panel->showFolderMenu (folderRow ("Bass/Sub"), {});
    log->choose ((int) FolderMenuItem::moveToTrash);
    EXPECT_EQ (log->newest()->message, "Move 'Sub' and everything inside it to the Trash?");
    // Result 0 cancels, and the folder and its preset stay on disk.
    log->answer (0);
    EXPECT_TRUE (presetFile ("Bass/Sub/Growl").existsAsFile());
    panel->showFolderMenu (folderRow ("Bass/Sub"), {});
    log->choose ((int) FolderMenuItem::moveToTrash);
    // Confirming removes the folder with everything in it, and its row goes away.
    log->answer (1);
    EXPECT_FALSE (presets.getChildFile ("Bass/Sub").exists());
    EXPECT_EQ (folderRow ("Bass/Sub"), -1);
}

TEST_F (LibraryPanel, ADropOnAFolderRowMovesThePresetAndElsewhereOnlyClearsTheHighlight)
{
    auto& folders = panel->getFolderList();
    auto& presetsColumn = panel->getPresetList();
    const auto overBass = rowCentre (folders, folderRow ("Bass"));
    const auto drag = dragOf ("Pads/Warm", presetsColumn, overBass);
    ASSERT_TRUE (panel->isInterestedInDragSource (drag));
    // A drag with a void description is of no interest to the panel.
    EXPECT_FALSE (panel->isInterestedInDragSource (dragOf ({}, presetsColumn, overBass)));

    panel->itemDragEnter (drag);
    EXPECT_TRUE (panel->isDragOver());
    EXPECT_EQ (panel->getDropHoverRow(), folderRow ("Bass"));
    panel->itemDragMove (dragOf ("Pads/Warm", presetsColumn, rowCentre (presetsColumn, 0)));
    // Moving over the preset list clears the folder highlight.
    EXPECT_EQ (panel->getDropHoverRow(), -1);

    const auto disk = diskPicture (presets);
    // A drop outside any folder row moves nothing and ends the drag-over state.
    panel->itemDropped (dragOf ("Pads/Warm", presetsColumn, rowCentre (presetsColumn, 0)));
    EXPECT_EQ (diskPicture (presets), disk);
    EXPECT_FALSE (panel->isDragOver());

    // A point 2 pixels above the bottom of the folder list lies below its last row, so it is not
    // over any folder.
    const auto belowRows = panel->getLocalPoint (&folders, juce::Point<int> (40, folders.getHeight() - 2)).toFloat();
    panel->itemDropped (dragOf ("Pads/Warm", presetsColumn, belowRows));
    EXPECT_EQ (diskPicture (presets), disk);

    panel->itemDragEnter (drag);
    // Dropped on the Bass row, Pads/Warm becomes Bass/Warm, the highlight clears and changes
    // counts one move.
    panel->itemDropped (drag);
    EXPECT_TRUE (presetFile ("Bass/Warm").existsAsFile());
    EXPECT_FALSE (presetFile ("Pads/Warm").exists());
    EXPECT_EQ (panel->getDropHoverRow(), -1);
    EXPECT_EQ (changes, 1);
}

TEST_F (LibraryPanel, AForeignDropDescriptionMeetsOnlyTheManagersChecks)
{
    const auto disk = diskPicture (presets);
    // Each description is handed to the manager as a preset path; all five are refused, each with
    // its own message, and the disk is left unchanged.
    for (auto* description : { "../../outside", "Factory/Supersaw 101", "/etc/passwd", "~/x", "No/Such/Preset" })
        panel->itemDropped (dragOf (description, panel->getPresetList(), rowCentre (panel->getFolderList(), folderRow ("Bass"))));
    EXPECT_EQ (diskPicture (presets), disk);
    EXPECT_EQ (log->messages().size(), 5);
}

TEST_F (LibraryPanel, AnAnswerAfterThePanelIsGoneDoesNothing)
{
    panel->showFolderMenu (folderRow ("Bass"), {});
    panel.reset();
    const auto disk = diskPicture (presets);
    // The panel that opened the menu is gone, so choosing Trash opens no confirmation dialog.
    log->choose ((int) FolderMenuItem::moveToTrash);
    EXPECT_TRUE (log->dialogs.empty());

    panel = makePanel();
    panel->showFolderMenu (folderRow ("Bass"), {});
    log->choose ((int) FolderMenuItem::moveToTrash);
    panel.reset();
    // The confirmation dialog is answered after its panel was destroyed, and nothing on disk
    // changes.
    log->answer (1);
    EXPECT_EQ (diskPicture (presets), disk);
}

TEST_F (LibraryPanel, PaintsTheBorderSelectionAndTextInThePalettesColours)
{
    manager.loadPreset ("Bass/Sub/Growl");
    // Loading a preset and refreshing gives the preset list an active row whose tint can be
    // sampled.
    panel->refresh();
    const auto& palette = ThemePalette::unowned();
    const auto image = snapshot (*panel);

    // The selected preset row: the list's background with the selection tint over it.
    const auto selected = panel->getLocalPoint (&panel->getPresetList(),
                                                panel->getPresetList().getRowPosition (panel->getActivePresetRow(), true).getTopRight())
                              .translated (-6, 4);
    // The pixel 6 left of and 4 below the row's top-right corner must be the inset colour with
    // synthesis at alpha 56 over it, within a distance of 2.
    EXPECT_LE (colourDistance (image.getPixelAt (selected.x, selected.y), palette.inset.overlaidWith (palette.synthesis.withAlpha ((juce::uint8) 56))), 2);

    // The border is synthesis at alpha 140 over the panel's own fill, along every edge.
    const auto border = probePaletteColour (*panel, &ThemePalette::synthesis);
    const auto edge = border.first.getPixelAt (0, 190);
    EXPECT_NE (edge, palette.inset);
    const auto strongest = palette.inset.overlaidWith (juce::Colours::red.withAlpha ((juce::uint8) 140));
    // The pixel at x 0, y 190 must lie within 12 of a colour 60% of the way from the inset colour
    // towards red at alpha 140 over the inset colour.
    EXPECT_LE (colourDistance (edge, palette.inset.interpolatedWith (strongest, 0.6f)), 12) << edge.toString();

    // Preset names are painted in `text`, folder names and counts elsewhere.
    const auto text = probePaletteColour (*panel, &ThemePalette::text);
    EXPECT_GT (text.difference.count, 0);
    // Pixels changed by the text probe start no further left than the preset list.
    EXPECT_GE (text.difference.bounds.getX(), panel->getPresetList().getX());
    const auto folderText = probePaletteColour (*panel, &ThemePalette::effects);
    // Pixels changed by the effects probe all end before the preset list begins.
    EXPECT_LT (folderText.difference.bounds.getRight(), panel->getPresetList().getX());
}

// The library follows each theme: its surface is the theme's screen colour (light in "Studio Light", where the
// dark `inset` would leave a dark box on a light editor), the lists show it through, and folder names, counts
// and preset names read on it with a contrast of at least 4.5 : 1.
TEST_F (LibraryPanel, TheLibraryFollowsEachThemeWithReadableNames)
{
    manager.loadPreset ("Bass/Sub/Growl");
    for (int theme = 0; theme < themeCount; ++theme)
    {
        SCOPED_TRACE (themeName (theme));
        loadThemePalette (theme);
        panel->refresh();
        const auto& palette = ThemePalette::unowned();
        // Light themes use the screen background as the panel's surface; the other themes use the
        // inset colour.
        const auto surface = palette.isLight ? palette.screenBackground : palette.inset;
        const auto image = snapshot (*panel);

        EXPECT_LE (colourDistance (image.getPixelAt (7, 200), surface), 1);
        const auto& presetsColumn = panel->getPresetList();
        // Four pixels above the bottom of the preset list, below its rows, the surface must show
        // through the list.
        const auto belowRows = panel->getLocalPoint (&presetsColumn, juce::Point<int> (40, presetsColumn.getHeight() - 4));
        EXPECT_LE (colourDistance (image.getPixelAt (belowRows.x, belowRows.y), surface), 1);
        if (palette.isLight)
        {
            EXPECT_GT (surface.getPerceivedBrightness(), 0.7f);
        }

        // The strongest contrast found in an area is that of its text's solid pixels.
        const auto strongestContrast = [&] (juce::Rectangle<int> area) {
            // Starts at 1, the lowest contrast ratio possible, so an area with no text fails the
            // 4.5 check.
            float strongest = 1.0f;
            for (int y = area.getY(); y < area.getBottom(); ++y)
                for (int x = area.getX(); x < area.getRight(); ++x)
                    strongest = std::max (strongest, contrastRatio (image.getPixelAt (x, y), surface));
            return strongest;
        };
        const auto& folders = panel->getFolderList();
        const auto bassRow = panel->getLocalArea (&folders, folders.getRowPosition (folderRow ("Bass"), true));
        const auto presetRowArea = panel->getLocalArea (&presetsColumn, presetsColumn.getRowPosition (0, true));
        EXPECT_GE (strongestContrast (bassRow.withTrimmedRight (60)), 4.5f) << "folder name";
        // The count is sampled from the rightmost 46 pixels of the Bass row, less the last 12.
        EXPECT_GE (strongestContrast (bassRow.withTrimmedLeft (bassRow.getWidth() - 46).withTrimmedRight (12)), 4.5f) << "count";
        EXPECT_GE (strongestContrast (presetRowArea.withTrimmedRight (60)), 4.5f) << "preset name";
    }
    // Puts theme 0 back so that later tests do not inherit the last theme.
    loadThemePalette (0);
}

TEST (LibraryColours, ThemeColoursShortOfContrastAreMovedAwayFromTheSurface)
{
    // Black on white gives the maximum of 21, and a colour against itself gives the minimum of 1.
    EXPECT_NEAR (contrastRatio (juce::Colours::black, juce::Colours::white), 21.0f, 0.01f);
    EXPECT_NEAR (contrastRatio (juce::Colours::grey, juce::Colours::grey), 1.0f, 0.001f);
    const juce::Colour lightSurface (0xffe2ede7), darkSurface (0xff1c3933), orange (0xffb35c00);
    for (const auto surface : { lightSurface, darkSurface })
    {
        const auto readable = readableOn (orange, surface);
        EXPECT_GE (contrastRatio (readable, surface), 4.5f) << surface.toString();
        // The corrected orange reaches 4.5 on both surfaces while keeping its hue within 0.02.
        EXPECT_NEAR (readable.getHue(), orange.getHue(), 0.02f);
    }
    const juce::Colour alreadyReadable (0xff102b24);
    // A colour that already contrasts enough is returned unchanged.
    EXPECT_EQ (readableOn (alreadyReadable, lightSurface), alreadyReadable);
}
} // namespace kest::test
