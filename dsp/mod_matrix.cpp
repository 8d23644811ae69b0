#include "dsp/mod_matrix.h"

#include "dsp/inlining.h"
#include "dsp/simd/lanes.h"
#include "dsp/voice.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

namespace kest
{
namespace
{
// NaN goes to the lower limit, so a broken input never becomes a NaN state or index.
inline float clampf (float x, float lo, float hi) noexcept { return ! (x >= lo) ? lo : (x > hi ? hi : x); }

// clampf on four lanes, to the bit for limits other than 0 (maxps returns its second operand for a NaN or an
// equal pair, minps likewise; only the sign of a zero at a zero limit could differ).
inline SimdLanes clampLanes (SimdLanes x, SimdLanes lo, SimdLanes hi) noexcept { return minOf (maxOf (x, lo), hi); }

inline bool isPitchDestination (std::int32_t d) noexcept { return d >= 0 && d <= 3; }

inline float sourceValue (const Voice& voice, int slot, int n) noexcept
{
    const std::int32_t s = voice.modSlots[slot].source;
    switch (s)
    {
        case 1: case 2: case 3: case 4:
            return voice.envelopeOutput[s - 1];
        case 5: case 6: case 7: case 8:
        {
            const int k = s - 5;
            if (voice.lfoUsesGlobal[k])
                return voice.globalLfoInputs[k] != nullptr ? voice.globalLfoInputs[k][n] : 0.0f;
            return voice.lfoValue[k];
        }
        case 9: case 10: case 11: case 12:
            return voice.oscillatorOutput[s - 9];
        case 13: case 14:
            return voice.filterOutput[s - 13];
        case 15:
            return voice.velocity;
        case 16: case 17: case 18: case 19: case 20: case 21:
        {
            const float* in = voice.controllerInputs[s - 16];
            return in != nullptr ? in[n] : 0.0f;
        }
        case 22:
            return voice.noteRandom;
        default:
            return 0.0f;
    }
}

// Kinds of per-sample steps, in the order they run (each writes outputs no other kind writes).
enum
{
    stepAdd = 0,   // destinationValue[index] += amount x source
    stepPitch,     // destinationValue[index] += semitones (amount) x source / 12
    stepLevel,     // out[index] (a level factor) scaled by the envelope source
    stepFm,        // out[index] (cross-FM) += source x amount x 8
    stepSum,       // out[index] (pan, volume, fine) += source x amount
    stepRetrigger, // envelope index restarts on a rising edge
    numStepKinds
};

// Layout of the per-sample outputs summed in one local array: cross-FM, then pan, volume and fine tune
// (laid out as in ModulationState, so that two overlapping four-lane stores write all seven), then the
// oscillator level factors.
constexpr int outFm = 0, outPan = 4, outVolume = 6, outFine = 7, outLevel = 12;

// Offsets rather than pointers, so that a copied voice reads its own fields.
inline std::int32_t offsetInVoice (const Voice& voice, const void* field) noexcept
{
    return (std::int32_t) (static_cast<const char*> (field) - reinterpret_cast<const char*> (&voice));
}

ModulationStep makeStep (const Voice& voice, int k, int index) noexcept
{
    ModulationStep step {};
    const std::int32_t s = voice.modSlots[k].source;
    step.slot = (std::int8_t) k;
    step.index = (std::int8_t) index;
    if (isBipolarSource (s))
        step.flags |= stepBipolar;
    if (s >= 1 && s <= 4)
        step.source = offsetInVoice (voice, &voice.envelopeOutput[s - 1]);
    else if (s >= 5 && s <= 8)
    {
        if (voice.lfoUsesGlobal[s - 5])
        {
            step.flags |= stepBuffered;
            step.source = offsetInVoice (voice, &voice.globalLfoInputs[s - 5]);
        }
        else
            step.source = offsetInVoice (voice, &voice.lfoValue[s - 5]);
    }
    else if (s >= 9 && s <= 12)
        step.source = offsetInVoice (voice, &voice.oscillatorOutput[s - 9]);
    else if (s == 13 || s == 14)
        step.source = offsetInVoice (voice, &voice.filterOutput[s - 13]);
    else if (s == 15)
        step.source = offsetInVoice (voice, &voice.velocity);
    else if (s >= 16 && s <= 21)
    {
        step.flags |= stepBuffered;
        step.source = offsetInVoice (voice, &voice.controllerInputs[s - 16]);
    }
    else if (s == 22)
        step.source = offsetInVoice (voice, &voice.noteRandom);
    else
        step.source = offsetInVoice (voice, &voice.routing.silence);
    return step;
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

inline std::uint32_t lfoModes (const Voice& voice) noexcept
{
    static_assert (sizeof (voice.lfoUsesGlobal) == sizeof (std::uint32_t), "one byte per LFO");
    std::uint32_t modes;
    std::memcpy (&modes, voice.lfoUsesGlobal, sizeof modes);
    return modes;
}

// Groups of four (bit g for 4g..4g+3) holding the given entries.
inline unsigned groupsOf (const std::int32_t* entries, int count) noexcept
{
    unsigned groups = 0;
    for (int e = 0; e < count; ++e)
        groups |= 1u << (entries[e] >> 2);
    return groups;
}

// Numbers the builds of the routing lists across every voice (see ModulationRouting::build).
std::atomic<std::uint64_t> routingBuilds { 0 };

void buildSteps (Voice& voice) noexcept
{
    auto& r = voice.routing;
    const auto destination = [&voice] (int k) { return voice.modSlots[k].destination; };

    r.scaleStepCount = 0;
    for (int e = 0; e < r.slotAmountCount; ++e)
    {
        const int k = r.slotAmountSlots[e];
        r.scaleSteps[r.scaleStepCount++] = makeStep (voice, k, destination (k) - modDestSlotAmount1);
    }

    r.blockStepCount = 0;
    for (int pass = 0; pass < 2; ++pass)
    {
        for (int e = 0; e < r.perBlockCount; ++e)
        {
            const int k = r.perBlockSlots[e];
            if (isPitchDestination (destination (k)) == (pass == 0))
                r.blockSteps[r.blockStepCount++] = makeStep (voice, k, destination (k));
        }
        if (pass == 0)
            r.blockPitchStepCount = r.blockStepCount;
    }

    int count = 0;
    for (int kind = 0; kind < numStepKinds; ++kind)
    {
        const auto add = [&] (int k, int index) { r.sampleSteps[count++] = makeStep (voice, k, index); };
        if (kind <= stepLevel)
            for (int e = 0; e < r.perSampleCount; ++e)
            {
                const int k = r.perSampleSlots[e];
                const int d = destination (k);
                const int s = voice.modSlots[k].source;
                const int slotKind = isPitchDestination (d) ? stepPitch
                                   : (d >= modDestLevel1 && d <= modDestLevel1 + 3 && s >= modSourceEnv1 && s <= modSourceEnv1 + 3) ? stepLevel
                                                                                                                                   : stepAdd;
                if (slotKind == kind)
                    add (k, kind == stepLevel ? outLevel + d - modDestLevel1 : d);
            }
        else if (kind == stepFm)
            for (int e = 0; e < r.fmCount; ++e)
                add (r.fmSlots[e], outFm + destination (r.fmSlots[e]) - modDestCrossFm1);
        else if (kind == stepSum)
        {
            for (int e = 0; e < r.panCount; ++e)
                add (r.panSlots[e], outPan + destination (r.panSlots[e]) - modDestPan1);
            for (int e = 0; e < r.volumeCount; ++e)
                add (r.volumeSlots[e], outVolume);
            for (int e = 0; e < r.fineCount; ++e)
                add (r.fineSlots[e], outFine + destination (r.fineSlots[e]) - modDestFine1);
        }
        else
            for (int e = 0; e < r.retriggerCount; ++e)
                add (r.retriggerSlots[e], destination (r.retriggerSlots[e]) - modDestEnvRetrigger1);
        r.sampleStepEnds[kind] = count;
    }

    // The last step writing an output closes it; steps of different kinds write different outputs.
    bool closed[numModulationSlots] {};
    for (int e = r.scaleStepCount; --e >= 0;)
    {
        if (! closed[r.scaleSteps[e].index])
            r.scaleSteps[e].flags |= stepCloses;
        closed[r.scaleSteps[e].index] = true;
    }
    for (int d = 0; d < numControlDestinations; ++d)
    {
        r.rampLow[d] = -4.0f;
        r.rampHigh[d] = 4.0f;
    }
    for (int e = r.sampleStepEnds[stepPitch]; --e >= 0;)
    {
        const int d = r.sampleSteps[e].index;
        if (r.rampHigh[d] == 4.0f)
            r.sampleSteps[e].flags |= stepCloses;
        r.rampLow[d] = -std::numeric_limits<float>::infinity();
        r.rampHigh[d] = std::numeric_limits<float>::infinity();
    }

    r.laneGroups = (std::uint8_t) groupsOf (r.enabledSlots, r.enabledCount);
    r.scaledGroups = (std::uint8_t) groupsOf (r.scaledSlots, r.scaledCount);
    r.scaleSourceGroups = 0;
    for (int e = 0; e < r.scaleStepCount; ++e)
        r.scaleSourceGroups = (std::uint8_t) (r.scaleSourceGroups | 1u << (r.scaleSteps[e].slot >> 2));

    r.activeGroupCount = 0;
    for (int e = 0; e < r.activeDestinationCount; ++e)
        if (r.activeDestinations[e] / 4 + 1 > r.activeGroupCount)
            r.activeGroupCount = r.activeDestinations[e] / 4 + 1;
    r.stepLfoModes = lfoModes (voice);
    r.build = routingBuilds.fetch_add (1, std::memory_order_relaxed) + 1;
    for (auto& b : r.sameBuilds)
        b = 0;
    r.sameBuildNext = 0;
    r.lanesMemo.valid = false;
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

bool operator== (const ModulationSlot& a, const ModulationSlot& b) noexcept
{
    return a.enabled == b.enabled && a.source == b.source && a.destination == b.destination && a.amount == b.amount;
}

bool isBipolarSource (std::int32_t source) noexcept
{
    return (source >= 5 && source <= 14) || source == 16 || source == 19 || source == 22;
}

float modAmountToSemitones (float x) noexcept
{
    const float a = std::fabs (x) < 1.0f ? std::fabs (x) : 1.0f;
    const float b = a - 0.5f > 0.0f ? a - 0.5f : 0.0f;
    const float r = 12.0f * a + 144.0f * b * b;
    return x < 0.0f ? -r : r;
}

void updateModulationRouting (Voice& voice, const ModulationSlot slots[numModulationSlots]) noexcept
{
    auto& st = voice.modulation;
    auto& r = voice.routing;
    bool routingChanged = false;

    // Most blocks bring the slots the voice has: a vector compare per slot finds the ones that differ (the
    // enabled byte, source, destination, and the amount compared as a float, as the checks below do).
    static_assert (sizeof (ModulationSlot) == 16 && offsetof (ModulationSlot, source) == 4 && offsetof (ModulationSlot, destination) == 8
                       && offsetof (ModulationSlot, amount) == 12 && sizeof (bool) == 1,
                   "a slot is one vector");
    std::uint32_t differing = 0;
    for (int k = 0; k < numModulationSlots; ++k)
    {
        const SimdInts now = loadInts (slots + k);
        const SimdInts was = loadInts (voice.modSlots + k);
        const bool same = (byteEqualBits (now, was) & 0x0FF1) == 0x0FF1
                       && (laneBits (equalTo (bitsAsLanes (now), bitsAsLanes (was))) & 8) != 0;
        differing |= same ? 0u : 1u << k;
    }
    const bool slotsDiffer = differing != 0;
    for (int k = 0; differing != 0; ++k, differing >>= 1)
    {
        if ((differing & 1u) == 0)
            continue;
        const auto& now = slots[k];
        const auto& was = voice.modSlots[k];
        if (now.enabled != was.enabled || now.source != was.source || now.destination != was.destination)
        {
            if (now.enabled && ! was.enabled)
            {
                st.smoothedAmount[k] = 0.0f;
                st.smoothingActive[k] = true;
            }
            else if (! now.enabled && was.enabled)
            {
                st.smoothingActive[k] = false;
            }
            routingChanged = true;
        }
        if (now.amount != was.amount && now.enabled)
            st.smoothingActive[k] = true;
    }

    for (int k = 0; k < numModulationSlots; ++k)
        voice.modSlots[k] = slots[k];

    if (routingChanged)
    {
        r = ModulationRouting {};
        for (int f = 0; f < numVoiceFilters; ++f)
            voice.audioRateFilterMod[f] = false;
        for (int i = 0; i < numOscillators; ++i)
        {
            voice.pitchModulated[i] = false;
            voice.pitchModAudioRate[i] = false;
            voice.phaseInput[i] = false;
        }
        voice.controlRatePitchMod = false;

        bool destinationSeen[numControlDestinations] {};
        bool slotScaled[numModulationSlots] {};

        for (int k = 0; k < numModulationSlots; ++k)
        {
            const auto& slot = voice.modSlots[k];
            if (! slot.enabled)
                continue;
            const std::int32_t s = slot.source;
            const std::int32_t d = slot.destination;
            const bool audioRate = isAudioRateSource (s);
            r.enabledSlots[r.enabledCount++] = k;

            if (d >= 0 && d <= 15)
            {
                r.controlSlots[r.controlCount++] = k;
                if (! destinationSeen[d])
                {
                    destinationSeen[d] = true;
                    r.activeDestinations[r.activeDestinationCount++] = d;
                }
                if (d <= 3)
                {
                    voice.pitchModulated[d] = true;
                    if (audioRate)
                        voice.pitchModAudioRate[d] = true;
                    else
                        voice.controlRatePitchMod = true;
                }
                else if (d >= 12)
                {
                    voice.phaseInput[d - 12] = true;
                }
                else if (d <= 7 && audioRate)
                {
                    voice.audioRateFilterMod[(d - 4) % 2] = true;
                }
            }
            else if (d >= 16 && d <= 31)
            {
                r.slotAmountSlots[r.slotAmountCount++] = k;
                if (! slotScaled[d - 16])
                {
                    slotScaled[d - 16] = true;
                    r.scaledSlots[r.scaledCount++] = d - 16;
                }
            }
            else if (d >= 32 && d <= 35)
            {
                r.fmSlots[r.fmCount++] = k;
                voice.phaseInput[d == 32 ? 1 : (d == 33 ? 2 : 3)] = true;
            }
            else if (d == 36 || d == 37)
            {
                r.panSlots[r.panCount++] = k;
            }
            else if (d == 38)
            {
                r.volumeSlots[r.volumeCount++] = k;
            }
            else if (d >= 39 && d <= 42)
            {
                r.fineSlots[r.fineCount++] = k;
                voice.pitchModulated[d - 39] = true;
                if (audioRate)
                    voice.pitchModAudioRate[d - 39] = true;
                else
                    voice.controlRatePitchMod = true;
            }
            else if (d >= 43 && d <= 46)
            {
                r.retriggerSlots[r.retriggerCount++] = k;
            }
        }

        for (int k = 0; k < numModulationSlots; ++k)
        {
            st.amountScale[k] = 1.0f;
            st.destinationValue[k] = 0.0f;
            st.rampValue[k] = 0.0f;
            st.rampStep[k] = 0.0f;
            st.retriggerPrevious[k] = false;
        }
        st.rampsPrimed = false;
        // Restart the 16-sample rhythm too, so that per-block destinations are primed on the next sample
        // instead of reading 0 until the next multiple of 16.
        st.modulationCounter = 15;
    }
    else if (r.splitKnown && std::memcmp (st.smoothingActive, r.splitSmoothing, sizeof r.splitSmoothing) == 0)
    {
        // The lists and the split below would come out as they are.
        if (slotsDiffer)
            st.amountsCurrent = false;
        if (lfoModes (voice) != r.stepLfoModes)
            buildSteps (voice);
        updateEnvelopeUsage (voice);
        updateLfoUsage (voice);
        return;
    }

    r.smoothingCount = 0;
    for (int e = 0; e < r.enabledCount; ++e)
    {
        const int k = r.enabledSlots[e];
        if (st.smoothingActive[k])
            r.smoothingSlots[r.smoothingCount++] = k;
    }

    bool amountModulated[numModulationSlots] {};
    for (int e = 0; e < r.enabledCount; ++e)
    {
        const int d = voice.modSlots[r.enabledSlots[e]].destination;
        if (d >= 16 && d <= 31)
            amountModulated[d - 16] = true;
    }

    bool member[numModulationSlots] {};
    r.perSampleCount = 0;
    r.perBlockCount = 0;
    for (int c = 0; c < r.controlCount; ++c)
    {
        const int k = r.controlSlots[c];
        const auto& slot = voice.modSlots[k];
        if (slot.destination > 7 || isAudioRateSource (slot.source) || amountModulated[k] || st.smoothingActive[k])
            r.perSampleSlots[r.perSampleCount++] = k;
        else
        {
            r.perBlockSlots[r.perBlockCount++] = k;
            member[k] = true;
        }
    }

    const bool splitChanged = std::memcmp (member, st.perBlockMember, sizeof member) != 0;
    if (splitChanged)
    {
        for (int k = 0; k < numModulationSlots; ++k)
        {
            st.perBlockMember[k] = member[k];
            st.rampValue[k] = 0.0f;
            st.rampStep[k] = 0.0f;
        }
        st.modulationCounter = 15;
        st.rampsPrimed = false;
    }
    // The effective amounts follow the smoothed amounts and the scales, which only a change of the slots or of
    // the split (or the evaluation itself) moves.
    if (slotsDiffer || routingChanged || splitChanged)
        st.amountsCurrent = false;
    // The lists change only with the routing or the split (the per-sample list follows from the split).
    if (routingChanged || splitChanged || lfoModes (voice) != r.stepLfoModes)
        buildSteps (voice);
    std::memcpy (r.splitSmoothing, st.smoothingActive, sizeof r.splitSmoothing);
    r.splitKnown = true;

    updateEnvelopeUsage (voice);
    updateLfoUsage (voice);
}

void resetModulationForNote (Voice& voice) noexcept
{
    auto& st = voice.modulation;
    for (int k = 0; k < numModulationSlots; ++k)
    {
        st.smoothedAmount[k] = voice.modSlots[k].amount;
        st.smoothingActive[k] = false;
        st.amountScale[k] = 1.0f;
        st.effectiveAmount[k] = 0.0f;
        st.destinationValue[k] = 0.0f;
        st.rampValue[k] = 0.0f;
        st.rampStep[k] = 0.0f;
    }
    st.modulationCounter = 15;
    st.rampsPrimed = false;
    st.amountsCurrent = false;
    voice.routing.smoothingCount = 0;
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

inline SimdLanes absLanes (SimdLanes x) noexcept { return absOf (x); }

// modAmountToSemitones on four lanes.
inline SimdLanes semitonesLanes (SimdLanes x) noexcept
{
    const SimdLanes ax = absLanes (x);
    const SimdLanes one = SimdLanes (1.0f);
    const SimdLanes a = select (lessThan (ax, one), ax, one);
    const SimdLanes t = a - SimdLanes (0.5f);
    const SimdLanes b = keepWhere (greaterThan (t, SimdLanes (0.0f)), t);
    const SimdLanes r = (SimdLanes (12.0f) * a) + ((SimdLanes (144.0f) * b) * b);
    return select (lessThan (x, SimdLanes (0.0f)), flipSign (r), r);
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

void planModulationLanes (ModulationLanes& c, Voice* const voices[4], int n) noexcept;
bool runsAsProgram (const ModulationLanesPlan& changing) noexcept;

// The lists of a plan a sample walks, one bit each in ModulationLanesPlan::sections: the sample skips the empty ones.
enum : std::uint32_t
{
    sectionScale = 1,             // scale resets and scale steps
    sectionStarts = 2,            // outputs set to 0 or 1, and the cross-FM bases
    sectionSteps = 4,             // per-sample steps of the first kind; the next kinds' bits follow
    sectionStores = 4 << numStepKinds // columns, limited columns, rows, limited rows
};

void markSections (ModulationLanesPlan& plan) noexcept
{
    std::uint32_t sections = 0;
    if (plan.scaleResetCount != 0 || plan.scaleStepCount != 0)
        sections |= sectionScale;
    if (plan.zeroCount != 0 || plan.oneCount != 0 || plan.fmBase)
        sections |= sectionStarts;
    for (int kind = 0, first = 0; kind < numStepKinds; first = plan.stepEnds[kind++])
        if (plan.stepEnds[kind] != first)
            sections |= (std::uint32_t) sectionSteps << kind;
    for (int kind = 0, first = 0; kind < 4; first = plan.storeEnds[kind++])
        if (plan.storeEnds[kind] != first)
            sections |= (std::uint32_t) sectionStores << kind;
    plan.sections = sections;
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
    planModulationLanes (c, voices, n);
    markSections (c.full);
    markSections (c.changing);
    // A changing plan of ramps alone stores nothing but the ramps' destinations: each from its ramp, as a column.
    const ModulationLanesPlan& changing = c.changing;
    bool rampsAlone = changing.scaleResetCount == 0 && changing.scaleStepCount == 0 && changing.zeroCount == 0 && changing.oneCount == 0
                   && ! changing.fmBase && changing.stepEnds[numStepKinds - 1] == 0;
    for (int e = 0; e < changing.storeCount; ++e)
        rampsAlone = rampsAlone && changing.stores[e].output < numControlDestinations && ! changing.stores[e].limited;
    c.work = rampsAlone ? laneWorkRamps : (runsAsProgram (changing) ? laneWorkProgram : laneWorkWhole);
    const std::int32_t destinationsAt = offsetInVoice (*voices[0], voices[0]->modulation.destinationValue);
    for (int e = 0; e < changing.rampCount && rampsAlone; ++e)
        c.rampColumns[e] = destinationsAt + changing.ramps[e] / (std::int32_t) (sizeof (simde__m128) / sizeof (float));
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

// How the lanes read a step's four sources.
enum : std::uint8_t
{
    readFloats = 0, // a float in each voice
    readShared,     // one sample buffer for the four
    readBuffers,    // a sample buffer each
    readHeld,       // values that hold through the call: a note's velocity, no source, no buffer
    readVoices,     // through the voices (some buffers missing)
    readModulator   // a float in each voice that is an envelope output or an LFO value (see ModulationLaneStep)
};

// Sources held through a render call as plain floats: a note's velocity, or none (the steps of both read one
// field each: the velocity, or the routing's silence). (The note's random value glides towards a new one in the
// control steps after a legato start.)
inline bool sourceHeldThroughCall (const Voice& voice, const ModulationStep& step) noexcept
{
    return step.source == offsetInVoice (voice, &voice.velocity) || step.source == offsetInVoice (voice, &voice.routing.silence);
}

// The controller inputs (bit k for input k) that hold one value through the call in all four voices.
inline std::uint32_t inputsHeldThroughCall (Voice* const voices[4]) noexcept
{
    return (std::uint32_t) (voices[0]->controllerInputsHeld & voices[1]->controllerInputsHeld & voices[2]->controllerInputsHeld
                            & voices[3]->controllerInputsHeld);
}

// Whether a buffered step reads a controller input among `inputs`.
inline bool readsInput (const Voice& voice, const ModulationStep& step, std::uint32_t inputs) noexcept
{
    const std::uint32_t input = (std::uint32_t) (step.source - offsetInVoice (voice, voice.controllerInputs)) / (std::uint32_t) sizeof (const float*);
    return input < (std::uint32_t) numControllerInputs && (inputs >> input & 1u) != 0;
}

// (`heldInputs` and `n`: the controller inputs holding through the call, and the sample the load takes them at)
// Written in place: a copy returned would be written a field at a time and read back a vector at a time, which the
// processor cannot forward from its stores.
void laneStep (ModulationLaneStep& s, Voice* const voices[4], const ModulationStep& step, int output, std::uint32_t heldInputs,
               int n) noexcept
{
    s.step = step;
    s.step.index = (std::int8_t) output;
    s.modulator = -1;
    SimdLanes (0.0f).storeAligned (s.held); // (read only where the read is readHeld; a missing buffer reads 0)
    if ((step.flags & stepBuffered) == 0)
    {
        for (int l = 0; l < 4; ++l)
            s.source[l] = reinterpret_cast<const float*> (reinterpret_cast<const char*> (voices[l]) + step.source);
        const Voice& v = *voices[0];
        const auto rowOf = [&step] (std::int32_t first) { // the float of a row of four the source is, or -1
            const std::uint32_t at = (std::uint32_t) (step.source - first);
            return at < 4 * sizeof (float) && at % sizeof (float) == 0 ? (int) (at / sizeof (float)) : -1;
        };
        const int envelope = rowOf (offsetInVoice (v, v.envelopeOutput)), lfo = rowOf (offsetInVoice (v, v.lfoValue));
        if (sourceHeldThroughCall (v, step))
        {
            s.read = readHeld;
            for (int l = 0; l < 4; ++l)
                s.held[l] = *s.source[l];
        }
        else if (envelope >= 0 || lfo >= 0)
        {
            s.modulator = (std::int8_t) (envelope >= 0 ? envelope : 4 + lfo);
            s.read = readModulator;
        }
        else
            s.read = readFloats;
        return;
    }
    bool missing = false, present = false, shared = true;
    for (int l = 0; l < 4; ++l)
    {
        s.source[l] = *reinterpret_cast<const float* const*> (reinterpret_cast<const char*> (voices[l]) + step.source);
        (s.source[l] == nullptr ? missing : present) = true;
        shared = shared && s.source[l] == s.source[0];
    }
    s.read = ! present ? readHeld : (missing ? readVoices : (shared ? readShared : readBuffers));
    if (present && heldInputs != 0 && readsInput (*voices[0], step, heldInputs))
    {
        // (the value of this sample, which every sample of the call has)
        s.read = readHeld;
        for (int l = 0; l < 4; ++l)
            s.held[l] = s.source[l] != nullptr ? s.source[l][n] : 0.0f;
    }
}

// A changing plan whose steps all read modulators, with amounts no sample after the first moves, runs as a program.
bool runsAsProgram (const ModulationLanesPlan& changing) noexcept
{
    bool program = changing.scaleResetCount == 0 && changing.scaleStepCount == 0 && changing.zeroCount == 0 && changing.oneCount == 0;
    for (int e = 0; e < changing.stepEnds[stepSum] && program; ++e)
        program = changing.steps[e].read == readModulator;
    return program;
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

// Where each per-sample output goes in the voices, laid out as the stores write them.
constexpr int laneOutputOffset = 16; // outputs of the per-sample kinds follow the destinations
static_assert (laneOutputFm == laneOutputOffset + outFm && laneOutputPan == laneOutputOffset + outPan
                   && laneOutputVolume == laneOutputOffset + outVolume && laneOutputFine == laneOutputOffset + outFine
                   && laneOutputLevel == laneOutputOffset + outLevel,
               "the lanes' outputs as the header names them");

struct LaneOutputGroup
{
    int first;
    std::int32_t offset;
    std::uint8_t limit;
};

// The groups of four outputs the stores write, those without a limit (destinations, level factors) apart from
// those with one (cross-FM, pan and volume, fine tune), each in the order of the outputs.
struct LaneOutputGroups
{
    LaneOutputGroup plain[5], limited[3];
    int plainCount = 0, limitedCount = 0;
};

void laneOutputGroups (const ModulationLanes& c, const Voice& voice, LaneOutputGroups& groups) noexcept
{
    for (int g = 0; g < voice.routing.activeGroupCount; ++g)
        groups.plain[groups.plainCount++] = { 4 * g, offsetInVoice (voice, voice.modulation.destinationValue + 4 * g), 0 };
    if (c.levelsWritten)
        groups.plain[groups.plainCount++] = { laneOutputOffset + outLevel, offsetInVoice (voice, voice.modulation.levelFactor), 0 };
    if (c.fmWritten)
        groups.limited[groups.limitedCount++] = { laneOutputOffset + outFm, offsetInVoice (voice, voice.fmAmount), 2 };
    if (c.sumsWritten)
    {
        groups.limited[groups.limitedCount++] = { laneOutputOffset + outPan, offsetInVoice (voice, voice.modulation.panMod), 1 };
        groups.limited[groups.limitedCount++] = { laneOutputOffset + outFine, offsetInVoice (voice, voice.modulation.fineMod), 1 };
    }
}

ModulationLaneStore laneStore (std::int32_t offset, int output, std::uint8_t limit, bool row) noexcept
{
    ModulationLaneStore store;
    store.offset = offset;
    SimdLanes (limit == 1 ? -1.0f : -8.0f).storeAligned (store.low);
    SimdLanes (limit == 1 ? 1.0f : 8.0f).storeAligned (store.high);
    store.output = (std::uint8_t) output;
    store.limited = limit != 0;
    store.row = row;
    return store;
}

// In the lanes' copies of the steps: the first step writing an output that would start at 0 (or at 1, a level
// factor) starts from that itself, in place of the output set first.
constexpr std::uint8_t stepStarts = 8;

static_assert (ModulationLanesPlan::numOutputs == 32, "one bit per output");
using OutputBits = std::uint32_t;

inline bool hasOutput (OutputBits bits, int output) noexcept { return (bits >> output & 1u) != 0; }

// Marks the first step writing each output in `starting` (outputs that would start at 0 or 1); returns those
// no step writes, which the plan sets itself.
OutputBits startOutputsInSteps (ModulationLanesPlan& plan, OutputBits starting) noexcept
{
    for (int e = 0, count = plan.stepEnds[numStepKinds - 1]; e < count && starting != 0; ++e)
    {
        ModulationStep& step = plan.steps[e].step;
        if (hasOutput (starting, step.index))
        {
            step.flags |= stepStarts;
            starting &= ~(OutputBits { 1 } << step.index);
        }
    }
    return starting;
}

// The plan's lists of outputs set to 0 and to 1 before the steps: the destinations below `destinations`, the
// pan, volume and fine tune outputs, and the level factors, of those in the bits.
void listStartingOutputs (ModulationLanesPlan& plan, OutputBits zeros, OutputBits ones, int destinations) noexcept
{
    for (int d = 0; d < destinations; ++d)
        if (hasOutput (zeros, d))
            plan.zeros[plan.zeroCount++] = (std::int8_t) d;
    for (int o = laneOutputOffset + outPan; o <= laneOutputOffset + outFine + 3; ++o)
        if (hasOutput (zeros, o))
            plan.zeros[plan.zeroCount++] = (std::int8_t) o;
    for (int o = laneOutputOffset + outLevel; o < laneOutputOffset + outLevel + 4; ++o)
        if (hasOutput (ones, o))
            plan.ones[plan.oneCount++] = (std::int8_t) o;
}

void clearPlan (ModulationLanesPlan& plan) noexcept
{
    plan.scaleStepCount = plan.scaleResetCount = plan.rampCount = plan.zeroCount = plan.oneCount = plan.storeCount = 0;
    plan.fmBase = false;
}

void copyShape (ModulationLanesShape& to, const ModulationLanesShape& from) noexcept
{
    to.storeCount = from.storeCount;
    for (int e = 0; e < from.storeCount; ++e)
        to.stores[e] = from.stores[e];
    for (int kind = 0; kind < 4; ++kind)
        to.storeEnds[kind] = from.storeEnds[kind];
    // (the short lists whole: a few vector moves)
    to.rampCount = from.rampCount;
    std::memcpy (to.ramps, from.ramps, sizeof to.ramps);
    to.zeroCount = from.zeroCount;
    std::memcpy (to.zeros, from.zeros, sizeof to.zeros);
    to.oneCount = from.oneCount;
    std::memcpy (to.ones, from.ones, sizeof to.ones);
    to.scaleResetCount = from.scaleResetCount;
    std::memcpy (to.scaleResets, from.scaleResets, sizeof to.scaleResets);
    to.fmBase = from.fmBase;
}

// The steps (of a plan's `count`) in `bits` start their outputs.
void markStarts (ModulationLaneStep* steps, int count, std::uint32_t bits) noexcept
{
    for (int e = 0; e < count; ++e)
        if ((bits >> e & 1u) != 0)
            steps[e].step.flags |= stepStarts;
}

std::uint32_t startBits (const ModulationLaneStep* steps, int count) noexcept
{
    std::uint32_t bits = 0;
    for (int e = 0; e < count; ++e)
        if ((steps[e].step.flags & stepStarts) != 0)
            bits |= 1u << e;
    return bits;
}

// The two plans of the lanes: everything, for the first sample, and after it only what can change within the
// call. A slot's scale holds when every step scaling it reads held sources (its smoothed amount holds in the
// lanes). An output holds as the first sample left it when every step writing it reads held sources with an
// amount whose scale holds, and (a destination) it has no ramp: no per-block step aims at it and its ramp is at
// rest at 0 in every lane, where the ticks keep it (their sum for it is 0).
// Each plan's stores are laid out by kind: columns, limited columns, rows, limited rows (the outputs of one
// store are written by no other, but where a row and a column share one, with the same value).
// Apart from the steps, which read the call's sources, both plans follow from the routing and from which
// sources hold and which ramps run: the routing's memo keeps the last shapes made, for the calls after.
void planModulationLanes (ModulationLanes& c, Voice* const voices[4], int n) noexcept
{
    const Voice& voice = *voices[0];
    ModulationRouting& r = voices[0]->routing;
    const int destinations = 4 * r.activeGroupCount;
    const auto outputOf = [] (const ModulationStep& step, int kind) { return kind <= stepPitch ? step.index : laneOutputOffset + step.index; };

    ModulationLanesPlan& full = c.full;
    ModulationLanesPlan& plan = c.changing;
    clearPlan (full);
    clearPlan (plan);
    const std::uint32_t heldInputs = inputsHeldThroughCall (voices);

    std::uint32_t scaled = 0; // bit k: slot k's scale moves within the call
    for (int e = 0; e < r.scaleStepCount; ++e)
    {
        laneStep (full.scaleSteps[e], voices, r.scaleSteps[e], r.scaleSteps[e].index, heldInputs, n);
        if (full.scaleSteps[e].read != readHeld)
            scaled |= 1u << r.scaleSteps[e].index;
    }
    full.scaleStepCount = r.scaleStepCount;
    if (scaled != 0)
        for (int e = 0; e < r.scaleStepCount; ++e)
            if ((scaled >> r.scaleSteps[e].index & 1u) != 0)
                plan.scaleSteps[plan.scaleStepCount++] = full.scaleSteps[e];

    std::uint32_t held = 0; // bit e: step e reads held sources
    for (int kind = 0, e = 0; kind < numStepKinds; ++kind)
    {
        for (; e < r.sampleStepEnds[kind]; ++e)
        {
            laneStep (full.steps[e], voices, r.sampleSteps[e], outputOf (r.sampleSteps[e], kind), heldInputs, n);
            if (full.steps[e].read == readHeld)
                held |= 1u << e;
        }
        full.stepEnds[kind] = e;
    }
    const int stepCount = full.stepEnds[numStepKinds - 1];

    OutputBits ramped = 0;
    for (int e = 0; e < r.blockStepCount; ++e)
        ramped |= OutputBits { 1 } << r.blockSteps[e].index;
    for (int d = 0; d < destinations; d += 4) // at rest: every bit 0 (read in the records, which the lanes took)
    {
        int atRest = 15;
        for (int l = 0; l < 4; ++l)
        {
            const ModulationState& st = voices[l]->modulation;
            const SimdInts bits = loadInts (st.rampValue + d) | loadInts (st.rampStep + d);
            atRest &= laneBits (equalTo (bits, SimdInts (0)));
        }
        ramped |= (OutputBits) (~atRest & 15) << d;
    }

    // The ticks take new steps for the ramps that run (one at rest with no per-block step stays at rest: its sum is 0).
    c.tickDestinationCount = 0;
    for (int d = 0; d < destinations; ++d)
        if (hasOutput (ramped, d))
            c.tickDestinations[c.tickDestinationCount++] = (std::int8_t) d;

    ModulationLanesMemo& memo = r.lanesMemo;
    if (memo.valid && memo.scaled == scaled && memo.held == held && memo.ramped == ramped)
    {
        copyShape (full, memo.full);
        copyShape (plan, memo.changing);
        int kept = 0;
        for (int e = 0; e < stepCount; ++e)
            if ((memo.kept >> e & 1u) != 0)
                plan.steps[kept++] = full.steps[e];
        for (int kind = 0; kind < numStepKinds; ++kind)
            plan.stepEnds[kind] = memo.changingStepEnds[kind];
        markStarts (plan.steps, kept, memo.changingStarts);
        markStarts (full.steps, stepCount, memo.fullStarts);
        return;
    }

    LaneOutputGroups groups;
    laneOutputGroups (c, voice, groups);
    for (int e = 0; e < r.scaledCount; ++e)
    {
        full.scaleResets[full.scaleResetCount++] = (std::int8_t) r.scaledSlots[e];
        if ((scaled >> r.scaledSlots[e] & 1u) != 0)
            plan.scaleResets[plan.scaleResetCount++] = (std::int8_t) r.scaledSlots[e];
    }
    for (int d = 0; d < destinations; ++d)
        full.ramps[full.rampCount++] = (std::int16_t) (d * (int) sizeof (simde__m128));
    full.fmBase = c.fmWritten;
    full.storeEnds[0] = full.storeEnds[1] = 0;
    for (int g = 0; g < groups.plainCount; ++g)
        full.stores[full.storeCount++] = laneStore (groups.plain[g].offset, groups.plain[g].first, 0, true);
    full.storeEnds[2] = full.storeCount;
    for (int g = 0; g < groups.limitedCount; ++g)
        full.stores[full.storeCount++] = laneStore (groups.limited[g].offset, groups.limited[g].first, groups.limited[g].limit, true);
    full.storeEnds[3] = full.storeCount;

    OutputBits changes = ramped;
    for (int e = 0; e < stepCount; ++e)
        if ((scaled >> full.steps[e].step.slot & 1u) != 0 || (held >> e & 1u) == 0)
            changes |= OutputBits { 1 } << full.steps[e].step.index;

    // The cross-FM outputs start from the bases all four at once: one changing takes the others along.
    const int fm = laneOutputOffset + outFm;
    const OutputBits fmBits = OutputBits { 15 } << fm;
    if ((changes & fmBits) != 0)
        changes |= fmBits;

    // Three or more outputs of a group changing are written as a row (the others along, as the first sample left
    // them), fewer one by one.
    const auto isRow = [changes] (const LaneOutputGroup& g) {
        constexpr unsigned threeOrMore = (1u << 7) | (1u << 11) | (1u << 13) | (1u << 14) | (1u << 15); // of four bits
        return (threeOrMore >> ((changes >> g.first) & 15u) & 1u) != 0;
    };
    bool plainRows[5], limitedRows[3];
    OutputBits written = 0;
    for (int g = 0; g < groups.plainCount; ++g)
        if ((plainRows[g] = isRow (groups.plain[g])))
            written |= OutputBits { 15 } << groups.plain[g].first;
    for (int g = 0; g < groups.limitedCount; ++g)
        if ((limitedRows[g] = isRow (groups.limited[g])))
            written |= OutputBits { 15 } << groups.limited[g].first;
    const auto addColumns = [&plan, changes, &written] (const LaneOutputGroup& g) {
        for (int i = 0; i < 4; ++i)
        {
            const int o = g.first + i;
            if (hasOutput (changes & ~written, o))
            {
                plan.stores[plan.storeCount++] = laneStore (g.offset + 4 * i, o, g.limit, false);
                written |= OutputBits { 1 } << o;
            }
        }
    };
    for (int g = 0; g < groups.plainCount; ++g)
        if (! plainRows[g])
            addColumns (groups.plain[g]);
    plan.storeEnds[0] = plan.storeCount;
    for (int g = 0; g < groups.limitedCount; ++g)
        if (! limitedRows[g])
            addColumns (groups.limited[g]);
    plan.storeEnds[1] = plan.storeCount;
    for (int g = 0; g < groups.plainCount; ++g)
        if (plainRows[g])
            plan.stores[plan.storeCount++] = laneStore (groups.plain[g].offset, groups.plain[g].first, 0, true);
    plan.storeEnds[2] = plan.storeCount;
    for (int g = 0; g < groups.limitedCount; ++g)
        if (limitedRows[g])
            plan.stores[plan.storeCount++] = laneStore (groups.limited[g].offset, groups.limited[g].first, groups.limited[g].limit, true);
    plan.storeEnds[3] = plan.storeCount;

    std::uint32_t keptSteps = 0;
    for (int kind = 0, e = 0, kept = 0; kind < numStepKinds; ++kind)
    {
        for (; e < full.stepEnds[kind]; ++e)
            if (hasOutput (changes, full.steps[e].step.index))
            {
                plan.steps[kept++] = full.steps[e];
                keptSteps |= 1u << e;
            }
        plan.stepEnds[kind] = kept;
    }
    for (int d = 0; d < destinations; ++d)
        if (hasOutput (ramped, d))
            plan.ramps[plan.rampCount++] = (std::int16_t) (d * (int) sizeof (simde__m128));
    plan.fmBase = hasOutput (changes, fm);

    // Outputs set to 0 or 1 before the steps: the pan, volume, fine tune and level outputs in the first sample, and
    // after it those of them, and the destinations without a ramp, that change. Where a step writes one, its
    // first step starts from the value instead (the changing plan's steps are copies taken before the full
    // plan's are marked).
    const OutputBits sumBits = (OutputBits { 1 } << (laneOutputOffset + outFine + 4)) - (OutputBits { 1 } << (laneOutputOffset + outPan));
    const OutputBits levelBits = OutputBits { 15 } << (laneOutputOffset + outLevel);
    const OutputBits fullStarting = (c.sumsWritten ? sumBits : 0) | (c.levelsWritten ? levelBits : 0);
    const OutputBits fullLeft = startOutputsInSteps (full, fullStarting);
    listStartingOutputs (full, fullLeft & sumBits, fullLeft & levelBits, 0);
    const OutputBits destinationBits = (OutputBits { 1 } << destinations) - 1u;
    const OutputBits planStarting = changes & ((destinationBits & ~ramped) | sumBits | levelBits);
    const OutputBits planLeft = startOutputsInSteps (plan, planStarting);
    listStartingOutputs (plan, planLeft & ~levelBits, planLeft & levelBits, destinations);

    memo.valid = true;
    memo.scaled = (std::uint16_t) scaled;
    memo.held = (std::uint16_t) held;
    memo.ramped = (std::uint16_t) ramped;
    memo.kept = (std::uint16_t) keptSteps;
    memo.fullStarts = (std::uint16_t) startBits (full.steps, stepCount);
    memo.changingStarts = (std::uint16_t) startBits (plan.steps, plan.stepEnds[numStepKinds - 1]);
    for (int kind = 0; kind < numStepKinds; ++kind)
        memo.changingStepEnds[kind] = plan.stepEnds[kind];
    copyShape (memo.full, full);
    copyShape (memo.changing, plan);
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

// Kinds of the program's ops, in the order they run (see ModulationLanes::program).
enum
{
    opAdd = 0,
    opAddCloses,
    opPitch,
    opPitchCloses,
    opLevel,
    opFm,
    opSum,
    numOpKinds
};

// The changing plan's steps as the program's ops, once the first sample left the amounts as they hold through the
// call. The closing steps of a kind run after its others: each output's steps keep their order, as only the last
// closes.
KEST_NEVER_INLINE void compileLaneProgram (ModulationLanes& c) noexcept
{
    static_assert (sizeof (ModulationLanes) < 32768, "byte offsets in 16 bits");
    const ModulationLanesPlan& plan = c.changing;
    const auto at = [&c] (const void* row) { return (std::int16_t) (static_cast<const char*> (row) - reinterpret_cast<const char*> (&c)); };
    SimdLanes (0.0f).storeAligned (c.constantRows[0]);
    SimdLanes (1.0f).storeAligned (c.constantRows[1]);
    SimdLanes (-4.0f).storeAligned (c.constantRows[2]);
    SimdLanes (4.0f).storeAligned (c.constantRows[3]);
    SimdLanes (12.0f).storeAligned (c.constantRows[4]);
    SimdLanes (8.0f).storeAligned (c.constantRows[5]);
    const SimdLanes one = SimdLanes (1.0f);
    int count = 0, factors = 0;
    c.programKinds = 0;
    const auto add = [&] (const ModulationLaneStep& s, const void* factor) {
        const ModulationStep& step = s.step;
        const bool starts = (step.flags & stepStarts) != 0;
        c.program[count++] = { (std::int16_t) (s.modulator * (int) sizeof (simde__m128)), at (factor),
                               at (starts ? c.constantRows[step.index >= laneOutputLevel && step.index < laneOutputLevel + 4 ? 1 : 0]
                                          : c.outputs[step.index]),
                               at (c.outputs[step.index]) };
    };
    // The kind of steps each op takes (a closing op the closing steps of the kind its plain op takes).
    static constexpr std::int8_t kindOfOp[numOpKinds] = { stepAdd, stepAdd, stepPitch, stepPitch, stepLevel, stepFm, stepSum };
    for (int op = 0; op < numOpKinds; ++op)
    {
        const int kind = kindOfOp[op];
        const bool closing = op == opAddCloses || op == opPitchCloses;
        for (int e = kind == stepAdd ? 0 : plan.stepEnds[kind - 1]; e < plan.stepEnds[kind]; ++e)
        {
            const ModulationLaneStep& s = plan.steps[e];
            if (((s.step.flags & stepCloses) != 0) != closing && kind <= stepPitch)
                continue;
            const SimdLanes a = SimdLanes::loadAligned (c.effectiveAmount[s.step.slot]);
            if (kind == stepPitch)
            {
                semitonesLanes (a).storeAligned (c.programFactors[factors]);
                add (s, c.programFactors[factors++]);
            }
            else if (kind == stepLevel)
            {
                const SimdLanes absA = absLanes (a);
                absA.storeAligned (c.programFactors[factors]);
                (one - absA).storeAligned (c.programFactors[factors + 1]);
                SimdLanes (lessThan (a, SimdLanes (0.0f)).m).storeAligned (c.programFactors[factors + 2]);
                add (s, c.programFactors[factors]);
                factors += 3;
            }
            else
                add (s, c.effectiveAmount[s.step.slot]);
        }
        c.programEnds[op] = (std::uint8_t) count;
        if (count != (op == 0 ? 0 : c.programEnds[op - 1]))
            c.programKinds = (std::uint8_t) (c.programKinds | 1u << op);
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

void evaluateModulationLanes (ModulationLanes& c, Voice* const voices[4], int n, const float (*modulators)[4], bool deferStores) noexcept
{
    // Samples the lanes leave to the voices: ramps not yet primed, amounts still smoothing (neither of which
    // changes while the lanes hold the state).
    if (! c.loaded)
    {
        if (c.eligible && voices[0]->routing.enabledCount == 0 && voices[1]->routing.enabledCount == 0
            && voices[2]->routing.enabledCount == 0 && voices[3]->routing.enabledCount == 0)
        {
            loadIdleModulationLanes (c, voices);
            ++c.samplesHeld;
            return;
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
            return;
        }
    }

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

    simde__m128* const out = reinterpret_cast<simde__m128*> (c.outputs);

    // the ramps, per destination across the lanes, and where the other outputs start
    static_assert (sizeof (c.rampValue[0]) == sizeof (simde__m128) && sizeof (c.outputs[0]) == sizeof (simde__m128), "one vector per row");
    const auto row = [] (auto& rows, std::ptrdiff_t offset) { return reinterpret_cast<float*> (reinterpret_cast<char*> (rows) + offset); };
    for (int e = 0, count = plan.rampCount; e < count; ++e)
    {
        const std::ptrdiff_t d = plan.ramps[e];
        const SimdLanes x = SimdLanes::loadAligned (row (c.rampValue, d)) + SimdLanes::loadAligned (row (c.rampStep, d));
        x.storeAligned (row (c.rampValue, d));
        minOf (maxOf (x, SimdLanes::loadAligned (row (c.rampLow, d))), SimdLanes::loadAligned (row (c.rampHigh, d)))
            .storeAligned (row (c.outputs, d));
    }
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
    const auto row = [] (auto& rows, std::ptrdiff_t offset) { return reinterpret_cast<float*> (reinterpret_cast<char*> (rows) + offset); };
    const auto ramp = [&c, &row] (std::ptrdiff_t d) {
        const SimdLanes x = SimdLanes::loadAligned (row (c.rampValue, d)) + SimdLanes::loadAligned (row (c.rampStep, d));
        x.storeAligned (row (c.rampValue, d));
        const SimdLanes y = minOf (maxOf (x, SimdLanes::loadAligned (row (c.rampLow, d))), SimdLanes::loadAligned (row (c.rampHigh, d)));
        y.storeAligned (row (c.outputs, d));
        return y;
    };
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
    const auto rampRow = [] (auto& rows, std::ptrdiff_t offset) { return reinterpret_cast<float*> (reinterpret_cast<char*> (rows) + offset); };
    for (int e = 0, count = plan.rampCount; e < count; ++e)
    {
        const std::ptrdiff_t d = plan.ramps[e];
        const SimdLanes x = SimdLanes::loadAligned (rampRow (c.rampValue, d)) + SimdLanes::loadAligned (rampRow (c.rampStep, d));
        x.storeAligned (rampRow (c.rampValue, d));
        minOf (maxOf (x, SimdLanes::loadAligned (rampRow (c.rampLow, d))), SimdLanes::loadAligned (rampRow (c.rampHigh, d)))
            .storeAligned (rampRow (c.outputs, d));
    }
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
