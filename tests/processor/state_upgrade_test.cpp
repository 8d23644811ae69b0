/*
 * Tests how old and damaged state trees become current ones. migrateLegacyState applies its
 * conversion rules to a tree, and rebuildParameterNodes turns the PARAM children into one legal
 * node per parameter. A single processor, shared by the whole suite, supplies the rules, the
 * default parameter tree and the parameter lookup. A table of cases checks each rule against its
 * marker. Further tests cover repeated upgrades, the rebuild of messy children, values that are
 * not numbers, invalid trees, and which root properties survive.
 */
#include "tests/processor/state_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace kest::test
{
namespace
{
// One processor serves every test, created before the first test and destroyed after the last.
// Tests read from it and pass trees through it.
class StateUpgrade : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { processor = std::make_unique<KestV2AudioProcessor>(); }
    static void TearDownTestSuite() { processor.reset(); }

    // A juce::ValueTree copy shares its data with the original, so the caller's tree is changed as
    // well. Tests that need the original pass createCopy().
    static juce::ValueTree migrated (juce::ValueTree tree)
    {
        processor->migrateLegacyState (tree);
        return tree;
    }

    // Uses the last PARAM with that id in the processor's default tree, and NaN when none exists.
    static double defaultOf (const juce::String& id) { return paramValue (processor->defaultParameterState(), id); }

    static inline std::unique_ptr<KestV2AudioProcessor> processor;
};

// One row of the table: a name for the trace, root attributes, the input PARAM pairs in order, and
// each id's expected plain value, checked within 1e-5.
struct UpgradeCase
{
    const char* what;
    Attributes markers;
    Attributes input;
    std::vector<std::pair<const char*, double>> expected;
};

TEST_F (StateUpgrade, RulesActOnlyWhereTheirMarkerIsMissing)
{
    // Each set leaves out or spoils certain markers. modeCount25 and modeCountText change only the
    // mode count. The two NoSlope sets drop the slope switch, and count39NoSlope keeps just the
    // mode count and the effect-order marker.
    const Attributes noMarkers {};
    const Attributes modeCount25 { { "kestCrossFmRange", "8" }, { "kestMasterLevelDb", "1" }, { "kestFilterModeCount", "25" },
                                   { "kestFilterSlopeSwitch", "1" }, { "kestEffectOrderSlots", "1" } };
    const Attributes modeCountText { { "kestFilterModeCount", "abc" }, { "kestFilterSlopeSwitch", "1" } };
    const Attributes count37NoSlope { { "kestCrossFmRange", "8" }, { "kestMasterLevelDb", "1" }, { "kestFilterModeCount", "37" },
                                      { "kestEffectOrderSlots", "1" } };
    const Attributes count39NoSlope { { "kestFilterModeCount", "39" }, { "kestEffectOrderSlots", "1" } };

    // Worked values from the table. Without the cross-FM marker, 8 becomes 2 (quartered). Without
    // the master marker, a gain of 0.5 becomes -6.02 dB; 0 and negative gains become -24; a gain
    // of 4 becomes 6. A legacy effectsOrder of 1 gives slots (2,0,1,3), and 2 gives (3,2,0,1).
    // Order 1.5 rounds to 2, 1e30 is limited to 2, and with no order the slots fall back to
    // (0,1,2,3). With no mode count, mode 25 becomes 6. A count of 25 turns mode 30 into 24.
    const std::vector<UpgradeCase> cases {
        { "cross-FM quartered", noMarkers, { { "xyFm1", "8" }, { "xyFm2", "2" } }, { { "xyFm1", 2.0 }, { "xyFm2", 0.5 } } },
        { "cross-FM current", allMarkers, { { "xyFm1", "8" }, { "xyFm2", "2" } }, { { "xyFm1", 8.0 }, { "xyFm2", 2.0 } } },
        { "master gain 1", noMarkers, { { "masterLevel", "1" } }, { { "masterLevel", 0.0 } } },
        { "master gain 0.5", noMarkers, { { "masterLevel", "0.5" } }, { { "masterLevel", -6.02 } } },
        { "master gain 0", noMarkers, { { "masterLevel", "0" } }, { { "masterLevel", -24.0 } } },
        { "master gain negative", noMarkers, { { "masterLevel", "-0.5" } }, { { "masterLevel", -24.0 } } },
        { "master gain 4", noMarkers, { { "masterLevel", "4" } }, { { "masterLevel", 6.0 } } },
        { "master current", allMarkers, { { "masterLevel", "-3" } }, { { "masterLevel", -3.0 } } },
        // A document that leaves the level out was made at the 0 dB of its day, not at the Default patch's level.
        { "master left out of an old document", noMarkers, { { "xyFm1", "4" } }, { { "masterLevel", 0.0 }, { "xyFm1", 1.0 } } },
        { "master left out of a current document", allMarkers, { { "filter1_cutoff", "800" } }, { { "masterLevel", 0.0 } } },
        { "master after one that is not a number", allMarkers, { { "masterLevel", "-3" }, { "masterLevel", "loud" } }, { { "masterLevel", 0.0 } } },
        { "order absent", noMarkers, { { "effectsOrder1", "3" }, { "effectsOrder2", "3" }, { "effectsOrder3", "3" }, { "effectsOrder4", "3" } },
          { { "effectsOrder1", 0 }, { "effectsOrder2", 1 }, { "effectsOrder3", 2 }, { "effectsOrder4", 3 } } },
        { "order 1", noMarkers, { { "effectsOrder", "1" } },
          { { "effectsOrder1", 2 }, { "effectsOrder2", 0 }, { "effectsOrder3", 1 }, { "effectsOrder4", 3 } } },
        { "order 2 replaces slots", noMarkers,
          { { "effectsOrder1", "0" }, { "effectsOrder2", "1" }, { "effectsOrder3", "2" }, { "effectsOrder4", "3" }, { "effectsOrder", "2" } },
          { { "effectsOrder1", 3 }, { "effectsOrder2", 2 }, { "effectsOrder3", 0 }, { "effectsOrder4", 1 } } },
        { "order 1.5 rounds to even", noMarkers, { { "effectsOrder", "1.5" } },
          { { "effectsOrder1", 3 }, { "effectsOrder2", 2 }, { "effectsOrder3", 0 }, { "effectsOrder4", 1 } } },
        { "order out of range", noMarkers, { { "effectsOrder", "1e30" } },
          { { "effectsOrder1", 3 }, { "effectsOrder2", 2 }, { "effectsOrder3", 0 }, { "effectsOrder4", 1 } } },
        { "order repeated: last wins", noMarkers, { { "effectsOrder", "0" }, { "effectsOrder", "2" } },
          { { "effectsOrder1", 3 }, { "effectsOrder2", 2 }, { "effectsOrder3", 0 }, { "effectsOrder4", 1 } } },
        { "order current", allMarkers, { { "effectsOrder", "2" }, { "effectsOrder1", "1" }, { "effectsOrder2", "0" } },
          { { "effectsOrder1", 1 }, { "effectsOrder2", 0 }, { "effectsOrder3", 2 }, { "effectsOrder4", 3 } } },
        { "modes: count absent", noMarkers, { { "filter1_mode", "25" }, { "filter2_mode", "12" } }, { { "filter1_mode", 6 }, { "filter2_mode", 12 } } },
        { "modes: count 25", modeCount25, { { "filter1_mode", "30" }, { "filter2_mode", "24" } }, { { "filter1_mode", 24 }, { "filter2_mode", 24 } } },
        { "modes: legacy codes", allMarkers, { { "filter1_mode", "15" }, { "filter2_mode", "16" } }, { { "filter1_mode", 0 }, { "filter2_mode", 4 } } },
        { "modes: legacy codes 2", allMarkers, { { "filter1_mode", "17" }, { "filter2_mode", "18" } }, { { "filter1_mode", 2 }, { "filter2_mode", 6 } } },
        { "modes: limits", allMarkers, { { "filter1_mode", "40" }, { "filter2_mode", "-3" } }, { { "filter1_mode", 38 }, { "filter2_mode", 0 } } },
        { "modes: halves to even", allMarkers, { { "filter1_mode", "2.5" }, { "filter2_mode", "3.5" } }, { { "filter1_mode", 2 }, { "filter2_mode", 4 } } },
        { "modes: count not a number", modeCountText, { { "filter1_mode", "30" }, { "filter2_mode", "12" } }, { { "filter1_mode", 0 }, { "filter2_mode", 0 } } },
        { "slope: 36 with saved switch off", count37NoSlope,
          { { "filter1_mode", "36" }, { "filter1_slope24", "0" }, { "filter2_mode", "19" }, { "filter2_slope24", "1" } },
          { { "filter1_mode", 30 }, { "filter1_slope24", 1 }, { "filter2_mode", 19 }, { "filter2_slope24", 1 } } },
        { "slope: other codes keep their switch", count37NoSlope, { { "filter2_mode", "19" }, { "filter2_slope24", "0" } },
          { { "filter2_mode", 19 }, { "filter2_slope24", 0 } } },
        { "slope: 1 and 9", count39NoSlope, { { "filter1_mode", "1" }, { "filter2_mode", "9" } },
          { { "filter1_mode", 0 }, { "filter1_slope24", 1 }, { "filter2_mode", 8 }, { "filter2_slope24", 1 } } },
        { "slope: 3, 5, 7", count39NoSlope, { { "filter1_mode", "3" }, { "filter2_mode", "7" } },
          { { "filter1_mode", 2 }, { "filter1_slope24", 1 }, { "filter2_mode", 6 }, { "filter2_slope24", 1 } } },
        { "slope: repeated mode, last wins", count39NoSlope, { { "filter1_mode", "1" }, { "filter1_mode", "19" } },
          { { "filter1_mode", 19 }, { "filter1_slope24", 0 } } },
        { "slope current", allMarkers, { { "filter1_mode", "1" }, { "filter1_slope24", "0" } }, { { "filter1_mode", 1 }, { "filter1_slope24", 0 } } },
    };

    // SCOPED_TRACE puts the case name on every failure inside this row.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto result = migrated (makeStateTree (c.markers, c.input));
        for (const auto& [id, value] : c.expected)
            EXPECT_NEAR (paramValue (result, id), value, 1e-5) << id;

        // Only the effect-order and slope rules add their markers; the others never touch theirs.
        EXPECT_TRUE (result.hasProperty (stateIds::effectOrderSlots));
        EXPECT_TRUE (result.hasProperty (stateIds::filterSlopeSwitch));
        // The other three markers must be kept exactly when the case gave them, text unchanged. So
        // a count of "25" stays "25" and "abc" stays "abc".
        for (const auto& id : { stateIds::crossFmRange, stateIds::masterLevelDb, stateIds::filterModeCount })
        {
            // Markers are matched by name text, because the case lists them as plain strings.
            const auto given = std::find_if (c.markers.begin(), c.markers.end(), [&] (auto& m) { return id.toString() == m.first; });
            EXPECT_EQ (result.hasProperty (id), given != c.markers.end()) << id.toString();
            if (given != c.markers.end())
            {
                EXPECT_EQ (result.getProperty (id).toString(), juce::String (given->second));
            }
        }
    }
}

