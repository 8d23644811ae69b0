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
    // At rest the clock slows: once a second of ticks has drawn nothing, it ticks ten times a second, until a
    // tick or anything else draws again or the musician presses a key or the mouse. An editor at rest then wakes
    // its thread (in a host, the host's) a third as often; what starts in the engine alone, a note from a
    // controller, shows on its first frame up to a tenth of a second later, and from then on at full rate.
    static constexpr int restPeriodMs = 100;
    static constexpr int quietTicksBeforeRest = 30;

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

    // After a tick, given whether anything was drawn since the tick before: the period until the next one.
    int periodAfterTick (bool drew) noexcept;
    // Input that may set something moving: the next ticks come at full rate.
    void wake() noexcept { quietTicks = 0; }

    // Calls `onInput` for every press, drag, release and wheel turn on the component it listens to or its
    // children (for `wake`).
    class InputListener : public juce::MouseListener
    {
    public:
        explicit InputListener (std::function<void()> onInputToCall) : onInput (std::move (onInputToCall)) {}
        void mouseDown (const juce::MouseEvent&) override { onInput(); }
        void mouseDrag (const juce::MouseEvent&) override { onInput(); }
        void mouseUp (const juce::MouseEvent&) override { onInput(); }
        void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override { onInput(); }

    private:
        std::function<void()> onInput;
    };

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
    int quietTicks = 0;
};
} // namespace kest
