// kest_factory_presets: writes the factory presets from their recipe table.
//
// Reads three tables from the tables folder: factory_names.txt (the fixed list of preset names),
// factory_starts.txt (shared starting points) and factory_recipes.txt (one row per preset). Writes one state
// document per preset into the output folder, in the older form its row asks for (which version markers, which
// declaration), and factory_manifest.txt: the file names in byte order, the order the resource table lists them.
//
// Every document is read back as any loaded preset is (the outside-XML gate, then the state upgrade) and must
// give its recipe's values. Nothing is written unless every row is sound: a bad row stops the run with its line,
// its name and the column at fault, and no value is ever clamped or moved to fit.
//
// Run from the source tree: build/kest_factory_presets [--tables tools] [--out resources]

#include "presets/preset_manager.h"
#include "processor/plugin_processor.h"
#include "processor/state/state_upgrade.h"
#include "processor/state/state_xml.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace
{
using kest::KestV2AudioProcessor;
namespace stateIds = kest::stateIds;

// Exit status 1 means the tables were refused or the output could not be written. Status 2 means
// the command line was not understood.
constexpr int exitRefused = 1;
constexpr int exitBadArguments = 2;

const char* const usageText = R"(Usage: kest_factory_presets [--tables DIR] [--out DIR]

Writes the factory presets and their manifest from the recipe tables.
  --tables DIR   folder holding factory_names.txt, factory_starts.txt and factory_recipes.txt (default: tools)
  --out DIR      folder the presets and factory_manifest.txt are written to (default: resources)
)";

// The manifest is also read back at the start of the next write, to find preset files that no
// longer belong in the folder.
const juce::String manifestFileName = "factory_manifest.txt";

// ---- The older document forms a factory file may take ----

// What a marker set lets a file hold. The cross-FM amounts on 0..8 and the level in decibels are common to all.
struct MarkerSet
{
    juce::String name;
    int filterModeCount;    // written as kestFilterModeCount; codes from it on are out of reach
    bool effectOrderSlots;  // the four chain slots exist; without them the legacy single choice holds the order
    bool filterSlopeSwitch; // the two 24 dB switches exist; without them a 24 dB slope is a mode code of its own
};

// Set A has neither the chain slots nor the slope switches, B adds the four chain slots, and C
// adds the slope switches and 37 mode codes. A recipe's "set" cell is matched against these names
// exactly.
const MarkerSet markerSets[] = {
    { "A", 25, false, false },
    { "B", 25, true, false },
    { "C", 37, true, true },
};

// Index n of filterModeIds pairs with index n of filterSlopeIds: one pair per filter.
const juce::String orderSlotIds[] = { "effectsOrder1", "effectsOrder2", "effectsOrder3", "effectsOrder4" };
const juce::String legacyOrderId = "effectsOrder";
const juce::String filterModeIds[] = { "filter1_mode", "filter2_mode" };
const juce::String filterSlopeIds[] = { "filter1_slope24", "filter2_slope24" };

// ---- Classes: what a title promises ----

const char* const knownClasses[] = { "bass", "pad", "pluck", "organ", "arp", "drum" };

// Title words that make a promise; the rendering checks hold a preset to it.
const std::pair<const char*, const char*> titleWordClasses[] = {
    { "Bass", "bass" },    { "Sub", "bass" },   { "Pad", "pad" },           { "Choir", "pad" },
    { "Cloud", "pad" },    { "Wash", "pad" },   { "Bloom", "pad" },         { "Pluck", "pluck" },
    { "Harp", "pluck" },   { "Marimba", "pluck" }, { "Harpsichord", "pluck" }, { "Organ", "organ" },
};
// A preset in this category promises the bass class whatever its title says.
const juce::String bassCategory = "Bass";

// Upper bound for a recipe's "tail" cell. The value is only checked and is never written into a
// document.
constexpr double longestTailSeconds = 6.0;

// ---- Problems: every refusal names where it is ----

struct Problems
{
    // Each line reads "where, column "x": message", or leaves out the column part when the column
    // is empty. Once any line exists the run writes nothing.
    juce::StringArray lines;

    void add (const juce::String& where, const juce::String& column, const juce::String& message)
    {
        lines.add (where + (column.isEmpty() ? juce::String() : ", column \"" + column + "\"") + ": " + message);
    }
    bool any() const { return ! lines.isEmpty(); }
};

// ---- Tables ----

struct TableRow
{
    int line = 0;
    juce::StringArray cells;
};

struct Table
{
    juce::File file;
    std::vector<TableRow> rows;

    // Gives the file name and the 1-based line, e.g. "factory_recipes.txt:12".
    juce::String at (int line) const { return file.getFileName() + ":" + juce::String (line); }
};

