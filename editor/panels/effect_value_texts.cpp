/*
 * Picks a tempo division's name for a slider value: 2.5 rounds to 2, NaN gives the first name, and
 * 9 against five names gives the last.
 */
#include "editor/panels/effect_value_texts.h"

#include <algorithm>
#include <cmath>

namespace kest::effect_texts
{
juce::String divisionName (const juce::StringArray& names, double value)
{
    if (names.isEmpty())
        return {};
    const double rounded = std::isfinite (value) ? std::nearbyint (value) : 0.0; // halves to even
    return names[(int) std::clamp (rounded, 0.0, (double) (names.size() - 1))];
}
} // namespace kest::effect_texts
