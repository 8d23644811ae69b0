#pragma once

#include <juce_core/juce_core.h>

namespace kest
{
// The table of resources built into the program, in the shape the resource compiler gives it: two parallel
// lists (file names and identifiers) and a lookup by identifier. The factory presets are its ".xml" entries.
struct ResourceTable
{
    int size = 0;
    const char* const* originalFilenames = nullptr;
    const char* const* namedResourceList = nullptr;
    const char* (*getNamedResource) (const char* identifier, int& size) = nullptr;
};

// The program's own table.
ResourceTable builtInResources();

// "Keys__Crystal Stage Piano.xml" -> "Factory/Keys/Crystal Stage Piano"; empty for a file that is no preset.
juce::String factoryPresetName (const juce::String& fileName);

// "Factory/Keys/Crystal Stage Piano" -> "Keys__Crystal Stage Piano.xml"; empty for a name outside "Factory/".
juce::String factoryFileName (const juce::String& presetName);

// Every factory preset name of the table, in table order.
juce::StringArray factoryPresetNames (const ResourceTable& table);

// The text of a factory preset: its bytes up to the size or the first zero byte. False when the name is no entry
// of the table, or its resource is missing or empty.
bool factoryPresetText (const ResourceTable& table, const juce::String& presetName, const char*& bytes, size_t& numBytes);
} // namespace kest
