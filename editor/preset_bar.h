#pragma once

#include <juce_core/juce_core.h>

// The rules of the top bar's preset and tempo controls, apart from the components that show them.
namespace kest
{
// What the name button shows of a preset name: the part after its last "/", the whole name without one.
juce::String presetDisplayName (const juce::String& presetName);

// Where the arrows lead from a name in the preset list (first exact, case-sensitive match). A name that is not
// listed has no previous preset, and the first entry as its next one. An arrow that leads nowhere is disabled.
struct PresetNeighbours
{
    bool previousEnabled = false, nextEnabled = false;
    juce::String previous, next; // empty: the arrow does nothing
};
PresetNeighbours presetNeighbours (const juce::StringArray& presetList, const juce::String& presetName);

// The presets an arrow tries, nearest first: those after the name for +1 (the whole list for a name that is not
// listed), those before it for -1 (none for a name that is not listed).
juce::StringArray presetsInDirection (const juce::StringArray& presetList, const juce::String& presetName, int direction);

// The tempo a typed entry asks for: the leading number of its text up to the first space ("95", "95 BPM",
// "95bpm" all read 95; no number reads 0), held to 60 ... 180. Never anything but a finite number in range.
double tempoFromEntry (const juce::String& text);

// The tempo read-out: the tempo rounded to a whole number, then " BPM".
juce::String tempoReadoutText (double bpm);
} // namespace kest
