/*
 * Checks how preset trees are built: first the free function buildPresetTree on hand-made lists of
 * folders and preset names, then the manager's own tree for a temporary home over the fake
 * built-in table. describe flattens a tree into one string, so each case compares a single line.
 * The manager test needs PresetFixture, whose TemporaryHome must exist before the processor so
 * that the presets folder it reports lies inside the empty home.
 */
#include "preset_test_support.h"

#include "presets/preset_tree.h"

namespace kest::test
{
namespace
{
// "Name{children}" for a folder, the preset path for a preset; siblings separated by blanks.
juce::String describe (const PresetTreeNode& node)
{
    // A leaf prints its full preset path rather than its name, so the string also checks which
    // path each preset keeps.
    if (! node.isFolder)
        return node.presetPath;
    juce::StringArray children;
    for (const auto& child : node.children)
        children.add (describe (child));
    return node.name + "{" + children.joinIntoString (" ") + "}";
}

TEST (PresetTree, FoldersComeFirstThenPresetsEachIgnoringCase)
{
    struct Case
    {
        const char* what;
        juce::StringArray folders, names;
        const char* expected;
    };
    // In "nested", "Bass" and "bass" stay two separate folders: case only decides the order ("a b
    // C"), not which folders are merged.
    const std::vector<Case> cases {
        { "nothing", {}, {}, "Presets{}" },
        { "an empty folder", { "Empty" }, {}, "Presets{Empty{}}" },
        { "a preset beside a folder of its name", { "Bass" }, { "Bass", "Bass/One" }, "Presets{Bass{Bass/One}}" },
        { "a folder before a preset that sorts first", { "Zeta" }, { "Alpha" }, "Presets{Zeta{} Alpha}" },
        { "Morvane folders without their presets", { "AI", "AI/Pads" }, { "Lead" }, "Presets{AI{Pads{}} Lead}" },
        { "nested", { "Bass", "Bass/Sub" }, { "Bass/Sub/Growl", "bass/x" }, "Presets{Bass{Sub{Bass/Sub/Growl}} bass{bass/x}}" },
        { "ignoring case", {}, { "b", "C", "a", "Factory/Keys/x", "Factory/80s & FM/y", "Factory/Supersaw 101" },
          "Presets{Factory{80s & FM{Factory/80s & FM/y} Keys{Factory/Keys/x} Factory/Supersaw 101} a b C}" },
        { "backslashes split too", { "a\\b" }, {}, "Presets{a{b{}}}" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (describe (buildPresetTree (c.folders, c.names)), juce::String (c.expected)) << c.what;
}

TEST_F (PresetFixture, TheTreeHoldsTheFactoryBranchAndTheUserFolders)
{
    // With an empty home, the tree holds only the Factory branch. Its 16 children come from the 17
    // table entries minus the skin: 13 category folders, sorted, then the three presets without a
    // category. The hostile Bass entry and the empty Gnarly entry are still listed, because the
    // listing goes by file name.
    const auto empty = manager.buildPresetTree();
    ASSERT_EQ (empty.children.size(), 1u);
    const auto& factory = empty.children[0];
    EXPECT_EQ (factory.name, "Factory");
    juce::StringArray children;
    for (const auto& child : factory.children)
        children.add (child.name + (child.isFolder ? "/" : ""));
    EXPECT_EQ (children.joinIntoString ("|"),
               "80s & FM/|Bass/|Chiptune/|Cosmic Analog/|Drums & Percussion/|Dubstep/|Genre Foundations/|Gnarly/|Keys/|"
               "Polyphonic Arps/|Rave & Trance/|Textures & Instruments/|Trance/|Stressed Saw Pluck|Supersaw 101|Supersaw Gated");

    for (const auto* path : { "Bass.xml", "Bass/Sub/Growl.xml", "AI/Pad.xml", "Zeta/Pad.xml", "Alpha.xml" })
        writeFile (presets.getChildFile (path), "<KEST_STATE/>");
    presets.getChildFile ("Empty").createDirectory();
    presets.getChildFile ("AI/Deep").createDirectory();

    auto tree = manager.buildPresetTree();
    // The Factory branch is dropped so that only the folders written here are compared.
    tree.children.erase (std::remove_if (tree.children.begin(), tree.children.end(), [] (const PresetTreeNode& n) { return n.name == "Factory"; }),
                         tree.children.end());
    // AI/Pad.xml is written, yet AI shows only its empty Deep folder, as in the Morvane case
    // above; Bass.xml likewise appears only as the Bass folder.
    EXPECT_EQ (describe (tree), "Presets{AI{Deep{}} Bass{Sub{Bass/Sub/Growl}} Empty{} Zeta{Zeta/Pad} Alpha}");
}
} // namespace
} // namespace kest::test
