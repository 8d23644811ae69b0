#pragma once

#include "dsp/voice/stages/control_step.h"

#include "dsp/bits.h"

#include <cmath>

// The pans of the two filter buses to the two channels and the mix into them: the target gains a pan angle gives,
// their ramps, the pan lanes the four-lane path keeps as rows (they go back to the voices' records when the path
// hands them back); the four-lane tail's filters panned and mixed (panFilterLanes, mixPannedLanes,
// storeFilterOutputLanes), the volume of four lanes and the channels a group adds its sums into (GroupChannels).
namespace kest
{
namespace
{
constexpr float quarterPi = 0.78539816339744830962f;

// The gains the pans aim at (voice.panTarget), worked out again where an angle moved; `panMod` the pans' modulation
// (the record's, or newer).
inline void updatePanTargets (Voice& v, const float panMod[numVoiceFilters]) noexcept
{
    for (int f = 0; f < numVoiceFilters; ++f)
    {
        const float angle = (clampf (v.filterSettings[f].pan + panMod[f], -1.0f, 1.0f) + 1.0f) * quarterPi;
        if (! sameBits (angle, v.panAngle[f]))
        {
            v.panAngle[f] = angle;
            v.panTarget[f] = std::cos (angle);
            v.panTarget[2 + f] = std::sin (angle);
        }
    }
}

void updatePanRamp (Voice& v) noexcept
{
    v.panRampCounter = (std::uint8_t) (v.panRampCounter + 1);
    if ((v.panRampCounter & 15) != 0)
        return;
    updatePanTargets (v, v.modulation.panMod);
    const float* const target = v.panTarget;
    for (int g = 0; g < 4; ++g)
    {
        if (v.panRampPrimed)
        {
            v.panGainSteps[g] = (target[g] - v.panGainsRamped[g]) / 16.0f;
        }
        else
        {
            // The first ramp of a note starts at its target: a fresh voice's ramp would otherwise rise from 0.
            v.panGainsRamped[g] = target[g];
            v.panGainSteps[g] = 0.0f;
        }
    }
    v.panRampPrimed = true;
}

// A general-path lane's pan gains of the sample (filter 1 left, filter 2 left, filter 1 right, filter 2 right),
// stepped where they ramp.
KEST_ALWAYS_INLINE const float* stepVoicePanGains (Voice& v) noexcept
{
    const float* gains = v.panGains;
    if (v.routing.panCount > 0)
    {
        updatePanRamp (v);
        (SimdLanes::load (v.panGainsRamped) + SimdLanes::load (v.panGainSteps)).store (v.panGainsRamped);
        gains = v.panGainsRamped;
    }
    else
    {
        v.panRampCounter = 15;
        v.panRampPrimed = false;
    }
    return gains;
}

// The clamped volume of four lanes, from 1 plus each lane's volume modulation: clampf to [0, 1], NaN to 0.
KEST_ALWAYS_INLINE SimdLanes volumeLanes (SimdLanes volumeMod) noexcept
{
    const SimdLanes x = SimdLanes (1.0f) + volumeMod;
    const SimdMask above = greaterThan (x, SimdLanes (1.0f));
    return keepWhere (greaterEqual (x, SimdLanes (0.0f)), select (above, SimdLanes (1.0f), x));
}

// Where a group's sums go: the two channels of the call (in production the host's buffer at the stretch's start),
// and the per-lane copies the call's options name. Sample n adds into left[n] and right[n], lanes in order 0..3,
// stand-ins left out.
struct GroupChannels
{
    float* const left;
    float* const right;

    // Lane l's sums of sample n.
    KEST_ALWAYS_INLINE void addLane (const VoiceRenderOptions& options, int n, int l, float laneLeft, float laneRight) const noexcept
    {
        left[n] += laneLeft;
        right[n] += laneRight;
        if (options.laneLeft[l] != nullptr)
            options.laneLeft[l][n] += laneLeft;
        if (options.laneRight[l] != nullptr)
            options.laneRight[l][n] += laneRight;
    }

