#include "presets/library/preset_switcher.h"

namespace kest
{
namespace
{
constexpr const char* notSavedTitle = "Preset not saved";
}

PresetSwitcher::PresetSwitcher (KestPresetManager& m, juce::Component& owner, std::unique_ptr<Dialogs> d)
    : displayedPresetName (m.getCurrentPresetName()), manager (m), associated (owner), dialogs (std::move (d))
{
}

// The dialogs go first: a window still open is closed, and its callback finds no switcher.
PresetSwitcher::~PresetSwitcher() { dialogs.reset(); }

void PresetSwitcher::switchToPreset (const juce::String& target)
{
    if (target == displayedPresetName || asking)
        return;
    if (! manager.hasUnsavedChanges())
    {
        loadAndShow (target);
        return;
    }

    const PendingSwitch pending { target, manager.canSaveInPlace (displayedPresetName) };
    DialogRequest request;
    request.title = "Keep preset changes?";
    request.message = "The current preset has unsaved changes.";
    request.warningIcon = true;
    if (! pending.canSaveInPlace)
    {
        request.fieldName = "name";
        request.fieldLabel = "Save as";
    }
    request.buttons = { { pending.canSaveInPlace ? "Save" : "Save As", save },
                        { "Discard", discard },
                        { "Cancel", cancel, juce::KeyPress (juce::KeyPress::escapeKey) } };

    asking = true;
    juce::WeakReference<PresetSwitcher> self (this);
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
        loadAndShow (pending.target);
        return;
    }
    if (result != save)
        return;

    if (pending.canSaveInPlace)
    {
        const auto outcome = manager.savePreset (displayedPresetName);
        if (outcome.saved())
            loadAndShow (pending.target);
        else
        {
            // The edit stays on screen, still marked as changed, so nothing is lost.
            report (notSavedTitle, outcome.error);
            showCurrent();
        }
        return;
    }

    if (typedName.trim().isEmpty())
    {
        report (notSavedTitle, "Enter a name before switching presets.");
        return;
    }
    juce::WeakReference<PresetSwitcher> self (this);
    const auto target = pending.target;
    saveAs (typedName, notSavedTitle, [self, target] (bool saved) {
        if (auto* switcher = self.get(); switcher != nullptr && saved)
            switcher->loadAndShow (target);
    });
}

void PresetSwitcher::saveAs (const juce::String& typedName, const juce::String& failureTitle, std::function<void (bool)> done)
{
    const auto name = typedName.trim();
    if (name.isEmpty())
    {
        done (false);
        return;
    }

    const bool editedPreset = name == displayedPresetName && manager.canSaveInPlace (name);
    const auto outcome = manager.savePreset (name, editedPreset ? KestPresetManager::ExistingPreset::replace
                                                                : KestPresetManager::ExistingPreset::keep);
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
        const auto replaced = switcher->manager.savePreset (name);
        if (! replaced.saved())
            switcher->report (failureTitle, replaced.error);
        switcher->showCurrent();
        done (replaced.saved());
    });
}

void PresetSwitcher::syncPresetNameFromManager() { showCurrent(); }

void PresetSwitcher::loadAndShow (const juce::String& target)
{
    manager.loadPreset (target);
    showCurrent();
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
