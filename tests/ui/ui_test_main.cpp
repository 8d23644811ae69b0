#include "tests/support/temporary_folder.h"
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
    const auto home = kest::test::makeUniqueTemporaryFolder ("kest_ui_home_");
    if (home == juce::File())
        return 2;
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    kest::internWindowManagerAtoms();
    kest::ignoreXErrorsAsAHostDoes();
    ::testing::InitGoogleTest (&argc, argv);
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }
    home.deleteRecursively();
    return result;
}
