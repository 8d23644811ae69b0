#pragma once

#include "effect_unit.h"

#include <cstdint>

// The effects chain run on the voices' stereo output once per block: two effect slots, a crusher and a two-band
// equaliser in a user-chosen order, followed by the master gain.
namespace kest
{
// Longest delay time any setting can ask for: the "2/1" division (eight beats) at the slowest tempo the
// standalone tempo allows (60 bpm). The delay lines are sized for it.
constexpr float maxEffectDelaySeconds = 8.0f;

constexpr int numDelayDivisions = 16;
// Beats per delay division, by choice index ("1/32", "1/16", "1/16T", ... "3/2", "2/1").
extern const float delayDivisionBeats[numDelayDivisions];

// A tempo-synced delay time in seconds: (60 / tempo) x beats of the division (clamped to 0..15). A host tempo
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

struct EqBandSettings
{
    float frequency = 800.0f; // Hz
    float gain = 0.0f;        // dB
    float q = 0.7f;
};

struct CrusherSettings
{
    float mix = 0.0f;
    float rateReduction = 1.0f;
    float bits = 16.0f;
    float character = 0.0f;
    float drive = 0.0f;
};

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

// One peaking band: a trapezoidal state-variable filter with a bell output (v0 + k (A^2 - 1) v1). Its response is
// the cookbook peaking biquad's (both are the bilinear transform of one analogue prototype, prewarped at the
// centre frequency), but its two states are the integrators' own, so a band moved by automation carries its sound
// over (a band moving down scales them to its new frequency first, see configure). (A direct-form biquad's history
// of past inputs and outputs means something only for the coefficients that made it: a band jumping from kilohertz
// down to 30 Hz read the difference of two successive outputs of a fast oscillation as the start of a slow one some
// hundred times larger.) With zero input the states never grow, whatever the coefficients do from sample to
// sample. In double: a low band at a high sample rate needs the precision (30 Hz at 384 kHz).
struct BellSection
{
    double a1 = 1.0, a2 = 0.0, a3 = 0.0; // 1 / (1 + g (g + k)), g a1, g a2
    double m1 = 0.0;                     // k (A^2 - 1); exactly 0 for a band at 0 dB
    double ic1 = 0.0, ic2 = 0.0;         // the integrators' states
    double v1 = 0.0, v2 = 0.0;           // the integrators' last outputs (band-pass, low-pass)
};

// Two peaking bands per channel; the first band's output goes to the second unrounded.
struct StereoEq
{
    float sampleRate = 44100.0f;
    bool enabled = false;
    EqBandSettings bands[2];
    BellSection sections[2][2]; // [channel][band]

    // Stores the rate and clears the states; the coefficients follow at the next configure().
    void prepare (double newSampleRate) noexcept;
    // Copies the bands and recomputes both channels' coefficients; the states are kept while the equaliser stays
    // on (a band moving down scales its integrators' share of them to its new frequency), and cleared when it is
    // switched on (what they held was heard long ago). A band at exactly 0 dB passes its input through exactly.
    void configure (bool isEnabled, const EqBandSettings (&newBands)[2]) noexcept;
    void clearStates() noexcept;
    // One stereo sample in place; nothing while disabled.
    void process (float& left, float& right) noexcept;
};

struct Crusher
{
    bool enabled = false;
    float mix = 0.0f, rateReduction = 1.0f, bits = 16.0f, character = 0.0f, drive = 0.0f;
    float heldLeft = 0.0f, heldRight = 0.0f;
    std::int32_t holdCounter = 0;
    std::int32_t holdLength = 1;
    float driveGain = 1.0f;
    float positiveExponent = 0.65f, negativeExponent = 1.35f;
    float levels = 32768.0f, levelsReciprocal = 1.0f / 32768.0f;

    void prepare() noexcept; // clears the held pair and the hold counter
    void configure (bool isEnabled, const CrusherSettings& values) noexcept;
    // The transfer curve: drive into a soft clip, an asymmetric power curve, then the bit grid.
    float shapeSample (float x) const noexcept;
    // shapeSample of n values, four at a time in SSE lanes: the same bits.
    void shapeSamples (const float* in, float* out, int n) const noexcept;
    // Takes a new shaped pair every holdLength samples and mixes it with the input.
    void processSample (float& left, float& right) noexcept;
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
};

// From the processor's prepare-for-playback, while no block runs: sizes every line for maxEffectDelaySeconds
// at the new rate and clears all audio state. Allocates.
void prepareEffectsEngine (EffectsEngine& engine, double sampleRate, int maxBlockSize);

// The per-block chain, in place. `right` may be null or equal to `left` for a one-channel buffer; the master
// gain is then applied once. Allocates nothing and takes no lock.
void runEffectsChain (EffectsEngine& engine, const EffectsSettings& settings, float* left, float* right,
                      int numSamples) noexcept;
} // namespace kest
