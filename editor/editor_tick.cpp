/*
 * Runs registered widget steps from one repeating tick and chooses the tick's period. fanOut calls
 * each step on every divider-th tick, but only while the root is on screen and the widget is
 * visible inside it. A hidden widget, or a root that was off screen, has its wait reset, so its
 * step runs on the first tick it shows again. periodAfterTick slows the tick once enough ticks
 * pass without drawing.
 */
#include "editor/editor_tick.h"

namespace kest
{
void EditorTick::add (juce::Component& widget, int divider, std::function<void()> step)
{
    listeners.push_back ({ &widget, juce::jmax (1, divider), std::move (step), 0 });
}

void EditorTick::fanOut()
{
    if (! isOnScreen (root))
    {
        rootWasOffScreen = true;
        return;
    }
    for (auto& listener : listeners)
    {
        const bool shown = isShownInRoot (*listener.widget);
        if (rootWasOffScreen || ! shown)
            listener.ticksToWait = 0;
        if (! shown)
            continue;
        if (listener.ticksToWait > 0)
        {
            --listener.ticksToWait;
            continue;
        }
        // With divider 3 the wait becomes 2, so the step runs on ticks 1, 4 and 7.
        listener.ticksToWait = listener.divider - 1;
        listener.step();
    }
    rootWasOffScreen = false;
}

int EditorTick::periodAfterTick (bool drew) noexcept
{
    // The count stops at the limit, so a long idle spell cannot overflow it.
    quietTicks = drew ? 0 : juce::jmin (quietTicks + 1, quietTicksBeforeRest);
    return quietTicks >= quietTicksBeforeRest ? restPeriodMs : periodMs;
}

bool EditorTick::isOnScreen (const juce::Component& component) noexcept
{
    for (const auto* c = &component;; c = c->getParentComponent())
    {
        if (! c->isVisible())
            return false;
        if (c->getParentComponent() == nullptr)
            return c->isOnDesktop();
    }
}

bool EditorTick::isShownInRoot (const juce::Component& widget) const noexcept
{
    for (const auto* c = &widget; c != &root; c = c->getParentComponent())
        if (c == nullptr || ! c->isVisible())
            return false;
    return true;
}
} // namespace kest
