#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kest
{
// The bubble a tooltip shows in: drawn by the look and feel, as the framework's own tooltips are.
class TooltipBubble : public juce::Component
{
public:
    TooltipBubble();

    void show (const juce::String& tip, juce::Point<int> mouseInParent);
    void hide();
    const juce::String& getTip() const noexcept { return tip; }

    void paint (juce::Graphics&) override;

private:
    juce::String tip;
};

// The editor's tooltips, driven by the mouse's own events. The framework's tooltip window asks the window system
// where the mouse is about 18 times a second for as long as it exists, whether or not the mouse moves: an editor
// at rest, or four of them in a host, would pay those wake-ups and round trips for nothing. Here a tip's delay is
// timed from the last move, and nothing runs while the mouse is still or elsewhere.
class HoverTooltips : private juce::MouseListener, private juce::Timer
{
public:
    explicit HoverTooltips (juce::Component& owner);
    ~HoverTooltips() override;

    bool isWaiting() const noexcept { return isTimerRunning(); }

    // How long the mouse rests on a control before its tip shows, as the framework's tooltips wait.
    static constexpr int delayMs = 700;
    // Moving on to another control within this long of a tip shows that control's tip at once.
    static constexpr juce::uint32 followOnMs = 500;

private:
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void timerCallback() override;

    void pointerAt (const juce::MouseEvent&);
    // A press or a wheel turn puts the tip away until the mouse moves on.
    void dismiss (const juce::MouseEvent&);
    juce::String tipUnderMouse (juce::Component*& component) const;
    void hide();

    juce::Component& owner;
    TooltipBubble bubble;
    juce::Component::SafePointer<juce::Component> shownFor;
    juce::Point<int> lastMouse;
    juce::uint32 lastHideTime = 0;
    bool dismissed = false; // by `dismiss`, until the mouse moves on
};
} // namespace kest
