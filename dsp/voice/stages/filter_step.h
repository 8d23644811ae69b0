#pragma once

#include "dsp/voice/stages/control_step.h"

// The filter step of a group: the four-lane filter tick (the cutoff and resonance the control step sets on its
// 16-sample tick), the four-lane path's control work around it, and runFilterLanes for lanes that run their own.
// It takes the oscillator stage's buses and hands the pan and mix their filtered samples.
namespace kest
{
namespace
{
// clampf lane by lane, to the bit (NaN to lo).
inline SimdLanes clampfLanes (SimdLanes x, SimdLanes lo, SimdLanes hi) noexcept
{
    return select (greaterEqual (x, lo), select (greaterThan (x, hi), hi, x), lo);
}

// controlStepFinish of one lane of the four-lane path on its filter tick, its filters settled and not dirty and the
// matrix's outputs in its lanes (its pending second halves taken): the same steps without the tests those facts
// settle. Returns false, changing nothing, where the lane does not fit.
KEST_ALWAYS_INLINE bool laneFilterTick (Voice& voice, LaneSample& lane, bool filtersSettled, bool& filtersSet,
                                        const NewerControlInputs& newer) noexcept
{
    if (! newer.modulation->loaded || newer.modulators == nullptr || ! filtersSettled || ((voice.filterControlCounter + 1u) & 15u) != 0u
        || voice.filterDirty[0] || voice.filterDirty[1])
        return false;
    countSecondHalf (voice, lane);
    const int l = newer.lane;
    const float envelope1 = newer.modulators[0][l], envelope2 = newer.modulators[1][l];
    const float maxCutoff = highestCutoffHz (voice.sampleRate);
    for (int f = 0; f < numVoiceFilters; ++f)
    {
        const FilterSettings& settings = voice.filterSettings[f];
        const float cutoffMod = newer.modulation->outputs[modDestCutoff1 + f][l];
        const float resonanceMod = newer.modulation->outputs[modDestResonance1 + f][l];
        const float envelopeAmount = filterEnvelopeAmount (settings, envelope1, envelope2);
        // (on a tick, any modulation other than 0 recomputes)
        if (! (cutoffMod != 0.0f || resonanceMod != 0.0f || envelopeAmount != 0.0f))
            continue;
        const float cutoff = modulatedCutoff (voice, f, cutoffMod + envelopeAmount, maxCutoff);
        const float resonance = modulatedResonance (voice, f, resonanceMod);
        if (setTickedFilter (voice, f, cutoff, resonance))
            filtersSet = true;
    }
    return true;
}

// The second halves of four lanes that all take their filter tick on this sample, their filters settled and the
// matrix's outputs in its lanes: each filter's arguments worked out across the lanes with controlStepFinish's
// arithmetic, then set lane by lane where they moved. Returns false, changing nothing, where the lanes do not fit.
inline bool fourLaneFilterTick (Voice* const voices[voicesPerGroup], LaneSample lanes[4], PendingControlSteps& pending,
                                const bool filtersSettled[4], bool& filtersSet, const ModulationLanes& modulationLanes,
                                const float (*modulatorRows)[4]) noexcept
{
    static_assert (numVoiceFilters == 2, "two filters a lane");
    if (! modulationLanes.loaded || modulatorRows == nullptr)
        return false;
    for (int l = 0; l < 4; ++l)
    {
        const Voice& v = *voices[l];
        const std::uint32_t counter = v.filterControlCounter + (std::uint32_t) (pending.finishes - pending.finishesTaken[l]) + 1u;
        if (! filtersSettled[l] || (counter & 15u) != 0u || v.filterDirty[0] || v.filterDirty[1])
            return false;
    }
    for (int l = 0; l < 4; ++l)
    {
        // controlStepFinish up to its filters, on a tick
        Voice& v = *voices[l];
        flushPendingFinishesOfLane (pending, v, l);
        ++pending.finishesTaken[l];
        countSecondHalf (v, lanes[l]);
    }
    const Voice &a = *voices[0], &b = *voices[1], &c = *voices[2], &d = *voices[3];
    const SimdLanes zero (0.0f);
    const SimdLanes envelope1 = SimdLanes::load (modulatorRows[0]), envelope2 = SimdLanes::load (modulatorRows[1]);
    const SimdLanes maxCutoff = SimdLanes::set (highestCutoffHz (a.sampleRate), highestCutoffHz (b.sampleRate),
                                                highestCutoffHz (c.sampleRate), highestCutoffHz (d.sampleRate));
    for (int f = 0; f < numVoiceFilters; ++f)
    {
        const SimdLanes cutoffMod = SimdLanes::loadAligned (modulationLanes.outputs[modDestCutoff1 + f]);
        const SimdLanes resonanceMod = SimdLanes::loadAligned (modulationLanes.outputs[modDestResonance1 + f]);
        const SimdLanes amount1 = KEST_FIELD_LANES (voices, filterSettings[f].env1Amount);
        const SimdLanes amount2 = KEST_FIELD_LANES (voices, filterSettings[f].env2Amount);
        const SimdLanes envelopeAmount = amount1 * envelope1 + amount2 * envelope2;
        // (on a tick, any modulation other than 0 recomputes)
        const int recompute = laneBits (notEqualTo (cutoffMod, zero) | notEqualTo (resonanceMod, zero) | notEqualTo (envelopeAmount, zero));
        if (recompute == 0)
            continue;
        const SimdLanes x = cutoffMod + envelopeAmount;
        const SimdLanes cutoffHz = KEST_FIELD_LANES (voices, cutoffHz[f]);
        // modulatedCutoff and modulatedResonance in lanes (fastExp2's own limits leave the clamped argument as it is)
        const SimdLanes exp2 = exp2Lanes (clampfLanes (SimdLanes (cutoffOctavesPerUnit) * x, SimdLanes (-cutoffOctaveLimit),
                                                       SimdLanes (cutoffOctaveLimit)));
        const SimdLanes product = cutoffHz * exp2;
        const SimdLanes lowest (lowestModulatedCutoff);
        const SimdLanes limited = select (lessThan (product, lowest), lowest, select (lessThan (maxCutoff, product), maxCutoff, product));
        alignas (16) float cutoff[4], resonance[4];
        select (notEqualTo (x, zero), limited, cutoffHz).storeAligned (cutoff);
        const SimdLanes resonanceSmoothed = KEST_FIELD_LANES (voices, resonanceSmoothed[f]);
        clampfLanes (resonanceSmoothed + SimdLanes (resonancePerUnit) * resonanceMod, SimdLanes (lowestResonance),
                     SimdLanes (highestResonance))
            .storeAligned (resonance);
        for (int l = 0; l < 4; ++l)
            if ((recompute >> l & 1) != 0)
                if (setTickedFilter (*voices[l], f, cutoff[l], resonance[l]))
                    filtersSet = true;
    }
    return true;
}

// The second halves of a sample of the four-lane control path with some lane having more to do than count (the
// rings held: only the lanes that tick here, the others counting on); returns the samples until the next such.
KEST_NEVER_INLINE int fourLaneControlWork (Voice* const voices[voicesPerGroup], LaneSample lanes[4], PendingControlSteps& pending,
                                           ControlTickRings& ticks, bool filtersSettled[4], bool& filtersSet,
                                           const ModulationLanes& modulationLanes, const float (*modulatorRows)[4]) noexcept
{
    if (ticks.held)
    {
        const int at = ticks.at;
        // (the lanes' flags start the sample cleared)
        for (int pitchLanes = (int) (ticks.pitch >> 4 * at) & 15; pitchLanes != 0; pitchLanes &= pitchLanes - 1)
            lanes[lowestSetBit ((std::uint32_t) pitchLanes)].pitchRampTick = true;
        int filterLanes = (int) (ticks.filter >> 4 * at) & 15;
        if (filterLanes == 15 && fourLaneFilterTick (voices, lanes, pending, filtersSettled, filtersSet, modulationLanes, modulatorRows))
            filterLanes = 0;
        for (; filterLanes != 0; filterLanes &= filterLanes - 1)
        {
            const int l = lowestSetBit ((std::uint32_t) filterLanes);
            flushPendingFinishesOfLane (pending, *voices[l], l);
            ++pending.finishesTaken[l];
            const NewerControlInputs newer { &modulationLanes, modulatorRows, l };
            if (! laneFilterTick (*voices[l], lanes[l], filtersSettled[l], filtersSet, newer))
                controlStepFinish (*voices[l], lanes[l], &filtersSettled[l], &filtersSet, &newer);
        }
        ++pending.finishes;
        const int until = samplesToNextRingBit (ticks.filter | ticks.pitch, at);
        ticks.at = (at + until) & 15;
        return until;
    }
    flushPendingFinishes (pending, voices);
    for (int l = 0; l < 4; ++l)
    {
        const NewerControlInputs newer { &modulationLanes, modulatorRows, l };
        controlStepFinish (*voices[l], lanes[l], &filtersSettled[l], &filtersSet, &newer);
    }
    // A filter not yet found settled has its second half stepped every sample.
    const bool allSettled = filtersSettled[0] && filtersSettled[1] && filtersSettled[2] && filtersSettled[3];
    return allSettled ? takeControlTickRings (ticks, voices) : 1;
}

// The four-lane control step's layer through a call: the halves it only counted (pending), the second halves' tick
// rings and the countdowns to the next sample with work in either half. Left (leave) on any sample that takes
// another way of the control step, flushed at the call's end.
struct FourLaneControl
{
    PendingControlSteps pending;
    int untilControlWork = 1;
    ControlTickRings ticks;
    int untilStartWork = 0; // 0: to be counted (see samplesUntilStartWork)

