// The preset bar of the top bar: the preset name with its unsaved-changes mark, the arrows, SAVE and SAVE AS,
// the presets folder button, and the standalone tempo with its typed entry.
#include "editor/preset_bar.h"

#include "editor/plugin_editor.h"
#include "platform/window_system_keys.h"
#include "processor/display_feed.h"
#include "processor/plugin_processor.h"

#include <cmath>

namespace kest
{
namespace
{
constexpr double minimumTempo = 60.0, maximumTempo = 180.0;
constexpr const char* notSavedTitle = "Preset not saved";

void showFolderRefusal (Dialogs& dialogs, juce::Component* editor)
{
    dialogs.showMessage ("Preset Folder", "Unable to open the user presets folder.", editor);
}
} // namespace

juce::String presetDisplayName (const juce::String& presetName)
{
    return presetName.containsChar ('/') ? presetName.fromLastOccurrenceOf ("/", false, false) : presetName;
}

PresetNeighbours presetNeighbours (const juce::StringArray& presetList, const juce::String& presetName)
{
    PresetNeighbours neighbours;
    if (presetList.isEmpty())
        return neighbours;
    const int index = presetList.indexOf (presetName);
    if (index < 0)
    {
        // "Default" and any other name off the list: browsing starts at the top, and ">" shows that it does.
        neighbours.nextEnabled = true;
        neighbours.next = presetList[0];
        return neighbours;
    }
    neighbours.previousEnabled = index > 0;
    neighbours.nextEnabled = index < presetList.size() - 1;
    if (neighbours.previousEnabled)
        neighbours.previous = presetList[index - 1];
    if (neighbours.nextEnabled)
        neighbours.next = presetList[index + 1];
    return neighbours;
}

juce::StringArray presetsInDirection (const juce::StringArray& presetList, const juce::String& presetName, int direction)
{
    juce::StringArray presets;
    const int index = presetList.indexOf (presetName);
    if (direction < 0)
    {
        for (int i = index - 1; i >= 0; --i)
            presets.add (presetList[i]);
        return presets;
    }
    for (int i = index + 1; i < presetList.size(); ++i)
        presets.add (presetList[i]);
    return presets;
}

double tempoFromEntry (const juce::String& text)
{
    const auto number = text.upToFirstOccurrenceOf (" ", false, false).getDoubleValue();
    if (std::isnan (number))
        return minimumTempo;
    return juce::jlimit (minimumTempo, maximumTempo, number);
}

juce::String tempoReadoutText (double bpm) { return juce::String (juce::roundToInt (bpm)) + " BPM"; }

void KestV2AudioProcessorEditor::addPresetBar()
{
    for (juce::TextButton* button : { &previousPresetButton, &presetNameButton, &nextPresetButton, &saveButton,
                                      &saveAsButton, static_cast<juce::TextButton*> (&presetFolderButton) })
        addAndMakeVisible (*button);
    previousPresetButton.setTooltip ("Previous preset");
    nextPresetButton.setTooltip ("Next preset");
    previousPresetButton.onClick = [this] { stepPreset (-1); };
    nextPresetButton.onClick = [this] { stepPreset (+1); };
    presetLibrary.setNameButton (&presetNameButton);
    presetNameButton.onClick = [this] { togglePresetLibrary(); };
    saveButton.onClick = [this] { saveInPlaceOrAsk(); };
    saveAsButton.onClick = [this] { askForPresetName(); };
    presetFolderButton.onClick = [this] { openPresetFolder(); };
    addAndMakeVisible (presetNotice);
    presetSwitcher.showLoadNotice = [this] (const juce::String& text) { presetNotice.show (text); };

    tempoSlider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    tempoSlider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    tempoSlider.setNumDecimalPlacesToDisplay (0);
    tempoSlider.setTooltip ("Standalone tempo. Host tempo takes precedence when available.");
    addAndMakeVisible (tempoSlider);

    tempoLabel.setComponentID (tempoReadoutComponentId);
    tempoLabel.setEditable (true, true, false);
    tempoLabel.setJustificationType (juce::Justification::centred);
    tempoLabel.setTooltip ("Enter a tempo in BPM");
    tempoSlider.onValueChange = [this] { tempoLabel.setText (tempoReadoutText (tempoSlider.getValue()), juce::dontSendNotification); };
    tempoLabel.onTextChange = [this] { tempoEntered(); };
    // A field being typed into asks for the keys, also in a host's window; the host has them back afterwards.
    tempoLabel.onEditorShow = [this] {
        if (auto* field = tempoLabel.getCurrentTextEditor())
            takeKeysFromHost (*field);
    };
    tempoLabel.onEditorHide = [this] { giveKeysBackToHost (tempoLabel); };
    addAndMakeVisible (tempoLabel);
    tempoAttachment = makeTempoAttachment (parameters, tempoSlider);
    tempoLabel.setText (tempoReadoutText (tempoSlider.getValue()), juce::dontSendNotification);
}

void KestV2AudioProcessorEditor::updatePresetDisplay()
{
    auto& manager = kestProcessor.presetManager;
    displayedPresetName = presetSwitcher.displayedPresetName;
    presetModified = manager.hasUnsavedChanges();
    presetNameButton.setButtonText (presetDisplayName (displayedPresetName) + (presetModified ? " *" : ""));

    const auto neighbours = presetNeighbours (manager.getAllPresetNames(), displayedPresetName);
    previousPresetButton.setEnabled (neighbours.previousEnabled);
    nextPresetButton.setEnabled (neighbours.nextEnabled);
}

void KestV2AudioProcessorEditor::stepPreset (int direction)
{
    // Presets that cannot load are stepped over, so one broken file never stops the arrows.
    presetSwitcher.switchToFirstLoadable (presetsInDirection (kestProcessor.presetManager.getAllPresetNames(),
                                                              displayedPresetName, direction));
}

void KestV2AudioProcessorEditor::pollPresetBar()
{
    if (! presetRevisionPoll.tick ([this] { return feed.presetRevision(); }))
        return;

    // A host restore names its preset in the manager behind the editor's back; SAVE must write that one.
    const auto managerName = feed.presetName();
    const bool renamed = managerName != presetSwitcher.displayedPresetName;
    if (renamed)
        presetSwitcher.displayedPresetName = managerName;
    if (renamed || kestProcessor.presetManager.hasUnsavedChanges() != presetModified)
        updatePresetDisplay();
}

void KestV2AudioProcessorEditor::saveInPlaceOrAsk()
{
    auto& manager = kestProcessor.presetManager;
    if (! manager.canSaveInPlace (displayedPresetName))
    {
        saveAsButton.triggerClick();
        return;
    }
    const auto outcome = manager.savePreset (displayedPresetName);
    if (! outcome.saved())
        presetBarDialogs->showMessage (notSavedTitle, outcome.error, this);
    // A failed save leaves the reference as it was, so the mark stays.
    updatePresetDisplay();
}

void KestV2AudioProcessorEditor::askForPresetName()
{
    DialogRequest request;
    request.title = "Save Preset";
    request.message = "Enter a name. Use / to place the preset in a folder.";
    request.fieldName = "name";
    // Offered only when it can be saved under: never "Default", a factory preset or another protected one.
    if (kestProcessor.presetManager.canSaveInPlace (displayedPresetName))
        request.fieldText = displayedPresetName;
    request.buttons = { { "Save", 1, juce::KeyPress (juce::KeyPress::returnKey) },
                        { "Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey) } };

    juce::Component::SafePointer<KestV2AudioProcessorEditor> editor (this);
    presetBarDialogs->showDialog (request, this, [editor] (int result, const juce::String& typedName) {
        if (editor == nullptr || result != 1)
            return;
        // Blank names, refusals and replacing another preset are the switcher's save helper's business; it
        // refreshes the bar after every save.
        editor->presetSwitcher.saveAs (typedName, notSavedTitle, [] (bool) {});
    });
}

void KestV2AudioProcessorEditor::openPresetFolder()
{
    const auto folder = kestProcessor.presetManager.getPresetsFolder();
    if (folder == juce::File() || folder.createDirectory().failed() || ! folder.isDirectory())
    {
        showFolderRefusal (*presetBarDialogs, this);
        return;
    }
    juce::Component::SafePointer<KestV2AudioProcessorEditor> editor (this);
    folderOpener->open (folder, [editor] (bool opened) {
        if (editor != nullptr && ! opened)
            showFolderRefusal (*editor->presetBarDialogs, editor.getComponent());
    });
}

void KestV2AudioProcessorEditor::tempoEntered()
{
    tempoSlider.setValue (tempoFromEntry (tempoLabel.getText()), juce::sendNotificationSync);
    // An entry that leaves the value where it was changes nothing, so the read-out is put back in its form here.
    tempoLabel.setText (tempoReadoutText (tempoSlider.getValue()), juce::dontSendNotification);
}
} // namespace kest