// Splits on every '|' and trims each cell. A line with no bar gives one cell, "a||b" gives three
// cells with an empty middle, and a trailing bar adds an empty last cell.
juce::StringArray splitCells (const juce::String& line)
{
    juce::StringArray cells;
    int from = 0;
    for (;;)
    {
        const auto bar = line.indexOfChar (from, '|');
        cells.add (line.substring (from, bar < 0 ? line.length() : bar).trim());
        if (bar < 0)
            return cells;
        from = bar + 1;
    }
}

// A "|" table: blank lines and lines starting with "#" are skipped; the first other line names the columns.
std::optional<Table> readTable (const juce::File& file, const juce::StringArray& columns, Problems& problems)
{
    // Returns nothing for a missing file or a wrong column line. A row of the wrong width is
    // reported but reading goes on, so one run can list every bad row. A table with no column line
    // is reported yet still returned, with no rows.
    if (! file.existsAsFile())
    {
        problems.add (file.getFullPathName(), {}, "the table does not exist");
        return std::nullopt;
    }

    Table table { file, {} };
    juce::StringArray lines;
    lines.addLines (file.loadFileAsString());

    bool headerSeen = false;
    for (int i = 0; i < lines.size(); ++i)
    {
        const auto text = lines[i].trim();
        if (text.isEmpty() || text.startsWithChar ('#'))
            continue;

        auto cells = splitCells (lines[i]);
        if (! headerSeen)
        {
            headerSeen = true;
            // The column line must match the expected names exactly and in order, after each cell
            // is trimmed.
            if (cells != columns)
            {
                problems.add (table.at (i + 1), {}, "the columns must be \"" + columns.joinIntoString (" | ") + "\"");
                return std::nullopt;
            }
            continue;
        }
        if (cells.size() != columns.size())
        {
            problems.add (table.at (i + 1), {}, "the row has " + juce::String (cells.size()) + " columns, not "
                                                   + juce::String (columns.size()));
            continue;
        }
        table.rows.push_back ({ i + 1, cells });
    }

    if (! headerSeen)
        problems.add (file.getFileName(), {}, "the table has no column line");
    return table;
}

// A decimal number, whole text, finite; nothing else.
std::optional<double> parseNumber (const juce::String& text)
{
    // The character filter rejects text that strtod would otherwise accept, such as "inf", "nan"
    // or hex. "1e3" passes as 1000. "1-2" passes the filter, but strtod stops at the '-', so the
    // end check refuses it.
    const auto s = text.trim().toStdString();
    if (s.empty() || s.find_first_not_of ("+-.0123456789eE") != std::string::npos)
        return std::nullopt;
    char* end = nullptr;
    const auto value = std::strtod (s.c_str(), &end);
    // The end check refuses trailing text. isfinite refuses an overflow such as "1e999", which
    // strtod returns as an infinite value.
    if (end != s.c_str() + s.size() || ! std::isfinite (value))
        return std::nullopt;
    return value;
}

// ---- Names ----

struct PresetName
{
    juce::String category, title;

    // Category "Bass" and title "Deep" give the name "Bass/Deep" and the file "Bass__Deep.xml".
    // Without a category both are just the title.
    juce::String name() const { return category.isEmpty() ? title : category + "/" + title; }
    juce::String fileName() const { return (category.isEmpty() ? title : category + "__" + title) + ".xml"; }
};

std::vector<PresetName> readNames (const juce::File& file, Problems& problems)
{
    std::vector<PresetName> names;
    std::set<juce::String> seen;
    juce::StringArray lines;
    lines.addLines (file.loadFileAsString());
    // A missing list is reported here. The caller still gets the names read so far, but the run is
    // refused because problems is not empty.
    if (! file.existsAsFile())
        problems.add (file.getFullPathName(), {}, "the list of names does not exist");

    for (int i = 0; i < lines.size(); ++i)
    {
        const auto text = lines[i].trim();
        if (text.isEmpty() || text.startsWithChar ('#'))
            continue;
        const auto slash = text.indexOfChar ('/');
        // Only the first slash splits, and later ones stay in the title. With no slash,
        // indexOfChar gives -1, so substring(0) makes the whole text the title and the category is
        // empty.
        PresetName name { slash < 0 ? juce::String() : text.substring (0, slash), text.substring (slash + 1) };
        // Duplicates are found by full name: the first occurrence is kept and each later one is
        // reported.
        if (! seen.insert (name.name()).second)
            problems.add (file.getFileName() + ":" + juce::String (i + 1), {}, "\"" + name.name() + "\" is listed twice");
        else
            names.push_back (name);
    }
    return names;
}

// ---- Settings ----

struct Setting
{
    juce::String id;
    double value = 0.0;
    juce::String column; // where it was given: a recipe's "settings" or its "start"
};

