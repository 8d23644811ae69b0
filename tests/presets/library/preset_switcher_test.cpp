/*
 * Tests how the preset switcher handles a request to change preset while the current sound may
 * hold unsaved edits. When nothing is changed, the target loads at once. Otherwise a
 * Save/Discard/Cancel dialog is raised through the fake dialog log, and the switcher acts on the
 * answer given. Each test drives the switcher, answers the recorded dialogs with log->answer, and
 * then checks the manager's current preset, the switcher's displayed name, the unsaved-changes
 * flag and the cutoff parameter. The fixture counts display refreshes, and its helpers rebuild the
 * presets so one test can run many cases in turn.
 */
#include "presets/library/preset_switcher.h"
#include "tests/presets/library/library_test_support.h"

namespace kest::test
{
namespace
{
class PresetSwitching : public LibraryFixture
{
protected:
    // The editor's view of it: the name it shows and how often its preset bar was refreshed.
    juce::Component editor;
    // Declared after editor because members are built in declaration order and the switcher is
    // handed the editor when it is constructed.
    PresetSwitcher switcher { manager, editor, fakeDialogs() };
    int displayUpdates = 0;

    // Replacing the display callback with a counter lets a test check that a direct switch
    // refreshes the preset bar exactly once.
    PresetSwitching() { switcher.updatePresetDisplay = [this] { ++displayUpdates; }; }

    // Shows `name` with the edited sound.
    void editing (const juce::String& name)
    {
        // Default is what the fixture shows, so no switch is needed for it; any other name is
        // switched to before edit(), while nothing has changed, so it loads without a dialog.
        if (name != "Default")
            switcher.switchToPreset (name);
        edit();
        // These assertions end a case early if the edit did not mark the state changed or the
        // switch did not take.
        ASSERT_TRUE (manager.hasUnsavedChanges());
        ASSERT_EQ (switcher.displayedPresetName, name);
    }

    // The cutoff a preset file holds, read back through a load.
    float savedCutoff (const juce::String& name)
    {
        // Loads the named preset to read its stored cutoff and then reloads the preset that was
        // current. The edited sound is replaced by that reload, which is harmless because every
        // case that checks a saved preset expects no unsaved changes to remain.
        const auto current = manager.getCurrentPresetName();
        EXPECT_TRUE (manager.loadPreset (name)) << name;
        const float value = plain ("filter1_cutoff");
        manager.loadPreset (current);
        return value;
    }

    // The fixture's presets with their first sound, "Default" shown and unchanged.
    void restoreFixture()
    {
        // The original cutoff is set first so that the three presets are rewritten with their
        // first sound, undoing whatever an earlier case saved into them.
        set ("filter1_cutoff", originalCutoff);
        for (auto* name : { "Bass/Lead", "Keys", "Pads/Warm" })
            ASSERT_TRUE (manager.savePreset (name).saved());
        manager.setCurrentPreset ("Default", {});
        // Brings displayedPresetName back to Default before the next case, whose editing() asserts
        // on it.
        switcher.syncPresetNameFromManager();
    }

