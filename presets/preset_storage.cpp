#include "presets/preset_manager.h"

#include "platform/directory_walk.h"
#include "platform/regular_file.h"
#include "presets/disk_journal.h"
#include "presets/preset_names.h"
#include "processor/state/state_upgrade.h"
#include "processor/state/state_xml.h"

#include <algorithm>

namespace kest
{
namespace
{
const juce::String unsafeNameText ("Use a name or folder/name; dots, backslashes and .xml are not allowed.");
const juce::String protectedSaveText ("Factory and Morvane presets cannot be overwritten.");
const juce::String saveFailedText ("Kest could not save the preset.");

// The user presets among the files below the presets folder (only the lower-case extension, the only one a load
// finds; names under "AI/" left out), then every factory preset not already listed, sorted ignoring case.
juce::StringArray listedPresetNames (const juce::StringArray& files, const ResourceTable& factory)
{
    juce::StringArray names;
    for (const auto& file : files)
    {
        const auto name = file.dropLastCharacters (4);
        if (file.endsWith (".xml") && name.isNotEmpty() && ! name.startsWithIgnoreCase ("AI/"))
            names.add (name);
    }

    for (const auto& name : factoryPresetNames (factory))
        if (! names.contains (name))
            names.add (name);

    std::stable_sort (names.begin(), names.end(), [] (const juce::String& a, const juce::String& b) {
        return a.compareIgnoreCase (b) < 0;
    });
    return names;
}

KestPresetManager::SaveOutcome saveFailure (const juce::String& text)
{
    return { KestPresetManager::SaveOutcome::Kind::failed, text };
}

// The bytes of a preset file: the framework's default text form (declaration, blank line, CR LF, two-space
// indentation), without the theme, which belongs to the project, and with this version's markers.
juce::MemoryBlock presetFileBytes (juce::ValueTree state)
{
    state.removeProperty (stateIds::uiTheme, nullptr);
    state.removeProperty (stateIds::presetName, nullptr);
    state.removeProperty (stateIds::presetReferenceXml, nullptr);
    stampVersionMarkers (state);

    juce::MemoryBlock bytes;
    if (const auto xml = state.createXml())
    {
        juce::MemoryOutputStream out (bytes, false);
        xml->writeTo (out, juce::XmlElement::TextFormat());
    }
    return bytes;
}
} // namespace

juce::StringArray KestPresetManager::getAllPresetNames() const
{
    return listedPresetNames (walkDirectory (paths.presetsFolder()).files, services.factoryPresets);
}

PresetTreeNode KestPresetManager::buildPresetTree() const
{
    const auto listing = walkDirectory (paths.presetsFolder());
    return kest::buildPresetTree (listing.folders, listedPresetNames (listing.files, services.factoryPresets));
}

bool KestPresetManager::loadPreset (const juce::String& name, juce::String* refusal)
{
    const auto refuse = [refusal] (const char* sentence) {
        if (refusal != nullptr)
            *refusal = sentence;
        return false;
    };

    std::unique_ptr<juce::XmlElement> xml;
    if (name.startsWith (factoryPresetPrefix))
    {
        const char* bytes = nullptr;
        size_t numBytes = 0;
        if (! factoryPresetText (services.factoryPresets, name, bytes, numBytes))
            return refuse ("This factory preset is not part of this version of Kest.");
        xml = parseStateXml (bytes, numBytes);
    }
    else
    {
        const auto file = paths.preset (name);
        if (file == juce::File() || ! file.exists())
            return refuse ("The preset file no longer exists.");
        juce::MemoryBlock bytes;
        if (! readRegularFile (file, maxStateTextBytes, bytes))
            return refuse ("Kest could not read the preset file.");
        if (bytes.getSize() > maxStateTextBytes)
            return refuse ("The preset file is too large to be a Kest preset.");
        // Many text editors begin a UTF-8 file with a byte-order mark; the text after it is the document.
        const auto* text = static_cast<const char*> (bytes.getData());
        auto numBytes = bytes.getSize();
        if (numBytes >= 3 && juce::CharPointer_UTF8::isByteOrderMark (text))
        {
            text += 3;
            numBytes -= 3;
        }
        xml = parseStateXml (text, numBytes);
    }

    if (xml == nullptr || ! loadPresetTree (name, juce::ValueTree::fromXml (*xml)))
        return refuse ("The file is not a Kest preset.");
    return true;
}

bool KestPresetManager::canSaveInPlace (const juce::String& name) const
{
    if (name.isEmpty() || name == defaultPresetName || isProtectedPresetPath (name))
        return false;
    const auto file = paths.preset (name);
    return file != juce::File() && (isValidPresetPath (name) || file.existsAsFile());
}

KestPresetManager::SaveOutcome KestPresetManager::savePreset (const juce::String& name, ExistingPreset existing)
{
    const auto trimmed = name.trim();
    if (trimmed.isEmpty())
        return { SaveOutcome::Kind::blankName, {} };
    if (! isExistingPresetPath (trimmed))
        return saveFailure (unsafeNameText);
    if (isProtectedPresetPath (trimmed))
        return saveFailure (protectedSaveText);

    // A name with ".." inside a part, a colon or a backslash is kept for a preset that already has it, never
    // given to a new one.
    const auto file = paths.preset (trimmed);
    if (file != juce::File() && ! file.exists() && ! isValidPresetPath (trimmed))
        return saveFailure (unsafeNameText);
    if (const auto tooLong = nameLengthRefusal (trimmed); tooLong.isNotEmpty() && ! file.exists())
        return saveFailure (tooLong);
    if (file == juce::File())
        return saveFailure (saveFailedText);
    if (existing == ExistingPreset::keep && file.exists())
        return { SaveOutcome::Kind::exists, {} };

    DiskJournal journal;
    if (! journal.createFolder (file.getParentDirectory()))
    {
        journal.undo();
        return saveFailure (saveFailedText);
    }

    // A new name is taken only while it is free: another program (a second Kest) may save under it meanwhile,
    // and then the user is asked as for any preset that already exists.
    const auto bytes = presetFileBytes (host.readParameterState());
    const auto written = bytes.getSize() == 0 ? NewFileOutcome::failed
                       : existing == ExistingPreset::keep ? createFileWithContent (file, bytes, services.writeFile)
                       : replaceFileContent (file, bytes, services.writeFile) ? NewFileOutcome::created
                                                                              : NewFileOutcome::failed;
    if (written != NewFileOutcome::created)
    {
        journal.undo();
        return written == NewFileOutcome::exists ? SaveOutcome { SaveOutcome::Kind::exists, {} } : saveFailure (saveFailedText);
    }

    setCurrentPreset (trimmed, {});
    sendChangeMessage();
    return { SaveOutcome::Kind::saved, {} };
}
} // namespace kest