// "id=value" tokens in the parameters' own units; the value must be a legal value of the parameter as it is.
std::vector<Setting> parseSettings (const juce::String& text, const juce::String& where, const juce::String& column,
                                    const juce::AudioProcessorValueTreeState& parameters, Problems& problems)
{
    std::vector<Setting> settings;
    juce::StringArray tokens;
    // Tokens are split on spaces and tabs, with no quoting, so neither an id nor a value can
    // contain a space.
    tokens.addTokens (text, " \t", "");
    tokens.removeEmptyStrings();

    for (const auto& token : tokens)
    {
        const auto equals = token.indexOfChar ('=');
        // A result of 0 or less catches both a missing '=' (-1) and an empty id ("=3").
        if (equals <= 0)
        {
            problems.add (where, column, "\"" + token + "\" is not of the form id=value");
            continue;
        }
        const auto id = token.substring (0, equals);
        const auto valueText = token.substring (equals + 1);

        auto* parameter = parameters.getParameter (id);
        if (parameter == nullptr)
        {
            problems.add (where, column, "unknown parameter id \"" + id + "\"");
            continue;
        }
        const auto value = parseNumber (valueText);
        if (! value)
        {
            problems.add (where, column, id + ": \"" + valueText + "\" is not a number");
            continue;
        }

        const auto& range = parameter->getNormalisableRange();
        const auto asFloat = static_cast<float> (*value);
        // The range is checked after narrowing to float, the type the parameter holds, so a value
        // that only rounds into range is accepted.
        if (asFloat < range.start || asFloat > range.end)
        {
            problems.add (where, column, id + "=" + valueText + " lies outside " + juce::String (range.start) + ".."
                                             + juce::String (range.end));
            continue;
        }
        // For stepped parameters, start 0 with interval 1 and the value 2.5 gives 2.5 steps. That
        // is 0.5 off a whole step, beyond the 1e-3 allowance, so it is refused. The allowance
        // absorbs decimals that binary cannot hold exactly.
        if (range.interval > 0.0f)
        {
            const auto steps = (*value - range.start) / static_cast<double> (range.interval);
            if (std::abs (steps - std::round (steps)) > 1.0e-3)
            {
                problems.add (where, column, id + "=" + valueText + " is off the parameter's step of "
                                                 + juce::String (range.interval));
                continue;
            }
        }
        // Only duplicates within one text are refused. An id given both in the starting point and
        // in the row's settings is allowed, because the row overrides it.
        if (std::any_of (settings.begin(), settings.end(), [&] (const Setting& s) { return s.id == id; }))
        {
            problems.add (where, column, id + " is given twice");
            continue;
        }
        settings.push_back ({ id, *value, column });
    }
    return settings;
}

// ---- Recipes ----

struct Recipe
{
    int line = 0;
    PresetName name;
    // Points into the static markerSets array, so it stays valid for the whole run. It is null
    // only when the set cell matched nothing, and such a row never reaches the result.
    const MarkerSet* set = nullptr;
    bool singleQuoted = false;
    std::vector<Setting> settings; // the starting point's, then the row's own; a later one of an id wins
};

// The order matters twice: readTable compares the header to this list exactly, and the cell lookup
// in readRecipes finds each column by its position here.
const juce::StringArray recipeColumns { "category", "title", "set", "style", "class", "tail", "start", "settings", "note" };
const juce::StringArray startColumns { "start", "settings" };

// Title words are split on single spaces and matched whole, so "Bassline" does not promise bass
// while "Deep Bass" does.
std::set<juce::String> classesOfTitle (const PresetName& name)
{
    std::set<juce::String> classes;
    juce::StringArray words;
    words.addTokens (name.title, " ", "");
    for (const auto& [word, cls] : titleWordClasses)
        if (words.contains (word))
            classes.insert (cls);
    if (name.category == bassCategory)
        classes.insert ("bass");
    return classes;
}

void checkClass (const PresetName& name, const juce::String& cell, const juce::String& note, const juce::String& where,
                 Problems& problems)
{
    std::set<juce::String> given;
    // "-" means no class. Otherwise classes are joined with '+', as in "pad+arp". An unknown class
    // is reported and ends the class check for that row.
    if (cell != "-")
    {
        juce::StringArray parts;
        parts.addTokens (cell, "+", "");
        for (const auto& part : parts)
        {
            if (std::none_of (std::begin (knownClasses), std::end (knownClasses), [&part] (const char* known) { return part == known; }))
            {
                problems.add (where, "class", "unknown class \"" + part + "\"");
                return;
            }
            given.insert (part);
        }
    }
    // A non-empty note waives the title comparison, but the class names above have still been
    // checked.
    if (! note.isEmpty())
        return;

    // Only the promises a title can make are compared; arp and drum follow from the tracker, not from words.
    const auto promised = classesOfTitle (name);
    // Walks the word table, so each class reached by a title word is compared once per word that
    // maps to it. The first mismatch is reported and ends the check. Arp and drum never appear in
    // the word table, so they are never compared here.
    for (const auto& [word, cls] : titleWordClasses)
        if ((promised.count (cls) > 0) != (given.count (cls) > 0))
        {
            problems.add (where, "class", juce::String ("the title ") + (promised.count (cls) > 0 ? "promises " : "does not promise ")
                                              + cls + "; give the class its words call for, or a note that says why not");
            return;
        }
}

