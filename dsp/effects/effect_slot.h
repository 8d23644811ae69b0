#pragma once

#include <cmath>
#include <cstdint>
#include <string>

// An effect slot's values and the shape of a row of the type table (effect_types.h): the slot has one set of
// fields for every type, and each type's row says what those fields mean to it, for the engine, the settings
// snapshot and the effects panel alike.
namespace kest
{
struct EffectUnit;

// The values of one effect slot. The same fields serve every type, each with the meaning its row gives it; the
// crossovers and band gains shape the delay's feedback loop and every other type's wet output.
struct EffectSlotSettings
{
    bool enabled = false;
    std::int32_t type = 0; // a code of the type table (0, the delay, by default)
    bool pingPong = false;
    float time = 0.375f;
    float feedback = 0.35f;
    float mix = 0.25f;
    float modRate = 0.25f;
    float modDepth = 0.0f;
    float preDelay = 0.0f;
    float phaserBase = 700.0f;
    float pan = 0.0f;
    float crossovers[3] = { 250.0f, 1000.0f, 4500.0f };
    float bandGains[4] = { 1.0f, 1.0f, 1.0f, 1.0f };
};

// Exact, field by field: a NaN never compares equal, so a slot holding one is re-applied every block.
bool operator== (const EffectSlotSettings& a, const EffectSlotSettings& b) noexcept;
inline bool operator!= (const EffectSlotSettings& a, const EffectSlotSettings& b) noexcept { return ! (a == b); }

// The slot's shared fields that a type may read and give a meaning of its own, in the panel's order.
enum SlotField
{
    slotTime, slotFeedback, slotMix, slotModRate, slotModDepth, slotPhaserBase, slotPan, slotPreDelay,
    slotFieldCount
};

// The text a slider shows for a value (in the parameter's units) in the type's own terms.
using ValueText = std::string (*) (double value);

// What one shared field means to a type. caption: what the panel writes over its control; none when the type does
// not read the field, and the panel then hides it. text: none keeps the parameter's own text.
struct SlotFieldMeaning
{
    const char* caption = nullptr;
    ValueText text = nullptr;
    const char* tooltip = nullptr;
};

// A type's work in the unit, defined with the type. Every step takes the unit, whose record of this type it works
// on; the unit keeps a record for every type, so a type switch on the audio thread never allocates.
struct EffectTypeSteps
{
    // Sizes the type's lines for the rate and marks its derived values stale (allocates: never while audio runs).
    void (*prepare) (EffectUnit&, double sampleRate, float maxDelaySeconds);
    // Clears the type's audio state (not its derived values).
    void (*clear) (EffectUnit&) noexcept;
    // Derives the type's values from the unit's settings and rate.
    void (*derive) (EffectUnit&) noexcept;
    // One stereo sample and a run of them in place, with the same bits sample by sample.
    void (*processSample) (EffectUnit&, float& left, float& right) noexcept;
    void (*processBlock) (EffectUnit&, float* left, float* right, int count) noexcept;
    // Rest (dsp/effects/rest.h): whether the state has rung out; setting it to exact zeros; how many of the newest
    // (at most `limit`) samples wrote nothing beyond the floor into its lines; moving on what carries no sound as
    // `count` samples of silence would.
    bool (*hasRungOut) (const EffectUnit&) noexcept;
    void (*silence) (EffectUnit&) noexcept;
    int (*quietWriteTail) (const EffectUnit&, int limit) noexcept;
    void (*skip) (EffectUnit&, int count) noexcept;
};

// Where a slot's time value sits between its ends (0.001 s and 4 s), 0..1 and NaN at 0.
template <typename T>
T slotTimePosition (T time) noexcept
{
    const T x = (time - T (0.001)) / T (3.999);
    return x > T (0) ? (x < T (1) ? x : T (1)) : T (0);
}

// How a type plays its time slider when it reads it as something else: the settings snapshot sets `target` to
// `from` at the slider's low end, rising to from + span at its high end along a square-root taper of its position.
// No target: the type plays the time as set.
struct TimeSliderTaper
{
    float EffectSlotSettings::*target = nullptr;
    double from = 0.0, span = 0.0;

    // In float for the engine, in double for the texts.
    template <typename T>
    T at (T time) const noexcept
    {
        return T (from) + T (span) * std::sqrt (slotTimePosition (time));
    }
};

// One row of the type table.
struct EffectTypeRow
{
    std::int32_t type;    // its code (a slot's type choice stores it)
    const char* caption;  // the choice text
    SlotFieldMeaning fields[slotFieldCount];
    bool readsPingPong;   // the PING switch
    bool readsSync;       // the SYNC switch and the tempo division, which then set the time
    const char* bandsCaption; // where the type puts the crossovers' band gains, as the band graph's caption says
    TimeSliderTaper timeSlider;
    const EffectTypeSteps* steps;
};
} // namespace kest
