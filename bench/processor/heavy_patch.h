#pragma once

#include "dsp/voice/modulation_slots.h"
#include "processor/plugin_processor.h"

#include <cstdio>
#include <cstdlib>

// The heavy patch: the block road's budget is measured on it, and other benchmarks compare their patches with it.
namespace kest::bench
{
inline void set (kest::KestV2AudioProcessor& p, const char* id, float plainValue)
{
    auto* parameter = p.parameters.getParameter (id);
    if (parameter == nullptr)
    {
        std::fprintf (stderr, "bench: no parameter %s\n", id);
        std::abort();
    }
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

// 8 voices x 4 oscillators x unison 3, a ladder and an SVF, 4 envelopes, 4 per-voice LFOs, 8 modulation
// slots, reverb + delay, crusher, EQ and the limiter.
inline void makeHeavyPatch (kest::KestV2AudioProcessor& p)
{
    const char* osc[4] = { "osc1_", "osc2_", "osc3_", "osc4_" };
    const float waves[4] = { 2, 3, 1, 4 };
    for (int i = 0; i < 4; ++i)
    {
        const juce::String prefix (osc[i]);
        set (p, (prefix + "enabled").toRawUTF8(), 1.0f);
        set (p, (prefix + "carrierWave").toRawUTF8(), waves[i]);
        set (p, (prefix + "level").toRawUTF8(), 0.5f);
        set (p, (prefix + "spread").toRawUTF8(), 0.2f); // unison 3
        set (p, (prefix + "filterBalance").toRawUTF8(), 0.25f * (float) i);
        set (p, (prefix + "octave").toRawUTF8(), i == 3 ? 1.0f : 0.0f);
    }
    set (p, "xyFm1", 0.3f);
    set (p, "xyFm3", 0.2f);

    set (p, "filter1_mode", 12.0f); // Ladder 24
    set (p, "filter1_cutoff", 1800.0f);
    set (p, "filter1_resonance", 3.0f);
    set (p, "filter1_env1Amount", 0.25f);
    set (p, "filter2_mode", 0.0f);  // SVF LP 12
    set (p, "filter2_cutoff", 4000.0f);
    set (p, "filter2_env2Amount", 0.1f);

    const char* lfo[4] = { "lfo1_", "lfo2_", "lfo3_", "lfo4_" };
    for (int k = 0; k < 4; ++k)
    {
        const juce::String prefix (lfo[k]);
        set (p, (prefix + "freeRun").toRawUTF8(), 0.0f); // one LFO per voice
        set (p, (prefix + "rate").toRawUTF8(), 0.5f + (float) k);
        set (p, (prefix + "waveform").toRawUTF8(), (float) k);
    }

    struct Slot
    {
        int source, destination; // choice indices: destination 0 is "none"
        float amount;
    };
    const Slot slots[8] = { { kest::modSourceLfo1, kest::modDestCutoff1 + 1, 0.2f },
                            { kest::modSourceLfo1 + 1, kest::modDestPitch1 + 2, 0.02f },
                            { kest::modSourceEnv1 + 2, kest::modDestLevel1 + 3, 0.5f },
                            { kest::modSourceEnv1 + 3, kest::modDestResonance1 + 2, 0.2f },
                            { kest::modSourceLfo1 + 2, kest::modDestPan1 + 1, 0.3f },
                            { kest::modSourceLfo1 + 3, kest::modDestCutoff1 + 2, 0.1f },
                            { kest::modSourceVelocity, kest::modDestFine1 + 1, 0.2f },
                            { kest::modSourceModWheel, kest::modDestSlotAmount1 + 1, 0.5f } };
    for (int s = 0; s < 8; ++s)
    {
        const juce::String prefix ("mod" + juce::String (s + 1) + "_");
        set (p, (prefix + "enabled").toRawUTF8(), 1.0f);
        set (p, (prefix + "source").toRawUTF8(), (float) slots[s].source);
        set (p, (prefix + "destination").toRawUTF8(), (float) slots[s].destination);
        set (p, (prefix + "amount").toRawUTF8(), slots[s].amount);
    }

    set (p, "delay1_enabled", 1.0f);
    set (p, "delay1_type", 1.0f); // Reverb
    set (p, "delay1_mix", 0.3f);
    set (p, "delay2_enabled", 1.0f);
    set (p, "delay2_type", 0.0f); // Delay
    set (p, "delay2_mix", 0.3f);
    set (p, "crusher_enabled", 1.0f);
    set (p, "crusher_mix", 0.5f);
    set (p, "crusher_bits", 10.0f);
    set (p, "crusher_rateReduction", 2.0f);
    set (p, "eq_enabled", 1.0f);
    set (p, "eq1_gain", 3.0f);
    set (p, "eq2_gain", -3.0f);
    set (p, "limiterEnabled", 1.0f);
}
} // namespace kest::bench
