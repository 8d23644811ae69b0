#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace kest
{
// The editor's tooltips, there while the mouse is over the editor. A tooltip window polls the mouse about 18
// times a second for as long as it exists, wherever the mouse is; in a host the mouse spends most of its time
// elsewhere, and an editor at rest would pay those wake-ups for nothing. The window is made when the mouse
// enters the editor or any part of it and let go once the mouse has left.
class HoverTooltips : private juce::MouseListener, private juce::AsyncUpdater
{
public:
    explicit HoverTooltips (juce::Component& owner);
    ~HoverTooltips() override;

private:
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    // Let go after the event that left is done with: the window listens to the same events.
    void handleAsyncUpdate() override;

    juce::Component& owner;
    std::unique_ptr<juce::TooltipWindow> window;
};
} // namespace kest
