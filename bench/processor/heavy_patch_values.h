/*
 * Lists the heavy patch as pairs of parameter id and plain value. Loops cover the four oscillators
 * with their LFOs and the eight modulation slots, with fixed filter and effects entries between
 * them; makeHeavyPatch sets the pairs in this order.
 */
#pragma once

#include "dsp/voice/modulation_slots.h"

#include <string>
#include <utility>
#include <vector>

namespace kest::bench
{
// The heavy patch as plain values by parameter id: 8 voices x 4 oscillators x unison 3, a ladder and an SVF,
// 4 envelopes, 4 per-voice LFOs, 8 modulation slots, reverb + delay, crusher, EQ and the limiter. The block road's
// budget is measured on it; a processor or a host sets it parameter by parameter.
inline std::vector<std::pair<std::string, float>> heavyPatchValues()
{
    std::vector<std::pair<std::string, float>> values;
    // Carrier wave per oscillator, picked by i.
    const float waves[4] = { 2, 3, 1, 4 };
    for (int i = 0; i < 4; ++i)
    {
        const std::string osc = "osc" + std::to_string (i + 1) + "_";
        // filterBalance steps through 0, 0.25, 0.5 and 0.75 across the four oscillators, and only
        // the fourth is raised an octave.
        values.insert (values.end(), { { osc + "enabled", 1.0f }, { osc + "carrierWave", waves[i] }, { osc + "level", 0.5f },
                                       { osc + "spread", 0.2f }, { osc + "filterBalance", 0.25f * (float) i },
                                       { osc + "octave", i == 3 ? 1.0f : 0.0f } });
        const std::string lfo = "lfo" + std::to_string (i + 1) + "_";
        // Each LFO runs with freeRun off at rates 0.5, 1.5, 2.5 and 3.5, on waveform index i.
        values.insert (values.end(), { { lfo + "freeRun", 0.0f }, { lfo + "rate", 0.5f + (float) i }, { lfo + "waveform", (float) i } });
    }
    values.insert (values.end(), { { "xyFm1", 0.3f }, { "xyFm3", 0.2f }, { "filter1_mode", 12.0f }, { "filter1_cutoff", 1800.0f },
                                   { "filter1_resonance", 3.0f }, { "filter1_env1Amount", 0.25f }, { "filter2_mode", 0.0f },
                                   { "filter2_cutoff", 4000.0f }, { "filter2_env2Amount", 0.1f } });
    // Each row is a {source, destination} pair, given as an offset from the first constant of its
    // kind; row two, for example, takes modSourceLfo1 + 1 to modDestPitch1 + 2.
    const int slots[8][2] = { { modSourceLfo1, modDestCutoff1 + 1 },     { modSourceLfo1 + 1, modDestPitch1 + 2 },
                              { modSourceEnv1 + 2, modDestLevel1 + 3 },  { modSourceEnv1 + 3, modDestResonance1 + 2 },
                              { modSourceLfo1 + 2, modDestPan1 + 1 },    { modSourceLfo1 + 3, modDestCutoff1 + 2 },
                              { modSourceVelocity, modDestFine1 + 1 },    { modSourceModWheel, modDestSlotAmount1 + 1 } };
    // Depth for each slot, matched to the rows above by index.
    const float amounts[8] = { 0.2f, 0.02f, 0.5f, 0.2f, 0.3f, 0.1f, 0.2f, 0.5f };
    for (int s = 0; s < 8; ++s)
    {
        const std::string slot = "mod" + std::to_string (s + 1) + "_";
        // Slots get ids mod1_ to mod8_, each enabled, with its source and destination indices
        // stored as floats.
        values.insert (values.end(), { { slot + "enabled", 1.0f }, { slot + "source", (float) slots[s][0] },
                                       { slot + "destination", (float) slots[s][1] }, { slot + "amount", amounts[s] } });
    }
    values.insert (values.end(), { { "delay1_enabled", 1.0f }, { "delay1_type", 1.0f }, { "delay1_mix", 0.3f },
                                   { "delay2_enabled", 1.0f }, { "delay2_type", 0.0f }, { "delay2_mix", 0.3f },
                                   { "crusher_enabled", 1.0f }, { "crusher_mix", 0.5f }, { "crusher_bits", 10.0f },
                                   { "crusher_rateReduction", 2.0f }, { "eq_enabled", 1.0f }, { "eq1_gain", 3.0f },
                                   { "eq2_gain", -3.0f }, { "limiterEnabled", 1.0f } });
    return values;
}
} // namespace kest::bench
