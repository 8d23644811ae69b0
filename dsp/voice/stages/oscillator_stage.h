#pragma once

#include "dsp/voice/stages/oscillator_output.h"

// The oscillator stage of a group, one sample: the input stage (pitch ramps, cross-FM and phase modulation), each
// oscillator's sub-voices stepped as the plan allows, and renderOscillators, which hands the filter buses (and the
// outputs the matrix reads) on.
namespace kest
{
namespace
{
// The cross-FM input of oscillator i from the earlier oscillators' outputs, at the paths' amounts (amount (k): path
// k's): oscillator 1 takes 0's output through path 0, 2 takes 0's through path 1, and 3 takes 1's and 2's through
// paths 2 and 3. In four lanes or in one.
template <class Lanes, class Amount>
KEST_ALWAYS_INLINE Lanes crossFmInput (int i, const Lanes* outputs, const Amount& amount) noexcept
{
    if (i == 1)
        return outputs[0] * amount (0);
    if (i == 2)
        return outputs[0] * amount (1);
    if (i == 3)
        return outputs[1] * amount (2) + outputs[2] * amount (3);
    return Lanes (0.0f);
}

// The pitch ramps of oscillator i that start on this sample (changedMask: their lanes), towards the pitch the
// modulation now asks for, from the matrix's lanes where they hold it (not null), else from the records.
KEST_ALWAYS_INLINE void startPitchRamps (InputStageLanes& prep, Voice* const voices[voicesPerGroup], const ModulationLanes* mod, int i,
                                         int changedMask) noexcept
{
    const SimdLanes fine = mod != nullptr ? SimdLanes (modulationLaneFineMod (*mod, i))
                                          : KEST_FIELD_LANES (voices, modulation.fineMod[i]);
    const int d = modDestPitch1 + i;
    const SimdLanes pitch = mod != nullptr ? SimdLanes (modulationLaneDestination (*mod, d))
                                           : KEST_FIELD_LANES (voices, modulation.destinationValue[d]);
    // fastExp2 in four lanes, the same operations in the same order: every lane computed, the changed ones kept.
    const SimdLanes p = fine / SimdLanes (12.0f) + pitch;
    const SimdLanes step = (SimdLanes (exp2Lanes (p)) - prep.pitchFactor) * SimdLanes (0.0625f);
    const SimdMask changed = laneMask (changedMask);
    prep.pitchStep = changedMask == 15 ? step : select (changed, step, prep.pitchStep);
}

// A settled forward oscillator (see GroupLanesCache::forwardKind) whose ratios left their pass ranges on this
// sample: what the general stage does there (the exact mip range test, then the any step or the unsettled one), out
// of line.
KEST_NEVER_INLINE SimdLanes leaveForwardOscillator (Voice* const voices[voicesPerGroup], const WavetableBank& bank,
                                                    const bool alive[voicesPerGroup], const VoiceRenderOptions& options, GroupLanesCache& cache,
                                                    int i, int count, int changedMask, int dynamicMask, SimdLanes ratioLanes,
                                                    SimdLanes offsetLanes) noexcept
{
    const SimdMask allLanes = asMask (SimdInts (-1));
    const bool inside = (dynamicMask & ~mipRangeLanes (cache.sub[i], count, ratioLanes)) == 0;
    cache.forward[i] = false;
    cache.directRunMask &= ~(1 << i);
    cache.forwardKind[i] = 0;
    if (inside)
        return stepSettledSubVoices<SettledStep::any> (cache.sub[i], bank.wavetables[(size_t) i].tables[0].data(), count, dynamicMask, false,
                                                       ratioLanes, offsetLanes, allLanes);
    cache.settledMask[i] = -1;
    return stepUnsettledSubVoices (voices, bank, alive, 0, options, &cache, i, count, 15, allLanes, changedMask, dynamicMask, false, ratioLanes,
                                   offsetLanes);
}

// The sum of the count sub-voices of oscillator i in a body of the vector hand-over with the matrix's lanes loaded,
// where the oscillator is settled and forward and its input stage moves the phase (Phase), the pitch (Pitch), both
// in every lane, or nothing: the general stage's steps for that case, without its tests. With an offset in every lane the
// reads are at the wrapped offset phases even where the offsets are 0 (the general stage then reads directly): a
// forward oscillator's phases lie in [+0, 1), which the wrap leaves as they are.
template <bool Phase, bool Pitch>
KEST_ALWAYS_INLINE SimdLanes stepForwardOscillator (Voice* const voices[voicesPerGroup], const WavetableBank& bank,
                                                    const bool alive[voicesPerGroup], const VoiceRenderOptions& options, GroupLanesCache& cache,
                                                    const ModulationLanes& mod, int i, int count, const SimdLanes (&outputs)[numOscillators],
                                                    int tickMask) noexcept
{
    InputStageLanes& prep = cache.input[i];
    const OscillatorStageConstants& k = cache.constants;
    const SimdLanes one = k.one, tableScale = k.tableScale;
    SimdLanes ratioLanes = one, offsetLanes (0.0f);
    int changedMask = 0;
    if (Phase)
    {
        // modulationLaneFmAmount with its limits as operands.
        const auto fmAmount = [&] (int path) KEST_LAMBDA_INLINE {
            return minOf (maxOf (SimdLanes::loadAligned (mod.outputs[laneOutputFm + path]), k.fmLow), k.fmHigh);
        };
        const SimdLanes input = crossFmInput (i, outputs, fmAmount);
        const SimdLanes smoothed = prep.pmInputSmoothed;
        prep.pmInputSmoothed = smoothed + (input * prep.pmScale - smoothed) * prep.fmSmoothing;
        offsetLanes = SimdLanes (k.quarter) * modulationLaneDestination (mod, modDestPhase1 + i) + prep.pmInputSmoothed;
    }
    int dynamicMask = 0;
    if (Pitch)
    {
        changedMask = tickMask;
        if (changedMask != 0)
            startPitchRamps (prep, voices, &mod, i, changedMask);
        // The ratio is the factor itself: no pitch ratio input, so the general stage scales it by exactly 1.
        ratioLanes = SimdLanes (prep.pitchFactor) + prep.pitchStep;
        prep.pitchFactor = ratioLanes;
        dynamicMask = changedMask | laneBits (notEqualTo (ratioLanes, one));
    }
    SubVoiceLanes* const e = cache.sub[i];
    const float* const base = bank.wavetables[(size_t) i].tables[0].data();
    const SimdMask allLanes = asMask (SimdInts (-1));
    if (dynamicMask == 0)
        return Phase ? stepSettledSubVoices<SettledStep::offset> (e, base, count, 0, false, ratioLanes, offsetLanes, allLanes, one, tableScale)
                     : stepSettledSubVoices<SettledStep::direct> (e, base, count, 0, true, ratioLanes, offsetLanes, allLanes, one, tableScale);
    if ((dynamicMask & ~laneBits (greaterEqual (ratioLanes, cache.passLow[i]) & lessEqual (ratioLanes, cache.passHigh[i]))) != 0)
        return leaveForwardOscillator (voices, bank, alive, options, cache, i, count, changedMask, dynamicMask, ratioLanes, offsetLanes);
    if (dynamicMask == 15)
        return Phase ? stepSettledSubVoices<SettledStep::moving> (e, base, count, 15, false, ratioLanes, offsetLanes, allLanes, one, tableScale)
                     : stepSettledSubVoices<SettledStep::movingDirect> (e, base, count, 15, false, ratioLanes, offsetLanes, allLanes, one,
                                                                        tableScale);
    return stepSettledSubVoices<SettledStep::any> (e, base, count, dynamicMask, false, ratioLanes, offsetLanes, allLanes, one, tableScale);
}

// Oscillator k's outputs in four lanes into the lanes' records.
KEST_ALWAYS_INLINE void storeLanes (SimdLanes outputs, LaneSample lanes[voicesPerGroup], int k) noexcept
{
    alignas (16) float o[4];
    outputs.storeAligned (o);
    for (int l = 0; l < 4; ++l)
        lanes[l].oscillatorOutput[k] = o[l];
}

// Oscillator i's input stage on the live lanes' records, a lane at a time (where its vector form does not apply): the
// phase offsets from cross-FM and phase modulation, and the ratios with their pitch ramps; changedMask takes the
// lanes whose pitch moved on this sample.
KEST_ALWAYS_INLINE void recordInputs (Voice* const voices[voicesPerGroup], const LaneSample lanes[voicesPerGroup],
                                      const bool alive[voicesPerGroup], int i, SimdLanes baseRatioLanes, SimdLanes& ratioLanes,
                                      SimdLanes& offsetLanes, int& changedMask) noexcept
{
    alignas (16) float offset[4] {}, ratio[4] { 1.0f, 1.0f, 1.0f, 1.0f }, baseRatio[4];
    baseRatioLanes.storeAligned (baseRatio);
    for (int l = 0; l < 4; ++l)
    {
        if (! alive[l])
            continue;
        Voice& v = *voices[l];
        const LaneSample& lane = lanes[l];
        ratio[l] = baseRatio[l];
        if (v.staticFmInput[i] || v.phaseInput[i])
        {
            const float input = crossFmInput (i, lane.oscillatorOutput, [&v] (int k) KEST_LAMBDA_INLINE { return v.fmAmount[k]; });
            v.pmInputSmoothed[i] += (input * v.pmScale - v.pmInputSmoothed[i]) * v.fmSmoothing;
            offset[l] = 0.25f * v.modulation.destinationValue[modDestPhase1 + i] + v.pmInputSmoothed[i];
        }
        if (v.pitchModulated[i])
        {
            const float p = v.modulation.fineMod[i] / 12.0f + v.modulation.destinationValue[modDestPitch1 + i];
            if (v.pitchModAudioRate[i])
            {
                ratio[l] *= fastExp2 (clampf (p, -16.0f, 16.0f));
                changedMask |= 1 << l;
            }
            else
            {
                if (lane.pitchRampTick)
                {
                    v.pitchStep[i] = (fastExp2 (p) - v.pitchFactor[i]) * 0.0625f;
                    changedMask |= 1 << l;
                }
                v.pitchFactor[i] += v.pitchStep[i];
                ratio[l] *= v.pitchFactor[i];
            }
        }
    }
    ratioLanes = SimdLanes::loadAligned (ratio);
    offsetLanes = SimdLanes::loadAligned (offset);
}

// Settled oscillator i: only the mip ranges can refuse the vector step, so they are tested first for all sub-voices
// (the test changes nothing), and then every sub-voice steps on its copy without further tests, by the step the
// lanes' masks allow. Returns false where a range refuses, the oscillator then settled no longer.
KEST_ALWAYS_INLINE bool stepSettledOscillator (GroupLanesCache& cache, const WavetableBank& bank, int i, int count, int checkMask,
                                               int dynamicMask, bool direct, bool plainPhase, SimdLanes ratioLanes, SimdLanes offsetLanes,
                                               SimdMask aliveLanes, SimdLanes& sum) noexcept
{
    bool inside = true, forward = cache.forward[i];
    if (checkMask != 0
        && (checkMask & ~laneBits (greaterEqual (ratioLanes, cache.passLow[i]) & lessEqual (ratioLanes, cache.passHigh[i]))) != 0)
    {
        inside = (checkMask & ~mipRangeLanes (cache.sub[i], count, ratioLanes)) == 0;
        // Outside the ratio ranges a step may leave [+0, 1).
        forward = false;
        cache.forward[i] = false;
        cache.directRunMask &= ~(1 << i);
        cache.forwardKind[i] = 0;
    }
    if (! inside)
    {
        cache.settledMask[i] = -1;
        cache.directRunMask &= ~(1 << i);
        cache.forwardKind[i] = 0;
        return false;
    }
    SubVoiceLanes* const e = cache.sub[i];
    const float* const base = bank.wavetables[(size_t) i].tables[0].data();
    if (! forward || (dynamicMask != 0 && dynamicMask != 15))
        sum = stepSettledSubVoices<SettledStep::any> (e, base, count, dynamicMask, direct, ratioLanes, offsetLanes, aliveLanes);
    else if (direct)
        sum = stepSettledSubVoices<SettledStep::direct> (e, base, count, dynamicMask, direct, ratioLanes, offsetLanes, aliveLanes);
    else if (dynamicMask == 0)
        sum = stepSettledSubVoices<SettledStep::offset> (e, base, count, dynamicMask, direct, ratioLanes, offsetLanes, aliveLanes);
    else if (plainPhase)
        sum = stepSettledSubVoices<SettledStep::movingDirect> (e, base, count, dynamicMask, direct, ratioLanes, offsetLanes, aliveLanes);
    else
        sum = stepSettledSubVoices<SettledStep::moving> (e, base, count, dynamicMask, direct, ratioLanes, offsetLanes, aliveLanes);
    return true;
}

// Oscillator i's phase offsets in the lanes with a phase input (phaseLanes): the cross-FM from the earlier
// oscillators' outputs, smoothed, plus the phase modulation. Each path is read when the one oscillator it feeds takes
// it: from the matrix's lanes where they hold it (mod not null), else from the records, all four paths at once when
// every oscillator runs (fmLanes, loaded once a sample: fmLoaded).
KEST_ALWAYS_INLINE SimdLanes phaseInputLanes (InputStageLanes& prep, Voice* const voices[voicesPerGroup], const ModulationLanes* mod, int i,
                                              int phaseLanes, SimdMask aliveLanes, bool allRun,
                                              const SimdLanes (&oscillatorOut)[numOscillators], SimdLanes (&fmLanes)[4],
                                              bool& fmLoaded) noexcept
{
    if (allRun && mod == nullptr && ! fmLoaded)
    {
        const float* const amounts[4] { voices[0]->fmAmount, voices[1]->fmAmount, voices[2]->fmAmount, voices[3]->fmAmount };
        loadFields (amounts, fmLanes);
        fmLoaded = true;
    }
    const auto fmPath = [&] (int k) KEST_LAMBDA_INLINE {
        return mod != nullptr ? SimdLanes (modulationLaneFmAmount (*mod, k))
             : allRun         ? fmLanes[k]
                              : KEST_FIELD_LANES (voices, fmAmount[k]);
    };
    const SimdLanes input = crossFmInput (i, oscillatorOut, fmPath);
    const SimdLanes before = prep.pmInputSmoothed;
    const SimdLanes smoothed = before + (input * prep.pmScale - before) * prep.fmSmoothing;
    const SimdMask moving = SimdMask { prep.pmLanes } & aliveLanes;
    prep.pmInputSmoothed = phaseLanes == 15 ? smoothed : select (moving, smoothed, before);
    const int m = modDestPhase1 + i;
    const SimdLanes phaseMod
        = mod != nullptr ? SimdLanes (modulationLaneDestination (*mod, m))
                         : KEST_FIELD_LANES (voices, modulation.destinationValue[m]);
    const SimdLanes offsetLanes = SimdLanes (0.25f) * phaseMod + prep.pmInputSmoothed;
    return phaseLanes != 15 ? keepWhere (moving, offsetLanes) : offsetLanes;
}

// Oscillator i's ratios in the lanes whose pitch is modulated (pitchLanes): each lane's pitch factor one step along
// its ramp, a new ramp starting in the lanes of changedMask.
KEST_ALWAYS_INLINE SimdLanes pitchInputLanes (InputStageLanes& prep, Voice* const voices[voicesPerGroup], const ModulationLanes* mod, int i,
                                              int pitchLanes, int changedMask, SimdMask aliveLanes, SimdLanes baseRatioLanes) noexcept
{
    if (changedMask != 0)
        startPitchRamps (prep, voices, mod, i, changedMask);
    const SimdLanes factor = SimdLanes (prep.pitchFactor) + prep.pitchStep;
    if (pitchLanes == 15)
    {
        prep.pitchFactor = factor;
        return baseRatioLanes * factor;
    }
    const SimdMask moving = SimdMask { prep.pitchLanes } & aliveLanes;
    const SimdLanes pitchFactor = select (moving, factor, prep.pitchFactor);
    prep.pitchFactor = pitchFactor;
    return select (moving, baseRatioLanes * pitchFactor, baseRatioLanes);
}

// Dead lanes take the first live lane's inputs: its phase offset, its ratio and whether its pitch ramp changed.
KEST_ALWAYS_INLINE void borrowFirstLiveInputs (const bool alive[voicesPerGroup], int first, SimdLanes& offsetLanes, SimdLanes& ratioLanes,
                                               int& changedMask) noexcept
{
    alignas (16) float offset[4], ratio[4];
    offsetLanes.storeAligned (offset);
    ratioLanes.storeAligned (ratio);
    const bool firstChanged = (changedMask >> first & 1) != 0;
    for (int l = 0; l < 4; ++l)
    {
        if (alive[l])
            continue;
        offset[l] = offset[first];
        ratio[l] = ratio[first];
        changedMask = firstChanged ? changedMask | 1 << l : changedMask & ~(1 << l);
    }
    offsetLanes = SimdLanes::loadAligned (offset);
    ratioLanes = SimdLanes::loadAligned (ratio);
}

// Oscillator i's output stage on the live lanes' records, a lane at a time (the call without the cache): the DC
// blocker, the level and the balance into the lanes' buses.
KEST_ALWAYS_INLINE void finishOscillatorOnRecords (Voice* const voices[voicesPerGroup], LaneSample lanes[voicesPerGroup],
                                                   const bool alive[voicesPerGroup], int i, SimdLanes sum) noexcept
{
    alignas (16) float sums[4];
    sum.storeAligned (sums);

    for (int l = 0; l < 4; ++l)
    {
        if (! alive[l])
            continue;
        Voice& v = *voices[l];
        LaneSample& lane = lanes[l];
        const float s = sums[l] * v.unisonGain[i];
        v.dcOutput[i] = v.dcOutput[i] * v.dcCoefficient + (s - v.dcLastInput[i]);
        v.dcLastInput[i] = s;
        const float levelMod = v.modulation.destinationValue[modDestLevel1 + i];
        const float out = v.modulation.levelFactor[i] * v.oscLevel[i] * clampf (1.0f + levelMod, 0.0f, 2.0f) * v.dcOutput[i];
        lane.bus1 += out * v.balanceGain1[i];
        lane.bus2 += out * v.balanceGain2[i];
        lane.oscillatorOutput[i] = v.dcOutput[i];
    }
}

// The buses and the four outputs of the four lanes into the lanes' records, one transpose for all lanes.
KEST_ALWAYS_INLINE void storeLaneSamples (LaneSample lanes[voicesPerGroup], SimdLanes bus1, SimdLanes bus2,
                                          const SimdLanes (&oscillatorOut)[numOscillators]) noexcept
{
    static_assert (offsetof (LaneSample, bus2) == offsetof (LaneSample, bus1) + 4
                       && offsetof (LaneSample, oscillatorOutput) == offsetof (LaneSample, bus1) + 8 && numOscillators == 4,
                   "bus1, bus2 and the four outputs follow each other");
    float* const rows[4] { &lanes[0].bus1, &lanes[1].bus1, &lanes[2].bus1, &lanes[3].bus1 };
    const SimdLanes fields[4] { bus1, bus2, oscillatorOut[0], oscillatorOut[1] };
    storeFields (rows, fields);
    float* const upper[4] { lanes[0].oscillatorOutput + 2, lanes[1].oscillatorOutput + 2, lanes[2].oscillatorOutput + 2,
                            lanes[3].oscillatorOutput + 2 };
    storeLanePairs (oscillatorOut[2], oscillatorOut[3], upper);
}

// The first of the lanes that sound (aliveMask, not 0): dead lanes borrow its inputs.
KEST_ALWAYS_INLINE int firstLiveLane (int aliveMask) noexcept
{
    return (aliveMask & 1) != 0 ? 0 : ((aliveMask & 2) != 0 ? 1 : ((aliveMask & 4) != 0 ? 2 : 3));
}

// The lanes whose control step starts a pitch ramp on this sample.
KEST_ALWAYS_INLINE int pitchRampTickMask (const LaneSample lanes[voicesPerGroup]) noexcept
{
    return (lanes[0].pitchRampTick ? 1 : 0) | (lanes[1].pitchRampTick ? 2 : 0) | (lanes[2].pitchRampTick ? 4 : 0)
         | (lanes[3].pitchRampTick ? 8 : 0);
}

// The lanes' pitch ratio inputs at sample n (1 in a lane without one).
KEST_ALWAYS_INLINE SimdLanes ratioInputLanes (const float* const* ratioInput, int n) noexcept
{
    return SimdLanes::set (ratioInput[0] != nullptr ? ratioInput[0][n] : 1.0f, ratioInput[1] != nullptr ? ratioInput[1][n] : 1.0f,
                           ratioInput[2] != nullptr ? ratioInput[2][n] : 1.0f, ratioInput[3] != nullptr ? ratioInput[3][n] : 1.0f);
}

// Oscillator i's inputs on one sample: the pitch ratio and the phase offset each lane reads at, the lanes whose pitch
// ramp took a new step (changedMask), and whether every offset is exactly 0 with the direct read on (plainPhase).
struct OscillatorInputs
{
    SimdLanes ratio, offset;
    int changedMask;
    bool plainPhase;
};

// Cached: the call keeps its state in `cache` (never null then); otherwise the records are stepped directly.
// AllAlive: all four lanes sound (the usual case, compiled on its own). BusesOut (with both): the buses go to
// the cache's bus1 and bus2 and the oscillators' outputs straight to the voices, rather than into the lanes'
// records (the voices' outputs are read as modulation sources only, before this stage); the caller's lanes start
// every sample cleared, so an oscillator that does not run has the output 0 there.
// laneOutputs (with BusesOut, never null then): the matrix's lanes, which hold this sample's outputs while loaded, the
// voices' records perhaps not yet; the vector stages read them there, and the records are brought up to date for the
// others.
// Runs (with Cached): other than planned when the caller has made the plan and knows which oscillators run.
//
// One sample of the oscillator stage of a group: what its steps share, and the steps, in the order a sample takes
// them: for each oscillator (stepOscillator) a step whose input the plan knows (stepKnownInput), else its inputs
// (inputs), its sub-voices (stepSubVoices) and its output stage (finishOscillator); then the buses and outputs handed
// on (handOver). Every step is inline into renderOscillatorStage's one body: each output, on its way into the later
// oscillators' phase inputs, and the buses stay in registers across the four, which calls apart would pass through
// memory.
template <bool Cached, bool AllAlive, bool BusesOut, OscillatorRuns Runs>
struct OscillatorStageSample
{
    // Oscillator i through the sample (at a fixed place once the loop over the four is unrolled: each oscillator's
    // step finds its cross-FM sources, record fields and cache parts there).
    KEST_ALWAYS_INLINE void stepOscillator (int i) noexcept
    {
        if (Cached && i == 2 && cache->partnerFlight != nullptr)
            stepDiodeLanes (*cache->partnerFlight, 2);
        if (! mayRun (Runs, i))
            return;
        const int count = Runs == OscillatorRuns::full ? maxUnison : runCount[i];
        if (! surelyRuns (Runs, i) && count == 0)
            return;
        if (stepKnownInput (i, count))
            return;
        const SimdLanes sum = stepSubVoices (i, count, inputs (i));
        if (Cached)
            finishOscillator (i, sum);
        else
            finishOscillatorOnRecords (voices, lanes, alive, i, sum);
    }