// A recipe's value of a parameter in its own units: its last setting, else the parameter's default.
double valueOf (const Recipe& recipe, const juce::String& id, const juce::AudioProcessorValueTreeState& parameters)
{
    // Searching from the back makes the last setting of an id win, matching the order in which
    // readRecipes appends settings.
    for (auto s = recipe.settings.rbegin(); s != recipe.settings.rend(); ++s)
        if (s->id == id)
            return s->value;
    const auto* parameter = parameters.getParameter (id);
    // The default is stored in normalised 0..1 form and is converted to the parameter's own units.
    return parameter->convertFrom0to1 (parameter->getDefaultValue());
}

// Arpeggios and drum patterns are the tracker's, and only they turn it on. A lane that arpeggiates keeps
// playing after the keys are let go until a Note Off in its column stops it, so every such column has one.
void checkTracker (const Recipe& recipe, const juce::String& classCell, const juce::String& where,
                   const juce::AudioProcessorValueTreeState& parameters, Problems& problems)
{
    // This is a substring test on the raw cell, so "pad+arp" counts as sequenced.
    const bool sequenced = classCell.contains ("arp") || classCell.contains ("drum");
    // Any value of at least 0.5 counts as on.
    const bool trackerOn = valueOf (recipe, "tracker_enabled", parameters) >= 0.5;
    if (sequenced != trackerOn)
    {
        problems.add (where, sequenced ? "settings" : "class",
                      sequenced ? "an arp or drum preset needs tracker_enabled=1"
                                : "the tracker is on: the class needs arp or drum");
        return;
    }
    if (! trackerOn)
        return;

    // Cells are ids like "tracker_s3_c2_state", for 16 steps in each of 4 columns. A column
    // arpeggiates when any Note On step has arp of at least 1. A Note Off anywhere in that column,
    // before or after it, satisfies the check.
    constexpr int steps = 16, columns = 4, noteOn = 1, noteOff = 2;
    for (int c = 1; c <= columns; ++c)
    {
        bool arpeggiates = false, stops = false;
        for (int s = 1; s <= steps; ++s)
        {
            const auto cell = "tracker_s" + juce::String (s) + "_c" + juce::String (c) + "_";
            const auto state = juce::roundToInt (valueOf (recipe, cell + "state", parameters));
            arpeggiates = arpeggiates || (state == noteOn && valueOf (recipe, cell + "arp", parameters) >= 1.0);
            stops = stops || state == noteOff;
        }
        if (arpeggiates && ! stops)
            problems.add (where, "settings", "column " + juce::String (c)
                                                 + " arpeggiates but has no Note Off, so it would play on after the keys are let go");
    }
}

std::vector<Recipe> readRecipes (const Table& recipes, const Table& starts, const std::vector<PresetName>& names,
                                 const juce::AudioProcessorValueTreeState& parameters, Problems& problems)
{
    // Starting points are parsed before any recipe. A name defined twice is reported, and the
    // later definition replaces the earlier one in the map.
    std::map<juce::String, std::vector<Setting>> startingPoints;
    for (const auto& row : starts.rows)
    {
        const auto where = starts.at (row.line) + ": row \"" + row.cells[0] + "\"";
        if (startingPoints.count (row.cells[0]) > 0)
            problems.add (where, "start", "the starting point is defined twice");
        startingPoints[row.cells[0]] = parseSettings (row.cells[1], where, "settings", parameters, problems);
    }

    // Lets a row with the wrong category be told where its title is listed. If a title appears
    // under several categories, the last one listed is named.
    std::map<juce::String, juce::String> categoryOfTitle;
    std::set<juce::String> listed;
    for (const auto& name : names)
    {
        categoryOfTitle[name.title] = name.category;
        listed.insert (name.name());
    }

    std::vector<Recipe> result;
    std::map<juce::String, int> lineOfName;
    for (const auto& row : recipes.rows)
    {
        // Looks each cell up by its column name, so column positions are defined only in
        // recipeColumns.
        const auto cell = [&row] (const char* column) { return row.cells[recipeColumns.indexOf (column)]; };
        Recipe recipe;
        recipe.line = row.line;
        recipe.name = { cell ("category"), cell ("title") };
        const auto where = recipes.at (row.line) + ": row \"" + recipe.name.name() + "\"";
        // The count before this row lets the row join the result only if it added no problem of
        // its own.
        const auto problemsBefore = problems.lines.size();

        // Only listed names are recorded in lineOfName. So an unlisted row cannot hide a listed
        // name that has no row of its own.
        if (listed.count (recipe.name.name()) == 0)
        {
            const auto known = categoryOfTitle.find (recipe.name.title);
            if (known != categoryOfTitle.end())
                problems.add (where, "category", "the title belongs to \"" + known->second + "\"");
            else
                problems.add (where, "title", "not a factory preset title");
        }
        else if (const auto first = lineOfName.find (recipe.name.name()); first != lineOfName.end())
            problems.add (where, "title", "given twice (first at line " + juce::String (first->second) + ")");
        else
            lineOfName[recipe.name.name()] = row.line;

        for (const auto& set : markerSets)
            if (set.name == cell ("set"))
                recipe.set = &set;
        if (recipe.set == nullptr)
            problems.add (where, "set", "\"" + cell ("set") + "\" is not a marker set (A, B or C)");

        if (cell ("style") == "single")
            recipe.singleQuoted = true;
        else if (cell ("style") != "framework")
            problems.add (where, "style", "\"" + cell ("style") + "\" is neither \"framework\" nor \"single\"");

        checkClass (recipe.name, cell ("class"), cell ("note"), where, problems);

        const auto tail = parseNumber (cell ("tail"));
        if (! tail || *tail < 0.0 || *tail > longestTailSeconds)
            problems.add (where, "tail", "\"" + cell ("tail") + "\" is not a number of seconds from 0 to 6");

        // The starting point's settings come first and are tagged "start", so problems traced to
        // them point at that column.
        const auto start = startingPoints.find (cell ("start"));
        if (start == startingPoints.end())
            problems.add (where, "start", "no starting point is called \"" + cell ("start") + "\"");
        else
            for (auto setting : start->second)
            {
                setting.column = "start";
                recipe.settings.push_back (setting);
            }

        // Each of the row's own settings removes any earlier setting of the same id and is then
        // appended. Every id appears at most once, and the row's value wins over the starting
        // point's.
        for (auto& own : parseSettings (cell ("settings"), where, "settings", parameters, problems))
        {
            recipe.settings.erase (std::remove_if (recipe.settings.begin(), recipe.settings.end(),
                                                   [&own] (const Setting& s) { return s.id == own.id; }),
                                   recipe.settings.end());
            recipe.settings.push_back (own);
        }

        // The tracker check runs only on an otherwise sound row, so its messages do not pile onto
        // a row that already failed.
        if (problems.lines.size() == problemsBefore)
            checkTracker (recipe, cell ("class"), where, parameters, problems);
        if (problems.lines.size() == problemsBefore)
            result.push_back (recipe);
    }

    // Every listed name needs a row. A missing one is reported against the file with no line,
    // since no row exists to point at.
    for (const auto& name : names)
        if (lineOfName.count (name.name()) == 0)
            problems.add (recipes.file.getFileName(), "title", "\"" + name.name() + "\" has no row");

    return result;
}

