/*
 * Tests SkinLayout, the editor's store of canvas sizes, section and control rectangles,
 * compact-view tabs and theme colours, which loads a JSON skin file and saves it again after each
 * setter. Each test works on a scratch folder and skin file from SkinFolder, and reads back what
 * was written with savedSkin and rectIn. The tests cover defaults when no file exists, grid
 * snapping and clamping, refused files (copied aside as KestSkin.rejected-*.json while the
 * built-in layout is used), the one-time backup, round trips, and where the file lives. They also
 * cover writes that fail part-way, full disks, and pipes or devices standing where the file should
 * be.
 */
#include "editor/skin_layout.h"
#include "tests/support/skin_files.h"
#include "tests/support/small_disk.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <future>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace kest::test
{
namespace
{
using Rect = SkinLayout::Rect;

// A rectangle no layout holds, so a getter returning it shows that the lookup found nothing.
const Rect fallback { 1, 2, 3, 4 };
// Values of the built-in layout that a refused file falls back to.
const Rect builtInCanvas { 0, 0, 1176, 1096 }, builtInLfo { 776, 376, 384, 160 };

struct SkinStore : ::testing::Test, SkinFolder
{
    // Replaces the skin file's text directly, bypassing the store.
    void writeSkin (const juce::String& text) const { skinFile.replaceWithText (text); }

    // Looks only at the folder itself, not its subfolders, for copies of refused files.
    juce::Array<juce::File> rejectedCopies() const
    {
        return folder.findChildFiles (juce::File::findFiles, false, "KestSkin.rejected-*.json");
    }
};

// Returns -1 for anything that is not an object, so a missing member is not mistaken for an empty
// one.
int memberCount (const juce::var& object)
{
    auto* dynamic = object.getDynamicObject();
    return dynamic == nullptr ? -1 : dynamic->getProperties().size();
}

// HOME decides JUCE's application-data folder on Linux; restored when the test ends.
struct ScopedHome
{
    explicit ScopedHome (const juce::String& home)
    {
        // HOME is recorded only if it is set, so the destructor can remove it again when it was
        // absent.
        if (const char* old = std::getenv ("HOME"))
            previous = old;
        setenv ("HOME", home.toRawUTF8(), 1);
    }
    ~ScopedHome()
    {
        if (previous.has_value())
            setenv ("HOME", previous->c_str(), 1);
        else
            unsetenv ("HOME");
    }
    std::optional<std::string> previous;
};

TEST_F (SkinStore, WithoutAFileTheDefaultSkinIsTheLayout)
{
    // The file does not exist, so every value here comes from the built-in skin.
    SkinLayout skin (skinFile);
    EXPECT_EQ (skin.getCanvasBounds (fallback), Rect (0, 0, 1176, 1096));
    EXPECT_EQ (skin.getCompactCanvasBounds (fallback), Rect (0, 0, 1176, 664));
    EXPECT_EQ (skin.getSectionBounds ("pm", fallback), Rect (468, 94, 244, 220));
    EXPECT_TRUE (skin.hasSection ("keyboard"));
    EXPECT_EQ (skin.getCompactSectionBounds (1, "filters", fallback), Rect (32, 96, 1136, 104));
    // Compact tab 0 has no lfo section, so the fallback comes back.
    EXPECT_EQ (skin.getCompactSectionBounds (0, "lfo", fallback), fallback);
    EXPECT_EQ (skin.getControlBounds ("osc.enable", fallback), Rect (408, -8, 16, 24));
    EXPECT_FALSE (skin.getCompactMode());
    EXPECT_EQ (skin.getCompactTab(), 0);
    EXPECT_EQ (skin.getThemeColour ("Studio Light", "screenBackground"), 0xffe2ede7u);
    EXPECT_EQ (skin.getThemeColour ("Slate Contrast", "tracker"), 0xffc3a0ffu);
    EXPECT_EQ (skin.getThemeColour ("Dark Neon", "screenBackground"), 0xff000000u);
    EXPECT_EQ (skin.getThemeColour ("Paper", "text"), 0xff000000u);
    EXPECT_FALSE (skinFile.exists()); // loading writes nothing
}

TEST_F (SkinStore, DefaultSkinTextIsTheCommittedResource)
{
    const auto committed = juce::File (KEST_RESOURCES_DIR).getChildFile ("KestSkin.json");
    EXPECT_EQ (getDefaultSkinJson(), committed.loadFileAsString());
}

TEST_F (SkinStore, SetterSnapsToTheGridAndSaves)
{
    struct Case
    {
        int in, position, size;
    };
    // Positions snap to the nearest multiple of 8, with halves going away from zero: 4 gives 8, -4
    // gives -8, -3 gives 0. Sizes snap the same way with a minimum of 8: -3 gives 8. Positions
    // clamp to plus or minus 32768 and sizes to at most 32768.
    const Case cases[] = {
        { 4, 8, 8 },      { 12, 16, 16 },  { -4, -8, 8 }, { -3, 0, 8 },  { 13, 16, 16 },
        { 0, 0, 8 },      { -5, -8, 8 },   { 3, 0, 8 },   { 11, 8, 8 },  { 20, 24, 24 },
        { INT_MIN, -32768, 8 }, { INT_MAX, 32768, 32768 },
    };
    SkinLayout skin (skinFile);
    for (const auto& c : cases)
    {
        skin.setSectionBounds ("lfo", { c.in, c.in, c.in, c.in });
        const Rect expected { c.position, c.position, c.size, c.size };
        EXPECT_EQ (skin.getSectionBounds ("lfo", fallback), expected) << c.in;
        // Each setter saves at once, so the file already holds the snapped value.
        EXPECT_EQ (rectIn (savedSkin()["sections"]["lfo"]), expected) << c.in;
    }

    // Each field snaps on its own: 13 gives 16, -3 gives 0, 3 gives a size of 8, and 12 gives 16.
    skin.setSectionBounds ("lfo", { 13, -3, 3, 12 });
    EXPECT_EQ (skin.getSectionBounds ("lfo", fallback), Rect (16, 0, 8, 16));
    // A zero width rises to the minimum of 8.
    skin.setControlBounds ("osc.fm", { 96, 72, 0, 56 });
    EXPECT_EQ (skin.getControlBounds ("osc.fm", fallback), Rect (96, 72, 8, 56));
    // The canvas keeps its origin at 0,0 and ignores the given position. 1181 snaps to 1184 and
    // 803 to 800.
    skin.setCanvasSize ({ 50, 50, 1181, 803 });
    EXPECT_EQ (skin.getCanvasBounds (fallback), Rect (0, 0, 1184, 800));
    EXPECT_EQ ((int) savedSkin()["canvasWidth"], 1184);
}

TEST_F (SkinStore, TheCanvasIsKeptWithinWhatAWindowCanShow)
{
    struct Case
    {
        int width, height;
        Rect stored;
    };
    // Each side is held between 320 and 8192, and the ratio is kept at most 4 to 1 by growing the
    // short side. For example, 8 x 32767 becomes 8192 tall and 8192 / 4 = 2048 wide, and 4000 x
    // 900 becomes 4000 x 1000.
    const Case cases[] = {
        { 1181, 3, { 0, 0, 1184, 320 } },    { 1, 1, { 0, 0, 320, 320 } },
        { 8, 32767, { 0, 0, 2048, 8192 } },  { 32767, 8, { 0, 0, 8192, 2048 } },
        { 4000, 900, { 0, 0, 4000, 1000 } }, { 320, 1280, { 0, 0, 320, 1280 } },
        { INT_MAX, INT_MAX, { 0, 0, 8192, 8192 } },
    };
    SkinLayout skin (skinFile);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
        skin.setCanvasSize ({ c.width, c.height });
        EXPECT_EQ (skin.getCanvasBounds (fallback), c.stored);
        // Every stored canvas is one the file check below would accept.
        EXPECT_TRUE (SkinLayout::isUsableCanvas (c.stored));
        EXPECT_EQ ((int) savedSkin()["canvasWidth"], c.stored.getWidth());
        EXPECT_EQ ((int) savedSkin()["canvasHeight"], c.stored.getHeight());
    }
}

TEST_F (SkinStore, RefusedFileLeavesTheBuiltInThemesAndIsKeptAside)
{
    const juce::String layout = R"("canvasWidth": 1000, "canvasHeight": 800, "sections": {"lfo": {"x": 8, "y": 8, "width": 64, "height": 64}})";
    // depth - 1 brackets inside the top-level object, so nested(33) makes 33 levels of nesting in
    // all.
    auto nested = [] (int depth) { return juce::String::repeatedString ("[", depth - 1) + juce::String::repeatedString ("]", depth - 1); };
    auto padded = [&layout] (juce::int64 size)
    {
        // Padded with spaces to exactly size characters, which are single UTF-8 bytes, so the byte
        // limit can be hit exactly.
        const auto text = "{\"version\": 5, " + layout + "}";
        return text + juce::String::repeatedString (" ", (int) (size - text.length()));
    };
    struct Case
    {
        const char* what;
        juce::String text;
        bool refused;
    };
    // Versions 3 to 5 are accepted. A version given as text, a version of 1e12, nesting deeper
    // than 32, a 20-digit number and a file over maxFileBytes are all refused.
    const Case cases[] = {
        { "version 2", "{\"version\": 2, " + layout + "}", true },
        { "version 6", "{\"version\": 6, " + layout + "}", true },
        { "no version", "{" + layout + "}", true },
        { "version as text", "{\"version\": \"5\", " + layout + "}", true },
        { "version 1e12", "{\"version\": 1e12, " + layout + "}", true },
        { "not an object", "[5, 1000, 800]", true },
        { "garbage", "{\"version\": 5, \"canvasWidth\": 10", true },
        { "nested 33 deep", "{\"version\": 5, \"grid\": " + nested (33) + ", " + layout + "}", true },
        { "a 20-digit number", "{\"version\": 5, \"grid\": 99999999999999999999, " + layout + "}", true },
        { "2 MiB", padded (2 << 20), true },
        { "1 MiB and one byte", padded (SkinLayout::maxFileBytes + 1), true },
        { "version 3", "{\"version\": 3, " + layout + "}", false },
        { "nested 32 deep", "{\"version\": 5, \"grid\": " + nested (32) + ", " + layout + "}", false },
        { "exactly 1 MiB", padded (SkinLayout::maxFileBytes), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        clear();
        writeSkin (c.text);
        {
            SkinLayout skin (skinFile);
            // The file holds no themes, so this colour is the built-in one either way.
            EXPECT_EQ (skin.getThemeColour ("Dark Neon", "background"), 0xff101817u);
            EXPECT_EQ (skin.getCanvasBounds (fallback), c.refused ? builtInCanvas : Rect (0, 0, 1000, 800));
            EXPECT_EQ (skin.getSectionBounds ("lfo", fallback), c.refused ? builtInLfo : Rect (8, 8, 64, 64));
            // An accepted file that lists only lfo has no pm section, so its sections replace the
            // built-in list rather than adding to it.
            EXPECT_EQ (skin.hasSection ("pm"), c.refused);
            // The setter forces a save, which is when a refused file is copied aside.
            skin.setSectionBounds ("pm", { 8, 8, 64, 64 });
        }

        const auto copies = rejectedCopies();
        // Exactly one copy for a refused file and none for an accepted one, and the copy holds the
        // refused text unchanged.
        ASSERT_EQ (copies.size(), c.refused ? 1 : 0);
        if (c.refused)
        {
            EXPECT_EQ (copies[0].loadFileAsString(), c.text);
            // The built-in layout with what was set since, nothing of the old file.
            auto expected = juce::JSON::parse (getDefaultSkinJson());
            expected["sections"].getDynamicObject()->setProperty ("pm", rectVar ({ 8, 8, 64, 64 }));
            EXPECT_EQ (juce::JSON::toString (savedSkin()), juce::JSON::toString (expected));
        }
        // In both cases the backup holds the file as it was before the store replaced it.
        EXPECT_EQ (folder.getChildFile ("KestSkin.backup.json").loadFileAsString(), c.text);
    }
}

TEST_F (SkinStore, EachRefusedFileGetsItsOwnCopy)
{
    const juce::String texts[] = { "{\"version\": 6}", "not json", "{\"version\": 2}" };
    for (const auto& text : texts)
    {
        writeSkin (text);
        // Loading a refused file and saving it copies that file aside, so three refused texts give
        // three copies.
        SkinLayout (skinFile).save();
    }

    juce::StringArray kept;
    for (const auto& copy : rejectedCopies())
        kept.add (copy.loadFileAsString());
    // A case-sensitive sort, so the comparison does not depend on the copies' names or the order
    // they are listed in.
    kept.sort (false);
    EXPECT_EQ (kept, juce::StringArray ({ "not json", "{\"version\": 2}", "{\"version\": 6}" }));
}

TEST_F (SkinStore, OnlyTheRefusedFileIsKeptAside)
{
    writeSkin ("not json");
    SkinLayout skin (skinFile);
    // The refused file is gone before the first save, so there is nothing left to copy aside, even
    // after two saves.
    skinFile.deleteFile(); // the user took it away before the editor saved
    skin.save();
    skin.save();
    EXPECT_TRUE (rejectedCopies().isEmpty());
}

TEST_F (SkinStore, ValuesFromTheFileAreClampedAndWrongTypesSkipped)
{
    writeSkin (R"({"version": 4, "canvasWidth": 1000.9, "canvasHeight": 700,
        "compactCanvasWidth": "900", "compactCanvasHeight": 600, "compactMode": "true",
        "sections": {"lfo": {"x": -1e12, "y": "12", "width": true, "height": 12.9}, "pm": [1, 2, 3, 4], "scope": 5},
        "controls": 7,
        "compactSections": {"tab0": {"pm": {"x": 1}}, "tab2": {"pm": {"x": 2}}},
        "themes": {"Dark Neon": {"panel": {"a": 1}, "text": 255}, "Studio Light": []}})");
    SkinLayout skin (skinFile);
    // 1000.9 is cut to 1000.
    EXPECT_EQ (skin.getCanvasBounds (fallback), Rect (0, 0, 1000, 700));
    EXPECT_EQ (skin.getCompactCanvasBounds (fallback), fallback); // its width is text, so 0
    EXPECT_FALSE (skin.getCompactMode());
    // -1e12 clamps to -32768. Text and a bool read as 0, and 12.9 is cut to 12, not snapped up to
    // the grid minimum as a setter would.
    EXPECT_EQ (skin.getSectionBounds ("lfo", fallback), Rect (-32768, 0, 0, 12));
    // A section given as an array or as a number is skipped, as is a controls member that is not
    // an object.
    EXPECT_FALSE (skin.hasSection ("pm"));
    EXPECT_FALSE (skin.hasSection ("scope"));
    // Tab 0 takes the partial rectangle, with its missing fields at 0. Tab 2 does not exist, so
    // its entry is ignored.
    EXPECT_EQ (skin.getCompactSectionBounds (0, "pm", fallback), Rect (1, 0, 0, 0));
    EXPECT_EQ (skin.getCompactSectionBounds (2, "pm", fallback), fallback);
    // A role given as an object keeps its built-in colour.
    EXPECT_EQ (skin.getThemeColour ("Dark Neon", "panel"), 0xff14221fu);
    // A number is read as hex digits of its decimal text, so 255 becomes 0x255.
    EXPECT_EQ (skin.getThemeColour ("Dark Neon", "text"), 0x255u);
    EXPECT_EQ (skin.getThemeColour ("Studio Light", "panel"), 0xffdbe6e2u);
    // The file is accepted despite its bad members, so nothing is copied aside.
    EXPECT_TRUE (rejectedCopies().isEmpty());

    struct TabCase
    {
        const char* member;
        int tab;
    };
    // compactTab clamps to 0..1 and defaults to 0 when absent.
    for (const auto& c : { TabCase { "\"compactTab\": 7,", 1 }, TabCase { "\"compactTab\": -2,", 0 }, TabCase { "", 0 } })
    {
        writeSkin (juce::String ("{") + c.member + "\"version\": 5, \"compactMode\": true}");
        SkinLayout tabSkin (skinFile);
        EXPECT_EQ (tabSkin.getCompactTab(), c.tab) << c.member;
        EXPECT_TRUE (tabSkin.getCompactMode());
    }
}

TEST_F (SkinStore, CompactViewReadsAndWritesItsTabsOnly)
{
    SkinLayout skin (skinFile);
    struct Case
    {
        bool compact;
        int tab;
        const char* id;
        Rect expected;
    };
    // Compact lookups read only the chosen tab's controls and never the full view's. Tab 5 clamps
    // to 1.
    const Case cases[] = {
        { true, 1, "lfo.graph", { 8, 40, 544, 56 } },      // filter, envelope and lfo controls live on tab 0
        { true, 1, "envelope.header", { 8, 8, 560, 24 } },
        { true, 1, "matrix.routes", { 8, 8, 560, 408 } },
        { true, 1, "osc.title", fallback },                // not on tab 1
        { true, 0, "osc.title", { 0, 0, 48, 16 } },
        { true, 0, "filter.cutoff", fallback },            // only in the full view
        { true, 0, "matrix.routes", fallback },
        { true, 5, "matrix.routes", { 8, 8, 560, 408 } },  // tab clamped to 1
        { false, 1, "matrix.routes", { 8, 8, 512, 352 } },
        { false, 0, "filter.cutoff", { 0, 32, 48, 40 } },
        { false, 0, "nothing.here", fallback },
    };
    for (const auto& c : cases)
    {
        skin.setCompactView (c.compact, c.tab);
        EXPECT_EQ (skin.getControlBounds (c.id, fallback), c.expected) << c.id << " compact " << c.compact << " tab " << c.tab;
    }
    // Only tabs 0 and 1 have compact sections.
    EXPECT_EQ (skin.getCompactSectionBounds (2, "filters", fallback), fallback);

    skin.setCompactView (true, 1);
    // Set while tab 1 is shown, but filter controls live on tab 0, so the rectangle is written
    // there.
    skin.setControlBounds ("filter.mode", { 16, 32, 80, 24 });
    skin.setCompactView (true, 0);
    EXPECT_EQ (skin.getControlBounds ("filter.mode", fallback), Rect (16, 32, 80, 24));
    skin.setCompactView (false, 0);
    // The full view's filter.mode is untouched by the compact write.
    EXPECT_EQ (skin.getControlBounds ("filter.mode", fallback), Rect (56, 8, 64, 16));

    // The lookups above inserted nothing.
    const auto saved = savedSkin();
    // The counts of the saved store, with only the one filter.mode entry added, show that lookups
    // did not create members.
    EXPECT_EQ (memberCount (saved["sections"]), 10);
    EXPECT_EQ (memberCount (saved["controls"]), 81);
    EXPECT_EQ (memberCount (saved["compactSections"]), 2);
    EXPECT_EQ (memberCount (saved["compactControls"]), 2);
    EXPECT_EQ (memberCount (saved["compactControls"]["tab0"]), 72);
    EXPECT_EQ (memberCount (saved["compactControls"]["tab1"]), 1);
    EXPECT_EQ (rectIn (saved["compactControls"]["tab0"]["filter.mode"]), Rect (16, 32, 80, 24));
}

TEST_F (SkinStore, PartialThemeOverridesOnlyItsRoles)
{
    writeSkin (R"({"version": 5, "themes": {"Dark Neon": {"panel": "#FF000000"},
                                           "Studio Light": {"text": "0x12345678", "grid": "101817"}}})");
    {
        SkinLayout skin (skinFile);
        // Only the listed roles change; the rest of each theme stays built in.
        EXPECT_EQ (skin.getThemeColour ("Dark Neon", "panel"), 0xff000000u);
        EXPECT_EQ (skin.getThemeColour ("Dark Neon", "background"), 0xff101817u);
        EXPECT_EQ (skin.getThemeColour ("Studio Light", "text"), 0x12345678u);
        // A six-digit colour keeps alpha 0, not made opaque.
        EXPECT_EQ (skin.getThemeColour ("Studio Light", "grid"), 0x00101817u);
        EXPECT_EQ (skin.getThemeColour ("Studio Light", "panel"), 0xffdbe6e2u);
        skin.save();
    }
    const auto themes = savedSkin()["themes"];
    // Every role of each theme is saved in full, as eight lower-case hex digits with no prefix.
    EXPECT_EQ (memberCount (themes["Dark Neon"]), 22);
    EXPECT_EQ (themes["Dark Neon"]["panel"].toString(), "ff000000");
    EXPECT_EQ (themes["Dark Neon"]["background"].toString(), "ff101817");
    EXPECT_EQ (themes["Studio Light"]["grid"].toString(), "00101817");
    EXPECT_EQ (memberCount (themes["Studio Light"]), 23);
}

