#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace kest
{
// The editor's one clock, shared out among the widgets that follow the engine and the parameters (the panels,
// the output monitor, the waveform previews). Each widget steps on every n-th tick of its own choosing, and
// only while it is on screen: a panel of a view not shown, or of a window the host has hidden, does no work.
// A widget that comes into view steps on the very next tick rather than waiting for its turn, so nothing it
// shows is older than one tick. Whoever owns it runs `fanOut` from a timer: the editor from its own, a test
// or tool that shows a widget on its own by hand or from a timer of its own. Message thread only.
class EditorTick
{
public:
    // 30 ticks a second: what moves with the sound (the scope, playheads, a running phase) looks as smooth on
    // these small displays at 30 frames a second as at 60, for half the painting and half the wake-ups.
    static constexpr int periodMs = 33;
    // The divider of what moves with the sound: every tick.
    static constexpr int movingDivider = 1;

    // `root` holds every widget added (the editor, or a window's content); while it is off screen a tick looks at
    // it alone.
    explicit EditorTick (const juce::Component& rootComponent) noexcept : root (rootComponent) {}

    // Steps `widget`, a descendant of the root, every `divider`-th tick (at least every tick) while it is on
    // screen. The widget must outlive this tick, or at least its last `fanOut`.
    void add (juce::Component& widget, int divider, std::function<void()> step);

    // A widget that names its own rate (`tickDivider`) and step (`tick()`).
    template <typename Widget>
    void add (Widget& widget)
    {
        add (widget, Widget::tickDivider, [&widget] { widget.tick(); });
    }

    // One tick: steps every widget that is on screen and whose turn it is.
    void fanOut();

private:
    // Visible, as every parent is, up to a window on the desktop. Unlike Component::isShowing this does not ask
    // the window system whether the window is minimised: on X11 that is a round trip to the server per call,
    // too dear for every tick.
    static bool isOnScreen (const juce::Component& component) noexcept;
    // Visible, as every parent is up to the root.
    bool isShownInRoot (const juce::Component& widget) const noexcept;

    struct Listener
    {
        juce::Component* widget = nullptr;
        int divider = 1;
        std::function<void()> step;
        int ticksToWait = 0; // 0: steps at the next tick it is on screen
    };
    const juce::Component& root;
    std::vector<Listener> listeners;
    bool rootWasOffScreen = true;
};
} // namespace kest
