#pragma once

#include "effect_slot.h"

// The phaser's state: four all-pass stages per channel, the feedback around them and the table of coefficients its
// sweep reads. The effect unit derives its values from the slot's settings; its sweep runs on the unit's modulation
// phase, which the delay's vibrato shares.
namespace kest
{
// What the phaser plays: the feedback, the sweep's rate (Hz) and range, the base frequency (Hz) and the stereo
// phase.
struct PhaserSettings
{
    float feedback = 0.35f;
    float sweepRate = 0.25f;
    float sweepRange = 0.0f;
    float baseFrequency = 700.0f;
    float stereoPhase = 0.0f;
};

struct Phaser
{
    static constexpr int tableSize = 257;

    float feedback = 0.35f;
    float states[2][4] = {}; // [channel][stage]
    float feedbackStates[2] = {};
    float table[tableSize] = {}; // the all-pass coefficient over one sweep cycle
    float tableRange = -1.0f, tableBase = -1.0f; // what the table was built for (-1: nothing yet)
    int tableBuilds = 0; // how often the table was rebuilt (it is only rebuilt on a change)

    void reset() noexcept;
    // The coefficient at a sweep phase 0..1.5 (the stereo offset takes it past 1), interpolated in the table.
    float coefficientAt (float phase) const noexcept;
    // Rest (dsp/effects/rest.h): whether the stages and the feedback lie within the floor.
    bool rungOut() const noexcept;
};

// The slot read as the phaser: the sweep runs at the modulation rate (which the time slider sets, see
// phaserRateSlider) over the modulation depth's range, from the base frequency, with the pan as stereo phase.
inline PhaserSettings phaserSettingsOf (const EffectSlotSettings& s) noexcept
{
    return { s.feedback, s.modRate, s.modDepth, s.phaserBase, s.pan };
}

// The time slider sets the sweep rate (Hz).
inline constexpr TimeSliderTaper phaserRateSlider { &EffectSlotSettings::modRate, 0.08, 8.0 };

// The texts the phaser's sliders show.
std::string phaserRateText (double v);
std::string phaserFeedbackText (double v);
std::string phaserRangeText (double v);
std::string phaserBaseText (double v);
std::string phaserStereoText (double v);

extern const EffectTypeSteps phaserSteps;
} // namespace kest