    // An oscillator whose input stage the plan knows: settled and forward (see forwardKind; only in the bodies of the
    // full plan and of the first two with the matrix's lanes: more copies of the step grow this file's code past
    // what the compiler then inlines elsewhere), or taking the direct read (see directRunMask). Returns whether it
    // took the step.
    KEST_ALWAYS_INLINE bool stepKnownInput (int i, int count) noexcept
    {
        if (BusesOut && (Runs == OscillatorRuns::full || (Runs == OscillatorRuns::firstTwo && mod != nullptr)))
        {
            switch (cache->forwardKind[i])
            {
                case forwardDirect:
                    finishOscillator (i, stepForwardOscillator<false, false> (voices, bank, alive, options, *cache, *mod, i, count,
                                                                              oscillatorOut, tickMask));
                    return true;
                case forwardPhase:
                    finishOscillator (i, stepForwardOscillator<true, false> (voices, bank, alive, options, *cache, *mod, i, count,
                                                                             oscillatorOut, tickMask));
                    return true;
                case forwardPitch:
                    finishOscillator (i, stepForwardOscillator<false, true> (voices, bank, alive, options, *cache, *mod, i, count,
                                                                             oscillatorOut, ticks()));
                    return true;
                case forwardPhasePitch:
                    finishOscillator (i, stepForwardOscillator<true, true> (voices, bank, alive, options, *cache, *mod, i, count,
                                                                            oscillatorOut, ticks()));
                    return true;
                default:
                    return false;
            }
        }
        if (Cached && (cache->directRunMask >> i & 1) != 0)
        {
            // Ratios of exactly 1, no phase offsets, nothing on the input stage moves (see directRunMask).
            finishOscillator (i, stepSettledSubVoices<SettledStep::direct> (cache->sub[i], bank.wavetables[(size_t) i].tables[0].data(),
                                                                            count, 0, true, SimdLanes (1.0f), SimdLanes (0.0f),
                                                                            aliveLanes));
            return true;
        }
        return false;
    }

