/*
 * Checks the committed factory presets in resources/ and the generator tool that writes them. The
 * first two tests read the committed files and hold them to the manifest, the names table, their
 * declaration and line endings, and exactly one of the three marker sets in `markerSets`. The
 * generator tests copy the committed tables into a scratch folder through `Tables`, edit rows by
 * title and column, and run the tool with `runGenerator`. They then compare its output byte for
 * byte, load edited presets into a processor to see the upgrade, or expect a refusal that names
 * the row and column. Everything is compiled only when both the tool path and the source folder
 * are defined.
 */
#include "processor/parameter_layout.h"
#include "processor/plugin_processor.h"
#include "processor/state/state_upgrade.h"
#include "processor/state/state_xml.h"
#include "tests/support/tool_runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

// The committed factory presets, and their generator run as a user runs it.
#if defined(KEST_FACTORY_PRESETS_TOOL) && defined(KEST_SOURCE_DIR)
namespace kest::test
{
namespace
{
// Fixed at build time, so the tests read the checked-out tree rather than an installed copy.
const juce::File sourceDir { KEST_SOURCE_DIR };
const juce::File resourcesDir = sourceDir.getChildFile ("resources");
// The generator's three input tables (factory_names, factory_starts, factory_recipes) live here.
const juce::File tablesDir = sourceDir.getChildFile ("tools");

// Raw bytes with no text decoding, so declarations, CR LF pairs and non-ASCII bytes compare
// exactly.
std::string bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return std::string (static_cast<const char*> (block.getData()), block.getSize());
}

std::vector<std::string> manifestOf (const juce::File& folder)
{
    juce::StringArray lines;
    // Splits on LF only, so the manifest's own ordering and names are taken as written.
    lines.addTokens (folder.getChildFile ("factory_manifest.txt").loadFileAsString(), "\n", "");
    // Passing false drops only truly empty entries, such as the one after the final newline; lines
    // of spaces would stay.
    lines.removeEmptyStrings (false);
    std::vector<std::string> names;
    for (const auto& line : lines)
        names.push_back (line.toStdString());
    return names;
}

// The three marker sets a factory file may carry, attribute by attribute, with the ids each one leaves out.
struct MarkerSetForm
{
    // Identifies the set in failure messages and as the key for the per-set counts.
    const char* name;
    // Must equal the root element's attributes exactly: map equality means an extra, missing or
    // differently valued attribute matches no set.
    std::map<std::string, std::string> markers;
    // Parameter ids that files of this set leave out; the expected child count is `numParameters`
    // minus their number.
    std::vector<std::string> missingIds;
    // Upper bound for any filterN_mode value in a file of this set.
    int highestFilterMode;
    // How many of the committed files carry this set: 84 + 33 + 28 = 145, the manifest size.
    int files;
};

// Each set adds attributes to the one before: B adds kestEffectOrderSlots and so keeps the four
// effectsOrderN ids that A lacks. C adds kestFilterSlopeSwitch, raises the mode count from 25 to
// 37 and lacks nothing.
const std::vector<MarkerSetForm> markerSets {
    { "A",
      { { "kestCrossFmRange", "8" }, { "kestMasterLevelDb", "1" }, { "kestFilterModeCount", "25" } },
      { "effectsOrder1", "effectsOrder2", "effectsOrder3", "effectsOrder4", "filter1_slope24", "filter2_slope24" },
      24,
      84 },
    { "B",
      { { "kestCrossFmRange", "8" }, { "kestMasterLevelDb", "1" }, { "kestFilterModeCount", "25" }, { "kestEffectOrderSlots", "1" } },
      { "filter1_slope24", "filter2_slope24" },
      24,
      33 },
    { "C",
      { { "kestCrossFmRange", "8" }, { "kestMasterLevelDb", "1" }, { "kestFilterModeCount", "37" },
        { "kestEffectOrderSlots", "1" }, { "kestFilterSlopeSwitch", "1" } },
      {},
      36,
      28 },
};

TEST (FactoryPresets, TheManifestNamesEveryPresetOnceInByteOrder)
{
    const auto manifest = manifestOf (resourcesDir);
    // ASSERT, because every later check assumes the full list.
    ASSERT_EQ (manifest.size(), 145u);
    // `adjacent_find` with `greater_equal` stops at the first pair where a name is not below the
    // next one, so finding none proves strict ascent and, with it, no duplicates.
    EXPECT_TRUE (std::adjacent_find (manifest.begin(), manifest.end(), std::greater_equal<>()) == manifest.end())
        << "not strictly ascending in byte order";

    // Exactly the preset files that lie in resources/.
    std::vector<std::string> onDisk;
    // Not recursive and only *.xml, so the manifest itself and any other file do not count.
    for (const auto& file : resourcesDir.findChildFiles (juce::File::findFiles, false, "*.xml"))
        onDisk.push_back (file.getFileName().toStdString());
    // Sorting with `std::string` gives the same byte order the manifest must already have.
    std::sort (onDisk.begin(), onDisk.end());
    EXPECT_EQ (onDisk, manifest);

    // Categories and their sizes; three presets have none.
    const std::map<std::string, int> categories {
        { "80s & FM", 9 },           { "Bass", 2 },          { "Chiptune", 2 },       { "Cosmic Analog", 19 },
        { "Drums & Percussion", 2 }, { "Dubstep", 17 },      { "Genre Foundations", 12 }, { "Gnarly", 16 },
        { "Keys", 24 },              { "Polyphonic Arps", 6 }, { "Rave & Trance", 19 }, { "Textures & Instruments", 7 },
        { "Trance", 7 },             { "", 3 },
    };
    std::map<std::string, int> counted;
    std::vector<std::string> uncategorised;
    for (const auto& name : manifest)
    {
        const auto split = name.find ("__");
        // The category is everything before the first "__". For example, "Keys__Crystal Stage
        // Piano.xml" counts under "Keys", and a name without "__" counts under "". The expected
        // sizes sum to 145.
        counted[split == std::string::npos ? "" : name.substr (0, split)]++;
        if (split == std::string::npos)
            uncategorised.push_back (name);
    }
    EXPECT_EQ (counted, categories);
    // Listed in manifest order, which is already ascending.
    EXPECT_EQ (uncategorised, (std::vector<std::string> { "Stressed Saw Pluck.xml", "Supersaw 101.xml", "Supersaw Gated.xml" }));

    // The file names are the names list's, category and title joined by "__".
    std::vector<std::string> fromNames;
    juce::StringArray lines;
    // `addLines` splits on CR, LF or both, so the table's line endings do not matter here.
    lines.addLines (tablesDir.getChildFile ("factory_names.txt").loadFileAsString());
    for (const auto& line : lines)
        if (line.isNotEmpty() && ! line.startsWithChar ('#'))
            fromNames.push_back (line.replace ("/", "__").toStdString() + ".xml");
    // The names table may list titles in any order; only the set of names must match.
    std::sort (fromNames.begin(), fromNames.end());
    EXPECT_EQ (fromNames, manifest);

    const auto indexOf = [&manifest] (const std::string& name) {
        // Yields the manifest's size (145) for a name that is absent, which is why the checks
        // below compare with 145.
        return std::find (manifest.begin(), manifest.end(), name) - manifest.begin();
    };
    for (const auto* name : { "80s & FM__Comb Lead.xml", "Keys__Crystal Stage Piano.xml", "Keys__Stereo Dyno EP.xml",
                              "Cosmic Analog__Vintage Sci-Fi String Bloom.xml", "Supersaw 101.xml" })
        EXPECT_LT (indexOf (name), 145) << name;
    // After "Organ", a space (0x20) sorts below "." (0x2E), so the longer title comes first in
    // byte order.
    EXPECT_LT (indexOf ("Keys__Wide Drawbar Organ Sustained.xml"), indexOf ("Keys__Wide Drawbar Organ.xml"));
    // "8" sorts below every letter, so this category leads the list.
    EXPECT_EQ (manifest.front(), "80s & FM__Comb Lead.xml");
}

TEST (FactoryPresets, EveryFileIsAnOlderStateDocumentOfOneMarkerSet)
{
    const auto manifest = manifestOf (resourcesDir);
    ASSERT_EQ (manifest.size(), 145u);

    std::map<std::string, int> perSet;
    int framework = 0, singleQuoted = 0;
    // Shown at the end only; sizes are reported, never asserted.
    size_t smallest = SIZE_MAX, largest = 0, total = 0;

    for (const auto& name : manifest)
    {
        SCOPED_TRACE (name);
        const auto text = bytesOf (resourcesDir.getChildFile (name));
        smallest = std::min (smallest, text.size());
        largest = std::max (largest, text.size());
        total += text.size();

        // Rejects NUL and any byte of 0x80 or above, so every file is plain ASCII.
        EXPECT_TRUE (std::all_of (text.begin(), text.end(), [] (char c) { return c != 0 && static_cast<unsigned char> (c) < 0x80; })) << "not ASCII";

        // Either the framework's declaration, blank line and CR LF throughout, or the single-quoted one with LF.
        const std::string frameworkHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<KEST_STATE ";
        const std::string singleHead = "<?xml version='1.0' encoding='utf-8'?>\n<KEST_STATE ";
        // `rfind` from position 0 tests whether the text begins with the head.
        if (text.rfind (frameworkHead, 0) == 0)
        {
            ++framework;
            // Every LF must follow a CR. `i - 1` stays in range because the file starts with "<".
            // The ASSERT ends the whole test at the first bare LF, so later files go unchecked.
            for (size_t i = text.find ('\n'); i != std::string::npos; i = text.find ('\n', i + 1))
                ASSERT_EQ (text[i - 1], '\r') << "a bare LF at byte " << i;
        }
        else if (text.rfind (singleHead, 0) == 0)
        {
            ++singleQuoted;
            // The single-quoted form uses LF only, with no CR anywhere.
            EXPECT_EQ (text.find ('\r'), std::string::npos);
        }
        else
        {
            // Non-fatal, so the file is still parsed and checked against the marker sets.
            ADD_FAILURE() << "unknown declaration: " << text.substr (0, 60);
        }

        const auto xml = parseOutsideXml (text.data(), text.size());
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getTagName(), "KEST_STATE");

        std::map<std::string, std::string> attributes;
        for (int i = 0; i < xml->getNumAttributes(); ++i)
            attributes[xml->getAttributeName (i).toStdString()] = xml->getAttributeValue (i).toStdString();
        const auto set = std::find_if (markerSets.begin(), markerSets.end(),
                                       [&] (const MarkerSetForm& s) { return s.markers == attributes; });
        // The failure message shows the root's third attribute as a hint to which set was meant.
        ASSERT_NE (set, markerSets.end()) << "no factory marker set: " << xml->getAttributeValue (2);
        ++perSet[set->name];

        // The natural count: every current parameter except those the set's version did not have.
        std::vector<std::string> ids;
        for (const auto* child : xml->getChildIterator())
        {
            // Every child must be a parameter entry; anything else stops the test.
            ASSERT_TRUE (child->hasTagName ("PARAM"));
            ids.push_back (child->getStringAttribute ("id").toStdString());
            // Matches ids such as "filter1_mode" and "filter2_mode": those starting with "filter"
            // and ending with "_mode".
            if (ids.back().rfind ("filter", 0) == 0 && ids.back().size() > 5 && ids.back().substr (ids.back().size() - 5) == "_mode")
            {
                const auto mode = child->getDoubleAttribute ("value");
                // Modes 15 to 18 are refused in every set. For example, 16 fails even in set B,
                // and 36 passes only in set C, whose bound is 36.
                EXPECT_TRUE (mode >= 0 && mode <= set->highestFilterMode && (mode < 15 || mode > 18)) << ids.back() << "=" << mode;
            }
        }
        // For example, a set A file has `numParameters` minus 6 children.
        EXPECT_EQ ((int) ids.size(), kest::numParameters - (int) set->missingIds.size());
        EXPECT_TRUE (ids.size() >= 668 && ids.size() <= 779);
        // Ids are written in ascending byte order.
        EXPECT_TRUE (std::is_sorted (ids.begin(), ids.end()));
        for (const auto& missing : set->missingIds)
            EXPECT_EQ (std::count (ids.begin(), ids.end(), missing), 0) << missing;
    }

