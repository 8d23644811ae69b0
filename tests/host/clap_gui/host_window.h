#pragma once

#include <juce_graphics/juce_graphics.h>

#include <string>
#include <vector>

// A DAW's window that a plug-in's editor embeds into: a top-level X11 window on the test's display, on a
// connection of the test's own. Everything here is plain Xlib.
namespace kest::test
{
struct WindowInfo
{
    unsigned long id = 0;
    int x = 0, y = 0, width = 0, height = 0;
    bool viewable = false;
};

class HostWindow
{
public:
    HostWindow (int width, int height);
    ~HostWindow();
    HostWindow (const HostWindow&) = delete;
    HostWindow& operator= (const HostWindow&) = delete;

    bool valid() const noexcept { return window != 0; }
    unsigned long id() const noexcept { return window; }

    void resize (int width, int height);
    WindowInfo info() const { return infoOf (window); }
    // The windows directly inside this one (an embedded editor is one of them).
    std::vector<WindowInfo> children() const;
    WindowInfo infoOf (unsigned long id) const;

    // True when the keyboard focus is on this window or one inside it.
    bool holdsFocus (unsigned long id) const;

    // What the window shows now, its children included, in 32-bit ARGB.
    juce::Image capture() const;

    // An id the server does not know (a window made and destroyed again).
    unsigned long unknownWindowId() const;

    // The screen's size in pixels, or 0 x 0 without a display.
    static juce::Point<int> screenSize();

private:
    void* display = nullptr;
    unsigned long window = 0;
};

// Writes the image as a PNG file under the build's test output folder and returns its path.
std::string writeCapture (const juce::Image& image, const std::string& name);

// Runs xdotool with these arguments; true when it succeeded.
bool xdotool (const std::string& arguments);
} // namespace kest::test