// ---- Documents ----

juce::ValueTree paramElement (const juce::ValueTree& tree, const juce::String& id)
{
    // Returns the param child whose id property matches, or an invalid tree when there is none.
    return tree.getChildWithProperty (stateIds::id, id);
}

int intValueOf (const juce::ValueTree& tree, const juce::String& id)
{
    // Values are stored as doubles and rounded to the nearest whole number, for mode codes,
    // switches and order slots. A missing element reads as 0.
    return juce::roundToInt (static_cast<double> (paramElement (tree, id).getProperty (stateIds::value)));
}

void setValue (juce::ValueTree& tree, const juce::String& id, float value)
{
    // As the processor's save writes a value: the parameter's float, widened to double.
    paramElement (tree, id).setProperty (stateIds::value, static_cast<double> (value), nullptr);
}

void setMarkers (juce::ValueTree& tree, const MarkerSet& set)
{
    // Written as strings. The cross-FM range and decibel level markers go into every set; the
    // other two only where the set has them.
    tree.setProperty (stateIds::crossFmRange, "8", nullptr);
    tree.setProperty (stateIds::masterLevelDb, "1", nullptr);
    tree.setProperty (stateIds::filterModeCount, juce::String (set.filterModeCount), nullptr);
    if (set.effectOrderSlots)
        tree.setProperty (stateIds::effectOrderSlots, "1", nullptr);
    if (set.filterSlopeSwitch)
        tree.setProperty (stateIds::filterSlopeSwitch, "1", nullptr);
}

void appendParam (juce::ValueTree& tree, const juce::String& id, double value)
{
    juce::ValueTree param (stateIds::param);
    param.setProperty (stateIds::id, id, nullptr);
    param.setProperty (stateIds::value, value, nullptr);
    tree.appendChild (param, nullptr);
}

// The single-quoted style writes its own declaration line and uses "\n" line endings. The
// framework style keeps JUCE's default format and declaration.
juce::String documentText (const juce::ValueTree& tree, bool singleQuoted)
{
    const auto xml = tree.createXml();
    juce::MemoryOutputStream out;
    if (singleQuoted)
    {
        out << "<?xml version='1.0' encoding='utf-8'?>\n";
        auto format = juce::XmlElement::TextFormat().withoutHeader();
        format.newLineChars = "\n";
        xml->writeTo (out, format);
    }
    else
    {
        xml->writeTo (out, {});
    }
    return out.toString();
}

// The master level the factory sounds were voiced at, where a recipe gives none: 0 dB, the default of their day.
// The Default patch's own level is quieter, so a new instance's first chord does not clip.
constexpr float factoryMasterLevel = 0.0f;