    for (const auto& set : markerSets)
        EXPECT_EQ (perSet[set.name], set.files) << "set " << set.name;
    // 115 + 30 = 145, so every file matched one of the two declarations.
    EXPECT_EQ (framework, 115);
    EXPECT_EQ (singleQuoted, 30);

    // Sizes are an aim, not a rule (30,302..39,080 each, 5,001,318 in all): shown, never padded to.
    std::cout << "factory presets: " << smallest << ".." << largest << " bytes, " << total << " in all\n";
}

// ---- The generator ----

// Runs the generator once per pair of tables folder and output folder.
std::vector<ToolRun> runGenerator (const std::vector<std::pair<juce::File, juce::File>>& tablesAndOut)
{
    // One command line per pair: the tool, "--tables" with that folder, "--out" with the other.
    // Callers read the i-th run as the i-th pair's result.
    std::vector<juce::StringArray> commandLines;
    for (const auto& [tables, out] : tablesAndOut)
        commandLines.push_back ({ KEST_FACTORY_PRESETS_TOOL, "--tables", tables.getFullPathName(), "--out", out.getFullPathName() });
    return runTools (commandLines);
}

// The three tables as lines, with edits by row title and column name.
struct Tables
{
    // Kept as whole lines, comments and blanks included, so `writeTo` reproduces them apart from
    // edited rows.
    juce::StringArray names, starts, recipes;

