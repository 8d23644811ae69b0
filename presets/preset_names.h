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

// A preset name that came from outside (a host project, a pasted state): "Default", a "Factory/" name whose
// remainder is a valid path, or a valid user preset path pass unchanged; anything else becomes "Default", so a
// later save in place can never write outside the presets folder.
juce::String presetNameFromOutside (const juce::String& name);
} // namespace kest
