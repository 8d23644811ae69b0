#include "editor/keyboard_focus_on_show.h"

#include "platform/window_system_keys.h"

namespace kest
{
KeyboardFocusOnShow::KeyboardFocusOnShow (juce::Component& componentToFocus)
    : juce::ComponentMovementWatcher (&componentToFocus), target (componentToFocus)
{
    juce::Desktop::getInstance().addFocusChangeListener (this);
    takeIfShowing();
}

KeyboardFocusOnShow::~KeyboardFocusOnShow()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
}

void KeyboardFocusOnShow::takeIfShowing()
{
    // In a host's window the host keeps the keys until the user asks for them (see the editor), or until the
    // host gives the window the system's focus itself.
    if (sitsInHostWindow (target))
    {
        if (auto* peer = target.getPeer(); peer != nullptr && peer->isFocused() && target.isShowing())
            takeKeysFromHost (target);
        else
            leaveKeysToHost (target);
        return;
    }
    // A modal dialog keeps the keys while it is up.
    if (! target.isShowing() || target.isCurrentlyBlockedByAnotherModalComponent())
        return;
    if (! target.hasKeyboardFocus (true))
        target.grabKeyboardFocus();
}

void KeyboardFocusOnShow::focusLeftComponent()
{
    globalFocusChanged (juce::Component::getCurrentlyFocusedComponent());
}

// The window gained the system's focus and gave it to itself (it does so whenever no component of it had the
// focus before), or to a control of the window around the component (the standalone's Options button, which the
// window hands the focus back to when a dialog it opened closes): the component takes it over, within a window
// that already has the system's focus. A text field keeps what it was given, and a focus gone nowhere stays
// there: the program has lost the system's focus, and taking it back would steal it.
void KeyboardFocusOnShow::globalFocusChanged (juce::Component* focused)
{
    // While a dialog of ours is up, the focus is looked at again once it has gone: a closing dialog hands the focus
    // back while it is still modal, or leaves it nowhere in a window the system focuses a moment later, and then
    // nothing else tells the component that the keys are free.
    if (target.isCurrentlyBlockedByAnotherModalComponent())
    {
        looksAfterDialog = 50;
        startTimer (20);
    }
    if (focused == nullptr || focused == &target || target.isParentOf (focused))
        return;
    const bool aroundTarget = focused->isParentOf (&target)
                              || (focused->getTopLevelComponent() == target.getTopLevelComponent()
                                  && dynamic_cast<juce::TextInputTarget*> (focused) == nullptr);
    if (aroundTarget)
        takeIfShowing();
}

void KeyboardFocusOnShow::timerCallback()
{
    if (target.isCurrentlyBlockedByAnotherModalComponent())
        return;
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (focused != nullptr)
    {
        stopTimer();
        globalFocusChanged (focused);
        return;
    }
    // Nowhere: taken over only once the system has given the window the focus, never from another program.
    if (auto* peer = target.getPeer(); peer != nullptr && peer->isFocused())
    {
        stopTimer();
        takeIfShowing();
    }
    else if (--looksAfterDialog <= 0)
        stopTimer();
}
} // namespace kest
