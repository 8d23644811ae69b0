#pragma once

#include "dsp/effects.h"
#include "dsp/envelope.h"
#include "dsp/filter.h"
#include "dsp/lfo.h"
#include "dsp/voice/modulation_slots.h"
#include "dsp/tracker.h"
#include "dsp/wavetable.h"
#include "processor/parameter_pointers.h"

// Once per block the parameters are copied, through the cached pointers, into the plain records the engine
// reads. Every reader allocates nothing and only reads; a parameter that moves mid-read is corrected by the
// next block's snapshot. A parameter holding NaN reads as 0.
namespace kest
{
bool sameEnvelopeSettings (const EnvelopeSettings a[4], const EnvelopeSettings b[4]) noexcept;
bool sameFilterSettings (const FilterSettings a[2], const FilterSettings b[2]) noexcept;

void readOscillatorSettings (const ParameterPointers& p, OscillatorSettings out[4]) noexcept;
void readCrossFmAmounts (const ParameterPointers& p, float out[4]) noexcept;
void readEnvelopeSettings (const ParameterPointers& p, EnvelopeSettings out[4]) noexcept;
AmpEnvelopeSettings readAmpEnvelopeSettings (const ParameterPointers& p) noexcept;
void readFilterSettings (const ParameterPointers& p, FilterSettings out[2]) noexcept;
void readLfoSettings (const ParameterPointers& p, LfoSettings out[4]) noexcept;
void readModulationSlots (const ParameterPointers& p, ModulationSlot out[numModulationSlots]) noexcept;
EffectsSettings readEffectsSettings (const ParameterPointers& p, double tempo) noexcept;
void readTrackerSettings (const ParameterPointers& p, TrackerSettings& out) noexcept;

// The raw values of the tracker cells as last converted: a block converts only the cells that moved.
struct TrackerCellCache
{
    float raw[trackerStepCount][trackerLaneCount][5] {};
    TrackerCell cells[trackerStepCount][trackerLaneCount];
    bool valid = false;
};

// The same snapshot as above, the cells converted only where a raw value differs from the cache.
void readTrackerSettings (const ParameterPointers& p, TrackerSettings& out, TrackerCellCache& cache) noexcept;

// Folds a stored filter code to the engine's base code and slope switch (the "... 24" and legacy codes).
void foldFilterMode (int code, bool slopeSwitch, int& mode, bool& slope24) noexcept;

// Linear master gain from decibels; -100 dB and below (and NaN) are silence.
float masterGainFromDecibels (float decibels) noexcept;
} // namespace kest
