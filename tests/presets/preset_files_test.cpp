/*
 * Tests the preset manager's file operations on user presets: creating, renaming and trashing
 * folders, and moving and trashing presets, with the recipe and source companions following each
 * preset. Refusals go through expectRefusal. It snapshots the home folder, the current name, the
 * state revision and the change message, runs the operation, and requires false, the exact error
 * sentence and no change anywhere. makePreset builds presets with both companions, and results are
 * read back from the presets, sources and trash folders. Trash tests swap in a failing trash
 * service through setServices to check that partial moves are undone.
 */
#include "preset_test_support.h"

namespace kest::test
{
namespace
{
const juce::String invalidFolderText ("Use a folder name without / at the beginning, backslashes, or ..");
const juce::String invalidNameText ("Use a name or folder/name; dots, backslashes and .xml are not allowed.");
const juce::String chooseFolderText ("Choose a user preset folder.");

// A preset with both Morvane companions, as Morvane leaves them.
struct PresetOnDisk
{
    // The preset and its recipe sit in the presets folder, and the source sits under the same
    // relative name in the sources folder.
    juce::File preset, recipe, source;
};

class PresetFiles : public PresetFixture
{
protected:
    PresetOnDisk makePreset (const juce::String& name)
    {
        // For "Bass/Deep One" this gives presets/Bass/Deep One.xml, presets/Bass/Deep
        // One.recipe.json and sources/Bass/Deep One.xml. Each companion's text names the preset,
        // so a test can tell where a moved file came from.
        const PresetOnDisk files { presets.getChildFile (name + ".xml"), presets.getChildFile (name + ".recipe.json"),
                                   sources.getChildFile (name + ".xml") };
        writeFile (files.preset, "<KEST_STATE/>");
        writeFile (files.recipe, "{\"recipe\":\"" + name + "\"}");
        writeFile (files.source, "<source name=\"" + name + "\"/>");
        return files;
    }

    // The files/ and info/ folders inside it follow the freedesktop trash layout that the checks
    // below read.
    juce::File trashFolder() const { return home.folder.getChildFile (".local/share/Trash"); }