    // Whether a sample that may take the four-lane way (`fourLanes`) keeps its first halves counted: not on one
    // with an envelope tick to take.
    KEST_ALWAYS_INLINE bool startsStayCounted (bool fourLanes, Voice* const voices[voicesPerGroup]) noexcept
    {
        if (fourLanes && untilStartWork == 0)
            untilStartWork = samplesUntilStartWork (voices, pending.starts);
        fourLanes = fourLanes && untilStartWork > 1;
        untilStartWork = fourLanes ? untilStartWork - 1 : 0;
        return fourLanes;
    }

    // A sample's first halves, counted.
    KEST_ALWAYS_INLINE void countStart() noexcept { ++pending.starts; }

    // A sample's second halves: counted, or where some lane ticks, its work (fourLaneControlWork).
    KEST_ALWAYS_INLINE void stepFinishes (Voice* const voices[voicesPerGroup], LaneSample lanes[4], bool filtersSettled[4],
                                          bool& filtersSet, const ModulationLanes& modulationLanes,
                                          const float (*modulatorRows)[4]) noexcept
    {
        if (--untilControlWork == 0)
            untilControlWork = fourLaneControlWork (voices, lanes, pending, ticks, filtersSettled, filtersSet, modulationLanes,
                                                    modulatorRows);
        else
        {
            ++pending.finishes;
        }
    }

