#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kest
{
// Gives a component the keyboard focus once it is on screen, and back whenever its window takes the focus for
// itself. Hosts and the standalone build their editor before they show it (the standalone's "Reset to default
// state" builds a new one into the window already shown), and only a showing component can take the focus;
// then, when the window system focuses the window, JUCE hands the focus to the window itself, or back to the
// control of the window that had it last (a button beside the component that opened a dialog). Focus that goes
// anywhere else (a text field, another window or program, a control inside the component) was sent there and
// stays.
class KeyboardFocusOnShow : private juce::ComponentMovementWatcher, private juce::FocusChangeListener, private juce::Timer
{
public:
    explicit KeyboardFocusOnShow (juce::Component& componentToFocus);
    ~KeyboardFocusOnShow() override;

    // For the component's focusLost. The window taking the focus from it for itself is undone there and then:
    // the focus listener hears of it only later, and a key typed meanwhile would go to the window.
    void focusLeftComponent();

private:
    using juce::ComponentMovementWatcher::componentMovedOrResized;
    using juce::ComponentMovementWatcher::componentVisibilityChanged;
    void componentMovedOrResized (bool, bool) override {}
    void componentPeerChanged() override { takeIfShowing(); }
    void componentVisibilityChanged() override { takeIfShowing(); }
    void globalFocusChanged (juce::Component* focused) override;
    void timerCallback() override;

    void takeIfShowing();

    juce::Component& target;
    int looksAfterDialog = 0;
};
} // namespace kest
