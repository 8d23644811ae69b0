#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstddef>

namespace kest
{

// The six choice lists shared by several parameters. A saved state stores the index, so the order of
// every list is part of the file format and of the engine's reading of the value: append only, never
// reorder or remove.

/** A fixed list of choice texts that can be walked without JUCE objects. */
struct ChoiceTexts
{
    const char* const* texts = nullptr;
    int count = 0;

    const char* operator[] (int index) const noexcept { return texts[index]; }
    const char* const* begin() const noexcept { return texts; }
    const char* const* end() const noexcept { return texts + count; }
};

// The texts of an array that outlives the result (a namespace-scope constant).
template <std::size_t N>
constexpr ChoiceTexts textsOf (const char* const (&texts)[N]) noexcept
{
    return { texts, static_cast<int> (N) };
}

template <std::size_t N>
constexpr ChoiceTexts textsOf (const std::array<const char*, N>& texts) noexcept
{
    return { texts.data(), static_cast<int> (N) };
}

ChoiceTexts modulatorWaveformChoices() noexcept;     // 7 entries, osc<n>_modulatorWave
ChoiceTexts carrierSourceChoices() noexcept;         // 8 entries, osc<n>_carrierWave; the last is "NOISE"
ChoiceTexts filterModeChoices() noexcept;            // 39 entries, filter<n>_mode; 15-18 are legacy modes
ChoiceTexts modulationSourceChoices() noexcept;      // 23 entries, mod<n>_source; 0 is "Off"
ChoiceTexts modulationDestinationChoices() noexcept; // 48 entries, mod<n>_destination; engine code = index - 1
ChoiceTexts effectTypeChoices() noexcept;            // one per effect type, delay<n>_type

// The same lists as StringArrays, built once on first use and never changed afterwards.
const juce::StringArray& modulatorWaveformNames();
const juce::StringArray& carrierSourceNames();
const juce::StringArray& filterModeNames();
const juce::StringArray& modulationSourceNames();
const juce::StringArray& modulationDestinationNames();

juce::StringArray toStringArray (ChoiceTexts choices);

} // namespace kest