TEST_F (StateUpgrade, CurrentTreeUpgradesToItselfAndKeepsTheParameterOrder)
{
    // A deep copy, so the edits below do not land on the processor's default tree.
    auto tree = processor->defaultParameterState().createCopy();
    // With every marker stamped, no legacy rule applies. The values below would change under a
    // rule (5 quartered, 36 remapped), so unchanged values show that no rule ran.
    stampVersionMarkers (tree);
    tree.setProperty (stateIds::uiTheme, "1", nullptr);
    for (const auto& [id, value] : Attributes { { "masterLevel", "-3.5" }, { "xyFm1", "5" }, { "filter1_mode", "36" },
                                                { "filter1_slope24", "1" }, { "effectsOrder1", "3" }, { "filter2_cutoff", "1234" } })
        for (auto child : tree)
            if (child.getProperty (stateIds::id).toString() == id)
                child.setProperty (stateIds::value, juce::String (value), nullptr);

    const auto once = migrated (tree.createCopy());
    const auto twice = migrated (once.createCopy());
    // A second pass must change nothing at all, properties and children included.
    EXPECT_TRUE (once.isEquivalentTo (twice));
    EXPECT_EQ (once.getProperty (stateIds::uiTheme).toString(), "1");
    EXPECT_DOUBLE_EQ (paramValue (once, "masterLevel"), -3.5);
    EXPECT_DOUBLE_EQ (paramValue (once, "xyFm1"), 5.0);
    EXPECT_DOUBLE_EQ (paramValue (once, "filter1_mode"), 36.0);

    // The output must hold one node per default parameter, in the default tree's order.
    ASSERT_EQ (once.getNumChildren(), processor->defaultParameterState().getNumChildren());
    for (int i = 0; i < once.getNumChildren(); ++i)
    {
        EXPECT_EQ (once.getChild (i).getProperty (stateIds::id).toString(),
                   processor->defaultParameterState().getChild (i).getProperty (stateIds::id).toString());
        if (i > 0) // ascending by code point, which is what hosts and presets store
        {
            // std::string compares raw bytes, so upper-case letters sort before lower-case ones.
            EXPECT_LT (once.getChild (i - 1).getProperty (stateIds::id).toString().toStdString(),
                       once.getChild (i).getProperty (stateIds::id).toString().toStdString());
        }
    }
}