    // Oscillator i's input stage: in four lanes where its vector form applies, else on the records a lane at a time;
    // dead lanes then borrow the first live lane's inputs.
    KEST_ALWAYS_INLINE OscillatorInputs inputs (int i) noexcept
    {
        // With the direct read on, and no lane with a phase input, every offset is exactly 0.
        OscillatorInputs in { baseRatioLanes, SimdLanes (0.0f), 0, directRead };
        InputStageLanes* const prep = Cached ? &cache->input[i] : nullptr;
        if (prep != nullptr && ! prep->unsuitable)
        {
            // The loop below, four lanes at a time; only live lanes move their state. The records are read only
            // where the matrix's lanes do not hold the values (their pointers taken there).
            // Lanes with a phase input (usually all four or none).
            const int phaseLanes = prep->pmMask & aliveMask;
            if (phaseLanes != 0)
            {
                in.offset = phaseInputLanes (*prep, voices, mod, i, phaseLanes, aliveLanes, allRun, oscillatorOut, fmLanes, fmLoaded);
                in.plainPhase = false;
            }
            const int pitchLanes = prep->pitchMask & aliveMask;
            if (pitchLanes != 0)
            {
                in.changedMask = pitchLanes & ticks();
                in.ratio = pitchInputLanes (*prep, voices, mod, i, pitchLanes, in.changedMask, aliveLanes, baseRatioLanes);
            }
        }
        else
        {
            // The vector stage keeps this sample's outputs in vectors until the end; the lanes' copies are read here.
            if (mod != nullptr)
                storeModulationLaneOutputs (*mod, voices);
            if (Cached)
                for (int k = 0; k < numOscillators; ++k)
                    if (k < i && mayRun (Runs, k) && runCount[k] != 0)
                        storeLanes (oscillatorOut[k], lanes, k);
            recordInputs (voices, lanes, alive, i, baseRatioLanes, in.ratio, in.offset, in.changedMask);
            in.plainPhase = false;
        }
        if (aliveMask != 15)
            borrowFirstLiveInputs (alive, first, in.offset, in.ratio, in.changedMask);
        return in;
    }

