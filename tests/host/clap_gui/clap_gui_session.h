#pragma once

#include "tests/host/clap_gui/host_window.h"
#include "tests/host/clap_host.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <utility>

// One CLAP plug-in with its window in a host window, as the GUI tests and benchmarks open it: a home folder of
// its own (so the editor reads the default skin), the host's window, the library, a host that drives the
// message loop with timer and descriptors, one initialised instance and its GUI extension.
namespace kest::test
{
inline constexpr double guiRate = 48000.0;
inline constexpr std::uint32_t guiBlock = 512;

// The screen these tests are written for: 1024 x 600 (tests/ui/small_screen.sh gives each run one).
bool onSmallScreen();

// Sets $HOME to a new empty folder for its lifetime, and removes the folder afterwards.
class TemporaryHome
{
public:
    TemporaryHome();
    ~TemporaryHome();
    TemporaryHome (const TemporaryHome&) = delete;
    TemporaryHome& operator= (const TemporaryHome&) = delete;

private:
    juce::File folder;
    juce::String previous;
};

struct GuiResizeHintsView
{
    bool horizontal = false, vertical = false, preserveAspect = false;
    double ratio = 0.0;
};

class GuiSession
{
public:
    GuiSession();
    ~GuiSession();

    // True when the library loaded, the instance initialised and the GUI extension is offered.
    bool start();
    // create, set_parent (the host window), show, then the host's loop for pumpMs.
    bool open (int pumpMs = 300);
    // Plays the host's main loop (descriptors and timers) for this long.
    void pump (int ms);

    std::pair<std::uint32_t, std::uint32_t> guiSize() const;
    GuiResizeHintsView resizeHints() const;

    // Declared in the order they are needed; the window outlives the plug-in that embeds into it.
    TemporaryHome home;
    HostWindow window { 1024, 600 };
    ClapModule module;
    TestHost host { true, true };
    std::unique_ptr<ClapInstance> instance;
    const clap::PluginGui* gui = nullptr;
};
} // namespace kest::test
