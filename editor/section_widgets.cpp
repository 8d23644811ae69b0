/*
 * Runs each editor pass over the registered widgets in insertion order: placing, showing,
 * recolouring, relayout and collecting framed ones; section lookups come from the caller as
 * functions.
 */
#include "editor/section_widgets.h"

namespace kest
{
void SectionWidgets::place (const std::function<juce::Rectangle<int> (const juce::String&)>& sectionBounds) const
{
    for (const auto& widget : widgets)
        widget.component->setBounds (widget.place ? widget.place() : sectionBounds (widget.section));
}

void SectionWidgets::updateVisibility (const std::function<bool (const juce::String&)>& isSectionVisible) const
{
    for (const auto& widget : widgets)
        widget.component->setVisible (isSectionVisible (widget.section));
}

void SectionWidgets::recolour (const ThemePalette& palette) const
{
    for (const auto& widget : widgets)
        if (widget.accent != nullptr)
            applyThemeColours (*widget.component, palette.*widget.accent);
}

void SectionWidgets::relayout() const
{
    for (const auto& widget : widgets)
        if (widget.relayout)
            widget.relayout();
}

std::vector<const juce::Component*> SectionWidgets::visibleFramed() const
{
    std::vector<const juce::Component*> framed;
    // Reads the component's current visibility, so it reflects the last updateVisibility pass.
    for (const auto& widget : widgets)
        if (widget.framed && widget.component->isVisible())
            framed.push_back (widget.component);
    return framed;
}
} // namespace kest