    // Each instance starts from the committed tables, so edits never leak between tests or cases.
    Tables()
    {
        names.addLines (tablesDir.getChildFile ("factory_names.txt").loadFileAsString());
        starts.addLines (tablesDir.getChildFile ("factory_starts.txt").loadFileAsString());
        recipes.addLines (tablesDir.getChildFile ("factory_recipes.txt").loadFileAsString());
    }

    // The cells of one table line, split on "|" and trimmed of spaces.
    static juce::StringArray cellsOf (const juce::String& line)
    {
        juce::StringArray cells;
        cells.addTokens (line, "|", "");
        cells.trim();
        return cells;
    }

    int header() const
    {
        // The first line starting with "category" is the header of the recipe table; -1 if none.
        for (int i = 0; i < recipes.size(); ++i)
            if (recipes[i].startsWith ("category"))
                return i;
        return -1;
    }

    int rowOf (const juce::String& title) const
    {
        // Only rows after the header are searched, matching the title in cell 1 (cell 0 is the
        // category).
        for (int i = header() + 1; i < recipes.size(); ++i)
            if (cellsOf (recipes[i])[1] == title)
                return i;
        // Non-fatal: the test goes on, and the -1 reaches the caller.
        ADD_FAILURE() << "no row " << title;
        return -1;
    }

