// JUCE's X11 declarations (the display it opened, its lock) come in with its GUI module's header.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "platform/window_system_keys.h"

#if JUCE_LINUX || JUCE_BSD

#include <dlfcn.h>

#include <map>
#include <utility>
#include <vector>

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

// ---- A plug-in's window inside a host's window ----
} // namespace kest

// Defined by the patched X11 window (cmake/JuceWindowing.cmake).
namespace juce
{
bool juce_isWindowInHostWindow (ComponentPeer&);
void juce_setWindowInHostWindowTakesKeys (ComponentPeer&, bool);
} // namespace juce

namespace kest
{
namespace
{
// Where the host had the system's keyboard focus before a window of ours took it, by our window.
std::map<::Window, ::Window>& hostFocusWindows()
{
    static std::map<::Window, ::Window> windows;
    return windows;
}

::Window nativeWindowOf (juce::ComponentPeer& peer)
{
    return (::Window) reinterpret_cast<juce::pointer_sized_uint> (peer.getNativeHandle());
}

// The X key symbol of a key as JUCE reports it: the typed character, or one of the keys without one.
KeySym keysymOfKey (const juce::KeyPress& key)
{
    const std::pair<int, KeySym> special[] {
        { juce::KeyPress::spaceKey, XK_space },   { juce::KeyPress::escapeKey, XK_Escape },
        { juce::KeyPress::returnKey, XK_Return }, { juce::KeyPress::tabKey, XK_Tab },
        { juce::KeyPress::deleteKey, XK_Delete }, { juce::KeyPress::backspaceKey, XK_BackSpace },
        { juce::KeyPress::leftKey, XK_Left },     { juce::KeyPress::rightKey, XK_Right },
        { juce::KeyPress::upKey, XK_Up },         { juce::KeyPress::downKey, XK_Down },
        { juce::KeyPress::homeKey, XK_Home },     { juce::KeyPress::endKey, XK_End },
        { juce::KeyPress::pageUpKey, XK_Page_Up }, { juce::KeyPress::pageDownKey, XK_Page_Down },
    };
    for (const auto& [code, keysym] : special)
        if (key.getKeyCode() == code)
            return keysym;
    const int code = key.getKeyCode();
    if (code >= juce::KeyPress::F1Key && code <= juce::KeyPress::F12Key)
        return (KeySym) (XK_F1 + (code - juce::KeyPress::F1Key));
    // Letters come as their upper-case code; with Shift up the key's symbol is the lower-case letter.
    const auto character = (juce::juce_wchar) (code >= 'A' && code <= 'Z' && ! key.getModifiers().isShiftDown() ? code - 'A' + 'a' : code);
    return keysymOf (character);
}

// The press and release of the key, sent to the host's window as the X server would have delivered them, inside
// presses and releases of the modifiers held: a host that follows the modifier keys themselves (JUCE's does)
// sees them held, and one that reads each event's modifier state finds them there.
void sendKeyTo (::Display* display, ::Window window, const juce::KeyPress& key)
{
    auto* x = juce::X11Symbols::getInstance();
    XEvent event {};
    event.xkey.display = display;
    event.xkey.window = window;
    event.xkey.root = x->xDefaultRootWindow (display);
    event.xkey.subwindow = None;
    event.xkey.time = CurrentTime;
    event.xkey.same_screen = True;
    // X's KeyPress and KeyRelease event types; JUCE's headers take back the macro names for its own class.
    constexpr int keyPressEvent = 2, keyReleaseEvent = 3;
    const auto send = [&] (KeySym keysym, int type, unsigned int state)
    {
        event.xkey.keycode = x->xKeysymToKeycode (display, keysym);
        event.xkey.type = type;
        event.xkey.state = state;
        if (event.xkey.keycode != 0)
            x->xSendEvent (display, window, True, type == keyPressEvent ? KeyPressMask : KeyReleaseMask, &event);
    };

    const auto modifiers = key.getModifiers();
    std::vector<std::pair<KeySym, unsigned int>> held;
    if (modifiers.isShiftDown())
        held.emplace_back (XK_Shift_L, ShiftMask);
    if (modifiers.isCtrlDown())
        held.emplace_back (XK_Control_L, ControlMask);
    if (modifiers.isAltDown())
        held.emplace_back (XK_Alt_L, Mod1Mask);

    unsigned int state = 0;
    for (const auto& [keysym, mask] : held)
    {
        send (keysym, keyPressEvent, state);
        state |= mask;
    }
    send (keysymOfKey (key), keyPressEvent, state);
    send (keysymOfKey (key), keyReleaseEvent, state);
    for (auto it = held.rbegin(); it != held.rend(); ++it)
    {
        state &= ~it->second;
        send (it->first, keyReleaseEvent, state | it->second);
    }
}

// Whether the window hears key events. One inside a host's window that does not is passed over by them: a key
// typed while the pointer lies over it goes to the host's window around it, as if the plug-in were not there.
void hearKeys (::Display* display, ::Window window, bool hear)
{
    auto* x = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    XWindowAttributes attributes {};
    if (x->xGetWindowAttributes (display, window, &attributes) == 0)
        return;
    const long keys = KeyPressMask | KeyReleaseMask;
    const long mask = hear ? (attributes.your_event_mask | keys) : (attributes.your_event_mask & ~keys);
    if (mask != attributes.your_event_mask)
        x->xSelectInput (display, window, mask);
}
} // namespace

void leaveKeysToHost (juce::Component& component)
{
    if (sitsInHostWindow (component))
        hearKeys (juceDisplay(), nativeWindowOf (*component.getPeer()), false);
}

bool sitsInHostWindow (juce::Component& component)
{
    auto* peer = component.getPeer();
    return peer != nullptr && juceDisplay() != nullptr && juce::juce_isWindowInHostWindow (*peer);
}

void takeKeysFromHost (juce::Component& component)
{
    auto* peer = component.getPeer();
    auto* display = juceDisplay();
    if (peer == nullptr || display == nullptr || ! juce::juce_isWindowInHostWindow (*peer))
    {
        component.grabKeyboardFocus();
        return;
    }
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        ::Window focused = 0;
        int revert = 0;
        juce::X11Symbols::getInstance()->xGetInputFocus (display, &focused, &revert);
        const auto ours = nativeWindowOf (*peer);
        if (focused != ours && focused != None && focused != PointerRoot)
            hostFocusWindows()[ours] = focused;
    }
    hearKeys (display, nativeWindowOf (*peer), true);
    juce::juce_setWindowInHostWindowTakesKeys (*peer, true);
    component.grabKeyboardFocus();
    juce::juce_setWindowInHostWindowTakesKeys (*peer, false);
}

