#pragma once

#include "effect_unit.h"
#include "effects/crusher.h"
#include "effects/equaliser.h"

#include <cstdint>

// The effects chain run on the voices' stereo output once per block: two effect slots, a crusher and a two-band
// equaliser in a user-chosen order, followed by the master gain.
namespace kest
{
// Longest delay time any setting can ask for: the "2/1" division (eight beats) at the slowest tempo the
// standalone tempo allows (60 bpm). The delay lines are sized for it.
constexpr float maxEffectDelaySeconds = 8.0f;

// The tempo divisions of a synced delay, by division index.
struct DelayDivisionRow
{
    const char* caption; // the text of its choice (a state stores the index: never reorder)
    float beats;
};

constexpr int numDelayDivisions = 16;
inline constexpr DelayDivisionRow delayDivisionRows[numDelayDivisions] {
    { "1/32", 0.125f },      { "1/16", 0.25f },       { "1/16T", 1.0f / 6.0f }, { "1/8", 0.5f },
    { "1/8T", 1.0f / 3.0f }, { "3/16", 0.75f },       { "1/4", 1.0f },          { "1/4T", 2.0f / 3.0f },
    { "3/8", 1.5f },         { "1/2", 2.0f },         { "1/2T", 4.0f / 3.0f },  { "3/4", 3.0f },
    { "1/1", 4.0f },         { "1/1T", 8.0f / 3.0f }, { "3/2", 6.0f },          { "2/1", 8.0f },
};

// A tempo-synced delay time in seconds: (60 / tempo) x beats of the division (clamped to the list). A host tempo
// below 60 bpm would ask for more than the lines hold; such a time is halved until it fits, which keeps the
// echoes on the beat. A tempo that is not a positive number counts as 120 bpm.
float syncedDelaySeconds (double tempo, int division) noexcept;

// Unit identifiers used by the order slots.
enum EffectsUnitId : std::int32_t
{
    unitEffectSlot1 = 0,
    unitEffectSlot2 = 1,
    unitCrusher = 2,
    unitEqualiser = 3
};

// Makes the four order entries a permutation of the four units: an invalid or repeated entry becomes the
// lowest unit not yet used. The chain runs in this order, and the editor shows the same repair.
void repairEffectsOrder (const int requested[4], std::int32_t order[4]) noexcept;

struct EffectsSettings
{
    EffectSlotSettings slot[2];
    bool eqEnabled = false;
    EqBandSettings eqBands[2];
    bool crusherEnabled = false;
    CrusherSettings crusher;
    std::int32_t order[4] = { unitEffectSlot1, unitEffectSlot2, unitCrusher, unitEqualiser };
    float masterGain = 1.0f; // linear; 0 is silence
};

struct EffectsEngine
{
    EffectsSettings lastApplied;
    bool settingsApplied = false; // false after preparation: the next block re-applies everything
    EffectUnit units[2];
    StereoEq eq;
    Crusher crusher;
    std::int32_t activeUnits[4] = {};
    int activeCount = 0;
    int maxBlockSize = 0;
    // Units that have rung out rest on silent runs (dsp/effects/rest.h). Off, every active unit runs every
    // sample: the reference resting is tested against.
    bool restWhenRungOut = true;
    std::int64_t samplesRun = 0; // since preparation: the units settle where it is a multiple of restSettleInterval
    bool eqInputQuiet = false;   // the equaliser's newest input lay within the floor
};

// How often (in samples of the chain's own count) the units that have rung out take exact zeros. The chain's runs
// break there too, whatever the block size.
constexpr int restSettleInterval = 256;

// From the processor's prepare-for-playback, while no block runs: sizes every line for maxEffectDelaySeconds
// at the new rate and clears all audio state. Allocates.
void prepareEffectsEngine (EffectsEngine& engine, double sampleRate, int maxBlockSize);

// Forgets the audio every unit holds (lines, tails, filter states) without allocating, for a sound that has been
// stopped: nothing of it comes back through the chain. The settings stay as they are.
void clearEffectsAudio (EffectsEngine& engine) noexcept;

// The per-block chain, in place. `right` may be null or equal to `left` for a one-channel buffer; the master
// gain is then applied once. Allocates nothing and takes no lock. Returns true when it is known that every sample
// it hands back is a zero (silent input through units at rest), false when that is not known.
bool runEffectsChain (EffectsEngine& engine, const EffectsSettings& settings, float* left, float* right,
                      int numSamples) noexcept;
} // namespace kest
