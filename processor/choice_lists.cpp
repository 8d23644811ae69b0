#include "processor/choice_lists.h"

#include "dsp/choice_rows.h"
#include "dsp/effects/effect_types.h"
#include "dsp/filter_modes.h"
#include "dsp/voice/modulation_slots.h"
#include "dsp/wavetable.h"

namespace kest
{
namespace
{

// Every list is the texts of the engine's rows (the filter modes' through filterModeNameList). The carrier's list
// runs on past the waveforms to the noise generator, which has no wavetable.
constexpr auto modulatorWaveforms =
    captionsOf<numOscillatorWaves> (oscillatorWaveRows, &OscillatorWaveRow::modulatorCaption);
constexpr auto carrierSources = captionsOf<numCarrierSources> (oscillatorWaveRows, &OscillatorWaveRow::carrierCaption);
constexpr auto modulationSources = captionsOf (modulationSourceRows);
constexpr auto modulationDestinations = captionsOf (modulationDestinationRows);
constexpr auto effectTypes = captionsOf (effectTypeTable);

static_assert (std::size (modulatorWaveforms) == 7);
static_assert (std::size (carrierSources) == 8);
static_assert (std::size (modulationSources) == 23);
static_assert (std::size (modulationDestinations) == 48);
static_assert (std::size (effectTypes) >= 4); // append only: stored codes 0..3 keep their types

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
