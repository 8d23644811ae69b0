// Where the editor puts what it owns: the canvas of the current view, shown whole and centred through one
// transform that every child carries, and the rectangles of the top bar and the section widgets on it.
#include "editor/plugin_editor.h"
#include "editor/preset_bar.h"
#include "editor/widgets/filter_mode_selector.h"

namespace kest
{
// The returned callable captures this editor, so it must not be used after the editor is gone.
// Each call hands the id and the caller's fallback on to the skin.
ControlLookup KestV2AudioProcessorEditor::skinLookup() const
{
    return [this] (const juce::String& id, juce::Rectangle<int> fallback) { return skin.getControlBounds (id, fallback); };
}

juce::Rectangle<int> KestV2AudioProcessorEditor::getCanvasBounds() const
{
    // The built-in bounds for the current view are the fallback. The compact and full views read
    // separate skin entries, so toggling compactView changes the canvas and with it the transform.
    const auto fallback = defaultCanvasBounds (compactView);
    return compactView ? skin.getCompactCanvasBounds (fallback) : skin.getCanvasBounds (fallback);
}

juce::Rectangle<int> KestV2AudioProcessorEditor::getSectionBounds (const juce::String& name) const
{
    // In the compact view a section's bounds depend on the current tab as well as on its name.
    if (compactView)
        return skin.getCompactSectionBounds (compactTab, name, defaultCompactSectionBounds (name, compactTab));
    return skin.getSectionBounds (name, defaultSectionBounds (name));
}

juce::Rectangle<int> KestV2AudioProcessorEditor::getOscillatorModuleBounds (int index) const
{
    // Module rectangles come from section bounds, so they follow the view and tab as
    // getSectionBounds does. The oscillators also depend on the pm section's rectangle.
    return oscillatorModuleBounds (index, getSectionBounds ("oscillators"), getSectionBounds ("pm"), skinLookup());
}

juce::Rectangle<int> KestV2AudioProcessorEditor::getFilterModuleBounds (int index) const
{
    return filterModuleBounds (index, getSectionBounds ("filters"), skinLookup());
}

juce::Rectangle<int> KestV2AudioProcessorEditor::getPmMatrixBounds() const
{
    return pmMatrixBounds (getSectionBounds ("pm"), skinLookup());
}

juce::Rectangle<int> KestV2AudioProcessorEditor::getControlBoundsInModule (const juce::String& id, juce::Rectangle<int> module) const
{
    const auto lookup = skinLookup();
    // controlBounds gives the control's rectangle relative to a module of that width. placePlain
    // then shifts it by the module's top-left corner into canvas units.
    return placePlain (module.getPosition(), controlBounds (id, module.getWidth(), lookup));
}

bool KestV2AudioProcessorEditor::isSectionVisible (const juce::String& name) const
{
    return kest::isSectionVisible (name, compactView, compactTab);
}

void KestV2AudioProcessorEditor::updateContentTransform()
{
    // Because the canvas or the size changed, the cached backdrop was drawn under the old
    // transform. Marking it invalid makes the next paint rebuild it.
    content = contentTransformFor (getCanvasBounds(), getWidth(), getHeight());
    backdropValid = false;
    const auto transform = content.affine();
    // The resize corner and the tooltip live in editor pixels, and the filter-mode selectors are placed in
    // them (their pop-up menus measure the box on screen); everything else is laid out in canvas units.
    for (auto* child : getChildren())
    {
        const bool inEditorPixels = dynamic_cast<juce::ResizableCornerComponent*> (child) != nullptr
                                 || dynamic_cast<TooltipBubble*> (child) != nullptr
                                 || dynamic_cast<KestFilterModeSelector*> (child) != nullptr;
        child->setTransform (inEditorPixels ? juce::AffineTransform() : transform);
    }
}

void KestV2AudioProcessorEditor::resized()
{
    // This runs first so that existing children carry the new transform before they are placed.
    updateContentTransform();

    const int canvasWidth = getCanvasBounds().getWidth();
    const std::pair<TopBarItem, juce::Component*> topBar[] {
        { TopBarItem::previousPreset, &previousPresetButton },
        { TopBarItem::presetName, &presetNameButton },
        { TopBarItem::nextPreset, &nextPresetButton },
        { TopBarItem::save, &saveButton },
        { TopBarItem::saveAs, &saveAsButton },
        { TopBarItem::presetFolder, &presetFolderButton },
        { TopBarItem::tempoSlider, &tempoSlider },
        { TopBarItem::tempoLabel, &tempoLabel },
        { TopBarItem::themeBox, &themeBox },
        { TopBarItem::updateButton, &updateButton },
        { TopBarItem::compactButton, &compactButton },
        { TopBarItem::synthTab, &synthTabButton },
        { TopBarItem::modArpTab, &modArpTabButton },
        { TopBarItem::presetNotice, &presetNotice },
    };
    // Items are placed in canvas units from the canvas width alone, whatever the editor's actual
    // size.
    for (const auto& [item, component] : topBar)
        component->setBounds (topBarBounds (item, canvasWidth, compactView));
    // This must follow the loop, because the library is placed against the name button's new
    // bounds.
    presetLibrary.place (presetNameButton.getBounds());
    tempoLabel.setText (tempoReadoutText (tempoSlider.getValue()), juce::dontSendNotification);

    // Each widget gets its section's rectangle through getSectionBounds, so it follows the current
    // view and tab.
    sectionWidgets.place ([this] (const juce::String& section) { return getSectionBounds (section); });
    synthesisControls.place (synthesisLayout());
    updateVisibility();
    synthesisControls.bringFiltersToFront();

    // Children added since the first pass (a panel or an overlay made on demand) get the transform too.
    updateContentTransform();
}

void KestV2AudioProcessorEditor::updateVisibility()
{
    // The tab buttons appear only in the compact view. Section and synthesis-control visibility
    // then follow the view and tab together.
    synthTabButton.setVisible (compactView);
    modArpTabButton.setVisible (compactView);
    sectionWidgets.updateVisibility ([this] (const juce::String& section) { return isSectionVisible (section); });
    synthesisControls.updateVisibility (isSynthesisTabShown (compactView, compactTab));
}

SynthesisLayout KestV2AudioProcessorEditor::synthesisLayout() const
{
    const auto lookup = skinLookup();
    // The layout holds the oscillator and filter modules, the effects output area and the shared
    // lookup. It also holds a callable that passes canvas rectangles through scaleCanvasRect. Both
    // callables capture this editor.
    return { { getOscillatorModuleBounds (0), getOscillatorModuleBounds (1), getOscillatorModuleBounds (2), getOscillatorModuleBounds (3) },
             { getFilterModuleBounds (0), getFilterModuleBounds (1) },
             outputArea (getSectionBounds ("effects"), lookup),
             lookup,
             [this] (juce::Rectangle<int> canvasRect) { return scaleCanvasRect (canvasRect); } };
}
} // namespace kest