    // After a sample of the way that runs the halves around the matrix in lanes, with every lane's filters settled:
    // the second halves' ticks as rings, for four-lane samples to follow.
    KEST_ALWAYS_INLINE void holdTicks (Voice* const voices[voicesPerGroup]) noexcept
    {
        untilControlWork = takeControlTickRings (ticks, voices);
    }

    // What is pending back to the records before a control step of another way.
    KEST_ALWAYS_INLINE void leave (Voice* const voices[voicesPerGroup]) noexcept
    {
        flushPendingControlSteps (pending, voices);
        untilControlWork = 1;
        ticks.held = false;
    }

    void flush (Voice* const voices[voicesPerGroup]) noexcept { flushPendingControlSteps (pending, voices); }
};

// Filter slot f of the four lanes; dead lanes repeat the first live lane's filter and input. When the lanes
// cannot run together, each live voice's filter runs on its own.
void runFilterLanes (Voice* const voices[4], const bool alive[4], int first, int f, const float in[4], float out[4]) noexcept
{
    MultimodeFilter* filters[4];
    float input[4];
    int aliveCount = 0;
    for (int l = 0; l < 4; ++l)
    {
        const int s = alive[l] ? l : first;
        filters[l] = &voices[s]->filters[f];
        input[l] = in[s];
        aliveCount += alive[l] ? 1 : 0;
    }
    if (aliveCount == 1)
    {
        // One filter to run: its own step, with none of the lanes' repeats.
        const float y = voices[first]->filters[f].processSample (in[first]);
        for (int l = 0; l < 4; ++l)
            out[l] = y;
    }
    else if (! processFilterLanes (filters, input, out))
        for (int l = 0; l < 4; ++l)
            if (alive[l])
                out[l] = voices[l]->filters[f].processSample (input[l]);

    for (int l = 0; l < 4; ++l)
    {
        if (! alive[l])
            continue;
        Voice& v = *voices[l];
        if (v.filterSettings[f].slope24 && filterModeHasSlopeSwitch (v.filterSettings[f].mode))
            out[l] = v.cascadeFilters[f].processSample (out[l]);
    }
}

// Filter slot f of four sounding lanes, each voice's filter on its own (where the planned lanes decline).
SimdLanes filterLanesOneByOne (Voice* const voices[4], int f, SimdLanes in) noexcept
{
    alignas (16) float x[4];
    in.storeAligned (x);
    for (int l = 0; l < 4; ++l)
        x[l] = voices[l]->filters[f].processSample (x[l]);
    return SimdLanes::loadAligned (x);
}

// The cascade stages of filter slot f on the lanes that run one.
SimdLanes cascadeLanesOneByOne (Voice* const voices[4], const bool cascadeLane[4], int f, SimdLanes in) noexcept
{
    alignas (16) float x[4];
    in.storeAligned (x);
    for (int l = 0; l < 4; ++l)
        if (cascadeLane[l])
            x[l] = voices[l]->cascadeFilters[f].processSample (x[l]);
    return SimdLanes::loadAligned (x);
}
} // namespace
} // namespace kest