// Turns a recipe into its file in its set's form. What a set can hold is learnt from the real upgrade: a value
// is written in the form that the upgrade turns back into the recipe's value, and a value that no written form
// reaches is refused.
class Encoder
{
public:
    explicit Encoder (KestV2AudioProcessor& p) : processor (p) {}

    // The recipe's values as the processor holds them once they are set: defaults, then the settings.
    juce::ValueTree currentState (const Recipe& recipe) const
    {
        // The master level is set before the settings, so a recipe that gives masterLevel
        // overrides the factory level.
        auto tree = processor.defaultParameterState().createCopy();
        setValue (tree, "masterLevel", factoryMasterLevel);
        for (const auto& setting : recipe.settings)
        {
            auto* parameter = processor.parameters.getParameter (setting.id);
            // Round-trips through the normalised form to give the float the parameter would
            // actually hold after being set. The check later compares against that, not against
            // the recipe's text.
            const auto held = parameter->convertFrom0to1 (parameter->convertTo0to1 (static_cast<float> (setting.value)));
            setValue (tree, setting.id, held);
        }
        return tree;
    }

    std::optional<juce::ValueTree> fileState (const Recipe& recipe, const juce::ValueTree& current, const juce::String& where,
                                              Problems& problems)
    {
        const auto& set = *recipe.set;
        auto file = current.createCopy();
        setMarkers (file, set);

        // Blames the last recipe setting among the given ids. If the recipe set none of them, the
        // defaults are what the set cannot carry, so the "set" column is named.
        const auto columnOf = [&recipe] (std::initializer_list<juce::String> ids) {
            for (auto s = recipe.settings.rbegin(); s != recipe.settings.rend(); ++s)
                if (std::find (ids.begin(), ids.end(), s->id) != ids.end())
                    return s->column;
            return juce::String ("set");
        };

        // For each filter, the wanted mode and slope are written as the first form that loads back
        // the same. Without the switches the slope element is removed, because such a set has no
        // slope parameter.
        for (int n = 0; n < 2; ++n)
        {
            const auto mode = intValueOf (current, filterModeIds[n]);
            const bool slope24 = intValueOf (current, filterSlopeIds[n]) != 0;
            const auto written = writtenFilterForm (set, mode, slope24);
            if (! written)
            {
                problems.add (where, columnOf ({ filterModeIds[n], filterSlopeIds[n] }),
                              "set " + set.name + " cannot carry " + filterModeIds[n] + "=" + juce::String (mode)
                                  + (slope24 ? " with " : " without ") + filterSlopeIds[n]);
                return std::nullopt;
            }
            setValue (file, filterModeIds[n], static_cast<float> (written->code));
            if (set.filterSlopeSwitch)
                setValue (file, filterSlopeIds[n], written->slope24 ? 1.0f : 0.0f);
            else
                file.removeChild (paramElement (file, filterSlopeIds[n]), nullptr);
        }

        // Without chain slots, the four slots must equal what some legacy value loads as. The
        // recipe must also give that legacy value itself. Only then are the slot elements dropped
        // from the file.
        if (! set.effectOrderSlots)
        {
            std::array<int, 4> slots {};
            for (int k = 0; k < 4; ++k)
                slots[(size_t) k] = intValueOf (current, orderSlotIds[k]);
            const auto legacy = legacyOrderFor (set, slots);
            if (! legacy)
            {
                problems.add (where, columnOf ({ orderSlotIds[0], orderSlotIds[1], orderSlotIds[2], orderSlotIds[3] }),
                              "set " + set.name + " holds only the three legacy chain orders");
                return std::nullopt;
            }
            if (intValueOf (current, legacyOrderId) != *legacy)
            {
                problems.add (where, columnOf ({ legacyOrderId, orderSlotIds[0], orderSlotIds[1], orderSlotIds[2], orderSlotIds[3] }),
                              "in set " + set.name + " the chain order is " + legacyOrderId + "=" + juce::String (*legacy)
                                  + "; give that value with it");
                return std::nullopt;
            }
            for (const auto& id : orderSlotIds)
                file.removeChild (paramElement (file, id), nullptr);
        }
        return file;
    }

private:
    struct FilterLoad
    {
        int mode;
        bool slope24;
        bool operator== (const FilterLoad& o) const { return mode == o.mode && slope24 == o.slope24; }
    };

    struct FilterForm
    {
        int code;
        bool slope24; // written only where the set has the switches
    };

    // The first code (and, where the set has them, switch value) that loads as the wanted mode and slope.
    std::optional<FilterForm> writtenFilterForm (const MarkerSet& set, int mode, bool slope24)
    {
        // Codes are tried from 0 up, with the switch off before on. When several forms load alike,
        // the lowest code without the switch is chosen.
        for (int code = 0; code < set.filterModeCount; ++code)
            for (const bool written : { false, true })
            {
                if (written && ! set.filterSlopeSwitch)
                    continue;
                if (loadFilter (set, code, written) == FilterLoad { mode, slope24 })
                    return FilterForm { code, written };
            }
        return std::nullopt;
    }

