#pragma once

#include "dsp/effects/chorus.h"
#include "dsp/effects/delay.h"
#include "dsp/effects/effect_slot.h"
#include "dsp/effects/phaser.h"
#include "dsp/effects/reverb.h"

#include <cstdint>
#include <iterator>

// The types an effect slot can take, one row each: what the slot's shared fields mean to the type (the caption the
// panel writes over each control it reads, the text a value shows, a tooltip), the switches it reads, where its
// band gains sit (the delay's in its feedback loop, every other type's on its wet output), how it plays the values
// as the panel sets them, and its steps in the unit. The engine (dsp/effect_unit.*), the settings
// snapshot and the effects panel all read their type's row and nothing else about it.
//
// A new type: its code and row here, its own file (settings record, state record, the steps, its texts) in
// dsp/effects/, and its state record in EffectUnit (dsp/effect_unit.h). The panel places the shared fields'
// controls in fixed places, one per field.
//
// A slot's type choice stores the code, so the order is part of the file format: append only, never reorder or
// remove.
namespace kest
{
enum EffectType : std::int32_t
{
    effectDelay = 0,
    effectReverb = 1,
    effectPhaser = 2,
    effectChorus = 3
};

// One row per type, in code order. The fields: time, feedback, mix, modRate, modDepth, phaserBase, pan, preDelay.
inline constexpr EffectTypeRow effectTypeTable[] = {
    { effectDelay, "Delay",
      { { "TIME" }, { "FEEDBACK" }, { "MIX" }, { "MOD RATE" }, { "MOD DEPTH" }, {}, { "PAN" }, {} },
      true, true, "FEEDBACK EQ", {}, &delaySteps },
    { effectReverb, "Reverb",
      { { "SIZE", reverbSizeText },
        { "DECAY", reverbDecayText,
          "RT60-style decay time. The exponential taper spreads useful short and long reverb tails across the full "
          "control." },
        { "MIX" },
        {},
        { "DAMP", reverbDampText },
        {},
        { "WIDTH", reverbWidthText },
        { "PRE-DELAY", reverbPreDelayText,
          "Time before the reverb field begins. Use a short delay to keep the dry attack clear." } },
      false, false, "WET EQ", reverbSizeSlider, &reverbSteps },
    { effectPhaser, "Phaser",
      { { "RATE", phaserRateText }, { "FEEDBACK", phaserFeedbackText }, { "MIX" }, {}, { "RANGE", phaserRangeText },
        { "BASE", phaserBaseText }, { "WIDTH", phaserStereoText }, {} },
      false, false, "WET EQ", phaserRateSlider, &phaserSteps },
    { effectChorus, "Chorus",
      { { "DELAY", chorusDelayText }, { "VOICES", chorusVoicesText }, { "MIX" }, { "RATE", chorusRateText },
        { "DEPTH", chorusDepthText }, {}, { "WIDTH", chorusStereoText }, {} },
      false, false, "WET EQ", chorusDelaySlider, &chorusSteps },
};

inline constexpr int effectTypeCount = (int) std::size (effectTypeTable);

// The row of a code; none for a code beyond the table.
constexpr const EffectTypeRow* effectTypeRowOf (std::int32_t type) noexcept
{
    return type >= 0 && type < effectTypeCount ? &effectTypeTable[type] : nullptr;
}

namespace detail
{
constexpr bool effectTypeTableInCodeOrder() noexcept
{
    for (int i = 0; i < effectTypeCount; ++i)
        if (effectTypeTable[i].type != i)
            return false;
    return true;
}
} // namespace detail
static_assert (detail::effectTypeTableInCodeOrder(), "the effect type table is out of code order");
} // namespace kest
