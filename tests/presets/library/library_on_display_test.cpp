// The library as a user meets it on a real display: real pointer presses through the X server, real menus and
// alert windows, and an editor closed while they are open.
#include "tests/presets/library/library_editor_stand_in.h"
#include "tests/presets/library/library_test_support.h"
#include "tests/ui/ui_harness.h"

namespace kest::test
{
namespace
{
juce::String presetDisplayNameOf (const juce::String& name) { return name.fromLastOccurrenceOf ("/", false, false); }

class LibraryOnDisplay : public LibraryFixture
{
protected:
    void SetUp() override
    {
        if (const auto reason = whyNoXdotoolOnDisplay(); reason.isNotEmpty())
            GTEST_SKIP() << reason;
        loadThemePalette (2);
        editor = std::make_unique<EditorStandIn> (manager, createWindowDialogs);
        window = std::make_unique<TestWindow> ("Kest library", *editor);
        editor->overlay.toggle();
        pumpMessages (200);
    }

    void TearDown() override { closeEditor(); }

    void closeEditor()
    {
        window.reset();
        editor.reset();
    }

    KestPresetLibraryPanel& panel() { return *editor->overlay.getPanel(); }

    // A row's centre on the screen.
    juce::Point<int> rowOnScreen (juce::ListBox& list, int row, int x = -1)
    {
        list.scrollToEnsureRowIsOnscreen (row);
        const auto area = list.getRowPosition (row, true);
        return list.localPointToGlobal (juce::Point<int> (x < 0 ? area.getCentreX() : x, area.getCentreY()));
    }

    void pointerTo (juce::Point<int> screen)
    {
        runXdotool ({ "mousemove", juce::String (screen.x), juce::String (screen.y) });
        pumpMessages (60);
    }

    void click (juce::Component& component, juce::Point<int> local)
    {
        xdotoolClick (component, local);
        pumpMessages (150);
    }

    int folderRow (const juce::String& path) { return indexOfPath (panel().getFolderRows(), path); }
    int presetRow (const juce::String& path) { return indexOfPath (panel().getPresetRows(), path); }
    // The row a prompt about this user preset or folder would hold, whichever folder the columns show.
    static KestPresetLibraryPanel::RowCopy rowCopy (const juce::String& path, bool isFolder)
    {
        return { { presetDisplayNameOf (path), path, true, 0, 0, false }, isFolder };
    }
    static KestPresetLibraryPanel::RowCopy presetCopy (const juce::String& path) { return rowCopy (path, false); }
    static KestPresetLibraryPanel::RowCopy folderCopy (const juce::String& path) { return rowCopy (path, true); }

    static juce::AlertWindow* openPrompt()
    {
        return dynamic_cast<juce::AlertWindow*> (juce::ModalComponentManager::getInstance()->getModalComponent (0));
    }
    static bool noWindowOpen()
    {
        return pumpUntilNoModalWindowAndItsAnswer();
    }

    // Both columns as the X server shows them must be what the panel paints from its rows now: a row the list
    // did not repaint after a change still shows its old text.
    void expectTheScreenShowsTheRows()
    {
        pumpMessages (300);
        for (auto* list : { &panel().getFolderList(), &panel().getPresetList() })
        {
            const auto shown = screenPixels (list->getScreenBounds());
            const auto painted = panel().createComponentSnapshot (panel().getLocalArea (list, list->getLocalBounds()))
                                     .convertedToFormat (juce::Image::ARGB);
            ASSERT_TRUE (shown.isValid());
            const auto difference = compareImages (shown, painted, 40);
            EXPECT_EQ (difference.count, 0) << (list == &panel().getFolderList() ? "folders" : "presets") << " differ in "
                                            << difference.bounds.toString();
            if (difference.count > 0)
            {
                const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory);
                writePng (shown, folder.getChildFile ("kest_library_on_screen.png"));
                writePng (painted, folder.getChildFile ("kest_library_painted.png"));
            }
        }
    }

    std::unique_ptr<EditorStandIn> editor;
    std::unique_ptr<TestWindow> window;
};
} // namespace