    FilterLoad loadFilter (const MarkerSet& set, int code, bool slope24)
    {
        // The cache is keyed by set, code and switch, so each combination runs the migration at
        // most once for the whole run. Set C has up to 37 * 2 combinations.
        const auto key = std::make_tuple (set.name, code, slope24);
        if (const auto known = filterLoads.find (key); known != filterLoads.end())
            return known->second;

        // Builds a minimal document holding only the markers and filter 1's values. fileState uses
        // the result for filter 2 as well.
        juce::ValueTree tree (stateIds::stateType);
        setMarkers (tree, set);
        appendParam (tree, filterModeIds[0], code);
        if (set.filterSlopeSwitch)
            appendParam (tree, filterSlopeIds[0], slope24 ? 1.0 : 0.0);
        processor.migrateLegacyState (tree);
        const FilterLoad load { intValueOf (tree, filterModeIds[0]), intValueOf (tree, filterSlopeIds[0]) != 0 };
        return filterLoads[key] = load;
    }

    std::optional<int> legacyOrderFor (const MarkerSet& set, const std::array<int, 4>& slots) const
    {
        const auto& legacyRange = processor.parameters.getParameter (legacyOrderId)->getNormalisableRange();
        // Every whole value in the legacy parameter's range is tried, lowest first, by migrating a
        // document that holds only that value.
        for (int legacy = (int) legacyRange.start; legacy <= (int) legacyRange.end; ++legacy)
        {
            juce::ValueTree tree (stateIds::stateType);
            setMarkers (tree, set);
            appendParam (tree, legacyOrderId, legacy);
            processor.migrateLegacyState (tree);
            std::array<int, 4> loaded {};
            for (int k = 0; k < 4; ++k)
                loaded[(size_t) k] = intValueOf (tree, orderSlotIds[k]);
            if (loaded == slots)
                return legacy;
        }
        return std::nullopt;
    }

    KestV2AudioProcessor& processor;
    std::map<std::tuple<juce::String, int, bool>, FilterLoad> filterLoads;
};

// Reads the text back as a loaded preset is read, and compares every parameter with the recipe's.
void selfCheck (const juce::String& text, const juce::ValueTree& current, const KestV2AudioProcessor& processor,
                const juce::String& where, Problems& problems)
{
    // The ASCII problem is recorded, but parsing still goes on, so the same run can report more
    // faults with this document.
    const auto bytes = text.toStdString();
    if (std::any_of (bytes.begin(), bytes.end(), [] (char c) { return static_cast<unsigned char> (c) > 0x7f; }))
        problems.add (where, {}, "the document is not pure ASCII");

    const auto xml = kest::parseStateXml (bytes.data(), bytes.size());
    if (xml == nullptr || ! xml->hasTagName (stateIds::stateType.toString()))
    {
        problems.add (where, {}, "the document does not read back as a state document");
        return;
    }
    auto loaded = juce::ValueTree::fromXml (*xml);
    // The upgrade is applied just as on load. A document in an older set's form must upgrade to
    // exactly the values the processor held.
    processor.migrateLegacyState (loaded);

    // The count catches extra or missing elements. The loop then stops at the first parameter that
    // differs, reporting only that one.
    if (loaded.getNumChildren() != current.getNumChildren())
        problems.add (where, {}, "reads back with " + juce::String (loaded.getNumChildren()) + " parameters, not "
                                     + juce::String (current.getNumChildren()));
    for (const auto& wanted : current)
    {
        const auto id = wanted.getProperty (stateIds::id).toString();
        const auto got = paramElement (loaded, id);
        if (! got.isValid() || kest::KestPresetManager::parameterValuesDiffer (wanted, got))
        {
            problems.add (where, {}, id + " reads back as " + got.getProperty (stateIds::value).toString() + ", not "
                                         + wanted.getProperty (stateIds::value).toString());
            return;
        }
    }
}

struct Written
{
    juce::String fileName;
    juce::String text;
    // Points into the recipes vector of run, which outlives every Written made from it.
    const Recipe* recipe;
};

void printSummary (const std::vector<Written>& files)
{
    std::map<juce::String, int> perSet;
    int singleQuoted = 0;
    size_t smallest = SIZE_MAX, largest = 0, total = 0;
    for (const auto& file : files)
    {
        ++perSet[file.recipe->set->name];
        singleQuoted += file.recipe->singleQuoted ? 1 : 0;
        const auto size = file.text.getNumBytesAsUTF8();
        smallest = std::min (smallest, size);
        largest = std::max (largest, size);
        total += size;
    }
    std::cout << files.size() << " presets:";
    for (const auto& [name, count] : perSet)
        std::cout << " set " << name << " " << count << ",";
    std::cout << " framework declaration " << (files.size() - (size_t) singleQuoted) << ", single-quoted " << singleQuoted
              << "\nsizes " << smallest << ".." << largest << " bytes, " << total
              << " in all (aim 30302..39080 each, 5001318 in all)\n";
}

