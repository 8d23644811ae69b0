#pragma once

#include "platform/file_replacement.h"
#include "platform/trash.h"
#include "presets/factory_presets.h"
#include "presets/preset_paths.h"
#include "presets/preset_tree.h"
#include "presets/preset_host.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace kest
{
// The preset service of one processor: lists, loads and saves presets (the user's files below the presets folder
// and the factory presets built into the program), keeps the current preset's name and a reference copy of its
// parameter values, tells whether the parameters have moved away from that reference, and moves, renames and
// trashes the user's presets and folders together with their Morvane companions.
// It reaches its processor only through the PresetHost it is given.
//
// Threads: the message thread drives it; the host's state save and restore may run on any other thread. The
// name and the reference are therefore only reached through the accessors below, under a small lock that the
// audio thread never takes; the audio thread touches nothing but `stateRevision`.
class KestPresetManager : public juce::ChangeBroadcaster,
                          public juce::AudioProcessorListener
{
public:
    // Creates the presets folder when it is missing. Tests give a folder of their own; an empty folder means none
    // is known, and then only the factory presets are listed and every save and operation fails.
    explicit KestPresetManager (PresetHost& host, const juce::File& presetsFolder = getUserPresetsFolder());
    ~KestPresetManager() override;

    // What the manager reaches beyond its folder. The processor's manager keeps the defaults; tests put in fakes
    // that fail on purpose.
    struct Services
    {
        ResourceTable factoryPresets = builtInResources();
        std::shared_ptr<Trash> trash = createPlatformTrash();
        WholeFileWriter writeFile = writeWholeFile;
    };
    void setServices (Services newServices) { services = std::move (newServices); }

    // "Kest V2/Presets" in the user's application-data folder; empty when that folder is unknown.
    static juce::File getUserPresetsFolder();

    // This manager's presets folder (the editor's folder button opens it) and the Morvane sources beside it.
    juce::File getPresetsFolder() const { return paths.presetsFolder(); }
    juce::File getMorvaneSourcesFolder() const { return paths.sourcesFolder(); }

    // ---- Listing, loading, saving (preset_storage.cpp) ----

    // Every user preset (lower-case ".xml" files at any depth, names under "AI/" left out) and every factory
    // preset not already listed, sorted ignoring case. Built afresh on every call.
    juce::StringArray getAllPresetNames() const;

    // The user folders and the listed presets as one sorted tree, built afresh on every call.
    PresetTreeNode buildPresetTree() const;

    // Loads a "Factory/" name from the built-in table and any other name from the user's file (a leading UTF-8
    // byte-order mark is skipped). Only regular files are read, through the same gate as every other outside
    // document. False, with nothing changed, when the preset is missing, unreadable or no state document; then
    // `refusal`, when given, gets a sentence for the user saying why.
    bool loadPreset (const juce::String& name, juce::String* refusal = nullptr);

    struct SaveOutcome
    {
        enum class Kind
        {
            saved,
            blankName, // nothing to do: nothing was written
            exists,    // the caller asked to keep an existing preset; ask the user before saving again
            failed     // `error` says why; the preset file, the name and the reference are as they were
        };
        Kind kind = Kind::failed;
        juce::String error;
        bool saved() const noexcept { return kind == Kind::saved; }
    };
    enum class ExistingPreset
    {
        replace,
        keep
    };

    // Saves the current parameters under the trimmed name: a new file is written and then takes the place of the
    // old one, so a failed save leaves the old preset whole. On success the name is the current preset, the
    // current state its reference, and a change message goes out.
    SaveOutcome savePreset (const juce::String& name, ExistingPreset existing = ExistingPreset::replace);

    // Whether Save may write back to `name` without asking for one: a user preset that lies in the presets folder.
    bool canSaveInPlace (const juce::String& name) const;

    // ---- Folder and file operations (preset_files.cpp) ----
    // Each returns false and sets `error` to a sentence for the user when it refuses or fails; a failure undoes
    // what it did before. On success `error` is left alone and a change message goes out.

    // A new name: a path that resolves and holds no ".." anywhere.
    static bool isValidPresetPath (const juce::String& path);
    // A new name the user may create: also outside the factory and Morvane branches ("Factory", "AI" too).
    static bool isUserPresetPath (const juce::String& path);
    // Moves a file or folder, creating the destination's parent; true when there is nothing to move. Never
    // replaces an existing destination.
    static bool moveFileCreatingParent (const juce::File& source, const juce::File& destination);

    bool createFolder (const juce::String& path, juce::String& error);
    bool renameFolder (const juce::String& oldPath, const juce::String& newPath, juce::String& error);
    bool moveFolderToTrash (const juce::String& path, juce::String& error);
    bool movePresetToTrash (const juce::String& name, juce::String& error);
    bool movePreset (const juce::String& oldName, const juce::String& newName, juce::String& error);
    bool movePresetToFolder (const juce::String& name, const juce::String& folder, juce::String& error);

    // Grows by one on every parameter change, every new reference and every new name of the current preset;
    // editors poll it to know when to show the name and ask hasUnsavedChanges again.
    std::atomic<std::int64_t> stateRevision { 0 };

    // The current name and reference, read together so a reader never sees one without the other.
    struct CurrentPreset
    {
        juce::String name;
        juce::ValueTree reference;
    };
    CurrentPreset getCurrentPreset() const;
    juce::String getCurrentPresetName() const;
    juce::ValueTree getReferenceState() const; // shared; never modified after it was set, so read it freely

    // Sets the name ("Default" when empty) and the reference (a deep copy of `reference`, or the current state
    // when it is invalid); one more revision.
    void setCurrentPreset (const juce::String& name, juce::ValueTree reference);

    // The current state becomes the reference; one more revision.
    void captureReferenceState();

    // True when the parameters differ from the reference by more than 1e-6 anywhere, or when either side has a
    // parameter the other lacks.
    bool hasUnsavedChanges() const;

    // The last steps of a preset load: refuses a tree that is invalid or not a state document (false, nothing
    // changed); otherwise sets the name and applies the tree (applyPresetTree).
    bool loadPresetTree (const juce::String& name, juce::ValueTree tree);

    // Hands a loaded preset's tree to the host to apply, then makes the state as applied the reference under the
    // current name (the unchanged current state when the host applied nothing, as for an invalid tree).
    void applyPresetTree (const juce::ValueTree& tree);

    // Whether two "PARAM" elements hold values more than 1e-6 apart in single precision.
    static bool parameterValuesDiffer (const juce::ValueTree& a, const juce::ValueTree& b);

    void audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float newValue) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

protected:
    // For the file operations that rename or trash the current preset.
    void setCurrentPresetName (const juce::String& name);
    // The current preset went to the Trash: "Default", with the sound's changes from the Default patch unsaved.
    void forgetTrashedCurrentPreset();

    PresetHost& host;

private:
    PresetPaths paths;
    Services services;

    mutable std::mutex presetLock;
    juce::String currentPresetName { "Default" };
    juce::ValueTree referenceState;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KestPresetManager)
};
} // namespace kest
