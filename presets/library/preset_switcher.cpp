/*
 * Moves the editor from the displayed preset to another without silently dropping an edit.
 * switchToFirstLoadable fixes a PendingSwitch and either loads at once or opens the
 * unsaved-changes dialog. That dialog's result goes to handleUnsavedChangesResult, which saves in
 * place, saves under a typed name through saveAs, or discards, and then loadAndShow tries the
 * candidates in order. Every asynchronous callback holds a weak reference, so a result arriving
 * after the switcher is destroyed does nothing. After each load or save, showCurrent re-reads the
 * manager's name and tells the editor through updatePresetDisplay.
 */
#include "presets/library/preset_switcher.h"

namespace kest
{
namespace
{
// Title of the messages shown when saving before a switch fails, and the failure title this file
// passes to saveAs.
constexpr const char* notSavedTitle = "Preset not saved";
}

PresetSwitcher::PresetSwitcher (KestPresetManager& m, juce::Component& owner, std::unique_ptr<Dialogs> d)
    : displayedPresetName (m.getCurrentPresetName()), manager (m), associated (owner), dialogs (std::move (d))
{
}

// The dialogs go first: a window still open is closed, and its callback finds no switcher.
PresetSwitcher::~PresetSwitcher() { dialogs.reset(); }

void PresetSwitcher::switchToFirstLoadable (const juce::StringArray& candidates)
{
    // Nothing to do when there is no candidate or the first is already shown; the `asking` check
    // keeps a second switch from stacking a second dialog over an open one.
    if (candidates.isEmpty() || candidates[0] == displayedPresetName || asking)
        return;
    // Example: candidates {"A", "B", "C"} give target "A" and alternatives {"B", "C"}.
    // canSaveInPlace is measured now, so the dialog's buttons and the later save agree.
    PendingSwitch pending { candidates[0], manager.canSaveInPlace (displayedPresetName), candidates };
    pending.alternatives.remove (0);
    if (! manager.hasUnsavedChanges())
    {
        loadAndShow (pending);
        return;
    }

    DialogRequest request;
    request.title = "Keep preset changes?";
    request.message = "The current preset has unsaved changes.";
    request.warningIcon = true;
    // A preset that cannot be saved in place gets a name field, and its save goes through saveAs.
    if (! pending.canSaveInPlace)
    {
        request.fieldName = "name";
        request.fieldLabel = "Save as";
    }
    // With a name to type, Return commits it as in every other naming prompt.
    request.buttons = { { pending.canSaveInPlace ? "Save" : "Save As", save,
                          pending.canSaveInPlace ? juce::KeyPress() : juce::KeyPress (juce::KeyPress::returnKey) },
                        { "Discard", discard },
                        { "Cancel", cancel, juce::KeyPress (juce::KeyPress::escapeKey) } };

    // Cleared only inside the callback, so switches stay blocked while the dialog is open.
    asking = true;
    juce::WeakReference<PresetSwitcher> self (this);
    // `pending` is captured by value, so the callback acts on the switch decided when the dialog
    // opened.
    dialogs->showDialog (request, &associated, [self, pending] (int result, const juce::String& text) {
        if (auto* switcher = self.get())
        {
            switcher->asking = false;
            switcher->handleUnsavedChangesResult (result, pending, text);
        }
    });
}

void PresetSwitcher::handleUnsavedChangesResult (int result, const PendingSwitch& pending, const juce::String& typedName)
{
    if (result == discard)
    {
        loadAndShow (pending);
        return;
    }
    // Cancel, and any value other than save or discard, leaves the edit and the display as they
    // were.
    if (result != save)
        return;

    if (pending.canSaveInPlace)
    {
        // Overwrites the displayed preset itself; the load follows only if that save succeeded.
        const auto outcome = manager.savePreset (displayedPresetName);
        if (outcome.saved())
            loadAndShow (pending);
        else
        {
            // The edit stays on screen, still marked as changed, so nothing is lost.
            report (notSavedTitle, outcome.error);
            showCurrent();
        }
        return;
    }

    // A blank name gets a message and no switch, before saveAs could add its own message.
    if (typedName.trim().isEmpty())
    {
        report (notSavedTitle, "Enter a name before switching presets.");
        return;
    }
    juce::WeakReference<PresetSwitcher> self (this);
    // saveAs may open a second "Replace preset?" dialog, so the load waits for its `done` callback
    // and happens only when the preset was saved.
    saveAs (typedName, notSavedTitle, [self, pending] (bool saved) {
        if (auto* switcher = self.get(); switcher != nullptr && saved)
            switcher->loadAndShow (pending);
    });
}

void PresetSwitcher::saveAs (const juce::String& typedName, const juce::String& failureTitle, std::function<void (bool)> done)
{
    // Example: "  Pad " is saved as "Pad".
    const auto name = typedName.trim();
    if (name.isEmpty())
    {
        report (failureTitle, "Enter a name for the preset.");
        done (false);
        return;
    }

    // The preset being edited is asked about too: a name typed over the offered one must never slip onto it.
    const auto outcome = manager.savePreset (name, KestPresetManager::ExistingPreset::keep);
    // Every outcome except "exists" is final: either saved, or failed with the manager's sentence.
    if (outcome.kind != KestPresetManager::SaveOutcome::Kind::exists)
    {
        if (! outcome.saved())
            report (failureTitle, outcome.error);
        showCurrent();
        done (outcome.saved());
        return;
    }

    DialogRequest request;
    request.title = "Replace preset?";
    request.message = "A preset named '" + name + "' already exists. Replace it?";
    request.warningIcon = true;
    // Replace answers 1; Cancel answers 0 and also takes Escape.
    request.buttons = { { "Replace", 1 }, { "Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey) } };
    juce::WeakReference<PresetSwitcher> self (this);
    dialogs->showDialog (request, &associated, [self, name, failureTitle, done] (int result, const juce::String&) {
        auto* switcher = self.get();
        if (switcher == nullptr)
            return;
        if (result != 1)
        {
            done (false);
            return;
        }
        // Saved again without `keep`, now that the user agreed to replace the existing preset.
        const auto replaced = switcher->manager.savePreset (name);
        if (! replaced.saved())
            switcher->report (failureTitle, replaced.error);
        switcher->showCurrent();
        done (replaced.saved());
    });
}

void PresetSwitcher::syncPresetNameFromManager() { showCurrent(); }

void PresetSwitcher::loadAndShow (const PendingSwitch& pending)
{
    // Refused candidates are kept in the order tried, but only the first one's reason is kept.
    // Example: "A" fails with reason R and "B" loads, so refused is {"A"} and the notice reads
    // "Skipped 'A'. R".
    juce::StringArray refused;
    juce::String firstReason;
    auto candidates = pending.alternatives;
    candidates.insert (0, pending.target);
    bool loaded = false;
    for (const auto& candidate : candidates)
    {
        juce::String reason;
        if (manager.loadPreset (candidate, &reason))
        {
            loaded = true;
            break;
        }
        if (refused.isEmpty())
            firstReason = reason;
        refused.add (candidate);
    }

    // Sent even when empty, so the editor can clear an earlier notice.
    if (showLoadNotice)
        showLoadNotice (loadNotice (refused, firstReason, loaded));
    // When nothing loaded, the display still re-reads whatever preset the manager holds.
    showCurrent();
}

juce::String loadNotice (const juce::StringArray& refused, const juce::String& firstReason, bool oneLoaded)
{
    if (refused.isEmpty())
        return {};
    const auto first = "'" + refused[0] + "'";
    if (! oneLoaded)
        return "Could not load " + first + ". " + firstReason;
    if (refused.size() == 1)
        return "Skipped " + first + ". " + firstReason;
    // Example: refused {"A", "B"} with one loaded gives "Skipped 2 presets that could not load,
    // 'A' first. " followed by A's reason.
    return "Skipped " + juce::String (refused.size()) + " presets that could not load, " + first + " first. " + firstReason;
}

void PresetSwitcher::showCurrent()
{
    displayedPresetName = manager.getCurrentPresetName();
    if (updatePresetDisplay)
        updatePresetDisplay();
}

void PresetSwitcher::report (const juce::String& title, const juce::String& text)
{
    dialogs->showMessage (title, text, &associated);
}
} // namespace kest
