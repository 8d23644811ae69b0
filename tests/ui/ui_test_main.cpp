#include "tools/bare_x_server.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include <unistd.h>

// Editor tests run with a home folder of their own, made fresh for each run: the skin file and every other
// per-user file the editor writes lands there, never in the developer's or the CI user's settings. JUCE takes
// the application-data folder from HOME (it does not read XDG_CONFIG_HOME), so HOME is set before JUCE starts.
int main (int argc, char** argv)
{
#if defined(SIGPIPE)
    std::signal (SIGPIPE, SIG_IGN);
#endif
    const char* tmp = std::getenv ("TMPDIR");
    std::string home = std::string (tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kest_ui_home_XXXXXX";
    if (mkdtemp (home.data()) == nullptr)
        return 2;
    setenv ("HOME", home.c_str(), 1);

    kest::internWindowManagerAtoms();
    ::testing::InitGoogleTest (&argc, argv);
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }
    juce::File (home).deleteRecursively();
    return result;
}
