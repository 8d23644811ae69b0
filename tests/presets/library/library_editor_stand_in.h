#pragma once

#include "presets/library/library_overlay.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kest::test
{
// An editor as far as the overlay needs one: a window-sized component with a preset name button that toggles.
struct EditorStandIn : juce::Component
{
    EditorStandIn (KestPresetManager& manager, PresetLibraryOverlay::DialogsFactory dialogs)
        : switcher (manager, *this), overlay (*this, manager, switcher, std::move (dialogs))
    {
        nameButton.onClick = [this] { overlay.toggle(); };
        addAndMakeVisible (nameButton);
        addAndMakeVisible (otherControl);
        overlay.setNameButton (&nameButton);
        setSize (900, 600);
    }

    void resized() override
    {
        nameButton.setBounds (40, 10, 160, 24);
        otherControl.setBounds (700, 500, 100, 40);
        overlay.place (nameButton.getBounds());
    }

    juce::TextButton nameButton { "Default" }, otherControl { "other" };
    PresetSwitcher switcher;
    PresetLibraryOverlay overlay;
};

} // namespace kest::test
