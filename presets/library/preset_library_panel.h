#pragma once

#include "presets/library/library_dialogs.h"
#include "presets/library/library_list_models.h"
#include "presets/library/library_rows.h"
#include "presets/preset_manager.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>
#include <set>
#include <vector>

namespace kest
{
struct ThemePalette;

// What the library paints with, from the theme's roles: its surface (the theme's screen colour) and text
// colours that stay readable on it, folders in the effects accent, presets in the text colour.
struct LibraryColours
{
    juce::Colour surface, folderText, presetText, countText;
};
LibraryColours libraryColours (const ThemePalette& palette);

// The colour, made darker on a light surface or brighter on a dark one until text in it reads (4.5 : 1).
juce::Colour readableOn (juce::Colour colour, juce::Colour surface);
// The contrast ratio of two opaque colours, from 1 (the same) to 21 (black on white).
float contrastRatio (juce::Colour a, juce::Colour b);

// The preset browser the editor shows as an overlay: folders with counts on the left, the selected folder's
// presets on the right. A click chooses a preset through the editor; menus, prompts and drag and drop create,
// rename, move and trash presets and folders through the manager, whose sentences it shows unchanged.
class KestPresetLibraryPanel : public juce::Component,
                               public juce::DragAndDropContainer,
                               public juce::DragAndDropTarget,
                               public juce::ChangeListener
{
public:
    KestPresetLibraryPanel (KestPresetManager& manager, std::function<void (const juce::String&)> presetChosen,
                            std::function<void()> presetsChanged, std::unique_ptr<Dialogs> dialogs = createWindowDialogs());
    ~KestPresetLibraryPanel() override;

    static constexpr int canvasWidth = 600, canvasHeight = 380;

    void refresh();
    void rebuildPresetRows (const juce::String& nameToSelect);
    // Selects the current preset's row in the folder shown (none when it is not listed there).
    void selectCurrentPreset();
    int countPresetsInFolder (const juce::String& folderPath) const;
    bool isFolderCollapsed (const juce::String& folderPath) const;
    void toggleFolderCollapsed (int folderRow);
    void updateDropHoverRow (const SourceDetails& details);
    void setDropHoverRow (int row);
    void paintRow (const std::vector<LibraryRow>& rows, bool folderColumn, int row, juce::Graphics& g, int width,
                   int height, bool selected) const;

    void paint (juce::Graphics& g) override;
    void resized() override;

    bool isInterestedInDragSource (const SourceDetails& details) override;
    void itemDragEnter (const SourceDetails& details) override;
    void itemDragMove (const SourceDetails& details) override;
    void itemDragExit (const SourceDetails& details) override;
    void itemDropped (const SourceDetails& details) override;

    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    // ---- Menus and prompts ----
    void showMessage (const juce::String& text);
    void showNamePrompt (const juce::String& title, const juce::String& message,
                         std::function<void (const juce::String&)> textCallback, const juce::String& initialText);
    void showFolderMenu (int row, juce::Point<int> screenPosition);
    void showPresetMenu (int row, juce::Point<int> screenPosition);
    void showNewFolderPrompt();
    void showRenamePrompt();
    void confirmMoveToTrash();

    // A menu's result acts on the row that was right-clicked, copied when the menu opened.
    struct RowCopy
    {
        LibraryRow row;
        bool isFolder = false;
    };
    void handleFolderMenuResult (int itemId, const RowCopy& clicked);
    void handlePresetMenuResult (int itemId, const RowCopy& clicked);
    void createFolderFromPrompt (const juce::String& text);
    void renameFromPrompt (const juce::String& text, const RowCopy& row);
    void handleTrashConfirmResult (int result, const RowCopy& row);

    // The row rename and trash act on: the active preset, else the selected folder; empty when neither exists.
    std::optional<RowCopy> activeRow() const;

    // Read by the list models and the tests.
    const std::vector<LibraryRow>& getFolderRows() const noexcept { return folderRows; }
    const std::vector<LibraryRow>& getPresetRows() const noexcept { return presetRows; }
    int getSelectedFolderRow() const noexcept { return selectedFolderRow; }
    int getActivePresetRow() const noexcept { return activePresetRow; }
    bool isPresetRowActive() const noexcept { return presetRowActive != 0; }
    int getDropHoverRow() const noexcept { return dropHoverRow; }
    bool isDragOver() const noexcept { return dragActive; }
    juce::ListBox& getFolderList() noexcept { return folderList; }
    juce::ListBox& getPresetList() noexcept { return presetList; }

private:
    friend class FolderListModel;
    friend class PresetListModel;

    void rebuildFolderRows();
    int dropTargetRow (const SourceDetails& details);
    void clearDragState();
    // After a successful operation: the rows again, then the editor.
    void operationDone (bool succeeded, const juce::String& error);
    void openRowMenu (const RowCopy& clicked, juce::Point<int> screenPosition);
    void promptRename (const RowCopy& row);
    void promptTrash (const RowCopy& row);

    FolderListModel folderModel { *this };
    PresetListModel presetModel { *this };
    KestPresetManager& presetManager;
    std::function<void (const juce::String&)> onPresetChosen;
    std::function<void()> onPresetsChanged;
    juce::ListBox folderList, presetList;
    juce::StringArray allPresetNames;
    std::vector<LibraryRow> folderRows, presetRows;
    std::set<juce::String> collapsedFolders;
    int presetRowActive = 0;
    int selectedFolderRow = -1;
    int activePresetRow = -1;
    int dropHoverRow = -1;
    bool dragActive = false;
    PresetPaths paths;
    std::unique_ptr<Dialogs> dialogs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KestPresetLibraryPanel)
};
} // namespace kest
