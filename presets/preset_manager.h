#pragma once

#include "presets/preset_host.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace kest
{
// The preset service of one processor: the current preset's name, a reference copy of its parameter values, and
// whether the parameters have moved away from that reference. The file operations (listing, loading, saving,
// folders) build on this class. It reaches its processor only through the PresetHost it is given.
//
// Threads: the message thread drives it; the host's state save and restore may run on any other thread. The
// name and the reference are therefore only reached through the accessors below, under a small lock that the
// audio thread never takes; the audio thread touches nothing but `stateRevision`.
class KestPresetManager : public juce::ChangeBroadcaster,
                          public juce::AudioProcessorListener
{
public:
    explicit KestPresetManager (PresetHost& host);
    ~KestPresetManager() override;

    // Grows by one on every parameter change and every new reference; editors poll it to know when to ask
    // hasUnsavedChanges again.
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

    PresetHost& host;

private:
    mutable std::mutex presetLock;
    juce::String currentPresetName { "Default" };
    juce::ValueTree referenceState;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KestPresetManager)
};
} // namespace kest
