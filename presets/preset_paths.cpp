/*
 * Turns preset names and folder paths into files below the presets folder or the Morvane sources
 * folder beside it. Every accessor goes through resolve, which checks the name, appends it to the
 * base's full path as text and keeps the result only when it still lies inside that base.
 */
#include "presets/preset_paths.h"

#include "presets/preset_names.h"

namespace kest
{
PresetPaths::PresetPaths (juce::File presetsFolder) : root (std::move (presetsFolder)) {}

juce::File PresetPaths::sourcesFolder() const
{
    if (root == juce::File())
        return {};
    // Example: for ".../Kest V2/Presets" this gives ".../Kest V2/.kest-morvane-sources-Presets".
    // With no root there is no sources folder, and every companion resolves empty.
    return root.getSiblingFile (".kest-morvane-sources-" + root.getFileName());
}

juce::File PresetPaths::resolve (const juce::File& base, const juce::String& path, const juce::String& suffix)
{
    if (base == juce::File() || ! isExistingPresetPath (path))
        return {};

    const juce::File file (base.getFullPathName() + juce::File::getSeparatorString() + path + suffix);
    // isAChildOf accepts any depth below the base; a result outside it becomes an empty File.
    return file.isAChildOf (base) ? file : juce::File();
}

juce::File PresetPaths::folder (const juce::String& path) const { return resolve (root, path, {}); }
juce::File PresetPaths::preset (const juce::String& name) const { return resolve (root, name, ".xml"); }
juce::File PresetPaths::recipeCompanion (const juce::String& name) const { return resolve (root, name, ".recipe.json"); }
juce::File PresetPaths::sourceCompanion (const juce::String& name) const { return resolve (sourcesFolder(), name, ".xml"); }
juce::File PresetPaths::companionFolder (const juce::String& path) const { return resolve (sourcesFolder(), path, {}); }

bool isProtectedPresetPath (const juce::String& path)
{
    const auto first = path.upToFirstOccurrenceOf ("/", false, false);
    // Without a "/", the whole path is compared, so "ai" alone is protected while "AIx/y" is not.
    return first.equalsIgnoreCase ("Factory") || first.equalsIgnoreCase ("AI");
}
} // namespace kest
