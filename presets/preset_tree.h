#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace kest
{
// One node of the library's folder tree: a folder (the root, a user or factory folder) or a preset.
struct PresetTreeNode
{
    juce::String name;       // one level of a path, a preset's last name part, or "Presets" for the root
    juce::String presetPath; // the full preset name for a preset; empty for a folder
    bool isFolder = false;
    std::vector<PresetTreeNode> children;
};

// The sorted tree of the given folders (paths below the presets folder, "/" or "\" between levels) and preset
// names: every folder, also an empty one, and every preset under its folders. A preset with the name of a sibling
// folder finds the folder and adds nothing.
PresetTreeNode buildPresetTree (const juce::StringArray& folders, const juce::StringArray& presetNames);

// Adds the nodes of one preset name below `node`, reusing the first child of each name whatever its kind.
void addPresetPathToTree (PresetTreeNode& node, const juce::String& presetName);

// Folders before presets, each group by name ignoring case, at every folder level.
void sortPresetTree (PresetTreeNode& node);
} // namespace kest
