#pragma once

#include "presets/library/library_dialogs.h"
#include "presets/preset_manager.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kest
{
// The line that tells of presets that did not load, given in the order they were tried, with the first one's
// reason: "Could not load 'X'. ..." when none loaded, "Skipped 'X'. ..." when a later one did; empty when none
// was refused.
juce::String loadNotice (const juce::StringArray& refused, const juce::String& firstReason, bool oneLoaded);

// Moving the editor to another preset without losing an edit: loads at once when nothing changed, otherwise
// asks "Keep preset changes?" and saves (in place or under a typed name), discards or cancels. Also the Save As
// helper that asks before replacing another preset. The editor owns one and fills `updatePresetDisplay`.
class PresetSwitcher
{
public:
    // `associated` is the editor the dialogs belong to; it outlives the switcher.
    PresetSwitcher (KestPresetManager& manager, juce::Component& associated,
                    std::unique_ptr<Dialogs> dialogs = createWindowDialogs());
    ~PresetSwitcher();

    // The preset name the editor shows; follows the manager after every load or save made here.
    juce::String displayedPresetName;

    // Refreshes the preset bar from `displayedPresetName`; the editor fills it.
    std::function<void()> updatePresetDisplay;

    // Hears one line for the user after every load tried here: why a preset did not load, or empty once one
    // loaded without trouble. The editor fills it.
    std::function<void (const juce::String&)> showLoadNotice;

    void switchToPreset (const juce::String& target) { switchToFirstLoadable ({ target }); }
    // Moves to the first of the presets that loads, in their order, asking about unsaved changes first as
    // switchToPreset does; those that cannot load are skipped, and the notice says why.
    void switchToFirstLoadable (const juce::StringArray& candidates);

    // What the changes dialog decided about, fixed when it opened.
    struct PendingSwitch
    {
        juce::String target;
        bool canSaveInPlace = false;
        juce::StringArray alternatives; // tried in order when the target does not load
    };
    enum Choice
    {
        cancel = 0,
        save = 1,
        discard = 2
    };
    void handleUnsavedChangesResult (int result, const PendingSwitch& pending, const juce::String& typedName);

    // Saves under a typed name: a blank one is answered with a message, any existing preset (the one being
    // edited too) is replaced only after "Replace preset?", and a refused or failed save shows the manager's
    // text under `failureTitle`. `done` hears whether the preset was saved (never after the switcher is gone).
    void saveAs (const juce::String& typedName, const juce::String& failureTitle, std::function<void (bool)> done);

    // The library's callbacks.
    void choosePresetFromLibrary (const juce::String& presetPath) { switchToPreset (presetPath); }
    void syncPresetNameFromManager();

    bool isAsking() const noexcept { return asking; }

private:
    void loadAndShow (const PendingSwitch& pending);
    void showCurrent();
    void report (const juce::String& title, const juce::String& text);

    KestPresetManager& manager;
    juce::Component& associated;
    std::unique_ptr<Dialogs> dialogs;
    bool asking = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PresetSwitcher)
    JUCE_DECLARE_NON_COPYABLE (PresetSwitcher)
};
} // namespace kest
