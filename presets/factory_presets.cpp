/*
 * Maps the built-in resource table's ".xml" entries to preset names under the factory prefix and
 * back, with "__" in a file name standing for a folder separator. The list and the text lookup
 * both walk the table by index: a file name found in the original names picks the identifier at
 * the same index, which the table's lookup function resolves to bytes.
 */
#include "presets/factory_presets.h"

#include "presets/preset_names.h"

#include <BinaryData.h>

#include <cstring>

namespace kest
{
namespace
{
const juce::String xmlExtension (".xml");
const juce::String folderSeparatorInFileName ("__");
} // namespace

ResourceTable builtInResources()
{
    return { BinaryData::namedResourceListSize, BinaryData::originalFilenames, BinaryData::namedResourceList,
             &BinaryData::getNamedResource };
}

juce::String factoryPresetName (const juce::String& fileName)
{
    // The extension test ignores case, so "A.XML" also counts and still loses exactly four
    // characters.
    if (! fileName.endsWithIgnoreCase (xmlExtension))
        return {};
    return factoryPresetPrefix + fileName.dropLastCharacters (xmlExtension.length()).replace (folderSeparatorInFileName, "/");
}

juce::String factoryFileName (const juce::String& presetName)
{
    if (! presetName.startsWith (factoryPresetPrefix))
        return {};
    return presetName.substring ((int) std::strlen (factoryPresetPrefix)).replace ("/", folderSeparatorInFileName) + xmlExtension;
}

juce::StringArray factoryPresetNames (const ResourceTable& table)
{
    juce::StringArray names;
    for (int i = 0; i < table.size; ++i)
        if (const auto name = factoryPresetName (table.originalFilenames[i]); name.isNotEmpty())
            names.add (name);
    return names;
}

bool factoryPresetText (const ResourceTable& table, const juce::String& presetName, const char*& bytes, size_t& numBytes)
{
    const auto fileName = factoryFileName (presetName);
    if (fileName.isEmpty() || table.getNamedResource == nullptr)
        return false;

    for (int i = 0; i < table.size; ++i)
    {
        // Exact, case-sensitive match; the first matching entry wins.
        if (fileName != table.originalFilenames[i])
            continue;

        int size = 0;
        const char* data = table.getNamedResource (table.namedResourceList[i], size);
        if (data == nullptr || size <= 0)
            return false;

        bytes = data;
        // Stops at the first zero byte within the size, so a resource starting with one reads as
        // empty and returns false.
        numBytes = ::strnlen (data, static_cast<size_t> (size));
        return numBytes > 0;
    }
    return false;
}
} // namespace kest
