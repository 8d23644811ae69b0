#pragma once

#include <cstddef>
#include <cstdint>

// The sixteen-slot modulation matrix: every voice keeps its own copy of the slots, the routing lists derived from
// them (modulation_routing.h) and the running state it evaluates once per sample (modulation_evaluation.h). Here:
// what a slot is, as the processor hands it to the voices and the editor shows it, and the rows of the sources and
// destinations that the routing, the evaluation and the lists read.
namespace kest
{
constexpr int numModulationSlots = 16;

// Source codes (the texts of the source choice list).
enum ModulationSource : std::int32_t
{
    modSourceOff = 0,
    modSourceEnv1 = 1,
    modSourceEnv2 = 2,
    modSourceEnv3 = 3,
    modSourceEnv4 = 4,
    modSourceLfo1 = 5,
    modSourceLfo2 = 6,
    modSourceLfo3 = 7,
    modSourceLfo4 = 8,
    modSourceOsc1 = 9,
    modSourceOsc2 = 10,
    modSourceOsc3 = 11,
    modSourceOsc4 = 12,
    modSourceFilter1 = 13,
    modSourceFilter2 = 14,
    modSourceVelocity = 15,
    modSourcePitchBend = 16, // 16..21: the six controller inputs in order
    modSourceModWheel = 17,
    modSourceAftertouch = 18,
    modSourceMpePitch = 19,
    modSourceMpePressure = 20,
    modSourceMpeTimbre = 21,
    modSourceNoteRandom = 22,
    numModulationSources = 23
};

// Destination codes (the destination choice minus one; -1 is none).
enum ModulationDestination : std::int32_t
{
    modDestNone = -1,
    modDestPitch1 = 0,        // 0..3
    modDestCutoff1 = 4,       // 4, 5
    modDestResonance1 = 6,    // 6, 7
    modDestLevel1 = 8,        // 8..11
    modDestPhase1 = 12,       // 12..15
    modDestSlotAmount1 = 16,  // 16..31
    modDestCrossFm1 = 32,     // 32..35: 1>2, 1>3, 2>4, 3>4
    modDestPan1 = 36,         // 36, 37
    modDestVolume = 38,
    modDestFine1 = 39,        // 39..42
    modDestEnvRetrigger1 = 43,// 43..46
    numModulationDestinations = 47
};

constexpr int numControlDestinations = 16;

// What a source is: the voice record it reads (the n-th of its kind), and how it is read.
enum class ModulationSourceKind : std::int8_t
{
    off,
    envelope,   // envelopeOutput[n]
    lfo,        // lfoValue[n], or the global LFO's buffer
    oscillator, // oscillatorOutput[n]
    filter,     // filterOutput[n]
    velocity,
    controller, // controllerInputs[n]: pitch bend, mod wheel, aftertouch, MPE pitch, pressure, timbre
    noteRandom
};

struct ModulationSourceRow
{
    ModulationSource code;
    ModulationSourceKind kind;
    bool bipolar;   // swings both ways around 0 (an amount's sign flips it), else 0..1
    bool audioRate; // changes every sample: its slots are evaluated per sample
    const char* caption;      // the text of its choice (stored as the choice's index, shown as this)
    const char* shortCaption; // the matrix panel's shorter text where the caption is too long for its box, or nullptr
};

// Every source in code order: a new source is a row here, plus the read of its record.
inline constexpr ModulationSourceRow modulationSourceRows[numModulationSources] {
    { modSourceOff, ModulationSourceKind::off, false, false, "Off", nullptr },
    { modSourceEnv1, ModulationSourceKind::envelope, false, false, "Env 1", nullptr },
    { modSourceEnv2, ModulationSourceKind::envelope, false, false, "Env 2", nullptr },
    { modSourceEnv3, ModulationSourceKind::envelope, false, false, "Env 3", nullptr },
    { modSourceEnv4, ModulationSourceKind::envelope, false, false, "Env 4", nullptr },
    { modSourceLfo1, ModulationSourceKind::lfo, true, false, "LFO 1", nullptr },
    { modSourceLfo2, ModulationSourceKind::lfo, true, false, "LFO 2", nullptr },
    { modSourceLfo3, ModulationSourceKind::lfo, true, false, "LFO 3", nullptr },
    { modSourceLfo4, ModulationSourceKind::lfo, true, false, "LFO 4", nullptr },
    { modSourceOsc1, ModulationSourceKind::oscillator, true, true, "Osc 1", nullptr },
    { modSourceOsc2, ModulationSourceKind::oscillator, true, true, "Osc 2", nullptr },
    { modSourceOsc3, ModulationSourceKind::oscillator, true, true, "Osc 3", nullptr },
    { modSourceOsc4, ModulationSourceKind::oscillator, true, true, "Osc 4", nullptr },
    { modSourceFilter1, ModulationSourceKind::filter, true, true, "Filter 1", nullptr },
    { modSourceFilter2, ModulationSourceKind::filter, true, true, "Filter 2", nullptr },
    { modSourceVelocity, ModulationSourceKind::velocity, false, false, "Velocity", nullptr },
    { modSourcePitchBend, ModulationSourceKind::controller, true, false, "Pitch Bend", nullptr },
    { modSourceModWheel, ModulationSourceKind::controller, false, false, "Mod Wheel", nullptr },
    { modSourceAftertouch, ModulationSourceKind::controller, false, false, "Aftertouch", nullptr },
    { modSourceMpePitch, ModulationSourceKind::controller, true, false, "MPE Pitch", nullptr },
    { modSourceMpePressure, ModulationSourceKind::controller, false, false, "MPE Pressure", nullptr },
    { modSourceMpeTimbre, ModulationSourceKind::controller, false, false, "MPE Timbre", nullptr },
    { modSourceNoteRandom, ModulationSourceKind::noteRandom, true, false, "Note Random", nullptr },
};

// What a destination drives: the n-th of its kind.
enum class ModulationDestinationKind : std::int8_t
{
    none,
    pitch,        // oscillator pitch, semitones
    cutoff,       // filter cutoff
    resonance,    // filter resonance
    level,        // oscillator level
    phase,        // oscillator phase
    slotAmount,   // another slot's amount
    crossFm,      // a cross-FM route: 1>2, 1>3, 2>4, 3>4
    pan,          // filter pan
    volume,
    fine,         // oscillator fine tune
    envRetrigger  // restarts an envelope
};

struct ModulationDestinationRow
{
    ModulationDestination code;
    ModulationDestinationKind kind;
    bool control;  // one of the voice's control destinations: it keeps a value the stages read
    bool perBlock; // may be evaluated on the 16-sample tick (when its source and amount allow)
    const char* caption;      // as for the sources
    const char* shortCaption;
};

// Every destination in the order of its choice list (code + 1, none first): a new destination is a row here, plus
// what its output drives.
inline constexpr ModulationDestinationRow modulationDestinationRows[numModulationDestinations + 1] {
    { modDestNone, ModulationDestinationKind::none, false, false, "Off", nullptr },
    { modDestPitch1, ModulationDestinationKind::pitch, true, true, "Osc 1 Pitch", nullptr },
    { ModulationDestination (modDestPitch1 + 1), ModulationDestinationKind::pitch, true, true, "Osc 2 Pitch", nullptr },
    { ModulationDestination (modDestPitch1 + 2), ModulationDestinationKind::pitch, true, true, "Osc 3 Pitch", nullptr },
    { ModulationDestination (modDestPitch1 + 3), ModulationDestinationKind::pitch, true, true, "Osc 4 Pitch", nullptr },
    { modDestCutoff1, ModulationDestinationKind::cutoff, true, true, "Filter 1 Cutoff", nullptr },
    { ModulationDestination (modDestCutoff1 + 1), ModulationDestinationKind::cutoff, true, true, "Filter 2 Cutoff", nullptr },
    { modDestResonance1, ModulationDestinationKind::resonance, true, true, "Filter 1 Resonance", "Filter 1 Res" },
    { ModulationDestination (modDestResonance1 + 1), ModulationDestinationKind::resonance, true, true, "Filter 2 Resonance", "Filter 2 Res" },
    { modDestLevel1, ModulationDestinationKind::level, true, false, "Osc 1 Level", nullptr },
    { ModulationDestination (modDestLevel1 + 1), ModulationDestinationKind::level, true, false, "Osc 2 Level", nullptr },
    { ModulationDestination (modDestLevel1 + 2), ModulationDestinationKind::level, true, false, "Osc 3 Level", nullptr },
    { ModulationDestination (modDestLevel1 + 3), ModulationDestinationKind::level, true, false, "Osc 4 Level", nullptr },
    { modDestPhase1, ModulationDestinationKind::phase, true, false, "Osc 1 Phase / PM", nullptr },
    { ModulationDestination (modDestPhase1 + 1), ModulationDestinationKind::phase, true, false, "Osc 2 Phase / PM", nullptr },
    { ModulationDestination (modDestPhase1 + 2), ModulationDestinationKind::phase, true, false, "Osc 3 Phase / PM", nullptr },
    { ModulationDestination (modDestPhase1 + 3), ModulationDestinationKind::phase, true, false, "Osc 4 Phase / PM", nullptr },
    { modDestSlotAmount1, ModulationDestinationKind::slotAmount, false, false, "Mod 1 Amount", nullptr },
    { ModulationDestination (modDestSlotAmount1 + 1), ModulationDestinationKind::slotAmount, false, false, "Mod 2 Amount", nullptr },
    { ModulationDestination (modDestSlotAmount1 + 2), ModulationDestinationKind::slotAmount, false, false, "Mod 3 Amount", nullptr },
    { ModulationDestination (modDestSlotAmount1 + 3), ModulationDestinationKind::slotAmount, false, false, "Mod 4 Amount", nullptr },
    { ModulationDestination (modDestSlotAmount1 + 4), ModulationDestinationKind::slotAmount, false, false, "Mod 5 Amount", nullptr },
    { ModulationDestination (modDestSlotAmount1 + 5), ModulationDestinationKind::slotAmount, false, false, "Mod 6 Amount", nullptr },
    { ModulationDestination (modDestSlotAmount1 + 6), ModulationDestinationKind::slotAmount, false, false, "Mod 7 Amount", nullptr },
    { ModulationDestination (modDestSlotAmount1 + 7), ModulationDestinationKind::slotAmount, false, false, "Mod 8 Amount", nullptr },
    { ModulationDestination (modDestSlotAmount1 + 8), ModulationDestinationKind::slotAmount, false, false, "Mod 9 Amount", nullptr },
    { ModulationDestination (modDestSlotAmount1 + 9), ModulationDestinationKind::slotAmount, false, false, "Mod 10 Amount", nullptr },
    { ModulationDestination (modDestSlotAmount1 + 10), ModulationDestinationKind::slotAmount, false, false, "Mod 11 Amount", nullptr },
    { ModulationDestination (modDestSlotAmount1 + 11), ModulationDestinationKind::slotAmount, false, false, "Mod 12 Amount", nullptr },
    { ModulationDestination (modDestSlotAmount1 + 12), ModulationDestinationKind::slotAmount, false, false, "Mod 13 Amount", nullptr },
    { ModulationDestination (modDestSlotAmount1 + 13), ModulationDestinationKind::slotAmount, false, false, "Mod 14 Amount", nullptr },
    { ModulationDestination (modDestSlotAmount1 + 14), ModulationDestinationKind::slotAmount, false, false, "Mod 15 Amount", nullptr },
    { ModulationDestination (modDestSlotAmount1 + 15), ModulationDestinationKind::slotAmount, false, false, "Mod 16 Amount", nullptr },
    { modDestCrossFm1, ModulationDestinationKind::crossFm, false, false, "FM 1 > 2 Amount", nullptr },
    { ModulationDestination (modDestCrossFm1 + 1), ModulationDestinationKind::crossFm, false, false, "FM 1 > 3 Amount", nullptr },
    { ModulationDestination (modDestCrossFm1 + 2), ModulationDestinationKind::crossFm, false, false, "FM 2 > 4 Amount", nullptr },
    { ModulationDestination (modDestCrossFm1 + 3), ModulationDestinationKind::crossFm, false, false, "FM 3 > 4 Amount", nullptr },
    { modDestPan1, ModulationDestinationKind::pan, false, false, "Filter 1 Pan", nullptr },
    { ModulationDestination (modDestPan1 + 1), ModulationDestinationKind::pan, false, false, "Filter 2 Pan", nullptr },
    { modDestVolume, ModulationDestinationKind::volume, false, false, "Main Volume", nullptr },
    { modDestFine1, ModulationDestinationKind::fine, false, false, "Osc 1 Fine Tune", nullptr },
    { ModulationDestination (modDestFine1 + 1), ModulationDestinationKind::fine, false, false, "Osc 2 Fine Tune", nullptr },
    { ModulationDestination (modDestFine1 + 2), ModulationDestinationKind::fine, false, false, "Osc 3 Fine Tune", nullptr },
    { ModulationDestination (modDestFine1 + 3), ModulationDestinationKind::fine, false, false, "Osc 4 Fine Tune", nullptr },
    { modDestEnvRetrigger1, ModulationDestinationKind::envRetrigger, false, false, "Env 1 Retrig", nullptr },
    { ModulationDestination (modDestEnvRetrigger1 + 1), ModulationDestinationKind::envRetrigger, false, false, "Env 2 Retrig", nullptr },
    { ModulationDestination (modDestEnvRetrigger1 + 2), ModulationDestinationKind::envRetrigger, false, false, "Env 3 Retrig", nullptr },
    { ModulationDestination (modDestEnvRetrigger1 + 3), ModulationDestinationKind::envRetrigger, false, false, "Env 4 Retrig", nullptr },
};

// A closed run of codes.
struct ModulationCodes
{
    std::int32_t first;
    std::int32_t last;
};

namespace modulation_rows
{
constexpr ModulationCodes codesOf (const ModulationSourceRow& row) noexcept { return { row.code, row.code }; }
constexpr ModulationCodes codesOf (const ModulationDestinationRow& row) noexcept { return { row.code, row.code }; }

// The codes of the rows that match, which must lie in one run.
template <typename Row, std::size_t count, typename Match>
constexpr ModulationCodes runOf (const Row (&rows)[count], Match match) noexcept
{
    ModulationCodes run { -1, -2 };
    for (const auto& row : rows)
        if (match (row))
        {
            const ModulationCodes codes = codesOf (row);
            if (run.first < 0)
                run.first = codes.first;
            else if (codes.first != run.last + 1)
                return { -1, -3 }; // not one run
            run.last = codes.last;
        }
    return run;
}

constexpr ModulationCodes sourcesOf (ModulationSourceKind kind) noexcept
{
    return runOf (modulationSourceRows, [kind] (const ModulationSourceRow& row) { return row.kind == kind; });
}

constexpr ModulationCodes destinationsOf (ModulationDestinationKind kind) noexcept
{
    return runOf (modulationDestinationRows, [kind] (const ModulationDestinationRow& row) { return row.kind == kind; });
}

constexpr bool inCodeOrder() noexcept
{
    for (int s = 0; s < numModulationSources; ++s)
        if (modulationSourceRows[s].code != s)
            return false;
    for (int d = modDestNone; d < numModulationDestinations; ++d)
        if (modulationDestinationRows[d + 1].code != d)
            return false;
    return true;
}
static_assert (inCodeOrder(), "the rows follow the codes without a gap");

// A run as a type, so that its ends are constants wherever they are read.
template <std::int32_t First, std::int32_t Last>
struct CodeRun
{
    static_assert (First >= 0 && First <= Last, "a run of codes, one after the other");
    static constexpr std::int32_t first = First;
    static constexpr std::int32_t last = Last;
    static constexpr bool holds (std::int32_t code) noexcept { return code >= First && code <= Last; }
};

template <ModulationSourceKind kind>
using SourcesOf = CodeRun<sourcesOf (kind).first, sourcesOf (kind).last>;
template <ModulationDestinationKind kind>
using DestinationsOf = CodeRun<destinationsOf (kind).first, destinationsOf (kind).last>;

constexpr ModulationCodes audioRate = runOf (modulationSourceRows, [] (const ModulationSourceRow& row) { return row.audioRate; });
constexpr ModulationCodes control = runOf (modulationDestinationRows, [] (const ModulationDestinationRow& row) { return row.control; });
constexpr ModulationCodes perBlock = runOf (modulationDestinationRows, [] (const ModulationDestinationRow& row) { return row.perBlock; });
} // namespace modulation_rows

inline constexpr modulation_rows::SourcesOf<ModulationSourceKind::envelope> envelopeSources {};
inline constexpr modulation_rows::SourcesOf<ModulationSourceKind::lfo> lfoSources {};
inline constexpr modulation_rows::SourcesOf<ModulationSourceKind::oscillator> oscillatorSources {};
inline constexpr modulation_rows::SourcesOf<ModulationSourceKind::filter> filterSources {};
inline constexpr modulation_rows::SourcesOf<ModulationSourceKind::controller> controllerSources {};
inline constexpr modulation_rows::CodeRun<modulation_rows::audioRate.first, modulation_rows::audioRate.last> audioRateSources {};

inline constexpr modulation_rows::DestinationsOf<ModulationDestinationKind::pitch> pitchDestinations {};
inline constexpr modulation_rows::DestinationsOf<ModulationDestinationKind::cutoff> cutoffDestinations {};
inline constexpr modulation_rows::DestinationsOf<ModulationDestinationKind::level> levelDestinations {};
inline constexpr modulation_rows::DestinationsOf<ModulationDestinationKind::phase> phaseDestinations {};
inline constexpr modulation_rows::DestinationsOf<ModulationDestinationKind::slotAmount> slotAmountDestinations {};
inline constexpr modulation_rows::DestinationsOf<ModulationDestinationKind::crossFm> crossFmDestinations {};
inline constexpr modulation_rows::DestinationsOf<ModulationDestinationKind::pan> panDestinations {};
inline constexpr modulation_rows::DestinationsOf<ModulationDestinationKind::fine> fineDestinations {};
inline constexpr modulation_rows::DestinationsOf<ModulationDestinationKind::envRetrigger> retriggerDestinations {};
inline constexpr modulation_rows::CodeRun<modulation_rows::control.first, modulation_rows::control.last> controlDestinations {};
inline constexpr modulation_rows::CodeRun<modulation_rows::perBlock.first, modulation_rows::perBlock.last> perBlockDestinations {};

static_assert (envelopeSources.first == modSourceEnv1 && lfoSources.first == modSourceLfo1 && oscillatorSources.first == modSourceOsc1
                   && filterSources.first == modSourceFilter1 && controllerSources.first == modSourcePitchBend
                   && controllerSources.last == modSourceMpeTimbre && audioRateSources.first > 0,
               "each kind of source is one run of codes");
// The routing reads these shapes: the control destinations first, the per-block ones (pitch, cutoff, resonance) first
// among them, phase last.
static_assert (controlDestinations.first == 0 && controlDestinations.last + 1 == numControlDestinations && perBlockDestinations.first == 0
                   && pitchDestinations.first == 0 && cutoffDestinations.last < perBlockDestinations.last
                   && phaseDestinations.last == controlDestinations.last,
               "the order of the control destinations");

struct ModulationSlot
{
    bool enabled = false;
    std::int32_t source = 0;
    std::int32_t destination = -1;
    float amount = 0.0f;
};

bool operator== (const ModulationSlot& a, const ModulationSlot& b) noexcept;
inline bool operator!= (const ModulationSlot& a, const ModulationSlot& b) noexcept { return ! (a == b); }

inline bool isAudioRateSource (std::int32_t source) noexcept { return audioRateSources.holds (source); }
bool isBipolarSource (std::int32_t source) noexcept;

namespace modulation_rows
{
// The bipolar column as runs of codes, the shape the routing tests; the assertion below keeps it to the column.
constexpr bool bipolarByRuns (std::int32_t s) noexcept
{
    return (s >= lfoSources.first && s <= filterSources.last) || s == modSourcePitchBend || s == modSourceMpePitch
        || s == modSourceNoteRandom;
}

constexpr bool bipolarRunsMatchTheRows() noexcept
{
    for (const auto& row : modulationSourceRows)
        if (bipolarByRuns (row.code) != row.bipolar)
            return false;
    return ! bipolarByRuns (-1) && ! bipolarByRuns (numModulationSources);
}
static_assert (bipolarRunsMatchTheRows(), "a new bipolar source goes into bipolarByRuns too");
} // namespace modulation_rows

// Pitch range of an amount in semitones: 12 per unit up to 0.5, steeper above, 48 at full amount.
float modAmountToSemitones (float amount) noexcept;
} // namespace kest
