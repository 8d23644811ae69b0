#pragma once

#include <juce_core/juce_core.h>

// A modulation route's amount in the unit of its destination: semitones for pitch, cycles for phase, FM depth,
// gate polarity for retriggers, an envelope's scale for oscillator levels. Destinations and sources are choice
// indices of the modulation lists; an index out of range reads as a plain amount.
namespace kest
{
juce::String modAmountText (int destination, int source, double amount);

// The amount for a typed text: pitch routes take semitones (the pitch curve inverted), every other route takes
// the number itself. Only "-0123456789." count; whatever is typed, the result is finite and within -1..1.
double modAmountFromText (int destination, const juce::String& text);
} // namespace kest
