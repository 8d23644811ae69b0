#pragma once

#include <cstdint>

// The sixteen-slot modulation matrix: every voice keeps its own copy of the slots, the routing lists derived from
// them (modulation_routing.h) and the running state it evaluates once per sample (modulation_evaluation.h). Here:
// what a slot is, as the processor hands it to the voices and the editor shows it.
namespace kest
{
constexpr int numModulationSlots = 16;

// Source codes (the texts of the source choice list).
enum ModulationSource : std::int32_t
{
    modSourceOff = 0,
    modSourceEnv1 = 1,       // 1..4
    modSourceLfo1 = 5,       // 5..8
    modSourceOsc1 = 9,       // 9..12
    modSourceFilter1 = 13,   // 13, 14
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

struct ModulationSlot
{
    bool enabled = false;
    std::int32_t source = 0;
    std::int32_t destination = -1;
    float amount = 0.0f;
};

bool operator== (const ModulationSlot& a, const ModulationSlot& b) noexcept;
inline bool operator!= (const ModulationSlot& a, const ModulationSlot& b) noexcept { return ! (a == b); }

inline bool isAudioRateSource (std::int32_t source) noexcept { return source >= 9 && source <= 14; }
bool isBipolarSource (std::int32_t source) noexcept;

// Pitch range of an amount in semitones: 12 per unit up to 0.5, steeper above, 48 at full amount.
float modAmountToSemitones (float amount) noexcept;
} // namespace kest
