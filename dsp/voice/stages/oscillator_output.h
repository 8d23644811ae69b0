#pragma once

#include "dsp/voice/stages/oscillator_plan.h"

// The oscillators' vector output stage: each one's DC blocker, level and balance into the two filter buses, and the
// outputs handed back to the voices' records for the matrix and the next sample's phase inputs.
namespace kest
{
namespace
{
// Oscillator i's level factor and level modulation for the vector output stage where not every oscillator runs:
// from the matrix's lanes where they hold them (not null), else from the records. Returns whether the modulation is
// not 0 in some lane (0 everywhere scales by exactly 1, which the stage then leaves out).
KEST_ALWAYS_INLINE bool oscillatorLevelLanes (Voice* const voices[voicesPerGroup], const ModulationLanes* mod, int i, SimdLanes& levelFactor,
                                              SimdLanes& levelMod) noexcept
{
    if (mod != nullptr)
    {
        levelFactor = modulationLaneLevelFactor (*mod, i);
        levelMod = modulationLaneDestination (*mod, modDestLevel1 + i);
    }
    else
    {
        levelFactor = KEST_FIELD_LANES (voices, modulation.levelFactor[i]);
        const int m = modDestLevel1 + i;
        levelMod = KEST_FIELD_LANES (voices, modulation.destinationValue[m]);
    }
    return laneBits (notEqualTo (levelMod, SimdLanes (0.0f))) != 0;
}

// With every oscillator running, the level factors and level modulations of all four at once: from the records
// where the matrix's lanes do not hold them (mod null; the stages read the matrix's rows where they need them).
// Returns 15 where the modulation is not 0 in some lane of some oscillator, else 0 (0 everywhere scales by exactly 1,
// which the stage then leaves out).
KEST_ALWAYS_INLINE int allLevelLanes (Voice* const voices[voicesPerGroup], const ModulationLanes* mod,
                                      SimdLanes (&levelFactorLanes)[numOscillators], SimdLanes (&levelModLanes)[numOscillators]) noexcept
{
    bool levelModulated = false;
    if (mod != nullptr)
    {
        const SimdLanes zero (0.0f);
        SimdMask none = asMask (SimdInts (-1));
        for (int i = 0; i < numOscillators; ++i)
            none = none & equalTo (modulationLaneDestination (*mod, modDestLevel1 + i), zero);
        levelModulated = laneBits (none) != 15;
    }
    else
    {
        const Voice &a = *voices[0], &b = *voices[1], &e = *voices[2], &d = *voices[3];
        const float* const factors[4] { a.modulation.levelFactor, b.modulation.levelFactor, e.modulation.levelFactor,
                                        d.modulation.levelFactor };
        loadFields (factors, levelFactorLanes);
        const float* const rows[4] { a.modulation.destinationValue + modDestLevel1, b.modulation.destinationValue + modDestLevel1,
                                     e.modulation.destinationValue + modDestLevel1, d.modulation.destinationValue + modDestLevel1 };
        const SimdLanes zero (0.0f);
        const SimdMask none = (equalTo (SimdLanes::load (rows[0]), zero) & equalTo (SimdLanes::load (rows[1]), zero))
                            & (equalTo (SimdLanes::load (rows[2]), zero) & equalTo (SimdLanes::load (rows[3]), zero));
        levelModulated = laneBits (none) != 15;
        if (levelModulated)
            loadFields (rows, levelModLanes);
        else
            for (auto& m : levelModLanes)
                m = zero;
    }
    return levelModulated ? 15 : 0;
}

// One oscillator's output `dc` in four lanes, at its gains (the level modulation clamped to [0, 2]), added to the
// two filter buses.
KEST_ALWAYS_INLINE void addOscillatorToBuses (const OutputStageLanes& c, SimdLanes dc, SimdLanes levelFactor, bool levelModulated,
                                              SimdLanes levelMod, SimdLanes& bus1, SimdLanes& bus2) noexcept
{
    SimdLanes gain = levelFactor * c.level;
    if (levelModulated)
    {
        const SimdLanes x = SimdLanes (1.0f) + levelMod;
        // clampf (x, 0, 2): NaN and below 0 give 0
        const SimdMask above = greaterThan (x, SimdLanes (2.0f));
        const SimdLanes clamped = keepWhere (greaterEqual (x, SimdLanes (0.0f)), select (above, SimdLanes (2.0f), x));
        gain = gain * clamped;
    }
    const SimdLanes out = gain * dc;
    bus1 = bus1 + out * c.balance1;
    bus2 = bus2 + out * c.balance2;
}

// The output stage of one oscillator in four sounding lanes (the vector stage of renderOscillatorStage, the same
// arithmetic): the DC blocker, the gains and the buses. Returns the oscillator's output.
KEST_ALWAYS_INLINE SimdLanes stepOutputStageLanes (OutputStageLanes& c, SimdLanes sum, SimdLanes levelFactor, bool levelModulated,
                                                   SimdLanes levelMod, SimdLanes& bus1, SimdLanes& bus2) noexcept
{
    const SimdLanes in = sum * c.unisonGain;
    const SimdLanes dc = SimdLanes (c.dcOutput) * c.dcCoefficient + (in - c.dcLastInput);
    c.dcOutput = dc;
    c.dcLastInput = in;
    addOscillatorToBuses (c, dc, levelFactor, levelModulated, levelMod, bus1, bus2);
    return dc;
}

// The voices' records of the outputs with the vector hand-over where some oscillators do not run (the same stores
// as at the end of renderOscillatorStage): all four at once, or, once the outputs of oscillators 2 and 3 are 0 in
// the records (see GroupLanesCache::upperOutputsCleared), the first two.
// All four outputs of the four lanes into the voices' records, one transpose.
KEST_ALWAYS_INLINE void storeOscillatorOutputs (Voice* const voices[voicesPerGroup], const SimdLanes (&outputs)[numOscillators]) noexcept
{
    static_assert (numOscillators == 4, "four outputs a voice");
    float* const rows[4] { voices[0]->oscillatorOutput, voices[1]->oscillatorOutput, voices[2]->oscillatorOutput, voices[3]->oscillatorOutput };
    storeFields (rows, outputs);
}

KEST_ALWAYS_INLINE void storeSomeOscillatorOutputs (Voice* const voices[voicesPerGroup], GroupLanesCache& cache,
                                                    const SimdLanes (&outputs)[numOscillators]) noexcept
{
    if (cache.upperOutputsCleared)
    {
        // The records' outputs of oscillators 2 and 3 stay at 0: only the first two are written.
        float* const rows[4] { voices[0]->oscillatorOutput, voices[1]->oscillatorOutput, voices[2]->oscillatorOutput,
                               voices[3]->oscillatorOutput };
        storeLanePairs (outputs[0], outputs[1], rows);
        return;
    }
    storeOscillatorOutputs (voices, outputs);
    cache.upperOutputsCleared = cache.oscillatorCount[2] == 0 && cache.oscillatorCount[3] == 0;
}
} // namespace
} // namespace kest
