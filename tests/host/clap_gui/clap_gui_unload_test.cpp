#include "tests/host/clap_gui/clap_gui_session.h"
#include "tests/host/clap_gui/slow_update_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <chrono>
#include <thread>

namespace kest::test
{
namespace
{
std::multiset<std::string> threadSet()
{
    const auto names = threadNames();
    return { names.begin(), names.end() };
}

// Threads come and go a moment after they are asked to: read the set once it has settled on the expected one.
std::multiset<std::string> settledThreadSet (const std::multiset<std::string>& expected)
{
    auto now = threadSet();
    for (int i = 0; i < 200 && now != expected; ++i)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
        now = threadSet();
    }
    return now;
}

// One round as a DAW closes a project: the window opened and closed, the plug-in destroyed, the entry's deinit,
// dlclose at once, and the process runs on. A thread of ours still running would now run unmapped code.
void openCloseAndUnload (HostWindow& window)
{
    ClapModule module;
    ASSERT_TRUE (module.loaded());
    {
        TestHost host (true, true);
        ClapInstance synth (module, host);
        ASSERT_TRUE (synth.ok());
        ASSERT_TRUE (synth.activate (guiRate, guiBlock));
        const auto* gui = synth.extension<clap::PluginGui> (clap::extGui);
        ASSERT_NE (gui, nullptr);

        clap::Window parent { clap::windowApiX11, {} };
        parent.x11 = window.id();
        ASSERT_TRUE (gui->create (synth.plugin, clap::windowApiX11, false));
        ASSERT_TRUE (gui->setParent (synth.plugin, &parent));
        ASSERT_TRUE (gui->show (synth.plugin));
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (150);
        while (std::chrono::steady_clock::now() < end)
        {
            host.runLoopOnce();
            synth.process (guiBlock);
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        gui->destroy (synth.plugin);
        synth.destroy();
        EXPECT_TRUE (host.fds.empty());
        EXPECT_TRUE (host.timers.empty());
    }
    module.unload();
    EXPECT_FALSE (ClapModule::isMapped());
}

TEST (ClapGuiUnloadOnSmallScreen, TwentyRoundsOfOpenCloseAndDlcloseLeaveNoThreadBehind)
{
    if (! onSmallScreen())
        GTEST_SKIP() << "needs a 1024 x 600 screen of its own (run through tests/ui/small_screen.sh)";

    const TemporaryHome home;
    HostWindow window (1024, 600);
    ASSERT_TRUE (window.valid());

    // The update check (one request per loaded library, joined when its last instance goes) is the thread most
    // likely to outlive the library. Its server answers only after each round has unloaded. Until the check
    // is built nothing asks it; then the plug-in is pointed at updateServer.url() here, and every round
    // unloads with a request waiting.
    const SlowUpdateServer updateServer (3000, R"({"version":"99.0.0"})");
    ASSERT_TRUE (updateServer.listening());
    const auto threadsBefore = threadSet(); // the server's thread is the test's, and stays

    for (int round = 0; round < 20; ++round)
    {
        SCOPED_TRACE (round);
        openCloseAndUnload (window);
        EXPECT_EQ (settledThreadSet (threadsBefore), threadsBefore) << "a thread of the plug-in outlived it";
        std::this_thread::sleep_for (std::chrono::seconds (1));
        if (HasFatalFailure())
            return;
    }
    EXPECT_EQ (threadSet(), threadsBefore);
}
} // namespace
} // namespace kest::test
