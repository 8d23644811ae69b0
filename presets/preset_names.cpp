/*
 * Checks preset names before they reach the file system and phrases the refusal for names that are
 * too long. isValidPresetPath is the strict rule for new names, and isExistingPresetPath relaxes
 * it where "/" is the only separator so that names found on disk still resolve.
 * presetNameFromOutside narrows a name from a project or a pasted state to these rules.
 */
#include "preset_names.h"

namespace kest
{
bool isValidPresetPath (const juce::String& path)
{
    if (path.isEmpty() || path.containsChar (':') || path.containsChar ('\\'))
        return false;

    if (path.endsWithIgnoreCase (".xml"))
        return false;

    juce::StringArray parts;
    // Splitting keeps empty parts, so a leading, trailing or doubled "/" fails the check below.
    parts.addTokens (path, "/", {});

    for (const auto& part : parts)
        if (part.isEmpty() || part == "." || part == ".." || part.startsWithChar ('~'))
            return false;

    return true;
}

bool isExistingPresetPath (const juce::String& path)
{
    // Where the separator is not "/", existing names must meet the strict rule too.
    if (juce::File::getSeparatorChar() != '/')
        return isValidPresetPath (path);
    if (path.isEmpty())
        return false;

    juce::StringArray parts;
    parts.addTokens (path, "/", {});
    for (const auto& part : parts)
        if (part.isEmpty() || part == "." || part == "..")
            return false;
    return true;
}

juce::String nameLengthRefusal (const juce::String& path)
{
    juce::StringArray parts;
    parts.addTokens (path, "/", {});
    for (const auto& part : parts)
        if (part.length() > longestNamePart)
            return "Use at most " + juce::String (longestNamePart) + " characters for each preset or folder name.";

    if (path.length() > longestNamePath)
        return "Use at most " + juce::String (longestNamePath) + " characters for the whole name, folders included.";
    return {};
}

juce::String presetNameFromOutside (const juce::String& name)
{
    if (name == defaultPresetName)
        return name;

    if (name.startsWith (factoryPresetPrefix))
        return isValidPresetPath (name.substring ((int) std::strlen (factoryPresetPrefix))) ? name : juce::String (defaultPresetName);

    return isValidPresetPath (name) ? name : juce::String (defaultPresetName);
}
} // namespace kest
