#pragma once

#include "presets/library/preset_library_panel.h"
#include "presets/library/preset_switcher.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kest
{
// Whether a press hides the open library: only a press on the editor's own components, outside the panel as
// it is displayed, and not on the name button (which toggles the panel itself). Presses in menus and prompts
// belong to other windows and keep it open, and so do presses a modal prompt blocks.
bool pressHidesLibrary (const juce::Component& editor, const juce::Component& panel, const juce::Component* nameButton,
                        const juce::MouseEvent& press);

// The editor's side of the library overlay: makes the panel on first use, shows and hides it, places it below
// the preset name button and hides it on a press elsewhere in the editor or on Escape. The editor owns one for
// its lifetime.
class PresetLibraryOverlay : private juce::MouseListener, private juce::KeyListener
{
public:
    using DialogsFactory = std::function<std::unique_ptr<Dialogs>()>;

    PresetLibraryOverlay (juce::Component& editor, KestPresetManager& manager, PresetSwitcher& switcher,
                          DialogsFactory makeDialogs = createWindowDialogs);
    ~PresetLibraryOverlay() override;

    // The button whose click calls toggle(); presses on it never hide the panel.
    void setNameButton (juce::Component* button) { nameButton = button; }

    // Creates the panel on the first call, then shows or hides it; a shown panel comes to the front.
    void toggle();

    // Below the name button: its left edge, 6 below its bottom, 600 x 380. Nothing before the panel exists.
    void place (juce::Rectangle<int> nameButtonBounds);

    KestPresetLibraryPanel* getPanel() const noexcept { return panel.get(); }
    bool isShowing() const noexcept { return panel != nullptr && panel->isVisible(); }

private:
    void mouseDown (const juce::MouseEvent& press) override;
    bool keyPressed (const juce::KeyPress& key, juce::Component*) override;

    juce::Component& editor;
    KestPresetManager& manager;
    PresetSwitcher& switcher;
    DialogsFactory makeDialogs;
    juce::Component::SafePointer<juce::Component> nameButton;
    std::unique_ptr<KestPresetLibraryPanel> panel;
};
} // namespace kest
