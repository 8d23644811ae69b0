#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <set>

namespace kest
{
// Key code -> MIDI note: the letter row Q W E R T Y U gives the white keys and the digits 2 3 5 6 7 above it the
// black keys of one octave from middle C (60 ... 71).
std::map<int, int> buildComputerKeyMap();

// The character the key typing `character` gives with no modifier held ('@' -> '2' on a US layout).
using UnmodifiedKeyQuery = std::function<juce::juce_wchar (juce::juce_wchar character)>;

// The computer keyboard as a one-octave note keyboard for the editor: a press of a mapped key sends one note-on
// (the system's repeats add nothing), and a note-off follows once the key is no longer down. Notes go to a
// keyboard state that the processor merges into its next block.
class ComputerKeyboard
{
public:
    // Whether the key of this code is down now. The default asks the window system, and says "up" when there is
    // no display to ask.
    using KeyDownQuery = std::function<bool (int keyCode)>;
    static bool isKeyDownOnDisplay (int keyCode);

    // The default unmodified-key query asks the window system's layout.
    explicit ComputerKeyboard (juce::MidiKeyboardState& state, KeyDownQuery isKeyDown = isKeyDownOnDisplay,
                               UnmodifiedKeyQuery unmodifiedKey = {});
    // Releases every held note.
    ~ComputerKeyboard();

    // True when the key plays a note (or already holds one); false leaves it to others.
    bool keyPressed (const juce::KeyPress& key);
    // Sends note-off for every held key that is no longer down. Never consumes the event.
    bool keyStateChanged();
    // Note-off for every held key, for when the keys can no longer be watched (focus gone, editor closing).
    void releaseAll();

    const std::set<int>& getHeldKeys() const noexcept { return heldComputerKeys; }

    static constexpr int midiChannel = 1;
    static constexpr float velocity = 0.8f;

private:
    // The key code the map is keyed by. X11 hands over the typed character, so a letter is upper-cased, and a
    // character the map lacks (a shifted digit arrives as '@', '#', ...) is taken back to its key's unmodified
    // character: the map goes by key, whatever modifier is held.
    int keyCodeOf (const juce::KeyPress& key) const;
    void release (int keyCode);

    juce::MidiKeyboardState& keyboardState;
    KeyDownQuery isKeyDown;
    UnmodifiedKeyQuery unmodifiedKey;
    const std::map<int, int> computerKeyMap = buildComputerKeyMap();
    std::set<int> heldComputerKeys;
    bool keyRepeatsAsked = false;
};
} // namespace kest
