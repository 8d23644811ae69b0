#include "processor/choice_lists.h"

#include "dsp/effects/effect_types.h"
#include "dsp/filter_modes.h"
#include "dsp/voice/modulation_slots.h"

#include <array>
#include <cstddef>

namespace kest
{
namespace
{

constexpr const char* modulatorWaveforms[] = {
    "Sine", "Saw", "Square", "Noise", "Sine 2", "Square 2", "Triangle",
};

// Index 3 is the noise wavetable; index 7 has no wavetable and switches the oscillator to its noise
// generator instead.
constexpr const char* carrierSources[] = {
    "Sine", "Saw", "Square", "Noise Wave", "Sine 2", "Square 2", "Triangle", "NOISE",
};

// The filter modes' texts come from the engine's filter mode table (dsp/filter_modes.h).

// The matrix's lists are the captions of the engine's rows.
template <typename Row, std::size_t count>
constexpr std::array<const char*, count> captionsOf (const Row (&rows)[count]) noexcept
{
    std::array<const char*, count> captions {};
    for (std::size_t i = 0; i < count; ++i)
        captions[i] = rows[i].caption;
    return captions;
}

constexpr auto modulationSources = captionsOf (modulationSourceRows);
constexpr auto modulationDestinations = captionsOf (modulationDestinationRows);
constexpr auto effectTypes = captionsOf (effectTypeTable);

static_assert (std::size (modulatorWaveforms) == 7);
static_assert (std::size (carrierSources) == 8);
static_assert (std::size (modulationSources) == 23);
static_assert (std::size (modulationDestinations) == 48);
static_assert (std::size (effectTypes) == 4);

template <size_t N>
constexpr ChoiceTexts textsOf (const char* const (&texts)[N]) noexcept
{
    return { texts, static_cast<int> (N) };
}

template <size_t N>
constexpr ChoiceTexts textsOf (const std::array<const char*, N>& texts) noexcept
{
    return { texts.data(), static_cast<int> (N) };
}

} // namespace

ChoiceTexts modulatorWaveformChoices() noexcept     { return textsOf (modulatorWaveforms); }
ChoiceTexts carrierSourceChoices() noexcept         { return textsOf (carrierSources); }
ChoiceTexts filterModeChoices() noexcept            { return { filterModeNameList.data(), filterModeCount }; }
ChoiceTexts modulationSourceChoices() noexcept      { return textsOf (modulationSources); }
ChoiceTexts modulationDestinationChoices() noexcept { return textsOf (modulationDestinations); }
ChoiceTexts effectTypeChoices() noexcept            { return textsOf (effectTypes); }

juce::StringArray toStringArray (ChoiceTexts choices)
{
    juce::StringArray result;
    result.ensureStorageAllocated (choices.count);
    for (auto* text : choices)
        result.add (juce::String::fromUTF8 (text));
    return result;
}

// Function-local statics: filled on first use, which is before any processor reads them, and free of the
// order-of-initialisation traps of namespace-scope objects.
const juce::StringArray& modulatorWaveformNames()
{
    static const juce::StringArray names = toStringArray (modulatorWaveformChoices());
    return names;
}

const juce::StringArray& carrierSourceNames()
{
    static const juce::StringArray names = toStringArray (carrierSourceChoices());
    return names;
}

const juce::StringArray& filterModeNames()
{
    static const juce::StringArray names = toStringArray (filterModeChoices());
    return names;
}

const juce::StringArray& modulationSourceNames()
{
    static const juce::StringArray names = toStringArray (modulationSourceChoices());
    return names;
}

const juce::StringArray& modulationDestinationNames()
{
    static const juce::StringArray names = toStringArray (modulationDestinationChoices());
    return names;
}

} // namespace kest
