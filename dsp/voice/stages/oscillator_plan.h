#pragma once

#include "dsp/voice/stages/sub_voice_lanes.h"

// Which oscillators run, with how many sub-voices: the plan a call reads (planOscillatorRuns), the one the cache
// holds with each oscillator's copies, pass ranges and forward kind (planOscillatorLanes), and the bodies compiled
// for a known choice (OscillatorRuns).
namespace kest
{
namespace
{
// Which oscillators run in the live lanes and their unison counts (0: not running), with the lanes' pitch ratio
// inputs; settings do not change within a call. Dead lanes borrow the first live lane's voice: its sub-voices for
// the SIMD reads (never stepped for the dead lane) and its decisions, never records of their own that may be stale.
inline bool planOscillatorRuns (Voice* const voices[voicesPerGroup], const bool alive[voicesPerGroup], int first, Voice* src[4],
                                int runCount[numOscillators], const float* ratioInput[4]) noexcept
{
    bool anyRatioInput = false;
    for (int l = 0; l < 4; ++l)
    {
        src[l] = alive[l] ? voices[l] : voices[first];
        ratioInput[l] = alive[l] ? voices[l]->pitchRatioInput : nullptr;
        anyRatioInput = anyRatioInput || ratioInput[l] != nullptr;
    }
    for (int i = 0; i < numOscillators; ++i)
    {
        const bool enabled = src[0]->oscEnabled[i];
        const int count = src[0]->unisonCount[i];
        bool agree = true;
        for (int l = 1; l < 4; ++l)
            agree = agree && src[l]->oscEnabled[i] == enabled && src[l]->unisonCount[i] == count;
        runCount[i] = (! enabled || ! agree || count < 1 || count > maxUnison) ? 0 : count;
    }
    return anyRatioInput;
}

// The cache's plan for these live lanes (once per call, or again when the live lanes change): the stages and
// sub-voices of the running oscillators are loaded here, before their first step.
KEST_NEVER_INLINE void planOscillatorLanes (GroupLanesCache& cache, Voice* const voices[voicesPerGroup], const WavetableBank& bank,
                                            const bool alive[voicesPerGroup], int aliveMask, int first, bool directRead) noexcept
{
    Voice* src[4];
    int runCount[numOscillators];
    const float* ratioInput[4];
    cache.anyRatioInput = planOscillatorRuns (voices, alive, first, src, runCount, ratioInput);
    cache.planAliveMask = aliveMask;
    cache.allRun = true;
    cache.fullUnison = true;
    cache.upperOutputsCleared = false;
    cache.runMask = 0;
    loadInputStageLanes (cache.input, voices, alive, runCount);
    loadOutputStageLanes (cache.stage, voices, aliveMask, runCount);
    cache.plainInputMask = 0;
    cache.directRunMask = 0;
    for (int i = 0; i < numOscillators; ++i)
    {
        const InputStageLanes& input = cache.input[i];
        const bool plain = runCount[i] != 0 && input.loaded && ! input.unsuitable && ! cache.anyRatioInput && directRead;
        if (plain && ((input.pmMask | input.pitchMask) & aliveMask) == 0)
            cache.plainInputMask |= 1 << i;
        const int phase = input.pmMask & aliveMask, pitch = input.pitchMask & aliveMask;
        cache.inputKind[i] = ! plain || aliveMask != 15 || (phase != 0 && phase != 15) || (pitch != 0 && pitch != 15)
                                 ? 0
                                 : (phase == 0 ? (pitch == 0 ? forwardDirect : forwardPitch) : (pitch == 0 ? forwardPhase : forwardPhasePitch));
    }
    for (int i = 0; i < numOscillators; ++i)
    {
        cache.oscillatorCount[i] = runCount[i];
        cache.settledMask[i] = -1;
        cache.allRun = cache.allRun && runCount[i] != 0;
        cache.fullUnison = cache.fullUnison && runCount[i] == maxUnison;
        cache.runMask |= runCount[i] != 0 ? 1 << i : 0;
        if (runCount[i] != 0)
            loadOscillatorLanes (cache, src, bank, i, runCount[i], aliveMask);
        if (cache.settledMask[i] == aliveMask && cache.forward[i])
            cache.directRunMask |= cache.plainInputMask & 1 << i;
        setForwardKind (cache, i);
    }
    for (int l = 0; l < 4; ++l)
        cache.ratioInput[l] = ratioInput[l];
    // Read only by the bodies that step forward oscillators (every oscillator or the first two running).
    if (cache.runMask == 15 || cache.runMask == 3)
        cache.constants = { SimdLanes (1.0f), SimdLanes (2048.0f), SimdLanes (0.25f), SimdLanes (-8.0f), SimdLanes (8.0f) };
}

// Which oscillators run (with the cache): read from the plan at run time, or known for the whole body (all of
// them; the first alone; the first two alone; some other choice). full: all of them, each with the most sub-voices,
// with the matrix's lanes loaded (the vector hand-over).
enum class OscillatorRuns
{
    planned,
    all,
    first,
    firstTwo,
    some,
    full
};

// Whether oscillator i may run in a body compiled for `runs`, and whether it surely does.
constexpr bool mayRun (OscillatorRuns runs, int i) noexcept
{
    return runs == OscillatorRuns::first ? i == 0 : (runs == OscillatorRuns::firstTwo ? i < 2 : true);
}
constexpr bool everyOneRuns (OscillatorRuns runs) noexcept
{
    return runs == OscillatorRuns::all || runs == OscillatorRuns::full;
}
constexpr bool surelyRuns (OscillatorRuns runs, int i) noexcept
{
    return everyOneRuns (runs) || (runs == OscillatorRuns::first && i == 0) || (runs == OscillatorRuns::firstTwo && i < 2);
}
} // namespace
} // namespace kest