    const float editedCutoff = 1234.0f;
    // Initialized when the fixture is built, before any test edits the parameter, so it holds the
    // sound the presets start with.
    const float originalCutoff = plain ("filter1_cutoff");
};
} // namespace

// With no unsaved changes, no dialog appears, the target becomes current and the preset bar is
// refreshed once.
TEST_F (PresetSwitching, WithoutChangesTheTargetLoadsAtOnce)
{
    switcher.switchToPreset ("Pads/Warm");
    EXPECT_EQ (log->dialogs.size(), 0u);
    EXPECT_EQ (manager.getCurrentPresetName(), "Pads/Warm");
    EXPECT_EQ (switcher.displayedPresetName, "Pads/Warm");
    EXPECT_EQ (displayUpdates, 1);
}

TEST_F (PresetSwitching, TheShownPresetIsNeverReloadedEvenWithChanges)
{
    editing ("Bass/Lead");
    // Switching to the preset already shown raises no dialog and leaves the edit in place.
    switcher.switchToPreset ("Bass/Lead");
    EXPECT_EQ (log->dialogs.size(), 0u);
    EXPECT_TRUE (manager.hasUnsavedChanges());
    EXPECT_FLOAT_EQ (plain ("filter1_cutoff"), editedCutoff);
}

// Checks the exact dialog: buttons Save, Discard and Cancel with results 1, 2 and 0, and Escape
// bound to Cancel. When the edited preset is a factory one, the first button becomes Save As with
// an empty name field.
TEST_F (PresetSwitching, TheDialogOffersSaveInPlaceOnlyForUserPresets)
{
    editing ("Bass/Lead");
    switcher.switchToPreset ("Pads/Warm");
    ASSERT_NE (log->newest(), nullptr);
    auto request = *log->newest();
    EXPECT_EQ (request.title, "Keep preset changes?");
    EXPECT_EQ (request.message, "The current preset has unsaved changes.");
    EXPECT_TRUE (request.warningIcon);
    EXPECT_TRUE (request.fieldName.isEmpty());
    ASSERT_EQ (request.buttons.size(), 3u);
    EXPECT_EQ (request.buttons[0].text + "=" + juce::String (request.buttons[0].result), "Save=1");
    EXPECT_EQ (request.buttons[1].text + "=" + juce::String (request.buttons[1].result), "Discard=2");
    EXPECT_EQ (request.buttons[2].text + "=" + juce::String (request.buttons[2].result), "Cancel=0");
    EXPECT_EQ (request.buttons[2].key, juce::KeyPress (juce::KeyPress::escapeKey));
    // Cancel closes the first dialog and leaves Bass/Lead shown with its edit still pending.
    log->answer (0);

    // The edit is still pending, so this asks again; Discard (2) drops the edit and loads the
    // factory preset, so the next edit is made on a factory preset.
    switcher.switchToPreset ("Factory/Supersaw 101");
    log->answer (2);
    edit();
    switcher.switchToPreset ("Pads/Warm");
    request = *log->newest();
    EXPECT_EQ (request.buttons[0].text, "Save As");
    EXPECT_EQ (request.fieldName, "name");
    EXPECT_EQ (request.fieldLabel, "Save as");
    EXPECT_EQ (request.fieldText, "");
}

// Each row gives the edited preset, the button pressed, the text typed, an optional answer to the
// replace prompt, and the outcome expected. For example, "save as a new name" starts from Default,
// presses Save with "  New/One ", which is trimmed to New/One. No replace prompt appears,
// Pads/Warm loads, and New/One must hold the edited cutoff.
TEST_F (PresetSwitching, EachAnswerSavesLoadsOrKeepsTheEdit)
{
    struct Case
    {
        const char* name;
        const char* shown;  // the preset being edited
        int result;
        const char* typed;
        int replaceAnswer;  // -1: no "Replace preset?" expected
        const char* expectedCurrent;
        bool stillChanged;
        const char* savedAs; // a preset that must now hold the edited sound, or empty
        const char* message;  // a message expected, or empty
    };
    const Case cases[] {
        { "save in place", "Bass/Lead", 1, "", -1, "Pads/Warm", false, "Bass/Lead", "" },
        { "save as a new name", "Default", 1, "  New/One ", -1, "Pads/Warm", false, "New/One", "" },
        { "save as an existing name, replaced", "Default", 1, "Keys", 1, "Pads/Warm", false, "Keys", "" },
        { "save as the target, replaced", "Default", 1, "Pads/Warm", 1, "Pads/Warm", false, "Pads/Warm", "" },
        { "save as an existing name, cancelled", "Default", 1, "Keys", 0, "Default", true, "", "" },
        { "blank name", "Default", 1, "   ", -1, "Default", true, "",
          "Preset not saved: Enter a name before switching presets." },
        { "factory name", "Default", 1, "Factory/Mine", -1, "Default", true, "", "Preset not saved: " },
        { "discard", "Bass/Lead", 2, "", -1, "Pads/Warm", false, "", "" },
        { "cancel", "Bass/Lead", 0, "", -1, "Bass/Lead", true, "", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Every case starts from the same presets and shown name, because earlier cases save, load
        // and move the current preset.
        restoreFixture();
        // Clears what the log has recorded as shown, so one case's messages do not carry into the
        // next.
        log->shownEver.clear();
        editing (c.shown);
        switcher.switchToPreset ("Pads/Warm");
        // Answers the unsaved-changes dialog with the row's button and the text typed into its
        // name field.
        log->answer (c.result, c.typed);
        if (c.replaceAnswer >= 0)
        {
            ASSERT_NE (log->newest(), nullptr);
            EXPECT_EQ (log->newest()->title, "Replace preset?");
            // The name quoted in the message is the typed text trimmed, so "Keys" or "Pads/Warm"
            // appear exactly as typed here.
            EXPECT_EQ (log->newest()->message, "A preset named '" + juce::String (c.typed).trim() + "' already exists. Replace it?");
            log->answer (c.replaceAnswer);
        }
        // Whatever the answer, no dialog may be left open afterwards.
        EXPECT_TRUE (log->dialogs.empty());
        EXPECT_EQ (manager.getCurrentPresetName(), c.expectedCurrent);
        EXPECT_EQ (switcher.displayedPresetName, c.expectedCurrent);
        EXPECT_EQ (manager.hasUnsavedChanges(), c.stillChanged);
        if (c.stillChanged)
        {
            EXPECT_FLOAT_EQ (plain ("filter1_cutoff"), editedCutoff);
        }
        // An empty C string marks a row that checks no saved preset.
        if (*c.savedAs != 0)
        {
            EXPECT_FLOAT_EQ (savedCutoff (c.savedAs), editedCutoff);
        }
        if (*c.message != 0)
        {
            // Exactly one message, and it must begin with the row's expected prefix.
            ASSERT_EQ (log->messages().size(), 1);
            EXPECT_TRUE (log->messages()[0].startsWith (c.message)) << log->messages()[0];
            if (juce::String (c.message).endsWith (": ")) // the manager's own sentence follows
            {
                EXPECT_GT (log->messages()[0].length(), juce::String (c.message).length());
            }
        }
        else
        {
            EXPECT_TRUE (log->messages().isEmpty()) << log->messages().joinIntoString ("\n");
        }
    }
}

// The write service fails every write, so Save gives up: the switch is dropped, the file keeps its
// old contents, and one message begins "Preset not saved: ".
TEST_F (PresetSwitching, AFailedSaveKeepsTheEditAndLoadsNothing)
{
    editing ("Bass/Lead");
    const auto before = presetFile ("Bass/Lead").loadFileAsString();
    // The third service is a writer that returns false for every file.
    manager.setServices ({ fakeFactory::table(), createPlatformTrash(), [] (const juce::File&, const juce::MemoryBlock&) { return false; } });
    switcher.switchToPreset ("Pads/Warm");
    log->answer (1);
    EXPECT_EQ (manager.getCurrentPresetName(), "Bass/Lead");
    EXPECT_EQ (switcher.displayedPresetName, "Bass/Lead");
    EXPECT_TRUE (manager.hasUnsavedChanges());
    EXPECT_FLOAT_EQ (plain ("filter1_cutoff"), editedCutoff);
    EXPECT_EQ (presetFile ("Bass/Lead").loadFileAsString(), before);
    ASSERT_EQ (log->messages().size(), 1);
    EXPECT_TRUE (log->messages()[0].startsWith ("Preset not saved: "));
}

// The switcher is destroyed while its dialog is still open; answering Save with a new name
// afterwards must neither load a preset nor write anything.
TEST_F (PresetSwitching, AnAnswerAfterTheEditorClosedDoesNothing)
{
    auto late = std::make_unique<PresetSwitcher> (manager, editor, fakeDialogs());
    edit();
    late->switchToPreset ("Pads/Warm");
    late.reset();
    // Snapshot of the presets folder taken once the switcher is gone, compared after the late
    // answer.
    const auto disk = diskPicture (presets);
    log->answer (1, "Late/Name");
    EXPECT_EQ (manager.getCurrentPresetName(), "Default");
    EXPECT_EQ (diskPicture (presets), disk);
}
} // namespace kest::test
