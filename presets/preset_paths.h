#pragma once

#include <juce_core/juce_core.h>

namespace kest
{
// Morvane, an application apart from Kest, keeps material among the user's presets: its own presets under "AI/"
// (the Morvane branch), and for a preset N the companions it made: a recipe N.recipe.json beside N.xml and a
// source N.xml in the sources folder. Kest never reads or writes the companions; it only moves them, or sends
// them to the Trash, together with their preset or folder.
//
// The one way from a preset name or folder path to the disk. A name reaches a file only when it passes
// isExistingPresetPath; the file is then the presets folder's full path with the checked parts appended (never
// the framework's child lookup, which reads a leading "~" as a home folder) and must lie inside the presets
// folder, or inside the Morvane sources folder for companions. Anything else resolves to an empty File, which
// exists nowhere and cannot be created.
class PresetPaths
{
public:
    // An empty folder means none is known: every name then resolves to nothing.
    explicit PresetPaths (juce::File presetsFolder);

    const juce::File& presetsFolder() const noexcept { return root; }

    // The folder beside the presets folder whose name is ".kest-morvane-sources-" and the presets folder's name.
    juce::File sourcesFolder() const;

    juce::File folder (const juce::String& path) const;           // presets / F
    juce::File preset (const juce::String& name) const;           // presets / N.xml
    juce::File recipeCompanion (const juce::String& name) const;  // presets / N.recipe.json
    juce::File sourceCompanion (const juce::String& name) const;  // sources / N.xml
    juce::File companionFolder (const juce::String& path) const;  // sources / F

private:
    static juce::File resolve (const juce::File& base, const juce::String& path, const juce::String& suffix);

    juce::File root;
};

// A path whose first part is "Factory" or "AI" in any letter case: the built-in and the Morvane branches, which
// the user's operations never write to.
bool isProtectedPresetPath (const juce::String& path);
} // namespace kest