TEST_F (StateUpgrade, RebuildKeepsTheLastValueMakesItLegalAndFillsTheRest)
{
    auto tree = makeStateTree (allMarkers, { { "filter1_cutoff", "1000" },
                                             { "filter1_cutoff", "2000" },   // the later one counts
                                             { "filter2_cutoff", nullptr },  // no value: 0, limited to the range
                                             { "noSuchParameter", "5" },     // dropped
                                             { "", "3" },                    // dropped: has an id, an empty one
                                             { "osc1_carrierWave", "2.4" },  // choice: whole steps
                                             { "osc2_carrierWave", "99" },   // choice above its last entry
                                             { "filter1_resonance", "99999" },
                                             { "masterLevel", "-100" } });
    // Nothing but the parameters stays: a foreign element and an empty PARAM are not part of the format.
    juce::ValueTree foreign ("FOREIGN");
    foreign.setProperty ("note", "dropped", nullptr);
    // The foreign element goes in at index 3 and the empty PARAM at index 5, among the PARAM
    // children.
    tree.addChild (foreign, 3, nullptr);
    tree.addChild (juce::ValueTree (stateIds::param), 5, nullptr);

    // The rebuild is called directly, so no migration rule takes part.
    processor->rebuildParameterNodes (tree);

    // Equal counts show that the unknown id, the empty id, the foreign element and the empty PARAM
    // are all gone, and that missing parameters were added.
    ASSERT_EQ (tree.getNumChildren(), processor->defaultParameterState().getNumChildren());
    for (const auto& child : tree)
        EXPECT_TRUE (child.hasType (stateIds::param) && child.hasProperty (stateIds::id));
    EXPECT_DOUBLE_EQ (paramValue (tree, "filter1_cutoff"), 2000.0);
    // A missing value reads as 0, which is raised to the range start of 20.
    EXPECT_DOUBLE_EQ (paramValue (tree, "filter2_cutoff"), 20.0);
    EXPECT_TRUE (std::isnan (paramValue (tree, "noSuchParameter")));
    for (const auto& child : tree)
        EXPECT_FALSE (child.hasProperty (stateIds::id) && child.getProperty (stateIds::id).toString().isEmpty());
    EXPECT_DOUBLE_EQ (paramValue (tree, "osc1_carrierWave"), 2.0);
    // 2.4 snaps to 2 and 99 falls back to the last choice index, 7. Out-of-range numbers are
    // clamped: 99999 becomes 10 and -100 becomes -24.
    EXPECT_DOUBLE_EQ (paramValue (tree, "osc2_carrierWave"), 7.0);
    EXPECT_DOUBLE_EQ (paramValue (tree, "filter1_resonance"), 10.0);
    EXPECT_DOUBLE_EQ (paramValue (tree, "masterLevel"), -24.0);
    EXPECT_DOUBLE_EQ (paramValue (tree, "amp_attack"), defaultOf ("amp_attack")); // not saved: default
}

