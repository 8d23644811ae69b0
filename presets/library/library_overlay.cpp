#include "presets/library/library_overlay.h"

namespace kest
{
namespace
{
bool isWithin (const juce::Component& outer, const juce::Component* inner)
{
    return inner != nullptr && (inner == &outer || outer.isParentOf (inner));
}
} // namespace

bool pressHidesLibrary (const juce::Component& editor, const juce::Component& panel, const juce::Component* nameButton,
                        const juce::MouseEvent& press)
{
    auto* pressed = press.eventComponent;
    if (! panel.isVisible() || ! isWithin (editor, pressed) || isWithin (panel, pressed)
        || (nameButton != nullptr && isWithin (*nameButton, pressed)))
        return false;
    // While a prompt is open the editor ignores presses; they reach us only because we listen globally.
    if (pressed->isCurrentlyBlockedByAnotherModalComponent())
        return false;
    const auto point = editor.getLocalPoint (pressed, press.position).roundToInt();
    const auto shown = panel.getBoundsInParent().toFloat(); // as displayed, through its transform
    return ! shown.contains (point.toFloat());
}

PresetLibraryOverlay::PresetLibraryOverlay (juce::Component& e, KestPresetManager& m, PresetSwitcher& s, DialogsFactory f)
    : editor (e), manager (m), switcher (s), makeDialogs (std::move (f))
{
}

PresetLibraryOverlay::~PresetLibraryOverlay()
{
    if (panel != nullptr)
    {
        juce::Desktop::getInstance().removeGlobalMouseListener (this);
        editor.removeChildComponent (panel.get());
    }
}

void PresetLibraryOverlay::toggle()
{
    if (panel == nullptr)
    {
        panel = std::make_unique<KestPresetLibraryPanel> (
            manager,
            [this] (const juce::String& path) {
                switcher.choosePresetFromLibrary (path);
                // A preset that did not load keeps no highlight: the row of the one still current shows again.
                if (panel != nullptr && ! switcher.isAsking() && manager.getCurrentPresetName() != path)
                    panel->selectCurrentPreset();
            },
            [&s = switcher] { s.syncPresetNameFromManager(); }, makeDialogs());
        panel->setAlwaysOnTop (true);
        panel->addKeyListener (this);
        editor.addChildComponent (*panel);
        juce::Desktop::getInstance().addGlobalMouseListener (this);
        if (nameButton != nullptr)
            place (nameButton->getBounds());
    }
    panel->setVisible (! panel->isVisible());
    if (panel->isVisible())
        panel->toFront (true);
}

void PresetLibraryOverlay::place (juce::Rectangle<int> nameButtonBounds)
{
    if (panel != nullptr)
        panel->setBounds (nameButtonBounds.getX(), nameButtonBounds.getBottom() + 6, KestPresetLibraryPanel::canvasWidth,
                          KestPresetLibraryPanel::canvasHeight);
}

void PresetLibraryOverlay::mouseDown (const juce::MouseEvent& press)
{
    if (panel != nullptr && pressHidesLibrary (editor, *panel, nameButton.getComponent(), press))
        panel->setVisible (false);
}

// Escape reaches here from the panel and its lists, which have no use for it.
bool PresetLibraryOverlay::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    if (key != juce::KeyPress::escapeKey || ! isShowing())
        return false;
    panel->setVisible (false);
    return true;
}
} // namespace kest