// Writes the files and the manifest; files the previous manifest listed and this one does not are removed.
bool writeOutput (const juce::File& folder, std::vector<Written> files)
{
    // Compares the std::string forms, i.e. the raw UTF-8 bytes, to give the byte order the
    // manifest promises.
    std::sort (files.begin(), files.end(), [] (const Written& a, const Written& b) {
        return a.fileName.toStdString() < b.fileName.toStdString();
    });

    if (! folder.createDirectory())
        return false;

    juce::StringArray manifest;
    for (const auto& file : files)
        manifest.add (file.fileName);

    juce::StringArray previous;
    previous.addLines (folder.getChildFile (manifestFileName).loadFileAsString());
    // Runs before anything is written. It deletes only names ending in ".xml" that the new
    // manifest drops and that resolve to a file directly in this folder, so names carrying a path
    // do nothing.
    for (const auto& old : previous)
    {
        // Only a preset file of this folder: the old manifest is read, not trusted.
        const auto stale = folder.getChildFile (old);
        if (old.endsWith (".xml") && ! manifest.contains (old) && stale.getParentDirectory() == folder)
            stale.deleteFile();
    }

    bool ok = true;
    // Compares bytes first, so an unchanged file is left untouched. A failed write clears ok, but
    // the remaining files are still attempted.
    const auto writeIfChanged = [&ok] (const juce::File& target, const juce::String& text) {
        const juce::MemoryBlock bytes (text.toRawUTF8(), text.getNumBytesAsUTF8());
        juce::MemoryBlock existing;
        if (! target.loadFileAsData (existing) || existing != bytes)
            ok = target.replaceWithData (bytes.getData(), bytes.getSize()) && ok;
    };
    for (const auto& file : files)
        writeIfChanged (folder.getChildFile (file.fileName), file.text);
    // The manifest goes last: the sorted names, one per line, with a trailing newline.
    writeIfChanged (folder.getChildFile (manifestFileName), manifest.joinIntoString ("\n") + "\n");
    return ok;
}

int run (const juce::File& tablesFolder, const juce::File& outFolder)
{
    KestV2AudioProcessor processor;
    Problems problems;

    const auto names = readNames (tablesFolder.getChildFile ("factory_names.txt"), problems);
    const auto starts = readTable (tablesFolder.getChildFile ("factory_starts.txt"), startColumns, problems);
    const auto recipeTable = readTable (tablesFolder.getChildFile ("factory_recipes.txt"), recipeColumns, problems);

    std::vector<Recipe> recipes;
    // Recipes are read only when both tables opened. A problem with the names list still refuses
    // the run through problems.any().
    if (starts && recipeTable)
        recipes = readRecipes (*recipeTable, *starts, names, processor.parameters, problems);

    std::vector<Written> files;
    // Encoding starts only if reading found nothing. A recipe that cannot be encoded is reported,
    // and the loop goes on to the rest.
    if (! problems.any())
    {
        Encoder encoder (processor);
        for (const auto& recipe : recipes)
        {
            const auto where = recipeTable->at (recipe.line) + ": row \"" + recipe.name.name() + "\"";
            const auto current = encoder.currentState (recipe);
            if (const auto file = encoder.fileState (recipe, current, where, problems))
            {
                const auto text = documentText (*file, recipe.singleQuoted);
                selfCheck (text, current, processor, where, problems);
                // Kept even when selfCheck added problems, since the check below refuses the whole
                // run in that case.
                files.push_back ({ recipe.name.fileName(), text, &recipe });
            }
        }
    }

    if (problems.any())
    {
        for (const auto& line : problems.lines)
            std::cerr << "kest_factory_presets: " << line << "\n";
        std::cerr << "kest_factory_presets: nothing written\n";
        return exitRefused;
    }

    printSummary (files);
    if (! writeOutput (outFolder, files))
    {
        std::cerr << "kest_factory_presets: could not write to " << outFolder.getFullPathName() << "\n";
        return exitRefused;
    }
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    const auto here = juce::File::getCurrentWorkingDirectory();
    auto tables = here.getChildFile ("tools");
    auto out = here.getChildFile ("resources");

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        if (arg == "--help")
        {
            std::cout << usageText;
            return 0;
        }
        // A flag with no value after it falls through to the unknown-argument error. Paths are
        // resolved from the working directory, and getChildFile takes an absolute path as it is.
        if ((arg == "--tables" || arg == "--out") && i + 1 < argc)
        {
            (arg == "--tables" ? tables : out) = here.getChildFile (juce::String (argv[++i]));
            continue;
        }
        std::cerr << "kest_factory_presets: unknown argument \"" << arg << "\"\n\n" << usageText;
        return exitBadArguments;
    }

    // The parameter tree expects a message manager; no window is opened.
    juce::ScopedJuceInitialiser_GUI juce;
    return run (tables, out);
}
