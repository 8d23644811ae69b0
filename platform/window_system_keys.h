#pragma once

#include <juce_core/juce_core.h>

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
} // namespace kest