namespace
{
// Where the host had the focus before the component's window took it; null where it did not take it.
::Window hostFocusFor (juce::Component& component)
{
    auto* peer = component.getPeer();
    if (peer == nullptr)
        return 0;
    const auto found = hostFocusWindows().find (nativeWindowOf (*peer));
    return found != hostFocusWindows().end() ? found->second : 0;
}
} // namespace

void giveKeysBackToHost (juce::Component& component)
{
    auto* display = juceDisplay();
    const auto host = hostFocusFor (component);
    if (display == nullptr || host == 0)
        return;
    // Kept: a host may hand the focus straight back to the window it embeds (JUCE's own host does), and keys the
    // plug-in has no use for then still reach it.
    juce::XWindowSystemUtilities::ScopedXLock lock;
    juce::X11Symbols::getInstance()->xSetInputFocus (display, host, RevertToParent, CurrentTime);
    hearKeys (display, nativeWindowOf (*component.getPeer()), false);
    juce::X11Symbols::getInstance()->xFlush (display);
}

bool passKeyToHost (juce::Component& component, const juce::KeyPress& key)
{
    auto* display = juceDisplay();
    const auto host = hostFocusFor (component);
    if (display == nullptr || host == 0)
        return false;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    sendKeyTo (display, host, key);
    juce::X11Symbols::getInstance()->xFlush (display);
    return true;
}
} // namespace kest

#else

namespace kest
{
bool reportKeyRepeatsAsPressesOnly() { return false; }
bool keyRepeatsAreReportedAsPressesOnly() { return false; }
bool sitsInHostWindow (juce::Component&) { return false; }
void takeKeysFromHost (juce::Component& component) { component.grabKeyboardFocus(); }
void giveKeysBackToHost (juce::Component&) {}
void leaveKeysToHost (juce::Component&) {}
bool passKeyToHost (juce::Component&, const juce::KeyPress&) { return false; }
juce::juce_wchar unmodifiedKeyCharacter (juce::juce_wchar character) { return character; }
} // namespace kest

#endif
