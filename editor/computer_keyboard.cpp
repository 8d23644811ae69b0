#include "editor/computer_keyboard.h"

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

int computerKeyCode (const juce::KeyPress& key) noexcept
{
    const int code = key.getKeyCode();
    return (code >= 'a' && code <= 'z') ? code - 'a' + 'A' : code;
}

bool ComputerKeyboard::isKeyDownOnDisplay (int keyCode)
{
    // Without a display the window system has nothing to ask, and asking would crash.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        return false;
    return juce::KeyPress::isKeyCurrentlyDown (keyCode);
}

ComputerKeyboard::ComputerKeyboard (juce::MidiKeyboardState& state, KeyDownQuery query)
    : keyboardState (state), isKeyDown (std::move (query))
{
}

ComputerKeyboard::~ComputerKeyboard()
{
    releaseAll();
}

bool ComputerKeyboard::keyPressed (const juce::KeyPress& key)
{
    const int code = computerKeyCode (key);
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
