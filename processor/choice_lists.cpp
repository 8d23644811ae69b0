#include "processor/choice_lists.h"

#include "dsp/filter_modes.h"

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

constexpr const char* modulationSources[] = {
    "Off",
    "Env 1", "Env 2", "Env 3", "Env 4",
    "LFO 1", "LFO 2", "LFO 3", "LFO 4",
    "Osc 1", "Osc 2", "Osc 3", "Osc 4",
    "Filter 1", "Filter 2",
    "Velocity", "Pitch Bend", "Mod Wheel", "Aftertouch",
    "MPE Pitch", "MPE Pressure", "MPE Timbre",
    "Note Random",
};

constexpr const char* modulationDestinations[] = {
    "Off",
    "Osc 1 Pitch", "Osc 2 Pitch", "Osc 3 Pitch", "Osc 4 Pitch",
    "Filter 1 Cutoff", "Filter 2 Cutoff", "Filter 1 Resonance", "Filter 2 Resonance",
    "Osc 1 Level", "Osc 2 Level", "Osc 3 Level", "Osc 4 Level",
    "Osc 1 Phase / PM", "Osc 2 Phase / PM", "Osc 3 Phase / PM", "Osc 4 Phase / PM",
    "Mod 1 Amount",  "Mod 2 Amount",  "Mod 3 Amount",  "Mod 4 Amount",
    "Mod 5 Amount",  "Mod 6 Amount",  "Mod 7 Amount",  "Mod 8 Amount",
    "Mod 9 Amount",  "Mod 10 Amount", "Mod 11 Amount", "Mod 12 Amount",
    "Mod 13 Amount", "Mod 14 Amount", "Mod 15 Amount", "Mod 16 Amount",
    "FM 1 > 2 Amount", "FM 1 > 3 Amount", "FM 2 > 4 Amount", "FM 3 > 4 Amount",
    "Filter 1 Pan", "Filter 2 Pan",
    "Main Volume",
    "Osc 1 Fine Tune", "Osc 2 Fine Tune", "Osc 3 Fine Tune", "Osc 4 Fine Tune",
    "Env 1 Retrig", "Env 2 Retrig", "Env 3 Retrig", "Env 4 Retrig",
};

static_assert (std::size (modulatorWaveforms) == 7);
static_assert (std::size (carrierSources) == 8);
static_assert (std::size (modulationSources) == 23);
static_assert (std::size (modulationDestinations) == 48);

template <size_t N>
constexpr ChoiceTexts textsOf (const char* const (&texts)[N]) noexcept
{
    return { texts, static_cast<int> (N) };
}

} // namespace

ChoiceTexts modulatorWaveformChoices() noexcept     { return textsOf (modulatorWaveforms); }
ChoiceTexts carrierSourceChoices() noexcept         { return textsOf (carrierSources); }
ChoiceTexts filterModeChoices() noexcept            { return { filterModeNameList.data(), filterModeCount }; }
ChoiceTexts modulationSourceChoices() noexcept      { return textsOf (modulationSources); }
ChoiceTexts modulationDestinationChoices() noexcept { return textsOf (modulationDestinations); }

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
