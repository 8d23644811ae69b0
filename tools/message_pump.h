#pragma once

#include <juce_events/juce_events.h>

// The framework's one-step dispatcher, public on every platform though only declared where modal loops exist
// (the project builds without them).
namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace kest
{
// Dispatches whatever the message queue holds for about this long: window-system events, async updates and
// timers. Tools and hosts without a running message loop step it with this.
inline void pumpMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, milliseconds);
    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}
} // namespace kest