    // The four lanes' sums of sample n, lane 0 to 3 in turn. plainSums (two channels apart, no per-lane copies): both
    // channels' sums side by side in registers, a stand-in's lane adding -0 (which leaves a sum as it is); otherwise
    // lane by lane, the stand-ins (standInMask) left out.
    KEST_ALWAYS_INLINE void addLanes (const VoiceRenderOptions& options, int n, SimdLanes leftLanes, SimdLanes rightLanes, bool plainSums,
                                      int standInMask) const noexcept
    {
        if (plainSums)
            addLanesInTurn (leftLanes, rightLanes, left + n, right + n);
        else
        {
            alignas (16) float laneLeft[4], laneRight[4];
            leftLanes.storeAligned (laneLeft);
            rightLanes.storeAligned (laneRight);
            for (int l = 0; l < 4; ++l)
            {
                if ((standInMask >> l & 1) != 0)
                    continue;
                addLane (options, n, l, laneLeft[l], laneRight[l]);
            }
        }
    }
};

// The two filters' outputs of four sounding lanes panned to the two channels (filter 1 in series feeds filter 2
// alone, so its own pans are 0 there). gainRows: filter 1 left, filter 2 left, filter 1 right, filter 2 right.
struct PannedFilterLanes
{
    SimdLanes left1, right1, left2, right2;
};

KEST_ALWAYS_INLINE PannedFilterLanes panFilterLanes (SimdLanes out1, SimdLanes out2, const SimdLanes (&gainRows)[4], SimdMask seriesMask) noexcept
{
    const SimdLanes g0 = gainRows[0], g1 = gainRows[1], g2 = gainRows[2], g3 = gainRows[3];
    return { keepWhereNot (seriesMask, out1 * g0), keepWhereNot (seriesMask, out1 * g2), out2 * g1, out2 * g3 };
}

// The lanes' left and right sums before the volume: the panned filters times the amplitude levels.
KEST_ALWAYS_INLINE void mixPannedLanes (const PannedFilterLanes& p, SimdLanes amp, SimdLanes& left, SimdLanes& right) noexcept
{
    left = (p.left2 + p.left1) * amp;
    right = (p.right2 + p.right1) * amp;
}

// Each filter's output as the matrix reads it back: the mean of its panned left and right.
KEST_ALWAYS_INLINE void storeFilterOutputLanes (Voice* const voices[4], const PannedFilterLanes& p) noexcept
{
    const SimdLanes half (0.5f);
    const SimdLanes fo1 = half * (p.left1 + p.right1);
    const SimdLanes fo2 = half * (p.left2 + p.right2);
    static_assert (numVoiceFilters == 2, "two filter outputs");
    float* const filterOutputs[4] = { voices[0]->filterOutput, voices[1]->filterOutput, voices[2]->filterOutput,
                                      voices[3]->filterOutput };
    storeLanePairs (fo1, fo2, filterOutputs);
}

// The pan gains of four sounding lanes while the four-lane path runs: the ramped gains and their steps as rows
// (filter 1 left, filter 2 left, filter 1 right, filter 2 right) across the lanes, the counters as an offset from
// where they were taken. A lane's ramp takes its new targets in the rows; the ramped gains and the steps go back
// to the records when the rows are handed back.
struct PanLanes
{
    alignas (16) float ramped[4][4];
    alignas (16) float steps[4][4];
    SimdLanes fixed[4];
    SimdMask rampedLanes;
    // The ramped lanes' ticks, every 16 samples each: bit 4p + l for lane l ticking p samples (modulo 16) after the
    // counters were taken.
    std::uint64_t ticks;
    int at;         // the position of the next tick
    std::uint8_t counter[4];
    int elapsed;    // samples stepped since the counters were taken
    int untilTick;  // samples until the next ramped lane's counter reaches a multiple of 16
    bool loaded;
};

void loadPanLanes (PanLanes& p, Voice* const voices[4], const bool rampedPan[4]) noexcept
{
    alignas (16) std::int32_t mask[4];
    p.ticks = 0;
    for (int l = 0; l < 4; ++l)
    {
        Voice& v = *voices[l];
        p.counter[l] = v.panRampCounter;
        mask[l] = rampedPan[l] ? -1 : 0;
        if (rampedPan[l])
            p.ticks |= std::uint64_t { 1 } << (4 * (-v.panRampCounter & 15) + l);
        else
        {
            v.panRampCounter = 15;
            v.panRampPrimed = false;
        }
    }
    p.rampedLanes = asMask (SimdInts::loadAligned (mask));
    SimdLanes ramped[4], steps[4];
    const float* const rampedRows[4] = { voices[0]->panGainsRamped, voices[1]->panGainsRamped, voices[2]->panGainsRamped,
                                         voices[3]->panGainsRamped };
    const float* const stepRows[4] = { voices[0]->panGainSteps, voices[1]->panGainSteps, voices[2]->panGainSteps,
                                       voices[3]->panGainSteps };
    const float* const fixedRows[4] = { voices[0]->panGains, voices[1]->panGains, voices[2]->panGains, voices[3]->panGains };
    loadFields (rampedRows, ramped);
    loadFields (stepRows, steps);
    loadFields (fixedRows, p.fixed);
    for (int g = 0; g < 4; ++g)
    {
        keepWhere (p.rampedLanes, ramped[g]).storeAligned (p.ramped[g]);
        keepWhere (p.rampedLanes, steps[g]).storeAligned (p.steps[g]);
    }
    p.elapsed = 0;
    // (a lane ticks again only 16 samples on: a tick at position 0 is 16 samples away)
    p.untilTick = p.ticks != 0 ? samplesToNextRingBit (p.ticks, 0) : 1 << 30;
    p.at = p.untilTick & 15;
    p.loaded = true;
}

KEST_NEVER_INLINE void flushPanLanes (PanLanes& p, Voice* const voices[4], const bool rampedPan[4]) noexcept
{
    if (! p.loaded)
        return;
    SimdLanes rows[4], stepRows[4];
    for (int g = 0; g < 4; ++g)
    {
        rows[g] = SimdLanes::loadAligned (p.ramped[g]);
        stepRows[g] = SimdLanes::loadAligned (p.steps[g]);
    }
    transposeLanes (rows[0], rows[1], rows[2], rows[3]);
    transposeLanes (stepRows[0], stepRows[1], stepRows[2], stepRows[3]);
    for (int l = 0; l < 4; ++l)
        if (rampedPan[l])
        {
            rows[l].store (voices[l]->panGainsRamped);
            stepRows[l].store (voices[l]->panGainSteps);
            voices[l]->panRampCounter = (std::uint8_t) (p.counter[l] + p.elapsed);
        }
    p.loaded = false;
}

// The sample on which some ramped lanes' counters reach a multiple of 16: those lanes aim their ramps at their pans'
// gains as updatePanRamp does, in the rows, each on its own. The pans' modulation is read in the matrix's lanes
// while they hold the state, as the records take it: limited to [-1, 1] (NaN to -1).
KEST_NEVER_INLINE void tickPanLanes (PanLanes& p, Voice* const voices[4], const ModulationLanes& mod) noexcept
{
    const int at = p.at;
    int primedTicking = 0; // the ticking lanes whose ramps were primed: their steps are taken as rows below
    for (int ticking = (int) (p.ticks >> 4 * at) & 15; ticking != 0; ticking &= ticking - 1)
    {
        const int l = lowestSetBit ((std::uint32_t) ticking);
        Voice& v = *voices[l];
        float panMod[numVoiceFilters];
        for (int f = 0; f < numVoiceFilters; ++f)
        {
            float x = v.modulation.panMod[f];
            if (mod.loaded)
            {
                x = mod.outputs[laneOutputPan + f][l];
                x = x > -1.0f ? x : -1.0f; // (maxps, then minps)
                x = x < 1.0f ? x : 1.0f;
            }
            panMod[f] = x;
        }
        updatePanTargets (v, panMod);
        if (v.panRampPrimed)
            primedTicking |= 1 << l;
        else
            // The first ramp of a note starts at its target, with no step.
            for (int g = 0; g < 4; ++g)
            {
                p.ramped[g][l] = v.panTarget[g];
                p.steps[g][l] = 0.0f;
            }
        v.panRampPrimed = true;
    }
    if (primedTicking != 0)
    {
        // Each row written whole: the step below reads it as a vector, which lane-by-lane stores would keep waiting.
        const SimdMask primed = laneMask (primedTicking);
        for (int g = 0; g < 4; ++g)
        {
            const SimdLanes target = KEST_FIELD_LANES (voices, panTarget[g]);
            const SimdLanes step = (target - SimdLanes::loadAligned (p.ramped[g])) / SimdLanes (16.0f);
            select (primed, step, SimdLanes::loadAligned (p.steps[g])).storeAligned (p.steps[g]);
        }
    }
    ++p.elapsed;
    p.untilTick = p.ticks != 0 ? samplesToNextRingBit (p.ticks, at) : 1 << 30;
    p.at = (at + p.untilTick) & 15;
}

// One sample of the pan ramps of four sounding lanes: the gains rows this sample uses.
KEST_ALWAYS_INLINE void stepPanLanes (PanLanes& p, Voice* const voices[4], const bool rampedPan[4], bool allRamped, bool anyRamped,
                                      const ModulationLanes& mod, SimdLanes gains[4]) noexcept
{
    if (! p.loaded)
        loadPanLanes (p, voices, rampedPan);
    if (! anyRamped)
    {
        // no lane ramps: the fixed gains, with nothing to step, tick or hand back
        for (int g = 0; g < 4; ++g)
            gains[g] = p.fixed[g];
        return;
    }
    if (--p.untilTick == 0)
        tickPanLanes (p, voices, mod);
    else
        ++p.elapsed;
    for (int g = 0; g < 4; ++g)
    {
        const SimdLanes ramped = SimdLanes::loadAligned (p.ramped[g]) + SimdLanes::loadAligned (p.steps[g]);
        ramped.storeAligned (p.ramped[g]);
        gains[g] = allRamped ? ramped : select (p.rampedLanes, ramped, p.fixed[g]);
    }
}
} // namespace
} // namespace kest
