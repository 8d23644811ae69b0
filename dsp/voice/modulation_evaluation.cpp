// Evaluation: the matrix run every sample, per voice (applyModulation) or for four voices lane by lane, with the
// loads and flushes that move the state between the voices' records and the lanes, the ticks of the per-block
// sums, the ramps and the stores. It runs what modulation_routing.cpp built and changes no list.
#include "dsp/voice/modulation_evaluation.h"

#include "dsp/inlining.h"
#include "dsp/numeric.h"
#include "dsp/simd/lanes.h"
#include "dsp/voice/voice.h"
#include "dsp/voice/modulation_internal.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace kest
{
using namespace modulation_internal;

namespace
{
// clampf on four lanes, to the bit for limits other than 0 (maxps returns its second operand for a NaN or an
// equal pair, minps likewise; only the sign of a zero at a zero limit could differ).
inline SimdLanes clampLanes (SimdLanes x, SimdLanes lo, SimdLanes hi) noexcept { return minOf (maxOf (x, lo), hi); }

inline float sourceValue (const Voice& voice, int slot, int n) noexcept
{
    const std::int32_t s = voice.modSlots[slot].source;
    switch (s)
    {
        case modSourceEnv1: case modSourceEnv2: case modSourceEnv3: case modSourceEnv4:
            return voice.envelopeOutput[s - envelopeSources.first];
        case modSourceLfo1: case modSourceLfo2: case modSourceLfo3: case modSourceLfo4:
        {
            const int k = s - lfoSources.first;
            if (voice.lfoUsesGlobal[k])
                return voice.globalLfoInputs[k] != nullptr ? voice.globalLfoInputs[k][n] : 0.0f;
            return voice.lfoValue[k];
        }
        case modSourceOsc1: case modSourceOsc2: case modSourceOsc3: case modSourceOsc4:
            return voice.oscillatorOutput[s - oscillatorSources.first];
        case modSourceFilter1: case modSourceFilter2:
            return voice.filterOutput[s - filterSources.first];
        case modSourceVelocity:
            return voice.velocity;
        case modSourcePitchBend: case modSourceModWheel: case modSourceAftertouch:
        case modSourceMpePitch: case modSourceMpePressure: case modSourceMpeTimbre:
        {
            const float* in = voice.controllerInputs[s - controllerSources.first];
            return in != nullptr ? in[n] : 0.0f;
        }
        case modSourceNoteRandom:
            return voice.noteRandom;
        default:
            return 0.0f;
    }
}

// The value sourceValue gives for the step's slot, without the decoding.
inline float readSource (const Voice& voice, const ModulationStep& step, int n) noexcept
{
    const char* at = reinterpret_cast<const char*> (&voice) + step.source;
    if ((step.flags & stepBuffered) == 0)
        return *reinterpret_cast<const float*> (at);
    const float* in = *reinterpret_cast<const float* const*> (at);
    return in != nullptr ? in[n] : 0.0f;
}

// The same with the sample index given as a byte offset, worked out once for all the steps of a sample.
inline float readSourceAt (const Voice& voice, const ModulationStep& step, std::ptrdiff_t sampleBytes) noexcept
{
    const char* at = reinterpret_cast<const char*> (&voice) + step.source;
    if ((step.flags & stepBuffered) != 0)
    {
        const char* in = *reinterpret_cast<const char* const*> (at);
        return in != nullptr ? *reinterpret_cast<const float*> (in + sampleBytes) : 0.0f;
    }
    return *reinterpret_cast<const float*> (at);
}

// The rare parts of the per-sample pass, kept out of line so that the common path keeps its registers.

// Moves the smoothed amounts of the slots in the smoothing list towards their targets.
KEST_NEVER_INLINE void smoothAmounts (Voice& voice) noexcept
{
    auto& st = voice.modulation;
    auto& r = voice.routing;
    int kept = 0;
    for (int e = 0; e < r.smoothingCount; ++e)
    {
        const int k = r.smoothingSlots[e];
        const float target = voice.modSlots[k].amount;
        if (std::fabs (target - st.smoothedAmount[k]) < 1.0e-5f)
        {
            st.smoothedAmount[k] = target;
            st.smoothingActive[k] = false;
        }
        else
        {
            st.smoothedAmount[k] += (target - st.smoothedAmount[k]) * 0.004f;
            r.smoothingSlots[kept++] = k;
        }
    }
    r.smoothingCount = kept;
}

// Every slot at once (a disabled slot's amount is never read, and one pass over sixteen lanes costs less
// than walking the list of enabled ones).
KEST_NEVER_INLINE void updateEffectiveAmounts (ModulationState& st) noexcept
{
    for (int k = 0; k < numModulationSlots; k += 4)
        (SimdLanes::load (st.amountScale + k) * SimdLanes::load (st.smoothedAmount + k)).store (st.effectiveAmount + k);
    st.amountsCurrent = true;
}

// The per-block sums at a tick, and the ramps towards them over the next 16 samples. Only destinations some
// control slot aims at are read; every other ramp is 0 and stays 0 (routing and split changes clear them).
KEST_NEVER_INLINE void tickBlockSums (Voice& voice, int n) noexcept
{
    auto& st = voice.modulation;
    const auto& r = voice.routing;
    float sum[numControlDestinations] {};
    for (int e = 0; e < r.blockPitchStepCount; ++e)
    {
        const ModulationStep& step = r.blockSteps[e];
        sum[step.index] += modAmountToSemitones (st.effectiveAmount[step.slot]) * readSource (voice, step, n) / 12.0f;
    }
    for (int e = r.blockPitchStepCount; e < r.blockStepCount; ++e)
    {
        const ModulationStep& step = r.blockSteps[e];
        sum[step.index] += st.effectiveAmount[step.slot] * readSource (voice, step, n);
    }
    for (int e = 0; e < r.activeDestinationCount; ++e)
    {
        const int d = r.activeDestinations[e];
        if (st.rampsPrimed)
            st.rampStep[d] = (sum[d] - st.rampValue[d]) * 0.0625f;
        else
        {
            st.rampValue[d] = sum[d];
            st.rampStep[d] = 0.0f;
        }
    }
    st.rampsPrimed = true;
}

// Restarts an envelope on a rising edge of source x amount.
KEST_NEVER_INLINE void watchRetriggers (Voice& voice, const ModulationStep* step, const ModulationStep* end, int n) noexcept
{
    auto& st = voice.modulation;
    for (; step != end; ++step)
    {
        const bool positive = readSource (voice, *step, n) * st.effectiveAmount[step->slot] > 0.0f;
        if (positive && ! st.retriggerPrevious[step->slot])
            startEnvelope (voice.envelopes[step->index], true);
        st.retriggerPrevious[step->slot] = positive;
    }
}
} // namespace

float modAmountToSemitones (float x) noexcept
{
    const float a = std::fabs (x) < 1.0f ? std::fabs (x) : 1.0f;
    const float b = a - 0.5f > 0.0f ? a - 0.5f : 0.0f;
    const float r = 12.0f * a + 144.0f * b * b;
    return x < 0.0f ? -r : r;
}

float modulationSourceValue (const Voice& voice, int slot, int n) noexcept
{
    return sourceValue (voice, slot, n);
}

void applyModulation (Voice& voice, int n) noexcept
{
    auto& st = voice.modulation;
    auto& r = voice.routing;

    // Without an enabled slot every sum below is empty: only the tick rhythm and the neutral outputs remain.
    if (r.enabledCount == 0)
    {
        st.modulationCounter = (std::uint8_t) (st.modulationCounter + 1);
        if ((st.modulationCounter & 15) == 0)
            st.rampsPrimed = true;
        for (int i = 0; i < 4; ++i)
        {
            st.levelFactor[i] = 1.0f;
            voice.fmAmount[i] = clampf (voice.fmBase[i], -8.0f, 8.0f);
            st.fineMod[i] = 0.0f;
        }
        st.panMod[0] = st.panMod[1] = 0.0f;
        st.volumeMod = 0.0f;
        return;
    }

    // An LFO changed between its own value and the shared buffer: decode the sources again.
    if (lfoModes (voice) != r.stepLfoModes)
        buildSteps (voice);

    const std::ptrdiff_t sampleBytes = (std::ptrdiff_t) n * (std::ptrdiff_t) sizeof (float);

    // 1. amount smoothing
    const bool smoothing = r.smoothingCount > 0;
    if (smoothing)
        smoothAmounts (voice);

    // 2.-3. slot-on-slot scaling
    for (int e = 0; e < r.scaledCount; ++e)
        st.amountScale[r.scaledSlots[e]] = 1.0f;
    for (int e = 0; e < r.scaleStepCount; ++e)
    {
        const ModulationStep& step = r.scaleSteps[e];
        const float a = st.smoothedAmount[step.slot];
        float v = readSourceAt (voice, step, sampleBytes);
        if ((step.flags & stepBipolar) != 0)
            v = v * 0.5f + 0.5f;
        v = clampf (v, 0.0f, 1.0f);
        if (a < 0.0f)
            v = 1.0f - v;
        const float absA = std::fabs (a);
        st.amountScale[step.index] *= (1.0f - absA) + absA * v;
        if ((step.flags & stepCloses) != 0)
            st.effectiveAmount[step.index] = st.amountScale[step.index] * st.smoothedAmount[step.index];
    }

    // 4. effective amounts: a scaled slot's was taken with its last factor above; the others change only
    // with amounts or routing (or while smoothing).
    if (smoothing || ! st.amountsCurrent)
        updateEffectiveAmounts (st);

    // 5.-7. per-block sums, ramped linearly over the 16 samples that follow each tick
    st.modulationCounter = (std::uint8_t) (st.modulationCounter + 1);
    if ((st.modulationCounter & 15) == 0)
        tickBlockSums (voice, n);
    // Four destinations at a time, up to the last group a control slot aims at: every destination after it,
    // and any other no control slot aims at, keeps ramp, step and value 0 (which the clamp keeps).
    const int groups = r.activeGroupCount;
    const auto limit = [&r, &st] (int d, SimdLanes x) {
        clampLanes (x, SimdLanes::loadAligned (r.rampLow + d), SimdLanes::loadAligned (r.rampHigh + d))
            .storeAligned (st.destinationValue + d);
    };
    if (st.rampsPrimed)
    {
        const auto ramp = [&st, &limit] (int d) {
            const SimdLanes x = SimdLanes::loadAligned (st.rampValue + d) + SimdLanes::loadAligned (st.rampStep + d);
            x.storeAligned (st.rampValue + d);
            limit (d, x);
        };
        switch (groups)
        {
            case 4: ramp (12); [[fallthrough]];
            case 3: ramp (8); [[fallthrough]];
            case 2: ramp (4); [[fallthrough]];
            case 1: ramp (0); [[fallthrough]];
            default: break;
        }
    }
    else
        for (int d = 0; d < 4 * groups; d += 4)
            limit (d, SimdLanes::loadAligned (st.rampValue + d));

    // 8.-9. and 11.-13. the per-sample steps: control slots add to the destinations (or scale a level),
    // cross-FM, pan, volume and fine tune sum in locals (stores of partial vectors followed by whole-vector
    // loads stall the store forwarding), retrigger slots watch for a rising edge of source x amount.
    alignas (16) float out[16];
    SimdLanes::load (voice.fmBase).storeAligned (out + outFm);
    SimdLanes (0.0f).storeAligned (out + 4);
    SimdLanes (0.0f).storeAligned (out + 8);
    SimdLanes (1.0f).storeAligned (out + outLevel);
    const ModulationStep* step = r.sampleSteps;
    for (const ModulationStep* end = r.sampleSteps + r.sampleStepEnds[stepAdd]; step != end; ++step)
    {
        const float x = st.destinationValue[step->index] + st.effectiveAmount[step->slot] * readSourceAt (voice, *step, sampleBytes);
        st.destinationValue[step->index] = (step->flags & stepCloses) != 0 ? clampf (x, -4.0f, 4.0f) : x;
    }
    for (const ModulationStep* end = r.sampleSteps + r.sampleStepEnds[stepPitch]; step != end; ++step)
    {
        const float x = st.destinationValue[step->index] + modAmountToSemitones (st.effectiveAmount[step->slot]) * readSourceAt (voice, *step, sampleBytes) / 12.0f;
        st.destinationValue[step->index] = (step->flags & stepCloses) != 0 ? clampf (x, -4.0f, 4.0f) : x;
    }
    for (const ModulationStep* end = r.sampleSteps + r.sampleStepEnds[stepLevel]; step != end; ++step)
    {
        const float a = st.effectiveAmount[step->slot];
        float env = readSourceAt (voice, *step, sampleBytes);
        if (a < 0.0f)
            env = 1.0f - env;
        const float absA = std::fabs (a);
        out[step->index] *= (1.0f - absA) + absA * env;
    }
    for (const ModulationStep* end = r.sampleSteps + r.sampleStepEnds[stepFm]; step != end; ++step)
        out[step->index] += readSourceAt (voice, *step, sampleBytes) * st.effectiveAmount[step->slot] * 8.0f;
    for (const ModulationStep* end = r.sampleSteps + r.sampleStepEnds[stepSum]; step != end; ++step)
        out[step->index] += readSourceAt (voice, *step, sampleBytes) * st.effectiveAmount[step->slot];
    if (step != r.sampleSteps + r.sampleStepEnds[stepRetrigger])
        watchRetriggers (voice, step, r.sampleSteps + r.sampleStepEnds[stepRetrigger], n);

    // 10. clamps: an empty sum is 0 (or the FM base), which the clamps keep.
    clampLanes (SimdLanes::loadAligned (out + outFm), SimdLanes (-8.0f), SimdLanes (8.0f)).store (voice.fmAmount);
    static_assert (offsetof (ModulationState, volumeMod) == offsetof (ModulationState, panMod) + 2 * sizeof (float)
                       && offsetof (ModulationState, fineMod) == offsetof (ModulationState, panMod) + 3 * sizeof (float),
                   "pan, volume and fine tune are stored as one run");
    float* const panVolumeFine = reinterpret_cast<float*> (reinterpret_cast<char*> (&st) + offsetof (ModulationState, panMod));
    clampLanes (SimdLanes::load (out + outPan), SimdLanes (-1.0f), SimdLanes (1.0f)).store (panVolumeFine);
    clampLanes (SimdLanes::load (out + outFine), SimdLanes (-1.0f), SimdLanes (1.0f)).store (st.fineMod);
    SimdLanes::loadAligned (out + outLevel).store (st.levelFactor);
}

// ---------------------------------------------------------------------------------------------------------
// Four voices at once

namespace
{
// clampf on four lanes for any limits, the sign of a zero included (minps returns its second operand unless the
// first is less, as x > hi ? hi : x does).
inline SimdLanes clampExactLanes (SimdLanes x, SimdLanes lo, SimdLanes hi) noexcept
{
    return select (greaterEqual (x, lo), minOf (hi, x), lo);
}

inline SimdLanes sourceLanes (Voice* const voices[4], const ModulationStep& step, std::ptrdiff_t sampleBytes) noexcept
{
    return SimdLanes::set (readSourceAt (*voices[0], step, sampleBytes), readSourceAt (*voices[1], step, sampleBytes),
                           readSourceAt (*voices[2], step, sampleBytes), readSourceAt (*voices[3], step, sampleBytes));
}

// Sixteen floats of each of four records as sixteen lanes of four, and back: the groups of four in `groups`
// (bit g for floats 4g..4g+3).
void interleave (const float* const rows[4], float (*lanes)[4], unsigned groups) noexcept
{
    for (int d = 0; groups != 0; groups >>= 1, d += 4)
    {
        if ((groups & 1u) == 0)
            continue;
        SimdLanes r0 = SimdLanes::load (rows[0] + d), r1 = SimdLanes::load (rows[1] + d), r2 = SimdLanes::load (rows[2] + d),
               r3 = SimdLanes::load (rows[3] + d);
        transposeLanes (r0, r1, r2, r3);
        r0.storeAligned (lanes[d]);
        r1.storeAligned (lanes[d + 1]);
        r2.storeAligned (lanes[d + 2]);
        r3.storeAligned (lanes[d + 3]);
    }
}

inline void storeRows (SimdLanes c0, SimdLanes c1, SimdLanes c2, SimdLanes c3, float* const rows[4]) noexcept
{
    transposeLanes (c0, c1, c2, c3);
    c0.store (rows[0]);
    c1.store (rows[1]);
    c2.store (rows[2]);
    c3.store (rows[3]);
}

void deinterleave (const float (*lanes)[4], float* const rows[4], unsigned groups) noexcept
{
    for (int d = 0; groups != 0; groups >>= 1, d += 4)
    {
        if ((groups & 1u) == 0)
            continue;
        float* const at[4] { rows[0] + d, rows[1] + d, rows[2] + d, rows[3] + d };
        storeRows (SimdLanes::loadAligned (lanes[d]), SimdLanes::loadAligned (lanes[d + 1]), SimdLanes::loadAligned (lanes[d + 2]),
                   SimdLanes::loadAligned (lanes[d + 3]), at);
    }
}

template <typename Field>
inline void fieldRows (Voice* const voices[4], Field field, float* rows[4]) noexcept
{
    for (int l = 0; l < 4; ++l)
        rows[l] = field (*voices[l]);
}

// The parts of the routing the lanes read, the same in all four voices (the step sources are offsets, so
// equal slots give equal steps).
bool sameLaneRouting (Voice* const voices[4]) noexcept
{
    ModulationRouting& a = voices[0]->routing;
    if (a.enabledCount == 0 || a.sampleStepEnds[stepRetrigger] != a.sampleStepEnds[stepSum])
        return false;
    for (int l = 0; l < 4; ++l)
        if (lfoModes (*voices[l]) != voices[l]->routing.stepLfoModes)
            return false;
    for (int l = 1; l < 4; ++l)
    {
        const ModulationRouting& b = voices[l]->routing;
        if (b.build == a.build || (b.build != 0 && (b.build == a.sameBuilds[0] || b.build == a.sameBuilds[1] || b.build == a.sameBuilds[2])))
            continue;
        if (b.enabledCount == 0 || b.scaleStepCount != a.scaleStepCount || b.scaledCount != a.scaledCount
            || b.activeGroupCount != a.activeGroupCount
            || std::memcmp (b.sampleStepEnds, a.sampleStepEnds, sizeof a.sampleStepEnds) != 0
            || std::memcmp (b.scaleSteps, a.scaleSteps, sizeof (ModulationStep) * (std::size_t) a.scaleStepCount) != 0
            || std::memcmp (b.scaledSlots, a.scaledSlots, sizeof (std::int32_t) * (std::size_t) a.scaledCount) != 0
            || std::memcmp (b.sampleSteps, a.sampleSteps, sizeof (ModulationStep) * (std::size_t) a.sampleStepEnds[numStepKinds - 1]) != 0
            || std::memcmp (b.rampLow, a.rampLow, sizeof a.rampLow) != 0 || std::memcmp (b.rampHigh, a.rampHigh, sizeof a.rampHigh) != 0
            || b.blockStepCount != a.blockStepCount || b.blockPitchStepCount != a.blockPitchStepCount
            || std::memcmp (b.blockSteps, a.blockSteps, sizeof (ModulationStep) * (std::size_t) a.blockStepCount) != 0
            || b.activeDestinationCount != a.activeDestinationCount
            || std::memcmp (b.activeDestinations, a.activeDestinations, sizeof (std::int32_t) * (std::size_t) a.activeDestinationCount) != 0)
            return false;
        if (b.build != 0)
            a.sameBuilds[a.sameBuildNext++ % 3] = b.build;
    }
    return true;
}

// Samples from a 16-sample counter at `counter` to its next tick (at a multiple of 16), 1..16.
inline std::int32_t samplesToTick (std::uint32_t counter) noexcept { return (std::int32_t) ((~counter & 15u) + 1u); }

// What a missing buffer reads at every sample.
const float noInput = 0.0f;

// The lanes' ticks for the call (after the counters and the amounts are taken): which lanes tick on which sample,
// and the factors of the per-block steps.
void prepareLaneTicks (ModulationLanes& c, Voice* const voices[4]) noexcept
{
    const ModulationRouting& r = voices[0]->routing;
    // (the gaps are read only on the samples some lane ticks on)
    int first[4];
    std::memset (c.tickMasks, 0, sizeof c.tickMasks);
    for (int l = 0; l < 4; ++l)
    {
        first[l] = samplesToTick (c.counterAtLoad[l]) & 15;
        c.tickMasks[first[l]] = (std::uint8_t) (c.tickMasks[first[l]] | 1 << l);
    }
    for (int l = 0; l < 4; ++l)
    {
        int gap = 16;
        for (int m = 0; m < 4; ++m)
            gap = std::min (gap, 16 - ((first[l] - first[m]) & 15));
        c.tickGaps[first[l]] = (std::uint8_t) gap;
    }
    c.tickStepCount = r.blockStepCount;
    c.tickPitchStepCount = r.blockPitchStepCount;
    for (int e = 0; e < r.blockStepCount; ++e)
    {
        const ModulationStep& step = r.blockSteps[e];
        c.tickOutputs[e] = step.index;
        const SimdLanes amount = SimdLanes::loadAligned (c.effectiveAmount[step.slot]);
        SimdLanes (e < r.blockPitchStepCount ? semitonesLanes (amount) : amount).storeAligned (c.tickFactors[e]);
        ModulationLaneTickStep& t = c.tickSteps[e];
        if ((step.flags & stepBuffered) == 0)
            for (int l = 0; l < 4; ++l)
            {
                t.source[l] = reinterpret_cast<const char*> (voices[l]) + step.source;
                t.sampleMask[l] = 0;
            }
        else
            for (int l = 0; l < 4; ++l)
            {
                const char* in = *reinterpret_cast<const char* const*> (reinterpret_cast<const char*> (voices[l]) + step.source);
                t.source[l] = in != nullptr ? in : reinterpret_cast<const char*> (&noInput);
                t.sampleMask[l] = in != nullptr ? ~std::ptrdiff_t { 0 } : 0;
            }
    }
}
void loadModulationLanes (ModulationLanes& c, Voice* const voices[4], int n) noexcept
{
    const ModulationRouting& routing = voices[0]->routing;
    // Amounts to be taken again are taken here in the records, as the first sample would take them before its
    // sums: a slot's scale moves only in the scale steps, which take the scaled slots' amounts again themselves.
    for (int l = 0; l < 4; ++l)
        if (! voices[l]->modulation.amountsCurrent)
            updateEffectiveAmounts (voices[l]->modulation);

    // Only what the lanes read: the ramps of the destinations they run for, the amounts of the enabled slots, and
    // the scales and smoothed amounts the scale steps read (every scaled slot is a scale step's output).
    c.rampGroups = (std::uint8_t) ((1u << routing.activeGroupCount) - 1u);
    c.scaledGroups = routing.scaledGroups;
    float* rows[4];
    fieldRows (voices, [] (Voice& v) { return v.modulation.rampValue; }, rows);
    interleave (rows, c.rampValue, c.rampGroups);
    fieldRows (voices, [] (Voice& v) { return v.modulation.rampStep; }, rows);
    interleave (rows, c.rampStep, c.rampGroups);
    fieldRows (voices, [] (Voice& v) { return v.modulation.effectiveAmount; }, rows);
    interleave (rows, c.effectiveAmount, routing.laneGroups | c.scaledGroups);
    fieldRows (voices, [] (Voice& v) { return v.modulation.smoothedAmount; }, rows);
    interleave (rows, c.smoothedAmount, routing.scaleSourceGroups | c.scaledGroups);
    fieldRows (voices, [] (Voice& v) { return v.modulation.amountScale; }, rows);
    interleave (rows, c.amountScale, c.scaledGroups);
    c.stepsMoved = false;
    c.nextTick = 16;
    for (int l = 0; l < 4; ++l)
    {
        c.counterAtLoad[l] = voices[l]->modulation.modulationCounter;
        c.nextTick = std::min (c.nextTick, samplesToTick (c.counterAtLoad[l]));
    }
    c.samplesHeld = 0;
    c.loaded = true;
    prepareLaneTicks (c, voices);
    const auto spread = [] (const float* four, float (*lanes)[4]) { // four floats, each into the four lanes of its row
        const SimdLanes x = SimdLanes::loadAligned (four);
        SimdLanes (laneOf<0> (x)).storeAligned (lanes[0]);
        SimdLanes (laneOf<1> (x)).storeAligned (lanes[1]);
        SimdLanes (laneOf<2> (x)).storeAligned (lanes[2]);
        SimdLanes (laneOf<3> (x)).storeAligned (lanes[3]);
    };
    for (int d = 0; d < 4 * routing.activeGroupCount; d += 4) // (the destinations the ramps run for)
    {
        spread (routing.rampLow + d, c.rampLow + d);
        spread (routing.rampHigh + d, c.rampHigh + d);
    }

    // What applyModulation writes to the outputs no step aims at, which stays so through the call.
    const ModulationRouting& r = voices[0]->routing;
    c.levelsWritten = r.sampleStepEnds[stepLevel] != r.sampleStepEnds[stepPitch];
    c.fmWritten = r.sampleStepEnds[stepFm] != r.sampleStepEnds[stepLevel];
    c.sumsWritten = r.sampleStepEnds[stepSum] != r.sampleStepEnds[stepFm];
    for (int l = 0; l < 4; ++l)
    {
        ModulationState& st = voices[l]->modulation;
        if (! c.levelsWritten)
            SimdLanes (1.0f).store (st.levelFactor);
        if (! c.fmWritten)
            clampLanes (SimdLanes::load (voices[l]->fmBase), SimdLanes (-8.0f), SimdLanes (8.0f)).store (voices[l]->fmAmount);
        if (! c.sumsWritten)
        {
            st.panMod[0] = st.panMod[1] = 0.0f;
            st.volumeMod = 0.0f;
            SimdLanes (0.0f).store (st.fineMod);
        }
    }
    // The outputs no sample writes, as the records hold them through the call, for the readers of the lanes.
    fieldRows (voices, [] (Voice& v) { return v.modulation.destinationValue; }, rows);
    interleave (rows, c.outputs, ~c.rampGroups & 15u);
    if (! c.fmWritten)
    {
        fieldRows (voices, [] (Voice& v) { return v.fmAmount; }, rows);
        interleave (rows, c.outputs + laneOutputFm, 1u);
    }
    if (! c.sumsWritten)
        for (int o = laneOutputPan; o < laneOutputFine + 4; ++o)
            SimdLanes (0.0f).storeAligned (c.outputs[o]);
    if (! c.levelsWritten)
        for (int o = laneOutputLevel; o < laneOutputLevel + 4; ++o)
            SimdLanes (1.0f).storeAligned (c.outputs[o]);
    c.outputsPending = false;
    planModulationLaneWork (c, voices, n);
}

// The lanes of four voices without an enabled slot. Every sample of applyModulation leaves the same outputs in
// the records (and moves nothing else but the counter and the priming): written here once for the call.
void loadIdleModulationLanes (ModulationLanes& c, Voice* const voices[4]) noexcept
{
    for (int l = 0; l < 4; ++l)
    {
        Voice& v = *voices[l];
        ModulationState& st = v.modulation;
        SimdLanes (1.0f).store (st.levelFactor);
        clampLanes (SimdLanes::load (v.fmBase), SimdLanes (-8.0f), SimdLanes (8.0f)).store (v.fmAmount);
        SimdLanes (0.0f).store (st.fineMod);
        st.panMod[0] = st.panMod[1] = 0.0f;
        st.volumeMod = 0.0f;
        c.counterAtLoad[l] = st.modulationCounter;
    }
    // the same for the readers of the lanes, the destinations as the records hold them
    float* rows[4];
    fieldRows (voices, [] (Voice& v) { return v.modulation.destinationValue; }, rows);
    interleave (rows, c.outputs, 15u);
    fieldRows (voices, [] (Voice& v) { return v.fmAmount; }, rows);
    interleave (rows, c.outputs + laneOutputFm, 1u);
    for (int o = laneOutputPan; o < laneOutputFine + 4; ++o)
        SimdLanes (0.0f).storeAligned (c.outputs[o]);
    for (int o = laneOutputLevel; o < laneOutputLevel + 4; ++o)
        SimdLanes (1.0f).storeAligned (c.outputs[o]);
    c.samplesHeld = 0;
    c.nextTick = 0; // (no sample reads a record)
    c.outputsPending = false;
    c.work = laneWorkCount;
    c.loaded = true;
}

inline SimdLanes laneSource (const ModulationLaneStep& s, Voice* const voices[4], std::ptrdiff_t n, std::ptrdiff_t sampleBytes,
                          const float (*modulators)[4]) noexcept
{
    // (the envelopes and own LFOs, read by most steps, tested first)
    if (s.read == readModulator && modulators != nullptr)
        return SimdLanes::loadAligned (modulators[s.modulator]);
    if (s.read == readFloats || s.read == readModulator)
        return SimdLanes::set (*s.source[0], *s.source[1], *s.source[2], *s.source[3]);
    switch (s.read)
    {
        case readShared: return SimdLanes (s.source[0][n]);
        case readBuffers: return SimdLanes::set (s.source[0][n], s.source[1][n], s.source[2][n], s.source[3][n]);
        case readHeld: return SimdLanes::loadAligned (s.held);
        default: return sourceLanes (voices, s.step, sampleBytes);
    }
}

// The per-block sums of the lanes whose 16-sample rhythm ticks (mask bit l for lane l), as tickBlockSums
// takes them with the ramps primed.
KEST_NEVER_INLINE void tickBlockSumLanes (ModulationLanes& c, Voice* const voices[4], std::ptrdiff_t sampleBytes, int tickMask) noexcept
{
    const ModulationRouting& r = voices[0]->routing;
    c.stepsMoved = true;
    SimdLanes sum[numControlDestinations];
    for (int e = 0; e < c.tickDestinationCount; ++e) // (every destination a step aims at is one of them)
        sum[c.tickDestinations[e]] = SimdLanes (0.0f);
    for (int e = 0; e < r.blockPitchStepCount; ++e)
    {
        const ModulationStep& step = r.blockSteps[e];
        sum[step.index] = sum[step.index] + (SimdLanes::loadAligned (c.tickFactors[e]) * sourceLanes (voices, step, sampleBytes)) / SimdLanes (12.0f);
    }
    for (int e = r.blockPitchStepCount; e < r.blockStepCount; ++e)
    {
        const ModulationStep& step = r.blockSteps[e];
        sum[step.index] = sum[step.index] + SimdLanes::loadAligned (c.tickFactors[e]) * sourceLanes (voices, step, sampleBytes);
    }
    const SimdInts laneBit = SimdInts::set (1, 2, 4, 8);
    const SimdMask ticking = equalTo (SimdInts (tickMask) & laneBit, laneBit);
    for (int e = 0; e < c.tickDestinationCount; ++e)
    {
        const int d = c.tickDestinations[e];
        const SimdLanes step = (sum[d] - SimdLanes::loadAligned (c.rampValue[d])) * SimdLanes (0.0625f);
        select (ticking, step, SimdLanes::loadAligned (c.rampStep[d])).storeAligned (c.rampStep[d]);
    }
}

// The same for one lane ticking alone (as each does where the voices' notes started on different samples): that
// lane's sums alone, in scalars, added as its lane of the above adds them.
KEST_NEVER_INLINE void tickBlockSumLane (ModulationLanes& c, std::ptrdiff_t sampleBytes, int lane) noexcept
{
    c.stepsMoved = true;
    alignas (16) float sum[numControlDestinations];
    for (int d = 0; d < numControlDestinations; d += 4)
        SimdLanes (0.0f).storeAligned (sum + d);
    const auto read = [sampleBytes, lane] (const ModulationLaneTickStep& t) {
        return *reinterpret_cast<const float*> (t.source[lane] + (sampleBytes & t.sampleMask[lane]));
    };
    int e = 0;
    for (; e < c.tickPitchStepCount; ++e)
        sum[c.tickOutputs[e]] += c.tickFactors[e][lane] * read (c.tickSteps[e]) / 12.0f;
    for (; e < c.tickStepCount; ++e)
        sum[c.tickOutputs[e]] += c.tickFactors[e][lane] * read (c.tickSteps[e]);
    for (int k = 0; k < c.tickDestinationCount; ++k)
    {
        const int d = c.tickDestinations[k];
        c.rampStep[d][lane] = (sum[d] - c.rampValue[d][lane]) * 0.0625f;
    }
}

// The per-block sums of the lanes ticking with the sample held as `held` (one at least), and the next tick of any lane.
KEST_ALWAYS_INLINE void tickLanes (ModulationLanes& c, Voice* const voices[4], std::int32_t held, std::ptrdiff_t sampleBytes) noexcept
{
    const int i = held & 15;
    const int tickMask = c.tickMasks[i];
    c.nextTick = held + c.tickGaps[i];
    if ((tickMask & (tickMask - 1)) == 0)
        tickBlockSumLane (c, sampleBytes, tickMask == 1 ? 0 : (tickMask == 2 ? 1 : (tickMask == 4 ? 2 : 3)));
    else
        tickBlockSumLanes (c, voices, sampleBytes, tickMask);
}

// One ramp's sample across the lanes (`d` the byte offset of its row): the ramp moves on by its step, and its
// destination, the ramp within the routing's limits, goes to the outputs (and is returned).
KEST_ALWAYS_INLINE SimdLanes stepLaneRamp (ModulationLanes& c, std::ptrdiff_t d) noexcept
{
    static_assert (sizeof (c.rampValue[0]) == sizeof (simde__m128) && sizeof (c.outputs[0]) == sizeof (simde__m128), "one vector per row");
    const auto row = [] (auto& rows, std::ptrdiff_t offset) { return reinterpret_cast<float*> (reinterpret_cast<char*> (rows) + offset); };
    const SimdLanes x = SimdLanes::loadAligned (row (c.rampValue, d)) + SimdLanes::loadAligned (row (c.rampStep, d));
    x.storeAligned (row (c.rampValue, d));
    const SimdLanes y = minOf (maxOf (x, SimdLanes::loadAligned (row (c.rampLow, d))), SimdLanes::loadAligned (row (c.rampHigh, d)));
    y.storeAligned (row (c.outputs, d));
    return y;
}

// The clamps, and the voices' outputs as applyModulation leaves them (the four voices' addresses in registers,
// each store adding the offset of its field).
KEST_ALWAYS_INLINE void storeLaneOutputs (const ModulationLanesPlan& plan, const ModulationLanes& c, Voice* const voices[4]) noexcept
{
    const simde__m128* const out = reinterpret_cast<const simde__m128*> (c.outputs);
    char* const v0 = reinterpret_cast<char*> (voices[0]);
    char* const v1 = reinterpret_cast<char*> (voices[1]);
    char* const v2 = reinterpret_cast<char*> (voices[2]);
    char* const v3 = reinterpret_cast<char*> (voices[3]);
    const auto at = [] (char* voice, std::ptrdiff_t offset) { return reinterpret_cast<float*> (voice + offset); };
    const auto storeColumn = [&] (const ModulationLaneStore& store, SimdLanes x) {
        const std::ptrdiff_t offset = store.offset;
        *at (v0, offset) = laneOf<0> (x);
        *at (v1, offset) = laneOf<1> (x);
        *at (v2, offset) = laneOf<2> (x);
        *at (v3, offset) = laneOf<3> (x);
    };
    const auto storeRow = [&] (const ModulationLaneStore& store, SimdLanes c0, SimdLanes c1, SimdLanes c2, SimdLanes c3) {
        const std::ptrdiff_t offset = store.offset;
        transposeLanes (c0, c1, c2, c3);
        c0.store (at (v0, offset));
        c1.store (at (v1, offset));
        c2.store (at (v2, offset));
        c3.store (at (v3, offset));
    };
    const auto limit = [] (const ModulationLaneStore& store, SimdLanes x) {
        return clampLanes (x, SimdLanes::loadAligned (store.low), SimdLanes::loadAligned (store.high));
    };
    const ModulationLaneStore* const stores = plan.stores;
    const std::uint32_t sections = plan.sections;
    if ((sections & sectionStores) != 0)
        for (int e = 0; e < plan.storeEnds[0]; ++e)
            storeColumn (stores[e], out[stores[e].output]);
    if ((sections & sectionStores << 1) != 0)
        for (int e = plan.storeEnds[0]; e < plan.storeEnds[1]; ++e)
            storeColumn (stores[e], limit (stores[e], out[stores[e].output]));
    if ((sections & sectionStores << 2) != 0)
        for (int e = plan.storeEnds[1]; e < plan.storeEnds[2]; ++e)
        {
            const simde__m128* const x = out + stores[e].output;
            storeRow (stores[e], x[0], x[1], x[2], x[3]);
        }
    if ((sections & sectionStores << 3) != 0)
        for (int e = plan.storeEnds[2]; e < plan.storeEnds[3]; ++e)
        {
            const simde__m128* const x = out + stores[e].output;
            storeRow (stores[e], limit (stores[e], x[0]), limit (stores[e], x[1]), limit (stores[e], x[2]), limit (stores[e], x[3]));
        }
}
} // namespace

void flushModulationLanes (ModulationLanes& c, Voice* const voices[4]) noexcept
{
    if (! c.loaded)
        return;
    if (c.work == laneWorkCount)
    {
        // the counting of the samples held, and the ramps primed by any tick passed
        for (int l = 0; l < 4; ++l)
        {
            ModulationState& st = voices[l]->modulation;
            st.modulationCounter = (std::uint8_t) (c.counterAtLoad[l] + c.samplesHeld);
            if (c.samplesHeld >= samplesToTick (c.counterAtLoad[l]))
                st.rampsPrimed = true;
        }
        c.work = laneWorkWhole;
        c.loaded = false;
        return;
    }
    c.work = laneWorkWhole;
    storeModulationLaneOutputs (c, voices);
    // Only what the lanes moved: the ramps' values, their steps where a tick took new ones, and the scaled slots'
    // scales and amounts (the smoothed amounts do not change in the lanes).
    float* rows[4];
    fieldRows (voices, [] (Voice& v) { return v.modulation.rampValue; }, rows);
    deinterleave (c.rampValue, rows, c.rampGroups);
    if (c.stepsMoved)
    {
        fieldRows (voices, [] (Voice& v) { return v.modulation.rampStep; }, rows);
        deinterleave (c.rampStep, rows, c.rampGroups);
    }
    fieldRows (voices, [] (Voice& v) { return v.modulation.effectiveAmount; }, rows);
    deinterleave (c.effectiveAmount, rows, c.scaledGroups);
    fieldRows (voices, [] (Voice& v) { return v.modulation.amountScale; }, rows);
    deinterleave (c.amountScale, rows, c.scaledGroups);
    for (int l = 0; l < 4; ++l)
    {
        voices[l]->modulation.modulationCounter = (std::uint8_t) (c.counterAtLoad[l] + c.samplesHeld);
        voices[l]->modulation.amountsCurrent = true;
    }
    c.loaded = false;
}

namespace
{
// The load of a sample the lanes do not hold yet: idle lanes, or the lanes taking the voices' state, or (ramps not
// yet primed, amounts still smoothing, routings that differ) the sample run per voice; whether the sample is done.
KEST_ALWAYS_INLINE bool loadLanesOrRunVoices (ModulationLanes& c, Voice* const voices[4], int n) noexcept
{
    if (c.eligible && voices[0]->routing.enabledCount == 0 && voices[1]->routing.enabledCount == 0
        && voices[2]->routing.enabledCount == 0 && voices[3]->routing.enabledCount == 0)
    {
        loadIdleModulationLanes (c, voices);
        ++c.samplesHeld;
        return true;
    }
    bool lanesFit = c.eligible;
    for (int l = 0; l < 4 && lanesFit; ++l)
    {
        const ModulationState& st = voices[l]->modulation;
        lanesFit = st.rampsPrimed && voices[l]->routing.smoothingCount == 0;
    }
    if (lanesFit)
    {
        c.eligible = lanesFit = sameLaneRouting (voices);
        if (lanesFit)
            loadModulationLanes (c, voices, n);
    }
    if (! lanesFit)
    {
        for (int l = 0; l < 4; ++l)
            applyModulation (*voices[l], n);
        return true;
    }
    return false;
}

// The slot-on-slot scaling of a lanes' sample: the plan's scaled slots start again from 1, each scale step
// multiplies in its factor, and the step closing a slot takes its effective amount.
KEST_ALWAYS_INLINE void scaleLaneAmounts (ModulationLanes& c, const ModulationLanesPlan& plan, Voice* const voices[4], int n,
                                          std::ptrdiff_t sampleBytes, const float (*modulators)[4], SimdLanes one, SimdLanes zero) noexcept
{
    for (int e = 0; e < plan.scaleResetCount; ++e)
        one.storeAligned (c.amountScale[plan.scaleResets[e]]);
    for (int e = 0; e < plan.scaleStepCount; ++e)
    {
        const ModulationLaneStep& s = plan.scaleSteps[e];
        const ModulationStep& step = s.step;
        const SimdLanes a = SimdLanes::loadAligned (c.smoothedAmount[step.slot]);
        SimdLanes v = laneSource (s, voices, n, sampleBytes, modulators);
        if ((step.flags & stepBipolar) != 0)
            v = (v * SimdLanes (0.5f)) + SimdLanes (0.5f);
        v = clampExactLanes (v, zero, one);
        v = select (lessThan (a, zero), (one - v), v);
        const SimdLanes absA = absLanes (a);
        const SimdLanes scale = SimdLanes::loadAligned (c.amountScale[step.index]) * ((one - absA) + (absA * v));
        scale.storeAligned (c.amountScale[step.index]);
        if ((step.flags & stepCloses) != 0)
            (scale * SimdLanes::loadAligned (c.smoothedAmount[step.index])).storeAligned (c.effectiveAmount[step.index]);
    }
}
} // namespace

// The whole pass of a lanes' sample. It stays one function: the per-sample kinds walk one cursor through the plan's
// steps in order and share the constants and the output rows the compiler keeps in registers across them.
void evaluateModulationLanes (ModulationLanes& c, Voice* const voices[4], int n, const float (*modulators)[4], bool deferStores) noexcept
{
    // Samples the lanes leave to the voices: ramps not yet primed, amounts still smoothing (neither of which
    // changes while the lanes hold the state).
    if (! c.loaded && loadLanesOrRunVoices (c, voices, n))
        return;

    const std::ptrdiff_t sampleBytes = (std::ptrdiff_t) n * (std::ptrdiff_t) sizeof (float);
    // The four counters step on with the samples held; between the ticks of any lane nothing else is asked.
    const std::int32_t held = ++c.samplesHeld;
    if (held == c.nextTick)
        tickLanes (c, voices, held, sampleBytes);

    const ModulationLanesPlan& plan = held == 1 ? c.full : c.changing;
    const std::uint32_t sections = plan.sections;

    // slot-on-slot scaling
    const SimdLanes one = SimdLanes (1.0f), zero = SimdLanes (0.0f);
    if ((sections & sectionScale) != 0)
        scaleLaneAmounts (c, plan, voices, n, sampleBytes, modulators, one, zero);

    simde__m128* const out = reinterpret_cast<simde__m128*> (c.outputs);

    // the ramps, per destination across the lanes, and where the other outputs start
    for (int e = 0, count = plan.rampCount; e < count; ++e)
        stepLaneRamp (c, plan.ramps[e]);
    if ((sections & sectionStarts) != 0)
    {
        for (int e = 0; e < plan.zeroCount; ++e)
            out[plan.zeros[e]] = zero;
        for (int e = 0; e < plan.oneCount; ++e)
            out[plan.ones[e]] = one;
        if (plan.fmBase)
        {
            SimdLanes b0 = SimdLanes::load (voices[0]->fmBase), b1 = SimdLanes::load (voices[1]->fmBase), b2 = SimdLanes::load (voices[2]->fmBase),
                   b3 = SimdLanes::load (voices[3]->fmBase);
            transposeLanes (b0, b1, b2, b3);
            out[laneOutputOffset + outFm] = b0;
            out[laneOutputOffset + outFm + 1] = b1;
            out[laneOutputOffset + outFm + 2] = b2;
            out[laneOutputOffset + outFm + 3] = b3;
        }
    }

    // the per-sample steps (the closing clamps have limits other than 0, where clampLanes gives clampf's bits)
    const SimdLanes four = SimdLanes (4.0f), minusFour = SimdLanes (-4.0f);
    const ModulationLaneStep* s = plan.steps;
    if ((sections & sectionSteps << stepAdd) != 0)
        for (const ModulationLaneStep* end = plan.steps + plan.stepEnds[stepAdd]; s != end; ++s)
        {
            const ModulationStep& step = s->step;
            const SimdLanes x = ((step.flags & stepStarts) != 0 ? zero : SimdLanes (out[step.index]))
                                + SimdLanes::loadAligned (c.effectiveAmount[step.slot]) * laneSource (*s, voices, n, sampleBytes, modulators);
            out[step.index] = (step.flags & stepCloses) != 0 ? clampLanes (x, minusFour, four) : x;
        }
    if ((sections & sectionSteps << stepPitch) != 0)
        for (const ModulationLaneStep* end = plan.steps + plan.stepEnds[stepPitch]; s != end; ++s)
        {
            const ModulationStep& step = s->step;
            const SimdLanes semitones = semitonesLanes (SimdLanes::loadAligned (c.effectiveAmount[step.slot]));
            const SimdLanes x = ((step.flags & stepStarts) != 0 ? zero : SimdLanes (out[step.index]))
                                + semitones * laneSource (*s, voices, n, sampleBytes, modulators) / SimdLanes (12.0f);
            out[step.index] = (step.flags & stepCloses) != 0 ? clampLanes (x, minusFour, four) : x;
        }
    if ((sections & sectionSteps << stepLevel) != 0)
        for (const ModulationLaneStep* end = plan.steps + plan.stepEnds[stepLevel]; s != end; ++s)
        {
            const ModulationStep& step = s->step;
            const SimdLanes a = SimdLanes::loadAligned (c.effectiveAmount[step.slot]);
            SimdLanes env = laneSource (*s, voices, n, sampleBytes, modulators);
            env = select (lessThan (a, zero), (one - env), env);
            const SimdLanes absA = absLanes (a);
            out[step.index] = ((step.flags & stepStarts) != 0 ? one : SimdLanes (out[step.index])) * ((one - absA) + (absA * env));
        }
    if ((sections & sectionSteps << stepFm) != 0)
        for (const ModulationLaneStep* end = plan.steps + plan.stepEnds[stepFm]; s != end; ++s)
        {
            const ModulationStep& step = s->step;
            out[step.index] = SimdLanes (out[step.index])
                              + laneSource (*s, voices, n, sampleBytes, modulators) * SimdLanes::loadAligned (c.effectiveAmount[step.slot])
                                    * SimdLanes (8.0f);
        }
    if ((sections & sectionSteps << stepSum) != 0)
        for (const ModulationLaneStep* end = plan.steps + plan.stepEnds[stepSum]; s != end; ++s)
        {
            const ModulationStep& step = s->step;
            out[step.index] = ((step.flags & stepStarts) != 0 ? zero : SimdLanes (out[step.index]))
                              + laneSource (*s, voices, n, sampleBytes, modulators) * SimdLanes::loadAligned (c.effectiveAmount[step.slot]);
        }

    if (deferStores && held != 1)
    {
        c.outputsPending = true;
        return;
    }
    if (held == 1 && c.work == laneWorkProgram)
        compileLaneProgram (c);
    storeLaneOutputs (plan, c, voices);
    c.outputsPending = false;
}

namespace
{
// The ramps of a changing plan that moves nothing but them, and (unless deferred) their destinations in the records.
KEST_ALWAYS_INLINE void stepRampsAlone (ModulationLanes& c, Voice* const voices[4], bool deferStores) noexcept
{
    const ModulationLanesPlan& plan = c.changing;
    const auto ramp = [&c] (std::ptrdiff_t d) { return stepLaneRamp (c, d); };
    const int count = plan.rampCount;
    if (deferStores)
    {
        KEST_UNROLL (1)
        for (int e = 0; e < count; ++e)
            ramp (plan.ramps[e]);
        c.outputsPending = true;
        return;
    }
    char* const v0 = reinterpret_cast<char*> (voices[0]);
    char* const v1 = reinterpret_cast<char*> (voices[1]);
    char* const v2 = reinterpret_cast<char*> (voices[2]);
    char* const v3 = reinterpret_cast<char*> (voices[3]);
    for (int e = 0; e < count; ++e)
    {
        const SimdLanes y = ramp (plan.ramps[e]);
        const std::ptrdiff_t at = c.rampColumns[e];
        *reinterpret_cast<float*> (v0 + at) = laneOf<0> (y);
        *reinterpret_cast<float*> (v1 + at) = laneOf<1> (y);
        *reinterpret_cast<float*> (v2 + at) = laneOf<2> (y);
        *reinterpret_cast<float*> (v3 + at) = laneOf<3> (y);
    }
    c.outputsPending = false;
}

// The same on a tick of any lane, after the new steps of the ramps (apart, so that the other samples call nothing).
KEST_NEVER_INLINE void stepRampsAloneAtTick (ModulationLanes& c, Voice* const voices[4], int n, bool deferStores) noexcept
{
    const std::int32_t held = ++c.samplesHeld;
    tickLanes (c, voices, held, (std::ptrdiff_t) n * (std::ptrdiff_t) sizeof (float));
    stepRampsAlone (c, voices, deferStores);
}

// The ramps, the cross-FM bases where they change, and the ops of a program's sample.
KEST_ALWAYS_INLINE void runLaneProgram (ModulationLanes& c, Voice* const voices[4], const float (*modulators)[4]) noexcept
{
    const ModulationLanesPlan& plan = c.changing;
    char* const lanes = reinterpret_cast<char*> (&c);
    const auto row = [lanes] (std::ptrdiff_t offset) { return reinterpret_cast<float*> (lanes + offset); };
    for (int e = 0, count = plan.rampCount; e < count; ++e)
        stepLaneRamp (c, plan.ramps[e]);
    if (plan.fmBase)
    {
        SimdLanes b0 = SimdLanes::load (voices[0]->fmBase), b1 = SimdLanes::load (voices[1]->fmBase), b2 = SimdLanes::load (voices[2]->fmBase),
               b3 = SimdLanes::load (voices[3]->fmBase);
        transposeLanes (b0, b1, b2, b3);
        simde__m128* const out = reinterpret_cast<simde__m128*> (c.outputs);
        out[laneOutputOffset + outFm] = b0;
        out[laneOutputOffset + outFm + 1] = b1;
        out[laneOutputOffset + outFm + 2] = b2;
        out[laneOutputOffset + outFm + 3] = b3;
    }
    const char* const sources = reinterpret_cast<const char*> (modulators);
    const auto source = [sources] (const ModulationLaneOp& op) {
        return SimdLanes::loadAligned (reinterpret_cast<const float*> (sources + op.source));
    };
    const auto load = [&row] (std::int16_t offset) { return SimdLanes::loadAligned (row (offset)); };
    const ModulationLaneOp* op = c.program;
    const std::uint32_t kinds = c.programKinds;
    // The ops of a kind the program has (one at least), in order; each kind's end taken once (the stores could alias it).
    const auto run = [&c, &op, kinds] (int kind, auto&& apply) {
        if ((kinds >> kind & 1u) == 0)
            return;
        const ModulationLaneOp* const stop = c.program + c.programEnds[kind];
        do
            apply (*op);
        while (++op != stop);
    };
    const float (*const constants)[4] = c.constantRows;
    const auto constant = [constants] (int k) { return SimdLanes::loadAligned (constants[k]); };
    run (opAdd, [&] (const ModulationLaneOp& o) {
        (load (o.input) + (load (o.factor) * source (o))).storeAligned (row (o.output));
    });
    run (opAddCloses, [&] (const ModulationLaneOp& o) {
        clampLanes ((load (o.input) + (load (o.factor) * source (o))), constant (2), constant (3)).storeAligned (row (o.output));
    });
    run (opPitch, [&] (const ModulationLaneOp& o) {
        (load (o.input) + ((load (o.factor) * source (o)) / constant (4))).storeAligned (row (o.output));
    });
    run (opPitchCloses, [&] (const ModulationLaneOp& o) {
        clampLanes ((load (o.input) + ((load (o.factor) * source (o)) / constant (4))),
                                                  constant (2), constant (3)).storeAligned (row (o.output));
    });
    run (opLevel, [&] (const ModulationLaneOp& o) {
        const float* const f = row (o.factor); // |amount|, 1 - |amount|, amount < 0
        const SimdLanes env = source (o);
        const SimdLanes e = blendLanes (SimdLanes::loadAligned (f + 8), (constant (1) - env), env);
        (load (o.input) * (SimdLanes::loadAligned (f + 4) + (SimdLanes::loadAligned (f) * e))).storeAligned (row (o.output));
    });
    run (opFm, [&] (const ModulationLaneOp& o) {
        (load (o.input) + ((source (o) * load (o.factor)) * constant (5))).storeAligned (row (o.output));
    });
    run (opSum, [&] (const ModulationLaneOp& o) {
        (load (o.input) + (source (o) * load (o.factor))).storeAligned (row (o.output));
    });
    c.outputsPending = true;
}

// The same on a tick of any lane, after the new steps of the ramps (apart, so that the other samples call nothing).
KEST_NEVER_INLINE void runLaneProgramAtTick (ModulationLanes& c, Voice* const voices[4], int n, const float (*modulators)[4]) noexcept
{
    tickLanes (c, voices, c.samplesHeld, (std::ptrdiff_t) n * (std::ptrdiff_t) sizeof (float));
    runLaneProgram (c, voices, modulators);
}
} // namespace

// A sample of lanes that hold the state. A deferring sample after the first with the modulator rows, of lanes whose
// changing plan runs as a program: the ticks, the ramps, the cross-FM bases where they change, and the ops, each kind in
// a loop of its own. The other samples take the whole pass, which gives the same.
void stepModulationLanes (ModulationLanes& c, Voice* const voices[4], int n, const float (*modulators)[4], bool deferStores) noexcept
{
    if (c.work != laneWorkProgram || modulators == nullptr || ! deferStores)
    {
        evaluateModulationLanes (c, voices, n, modulators, deferStores);
        return;
    }
    if (++c.samplesHeld == c.nextTick)
    {
        runLaneProgramAtTick (c, voices, n, modulators);
        return;
    }
    runLaneProgram (c, voices, modulators);
}

// A sample after the first, of a changing plan that moves nothing but ramps (and takes new steps for them at the
// ticks): the rest of the whole pass would find every list empty. Each ramp's destination goes to the records as a
// column from the register (the plan's stores write the same values, rows among them, where the outputs wait).
void stepModulationLaneRamps (ModulationLanes& c, Voice* const voices[4], int n, const float (*modulators)[4], bool deferStores) noexcept
{
    (void) modulators; // (the ticks read the records)
    if (c.samplesHeld + 1 == c.nextTick) // (the load ran the first sample in the whole pass)
    {
        stepRampsAloneAtTick (c, voices, n, deferStores);
        return;
    }
    ++c.samplesHeld;
    stepRampsAlone (c, voices, deferStores);
}

void storePendingModulationLaneOutputs (ModulationLanes& c, Voice* const voices[4]) noexcept
{
    // (pending only after the first sample, which stores: the changing outputs are all the records miss)
    storeLaneOutputs (c.changing, c, voices);
    c.outputsPending = false;
}

} // namespace kest
