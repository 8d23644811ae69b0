/*
 * Shows the tooltip of whichever TooltipClient lies under the pointer inside the owner, in a
 * bubble that is a child of the owner rather than a separate window. HoverTooltips listens deeply
 * to the owner's mouse events. A first tip waits delayMs on the timer; while a tip is showing, or
 * within followOnMs of one hiding, the next appears at once. A click or wheel turn dismisses tips
 * until the pointer really moves. hide() stops the timer, stamps lastHideTime for the follow-on
 * window and forgets shownFor.
 */
#include "editor/hover_tooltips.h"

namespace kest
{
TooltipBubble::TooltipBubble()
{
    setAlwaysOnTop (true);
    setOpaque (true);
    // Clicks pass through to the control underneath; tipUnderMouse ignores the bubble too.
    setInterceptsMouseClicks (false, false);
    setAccessible (false);
}

void TooltipBubble::show (const juce::String& newTip, juce::Point<int> mouseInParent)
{
    if (tip != newTip)
    {
        tip = newTip;
        repaint();
    }
    const auto* parent = getParentComponent();
    // The look-and-feel places the bubble within the parent's area; with no parent it uses the
    // bubble's own bounds.
    setBounds (getLookAndFeel().getTooltipBounds (tip, mouseInParent, parent != nullptr ? parent->getLocalBounds() : getBounds()));
    setVisible (true);
    toFront (false);
}

void TooltipBubble::hide()
{
    tip.clear();
    setVisible (false);
}

void TooltipBubble::paint (juce::Graphics& g)
{
    getLookAndFeel().drawTooltip (g, tip, getWidth(), getHeight());
}

HoverTooltips::HoverTooltips (juce::Component& o) : owner (o)
{
    owner.addChildComponent (bubble);
    owner.addMouseListener (this, true);
}

HoverTooltips::~HoverTooltips()
{
    owner.removeMouseListener (this);
    owner.removeChildComponent (&bubble);
}

void HoverTooltips::mouseEnter (const juce::MouseEvent& event) { pointerAt (event); }

void HoverTooltips::mouseMove (const juce::MouseEvent& event)
{
    // The framework also sends moves where the pointer stayed (a control changed under it): those are no move on.
    if (event.getEventRelativeTo (&owner).getPosition() != lastMouse)
        dismissed = false;
    pointerAt (event);
}

void HoverTooltips::pointerAt (const juce::MouseEvent& event)
{
    lastMouse = event.getEventRelativeTo (&owner).getPosition();
    if (dismissed)
        return;
    juce::Component* component = nullptr;
    const auto tip = tipUnderMouse (component);
    // Same control and same text: returning here keeps the bubble and does not restart the timer.
    if (bubble.isVisible() && component == shownFor.getComponent() && tip == bubble.getTip())
        return;
    // Worked out before hide(), which makes the bubble invisible and moves lastHideTime.
    const bool following = bubble.isVisible() || juce::Time::getApproximateMillisecondCounter() < lastHideTime + followOnMs;
    hide();
    if (tip.isEmpty())
        return;
    if (following)
    {
        bubble.show (tip, lastMouse);
        shownFor = component;
    }
    else
        startTimer (delayMs);
}

void HoverTooltips::mouseExit (const juce::MouseEvent&)
{
    // The exit from one control comes before the entry into the next: only a pointer that has left the whole
    // editor puts the tip away here.
    if (! owner.isMouseOver (true))
        hide();
}

void HoverTooltips::mouseDown (const juce::MouseEvent& event) { dismiss (event); }

void HoverTooltips::mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails&) { dismiss (event); }

void HoverTooltips::dismiss (const juce::MouseEvent& event)
{
    lastMouse = event.getEventRelativeTo (&owner).getPosition();
    dismissed = true;
    hide();
}

void HoverTooltips::timerCallback()
{
    stopTimer();
    juce::Component* component = nullptr;
    const auto tip = tipUnderMouse (component);
    if (tip.isEmpty() || dismissed)
        return;
    bubble.show (tip, lastMouse);
    shownFor = component;
}

juce::String HoverTooltips::tipUnderMouse (juce::Component*& component) const
{
    component = juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse();
    // No tip while a mouse button is held, for the bubble itself, outside the owner, or under a
    // modal component.
    if (component == nullptr || component == &bubble || ! (component == &owner || owner.isParentOf (component))
        || juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown() || component->isCurrentlyBlockedByAnotherModalComponent())
        return {};
    if (auto* client = dynamic_cast<juce::TooltipClient*> (component))
        return client->getTooltip();
    return {};
}

void HoverTooltips::hide()
{
    stopTimer();
    // Only hiding a visible bubble opens the follow-on window.
    if (bubble.isVisible())
        lastHideTime = juce::Time::getApproximateMillisecondCounter();
    bubble.hide();
    shownFor = nullptr;
}
} // namespace kest