    // The sum of oscillator i's count sub-voices: a settled oscillator steps on its copies; the others, or one whose
    // mip ranges refuse, take the unsettled step.
    KEST_ALWAYS_INLINE SimdLanes stepSubVoices (int i, int count, const OscillatorInputs& in) noexcept
    {
        // Lane masks: dynamic = changed or ratio != 1 (NaN included); direct = no lane moves pitch or phase.
        const int dynamicMask = in.changedMask | laneBits (notEqualTo (in.ratio, SimdLanes (1.0f)));
        const bool direct = directRead && dynamicMask == 0 && laneBits (equalTo (in.offset, SimdLanes (0.0f))) == 15;
        const int checkMask = aliveMask & dynamicMask;
        SimdLanes sum (0.0f);
        if (Cached && cache->settledMask[i] == aliveMask
            && stepSettledOscillator (*cache, bank, i, count, checkMask, dynamicMask, direct, in.plainPhase, in.ratio, in.offset,
                                      aliveLanes, sum))
            return sum;
        if (count > 0)
            sum = stepUnsettledSubVoices (voices, bank, alive, first, options, cache, i, count, aliveMask, aliveLanes, in.changedMask,
                                          dynamicMask, direct, in.ratio, in.offset);
        return sum;
    }

    // The vector output stage of oscillator i from the sum of its sub-voices (the per-lane stage,
    // finishOscillatorOnRecords, four lanes at a time): only live lanes move their DC blocker. Its output goes on to
    // the later oscillators' phase inputs.
    KEST_ALWAYS_INLINE void finishOscillator (int i, SimdLanes sum) noexcept
    {
        OutputStageLanes& c = cache->stage[i];
        const SimdLanes in = sum * c.unisonGain;
        const SimdLanes dc = SimdLanes (c.dcOutput) * c.dcCoefficient + (in - c.dcLastInput);
        c.dcOutput = aliveMask == 15 ? dc : select (aliveLanes, dc, c.dcOutput);
        c.dcLastInput = aliveMask == 15 ? in : select (aliveLanes, in, c.dcLastInput);
        SimdLanes levelFactor, levelMod (0.0f);
        const bool levelModulated = levels (i, levelFactor, levelMod);
        addOscillatorToBuses (c, dc, levelFactor, levelModulated, levelMod, bus1, bus2);
        busUsed = true;
        // Dead lanes take their copy too (nothing reads a dead lane's sample); stored with the buses in handOver.
        oscillatorOut[i] = dc;
    }

