#pragma once

#include <juce_core/juce_core.h>

// What a synced delay's division slider shows in its pop-up. (Each effect type's own value texts live with the type,
// in its row of dsp/effects/effect_types.h.)
namespace kest::effect_texts
{
// A tempo division's name for a slider value: rounded (halves to even) and held to the list's range. Empty when
// there are no names.
juce::String divisionName (const juce::StringArray& names, double value);
} // namespace kest::effect_texts
