/*
 * Runs the test session that loads a CLAP plug-in, gives it a private HOME and an X11 host window,
 * and embeds its editor there. start must succeed before open, guiSize or resizeHints, since those
 * use instance and gui without checking them. pump drives the host's run loop in 2 ms steps.
 */
#include "tests/host/clap_gui/clap_gui_session.h"

#include "tests/support/temporary_folder.h"
#include "tools/bare_x_server.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace kest::test
{
bool onSmallScreen()
{
    // Only an exact match counts, so any other size makes the small-screen tests skip.
    return HostWindow::screenSize() == juce::Point<int> (1024, 600);
}

TemporaryHome::TemporaryHome() : folder (makeUniqueTemporaryFolder ("kest-clap-gui-home-"))
{
    if (const char* home = std::getenv ("HOME"))
        previous = home;
    // If the folder could not be made, HOME is left as it was.
    if (folder.isDirectory())
        setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
}

TemporaryHome::~TemporaryHome()
{
    if (previous.isNotEmpty())
        setenv ("HOME", previous.toRawUTF8(), 1);
    if (folder.isDirectory())
        folder.deleteRecursively();
}

GuiSession::GuiSession()
{
    // Before the plug-in's framework first opens the display (at its first editor).
    static const bool atomsInterned = (internWindowManagerAtoms(), true);
    (void) atomsInterned;
}

GuiSession::~GuiSession()
{
    // The editor is destroyed while the instance still holds the plug-in pointer it needs.
    if (gui != nullptr && instance != nullptr && instance->plugin != nullptr)
        gui->destroy (instance->plugin);
    instance.reset();
}

bool GuiSession::start()
{
    if (! window.valid() || ! module.loaded())
        return false;
    instance = std::make_unique<ClapInstance> (module, host);
    if (! instance->ok())
        return false;
    gui = instance->extension<clap::PluginGui> (clap::extGui);
    return gui != nullptr;
}

bool GuiSession::open (int pumpMs)
{
    const auto* p = instance->plugin;
    clap::Window parent { clap::windowApiX11, {} };
    parent.x11 = window.id();
    if (! gui->create (p, clap::windowApiX11, false) || ! gui->setParent (p, &parent) || ! gui->show (p))
        return false;
    pump (pumpMs);
    return true;
}

void GuiSession::pump (int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (ms);
    // The do-while runs the loop at least once, even for a zero or negative ms.
    do
    {
        host.runLoopOnce();
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    } while (std::chrono::steady_clock::now() < end);
}

std::pair<std::uint32_t, std::uint32_t> GuiSession::guiSize() const
{
    std::uint32_t width = 0, height = 0;
    // A refused query gives { 0, 0 }, which never equals a real editor size in the tests.
    if (! gui->getSize (instance->plugin, &width, &height))
        return { 0, 0 };
    return { width, height };
}

GuiResizeHintsView GuiSession::resizeHints() const
{
    clap::GuiResizeHints hints {};
    if (! gui->getResizeHints (instance->plugin, &hints))
        return {};
    GuiResizeHintsView view;
    view.horizontal = hints.canResizeHorizontally;
    view.vertical = hints.canResizeVertically;
    view.preserveAspect = hints.preserveAspectRatio;
    // For example, 1176 by 1096 gives a ratio of about 1.073; a zero height gives 0 instead of
    // dividing by zero.
    view.ratio = hints.aspectRatioHeight > 0 ? (double) hints.aspectRatioWidth / hints.aspectRatioHeight : 0.0;
    return view;
}
} // namespace kest::test
