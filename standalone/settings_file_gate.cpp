#include "standalone/settings_file_gate.h"

#include "platform/regular_file.h"
#include "processor/state/state_xml.h"

#include <cstdio>

namespace kest
{
bool settingsFileIsSafe (const juce::File& file)
{
    // A link that leads nowhere is no file to the framework either: it starts with defaults and reads nothing.
    if (! file.exists())
        return true;

    juce::MemoryBlock bytes;
    if (! readRegularFile (file, maxStateTextBytes, bytes) || bytes.getSize() > maxStateTextBytes)
        return false;

    const auto document = parseOutsideXml (static_cast<const char*> (bytes.getData()), bytes.getSize());
    if (document == nullptr || ! document->hasTagName ("PROPERTIES"))
        return false;

    // Values that hold XML (the audio setup) are parsed again when they are read, from their escaped text.
    for (const auto* value : document->getChildIterator())
        if (const auto text = value->getStringAttribute ("val").trimStart(); text.startsWithChar ('<'))
            if (parseOutsideXml (text) == nullptr)
                return false;

    return true;
}

juce::File guardSettingsFile (const juce::File& file, juce::File& refusedCopy)
{
    refusedCopy = juce::File();
    if (settingsFileIsSafe (file))
        return file;

    // Renamed, never copied: a pipe or a device would block or fill the disk.
    const auto aside = file.getSiblingFile (file.getFileName() + ".refused").getNonexistentSibling (false);
    if (std::rename (file.getFullPathName().toRawUTF8(), aside.getFullPathName().toRawUTF8()) == 0)
    {
        refusedCopy = aside;
        return file;
    }

    return juce::File::getSpecialLocation (juce::File::tempDirectory)
        .getChildFile (file.getFileName())
        .getNonexistentSibling (false);
}
} // namespace kest
