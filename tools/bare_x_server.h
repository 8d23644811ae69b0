#pragma once

#include <cstdlib>
#include <initializer_list>

#if defined(__linux__)
 #include <dlfcn.h>
#endif

namespace kest
{
// On an X server with no window manager (Xvfb in tests and screenshot runs) nobody has interned the ICCCM
// atoms yet. JUCE 7 looks them up without creating them when it first opens the display, and then queries a
// window's WM_STATE with atom None: the server answers BadAtom, and outside a JUCE application the default
// error handler ends the process. Interning them first, before JUCE starts, gives JUCE real atoms. A server
// with a window manager already has them; without a display this does nothing. Xlib is loaded the way JUCE
// loads it, so nothing links against it.
inline void internWindowManagerAtoms()
{
#if defined(__linux__)
    const char* display = std::getenv ("DISPLAY");
    if (display == nullptr || *display == '\0')
        return;
    void* xlib = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (xlib == nullptr)
        return;
    using OpenDisplay = void* (*) (const char*);
    using CloseDisplay = int (*) (void*);
    using InternAtom = unsigned long (*) (void*, const char*, int);
    const auto open = reinterpret_cast<OpenDisplay> (dlsym (xlib, "XOpenDisplay"));
    const auto close = reinterpret_cast<CloseDisplay> (dlsym (xlib, "XCloseDisplay"));
    const auto intern = reinterpret_cast<InternAtom> (dlsym (xlib, "XInternAtom"));
    if (open == nullptr || close == nullptr || intern == nullptr)
        return;

    // The connection stays open for the life of the process: a server whose last client leaves resets itself,
    // and the atoms would go with it before JUCE connects. It is closed at exit, like every connection we open.
    struct Connection
    {
        void* display;
        CloseDisplay close;
        ~Connection()
        {
            if (display != nullptr)
                close (display);
        }
    };
    static Connection connection { open (nullptr), close };
    if (connection.display != nullptr)
        for (const char* name : { "WM_STATE", "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE" })
            intern (connection.display, name, 0);
#endif
}

// A window of ours can go away between JUCE asking which window has the keys and asking for that window's parent
// (a dialog closing). The server then answers BadWindow, which JUCE's own applications and every host's toolkit
// shrug off with an error handler of their own; a process with none (a test, a tool) is ended by Xlib's default
// handler. Installing the same kind of handler makes such a process behave as the standalone and a host do.
inline void ignoreXErrorsAsAHostDoes()
{
#if defined(__linux__)
    void* xlib = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (xlib == nullptr)
        return;
    using Handler = int (*) (void*, void*);
    using SetErrorHandler = Handler (*) (Handler);
    const auto setHandler = reinterpret_cast<SetErrorHandler> (dlsym (xlib, "XSetErrorHandler"));
    if (setHandler != nullptr)
        setHandler ([] (void*, void*) { return 0; });
#endif
}
} // namespace kest
