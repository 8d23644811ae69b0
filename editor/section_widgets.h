#pragma once

#include "editor/theme_palette.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace kest
{
// A component the editor shows as part of one of its sections: a section panel, the cross-FM grid, the output
// monitor, a waveform preview. Placement, visibility, recolouring and the frames the editor draws all read
// this one entry, so a widget that joins the editor is named once.
struct SectionWidget
{
    juce::Component* component = nullptr;
    juce::String section;                             // decides visibility; also the rectangle, unless `place` is set
    juce::Colour ThemePalette::*accent = nullptr;     // the colour a theme change gives the widget and everything in it
    bool framed = false;                              // the editor draws a frame around it while it is visible
    std::function<juce::Rectangle<int>()> place;      // canvas rectangle when it is not the section's own
    std::function<void()> relayout;                   // runs after a change of view (a panel re-reads the skin)
};

class SectionWidgets
{
public:
    void add (SectionWidget widget) { widgets.push_back (std::move (widget)); }
    const std::vector<SectionWidget>& all() const noexcept { return widgets; }

    // Gives every widget its canvas rectangle: its own placement, else its section's rectangle.
    void place (const std::function<juce::Rectangle<int> (const juce::String& section)>& sectionBounds) const;
    void updateVisibility (const std::function<bool (const juce::String& section)>& isSectionVisible) const;
    void recolour (const ThemePalette& palette) const;
    void relayout() const;

    // The widgets the editor frames, among those visible now.
    std::vector<const juce::Component*> visibleFramed() const;

private:
    std::vector<SectionWidget> widgets;
};
} // namespace kest
