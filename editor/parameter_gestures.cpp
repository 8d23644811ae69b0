/*
 * Tracks which parameters a drag has begun a change gesture on, keyed by the parameter object.
 * Calling begin again for the same parameter does nothing, and endAll ends each open gesture once.
 */
#include "editor/parameter_gestures.h"

#include <algorithm>

namespace kest
{
bool OpenGestures::begin (const juce::String& id)
{
    auto* parameter = parameters.getParameter (id);
    if (parameter == nullptr)
        return false;
    if (std::find (open.begin(), open.end(), parameter) == open.end())
    {
        open.push_back (parameter);
        parameter->beginChangeGesture();
    }
    return true;
}

bool OpenGestures::isOpen (const juce::String& id) const
{
    const auto* parameter = parameters.getParameter (id);
    return parameter != nullptr && std::find (open.begin(), open.end(), parameter) != open.end();
}

void OpenGestures::endAll()
{
    // The list is emptied before any gesture ends, so a callback that re-enters finds no gesture
    // still recorded.
    const auto ending = std::move (open);
    open.clear();
    for (auto* parameter : ending)
        parameter->endChangeGesture();
}
} // namespace kest
