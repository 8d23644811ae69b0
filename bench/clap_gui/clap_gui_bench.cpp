// The editor window's costs inside a CLAP host's main loop, on a 1024 x 600 Xvfb screen
// (bash tests/ui/small_screen.sh build/kest_clap_gui_bench). Targets: an idle descriptor or timer callback with
// the window open at most 20 us each; create + set_parent + show to the first painted frame at most 300 ms.
#include "tests/host/clap_gui/clap_gui_session.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

namespace kest::test
{
namespace
{
// A session with the window open and its first frames painted and handled.
struct OpenWindow : GuiSession
{
    bool ready = false;
    int displayFd = -1;

    OpenWindow()
    {
        if (! start())
            return;
        const auto before = host.fds;
        if (! open (300))
            return;
        for (const auto fd : host.fds)
            if (before.count (fd) == 0)
                displayFd = fd;
        ready = displayFd >= 0;
    }
};

void idleDisplayDescriptorWithTheWindowOpen (benchmark::State& state)
{
    OpenWindow session;
    if (! session.ready)
    {
        state.SkipWithError ("no window");
        return;
    }
    const auto* fdSupport = session.instance->extension<clap::PluginPosixFdSupport> (clap::extPosixFdSupport);
    for (auto _ : state)
        fdSupport->onFd (session.instance->plugin, session.displayFd, clap::posixFdRead);
}
BENCHMARK (idleDisplayDescriptorWithTheWindowOpen)->Unit (benchmark::kMicrosecond);

void idleTimerWithTheWindowOpen (benchmark::State& state)
{
    OpenWindow session;
    if (! session.ready || session.host.timers.empty())
    {
        state.SkipWithError ("no window");
        return;
    }
    const auto* timerSupport = session.instance->extension<clap::PluginTimerSupport> (clap::extTimerSupport);
    const auto timer = session.host.timers.begin()->first;
    for (auto _ : state)
        timerSupport->onTimer (session.instance->plugin, timer);
}
BENCHMARK (idleTimerWithTheWindowOpen)->Unit (benchmark::kMicrosecond);

// From create to the first frame the host's window shows: a probe pixel inside the editor turns from the host's
// black to the editor's background.
void openToFirstPaint (benchmark::State& state)
{
    GuiSession session;
    if (! session.start())
    {
        state.SkipWithError ("no plug-in");
        return;
    }
    const auto* p = session.instance->plugin;
    clap::Window parent { clap::windowApiX11, {} };
    parent.x11 = session.window.id();

    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        session.gui->create (p, clap::windowApiX11, false);
        session.gui->setParent (p, &parent);
        session.gui->show (p);
        bool painted = false;
        while (! painted && std::chrono::steady_clock::now() - start < std::chrono::seconds (5))
        {
            session.host.runLoopOnce();
            const auto picture = session.window.capture();
            painted = picture.isValid() && picture.getPixelAt (2, 300) != juce::Colours::black;
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime (took.count());
        if (! painted)
            state.SkipWithError ("never painted");

        session.gui->destroy (p);
        session.pump (20);
    }
}
BENCHMARK (openToFirstPaint)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (10);
} // namespace
} // namespace kest::test
