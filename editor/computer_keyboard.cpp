#include "editor/computer_keyboard.h"

#include "platform/window_system_keys.h"

#include <utility>

namespace kest
{
std::map<int, int> buildComputerKeyMap()
{
    std::map<int, int> keys;
    int note = 60;
    for (const char key : { 'Q', '2', 'W', '3', 'E', 'R', '5', 'T', '6', 'Y', '7', 'U' })
        keys[key] = note++;
    return keys;
}

namespace
{
int upperCaseLetter (int code) noexcept
{
    return (code >= 'a' && code <= 'z') ? code - 'a' + 'A' : code;
}
} // namespace

bool ComputerKeyboard::isKeyDownOnDisplay (int keyCode)
{
    // Without a display the window system has nothing to ask, and asking would crash.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        return false;
    return juce::KeyPress::isKeyCurrentlyDown (keyCode);
}

ComputerKeyboard::ComputerKeyboard (juce::MidiKeyboardState& state, KeyDownQuery query, UnmodifiedKeyQuery unmodified)
    : keyboardState (state), isKeyDown (std::move (query)),
      unmodifiedKey (unmodified != nullptr ? std::move (unmodified) : UnmodifiedKeyQuery (unmodifiedKeyCharacter))
{
}

int ComputerKeyboard::keyCodeOf (const juce::KeyPress& key) const
{
    const int code = upperCaseLetter (key.getKeyCode());
    // The typed character first: on layouts whose digits need Shift it already is the mapped one.
    if (computerKeyMap.count (code) > 0 || code < ' ' || code > 0xffff)
        return code;
    return upperCaseLetter ((int) unmodifiedKey ((juce::juce_wchar) code));
}

ComputerKeyboard::~ComputerKeyboard()
{
    releaseAll();
}

bool ComputerKeyboard::keyPressed (const juce::KeyPress& key)
{
    // Asked at the first key, when the window system surely has this program's windows: from then on a held
    // key's repeats come as presses only, which the held set ignores.
    if (! std::exchange (keyRepeatsAsked, true))
        reportKeyRepeatsAsPressesOnly();
    const int code = keyCodeOf (key);
    const auto mapped = computerKeyMap.find (code);
    if (mapped == computerKeyMap.end())
        return false;
    if (heldComputerKeys.insert (code).second)
        keyboardState.noteOn (midiChannel, mapped->second, velocity);
    return true;
}

bool ComputerKeyboard::keyStateChanged()
{
    for (auto held = heldComputerKeys.begin(); held != heldComputerKeys.end();)
    {
        const int code = *held++;
        if (! isKeyDown (code))
            release (code);
    }
    return false;
}

void ComputerKeyboard::releaseAll()
{
    while (! heldComputerKeys.empty())
        release (*heldComputerKeys.begin());
}

void ComputerKeyboard::release (int keyCode)
{
    heldComputerKeys.erase (keyCode);
    if (const auto mapped = computerKeyMap.find (keyCode); mapped != computerKeyMap.end())
        keyboardState.noteOff (midiChannel, mapped->second, 0.0f);
}
} // namespace kest
