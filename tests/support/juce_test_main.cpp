#include "tools/bare_x_server.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <csignal>

// JUCE objects (parameter trees, timers, plug-in hosting) expect a message manager on the main thread.
int main (int argc, char** argv)
{
#if defined(SIGPIPE)
    // As in a DAW: a write into a closed pipe or socket (the display connection, an event pipe of a plug-in
    // being torn down) returns an error instead of ending the whole test process.
    std::signal (SIGPIPE, SIG_IGN);
#endif
    // Host tests open plug-in windows on a bare Xvfb.
    kest::internWindowManagerAtoms();
    kest::ignoreXErrorsAsAHostDoes();
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