TEST_F (StateUpgrade, ValuesThatAreNotFiniteNumbersTakeTheDefault)
{
    // Each spelling is either not a number or overflows; "1e300" and "-1e39" stand for the
    // overflowing kind.
    for (const char* text : { "nan", "NaN", "inf", "-inf", "1e300", "-1e39", "abc", "12abc", "", " ", "0x10", "1e", "--1", "." })
    {
        SCOPED_TRACE (text);
        // Through every rule that reads a value, as an old document, and through the rebuild alone.
        auto tree = migrated (makeStateTree ({}, { { "masterLevel", text }, { "xyFm1", text }, { "filter1_mode", text },
                                                   { "effectsOrder", text }, { "filter1_cutoff", text } }));
        // Without markers, an unreadable level is treated as 0 dB rather than the default.
        EXPECT_DOUBLE_EQ (paramValue (tree, "masterLevel"), 0.0); // the level of the document's day
        EXPECT_DOUBLE_EQ (paramValue (tree, "xyFm1"), defaultOf ("xyFm1"));
        EXPECT_DOUBLE_EQ (paramValue (tree, "filter1_mode"), defaultOf ("filter1_mode"));
        EXPECT_DOUBLE_EQ (paramValue (tree, "filter1_cutoff"), defaultOf ("filter1_cutoff"));
        // An unreadable effectsOrder leaves the slots at (0,1,2,3), so the first slot is 0.
        EXPECT_DOUBLE_EQ (paramValue (tree, "effectsOrder1"), 0.0);
    }

    // Plain numbers in unusual spellings still count.
    auto tree = migrated (makeStateTree (allMarkers, { { "filter1_cutoff", " 1.5e3 " }, { "masterLevel", "-.5" }, { "xyFm1", "+2." } }));
    // " 1.5e3 " is read despite its spaces. The other values here pass through unchanged because
    // all markers are present.
    EXPECT_DOUBLE_EQ (paramValue (tree, "filter1_cutoff"), 1500.0);
    EXPECT_NEAR (paramValue (tree, "masterLevel"), -0.5, 1e-6);
    EXPECT_NEAR (paramValue (tree, "xyFm1"), 2.0, 1e-6);
}

