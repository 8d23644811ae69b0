#include "editor/preset_bar.h"
#include "tests/ui/preset_bar_support.h"

#include <gtest/gtest.h>

#include <cmath>

// The preset bar as a user meets it: the name it shows, where the arrows lead, what SAVE and SAVE AS write, the
// presets folder button and the typed tempo. Dialogs and the file browser are recorded, not shown.
namespace kest::test
{
namespace
{
using Editor = KestV2AudioProcessorEditor;

juce::String fileText (const juce::File& file) { return file.loadFileAsString(); }
} // namespace

// ---- What the name button shows ----

TEST (PresetBarRules, TheNameButtonShowsThePartAfterTheLastSlash)
{
    const std::pair<const char*, const char*> cases[] {
        { "Keys/Soft Pad", "Soft Pad" }, { "Factory/Bass/Deep", "Deep" }, { "Solo", "Solo" }, { "Default", "Default" },
    };
    for (const auto& [name, shown] : cases)
        EXPECT_EQ (presetDisplayName (name), shown) << name;
}

TEST_F (PresetBarFixture, TheNameCarriesAMarkWhileThePresetHasUnsavedChanges)
{
    auto editor = open();
    editor->switchToPreset ("Keys/Soft");
    EXPECT_EQ (editor->getPresetNameButton().getButtonText(), "Soft");
    edit();
    editor->updatePresetDisplay();
    EXPECT_EQ (editor->getPresetNameButton().getButtonText(), "Soft *");
    EXPECT_TRUE (editor->isPresetModified());
}

// A name in Chinese draws as its characters, not as the empty boxes of a face that lacks them: two names of the
// same two characters in swapped order look different only when their glyphs are drawn.
TEST_F (PresetBarFixture, ANameInChineseDrawsItsCharacters)
{
    const juce::String names[] { juce::String::fromUTF8 ("\xe9\x9b\xa8\xe5\xa4\x9c"), juce::String::fromUTF8 ("\xe5\xa4\x9c\xe9\x9b\xa8") };
    auto editor = open();
    std::vector<juce::Image> shown;
    for (const auto& name : names)
    {
        ASSERT_TRUE (manager.savePreset (name).saved());
        editor->switchToPreset (name);
        ASSERT_EQ (editor->getPresetNameButton().getButtonText(), name);
        shown.push_back (snapshot (editor->getPresetNameButton()));
    }
    EXPECT_GT (compareImages (shown[0], shown[1], 40).count, 20)
        << "both names draw alike, as boxes (the tests need a Chinese font: fonts-noto-cjk)";
}

// ---- The arrows ----

TEST (PresetBarRules, ArrowsLeadThroughTheListWithoutWrappingAround)
{
    struct Case
    {
        juce::StringArray list;
        const char* name;
        bool previousEnabled, nextEnabled;
        const char *previous, *next;
    };
    const juce::StringArray three { "A", "B", "C" };
    const Case cases[] {
        { three, "A", false, true, "", "B" },          // first
        { three, "B", true, true, "A", "C" },
        { three, "C", true, false, "B", "" },          // last
        { { "A" }, "A", false, false, "", "" },        // single
        { three, "Default", false, true, "", "A" },    // not listed: ">" goes to the first, "<" nowhere
        { three, "b", false, true, "", "A" },          // the match is exact
        { {}, "Default", false, false, "", "" },       // empty
    };
    for (const auto& c : cases)
    {
        const auto n = presetNeighbours (c.list, c.name);
        const auto what = c.list.joinIntoString (",") + " at " + c.name;
        EXPECT_EQ (n.previousEnabled, c.previousEnabled) << what;
        EXPECT_EQ (n.nextEnabled, c.nextEnabled) << what;
        EXPECT_EQ (n.previous, c.previous) << what;
        EXPECT_EQ (n.next, c.next) << what;
    }
}

TEST_F (PresetBarFixture, ArrowClicksStepThroughThePresetList)
{
    const auto list = manager.getAllPresetNames();
    ASSERT_GE (list.size(), 3);
    auto editor = open();
    auto& previous = editor->getPreviousPresetButton();
    auto& next = editor->getNextPresetButton();

    // A first launch shows "Default", which is not listed: "<" leads nowhere and shows it, ">" starts at the top.
    EXPECT_EQ (editor->getDisplayedPresetName(), "Default");
    EXPECT_FALSE (previous.isEnabled());
    EXPECT_TRUE (next.isEnabled());
    click (previous);
    EXPECT_EQ (editor->getDisplayedPresetName(), "Default");
    click (next);
    EXPECT_EQ (editor->getDisplayedPresetName(), list[0]);
    EXPECT_EQ (manager.getCurrentPresetName(), list[0]);

    EXPECT_FALSE (previous.isEnabled());
    EXPECT_TRUE (next.isEnabled());
    click (next);
    EXPECT_EQ (editor->getDisplayedPresetName(), list[1]);
    EXPECT_EQ (manager.getCurrentPresetName(), list[1]);
    click (previous);
    EXPECT_EQ (editor->getDisplayedPresetName(), list[0]);

    editor->switchToPreset (list[list.size() - 1]);
    EXPECT_TRUE (previous.isEnabled());
    EXPECT_FALSE (next.isEnabled());
    editor->stepPreset (+1);
    EXPECT_EQ (editor->getDisplayedPresetName(), list[list.size() - 1]);
}

// A preset that cannot load is stepped over, and the line above the bar says which and why; with nothing
// loadable left that way the preset stays, and the line says so.
TEST_F (PresetBarFixture, ArrowsStepOverPresetsThatCannotLoadAndSayWhy)
{
    for (const auto* name : { "Keys/Broken", "Keys/Broken Too", "Pads/Zzz" })
        ASSERT_TRUE (presetFile (name).replaceWithText ("<NOT_A_PRESET/>")) << name;
    auto editor = open();
    const auto& notice = editor->getPresetNotice();
    editor->switchToPreset ("Keys");

    struct Step
    {
        int direction;
        const char* shown;
        const char* notice;
    };
    const Step steps[] {
        { +1, "Keys/Soft", "Skipped 2 presets that could not load, 'Keys/Broken' first. The file is not a Kest preset." },
        { -1, "Keys", "Skipped 2 presets that could not load, 'Keys/Broken Too' first. The file is not a Kest preset." },
        { +1, "Keys/Soft", "Skipped 2 presets that could not load, 'Keys/Broken' first. The file is not a Kest preset." },
        { +1, "Pads/Warm", "" },
        { +1, "Pads/Warm", "Could not load 'Pads/Zzz'. The file is not a Kest preset." },
        { +1, "Pads/Warm", "Could not load 'Pads/Zzz'. The file is not a Kest preset." },
    };
    for (const auto& step : steps)
    {
        editor->stepPreset (step.direction);
        EXPECT_EQ (editor->getDisplayedPresetName(), step.shown);
        EXPECT_EQ (manager.getCurrentPresetName(), step.shown);
        EXPECT_EQ (notice.getText(), step.notice);
    }
    EXPECT_TRUE (log->messages().isEmpty()); // a line, never a message box
    EXPECT_TRUE (notice.isVisible());
    // Above the name, where the library overlay (which opens below it) never covers it.
    EXPECT_LE (notice.getBottom(), editor->getPresetNameButton().getY());
    EXPECT_GT (notice.getHeight(), 0);

    // A single broken preset reads "Skipped" with its own name.
    ASSERT_TRUE (presetFile ("Keys/Broken Too").deleteFile());
    editor->switchToPreset ("Keys");
    editor->stepPreset (+1);
    EXPECT_EQ (notice.getText(), "Skipped 'Keys/Broken'. The file is not a Kest preset.");
}

TEST_F (PresetBarFixture, StepsWithUnsavedChangesAskFirst)
{
    auto editor = open();
    editor->switchToPreset ("Bass/Lead");
    edit();
    editor->stepPreset (+1);
    ASSERT_NE (log->newest(), nullptr);
    EXPECT_EQ (log->newest()->title, "Keep preset changes?");
    EXPECT_EQ (editor->getDisplayedPresetName(), "Bass/Lead");
}

// ---- SAVE ----

TEST_F (PresetBarFixture, SaveWritesInPlaceOnlyWhatTheUserOwns)
{
    const std::pair<const char*, bool> cases[] {
        { "Default", false }, { "Factory/x", false }, { "factory/x", false },
        { "AI/x", false },    { "ai/x", false },      { "Bass/x", true },
    };
    for (const auto& [name, inPlace] : cases)
    {
        manager.setCurrentPreset (name, {});
        auto editor = open();
        edit();
        log->dialogs.clear();
        click (editor->getSaveButton());
        pumpMessages (20); // the SAVE AS click SAVE hands on

        const bool written = presets.getChildFile (juce::String (name) + ".xml").existsAsFile();
        EXPECT_EQ (written, inPlace) << name;
        if (inPlace)
        {
            EXPECT_EQ (log->newest(), nullptr) << name;
            EXPECT_EQ (editor->getPresetNameButton().getButtonText(), "x") << "saved: no mark";
            continue;
        }
        ASSERT_NE (log->newest(), nullptr) << name;
        EXPECT_EQ (log->newest()->title, "Save Preset") << name;
        EXPECT_EQ (log->newest()->fieldText, "") << name << ": a name that cannot be saved under is not offered";
    }
    EXPECT_FALSE (manager.canSaveInPlace ("")); // and so an empty name goes to SAVE AS too
}

TEST_F (PresetBarFixture, AFailedSaveSaysWhyAndKeepsTheMark)
{
    auto editor = open();
    editor->switchToPreset ("Pads/Warm");
    const auto before = fileText (presetFile ("Pads/Warm"));
    edit();
    editor->updatePresetDisplay();

    KestPresetManager::Services failing { fakeFactory::table() };
    failing.writeFile = [] (const juce::File&, const juce::MemoryBlock&) { return false; };
    manager.setServices (failing);
    click (editor->getSaveButton());

    EXPECT_EQ (log->messages(), juce::StringArray ("Preset not saved: Kest could not save the preset."));
    EXPECT_EQ (editor->getPresetNameButton().getButtonText(), "Warm *");
    EXPECT_EQ (fileText (presetFile ("Pads/Warm")), before);
}

// ---- SAVE AS (the real dialog is tested on the display) ----

TEST_F (PresetBarFixture, SaveAsOffersTheNameAndSavesTheTrimmedAnswer)
{
    auto editor = open();
    editor->switchToPreset ("Pads/Warm");
    click (editor->getSaveAsButton());
    ASSERT_NE (log->newest(), nullptr);
    const auto request = *log->newest();
    EXPECT_EQ (request.title, "Save Preset");
    EXPECT_EQ (request.message, "Enter a name. Use / to place the preset in a folder.");
    EXPECT_FALSE (request.warningIcon);
    EXPECT_EQ (request.fieldName, "name");
    EXPECT_EQ (request.fieldLabel, "");
    EXPECT_EQ (request.fieldText, "Pads/Warm");
    ASSERT_EQ (request.buttons.size(), 2u);
    EXPECT_EQ (request.buttons[0].text, "Save");
    EXPECT_EQ (request.buttons[0].result, 1);
    EXPECT_EQ (request.buttons[0].key, juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_EQ (request.buttons[1].text, "Cancel");
    EXPECT_EQ (request.buttons[1].result, 0);
    EXPECT_EQ (request.buttons[1].key, juce::KeyPress (juce::KeyPress::escapeKey));

    log->answer (1, "  Leads/Glass Lead  ");
    EXPECT_TRUE (presetFile ("Leads/Glass Lead").existsAsFile());
    EXPECT_EQ (editor->getDisplayedPresetName(), "Leads/Glass Lead");
    EXPECT_EQ (editor->getPresetNameButton().getButtonText(), "Glass Lead");
}

TEST_F (PresetBarFixture, SaveAsLeftBlankOrCancelledWritesNothing)
{
    auto editor = open();
    editor->switchToPreset ("Pads/Warm");
    edit();
    editor->updatePresetDisplay();
    const auto filesBefore = presets.findChildFiles (juce::File::findFiles, true).size();
    // A blank name is answered with why nothing was saved; Cancel says nothing.
    const std::tuple<int, const char*, const char*> cases[] {
        { 1, "", "Preset not saved: Enter a name for the preset." },
        { 1, "   ", "Preset not saved: Enter a name for the preset." },
        { 0, "Pads/Other", nullptr },
    };
    for (const auto& [result, text, message] : cases)
    {
        log->shownEver.clear();
        click (editor->getSaveAsButton());
        log->answer (result, text);
        EXPECT_EQ (presets.findChildFiles (juce::File::findFiles, true).size(), filesBefore) << result << " '" << text << "'";
        EXPECT_EQ (editor->getPresetNameButton().getButtonText(), "Warm *");
        EXPECT_EQ (log->messages(), message == nullptr ? juce::StringArray() : juce::StringArray (message));
    }
}

// The name offered is the edited preset's own: saving under it unchanged is a replacement like any other, and
// is asked about, so a name typed over the offer that never arrived cannot silently overwrite the preset.
TEST_F (PresetBarFixture, SaveAsOntoTheEditedPresetAsksBeforeReplacingIt)
{
    auto editor = open();
    editor->switchToPreset ("Bass/Lead");
    edit();
    editor->updatePresetDisplay(); // the mark, without waiting for the tick that polls it
    const auto before = fileText (presetFile ("Bass/Lead"));
    click (editor->getSaveAsButton());
    ASSERT_NE (log->newest(), nullptr);
    EXPECT_EQ (log->newest()->fieldText, "Bass/Lead");
    log->answer (1, "Bass/Lead");
    ASSERT_NE (log->newest(), nullptr);
    EXPECT_EQ (log->newest()->title, "Replace preset?");
    log->answer (0);
    EXPECT_EQ (fileText (presetFile ("Bass/Lead")), before);
    EXPECT_EQ (editor->getPresetNameButton().getButtonText(), "Lead *");

    click (editor->getSaveAsButton());
    log->answer (1, "Bass/Lead");
    log->answer (1);
    EXPECT_NE (fileText (presetFile ("Bass/Lead")), before);
    EXPECT_EQ (editor->getPresetNameButton().getButtonText(), "Lead");
}

TEST_F (PresetBarFixture, AnAnswerAfterTheEditorClosedChangesNothing)
{
    auto editor = open();
    click (editor->getSaveAsButton());
    editor.reset();
    log->answer (1, "Late/Answer");
    EXPECT_FALSE (presetFile ("Late/Answer").existsAsFile());
}

// ---- Following the manager (a host restore behind the editor's back) ----

TEST_F (PresetBarFixture, TheBarFollowsANameTheHostRestoresAndSaveWritesThatPreset)
{
    manager.loadPreset ("Keys/Soft");
    juce::MemoryBlock keysState;
    processor.getStateInformation (keysState);
    manager.loadPreset ("Pads/Warm");
    const auto warmBefore = fileText (presetFile ("Pads/Warm"));
    const auto keysBefore = fileText (presetFile ("Keys/Soft"));

    auto editor = open();
    editor->pollPresetBar();
    EXPECT_EQ (editor->getPresetNameButton().getButtonText(), "Warm");

    processor.setStateInformation (keysState.getData(), (int) keysState.getSize());
    for (int tick = 0; tick < 6; ++tick)
        editor->pollPresetBar();
    EXPECT_EQ (editor->getDisplayedPresetName(), "Keys/Soft");
    EXPECT_EQ (editor->getPresetNameButton().getButtonText(), "Soft");

    edit();
    click (editor->getSaveButton());
    EXPECT_EQ (fileText (presetFile ("Pads/Warm")), warmBefore);
    EXPECT_NE (fileText (presetFile ("Keys/Soft")), keysBefore);
    EXPECT_EQ (editor->getPresetNameButton().getButtonText(), "Soft");
}

// The library's file operations on the loaded preset, as the bar shows them afterwards: a new name follows the
// preset; a preset sent to the Trash leaves its sound loaded in no file, so the bar reads "Default" marked unsaved,
// SAVE asks for a name and a switch asks first.
TEST_F (PresetBarFixture, TheBarTellsTheTruthAfterTheLoadedPresetIsRenamedMovedOrTrashed)
{
    set ("filter1_cutoff", 700.0f);
    ASSERT_TRUE (manager.savePreset ("Keys/Dark").saved());
    auto editor = open();
    const auto& name = editor->getPresetNameButton();
    const auto poll = [&editor] {
        for (int tick = 0; tick < 6; ++tick)
            editor->pollPresetBar();
    };
    poll();
    EXPECT_EQ (name.getButtonText(), "Dark");

    struct Move
    {
        const char *from, *to, *shown;
    };
    for (const auto& move : { Move { "Keys/Dark", "Keys/Darker", "Darker" }, Move { "Keys/Darker", "Pads/Deep/Darker", "Darker" } })
    {
        juce::String error;
        ASSERT_TRUE (manager.movePreset (move.from, move.to, error)) << error;
        poll();
        EXPECT_EQ (editor->getDisplayedPresetName(), move.to);
        EXPECT_EQ (name.getButtonText(), move.shown);
    }

    juce::String error;
    ASSERT_TRUE (manager.movePresetToTrash ("Pads/Deep/Darker", error)) << error;
    poll();
    EXPECT_EQ (editor->getDisplayedPresetName(), "Default");
    EXPECT_EQ (name.getButtonText(), "Default *");
    EXPECT_FLOAT_EQ (plain ("filter1_cutoff"), 700.0f) << "the trashed sound stays loaded";

    click (editor->getSaveButton());
    pumpMessages (20);
    ASSERT_NE (log->newest(), nullptr);
    EXPECT_EQ (log->newest()->title, "Save Preset");
    EXPECT_EQ (log->newest()->fieldText, "");
    log->answer (0);

    click (editor->getNextPresetButton());
    ASSERT_NE (log->newest(), nullptr);
    EXPECT_EQ (log->newest()->title, "Keep preset changes?");
    EXPECT_EQ (editor->getDisplayedPresetName(), "Default");
    log->answer (PresetSwitcher::discard);
    EXPECT_EQ (editor->getDisplayedPresetName(), manager.getAllPresetNames()[0]);
}

TEST_F (PresetBarFixture, TheMarkIsPolledOnTicksOneSevenAndThirteen)
{
    auto editor = open();
    editor->switchToPreset ("Pads/Warm");
    const auto& name = editor->getPresetNameButton();
    editor->pollPresetBar(); // tick 1
    EXPECT_EQ (name.getButtonText(), "Warm");

    edit();
    for (int tick = 2; tick <= 6; ++tick)
    {
        editor->pollPresetBar();
        EXPECT_EQ (name.getButtonText(), "Warm") << "tick " << tick;
    }
    editor->pollPresetBar(); // tick 7
    EXPECT_EQ (name.getButtonText(), "Warm *");

    manager.loadPreset ("Pads/Warm"); // back to the stored sound, behind the editor's back
    for (int tick = 8; tick <= 12; ++tick)
    {
        editor->pollPresetBar();
        EXPECT_EQ (name.getButtonText(), "Warm *") << "tick " << tick;
    }
    editor->pollPresetBar(); // tick 13
    EXPECT_EQ (name.getButtonText(), "Warm");
}

TEST_F (PresetBarFixture, WithoutANewRevisionThePollLeavesTheBarAlone)
{
    auto editor = open();
    editor->switchToPreset ("Pads/Warm");
    editor->pollPresetBar();
    ASSERT_FALSE (editor->getNextPresetButton().isEnabled()); // the last user preset before "Zed"

    // A preset appears on disk; nothing in the state moved, so the poll does not look again.
    presets.getChildFile ("Zed.xml").replaceWithText (fileText (presetFile ("Pads/Warm")));
    for (int tick = 2; tick <= 13; ++tick)
        editor->pollPresetBar();
    EXPECT_FALSE (editor->getNextPresetButton().isEnabled());

    edit(); // a new revision, and a changed mark: the bar is refreshed
    for (int tick = 14; tick <= 19; ++tick)
        editor->pollPresetBar();
    EXPECT_TRUE (editor->getNextPresetButton().isEnabled());
}

// ---- The presets folder ----

TEST_F (PresetBarFixture, TheFolderButtonOpensThePresetsFolderAndSaysSoWhenItCannot)
{
    auto editor = open();
    auto& button = editor->getPresetFolderButton();
    EXPECT_EQ (button.getButtonText(), "Open Presets Folder");
    EXPECT_EQ (button.getTooltip(), "Open user presets folder");

    click (button);
    ASSERT_EQ (opened->folders.size(), 1u);
    EXPECT_EQ (opened->folders[0], presets);
    opened->answer (true);
    EXPECT_TRUE (log->messages().isEmpty());

    presets.deleteRecursively(); // a deleted folder is made again before it is opened
    click (button);
    EXPECT_TRUE (presets.isDirectory());
    opened->answer (false);
    EXPECT_EQ (log->messages(), juce::StringArray ("Preset Folder: Unable to open the user presets folder."));

    presets.deleteRecursively(); // a file where the folder should be: it cannot be made
    presets.replaceWithText ("in the way");
    click (button);
    EXPECT_EQ (opened->folders.size(), 2u);
    EXPECT_EQ (log->messages().size(), 2);
    presets.deleteFile();
}

TEST_F (PresetBarFixture, TheFileBrowserAnsweringAfterTheEditorClosedReachesNothing)
{
    auto editor = open();
    click (editor->getPresetFolderButton());
    editor.reset();
    opened->answer (false);
    EXPECT_TRUE (log->messages().isEmpty());
}

// ---- Tempo ----

TEST_F (PresetBarFixture, TypedTemposEndAsAFiniteTempoWithinRange)
{
    auto editor = open();
    auto& label = editor->getTempoLabel();
    const auto& tempo = *processor.parameters.getRawParameterValue ("standaloneTempo");
    const std::tuple<const char*, float, const char*> cases[] {
        { "95", 95.0f, "95 BPM" },   { "95 BPM", 95.0f, "95 BPM" }, { "95bpm", 95.0f, "95 BPM" },
        { "300", 180.0f, "180 BPM" }, { "20", 60.0f, "60 BPM" },    { "abc", 60.0f, "60 BPM" },
        { "75.6", 75.6f, "76 BPM" },  { "1e400", 180.0f, "180 BPM" }, { "nan", 60.0f, "60 BPM" },
        { "-5", 60.0f, "60 BPM" },    { "", 60.0f, "60 BPM" },      { "120", 120.0f, "120 BPM" },
    };
    for (const auto& [typed, bpm, shown] : cases)
    {
        set ("standaloneTempo", 120.0f);
        pumpMessages (5);
        label.showEditor();
        auto* field = label.getCurrentTextEditor();
        ASSERT_NE (field, nullptr);
        field->setText (typed, false);
        pressKey (*field, juce::KeyPress::returnKey);
        pumpMessages (10); // the field hands its Return on asynchronously
        EXPECT_TRUE (std::isfinite (tempo.load())) << typed;
        EXPECT_NEAR (tempo.load(), bpm, 1.0e-3f) << typed;
        EXPECT_EQ (label.getText(), shown) << typed;
    }
}
} // namespace kest::test
