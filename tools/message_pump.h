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

// Runs the message loop as a host's own loop does, asleep until something arrives, for about this long, and
// returns how many times it woke to do something. What a window costs at rest is measured under this loop: a
// polling one wakes a thousand times a second by itself.
inline int runMessagesAsleepBetween (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, milliseconds);
    // Something to wake the loop at the end, should nothing else.
    juce::Timer::callAfterDelay (juce::jmax (0, milliseconds), [] {});
    int wakeUps = 0;
    while (juce::Time::getMillisecondCounter() < end)
        if (juce::dispatchNextMessageOnSystemQueue (false))
            ++wakeUps;
    return wakeUps;
}
} // namespace kest