TEST_F (SkinStore, BackupKeepsTheFirstFileEverReplaced)
{
    const auto backup = folder.getChildFile ("KestSkin.backup.json");
    SkinLayout skin (skinFile);

    // The first save has no file to replace, so no backup is made.
    skin.save();
    EXPECT_TRUE (skinFile.existsAsFile());
    EXPECT_FALSE (backup.exists());
    const auto first = skinFile.loadFileAsString();

    skin.setSectionBounds ("pm", { 464, 96, 248, 224 });
    // The second save replaces the file, so the backup now holds the first save.
    EXPECT_EQ (backup.loadFileAsString(), first);

    skin.setSectionBounds ("pm", { 0, 0, 8, 8 });
    // Later saves leave the backup as it was.
    EXPECT_EQ (backup.loadFileAsString(), first);
    EXPECT_NE (skinFile.loadFileAsString(), first);
}

TEST_F (SkinStore, SaveThenLoadGivesTheSameStore)
{
    {
        SkinLayout skin (skinFile);
        skin.setCompactMode (true);
        skin.setCompactTab (1);
        skin.setCompactView (true, 1);
        skin.setControlBounds ("osc.title", { 8, 8, 48, 16 });
        skin.setCompactView (false, 0);
        skin.setSectionBounds ("scope", { 472, 64, 240, 72 });
    }
    const auto written = skinFile.loadFileAsString();

    SkinLayout reloaded (skinFile);
    EXPECT_TRUE (reloaded.getCompactMode());
    EXPECT_EQ (reloaded.getCompactTab(), 1);
    EXPECT_EQ (reloaded.getSectionBounds ("scope", fallback), Rect (472, 64, 240, 72));
    // The built-in pm rectangle is not on the 8 grid and stays as loaded.
    EXPECT_EQ (reloaded.getSectionBounds ("pm", fallback), Rect (468, 94, 244, 220)); // read values stay unsnapped
    reloaded.setCompactView (true, 1);
    EXPECT_EQ (reloaded.getControlBounds ("osc.title", fallback), Rect (8, 8, 48, 16));
    reloaded.save();
    // Saving the reloaded store gives the same bytes as before, so loading loses nothing that is
    // written.
    EXPECT_EQ (skinFile.loadFileAsString(), written);
}