    // Finds the column by name in the header row and replaces that cell. The row is rejoined with
    // " | ", so its spacing changes but its trimmed cells keep their values. Returns the tables,
    // so calls chain.
    Tables& set (const juce::String& title, const juce::String& column, const juce::String& value)
    {
        const auto row = rowOf (title);
        auto cells = cellsOf (recipes[row]);
        cells.set (cellsOf (recipes[header()]).indexOf (column), value);
        recipes.set (row, cells.joinIntoString (" | "));
        return *this;
    }

    // Each table is written with LF line endings and a final newline. The folder is created first,
    // because the tool reads from it.
    void writeTo (const juce::File& folder) const
    {
        folder.createDirectory();
        folder.getChildFile ("factory_names.txt").replaceWithText (names.joinIntoString ("\n") + "\n");
        folder.getChildFile ("factory_starts.txt").replaceWithText (starts.joinIntoString ("\n") + "\n");
        folder.getChildFile ("factory_recipes.txt").replaceWithText (recipes.joinIntoString ("\n") + "\n");
    }
};

struct FactoryGenerator : ::testing::Test
{
    // Declared before `folder`, so the folder exists before the reference is bound to it.
    TemporaryFolder scratch;
    const juce::File& folder = scratch.folder;
};

TEST_F (FactoryGenerator, WritesTheCommittedFilesByteForByte)
{
    // Left by an earlier run: a preset since renamed goes; what the old manifest did not write stays.
    const auto out = folder.getChildFile ("out");
    out.createDirectory();
    // The old manifest lists a preset that no longer exists, a path leading out of the folder, and
    // a file that is not a preset.
    out.getChildFile ("factory_manifest.txt").replaceWithText ("Keys__Renamed.xml\n../Outside.xml\nNotes.txt\n");
    // Mine.xml is absent from the old manifest; "../Outside.xml" lies beside out, not in it.
    for (const auto* name : { "Keys__Renamed.xml", "Mine.xml", "Notes.txt", "../Outside.xml" })
        out.getChildFile (name).replaceWithText ("x");

    const auto run = runGenerator ({ { tablesDir, out } }).front();
    ASSERT_EQ (run.exitCode, 0) << run.output;
    // A stale preset named by the old manifest is removed.
    EXPECT_FALSE (out.getChildFile ("Keys__Renamed.xml").exists());
    // Kept: an unlisted file, a listed file that is not .xml, and a listed path outside the output
    // folder.
    for (const auto* name : { "Mine.xml", "Notes.txt", "../Outside.xml" })
        EXPECT_TRUE (out.getChildFile (name).exists()) << name;

    const auto manifest = manifestOf (out);
    // ASSERT, so the byte comparison below runs only over the committed list.
    ASSERT_EQ (manifest, manifestOf (resourcesDir));
    EXPECT_EQ (bytesOf (out.getChildFile ("factory_manifest.txt")), bytesOf (resourcesDir.getChildFile ("factory_manifest.txt")));
    for (const auto& name : manifest)
        EXPECT_EQ (bytesOf (out.getChildFile (name)), bytesOf (resourcesDir.getChildFile (name))) << name;
}

