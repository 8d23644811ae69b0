#include "editor/editor_tick.h"

namespace kest
{
void EditorTick::add (juce::Component& widget, int divider, std::function<void()> step)
{
    listeners.push_back ({ &widget, juce::jmax (1, divider), std::move (step), 0 });
}

void EditorTick::fanOut()
{
    for (auto& listener : listeners)
    {
        if (! isOnScreen (*listener.widget))
        {
            listener.ticksToWait = 0;
            continue;
        }
        if (listener.ticksToWait > 0)
        {
            --listener.ticksToWait;
            continue;
        }
        listener.ticksToWait = listener.divider - 1;
        listener.step();
    }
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
} // namespace kest