    // Oscillator i's level factor and level modulation; returns whether the modulation is other than 0 in some lane
    // (0 everywhere scales by exactly 1, which the stage then leaves out). With every oscillator running, all four's
    // were read at once (the matrix's lanes, or levelFactorLanes); otherwise each running one reads its own.
    KEST_ALWAYS_INLINE bool levels (int i, SimdLanes& levelFactor, SimdLanes& levelMod) noexcept
    {
        if (allRun && mod != nullptr)
        {
            levelFactor = modulationLaneLevelFactor (*mod, i);
            if (levelModulatedMask != 0)
                levelMod = modulationLaneDestination (*mod, modDestLevel1 + i);
            return levelModulatedMask != 0;
        }
        if (allRun)
        {
            levelFactor = levelFactorLanes[i];
            if (levelModulatedMask != 0)
                levelMod = levelModLanes[i];
            return levelModulatedMask != 0;
        }
        return oscillatorLevelLanes (voices, mod, i, levelFactor, levelMod);
    }

    // The buses and the outputs of the oscillators that ran, handed on: with BusesOut to the cache's buses and the
    // voices, else into the lanes' records, one transpose for all lanes; everything else keeps the value the lanes
    // hold.
    KEST_ALWAYS_INLINE void handOver() noexcept
    {
        if (Cached && busUsed)
        {
            if (aliveMask != 15)
            {
                bus1 = select (aliveLanes, bus1, SimdLanes::set (lanes[0].bus1, lanes[1].bus1, lanes[2].bus1, lanes[3].bus1));
                bus2 = select (aliveLanes, bus2, SimdLanes::set (lanes[0].bus2, lanes[1].bus2, lanes[2].bus2, lanes[3].bus2));
            }
            // With the vector hand-over the lanes are cleared: the 0 an oscillator that does not run has here already.
            if (! allRun && ! BusesOut)
                for (int i = 0; i < numOscillators; ++i)
                    if (runCount[i] == 0)
                        oscillatorOut[i] = SimdLanes::set (lanes[0].oscillatorOutput[i], lanes[1].oscillatorOutput[i],
                                                        lanes[2].oscillatorOutput[i], lanes[3].oscillatorOutput[i]);
            if (BusesOut)
            {
                cache->bus1 = bus1;
                cache->bus2 = bus2;
                if (allRun)
                    storeOscillatorOutputs (voices, oscillatorOut);
                else
                    storeSomeOscillatorOutputs (voices, *cache, oscillatorOut);
                return;
            }
            storeLaneSamples (lanes, bus1, bus2, oscillatorOut);
        }
        else if (BusesOut)
        {
            // No oscillator ran: what the cleared lanes hold.
            cache->bus1 = cache->bus2 = SimdLanes (0.0f);
            for (int l = 0; l < 4; ++l)
                SimdLanes (0.0f).store (voices[l]->oscillatorOutput);
        }
    }

