#pragma once

#include <juce_core/juce_core.h>

namespace kest
{
// The name that stands for "no preset".
inline constexpr const char* defaultPresetName = "Default";
// Built-in presets are named this prefix followed by category and title.
inline constexpr const char* factoryPresetPrefix = "Factory/";

// A user preset path below the presets folder, "/" between levels, without ".xml". Every path that reaches the
// file system goes through this first: each part must be non-empty, not "." or "..", must not start with "~"
// (the file layer reads a leading "~" as a home folder), the path holds no ":" or "\" (drive prefixes and
// foreign separators), and it must not end in ".xml" in any letter case.
bool isValidPresetPath (const juce::String& path);

// The path of a preset or folder that exists below the presets folder, as the listing found it: every part
// non-empty and not "." or "..". Where "/" is the only separator, ":", "\" and a leading "~" are plain
// characters of a file name (a preset pack made on another system may hold them), so such names resolve too;
// new names still keep to isValidPresetPath.
bool isExistingPresetPath (const juce::String& path);

// The longest name a new preset or folder may be given, in characters: each part, and the whole path. A part of
// the longest length still fits the file systems' 255-byte names with the longest companion suffix in any script
// (four bytes a character), and the whole path stays far below the longest path a system takes.
inline constexpr int longestNamePart = 60;
inline constexpr int longestNamePath = 200;

// The sentence that tells the user why a new name is too long, naming the limit; empty when its length is fine.
juce::String nameLengthRefusal (const juce::String& path);

// A preset name that came from outside (a host project, a pasted state): "Default", a "Factory/" name whose
// remainder is a valid path, or a valid user preset path pass unchanged; anything else becomes "Default", so a
// later save in place can never write outside the presets folder.
juce::String presetNameFromOutside (const juce::String& name);
} // namespace kest