    // Runs an operation that must refuse or fail: false, its sentence, and nothing changed anywhere.
    template <typename Operation>
    void expectRefusal (const char* what, const juce::String& sentence, Operation operation)
    {
        const auto before = diskPicture (home.folder);
        const auto name = manager.getCurrentPresetName();
        const auto revision = manager.stateRevision.load();
        // Called here with its result dropped, so the check at the end covers only what the
        // operation itself sent.
        changeMessageSent();

        // Seeded with a marker so the sentence check also fails when the operation never writes
        // the error.
        juce::String error ("untouched");
        EXPECT_FALSE (operation (error)) << what;
        EXPECT_EQ (error, sentence) << what;
        EXPECT_EQ (diskPicture (home.folder), before) << what;
        EXPECT_EQ (manager.getCurrentPresetName(), name) << what;
        EXPECT_EQ (manager.stateRevision.load(), revision) << what;
        EXPECT_FALSE (changeMessageSent()) << what;
    }
};

TEST_F (PresetFiles, EveryOperationRefusesNamesThatLeaveTheUserBranch)
{
    makePreset ("Lead");
    presets.getChildFile ("Real").createDirectory();
    manager.setCurrentPreset ("Lead", {});

    // Names that resolve nowhere; names that an existing entry may have (a preset pack from another system) but no
    // new one may be given; names in the protected branches.
    const juce::StringArray unresolvable { "/x", "./AI/x", "./Factory/x", "a//b", "a/", "Pads/", "..", "../Presets/Lead" };
    const juce::StringArray existingOnly { "a\\b", "Pads.xml", "Pads.XML", "~", "~/x", "~root/x", "C:x", "C:/x" };
    const juce::StringArray protectedNames { "Factory/x", "factory/x", "AI/x", "ai", "Factory", "AI" };

    // Unresolvable and existing-only names both get invalidNameText as a new preset name, while
    // protected names ask for a user folder instead.
    juce::StringArray unsafe (unresolvable);
    unsafe.addArray (existingOnly);
    for (const auto& name : unsafe)
        expectRefusal (name.toRawUTF8(), invalidNameText, [&] (juce::String& e) { return manager.movePreset ("Lead", name, e); });
    for (const auto& name : protectedNames)
        expectRefusal (name.toRawUTF8(), chooseFolderText, [&] (juce::String& e) { return manager.movePreset ("Lead", name + "/Lead", e); });

    juce::StringArray all (unsafe);
    all.addArray (protectedNames);
    // The empty name joins the folder checks, where it names no folder to create, rename to or act
    // on.
    all.add ("");
    for (const auto& name : all)
    {
        const auto* n = name.toRawUTF8();
        // Creating a folder and renaming to a name both refuse every entry with a single sentence
        // each, whatever the reason.
        expectRefusal (n, invalidFolderText, [&] (juce::String& e) { return manager.createFolder (name, e); });
        expectRefusal (n, "Only user preset folders can be renamed.", [&] (juce::String& e) { return manager.renameFolder ("Real", name, e); });
        // Such names may belong to an existing entry, so as the source of an operation they pass
        // the name check and are refused by the lookup.
        if (existingOnly.contains (name))
        {
            // No such entry exists here, so each operation on one says it is gone.
            expectRefusal (n, "The folder no longer exists.", [&] (juce::String& e) { return manager.renameFolder (name, "Other", e); });
            expectRefusal (n, "The folder no longer exists.", [&] (juce::String& e) { return manager.moveFolderToTrash (name, e); });
            expectRefusal (n, "The preset no longer exists.", [&] (juce::String& e) { return manager.movePresetToTrash (name, e); });
            expectRefusal (n, "The source preset no longer exists.", [&] (juce::String& e) { return manager.movePreset (name, "Other", e); });
            expectRefusal (n, "The destination folder no longer exists.", [&] (juce::String& e) { return manager.movePresetToFolder ("Lead", name, e); });
            continue;
        }
        // Every other name is refused as a source by the name check itself, with a sentence
        // specific to each operation.
        expectRefusal (n, "Only user preset folders can be renamed.", [&] (juce::String& e) { return manager.renameFolder (name, "Other", e); });
        expectRefusal (n, "Only user preset folders can be moved to the Trash.", [&] (juce::String& e) { return manager.moveFolderToTrash (name, e); });
        expectRefusal (n, "Factory and Morvane material cannot be deleted from the browser.", [&] (juce::String& e) { return manager.movePresetToTrash (name, e); });
        expectRefusal (n, "This preset is managed by Kest and cannot be moved here.", [&] (juce::String& e) { return manager.movePreset (name, "Other", e); });
        // An empty destination folder means the top level, which is allowed, so it is not a
        // refusal here.
        if (name.isNotEmpty())
            expectRefusal (n, chooseFolderText, [&] (juce::String& e) { return manager.movePresetToFolder ("Lead", name, e); });
    }

    // A new name too long for the file system: the sentence says the limit.
    const auto tooLong = juce::String::repeatedString ("n", 61);
    // The name above is 61 characters, one more than this limit.
    const juce::String lengthText ("Use at most 60 characters for each preset or folder name.");
    expectRefusal ("long folder", lengthText, [&] (juce::String& e) { return manager.createFolder (tooLong, e); });
    expectRefusal ("long rename", lengthText, [&] (juce::String& e) { return manager.renameFolder ("Real", tooLong, e); });
    expectRefusal ("long move", lengthText, [&] (juce::String& e) { return manager.movePreset ("Lead", "Real/" + tooLong, e); });

    // ".." inside a part stays in its folder: such a preset can be loaded, moved and trashed, but no new name
    // may hold it.
    writeFile (presets.getChildFile ("Dots..inside.xml"), "<KEST_STATE/>");
    expectRefusal ("x..y", invalidNameText, [&] (juce::String& e) { return manager.movePreset ("Lead", "x..y", e); });
    expectRefusal ("x..y", invalidFolderText, [&] (juce::String& e) { return manager.createFolder ("x..y", e); });
    expectRefusal ("x..y", "Only user preset folders can be renamed.", [&] (juce::String& e) { return manager.renameFolder ("Real", "x..y", e); });
    // The existing name with ".." inside still loads and can be moved to a plain name.
    EXPECT_TRUE (manager.loadPreset ("Dots..inside"));
    juce::String error;
    EXPECT_TRUE (manager.movePreset ("Dots..inside", "Dots", error)) << error;
}

TEST_F (PresetFiles, AFolderNamedTildeNeverReachesTheHome)
{
    // A real file in the home folder, which the "~" entry in the presets folder must never reach.
    writeFile (home.folder.getChildFile ("Documents/letter.xml"), "<KEST_STATE/>");
    // Built from the full path: the framework's child lookup would read "~" as the home folder itself.
    writeFile (juce::File (presets.getFullPathName() + "/~/Documents/letter.xml"),
               "<KEST_STATE><PARAM id=\"filter1_cutoff\" value=\"321\"/></KEST_STATE>");

    // Listed as it lies, and every road leads to the entry in the presets folder, never to the home.
    EXPECT_TRUE (manager.getAllPresetNames().contains ("~/Documents/letter"));
    EXPECT_TRUE (manager.loadPreset ("~/Documents/letter"));
    EXPECT_FLOAT_EQ (plain ("filter1_cutoff"), 321.0f);
    juce::String error;
    // The current preset lives under the renamed folder, so its name follows to Letters/letter.
    EXPECT_TRUE (manager.renameFolder ("~/Documents", "Letters", error)) << error;
    EXPECT_EQ (manager.getCurrentPresetName(), "Letters/letter");
    EXPECT_TRUE (presets.getChildFile ("Letters/letter.xml").existsAsFile());
    // Trashing "~" removes only the presets entry; the home's letter survives, and the Trash holds
    // the folder and its .trashinfo.
    EXPECT_TRUE (manager.moveFolderToTrash ("~", error)) << error;
    EXPECT_TRUE (home.folder.getChildFile ("Documents/letter.xml").existsAsFile());
    EXPECT_FALSE (juce::File (presets.getFullPathName() + "/~").exists());
    EXPECT_TRUE (juce::File (trashFolder().getFullPathName() + "/files/~").isDirectory());
    EXPECT_TRUE (juce::File (trashFolder().getFullPathName() + "/info/~.trashinfo").existsAsFile());
}

// Names the listing shows: a preset pack made elsewhere may hold a backslash, a colon or a leading tilde in a
// file name. Each is listed, loads, and can be saved in place, moved and trashed; no new name may hold them.
TEST_F (PresetFiles, EveryListedNameLoads)
{
    // "Pack\Keys/~Soft:Felt" puts a backslash in the folder part and a tilde and colon in the file
    // name, while "C:" looks like a drive.
    const juce::StringArray names { "Back\\slash", "Co:lon", "~Tilde", "C:", "Pack\\Keys/~Soft:Felt" };
    for (int i = 0; i < names.size(); ++i)
        writeFile (juce::File (presets.getFullPathName() + "/" + names[i] + ".xml"),
                   "<KEST_STATE><PARAM id=\"filter1_cutoff\" value=\"" + juce::String (300 + i) + "\"/></KEST_STATE>");

    const auto listed = manager.getAllPresetNames();
    for (int i = 0; i < names.size(); ++i)
    {
        const auto& name = names[i];
        SCOPED_TRACE (name);
        EXPECT_TRUE (listed.contains (name));
        juce::String refusal;
        ASSERT_TRUE (manager.loadPreset (name, &refusal)) << refusal;
        EXPECT_FLOAT_EQ (plain ("filter1_cutoff"), 300.0f + (float) i);
        EXPECT_EQ (manager.getCurrentPresetName(), name);

        set ("filter1_cutoff", 500.0f);
        // Saving in place under the odd name is allowed, but a new name built from it is refused
        // as invalid.
        EXPECT_TRUE (manager.canSaveInPlace (name));
        EXPECT_TRUE (manager.savePreset (name).saved());
        EXPECT_EQ (manager.savePreset (name + " 2").error, invalidNameText);

        juce::String error;
        // Moved to "Moved" and then trashed, so the next pass can reuse that name.
        EXPECT_TRUE (manager.movePreset (name, "Moved", error)) << error;
        EXPECT_TRUE (manager.loadPreset ("Moved"));
        EXPECT_FLOAT_EQ (plain ("filter1_cutoff"), 500.0f);
        EXPECT_TRUE (manager.movePresetToTrash ("Moved", error)) << error;
    }
    juce::String error;
    // The loop trashed the preset inside, which leaves the backslash folder to be trashed by its
    // own name.
    EXPECT_TRUE (manager.moveFolderToTrash ("Pack\\Keys", error)) << error;
}

TEST_F (PresetFiles, FoldersAreCreatedTrimmedNestedAndNeverTwice)
{
    juce::String error;
    // Surrounding spaces are trimmed, so "  Pads  " makes a folder called Pads.
    EXPECT_TRUE (manager.createFolder ("  Pads  ", error));
    EXPECT_TRUE (presets.getChildFile ("Pads").isDirectory());
    // Missing parents are created along the way.
    EXPECT_TRUE (manager.createFolder ("Keys/Soft/Felt", error));
    EXPECT_TRUE (presets.getChildFile ("Keys/Soft/Felt").isDirectory());
    EXPECT_TRUE (changeMessageSent());
    EXPECT_EQ (error, juce::String());

    makePreset ("Lead");
    expectRefusal ("existing folder", "A preset or folder already exists at that location.", [&] (juce::String& e) { return manager.createFolder ("Pads", e); });
    // A plain file named Plain counts as an existing entry for Plain itself. Plain/Sub passes that
    // check but cannot be created beneath a file.
    writeFile (presets.getChildFile ("Plain"), "a file");
    expectRefusal ("existing file", "A preset or folder already exists at that location.", [&] (juce::String& e) { return manager.createFolder ("Plain", e); });
    expectRefusal ("file in the way", "Kest could not create the folder.", [&] (juce::String& e) { return manager.createFolder ("Plain/Sub", e); });
}

TEST_F (PresetFiles, MovedPresetsTakeTheirCompanionsAndTheCurrentName)
{
    const auto lead = makePreset ("Lead");
    manager.setCurrentPreset ("Lead", {});
    set ("filter1_cutoff", 300.0f);

    juce::String error;
    // The destination is trimmed, and the missing Pads folder is created for the preset.
    ASSERT_TRUE (manager.movePreset ("Lead", " Pads/Glass Lead ", error)) << error;
    for (const auto& gone : { lead.preset, lead.recipe, lead.source })
        EXPECT_FALSE (gone.exists());
    EXPECT_TRUE (presets.getChildFile ("Pads/Glass Lead.xml").existsAsFile());
    // The companions keep their contents and take the new name, in their own folders.
    EXPECT_EQ (presets.getChildFile ("Pads/Glass Lead.recipe.json").loadFileAsString(), "{\"recipe\":\"Lead\"}");
    EXPECT_EQ (sources.getChildFile ("Pads/Glass Lead.xml").loadFileAsString(), "<source name=\"Lead\"/>");
    EXPECT_EQ (manager.getCurrentPresetName(), "Pads/Glass Lead");
    EXPECT_TRUE (manager.hasUnsavedChanges()); // the reference copy is not touched
    EXPECT_TRUE (changeMessageSent());

    // A preset without companions moves alone; into a folder and back to the top level.
    writeFile (presets.getChildFile ("Keys/Bare.xml"), "<KEST_STATE/>");
    presets.getChildFile ("Strings").createDirectory();
    EXPECT_TRUE (manager.movePresetToFolder ("Keys/Bare", "Strings", error));
    EXPECT_TRUE (manager.movePresetToFolder ("Strings/Bare", "", error));
    EXPECT_TRUE (presets.getChildFile ("Bare.xml").existsAsFile());
    EXPECT_FALSE (sources.getChildFile ("Bare.xml").exists());
    EXPECT_TRUE (changeMessageSent());

    // Into its own folder, or onto its own name: nothing to do, no message.
    EXPECT_TRUE (manager.movePresetToFolder ("Pads/Glass Lead", "Pads", error));
    EXPECT_TRUE (manager.movePreset ("Bare", "Bare", error));
    EXPECT_FALSE (changeMessageSent());

    expectRefusal ("into Factory", chooseFolderText, [&] (juce::String& e) { return manager.movePresetToFolder ("Bare", "Factory/Keys", e); });
    expectRefusal ("vanished folder", "The destination folder no longer exists.", [&] (juce::String& e) { return manager.movePresetToFolder ("Bare", "Gone", e); });
    expectRefusal ("vanished preset", "The source preset no longer exists.", [&] (juce::String& e) { return manager.movePreset ("Gone", "Other", e); });
    // A destination preset that already exists is refused before any companion is looked at.
    expectRefusal ("name taken", "A preset already exists at that name.", [&] (juce::String& e) { return manager.movePreset ("Bare", "Pads/Glass Lead", e); });
    writeFile (sources.getChildFile ("Taken.xml"), "<source/>");
    // A free preset name is still refused when a source companion already sits at the destination.
    expectRefusal ("source companion taken", "Morvane data already exists at that destination.", [&] (juce::String& e) { return manager.movePreset ("Pads/Glass Lead", "Taken", e); });
    writeFile (presets.getChildFile ("Keys/Taken.recipe.json"), "{}");
    // The same holds for a recipe already in the presets folder at the destination.
    expectRefusal ("recipe taken", "Morvane data already exists at that destination.", [&] (juce::String& e) { return manager.movePreset ("Pads/Glass Lead", "Keys/Taken", e); });
}

TEST_F (PresetFiles, LetterCaseFollowsTheFileSystem)
{
    makePreset ("Lead");
    // If "LEAD.xml" finds "Lead.xml", the file system ignores case. There the move to "lead" is
    // expected to fail, and on a case-sensitive system it succeeds.
    const bool caseSensitive = ! presets.getChildFile ("LEAD.xml").exists();
    juce::String error;
    EXPECT_EQ (manager.movePreset ("Lead", "lead", error), caseSensitive) << error;
    // Either way "lead.xml" is found: as the moved file, or by a case-insensitive lookup of
    // Lead.xml.
    EXPECT_EQ (presets.getChildFile ("lead.xml").existsAsFile(), true);
}

TEST_F (PresetFiles, AFailedCompanionMoveIsUndone)
{
    makePreset ("Lead");
    manager.setCurrentPreset ("Lead", {});
    // The source companion's new folder cannot be made: a file stands where it must go.
    writeFile (sources.getChildFile ("Pads"), "in the way");

    // The preset file itself moves, then its source companion cannot. expectRefusal's disk
    // snapshot proves that the preset and recipe went back and the current name is unchanged.
    expectRefusal ("preset", "The preset moved, but one of its Morvane companions could not be moved.",
                   [&] (juce::String& e) { return manager.movePreset ("Lead", "Pads/Lead", e); });

    makePreset ("Bass/Deep One");
    writeFile (sources.getChildFile ("New"), "in the way");
    // The same holds for a folder rename: the file New blocks the sources side's New/Low, and the
    // presets side is put back.
    expectRefusal ("folder", "Kest could not move the complete folder.",
                   [&] (juce::String& e) { return manager.renameFolder ("Bass", "New/Low", e); });
}

TEST_F (PresetFiles, RenamedFoldersTakeTheirCompanionFolderAndTheCurrentName)
{
    makePreset ("Bass/Deep One");
    writeFile (presets.getChildFile ("Bassline.xml"), "<KEST_STATE/>");
    writeFile (presets.getChildFile ("Plain/One.xml"), "<KEST_STATE/>");

    juce::String error;
    manager.setCurrentPreset ("Bass/Deep One", {});
    // " Bass " is trimmed to the folder Bass, and the current preset's name follows it to Low.
    ASSERT_TRUE (manager.renameFolder (" Bass ", "Low", error)) << error;
    EXPECT_EQ (manager.getCurrentPresetName(), "Low/Deep One");
    EXPECT_TRUE (presets.getChildFile ("Low/Deep One.recipe.json").existsAsFile());
    EXPECT_TRUE (sources.getChildFile ("Low/Deep One.xml").existsAsFile());
    // The sources' Bass folder goes entirely rather than being left empty.
    EXPECT_FALSE (sources.getChildFile ("Bass").exists());
    EXPECT_TRUE (changeMessageSent());

    manager.setCurrentPreset ("Bassline", {});
    // Bassline only shares the prefix with the folder, so renaming the folder leaves the current
    // name alone.
    ASSERT_TRUE (manager.renameFolder ("Low", "Bass", error));
    EXPECT_EQ (manager.getCurrentPresetName(), "Bassline");

    // A folder without a companion folder moves alone, also deeper down.
    ASSERT_TRUE (manager.renameFolder ("Plain", "Deep/Er/Plain", error));
    EXPECT_TRUE (presets.getChildFile ("Deep/Er/Plain/One.xml").existsAsFile());
    EXPECT_FALSE (sources.getChildFile ("Deep").exists());

    // Renaming a folder onto its own name succeeds.
    EXPECT_TRUE (manager.renameFolder ("Bass", "Bass", error));
    EXPECT_TRUE (changeMessageSent());
    expectRefusal ("inside itself", "A folder cannot be moved inside itself.", [&] (juce::String& e) { return manager.renameFolder ("Bass", "Bass/Sub", e); });
    expectRefusal ("vanished", "The folder no longer exists.", [&] (juce::String& e) { return manager.renameFolder ("Gone", "Other", e); });
    // Deep exists from the rename above, so it is taken.
    expectRefusal ("taken", "A preset or folder already exists at that location.", [&] (juce::String& e) { return manager.renameFolder ("Bass", "Deep", e); });
    sources.getChildFile ("Taken").createDirectory();
    expectRefusal ("companion taken", "Morvane data already exists at that location.", [&] (juce::String& e) { return manager.renameFolder ("Bass", "Taken", e); });
}

TEST_F (PresetFiles, TrashedPresetsCanBeRestoredFromTheTrash)
{
    makePreset ("Keys/Soft Felt");
    manager.setCurrentPreset ("Keys/Soft Felt", {});
    set ("filter1_cutoff", 300.0f);

    juce::String error;
    ASSERT_TRUE (manager.movePresetToTrash ("Keys/Soft Felt", error)) << error;
    EXPECT_FALSE (presets.getChildFile ("Keys/Soft Felt.xml").exists());
    // The current preset is gone, so the current name falls back to Default.
    EXPECT_EQ (manager.getCurrentPresetName(), "Default");
    EXPECT_TRUE (manager.hasUnsavedChanges()) << "the sound lives in no file now";
    EXPECT_TRUE (changeMessageSent());

    // Three items, each with the information a file manager needs to put it back.
    const auto items = trashFolder().getChildFile ("files").findChildFiles (juce::File::findFilesAndDirectories, false, "*");
    // Three items: the preset, its recipe and its source.
    EXPECT_EQ (items.size(), 3);
    const auto infos = trashFolder().getChildFile ("info").findChildFiles (juce::File::findFiles, false, "*.trashinfo");
    ASSERT_EQ (infos.size(), 3);
    const auto recipeInfo = trashFolder().getChildFile ("info/Soft Felt.recipe.json.trashinfo").loadFileAsString();
    // Path is the original absolute path with spaces percent-encoded, so "Soft Felt" appears as
    // "Soft%20Felt".
    EXPECT_TRUE (recipeInfo.startsWith ("[Trash Info]\nPath=" + presets.getFullPathName().replace (" ", "%20") + "/Keys/Soft%20Felt.recipe.json\nDeletionDate="));
    EXPECT_TRUE (trashFolder().getChildFile ("files/Soft Felt.recipe.json").existsAsFile());

    // A second preset of the same file name gets a name of its own in the Trash.
    makePreset ("Pads/Soft Felt");
    ASSERT_TRUE (manager.movePresetToTrash ("Pads/Soft Felt", error));
    // Six items and six infos after the second trash show that none of the first three was
    // overwritten.
    EXPECT_EQ (trashFolder().getChildFile ("files").findChildFiles (juce::File::findFiles, false, "*").size(), 6);
    EXPECT_EQ (trashFolder().getChildFile ("info").findChildFiles (juce::File::findFiles, false, "*").size(), 6);
    // The Pads folder itself stays behind, holding no files.
    EXPECT_EQ (presets.getChildFile ("Pads").findChildFiles (juce::File::findFiles, false, "*").size(), 0);

    expectRefusal ("gone", "The preset no longer exists.", [&] (juce::String& e) { return manager.movePresetToTrash ("Pads/Soft Felt", e); });
}

TEST_F (PresetFiles, TrashedFoldersTakeTheirCompanionFolder)
{
    makePreset ("Bass/Deep One");
    makePreset ("Bassline");
    manager.setCurrentPreset ("Bass/Deep One", {});

    juce::String error;
    ASSERT_TRUE (manager.moveFolderToTrash ("Bass", error)) << error;
    EXPECT_FALSE (presets.getChildFile ("Bass").exists());
    EXPECT_FALSE (sources.getChildFile ("Bass").exists());
    EXPECT_TRUE (trashFolder().getChildFile ("files/Bass/Deep One.xml").existsAsFile());
    // The presets' Bass and the sources' Bass collide in the Trash, so one of them is stored as
    // Bass.2.
    EXPECT_TRUE (trashFolder().getChildFile ("files/Bass.2/Deep One.xml").existsAsFile());
    EXPECT_EQ (manager.getCurrentPresetName(), "Default");
    EXPECT_FALSE (manager.hasUnsavedChanges()) << "the sound left loaded is the Default patch itself";

    manager.setCurrentPreset ("Bassline", {});
    presets.getChildFile ("Empty").createDirectory();
    ASSERT_TRUE (manager.moveFolderToTrash ("Empty", error));
    // The trashed folder did not hold the current preset, so the current name stays.
    EXPECT_EQ (manager.getCurrentPresetName(), "Bassline");
    expectRefusal ("gone", "The folder no longer exists.", [&] (juce::String& e) { return manager.moveFolderToTrash ("Empty", e); });
}

TEST_F (PresetFiles, ATrashThatFailsHalfWayLeavesTheDiskAsItWas)
{
    makePreset ("Keys/Felt");
    manager.setCurrentPreset ("Keys/Felt", {});
    // Made beforehand, so the snapshot in expectRefusal already includes them and a rolled-back
    // run must leave them as they were.
    for (const auto* part : { "files", "info" })
        trashFolder().getChildFile (part).createDirectory();

    // A preset trash takes three calls, one for each file; failing each one in turn, every earlier
    // move must be put back.
    for (int failingCall = 1; failingCall <= 3; ++failingCall)
    {
        auto trash = std::make_shared<FailingTrash> (failingCall);
        manager.setServices ({ fakeFactory::table(), trash });
        expectRefusal ("preset", "Kest could not move the complete preset to the Trash.",
                       [&] (juce::String& e) { return manager.movePresetToTrash ("Keys/Felt", e); });
        // The trash is not called again after the call that fails.
        EXPECT_EQ (trash->calls, failingCall);
    }

    // A folder trash takes two calls, one for the preset folder and one for its companion folder.
    for (int failingCall = 1; failingCall <= 2; ++failingCall)
    {
        manager.setServices ({ fakeFactory::table(), std::make_shared<FailingTrash> (failingCall) });
        expectRefusal ("folder", "Kest could not move the complete folder to the Trash.",
                       [&] (juce::String& e) { return manager.moveFolderToTrash ("Keys", e); });
    }

    // When the companions cannot come back either, what happened stands and is announced: they stay in the
    // Trash, where the user can restore them, and the preset, which never went, stays current.
    manager.setServices ({ fakeFactory::table(), std::make_shared<FailingTrash> (3, false) });
    juce::String error;
    EXPECT_FALSE (manager.movePresetToTrash ("Keys/Felt", error));
    EXPECT_EQ (error, "Kest could not move the complete preset to the Trash.");
    // The third call fails, so the preset file stays and remains current, while the companions
    // already moved stay in the Trash with their two info files.
    EXPECT_TRUE (presets.getChildFile ("Keys/Felt.xml").existsAsFile());
    EXPECT_FALSE (presets.getChildFile ("Keys/Felt.recipe.json").exists());
    EXPECT_EQ (trashFolder().getChildFile ("info").getNumberOfChildFiles (juce::File::findFiles), 2);
    EXPECT_EQ (manager.getCurrentPresetName(), "Keys/Felt");
    // The disk did change, so the change message is sent even though the operation returns false.
    EXPECT_TRUE (changeMessageSent());
}
} // namespace
} // namespace kest::test