TEST_F (LibraryOnDisplay, DraggingAUserPresetOntoAFolderMovesItAndNeverLoadsIt)
{
    auto& presetsColumn = panel().getPresetList();
    const auto from = rowOnScreen (presetsColumn, presetRow ("Pads/Warm"));
    const auto to = rowOnScreen (panel().getFolderList(), folderRow ("Bass"));
    pointerTo (from);
    runXdotool ({ "mousedown", "1" });
    pumpMessages (60);
    bool dragging = false;
    for (int step = 1; step <= 10; ++step)
    {
        pointerTo (from + (to - from) * step / 10);
        dragging |= panel().isDragAndDropActive();
    }
    EXPECT_TRUE (dragging);
    EXPECT_TRUE (panel().isDragOver());
    EXPECT_EQ (panel().getDropHoverRow(), folderRow ("Bass"));
    runXdotool ({ "mouseup", "1" });
    pumpUntil ([&] { return presetFile ("Bass/Warm").existsAsFile(); });

    EXPECT_TRUE (presetFile ("Bass/Warm").existsAsFile());
    EXPECT_FALSE (presetFile ("Pads/Warm").exists());
    EXPECT_EQ (manager.getCurrentPresetName(), "Default");
    EXPECT_EQ (editor->switcher.displayedPresetName, "Default");
    EXPECT_FALSE (panel().isDragOver());
}

TEST_F (LibraryOnDisplay, AFactoryRowStartsNoDragAndAClickLoadsIt)
{
    auto& presetsColumn = panel().getPresetList();
    const auto from = rowOnScreen (presetsColumn, presetRow ("Factory/Supersaw 101"));
    pointerTo (from);
    runXdotool ({ "mousedown", "1" });
    bool dragging = false;
    for (int step = 1; step <= 6; ++step)
    {
        pointerTo (from + juce::Point<int> (-20 * step, 0));
        dragging |= panel().isDragAndDropActive();
    }
    runXdotool ({ "mouseup", "1" });
    pumpMessages (150);
    EXPECT_FALSE (dragging);

    click (presetsColumn, presetsColumn.getLocalPoint (nullptr, rowOnScreen (presetsColumn, presetRow ("Keys"))));
    EXPECT_EQ (manager.getCurrentPresetName(), "Keys");
    EXPECT_EQ (editor->switcher.displayedPresetName, "Keys");
}

TEST_F (LibraryOnDisplay, PressesElsewhereHideThePanelAndTheNameButtonToggles)
{
    click (editor->otherControl, { 10, 10 });
    EXPECT_FALSE (panel().isVisible());
    click (editor->nameButton, { 20, 12 });
    EXPECT_TRUE (panel().isVisible());
    click (editor->nameButton, { 30, 12 }); // elsewhere: the pointer must move for xdotool to report the move
    EXPECT_FALSE (panel().isVisible());
}

TEST_F (LibraryOnDisplay, EscapeHidesThePanelFromWhereverInItTheKeysAre)
{
    // Opened with a click, as a user opens it.
    click (editor->nameButton, { 20, 12 });
    click (editor->nameButton, { 30, 12 });
    ASSERT_TRUE (panel().isVisible());
    ASSERT_TRUE (pumpUntil ([this] { return panel().hasKeyboardFocus (true); }));
    xdotoolKey ("Escape");
    EXPECT_TRUE (pumpUntil ([this] { return ! panel().isVisible(); }));

    // From a list that took the keys with a click on one of its rows.
    click (editor->nameButton, { 20, 12 });
    ASSERT_TRUE (panel().isVisible());
    click (panel().getFolderList(), panel().getFolderList().getRowPosition (0, true).getCentre());
    ASSERT_TRUE (pumpUntil ([this] { return panel().getFolderList().hasKeyboardFocus (true); }));
    xdotoolKey ("Escape");
    EXPECT_TRUE (pumpUntil ([this] { return ! panel().isVisible(); }));
}