    // The lanes' pitch ramp ticks, read where a pitch ramp first needs them.
    KEST_ALWAYS_INLINE int ticks() noexcept
    {
        if (! everyOneRuns (Runs) && tickMask < 0)
            tickMask = pitchRampTickMask (lanes);
        return tickMask;
    }

    // What the steps read: the call's records and options, and the sample's facts.
    Voice* const* const voices;
    const WavetableBank& bank;
    LaneSample* const lanes;
    const bool* const alive;
    const VoiceRenderOptions& options;
    GroupLanesCache* const cache;
    // The matrix's lanes where they hold this sample's values (null: the records hold them).
    ModulationLanes* const mod;
    // The lanes that sound (not 0), the first of them, and the same as a vector mask.
    const int aliveMask, first;
    const SimdMask aliveLanes;
    // Every oscillator runs; the sub-voices each runs.
    const bool allRun;
    const int* const runCount;
    const bool directRead;
    // The live lanes' pitch ratio inputs (1 in the others).
    const SimdLanes baseRatioLanes;
    // A level modulation that is not 0 in some lane: with every oscillator running, all four with one test (15 or 0).
    const int levelModulatedMask;
    // What they step: the body's locals, held here by reference so that they stay the registers they are there (a
    // record of its own would be kept in memory).
    int& tickMask;
    SimdLanes &bus1, &bus2;
    bool& busUsed;
    SimdLanes (&oscillatorOut)[numOscillators];
    const SimdLanes (&levelFactorLanes)[numOscillators];
    const SimdLanes (&levelModLanes)[numOscillators];
    SimdLanes (&fmLanes)[4];
    bool& fmLoaded;
};

// The oscillator stage of one sample: its facts and the vectors its steps fill, then the steps
// (OscillatorStageSample) for each oscillator and the hand-over.
template <bool Cached, bool AllAlive, bool BusesOut, OscillatorRuns Runs>
KEST_NEVER_INLINE void renderOscillatorStage (Voice* const voices[voicesPerGroup], const WavetableBank& bank,
                                              LaneSample lanes[voicesPerGroup], const bool alive[voicesPerGroup], int n,
                                              const VoiceRenderOptions& options, GroupLanesCache* cache,
                                              ModulationLanes* laneOutputs) noexcept
{
    static_assert (! BusesOut || (Cached && AllAlive), "the vector hand-over is for four sounding lanes");
    static_assert (Runs == OscillatorRuns::planned || Cached, "a plan to know");
    static_assert (Runs != OscillatorRuns::full || BusesOut, "the matrix's lanes to read");
    ModulationLanes* const mod = Runs == OscillatorRuns::full ? laneOutputs : (BusesOut && laneOutputs->loaded ? laneOutputs : nullptr);
    const int aliveMask = AllAlive ? 15 : aliveLaneMask (alive);
    // Without a sounding lane there is nothing to substitute for the dead ones.
    if (aliveMask == 0)
        return;
    const int first = firstLiveLane (aliveMask);
    int tickMask = everyOneRuns (Runs) ? pitchRampTickMask (lanes) : -1;
    const SimdMask aliveLanes = AllAlive ? asMask (SimdInts (-1)) : laneMask (aliveMask);
    SimdLanes bus1 (0.0f), bus2 (0.0f);
    bool busUsed = false;
    SimdLanes oscillatorOut[numOscillators];
    if (! everyOneRuns (Runs))
        for (auto& o : oscillatorOut)
            o = SimdLanes (0.0f);

    // Which oscillators run and with how many sub-voices: the cache's plan (made again where the live lanes
    // changed), or without a cache the sample's own.
    int localRunCount[numOscillators];
    const float* localRatioInput[4];
    bool localAnyRatioInput = false;
    if (! Cached)
    {
        Voice* src[4];
        localAnyRatioInput = planOscillatorRuns (voices, alive, first, src, localRunCount, localRatioInput);
    }
    else if (Runs == OscillatorRuns::planned && cache->planAliveMask != aliveMask)
        planOscillatorLanes (*cache, voices, bank, alive, aliveMask, first, options.directRead);
    const bool allRun = everyOneRuns (Runs) || (Runs == OscillatorRuns::planned && Cached && cache->allRun);
    const bool anyRatioInput = Cached ? cache->anyRatioInput : localAnyRatioInput;
    const SimdLanes baseRatioLanes = anyRatioInput ? ratioInputLanes (Cached ? cache->ratioInput : localRatioInput, n) : SimdLanes (1.0f);

    // The per-oscillator gains and cross-FM amounts of the vector stages. With every oscillator running, all four
    // oscillators' at once; otherwise each running one takes its own in its stage (the cross-FM amounts: loaded by
    // whichever oscillator first reads them, fmLoaded). Each is set before it is read; the body that reads the plan
    // at run time clears them first, as the compiler cannot see that there.
    SimdLanes levelFactorLanes[numOscillators], levelModLanes[numOscillators], fmLanes[4] {};
    if (Runs == OscillatorRuns::planned)
        for (int k = 0; k < 4; ++k)
            levelFactorLanes[k] = levelModLanes[k] = fmLanes[k] = SimdLanes (0.0f);
    bool fmLoaded = false;
    const int levelModulatedMask = Cached && allRun ? allLevelLanes (voices, mod, levelFactorLanes, levelModLanes) : 0;

    OscillatorStageSample<Cached, AllAlive, BusesOut, Runs> sample { voices, bank, lanes, alive, options, cache, mod, aliveMask, first,
                                                                     aliveLanes, allRun, Cached ? cache->oscillatorCount : localRunCount,
                                                                     options.directRead, baseRatioLanes, levelModulatedMask, tickMask,
                                                                     bus1, bus2, busUsed, oscillatorOut, levelFactorLanes, levelModLanes,
                                                                     fmLanes, fmLoaded };
    KEST_UNROLL (4)
    for (int i = 0; i < numOscillators; ++i)
        sample.stepOscillator (i);
    sample.handOver();
}

// The vector hand-over of four sounding lanes where the running oscillators are the first alone or the first two
// and every one of them takes the direct read (see GroupLanesCache::directRunMask): renderOscillatorStage for that
// case, small enough to need no registers that must be kept for the caller.
template <OscillatorRuns Runs>
KEST_NEVER_INLINE void renderDirectOscillatorLanes (Voice* const voices[voicesPerGroup], const WavetableBank& bank,
                                                    GroupLanesCache* cache, ModulationLanes* laneOutputs) noexcept
{
    static_assert (Runs == OscillatorRuns::first || Runs == OscillatorRuns::firstTwo, "the first one or two");
    const ModulationLanes* const mod = laneOutputs->loaded ? laneOutputs : nullptr;
    const SimdMask allLanes = asMask (SimdInts (-1));
    SimdLanes bus1 (0.0f), bus2 (0.0f);
    SimdLanes outputs[numOscillators] { SimdLanes (0.0f), SimdLanes (0.0f), SimdLanes (0.0f), SimdLanes (0.0f) };
    for (int i = 0; i < (Runs == OscillatorRuns::first ? 1 : 2); ++i)
    {
        // Ratios of exactly 1, no phase offsets, nothing on the input stage moves.
        const SimdLanes sum = stepSettledSubVoices<SettledStep::direct> (cache->sub[i], bank.wavetables[(size_t) i].tables[0].data(),
                                                                         cache->oscillatorCount[i], 0, true, SimdLanes (1.0f),
                                                                         SimdLanes (0.0f), allLanes);
        SimdLanes levelFactor, levelMod;
        const bool levelModulated = oscillatorLevelLanes (voices, mod, i, levelFactor, levelMod);
        outputs[i] = stepOutputStageLanes (cache->stage[i], sum, levelFactor, levelModulated, levelMod, bus1, bus2);
    }
    cache->bus1 = bus1;
    cache->bus2 = bus2;
    storeSomeOscillatorOutputs (voices, *cache, outputs);
}

// The vector hand-over's body for the plan (made): all oscillators running, the first alone, the first two (each of
// those two also without input work, see renderDirectOscillatorLanes) or some other choice.
template <bool Cached, bool AllAlive, bool BusesOut>
KEST_ALWAYS_INLINE void renderPlannedOscillatorStage (Voice* const voices[voicesPerGroup], const WavetableBank& bank,
                                                      LaneSample lanes[voicesPerGroup], const bool alive[voicesPerGroup], int n,
                                                      const VoiceRenderOptions& options, GroupLanesCache* cache,
                                                      ModulationLanes* laneOutputs) noexcept
{
    switch (cache->runMask)
    {
        case 15:
            if (cache->fullUnison && laneOutputs->loaded)
                renderOscillatorStage<Cached, AllAlive, BusesOut, OscillatorRuns::full> (voices, bank, lanes, alive, n, options,
                                                                                         cache, laneOutputs);
            else
                renderOscillatorStage<Cached, AllAlive, BusesOut, OscillatorRuns::all> (voices, bank, lanes, alive, n, options,
                                                                                        cache, laneOutputs);
            break;
        case 1:
            if (cache->directRunMask == 1)
                renderDirectOscillatorLanes<OscillatorRuns::first> (voices, bank, cache, laneOutputs);
            else
                renderOscillatorStage<Cached, AllAlive, BusesOut, OscillatorRuns::first> (voices, bank, lanes, alive, n, options,
                                                                                          cache, laneOutputs);
            break;
        case 3:
            if (cache->directRunMask == 3)
                renderDirectOscillatorLanes<OscillatorRuns::firstTwo> (voices, bank, cache, laneOutputs);
            else
                renderOscillatorStage<Cached, AllAlive, BusesOut, OscillatorRuns::firstTwo> (voices, bank, lanes, alive, n, options,
                                                                                             cache, laneOutputs);
            break;
        default:
            renderOscillatorStage<Cached, AllAlive, BusesOut, OscillatorRuns::some> (voices, bank, lanes, alive, n, options,
                                                                                     cache, laneOutputs);
    }
}

// The first sample of a plan, kept apart so that the usual sample reaches its body by a jump alone.
template <bool Cached, bool AllAlive, bool BusesOut>
KEST_NEVER_INLINE void planAndRenderOscillatorStage (Voice* const voices[voicesPerGroup], const WavetableBank& bank,
                                                     LaneSample lanes[voicesPerGroup], const bool alive[voicesPerGroup], int n,
                                                     const VoiceRenderOptions& options, GroupLanesCache* cache,
                                                     ModulationLanes* laneOutputs) noexcept
{
    planOscillatorLanes (*cache, voices, bank, alive, 15, 0, options.directRead);
    renderPlannedOscillatorStage<Cached, AllAlive, BusesOut> (voices, bank, lanes, alive, n, options, cache, laneOutputs);
}

// The oscillator stage (see renderOscillatorStage). With the vector hand-over the plan is made first, and the body
// compiled for the oscillators that run is chosen by it.
template <bool Cached, bool AllAlive, bool BusesOut = false>
KEST_NEVER_INLINE void renderOscillatorsWith (Voice* const voices[voicesPerGroup], const WavetableBank& bank,
                                              LaneSample lanes[voicesPerGroup], const bool alive[voicesPerGroup], int n,
                                              const VoiceRenderOptions& options, GroupLanesCache* cache,
                                              ModulationLanes* laneOutputs = nullptr) noexcept
{
    if constexpr (BusesOut)
    {
        if (cache->planAliveMask != 15)
            planAndRenderOscillatorStage<Cached, AllAlive, BusesOut> (voices, bank, lanes, alive, n, options, cache, laneOutputs);
        else
            renderPlannedOscillatorStage<Cached, AllAlive, BusesOut> (voices, bank, lanes, alive, n, options, cache, laneOutputs);
    }
    else
        renderOscillatorStage<Cached, AllAlive, BusesOut, OscillatorRuns::planned> (voices, bank, lanes, alive, n, options, cache,
                                                                                    laneOutputs);
}

void renderOscillators (Voice* const voices[voicesPerGroup], const WavetableBank& bank, LaneSample lanes[voicesPerGroup],
                        const bool alive[voicesPerGroup], int n, const VoiceRenderOptions& options,
                        GroupLanesCache* cache) noexcept
{
    if (cache == nullptr)
        renderOscillatorsWith<false, false> (voices, bank, lanes, alive, n, options, nullptr);
    else if (aliveLaneMask (alive) == 15)
        renderOscillatorsWith<true, true> (voices, bank, lanes, alive, n, options, cache);
    else
        renderOscillatorsWith<true, false> (voices, bank, lanes, alive, n, options, cache);
}
} // namespace
} // namespace kest