// What a set cannot hold as such is written in the form its upgrade turns back into the recipe's value.
TEST_F (FactoryGenerator, WritesEachSetsOwnFormAndItLoadsAsTheRecipe)
{
    Tables tables;
    // Comb Lead is a set A row, so the written file can hold neither the four chain slots nor
    // filter1_slope24 as such.
    tables.set ("Comb Lead", "settings",
                "effectsOrder=2 effectsOrder1=3 effectsOrder2=2 effectsOrder3=0 effectsOrder4=1 filter1_mode=4 "
                "filter1_slope24=1 xyFm1=6.5 masterLevel=-3.5 filter1_cutoff=1234");
    // Deep Wobble Bass is a set B row: the chain slots can be held, but filter2_slope24 cannot.
    tables.set ("Deep Wobble Bass", "settings", "filter2_mode=8 filter2_slope24=1 effectsOrder1=1 effectsOrder2=0");
    // A class of "-" is accepted here only because the note column gives an exemption. Without it,
    // the refusal test expects "promises bass".
    tables.set ("Deep Wobble Bass", "class", "-").set ("Deep Wobble Bass", "note", "kept plain to test an exemption");
    // Trance Gate Aurora is a set C row, which holds modes and slopes directly.
    tables.set ("Trance Gate Aurora", "settings", "filter1_mode=36 filter2_mode=30 filter2_slope24=1");
    tables.writeTo (folder.getChildFile ("tables"));

    const auto out = folder.getChildFile ("out");
    const auto run = runGenerator ({ { folder.getChildFile ("tables"), out } }).front();
    ASSERT_EQ (run.exitCode, 0) << run.output;

    struct Expect
    {
        const char* file;
        std::map<std::string, double> written;     // as the file holds it
        std::vector<std::string> absent;            // ids the file leaves out
        std::map<std::string, double> loaded;      // as the processor holds it after the load
    };
    // Traced from the values: set A writes filter1_mode 4 with slope 24 as 5, and the four chain
    // slots as effectsOrder=2. Set B writes filter2_mode 8 with slope 24 as 9. On load, each comes
    // back as the recipe's value.
    const Expect expects[] = {
        { "80s & FM__Comb Lead.xml",
          { { "effectsOrder", 2 }, { "filter1_mode", 5 }, { "xyFm1", 6.5 }, { "masterLevel", -3.5 } },
          { "effectsOrder1", "filter1_slope24" },
          { { "effectsOrder1", 3 }, { "effectsOrder2", 2 }, { "effectsOrder3", 0 }, { "effectsOrder4", 1 }, { "filter1_mode", 4 },
            { "filter1_slope24", 1 }, { "xyFm1", 6.5 }, { "masterLevel", -3.5 }, { "filter1_cutoff", 1234 } } },
        { "Dubstep__Deep Wobble Bass.xml",
          { { "filter2_mode", 9 }, { "effectsOrder1", 1 }, { "effectsOrder2", 0 } },
          { "filter2_slope24" },
          { { "filter2_mode", 8 }, { "filter2_slope24", 1 }, { "effectsOrder1", 1 }, { "effectsOrder2", 0 }, { "effectsOrder3", 2 } } },
        { "Trance__Trance Gate Aurora.xml",
          { { "filter1_mode", 36 }, { "filter1_slope24", 0 }, { "filter2_mode", 30 }, { "filter2_slope24", 1 } },
          {},
          { { "filter1_mode", 36 }, { "filter1_slope24", 0 }, { "filter2_mode", 30 }, { "filter2_slope24", 1 } } },
    };

    for (const auto& expect : expects)
    {
        SCOPED_TRACE (expect.file);
        const auto text = bytesOf (out.getChildFile (expect.file));
        const auto xml = parseOutsideXml (text.data(), text.size());
        ASSERT_NE (xml, nullptr);
        for (const auto& [id, value] : expect.written)
        {
            // Finds the first child whose id matches; a missing id stops this file's checks.
            const auto* element = xml->getChildByAttribute ("id", id);
            ASSERT_NE (element, nullptr) << id;
            EXPECT_NEAR (element->getDoubleAttribute ("value"), value, 1.0e-4) << id;
        }
        for (const auto& id : expect.absent)
            EXPECT_EQ (xml->getChildByAttribute ("id", id), nullptr) << id;

        // A fresh processor per file, so one file's values cannot carry into the next.
        KestV2AudioProcessor processor;
        // The loaded values reflect what `applyStateTree` makes of the older document, not the raw
        // file.
        processor.applyStateTree (juce::ValueTree::fromXml (*xml));
        for (const auto& [id, value] : expect.loaded)
            EXPECT_NEAR (processor.parameters.getRawParameterValue (id)->load(), value, 1.0e-4) << id;
    }
}

