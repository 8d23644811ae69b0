// What the X server shows, for tests that must see the pixels a window left on the screen rather than a fresh
// paint. Kept apart from the harness: Xlib's headers define names (KeyPress, None) that collide with JUCE's.
#include "tests/ui/ui_harness.h"

#if defined(__linux__)
 #include <X11/Xlib.h>
 #include <X11/Xutil.h>
 #include <dlfcn.h>
#endif

namespace kest::test
{
juce::Image screenPixels (juce::Rectangle<int> screenArea)
{
#if defined(__linux__)
    // Xlib is reached the way JUCE reaches it, so the tests link nothing more.
    static void* const xlib = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (xlib == nullptr || screenArea.isEmpty())
        return {};
    const auto open = reinterpret_cast<Display* (*) (const char*)> (dlsym (xlib, "XOpenDisplay"));
    const auto close = reinterpret_cast<int (*) (Display*)> (dlsym (xlib, "XCloseDisplay"));
    const auto sync = reinterpret_cast<int (*) (Display*, Bool)> (dlsym (xlib, "XSync"));
    const auto getImage = reinterpret_cast<XImage* (*) (Display*, Drawable, int, int, unsigned, unsigned, unsigned long, int)> (
        dlsym (xlib, "XGetImage"));
    if (open == nullptr || close == nullptr || sync == nullptr || getImage == nullptr)
        return {};
    auto* display = open (nullptr);
    if (display == nullptr)
        return {};
    sync (display, False);
    const auto scale = juce::Desktop::getInstance().getGlobalScaleFactor();
    const auto area = (screenArea.toFloat() * scale).getSmallestIntegerContainer();
    juce::Image image;
    if (auto* picture = getImage (display, DefaultRootWindow (display), area.getX(), area.getY(), (unsigned) area.getWidth(),
                                  (unsigned) area.getHeight(), AllPlanes, ZPixmap))
    {
        image = juce::Image (juce::Image::ARGB, area.getWidth(), area.getHeight(), false);
        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
            {
                const auto pixel = XGetPixel (picture, x, y);
                image.setPixelAt (x, y, juce::Colour ((juce::uint8) ((pixel >> 16) & 0xff), (juce::uint8) ((pixel >> 8) & 0xff),
                                                      (juce::uint8) (pixel & 0xff)));
            }
        XDestroyImage (picture);
    }
    close (display);
    return image;
#else
    juce::ignoreUnused (screenArea);
    return {};
#endif
}
} // namespace kest::test
