#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kest
{
// Repaints what a moving part (a playhead, a running phase) covered and what it covers now. Where the two lie
// together, as from one frame to the next they mostly do, they are asked for as the one area around both: asked
// for apart, the window paints their pieces one by one, each a pass through the whole component tree.
inline void repaintMovedArea (juce::Component& component, juce::Rectangle<int> was, juce::Rectangle<int> is)
{
    const auto both = was.getUnion (is);
    if (was.isEmpty() || is.isEmpty() || (juce::int64) both.getWidth() * both.getHeight()
                                             <= (juce::int64) was.getWidth() * was.getHeight() + (juce::int64) is.getWidth() * is.getHeight())
    {
        component.repaint (was.isEmpty() ? is : is.isEmpty() ? was : both);
        return;
    }
    component.repaint (was);
    component.repaint (is);
}
} // namespace kest
