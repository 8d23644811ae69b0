/*
 * Tests presets on disk, end to end, under a temporary home folder. Saving writes a plain state
 * document and loading reads it back through the state upgrade. Refused saves and loads leave
 * files, name, reference and revision untouched. The listing and the factory table combine into
 * one sorted list. A services seam (factory table, trash, writer) swaps in a fake factory and a
 * failing writer. The fixture gives the manager, the folders and the helpers set, plain,
 * diskPicture and changeMessageSent. A forked race shows that each name is reported saved by
 * exactly one process, and a manager with no folder lists only the factory presets and creates
 * nothing.
 */
#include "preset_test_support.h"

#include "dsp/filter_modes.h"
#include "processor/state/state_upgrade.h"
#include "tests/processor/processor_rig.h"
#include "tests/support/state_documents.h"

#include <algorithm>
#include <functional>
#include <memory>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kest::test
{
namespace
{
using Kind = KestPresetManager::SaveOutcome::Kind;

TEST_F (PresetFixture, TheFolderIsCreatedInTheApplicationDataFolder)
{
    // The presets folder and its hidden sources sibling both sit under ".config/Kest V2" in the
    // temporary home, and the static folder lookup agrees with the instance.
    EXPECT_EQ (presets, home.folder.getChildFile (".config/Kest V2/Presets"));
    EXPECT_TRUE (presets.isDirectory());
    EXPECT_EQ (sources, home.folder.getChildFile (".config/Kest V2/.kest-morvane-sources-Presets"));
    EXPECT_EQ (KestPresetManager::getUserPresetsFolder(), presets);
}

TEST_F (PresetFixture, SavedPresetIsAPlainStateDocumentThatLoadsBack)
{
    processor.parameters.state.setProperty (stateIds::uiTheme, 2, nullptr);
    // The leading and trailing spaces are trimmed, so the file is Lead.xml and the current name is
    // "Lead".
    const auto outcome = manager.savePreset (" Lead ");
    ASSERT_TRUE (outcome.saved()) << outcome.error;

    const auto text = presets.getChildFile ("Lead.xml").loadFileAsString();
    // An XML declaration and a blank line, both with CR LF ends, come before the KEST_STATE root.
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<KEST_STATE "));
    // Format markers travel with every save. kestFilterModeCount 39 means mode codes 0 to 38, the
    // highest of which is saved below.
    EXPECT_TRUE (text.contains ("kestCrossFmRange=\"8\"") && text.contains ("kestMasterLevelDb=\"1\"")
                 && text.contains ("kestFilterModeCount=\"39\"") && text.contains ("kestFilterSlopeSwitch=\"1\"")
                 && text.contains ("kestEffectOrderSlots=\"1\""));
    EXPECT_FALSE (text.contains ("uiTheme"));
    EXPECT_FALSE (text.contains ("kestPresetName"));
    // The first LF comes right after the first CR.
    EXPECT_EQ (text.indexOfChar ('\n'), text.indexOfChar ('\r') + 1); // CR LF line ends
    EXPECT_EQ (manager.getCurrentPresetName(), "Lead");
    EXPECT_FALSE (manager.hasUnsavedChanges());
    EXPECT_TRUE (changeMessageSent());
    // A non-recursive listing of the folder finds only Lead.xml at this point.
    EXPECT_EQ (presets.findChildFiles (juce::File::findFiles, false, "*").size(), 1); // no temporary file left

    // The highest filter mode, a reordered effect chain and the slope switches come back as saved.
    const std::vector<std::pair<const char*, float>> values { { "filter1_mode", 38.0f },   { "filter2_mode", 36.0f },
                                                              { "filter1_slope24", 1.0f }, { "effectsOrder1", 3.0f },
                                                              { "effectsOrder2", 2.0f },   { "effectsOrder3", 1.0f },
                                                              { "effectsOrder4", 0.0f },   { "filter1_cutoff", 440.0f } };
    for (const auto& [id, value] : values)
        set (id, value);
    // Saving under a nested name creates the Bass/Sub folders as it goes.
    ASSERT_TRUE (manager.savePreset ("Bass/Sub/One").saved());
    EXPECT_TRUE (presets.getChildFile ("Bass/Sub/One.xml").existsAsFile());

    ASSERT_TRUE (manager.loadPreset ("Lead"));
    // Lead was saved before these sets, so loading it brings back mode 19 rather than 38.
    EXPECT_EQ (plain ("filter1_mode"), 19.0f);
    ASSERT_TRUE (manager.loadPreset ("Bass/Sub/One"));
    for (const auto& [id, value] : values)
        EXPECT_FLOAT_EQ (plain (id), value) << id;
    EXPECT_EQ (manager.getCurrentPresetName(), "Bass/Sub/One");
    EXPECT_FALSE (manager.hasUnsavedChanges());
    EXPECT_EQ (processor.parameters.state.getProperty (stateIds::uiTheme).toString(), "2"); // the project's theme stays
}

// The last filter mode a build knows goes through a preset file, the upgrade every load runs and a host state, and
// comes back as the same code playing the same sound: the count of codes the files carry keeps up with the modes.
TEST_F (PresetFixture, TheHighestFilterModeComesBackFromAPresetAndAHostStateSoundingTheSame)
{
    // filterModeCount counts the modes, so the last valid code is one below it.
    const float highest = (float) (filterModeCount - 1);
    set ("filter1_mode", highest);
    ASSERT_TRUE (manager.savePreset ("Highest Mode").saved());
    set ("filter1_mode", 0.0f);
    ASSERT_TRUE (manager.loadPreset ("Highest Mode"));
    EXPECT_EQ (plain ("filter1_mode"), highest);

    juce::MemoryBlock hostState;
    // Taken after the preset load, so the host state carries the highest mode as it came back from
    // the file.
    processor.getStateInformation (hostState);

    // One note through a processor restored from the host state, and through ones set by hand.
    auto render = [] (const std::function<void (ProcessorRig&)>& setUp)
    {
        // Each render uses a fresh rig, applies its set-up, then plays note 45 for a quarter
        // second. The rig is returned so its left channel can be compared.
        auto rig = std::make_unique<ProcessorRig>();
        setUp (*rig);
        rig->block (ProcessorRig::noteOn (45));
        rig->seconds (0.25);
        return rig;
    };
    const auto restored = render ([&] (ProcessorRig& rig)
                                  { rig.processor.setStateInformation (hostState.getData(), (int) hostState.getSize()); });
    const auto direct = render ([&] (ProcessorRig& rig) { rig.set ("filter1_mode", highest); });
    const auto lower = render ([&] (ProcessorRig& rig) { rig.set ("filter1_mode", highest - 1.0f); });

    auto* restoredMode = restored->processor.parameters.getParameter ("filter1_mode");
    EXPECT_EQ (restoredMode->convertFrom0to1 (restoredMode->getValue()), highest);
    ASSERT_GT (*std::max_element (direct->left.begin(), direct->left.end()), 0.01f) << "the note sounds";
    // Exact sample equality: the restored processor must play the very same mode, not a close one.
    EXPECT_TRUE (restored->left == direct->left) << "the restored mode plays as the mode set by hand";
    // Shows that a neighbouring mode differs, so the equality above is not trivial.
    EXPECT_FALSE (lower->left == direct->left) << "the mode below it sounds otherwise";
}

TEST_F (PresetFixture, SaveOutcomesForBlankProtectedUnsafeAndExistingNames)
{
    ASSERT_TRUE (manager.savePreset ("Keys/Soft").saved());
    // Snapshot of the whole home tree, to show afterwards that no refused save touched the disk.
    const auto before = diskPicture (home.folder);
    const auto revision = manager.stateRevision.load();
    changeMessageSent();

    // Names too long for a file system, here made of a character that takes three bytes, as Chinese ones do.
    auto longName = [] (int characters) { return juce::String::repeatedString (juce::String::fromUTF8 ("\xe9\x9b\xa8"), characters); };
    // Each name brings its outcome kind and message. A blank name gives blankName with no text.
    // "Factory", "ai" and "AI" at the start are refused in any letter case. An existing name with
    // keep gives exists. The last case has four 50-character parts, each with its slash, plus "x":
    // 4 × 51 + 1 = 205 characters, over the 200 total even though each part is within 60.
    const std::vector<std::tuple<juce::String, KestPresetManager::ExistingPreset, Kind, const char*>> cases {
        { "   ", KestPresetManager::ExistingPreset::replace, Kind::blankName, "" },
        { "Factory/Keys/Mine", KestPresetManager::ExistingPreset::replace, Kind::failed, "Factory and Morvane presets cannot be overwritten." },
        { "ai/Pad", KestPresetManager::ExistingPreset::replace, Kind::failed, "Factory and Morvane presets cannot be overwritten." },
        { "AI", KestPresetManager::ExistingPreset::replace, Kind::failed, "Factory and Morvane presets cannot be overwritten." },
        { "../Escape", KestPresetManager::ExistingPreset::replace, Kind::failed, "Use a name or folder/name; dots, backslashes and .xml are not allowed." },
        { "~/Escape", KestPresetManager::ExistingPreset::replace, Kind::failed, "Use a name or folder/name; dots, backslashes and .xml are not allowed." },
        { "x..y", KestPresetManager::ExistingPreset::replace, Kind::failed, "Use a name or folder/name; dots, backslashes and .xml are not allowed." },
        { "Lead.xml", KestPresetManager::ExistingPreset::replace, Kind::failed, "Use a name or folder/name; dots, backslashes and .xml are not allowed." },
        { "Keys/Soft", KestPresetManager::ExistingPreset::keep, Kind::exists, "" },
        { longName (61), KestPresetManager::ExistingPreset::keep, Kind::failed, "Use at most 60 characters for each preset or folder name." },
        { longName (300), KestPresetManager::ExistingPreset::replace, Kind::failed, "Use at most 60 characters for each preset or folder name." },
        { "Long/" + longName (256), KestPresetManager::ExistingPreset::replace, Kind::failed, "Use at most 60 characters for each preset or folder name." },
        { juce::String::repeatedString (longName (50) + "/", 4) + "x", KestPresetManager::ExistingPreset::replace, Kind::failed,
          "Use at most 200 characters for the whole name, folders included." },
    };
    for (const auto& [name, existing, kind, text] : cases)
    {
        const auto outcome = manager.savePreset (name, existing);
        EXPECT_EQ (outcome.kind, kind) << name.toStdString();
        EXPECT_EQ (outcome.error, juce::String (text)) << name.toStdString();
    }

    // None of the refusals changed files, name or revision, and none sent a change message.
    EXPECT_EQ (diskPicture (home.folder), before);
    EXPECT_EQ (manager.getCurrentPresetName(), "Keys/Soft");
    EXPECT_EQ (manager.stateRevision.load(), revision);
    EXPECT_FALSE (changeMessageSent());

    // At the limit, a name of characters that take four bytes each still fits the file system.
    const auto longest = juce::String::repeatedString (juce::String::fromUTF8 ("\xf0\x9d\x84\x9e"), 60);
    // "Keys/" plus 60 characters is 65 characters in all, within both the per-part and the
    // whole-name limits.
    EXPECT_TRUE (manager.savePreset ("Keys/" + longest).saved());
    EXPECT_TRUE (manager.loadPreset ("Keys/" + longest));

    // A preset whose name holds ".." inside a part is no new name, but one that exists is saved in place.
    writeFile (presets.getChildFile ("Dots..inside.xml"), "<KEST_STATE/>");
    // "x..y" was refused above as a new name, but this file already exists, so saving in place is
    // allowed.
    EXPECT_TRUE (manager.canSaveInPlace ("Dots..inside"));
    EXPECT_TRUE (manager.savePreset ("Dots..inside").saved());
}

TEST_F (PresetFixture, OnlyUserPresetsThatResolveCanBeSavedInPlace)
{
    for (const auto* name : { "Lead", "Bass/Sub/One", "Air/Pad" })
        EXPECT_TRUE (manager.canSaveInPlace (name)) << name;
    // Refused here: names that are empty, "Default", factory or AI names in any letter case, names
    // that escape the folder or have an empty or trailing part, and "x..y".
    for (const auto* name : { "", "Default", "Factory/Keys/Crystal Stage Piano", "factory/x", "AI/x", "ai", "~/x", "../x",
                              "a//b", "Pads/", "x..y" })
        EXPECT_FALSE (manager.canSaveInPlace (name)) << name;
}

TEST_F (PresetFixture, FailedSavesKeepTheOldFileTheNameAndTheReference)
{
    ASSERT_TRUE (manager.savePreset ("Lead").saved());
    // A plain file named Pads stands where a folder must be created, so saving "Pads/Glass" below
    // cannot succeed.
    writeFile (presets.getChildFile ("Pads"), "a file where a folder must go");
    set ("filter1_cutoff", 300.0f);
    const auto before = diskPicture (home.folder);
    const auto revision = manager.stateRevision.load();
    changeMessageSent();

    // The seam writes half of the text and then reports the disk full.
    manager.setServices ({ fakeFactory::table(), createPlatformTrash(), [] (const juce::File& file, const juce::MemoryBlock& bytes) {
                               file.replaceWithData (bytes.getData(), bytes.getSize() / 2);
                               return false;
                           } });
    const auto failedWrite = manager.savePreset ("Lead");
    // Restores the services with only the fake factory table, so the next save uses the default
    // writer and trash.
    manager.setServices ({ fakeFactory::table() });

    // The two failures come from different causes, yet both give the same generic message.
    const auto failures = { failedWrite, manager.savePreset ("Pads/Glass") };
    for (const auto& outcome : failures)
    {
        EXPECT_EQ (outcome.kind, Kind::failed);
        EXPECT_EQ (outcome.error, "Kest could not save the preset.");
    }
    EXPECT_EQ (diskPicture (home.folder), before);
    EXPECT_EQ (manager.getCurrentPresetName(), "Lead");
    EXPECT_EQ (manager.stateRevision.load(), revision);
    // The cutoff set before the failed saves still differs from the reference.
    EXPECT_TRUE (manager.hasUnsavedChanges());
    EXPECT_FALSE (changeMessageSent());
}

TEST_F (PresetFixture, RefusedLoadsChangeNothing)
{
    // Each file below must be refused with the message paired with it in the table further down,
    // and the whole loop must still finish. The shapes are a wrong root, a truncated document, a
    // DOCTYPE pointing at /dev/zero, nested entity expansion, a comment over 4 MiB, a directory, a
    // FIFO, and a file in a lower-case "factory" folder.
    writeFile (presets.getChildFile ("Wrong root.xml"), "<FOO/>");
    writeFile (presets.getChildFile ("Malformed.xml"), "<KEST_STATE><PARAM id=\"a\"");
    writeFile (presets.getChildFile ("Dev zero.xml"), "<?xml version=\"1.0\"?>\n<!DOCTYPE KEST_STATE SYSTEM \"/dev/zero\">\n<KEST_STATE>&x;</KEST_STATE>");
    writeFile (presets.getChildFile ("Laughs.xml"), "<!DOCTYPE KEST_STATE [<!ENTITY a \"aaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
                                                    "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]><KEST_STATE id=\"&c;\"/>");
    writeFile (presets.getChildFile ("Huge.xml"), "<KEST_STATE><!--" + juce::String::repeatedString ("x", 4 * 1024 * 1024) + "--></KEST_STATE>");
    presets.getChildFile ("Folder.xml").createDirectory();
    // A FIFO opened for reading would wait for a writer. Expecting the "could not read" refusal
    // shows the load does not block on it.
    ASSERT_EQ (::mkfifo (presets.getChildFile ("Pipe.xml").getFullPathName().toRawUTF8(), 0600), 0);
    writeFile (presets.getChildFile ("factory/Keys/Other.xml"), "<KEST_STATE/>");

    // Sets a known name and a non-default cutoff, so any partial load would show up in the checks
    // below.
    manager.setCurrentPreset ("Before", {});
    set ("filter1_cutoff", 321.0f);
    const auto reference = manager.getReferenceState();
    const auto revision = manager.stateRevision.load();

    const juce::String missing ("The preset file no longer exists."), unreadable ("Kest could not read the preset file."),
        notAPreset ("The file is not a Kest preset."), notBuiltIn ("This factory preset is not part of this version of Kest.");
    // Names that begin with "Factory" are answered from the fake factory table and never from the
    // user folder. A lower-case "factory" name is a user path. The last entry would lead back to
    // Malformed.xml, yet it is reported missing rather than malformed.
    const std::pair<const char*, juce::String> refusals[] {
        { "Missing", missing },
        { "Wrong root", notAPreset },
        { "Malformed", notAPreset },
        { "Dev zero", notAPreset },
        { "Laughs", notAPreset },
        { "Huge", "The preset file is too large to be a Kest preset." },
        { "Folder", unreadable },
        { "Pipe", unreadable },
        { "factory/Keys/Crystal Stage Piano", missing },
        { "Factory/Keys/Other", notBuiltIn },
        { "Factory/Missing", notBuiltIn },
        { "Factory/Bass/Sequenced Bass", notAPreset },
        { "Factory/Gnarly/Gnarly Acid Bass", notBuiltIn },
        { "Factory/", notBuiltIn },
        { "../Kest V2/Presets/Malformed", missing },
    };
    // Each refusal must leave the name, the reference, the revision and the parameter values
    // exactly as they were.
    for (const auto& [name, why] : refusals)
    {
        juce::String refusal;
        EXPECT_FALSE (manager.loadPreset (name, &refusal)) << name;
        EXPECT_EQ (refusal, why) << name;
        EXPECT_EQ (manager.getCurrentPresetName(), "Before") << name;
        EXPECT_EQ (manager.getReferenceState(), reference) << name;
        EXPECT_EQ (manager.stateRevision.load(), revision) << name;
        EXPECT_EQ (plain ("filter1_cutoff"), 321.0f) << name;
    }

    // A user file in a folder named "factory" in another letter case is a user preset like any other.
    EXPECT_TRUE (manager.loadPreset ("factory/Keys/Other"));
}

// Text editors often begin a UTF-8 file with a byte-order mark; the preset after it loads as it would without.
// A preset file of the largest size, in the shapes that cost a reader most, loads or is refused within seconds.
TEST_F (PresetFixture, PresetsOfTheLargestSizeLoadOrAreRefusedInSecondsWhateverTheirShape)
{
    // Each shape carries its text, a description and whether it should be taken. Every shape is
    // written to disk first, so only the loads are timed.
    const auto cases = hostileStates();
    for (size_t i = 0; i < cases.size(); ++i)
        writeFile (presets.getChildFile ("Shape " + juce::String (i) + ".xml"), cases[i].text);

    for (size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE (cases[i].what);
        manager.setCurrentPreset ("Before", {});
        // The octave is set to -2 before each load. A load that is taken leaves it at 1, and a
        // refused one leaves -2.
        set (hostileOctaveId, -2.0f);

        const auto name = "Shape " + juce::String (i);
        const auto start = std::chrono::steady_clock::now();
        juce::String refusal;
        const bool loaded = manager.loadPreset (name, &refusal);
        // hostileStateSeconds bounds each single load, whether it succeeds or is refused.
        EXPECT_LT (secondsSince (start), hostileStateSeconds);

        EXPECT_EQ (loaded, cases[i].taken) << refusal;
        EXPECT_EQ (plain (hostileOctaveId), loaded ? 1.0f : -2.0f);
        EXPECT_EQ (manager.getCurrentPresetName(), loaded ? name : juce::String ("Before"));
    }
}

TEST_F (PresetFixture, APresetWithAByteOrderMarkLoads)
{
    set ("filter1_cutoff", 777.0f);
    ASSERT_TRUE (manager.savePreset ("Marked").saved());
    const auto file = presets.getChildFile ("Marked.xml");
    juce::MemoryBlock bytes;
    // The three bytes of a UTF-8 byte-order mark go first, followed by the saved text unchanged.
    bytes.append ("\xef\xbb\xbf", 3);
    bytes.append (file.loadFileAsString().toRawUTF8(), file.loadFileAsString().getNumBytesAsUTF8());
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
    set ("filter1_cutoff", 321.0f);

    juce::String refusal;
    EXPECT_TRUE (manager.loadPreset ("Marked", &refusal)) << refusal;
    EXPECT_FLOAT_EQ (plain ("filter1_cutoff"), 777.0f);
    EXPECT_EQ (manager.getCurrentPresetName(), "Marked");
}

TEST_F (PresetFixture, FactoryPresetsLoadThroughTheUpgrade)
{
    // A user file of the same name is listed once and never loaded: the name means the built-in preset.
    writeFile (presets.getChildFile ("Factory/Keys/Crystal Stage Piano.xml"),
               "<KEST_STATE><PARAM id=\"filter1_cutoff\" value=\"5000\"/></KEST_STATE>");
    // The user file shadows a factory name, yet the listing holds that name only once.
    const auto names = manager.getAllPresetNames();
    EXPECT_EQ (std::count (names.begin(), names.end(), juce::String ("Factory/Keys/Crystal Stage Piano")), 1);

    set ("filter2_cutoff", 300.0f);
    ASSERT_TRUE (manager.loadPreset ("Factory/Keys/Crystal Stage Piano"));
    // 700 comes from the built-in preset. The user file's 5000 is never read.
    EXPECT_EQ (plain ("filter1_cutoff"), 700.0f);
    // An old document with the single effect order 1: the upgrade lays it out in four slots.
    EXPECT_EQ (plain ("effectsOrder1"), 2.0f);
    EXPECT_EQ (plain ("effectsOrder2"), 0.0f);
    EXPECT_EQ (plain ("effectsOrder3"), 1.0f);
    // A load replaces the whole state, so filter2_cutoff does not keep the 300 set before it.
    EXPECT_NE (plain ("filter2_cutoff"), 300.0f);
    EXPECT_EQ (manager.getCurrentPresetName(), "Factory/Keys/Crystal Stage Piano");
    EXPECT_FALSE (manager.hasUnsavedChanges());
    // Loading a factory preset sends no change message.
    EXPECT_FALSE (changeMessageSent());
}

TEST_F (PresetFixture, ListingHidesMorvaneKeepsOrderAndEndsOnLoops)
{
    // "AI" and "ai" folders are hidden while "Air" is shown. "Upper.XML" and "notes.txt" are not
    // listed, because only a lower-case ".xml" ending counts.
    for (const auto* path : { "AI/Pad.xml", "ai/Keys.xml", "Air/Pad.xml", "alpha.xml", "Bass/One.xml", "zeta.xml",
                              "Upper.XML", "notes.txt", "Deep/Er/Still.xml" })
        writeFile (presets.getChildFile (path), "<KEST_STATE/>");
    // A link back up the tree: the walk must still end.
    ASSERT_TRUE (presets.getChildFile ("Deep").createSymbolicLink (presets.getChildFile ("Deep/Er/Loop"), true));

    const auto names = manager.getAllPresetNames();
    for (const auto* hidden : { "AI/Pad", "ai/Keys", "Upper", "notes" })
        EXPECT_FALSE (names.contains (hidden)) << hidden;
    for (const auto* shown : { "Air/Pad", "Deep/Er/Still", "Factory/Supersaw 101", "Factory/Gnarly/Gnarly Acid Bass" })
        EXPECT_TRUE (names.contains (shown)) << shown;
    EXPECT_FALSE (names.contains ("KestSkin"));
    EXPECT_FALSE (names.contains ("Factory/KestSkin"));

    // User and factory names form one list in case-insensitive order, with factory entries falling
    // between user names.
    for (int i = 1; i < names.size(); ++i)
        EXPECT_LE (names[i - 1].compareIgnoreCase (names[i]), 0) << names[i];
    EXPECT_LT (names.indexOf ("alpha"), names.indexOf ("Bass/One"));
    EXPECT_LT (names.indexOf ("Bass/One"), names.indexOf ("Factory/80s & FM/Comb Lead"));
    EXPECT_LT (names.indexOf ("Factory/80s & FM/Comb Lead"), names.indexOf ("zeta"));
}

// Parameters that are nothing but the number of the program saving them.
class SaverHost final : public PresetHost
{
public:
    // The number is kept as the only parameter this host reports.
    explicit SaverHost (int saverNumber) : saver (saverNumber) {}

    // Returns a KEST_STATE with a single PARAM "saver" holding this program's number. The race
    // check looks for it in each file.
    juce::ValueTree readParameterState() override
    {
        juce::ValueTree parameter ("PARAM");
        parameter.setProperty ("id", "saver", nullptr);
        parameter.setProperty ("value", saver, nullptr);
        juce::ValueTree state ("KEST_STATE");
        state.appendChild (parameter, nullptr);
        return state;
    }
    // An empty default state; the race only saves, so the defaults are never compared.
    juce::ValueTree readDefaultParameterState() override { return juce::ValueTree ("KEST_STATE"); }
    void addParameterListener (juce::AudioProcessorListener&) override {}
    void removeParameterListener (juce::AudioProcessorListener&) override {}
    // Loading is not part of the race, so applying a state does nothing and returns an empty tree.
    juce::ValueTree applyPresetState (const juce::ValueTree&) override { return {}; }

private:
    int saver;
};

// Several programs (two Kest windows, a host running two instances) save under the same new names at once, each
// asking to keep what exists. Only one of them may hear "saved" for a name, the one whose values the file holds;
// the others are asked whether to replace it.
TEST (PresetSaveRace, EverySavedAnswerNamesAFileHoldingThatSaversValues)
{
    // Every saver shares the one temporary home and writes into its Presets folder.
    TemporaryHome home;
    const auto presets = home.folder.getChildFile ("Presets");
    // 8 processes each try the same 200 names, so every name is contested 8 ways.
    constexpr int savers = 8, names = 200;
    auto nameOf = [] (int n) { return "Race/Preset " + juce::String (n); };

    // A pipe serves as a start gate. Each child blocks on read until the parent closes the write
    // end, and read then returns end-of-file.
    int start[2];
    ASSERT_EQ (::pipe (start), 0);
    std::vector<pid_t> children;
    for (int saver = 0; saver < savers; ++saver)
    {
        const auto child = ::fork();
        ASSERT_GE (child, 0);
        if (child == 0)
        {
            // A process of its own: it saves once every saver is ready, writes down its answers and leaves
            // without running the test program's exit code.
            ::close (start[1]);
            char go;
            // Each child closes its own copy of the write end first; otherwise the read would
            // never see end-of-file.
            [[maybe_unused]] const auto got = ::read (start[0], &go, 1);
            SaverHost host (saver);
            // Each process gets its own manager over the shared folder, so only the file system
            // orders their saves.
            KestPresetManager manager (host, presets);
            juce::String answers;
            for (int n = 0; n < names; ++n)
            {
                const auto outcome = manager.savePreset (nameOf (n), KestPresetManager::ExistingPreset::keep);
                // One line per name, "n kind", with the outcome kind as an integer for the parent
                // to parse.
                answers << n << " " << (int) outcome.kind << "\n";
            }
            // Answers go to a file because the child leaves through _exit and shares no memory
            // with the parent.
            home.folder.getChildFile ("answers-" + juce::String (saver)).replaceWithText (answers);
            ::_exit (0);
        }
        children.push_back (child);
    }
    ::close (start[0]);
    ::close (start[1]); // every saver starts now
    for (const auto child : children)
    {
        int status = 0;
        // A child that crashed or returned non-zero fails the test before its answers are trusted.
        ASSERT_EQ (::waitpid (child, &status, 0), child);
        ASSERT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0);
    }

    // Counts, for each name, how many savers heard "saved".
    std::vector<int> savedBy (names, 0);
    for (int saver = 0; saver < savers; ++saver)
    {
        juce::StringArray answers;
        answers.addLines (home.folder.getChildFile ("answers-" + juce::String (saver)).loadFileAsString().trim());
        ASSERT_EQ (answers.size(), names) << "saver " << saver;
        for (const auto& answer : answers)
        {
            const int n = answer.upToFirstOccurrenceOf (" ", false, false).getIntValue();
            const auto kind = (Kind) answer.fromFirstOccurrenceOf (" ", false, false).getIntValue();
            // With keep, the only acceptable outcomes are saved and exists. failed or blankName
            // would mean a save broke under contention.
            ASSERT_TRUE (kind == Kind::saved || kind == Kind::exists) << nameOf (n) << ": " << (int) kind;
            if (kind != Kind::saved)
                continue;
            ++savedBy[(size_t) n];
            // The file for a name reported saved must hold this saver's own number, not another's.
            const auto file = juce::parseXML (presets.getChildFile (nameOf (n) + ".xml"));
            ASSERT_NE (file, nullptr) << nameOf (n);
            const auto* parameter = file->getChildByAttribute ("id", "saver");
            ASSERT_NE (parameter, nullptr) << nameOf (n);
            EXPECT_EQ (parameter->getIntAttribute ("value", -1), saver) << nameOf (n) << " was reported saved by " << saver;
        }
    }
    // Exactly one saver per name: none means every process thought the file existed, and two means
    // one save was lost.
    for (int n = 0; n < names; ++n)
        EXPECT_EQ (savedBy[(size_t) n], 1) << nameOf (n);
    // No .tmp file may be left behind in the Race folder.
    EXPECT_TRUE (presets.getChildFile ("Race").findChildFiles (juce::File::findFiles, false, "*.tmp").isEmpty());
}

TEST (PresetsWithoutFolder, ListFactoryPresetsOnlyAndCreateNothing)
{
    TemporaryHome home;
    KestV2AudioProcessor processor;
    ParameterTreeHost host (processor.parameters);
    // An empty File means no user folder at all.
    KestPresetManager manager (host, juce::File());
    manager.setServices ({ fakeFactory::table() });

    // All 16 names come from the fake factory table, and the tree has a single top-level child.
    EXPECT_EQ (manager.getAllPresetNames().size(), 16);
    EXPECT_EQ (manager.buildPresetTree().children.size(), 1u);
    // Saving, moving, creating folders and trashing each fail with their own message instead of
    // touching the disk.
    EXPECT_EQ (manager.savePreset ("Lead").error, "Kest could not save the preset.");
    EXPECT_FALSE (manager.canSaveInPlace ("Lead"));
    EXPECT_FALSE (manager.loadPreset ("Lead"));

    juce::String error;
    EXPECT_FALSE (manager.createFolder ("Pads", error));
    EXPECT_EQ (error, "Kest could not create the folder.");
    EXPECT_FALSE (manager.movePreset ("Lead", "Pads/Lead", error));
    EXPECT_EQ (error, "The source preset no longer exists.");
    EXPECT_FALSE (manager.moveFolderToTrash ("Pads", error));
    EXPECT_EQ (error, "The folder no longer exists.");
    // Checks that nothing appeared at the file system root, where a name joined to an empty folder
    // could land.
    EXPECT_FALSE (juce::File ("/Pads").exists());
    EXPECT_FALSE (juce::File ("/Lead.xml").exists());
    EXPECT_EQ (manager.getCurrentPresetName(), "Default");
}
} // namespace
} // namespace kest::test
