#pragma once

#include <string>
#include <string_view>

// The one place a parameter's id is put together from its group, its number and its field. The parameter table
// builds every id through these, and the editor binds its controls through the same calls, so a control cannot
// ask for an id the table spells differently. Numbers count from 1, as the ids and the host's names do. The ids
// are stored in host projects and preset files: what these return never changes.
namespace kest::parameterIds
{
// "<name><number>": "step3", "crossover2".
inline std::string numbered (std::string_view name, int number)
{
    return std::string (name) + std::to_string (number);
}

namespace detail
{
inline std::string inGroup (std::string_view group, int number, std::string_view field)
{
    return numbered (group, number) + "_" + std::string (field);
}
} // namespace detail

// "osc2_level"
inline std::string oscillator (int number, std::string_view field) { return detail::inGroup ("osc", number, field); }

// "filter1_cutoff"
inline std::string filter (int number, std::string_view field) { return detail::inGroup ("filter", number, field); }

// "env3_loopStart"
inline std::string envelope (int number, std::string_view field) { return detail::inGroup ("env", number, field); }

// "env3_stage4_time"
inline std::string envelopeStage (int number, int stage, std::string_view field)
{
    return envelope (number, detail::inGroup ("stage", stage, field));
}

// "lfo1_rate"
inline std::string lfo (int number, std::string_view field) { return detail::inGroup ("lfo", number, field); }

// "lfo1_step16"
inline std::string lfoStep (int number, int step) { return lfo (number, numbered ("step", step)); }

// "mod12_amount"
inline std::string modulationSlot (int number, std::string_view field) { return detail::inGroup ("mod", number, field); }

// "tracker_s5_c3_velocity": the cell of a step and a lane.
inline std::string trackerCell (int step, int lane, std::string_view field)
{
    return "tracker_" + detail::inGroup ("s", step, detail::inGroup ("c", lane, field));
}

// "xyFm2": the phase-modulation depth of a route between two oscillators.
inline std::string crossModulation (int route) { return numbered ("xyFm", route); }

// "delay2_mix": the ids name an effect slot after the delay it once only was; saved states and hosts know them so.
inline std::string effectSlot (int number, std::string_view field) { return detail::inGroup ("delay", number, field); }

// "eq1_gain"
inline std::string equaliserBand (int number, std::string_view field) { return detail::inGroup ("eq", number, field); }

// "effectsOrder3": what the effect chain runs at a position.
inline std::string effectsOrderPosition (int position) { return numbered ("effectsOrder", position); }
} // namespace kest::parameterIds