TEST_F (SkinStore, FreshStoreSavesTheDefaultSkinOnOneLine)
{
    SkinLayout (skinFile).save();
    juce::MemoryBlock bytes;
    ASSERT_TRUE (skinFile.loadFileAsData (bytes));
    const auto text = bytes.toString();
    // Line breaks of either kind are absent, so the whole skin is one line.
    EXPECT_FALSE (text.containsChar ('\r'));
    EXPECT_FALSE (text.containsChar ('\n'));
    // Keys come out in a fixed order, starting with version 5.
    EXPECT_TRUE (text.startsWith (R"({"version": 5, "grid": 8, "canvasWidth": 1176, "canvasHeight": 1096, "compactMode": false, )"));
    // The exact byte count pins the layout of the default output.
    EXPECT_EQ (bytes.getSize(), (size_t) 13506);
    EXPECT_EQ (juce::JSON::toString (savedSkin()), juce::JSON::toString (juce::JSON::parse (getDefaultSkinJson())));
}

TEST_F (SkinStore, LivesInTheApplicationDataFolderOrInMemory)
{
    {
        // JUCE's application-data folder on Linux is .config under HOME, so the default file goes
        // below the scratch folder.
        const ScopedHome home (folder.getFullPathName());
        const auto expected = folder.getChildFile (".config/Halvmark Audio/Kest V2/KestSkin.json");
        EXPECT_EQ (SkinLayout::getDefaultSkinFile(), expected);
        SkinLayout skin;
        skin.setSectionBounds ("pm", { 8, 8, 64, 64 });
        EXPECT_TRUE (expected.existsAsFile());
    }
    {
        // With HOME empty there is no default file, and the store keeps its values in memory only.
        const ScopedHome noHome ("");
        EXPECT_EQ (SkinLayout::getDefaultSkinFile(), juce::File());
        const auto workingFolder = juce::File::getCurrentWorkingDirectory();
        const auto empty = folder.getChildFile ("empty");
        empty.createDirectory();
        empty.setAsCurrentWorkingDirectory();
        SkinLayout skin;
        EXPECT_EQ (skin.getCanvasBounds (fallback), Rect (0, 0, 1176, 1096));
        skin.setSectionBounds ("pm", { 8, 8, 64, 64 });
        EXPECT_EQ (skin.getSectionBounds ("pm", fallback), Rect (8, 8, 64, 64));
        workingFolder.setAsCurrentWorkingDirectory();
        // Nothing was written in the working directory or under /.config.
        EXPECT_EQ (empty.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
        EXPECT_FALSE (juce::File ("/.config/Halvmark Audio").exists());
    }
}

TEST_F (SkinStore, ACanvasNoOneCanUseRefusesTheFile)
{
    struct Case
    {
        const char* what;
        const char* canvases;
        bool refused;
    };
    // Each side must be between 320 and 8192 and at most 4 to 1: 4004 x 1000 and 400 x 1608 both
    // just break the ratio. Zero or negative sizes count as unset and leave the editor's own.
    const Case cases[] = {
        { "1 x 1", R"("canvasWidth": 1, "canvasHeight": 1)", true },
        { "8 x 32767", R"("canvasWidth": 8, "canvasHeight": 32767)", true },
        { "32767 x 8", R"("canvasWidth": 32767, "canvasHeight": 8)", true },
        { "a compact view of 1 x 1", R"("canvasWidth": 1176, "canvasHeight": 1096, "compactCanvasWidth": 1, "compactCanvasHeight": 1)", true },
        { "just under the smallest side", R"("canvasWidth": 319, "canvasHeight": 1000)", true },
        { "just over the largest side", R"("canvasWidth": 8193, "canvasHeight": 8000)", true },
        { "wider than four to one", R"("canvasWidth": 4004, "canvasHeight": 1000)", true },
        { "taller than four to one", R"("compactCanvasWidth": 400, "compactCanvasHeight": 1608)", true },
        { "1e12 wide", R"("canvasWidth": 1e12, "canvasHeight": 4000000000)", true },
        { "the smallest", R"("canvasWidth": 320, "canvasHeight": 320, "compactCanvasWidth": 320, "compactCanvasHeight": 1280)", false },
        { "the largest, four to one", R"("canvasWidth": 8192, "canvasHeight": 2048)", false },
        { "not set: the editor's own", R"("canvasWidth": 0, "canvasHeight": 0, "compactCanvasWidth": -5)", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        clear();
        // Only the canvas members vary, and the lfo section shows whether the file was used.
        const auto text = juce::String (R"({"version": 5, "sections": {"lfo": {"x": 8, "y": 8, "width": 64, "height": 64}}, )") + c.canvases + "}";
        writeSkin (text);
        {
            SkinLayout skin (skinFile);
            EXPECT_EQ (skin.getSectionBounds ("lfo", fallback), c.refused ? builtInLfo : Rect (8, 8, 64, 64));
            if (c.refused)
            {
                EXPECT_EQ (skin.getCanvasBounds (fallback), builtInCanvas);
                EXPECT_EQ (skin.getCompactCanvasBounds (fallback), Rect (0, 0, 1176, 664));
            }
            skin.save();
        }
        ASSERT_EQ (rejectedCopies().size(), c.refused ? 1 : 0);
        if (c.refused)
        {
            EXPECT_EQ (rejectedCopies()[0].loadFileAsString(), text);
            EXPECT_EQ (juce::JSON::toString (savedSkin()), juce::JSON::toString (juce::JSON::parse (getDefaultSkinJson())));
        }
        // Whatever was saved, refused or not, holds a usable canvas.
        EXPECT_TRUE (SkinLayout::isUsableCanvas ({ (int) savedSkin()["canvasWidth"], (int) savedSkin()["canvasHeight"] }));
    }
}

// ---- The user's file on a disk that fails ----

// The skin's text with one section moved, so it differs from anything the store would write.
juce::String customisedSkinText()
{
    auto skin = juce::JSON::parse (getDefaultSkinJson());
    // Moves the lfo section off its built-in rectangle, so the text differs from any default the
    // store would write.
    skin["sections"].getDynamicObject()->setProperty ("lfo", rectVar ({ 776, 384, 384, 152 }));
    return juce::JSON::toString (skin); // multi-line, as a user or another version leaves it
}

// The raw UTF-8 bytes, without a terminator, compared byte for byte below.
juce::MemoryBlock bytesOf (const juce::String& text) { return { text.toRawUTF8(), text.getNumBytesAsUTF8() }; }

// After a save that may have failed anywhere: no temporary file is left, and every skin file in the folder is
// either the user's bytes whole or one the store wrote completely. Returns whether the user's bytes are there.
bool userBytesSurviveWhole (const juce::File& folder, const juce::MemoryBlock& original)
{
    bool found = false;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
    {
        const auto file = entry.getFile();
        EXPECT_FALSE (file.getFileName().endsWith (".tmp")) << file.getFileName();
        // Files in the folder not named KestSkin are ignored; only the .tmp check covers them.
        if (! file.getFileName().startsWith ("KestSkin"))
            continue;
        juce::MemoryBlock bytes;
        EXPECT_TRUE (file.loadFileAsData (bytes));
        // Any other skin file must parse with version 5. A cut-short file does not parse, so
        // reading its version gives 0.
        if (bytes == original)
            found = true;
        else
            EXPECT_EQ ((int) juce::JSON::parse (bytes.toString())["version"], 5) << file.getFileName() << " is cut short";
    }
    return found;
}

TEST_F (SkinStore, AFailingWriteLeavesTheUsersFileByteForByte)
{
    struct Case
    {
        const char* what;
        juce::String text;
        int writes; // the store's writes in one save: the refused file's copy, the backup, the skin
    };
    // The accepted skin needs two writes: the backup and the skin. The refused one needs three:
    // its copy, the backup and the skin. Every write position is made to fail in turn.
    const Case cases[] = { { "an accepted, customised skin", customisedSkinText(), 2 },
                           { "a refused skin", "{\"version\": 6, \"grid\": 8}", 3 } };
    for (const auto& c : cases)
        for (int failing = 1; failing <= c.writes; ++failing)
        {
            SCOPED_TRACE (juce::String (c.what) + ", write " + juce::String (failing) + " fails");
            clear();
            const auto original = bytesOf (c.text);
            ASSERT_TRUE (skinFile.replaceWithData (original.getData(), original.getSize()));

            // Like a full disk: half of the bytes land, then the write fails.
            int calls = 0;
            // Writes before the failing one go through whole. The failing one leaves half its
            // bytes at its target and reports failure.
            auto halfThenFail = [&calls, failing] (const juce::File& file, const juce::MemoryBlock& bytes)
            {
                if (++calls < failing)
                    return writeWholeFile (file, bytes);
                file.replaceWithData (bytes.getData(), bytes.getSize() / 2);
                return false;
            };
            {
                SkinLayout skin (skinFile, halfThenFail);
                skin.setSectionBounds ("pm", { 8, 8, 64, 64 });
            }
            juce::MemoryBlock now;
            ASSERT_TRUE (skinFile.loadFileAsData (now));
            // However far the save got, the skin file still holds the user's bytes.
            EXPECT_EQ (now, original);
            EXPECT_TRUE (userBytesSurviveWhole (folder, original));

            // With room again, the next opening saves, and the user's bytes are still kept whole beside it.
            SkinLayout (skinFile).setSectionBounds ("pm", { 8, 8, 64, 64 });
            // The retry with the default writer saves the change.
            EXPECT_EQ (rectIn (savedSkin()["sections"]["pm"]), Rect (8, 8, 64, 64));
            EXPECT_TRUE (userBytesSurviveWhole (folder, original));
        }
}

TEST_F (SkinStore, AFullDiskLeavesTheUsersFileByteForByte)
{
    const SmallDisk disk (folder.getChildFile ("disk"));
    // Mounting may be refused without privileges; the test then skips.
    if (! disk.mounted)
        GTEST_SKIP() << "no tmpfs can be mounted here (" << disk.why << "); the failing-write test covers the store";

    const auto original = bytesOf (customisedSkinText());
    const auto refused = bytesOf ("{\"version\": 6, \"canvasWidth\": 1176, \"canvasHeight\": 1096}");
    // Room runs from none to 128 KiB, so the disk fills at different points of the save.
    const auto skin = disk.mountPoint.getChildFile ("KestSkin.json");
    for (const auto* user : { &original, &refused })
        for (const size_t room : { 0u, 4096u, 12288u, 32768u, 65536u, 131072u })
        {
            SCOPED_TRACE ((user == &original ? "customised skin, room " : "refused skin, room ") + juce::String ((int) room));
            for (const auto& entry : juce::RangedDirectoryIterator (disk.mountPoint, false, "*", juce::File::findFiles))
                entry.getFile().deleteFile();
            ASSERT_TRUE (skin.replaceWithData (user->getData(), user->getSize()));
            // Fills the disk until only room bytes are left, after the user's file is written.
            disk.fillLeaving (room);

            SkinLayout (skin).setSectionBounds ("pm", { 8, 8, 64, 64 });

            juce::MemoryBlock now;
            ASSERT_TRUE (skin.loadFileAsData (now));
            // The file either still holds the user's bytes or is a complete save that holds the
            // new pm rectangle.
            if (now != *user)
            {
                // Saved: then whole, and the user's bytes kept beside it.
                EXPECT_EQ (rectIn (juce::JSON::parse (now.toString())["sections"]["pm"]), Rect (8, 8, 64, 64));
            }
            EXPECT_TRUE (userBytesSurviveWhole (disk.mountPoint, *user));
        }
}

// ---- What is not a file ----

TEST_F (SkinStore, APipeOrADeviceInPlaceOfTheFileNeitherBlocksNorGrows)
{
    struct Case
    {
        const char* what;
        std::function<bool (const juce::File&)> make;
    };
    // A pipe with no writer blocks an open for reading, and the two device links give bytes
    // without end.
    const Case cases[] = {
        { "a pipe no one writes to", [] (const juce::File& f) { return ::mkfifo (f.getFullPathName().toRawUTF8(), 0644) == 0; } },
        { "a link to /dev/zero", [] (const juce::File& f) { return juce::File ("/dev/zero").createSymbolicLink (f, true); } },
        { "a link to /dev/urandom", [] (const juce::File& f) { return juce::File ("/dev/urandom").createSymbolicLink (f, true); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        clear();
        ASSERT_TRUE (c.make (skinFile));
        struct stat before {};
        // lstat looks at the pipe or the link itself, not at what the link points to.
        ASSERT_EQ (::lstat (skinFile.getFullPathName().toRawUTF8(), &before), 0);

        // The store runs on another thread, so a blocked read can be timed out instead of hanging
        // the test.
        auto opening = std::async (std::launch::async, [this]
        {
            SkinLayout skin (skinFile);
            skin.setSectionBounds ("pm", { 8, 8, 64, 64 });
            return skin.getCanvasBounds (fallback);
        });
        if (opening.wait_for (std::chrono::seconds (10)) != std::future_status::ready)
        {
            // Lets a store stuck on the pipe go on, so the test ends with a failure rather than hanging.
            ::close (::open (skinFile.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK));
            ADD_FAILURE() << "the store still reads after 10 s";
        }
        // The store must fall back to the built-in canvas, with no copy aside and no backup, as if
        // no file existed.
        EXPECT_EQ (opening.get(), builtInCanvas);
        EXPECT_TRUE (rejectedCopies().isEmpty());
        EXPECT_FALSE (folder.getChildFile ("KestSkin.backup.json").exists());
        struct stat after {};
        ASSERT_EQ (::lstat (skinFile.getFullPathName().toRawUTF8(), &after), 0);
        // The same inode shows the pipe or link was never replaced by a saved file.
        EXPECT_EQ (after.st_ino, before.st_ino); // left as it was, never replaced
    }
}
} // namespace
} // namespace kest::test
