// The framework's X11 internals (its display connection and its loaded Xlib symbols) are reached through its
// own headers, which it only declares when asked to.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "clap/clap_x11.h"

namespace kest::clap
{
#if JUCE_LINUX || JUCE_BSD
namespace
{
// Xlib reports errors through one process-wide handler; while the trap is set, errors are counted, not fatal.
int trappedErrors = 0;

int countError (::Display*, XErrorEvent*)
{
    ++trappedErrors;
    return 0;
}
} // namespace

bool x11WindowExists (unsigned long window)
{
    if (window == 0)
        return false;

    auto* system = juce::XWindowSystem::getInstance();
    auto* display = system != nullptr ? system->getDisplay() : nullptr;
    if (display == nullptr)
        return false;

    auto* x = juce::X11Symbols::getInstance();
    const juce::XWindowSystemUtilities::ScopedXLock lock;

    // Errors already queued belong to someone else: deliver them to their handler before the trap is set.
    x->xSync (display, False);
    trappedErrors = 0;
    const auto previous = x->xSetErrorHandler (countError);

    XWindowAttributes attributes {};
    const auto status = x->xGetWindowAttributes (display, static_cast<::Window> (window), &attributes);
    x->xSync (display, False);

    x->xSetErrorHandler (previous);
    return status != 0 && trappedErrors == 0;
}

void closeX11Connection()
{
    juce::XWindowSystem::deleteInstance();
}
#else
bool x11WindowExists (unsigned long) { return false; }
void closeX11Connection() {}
#endif
} // namespace kest::clap