TEST_F (FactoryGenerator, RefusesABadRowNamingItsRowAndColumn)
{
    struct Case
    {
        const char* what;
        std::function<void (Tables&)> edit;
        std::vector<const char*> says;
    };
    const auto setting = [] (const char* title, const char* value) {
        // Each edit replaces the whole settings cell of one row.
        return [=] (Tables& t) { t.set (title, "settings", value); };
    };
    // These three row labels are fragments expected in the tool's output.
    const char* const combLead = "row \"80s & FM/Comb Lead\"";     // set A
    const char* const wobble = "row \"Dubstep/Deep Wobble Bass\""; // set B
    const char* const aurora = "row \"Trance/Trance Gate Aurora\""; // set C
    const std::vector<Case> cases {
        { "value above the range", setting ("Comb Lead", "filter1_cutoff=25000"), { combLead, "column \"settings\"", "outside" } },
        { "value off the step", setting ("Comb Lead", "osc1_octave=1.5"), { combLead, "column \"settings\"", "step" } },
        { "unknown id", setting ("Comb Lead", "osc9_level=1"), { combLead, "column \"settings\"", "unknown parameter id \"osc9_level\"" } },
        { "no value", setting ("Comb Lead", "osc1_level"), { combLead, "column \"settings\"", "id=value" } },
        { "not a number", setting ("Comb Lead", "osc1_level=loud"), { combLead, "column \"settings\"", "not a number" } },
        { "an id twice", setting ("Comb Lead", "osc1_level=0.5 osc1_level=0.6"), { combLead, "column \"settings\"", "twice" } },
        { "title not a factory title", [] (Tables& t) { t.set ("Comb Lead", "title", "Comb Leed"); },
          { "row \"80s & FM/Comb Leed\"", "column \"title\"", "\"80s & FM/Comb Lead\" has no row" } },
        { "title under another category", [] (Tables& t) { t.set ("Comb Lead", "category", "Keys"); },
          { "row \"Keys/Comb Lead\"", "column \"category\"", "belongs to \"80s & FM\"" } },
        { "title twice", [] (Tables& t) { t.recipes.add (t.recipes[t.rowOf ("Comb Lead")]); },
          { combLead, "column \"title\"", "given twice" } },
        { "title missing", [] (Tables& t) { t.recipes.remove (t.rowOf ("Comb Lead")); },
          { "column \"title\"", "\"80s & FM/Comb Lead\" has no row" } },
        { "mode beyond set A", setting ("Comb Lead", "filter1_mode=30"), { combLead, "column \"settings\"", "set A cannot carry" } },
        { "24 dB on a mode without a code", setting ("Comb Lead", "filter1_mode=12 filter1_slope24=1"),
          { combLead, "column \"settings\"", "set A cannot carry" } },
        { "a 24 dB code as such", setting ("Deep Wobble Bass", "filter2_mode=3"), { wobble, "column \"settings\"", "set B cannot carry" } },
        { "chain order set A lacks", setting ("Comb Lead", "effectsOrder1=1 effectsOrder2=0"),
          { combLead, "column \"settings\"", "three legacy chain orders" } },
        { "chain order without its legacy choice", setting ("Comb Lead", "effectsOrder1=3 effectsOrder2=2 effectsOrder3=0 effectsOrder4=1"),
          { combLead, "column \"settings\"", "effectsOrder=2" } },
        { "a legacy mode code", setting ("Trance Gate Aurora", "filter2_mode=16"), { aurora, "column \"settings\"", "set C cannot carry" } },
        { "mode beyond set C", setting ("Trance Gate Aurora", "filter1_mode=37"), { aurora, "column \"settings\"", "set C cannot carry" } },
        { "from the starting point", [] (Tables& t) {
              // Adds a starting point whose mode exceeds set A's bound. The refusal must blame the
              // start column of the row that uses it.
              t.starts.add ("lush | filter2_mode=36");
              t.set ("Comb Lead", "start", "lush");
          },
          { combLead, "column \"start\"", "set A cannot carry" } },
        { "bad starting point value", [] (Tables& t) { t.starts.add ("loud | osc1_level=2"); },
          { "factory_starts.txt:", "row \"loud\"", "column \"settings\"", "outside" } },
        { "unknown starting point", [] (Tables& t) { t.set ("Comb Lead", "start", "warm"); }, { combLead, "column \"start\"", "warm" } },
        { "unknown set", [] (Tables& t) { t.set ("Comb Lead", "set", "D"); }, { combLead, "column \"set\"" } },
        { "unknown style", [] (Tables& t) { t.set ("Comb Lead", "style", "double"); }, { combLead, "column \"style\"" } },
        { "tail too long", [] (Tables& t) { t.set ("Comb Lead", "tail", "7"); }, { combLead, "column \"tail\"" } },
        { "a promise missing from the class", [] (Tables& t) { t.set ("Deep Wobble Bass", "class", "-"); },
          { wobble, "column \"class\"", "promises bass" } },
        { "a class the title does not promise", [] (Tables& t) { t.set ("Comb Lead", "class", "pad"); },
          { combLead, "column \"class\"", "does not promise pad" } },
        { "unknown class", [] (Tables& t) { t.set ("Comb Lead", "class", "lead"); }, { combLead, "column \"class\"", "lead" } },
        { "an arpeggio without the tracker", [] (Tables& t) { t.set ("Comb Lead", "class", "arp"); },
          { combLead, "column \"settings\"", "tracker_enabled=1" } },
        { "the tracker on outside an arpeggio or drum preset", setting ("Comb Lead", "tracker_enabled=1"),
          { combLead, "column \"class\"", "arp or drum" } },
        { "an arpeggiating lane that never stops", [] (Tables& t) {
              // Setting the class to arp satisfies the tracker rule, so only the lane check can
              // refuse.
              t.set ("Comb Lead", "class", "arp");
              // The lane arpeggiates in column 1 and has no Note Off there, so it never stops.
              t.set ("Comb Lead", "settings", "tracker_enabled=1 tracker_s1_c1_arp=7 tracker_s9_c2_state=2");
          },
          { combLead, "column \"settings\"", "column 1 arpeggiates but has no Note Off" } },
        { "a row short of a column", [] (Tables& t) { t.recipes.set (t.rowOf ("Comb Lead"), "80s & FM | Comb Lead | A | framework | - | 0 | init |"); },
          { "factory_recipes.txt:", "8 columns" } },
    };

    std::vector<std::pair<juce::File, juce::File>> folders;
    for (size_t i = 0; i < cases.size(); ++i)
    {
        // Fresh committed tables per case, so each case carries exactly one fault.
        Tables tables;
        cases[i].edit (tables);
        // Separate folders per case ("case0", "case1", ...), so runs cannot see each other's
        // output.
        const auto caseFolder = folder.getChildFile ("case" + juce::String ((int) i));
        tables.writeTo (caseFolder.getChildFile ("tables"));
        folders.emplace_back (caseFolder.getChildFile ("tables"), caseFolder.getChildFile ("out"));
    }

    // All cases run from one call; `runs[i]` belongs to `cases[i]`.
    const auto runs = runGenerator (folders);
    for (size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE (cases[i].what);
        // A refusal exits with 1; other nonzero codes fail too.
        EXPECT_EQ (runs[i].exitCode, 1) << runs[i].output;
        for (const auto* fragment : cases[i].says)
            EXPECT_TRUE (runs[i].output.contains (fragment)) << "missing \"" << fragment << "\" in:\n" << runs[i].output;
        EXPECT_TRUE (runs[i].output.contains ("nothing written"));
        // A refused run must not even create its output folder.
        EXPECT_FALSE (folders[i].second.exists()) << "the refused run wrote files";
    }
}
} // namespace
} // namespace kest::test
#endif