TEST_F (StateUpgrade, InvalidTreesAreLeftAlone)
{
    juce::ValueTree invalid;
    // A tree with no data must stay invalid rather than gain a type or children.
    processor->migrateLegacyState (invalid);
    EXPECT_FALSE (invalid.isValid());

    auto tree = makeStateTree ({}, { { "masterLevel", "0.5" } });
    const auto before = tree.createCopy();
    // With an invalid default tree and a lookup that finds nothing, neither function changes the
    // tree. Even the 0.5 gain stays, although the master rule would otherwise convert it.
    migrateLegacyState (tree, juce::ValueTree(), [] (const juce::String&) { return nullptr; });
    rebuildParameterNodes (tree, juce::ValueTree(), [] (const juce::String&) { return nullptr; });
    EXPECT_TRUE (tree.isEquivalentTo (before));
}
TEST_F (StateUpgrade, OnlyTheThemeAndTheMarkersStayOnTheRoot)
{
    auto attributes = allMarkers;
    attributes.push_back ({ "uiTheme", "2" });
    attributes.push_back ({ "kestJunk", "x" });
    attributes.push_back ({ "kestPresetName", "Lead" });
    // A 33-digit count replaces the "39" from allMarkers. The expected list below has no
    // kestFilterModeCount, so this count is dropped from the root.
    const auto longNumber = juce::String::repeatedString ("1", 33);
    auto tree = makeStateTree (attributes, { { "filter1_cutoff", "1000" } });
    tree.setProperty (stateIds::filterModeCount, longNumber, nullptr);

    // The root keeps only the markers and the theme. kestJunk and kestPresetName are removed.
    const auto upgraded = migrated (tree);

    std::vector<juce::String> kept;
    for (int i = 0; i < upgraded.getNumProperties(); ++i)
        kept.push_back (upgraded.getPropertyName (i).toString());
    // Names are sorted so the check does not depend on the order properties are stored in.
    std::sort (kept.begin(), kept.end());
    const std::vector<juce::String> expected { "kestCrossFmRange", "kestEffectOrderSlots", "kestFilterSlopeSwitch",
                                               "kestMasterLevelDb", "uiTheme" };
    EXPECT_EQ (kept, expected);
    EXPECT_EQ (upgraded.getProperty (stateIds::uiTheme).toString(), "2");
}
} // namespace
} // namespace kest::test
