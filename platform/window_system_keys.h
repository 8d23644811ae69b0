#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kest
{
// What the window system tells this program's windows about the keyboard, where that differs between systems.
// Without a display (or on a system with nothing to adjust) each call leaves things as they are.

// Asks the window system to report a held key as its first press followed by more presses while the system
// repeats it, with no release in between, so that a release always means the key went up. Returns whether the
// window system agreed. Cheap to call again.
bool reportKeyRepeatsAsPressesOnly();

// Whether the window system reports held keys that way for this program now.
bool keyRepeatsAreReportedAsPressesOnly();

// The character the key that types `character` gives with no modifier held: on a US layout '@' (Shift + 2)
// gives '2', and 'q' or 'Q' gives 'q'. A character no key types comes back unchanged.
juce::juce_wchar unmodifiedKeyCharacter (juce::juce_wchar character);

// ---- A plug-in's window inside a host's window ----
// Such a window leaves the keyboard with the host (its shortcuts, its transport keys) until the user asks to type
// into the plug-in; a window of its own (the standalone's) takes the keys on a click as usual.

// Whether the component's window sits inside another program's window.
bool sitsInHostWindow (juce::Component& component);

// Where the component's window sits in a host's window, has it let keys pass to the host's window around it
// even while the pointer lies over it. takeKeysFromHost undoes it, giveKeysBackToHost does it again.
void leaveKeysToHost (juce::Component& component);

// Gives the component the keyboard focus; where its window sits in a host's window, takes the system's keyboard
// focus from the host for it first, and remembers where the host had it.
void takeKeysFromHost (juce::Component& component);

// Gives the system's keyboard focus back to where takeKeysFromHost found it. Nothing where no keys were taken.
void giveKeysBackToHost (juce::Component& component);

// Passes a key the plug-in has no use for on to where takeKeysFromHost found the host's focus, as if the host had
// had the focus all along: its shortcuts work while the plug-in has the keys. False where no keys were taken.
bool passKeyToHost (juce::Component& component, const juce::KeyPress& key);
} // namespace kest