TEST_F (LibraryOnDisplay, PressesInAMenuAndAPromptOutsideThePanelKeepItOpen)
{
    // A menu opened right of the panel, over the editor but in a window of its own. The pointer rests on the row
    // the menu is for, as after the right-click that opens it: with no window manager the focus follows the
    // pointer, and a menu dismisses itself at once while no window of ours has the focus.
    pointerTo (rowOnScreen (panel().getFolderList(), folderRow ("Bass")));
    const auto at = editor->localPointToGlobal (juce::Point<int> (700, 200));
    panel().showFolderMenu (folderRow ("Bass"), at);
    pumpMessages (300);
    pointerTo (at + juce::Point<int> (30, 12));
    // A menu polls the button every few tens of milliseconds, so the press is held as long as a hand holds it: a
    // press and release between two polls would never be seen.
    runXdotool ({ "mousedown", "1" });
    pumpMessages (150);
    runXdotool ({ "mouseup", "1" });
    const auto openPrompt = [] {
        return dynamic_cast<juce::AlertWindow*> (juce::ModalComponentManager::getInstance()->getModalComponent (0));
    };
    ASSERT_TRUE (pumpUntil ([&] { return openPrompt() != nullptr; }));
    EXPECT_TRUE (panel().isVisible());

    // The "New Folder" prompt it opened: a press on it, then Escape.
    auto* prompt = openPrompt();
    EXPECT_EQ (prompt->getName(), "New Folder");
    click (*prompt, { 10, 10 });
    EXPECT_TRUE (panel().isVisible());
    click (editor->otherControl, { 12, 12 }); // blocked by the prompt: no effect at all
    EXPECT_TRUE (panel().isVisible());
    ASSERT_EQ (openPrompt(), prompt);
    xdotoolKey ("Escape");
    EXPECT_TRUE (noWindowOpen());
    EXPECT_TRUE (panel().isVisible());
}

