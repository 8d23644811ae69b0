/*
 * Builds the sorted tree that lists preset folders and presets. buildPresetTree creates a
 * "Presets" root, adds each listed folder one part at a time, then adds each preset with
 * addPresetPathToTree and sorts every level. Children are held by value in vectors, so each walk
 * takes its pointer only after a push_back and then writes only into deeper vectors.
 */
#include "presets/preset_tree.h"

#include <algorithm>

namespace kest
{
namespace
{
juce::StringArray pathParts (const juce::String& path)
{
    juce::StringArray parts;
    // Both slashes split a path here, so a name holding "\" on a "/"-only system shows as extra
    // levels.
    parts.addTokens (path, "/\\", {});
    return parts;
}

PresetTreeNode folderNode (const juce::String& name)
{
    return { name, {}, true, {} };
}

bool goesBefore (const PresetTreeNode& a, const PresetTreeNode& b)
{
    // Folders come before presets, then names follow case-insensitive order; the stable sort keeps
    // equal names in the order they were added.
    if (a.isFolder != b.isFolder)
        return a.isFolder;
    return a.name.compareIgnoreCase (b.name) < 0;
}

void sortChildren (PresetTreeNode& node)
{
    std::stable_sort (node.children.begin(), node.children.end(), goesBefore);
}
} // namespace

void addPresetPathToTree (PresetTreeNode& node, const juce::String& presetName)
{
    const auto parts = pathParts (presetName);
    auto* current = &node;
    for (int i = 0; i < parts.size(); ++i)
    {
        auto& children = current->children;
        const auto found = std::find_if (children.begin(), children.end(),
                                         [&] (const PresetTreeNode& child) { return child.name == parts[i]; });
        if (found != children.end())
        {
            current = &*found;
            continue;
        }

        const bool last = i == parts.size() - 1;
        // Only the last part becomes a leaf that carries the full name for loading;
        // "Bass/Deep/Sub" gives folders Bass and Deep and the leaf Sub named "Bass/Deep/Sub".
        children.push_back (last ? PresetTreeNode { parts[i], presetName, false, {} } : folderNode (parts[i]));
        current = &children.back();
    }
}

void sortPresetTree (PresetTreeNode& node)
{
    sortChildren (node);
    for (auto& child : node.children)
        if (child.isFolder)
            sortPresetTree (child);
}

PresetTreeNode buildPresetTree (const juce::StringArray& folders, const juce::StringArray& presetNames)
{
    auto root = folderNode ("Presets");

    // Folders are added before presets, so empty folders are listed too.
    for (const auto& folder : folders)
    {
        auto* current = &root;
        for (const auto& part : pathParts (folder))
        {
            auto& children = current->children;
            const auto found = std::find_if (children.begin(), children.end(), [&] (const PresetTreeNode& child) {
                // Only folder nodes match here.
                return child.isFolder && child.name == part;
            });
            if (found != children.end())
            {
                current = &*found;
                continue;
            }
            children.push_back (folderNode (part));
            current = &children.back();
        }
    }

    for (const auto& name : presetNames)
        addPresetPathToTree (root, name);

    sortPresetTree (root);
    return root;
}
} // namespace kest
