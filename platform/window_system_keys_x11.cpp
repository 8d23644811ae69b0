// JUCE's X11 declarations (the display it opened, its lock) come in with its GUI module's header.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "platform/window_system_keys.h"

#if JUCE_LINUX || JUCE_BSD

#include <dlfcn.h>

namespace kest
{
namespace
{
// Xlib's XKB calls, from the Xlib JUCE has loaded: nothing links against it, as in JUCE.
struct Xkb
{
    using SetDetectable = Bool (*) (::Display*, Bool, Bool*);
    using GetDetectable = Bool (*) (::Display*, Bool*);
    using KeysymToKeycode = KeyCode (*) (::Display*, KeySym);
    using KeycodeToKeysym = KeySym (*) (::Display*, KeyCode, int, int);

    SetDetectable setDetectableAutoRepeat = nullptr;
    GetDetectable getDetectableAutoRepeat = nullptr;
    KeysymToKeycode keysymToKeycode = nullptr;
    KeycodeToKeysym keycodeToKeysym = nullptr;

    // First asked once JUCE has a display, so its Xlib is loaded by then.
    static const Xkb& get()
    {
        static const Xkb xkb;
        return xkb;
    }

private:
    Xkb()
    {
        // Only an Xlib already in the process: without one JUCE has no display, and there is nothing to ask.
        void* xlib = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
        if (xlib == nullptr)
            return;
        setDetectableAutoRepeat = reinterpret_cast<SetDetectable> (dlsym (xlib, "XkbSetDetectableAutoRepeat"));
        getDetectableAutoRepeat = reinterpret_cast<GetDetectable> (dlsym (xlib, "XkbGetDetectableAutoRepeat"));
        keysymToKeycode = reinterpret_cast<KeysymToKeycode> (dlsym (xlib, "XKeysymToKeycode"));
        keycodeToKeysym = reinterpret_cast<KeycodeToKeysym> (dlsym (xlib, "XkbKeycodeToKeysym"));
    }
};

// The connection JUCE's windows receive their events on; null before JUCE has opened one.
::Display* juceDisplay()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    return windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
}

// X keysyms hold Latin-1 as the character itself and the rest of Unicode above 0x01000000.
KeySym keysymOf (juce::juce_wchar character)
{
    return character < 0x100 ? (KeySym) character : (KeySym) (0x01000000u | (juce::uint32) character);
}

juce::juce_wchar characterOf (KeySym keysym)
{
    if (keysym >= 0x20 && keysym < 0x100)
        return (juce::juce_wchar) keysym;
    if ((keysym & 0xff000000u) == 0x01000000u)
        return (juce::juce_wchar) (keysym & 0x00ffffffu);
    return 0;
}

// Without detectable auto-repeat X sends a release before every repeated press, and JUCE tells the two apart
// only when the press has already arrived; a press still on its way reads as the key going up.
bool detectableAutoRepeat (bool turnOn)
{
    auto* display = juceDisplay();
    if (display == nullptr)
        return false;
    const auto& xkb = Xkb::get();
    if (xkb.setDetectableAutoRepeat == nullptr || xkb.getDetectableAutoRepeat == nullptr)
        return false;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    Bool supported = False;
    const Bool on = turnOn ? xkb.setDetectableAutoRepeat (display, True, &supported)
                           : xkb.getDetectableAutoRepeat (display, &supported);
    return on == True && supported == True;
}
} // namespace

bool reportKeyRepeatsAsPressesOnly()
{
    return detectableAutoRepeat (true);
}

bool keyRepeatsAreReportedAsPressesOnly()
{
    return detectableAutoRepeat (false);
}

juce::juce_wchar unmodifiedKeyCharacter (juce::juce_wchar character)
{
    auto* display = juceDisplay();
    if (display == nullptr)
        return character;
    const auto& xkb = Xkb::get();
    if (xkb.keysymToKeycode == nullptr || xkb.keycodeToKeysym == nullptr || character < 0x20)
        return character;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    const KeyCode key = xkb.keysymToKeycode (display, keysymOf (character));
    if (key == 0)
        return character;
    // The first group's first level: the key with no modifier, in the layout JUCE reads keys with.
    const auto unmodified = characterOf (xkb.keycodeToKeysym (display, key, 0, 0));
    return unmodified != 0 ? unmodified : character;
}
} // namespace kest

#else

namespace kest
{
bool reportKeyRepeatsAsPressesOnly() { return false; }
bool keyRepeatsAreReportedAsPressesOnly() { return false; }
juce::juce_wchar unmodifiedKeyCharacter (juce::juce_wchar character) { return character; }
} // namespace kest

#endif