TEST_F (LibraryOnDisplay, ClosingTheEditorWithAWindowOpenChangesNothing)
{
    struct Case
    {
        const char* name;
        std::function<void()> open;
    };
    const Case cases[] {
        { "changes dialog", [this] { edit(); editor->switcher.switchToPreset ("Pads/Warm"); } },
        { "name prompt", [this] { panel().showNewFolderPrompt(); } },
        { "trash confirmation",
          [this] {
              panel().handleFolderMenuResult ((int) FolderMenuItem::moveToTrash,
                                                { panel().getFolderRows()[(size_t) folderRow ("Bass")], true });
          } },
        { "folder menu",
          [this] { panel().showFolderMenu (folderRow ("Bass"), editor->localPointToGlobal (juce::Point<int> (700, 200))); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        if (editor == nullptr)
            SetUp();
        const auto disk = diskPicture (presets);
        c.open();
        pumpMessages (300);
        closeEditor();
        pumpMessages (400);
        EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
        EXPECT_EQ (diskPicture (presets), disk);
        EXPECT_EQ (manager.getCurrentPresetName(), "Default");
    }
}

// Every naming prompt takes the keys as soon as it opens, and Return commits what was typed.
TEST_F (LibraryOnDisplay, EveryNamingPromptTakesTheTypedNameAndReturnCommitsIt)
{
    struct Case
    {
        const char* name;
        std::function<void()> open;
        const char* offered;
        const char* typed;
        std::function<bool()> done;
    };
    const Case cases[] {
        { "new folder", [this] { panel().showNewFolderPrompt(); }, "", "Leads",
          [this] { return presets.getChildFile ("Leads").isDirectory(); } },
        { "rename", [this] { panel().handlePresetMenuResult ((int) PresetMenuItem::renameOrMove, presetCopy ("Pads/Warm")); },
          "Pads/Warm", "Pads/Cold",
          [this] { return presetFile ("Pads/Cold").existsAsFile() && ! presetFile ("Pads/Warm").exists(); } },
        { "changes dialog, save as", [this] { edit(); editor->switcher.switchToPreset ("Keys"); }, "", "Leads/Kept",
          [this] { return presetFile ("Leads/Kept").existsAsFile() && manager.getCurrentPresetName() == "Keys"; } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.open();
        ASSERT_TRUE (pumpUntil ([] { return openPrompt() != nullptr; }));
        pumpMessages (150);
        auto* prompt = openPrompt();
        auto* field = prompt->getTextEditor (prompt->getTextEditor ("value") != nullptr ? "value" : "name");
        ASSERT_NE (field, nullptr);
        EXPECT_EQ (field->getText(), c.offered);
        EXPECT_TRUE (field->hasKeyboardFocus (false));
        runXdotool ({ "type", "--delay", "20", c.typed });
        pumpMessages (150);
        EXPECT_EQ (field->getText(), c.typed);
        xdotoolKey ("Return");
        EXPECT_TRUE (noWindowOpen());
        EXPECT_TRUE (pumpUntil (c.done));
    }
}

// After each operation the rows on screen are the model's, and a click on a row loads the preset it shows.
TEST_F (LibraryOnDisplay, AfterEveryOperationTheRowsOnScreenShowTheModel)
{
    struct Case
    {
        const char* name;
        std::function<void()> operate;
    };
    const Case cases[] {
        { "rename a preset", [this] { panel().renameFromPrompt ("Omega", presetCopy ("Bass/Lead")); } },
        { "move a preset into a folder", [this] { juce::String error; manager.movePresetToFolder ("Pads/Warm", "Bass/Sub", error); } },
        { "trash a preset", [this] { panel().handleTrashConfirmResult (1, presetCopy ("Keys/Soft")); } },
        { "new folder", [this] { panel().createFolderFromPrompt ("Aardvark"); } },
        { "rename a folder", [this] { panel().renameFromPrompt ("Zed", folderCopy ("Bass")); } },
    };
    expectTheScreenShowsTheRows();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.operate();
        expectTheScreenShowsTheRows();

        auto& presetsColumn = panel().getPresetList();
        // A user preset other than the current one (the fake factory holds presets that cannot load).
        const auto& rows = panel().getPresetRows();
        const auto found = std::find_if (rows.begin(), rows.end(), [this] (const LibraryRow& r) {
            return r.userOwned && r.path != manager.getCurrentPresetName();
        });
        ASSERT_NE (found, rows.end());
        const int row = (int) (found - rows.begin());
        const auto shown = *found;
        click (presetsColumn, presetsColumn.getLocalPoint (nullptr, rowOnScreen (presetsColumn, row)));
        EXPECT_EQ (manager.getCurrentPresetName(), shown.path);
        EXPECT_EQ (presetDisplayNameOf (manager.getCurrentPresetName()), shown.label);
        expectTheScreenShowsTheRows();
    }
}

// A preset that cannot load says why in the editor's line, and its row gives the highlight back to the preset
// still loaded.
TEST_F (LibraryOnDisplay, AClickOnAPresetThatCannotLoadSaysWhyAndKeepsTheCurrentOne)
{
    juce::String notice;
    editor->switcher.showLoadNotice = [&notice] (const juce::String& text) { notice = text; };
    ASSERT_TRUE (presetFile ("Keys/Broken").replaceWithText ("not a preset"));
    manager.loadPreset ("Keys");
    panel().refresh();
    pumpMessages (100);

    auto& presetsColumn = panel().getPresetList();
    click (presetsColumn, presetsColumn.getLocalPoint (nullptr, rowOnScreen (presetsColumn, presetRow ("Keys/Broken"))));
    EXPECT_EQ (notice, "Could not load 'Keys/Broken'. The file is not a Kest preset.");
    EXPECT_EQ (manager.getCurrentPresetName(), "Keys");
    EXPECT_EQ (panel().getActivePresetRow(), presetRow ("Keys"));
    EXPECT_TRUE (presetsColumn.isRowSelected (presetRow ("Keys")));
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0); // a line, not a message box

    click (presetsColumn, presetsColumn.getLocalPoint (nullptr, rowOnScreen (presetsColumn, presetRow ("Keys/Soft"))));
    EXPECT_EQ (manager.getCurrentPresetName(), "Keys/Soft");
    EXPECT_EQ (notice, "");
}
} // namespace kest::test
