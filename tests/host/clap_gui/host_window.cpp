/*
 * Holds one Xlib connection and one mapped top-level window on it, so a plug-in editor can embed
 * by id and be inspected. The display is kept as void* and cast back by asDisplay, which keeps
 * Xlib out of the header. The constructor creates, maps and syncs the window, and the other
 * methods read geometry, the child tree, focus and pixels from the server.
 */
#include "tests/host/clap_gui/host_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>

namespace kest::test
{
namespace
{
::Display* asDisplay (void* d) { return static_cast<::Display*> (d); }
} // namespace

HostWindow::HostWindow (int width, int height)
{
    auto* d = XOpenDisplay (nullptr);
    // Without a display, display stays null and window 0, so valid() is false and the destructor
    // does nothing.
    if (d == nullptr)
        return;
    display = d;

    const auto screen = DefaultScreen (d);
    XSetWindowAttributes attributes {};
    attributes.background_pixel = BlackPixel (d, screen);
    attributes.event_mask = StructureNotifyMask;
    window = XCreateWindow (d, RootWindow (d, screen), 0, 0, (unsigned) width, (unsigned) height, 0, CopyFromParent,
                            InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &attributes);
    XStoreName (d, window, "Kest test host");
    XMapWindow (d, window);
    // Waits until the server has created and mapped the window, so another connection can use its
    // id as soon as the constructor returns.
    XSync (d, False);
}

HostWindow::~HostWindow()
{
    if (display == nullptr)
        return;
    if (window != 0)
        XDestroyWindow (asDisplay (display), window);
    XCloseDisplay (asDisplay (display));
}

void HostWindow::resize (int width, int height)
{
    XResizeWindow (asDisplay (display), window, (unsigned) width, (unsigned) height);
    XSync (asDisplay (display), False);
}

WindowInfo HostWindow::infoOf (unsigned long id) const
{
    WindowInfo result;
    XWindowAttributes attributes {};
    // A failed lookup, such as an id the server no longer knows, returns the default WindowInfo
    // with id 0 and viewable false.
    if (display == nullptr || XGetWindowAttributes (asDisplay (display), id, &attributes) == 0)
        return result;
    result.id = id;
    result.x = attributes.x;
    result.y = attributes.y;
    result.width = attributes.width;
    result.height = attributes.height;
    result.viewable = attributes.map_state == IsViewable;
    return result;
}

std::vector<WindowInfo> HostWindow::children() const
{
    std::vector<WindowInfo> result;
    if (display == nullptr)
        return result;

    // Waits for this connection's queued requests to be processed, so the tree read next reflects
    // them.
    XSync (asDisplay (display), False);
    ::Window root = 0, parent = 0, *list = nullptr;
    unsigned count = 0;
    if (XQueryTree (asDisplay (display), window, &root, &parent, &list, &count) != 0)
    {
        for (unsigned i = 0; i < count; ++i)
            result.push_back (infoOf (list[i]));
        if (list != nullptr)
            XFree (list);
    }
    return result;
}

bool HostWindow::holdsFocus (unsigned long id) const
{
    auto* d = asDisplay (display);
    ::Window focused = 0;
    int revert = 0;
    XGetInputFocus (d, &focused, &revert);
    // Walk up from the focused window: the embedded window or any window inside it counts.
    while (focused != 0 && focused != PointerRoot)
    {
        if (focused == id)
            return true;
        ::Window root = 0, parent = 0, *list = nullptr;
        unsigned count = 0;
        // Only the parent is needed, so the child list is freed unread; a failed query ends the
        // walk with false.
        if (XQueryTree (d, focused, &root, &parent, &list, &count) == 0)
            return false;
        if (list != nullptr)
            XFree (list);
        // A parent equal to the root means the walk reached a top-level window without meeting id.
        // Example: focus on G inside editor E inside this window, asked for E, visits G, then E,
        // and matches.
        if (parent == root)
            return false;
        focused = parent;
    }
    return false;
}

juce::Image HostWindow::capture() const
{
    const auto size = info();
    if (size.width <= 0 || size.height <= 0)
        return {};

    auto* picture = XGetImage (asDisplay (display), window, 0, 0, (unsigned) size.width, (unsigned) size.height, AllPlanes, ZPixmap);
    if (picture == nullptr)
        return {};

    juce::Image image (juce::Image::ARGB, size.width, size.height, false);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
        {
            const auto pixel = XGetPixel (picture, x, y);
            // Red, green and blue are taken from bits 16 to 23, 8 to 15 and 0 to 7 of each pixel;
            // a Colour built from three bytes is opaque.
            image.setPixelAt (x, y, juce::Colour ((juce::uint8) ((pixel >> 16) & 0xff), (juce::uint8) ((pixel >> 8) & 0xff),
                                                  (juce::uint8) (pixel & 0xff)));
        }
    XDestroyImage (picture);
    return image;
}

unsigned long HostWindow::unknownWindowId() const
{
    auto* d = asDisplay (display);
    // A 1 x 1 child made only to get a fresh id and destroyed at once; the sync makes sure the
    // destroy has reached the server before the id is returned.
    const auto gone = XCreateSimpleWindow (d, window, 0, 0, 1, 1, 0, 0, 0);
    XDestroyWindow (d, gone);
    XSync (d, False);
    return gone;
}

juce::Point<int> HostWindow::screenSize()
{
    auto* d = XOpenDisplay (nullptr);
    if (d == nullptr)
        return {};
    const juce::Point<int> size { DisplayWidth (d, DefaultScreen (d)), DisplayHeight (d, DefaultScreen (d)) };
    XCloseDisplay (d);
    return size;
}

std::string writeCapture (const juce::Image& image, const std::string& name)
{
    const auto folder = juce::File (KEST_TEST_OUTPUT_DIR);
    folder.createDirectory();
    const auto file = folder.getChildFile (name + ".png");
    // Any earlier capture is deleted first, since juce::FileOutputStream writes after the end of
    // an existing file.
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (out.openedOk())
        juce::PNGImageFormat().writeImageToStream (image, out);
    return file.getFullPathName().toStdString();
}

bool xdotool (const std::string& arguments)
{
    return std::system (("xdotool " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}
} // namespace kest::test
