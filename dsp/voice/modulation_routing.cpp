// Routing: from the sixteen slots to the lists and steps the evaluation runs, once when the slots change, and
// from those to the lanes' plans and program at the load of a render call. Nothing here runs per sample.
#include "dsp/voice/modulation_routing.h"

#include "dsp/inlining.h"
#include "dsp/simd/lanes.h"
#include "dsp/voice/voice.h"
#include "dsp/voice/modulation_evaluation.h"
#include "dsp/voice/modulation_internal.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <limits>

namespace kest
{
using namespace modulation_internal;

namespace
{
inline bool isPitchDestination (std::int32_t d) noexcept { return pitchDestinations.holds (d); }

ModulationStep makeStep (const Voice& voice, int k, int index) noexcept
{
    ModulationStep step {};
    const std::int32_t s = voice.modSlots[k].source;
    step.slot = (std::int8_t) k;
    step.index = (std::int8_t) index;
    if (isBipolarSource (s))
        step.flags |= stepBipolar;
    if (envelopeSources.holds (s))
        step.source = offsetInVoice (voice, &voice.envelopeOutput[s - envelopeSources.first]);
    else if (lfoSources.holds (s))
    {
        if (voice.lfoUsesGlobal[s - lfoSources.first])
        {
            step.flags |= stepBuffered;
            step.source = offsetInVoice (voice, &voice.globalLfoInputs[s - lfoSources.first]);
        }
        else
            step.source = offsetInVoice (voice, &voice.lfoValue[s - lfoSources.first]);
    }
    else if (oscillatorSources.holds (s))
        step.source = offsetInVoice (voice, &voice.oscillatorOutput[s - oscillatorSources.first]);
    else if (s == modSourceFilter1 || s == modSourceFilter2)
        step.source = offsetInVoice (voice, &voice.filterOutput[s - filterSources.first]);
    else if (s == modSourceVelocity)
        step.source = offsetInVoice (voice, &voice.velocity);
    else if (controllerSources.holds (s))
    {
        step.flags |= stepBuffered;
        step.source = offsetInVoice (voice, &voice.controllerInputs[s - controllerSources.first]);
    }
    else if (s == modSourceNoteRandom)
        step.source = offsetInVoice (voice, &voice.noteRandom);
    else
        step.source = offsetInVoice (voice, &voice.routing.silence);
    return step;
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
} // namespace

void modulation_internal::buildSteps (Voice& voice) noexcept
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
                                   : (levelDestinations.holds (d) && envelopeSources.holds (s)) ? stepLevel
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

bool operator== (const ModulationSlot& a, const ModulationSlot& b) noexcept
{
    return a.enabled == b.enabled && a.source == b.source && a.destination == b.destination && a.amount == b.amount;
}

bool isBipolarSource (std::int32_t source) noexcept
{
    return modulation_rows::bipolarByRuns (source);
}

namespace
{
// The slots that differ from the voice's copy (bit k for slot k). Most blocks bring the slots the voice has: a
// vector compare per slot finds the ones that differ (the enabled byte, source, destination, and the amount
// compared as a float, as takeSlotChanges does).
KEST_ALWAYS_INLINE std::uint32_t differingSlots (const Voice& voice, const ModulationSlot slots[numModulationSlots]) noexcept
{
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
    return differing;
}

// Takes the differing slots into the voice's copy, starting the smoothing of the amounts that moved and of the
// slots just enabled; whether the routing (a slot's enabling, source or destination) changed.
KEST_ALWAYS_INLINE bool takeSlotChanges (Voice& voice, const ModulationSlot slots[numModulationSlots], std::uint32_t differing) noexcept
{
    auto& st = voice.modulation;
    bool routingChanged = false;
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
    return routingChanged;
}

// The routing lists from the enabled slots, the voice's flags of what its oscillators and filters are modulated
// by, and the running state of the matrix set back to rest (the ramps unprimed).
KEST_ALWAYS_INLINE void rebuildRoutingLists (Voice& voice) noexcept
{
    auto& st = voice.modulation;
    auto& r = voice.routing;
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

        // The runs' bounds are written out in this chain: so it compiles to one jump table.
        if (d >= controlDestinations.first && d <= controlDestinations.last)
        {
            r.controlSlots[r.controlCount++] = k;
            if (! destinationSeen[d])
            {
                destinationSeen[d] = true;
                r.activeDestinations[r.activeDestinationCount++] = d;
            }
            if (d <= pitchDestinations.last)
            {
                voice.pitchModulated[d] = true;
                if (audioRate)
                    voice.pitchModAudioRate[d] = true;
                else
                    voice.controlRatePitchMod = true;
            }
            else if (d >= phaseDestinations.first)
            {
                voice.phaseInput[d - phaseDestinations.first] = true;
            }
            else if (d <= perBlockDestinations.last && audioRate)
            {
                voice.audioRateFilterMod[(d - cutoffDestinations.first) % numVoiceFilters] = true;
            }
        }
        else if (d >= slotAmountDestinations.first && d <= slotAmountDestinations.last)
        {
            r.slotAmountSlots[r.slotAmountCount++] = k;
            if (! slotScaled[d - slotAmountDestinations.first])
            {
                slotScaled[d - slotAmountDestinations.first] = true;
                r.scaledSlots[r.scaledCount++] = d - slotAmountDestinations.first;
            }
        }
        else if (d >= crossFmDestinations.first && d <= crossFmDestinations.last)
        {
            // The carrier of each route (1>2, 1>3, 2>4, 3>4) takes a phase input.
            r.fmSlots[r.fmCount++] = k;
            voice.phaseInput[d == modDestCrossFm1 ? 1 : (d == modDestCrossFm1 + 1 ? 2 : 3)] = true;
        }
        else if (d == panDestinations.first || d == panDestinations.last)
        {
            r.panSlots[r.panCount++] = k;
        }
        else if (d == modDestVolume)
        {
            r.volumeSlots[r.volumeCount++] = k;
        }
        else if (d >= fineDestinations.first && d <= fineDestinations.last)
        {
            r.fineSlots[r.fineCount++] = k;
            voice.pitchModulated[d - fineDestinations.first] = true;
            if (audioRate)
                voice.pitchModAudioRate[d - fineDestinations.first] = true;
            else
                voice.controlRatePitchMod = true;
        }
        else if (d >= retriggerDestinations.first && d <= retriggerDestinations.last)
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

// The smoothing list, and the control slots split into per-sample and per-block work (a slot goes per sample
// where it aims at a level or a phase, reads an audio-rate source, has its amount modulated or smoothing); whether the
// split changed, which clears the ramps.
KEST_ALWAYS_INLINE bool splitControlSlots (Voice& voice) noexcept
{
    auto& st = voice.modulation;
    auto& r = voice.routing;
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
        if (slotAmountDestinations.holds (d))
            amountModulated[d - slotAmountDestinations.first] = true;
    }

    bool member[numModulationSlots] {};
    r.perSampleCount = 0;
    r.perBlockCount = 0;
    for (int c = 0; c < r.controlCount; ++c)
    {
        const int k = r.controlSlots[c];
        const auto& slot = voice.modSlots[k];
        if (slot.destination > perBlockDestinations.last || isAudioRateSource (slot.source) || amountModulated[k] || st.smoothingActive[k])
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
    return splitChanged;
}
} // namespace

void updateModulationRouting (Voice& voice, const ModulationSlot slots[numModulationSlots]) noexcept
{
    auto& st = voice.modulation;
    auto& r = voice.routing;

    const std::uint32_t differing = differingSlots (voice, slots);
    const bool slotsDiffer = differing != 0;
    const bool routingChanged = takeSlotChanges (voice, slots, differing);

    if (routingChanged)
        rebuildRoutingLists (voice);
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

    const bool splitChanged = splitControlSlots (voice);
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

// ---------------------------------------------------------------------------------------------------------
// The plans of four voices' lanes

namespace
{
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

// The destinations whose ramps run through the call (bit d): those a per-block step aims at, and those whose ramp
// is not at rest in some lane.
KEST_ALWAYS_INLINE OutputBits rampedOutputs (Voice* const voices[4], const ModulationRouting& r, int destinations) noexcept
{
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
    return ramped;
}

// The changing plan's stores of the outputs in `changes`, laid out by kind (columns, limited columns, rows, limited
// rows).
KEST_ALWAYS_INLINE void layOutChangingStores (ModulationLanesPlan& plan, const LaneOutputGroups& groups, OutputBits changes) noexcept
{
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
}

// The held plans taken again: the shapes from the memo, the changing plan's steps those of the full plan the memo
// keeps, and the steps that start their outputs marked as the memo has them.
KEST_ALWAYS_INLINE void takeHeldPlans (ModulationLanesPlan& full, ModulationLanesPlan& plan, const ModulationLanesMemo& memo, int stepCount) noexcept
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
}

// The plans' shapes kept in the memo with what they were made for (the scaled slots, the held steps, the ramps that
// run), for the calls after.
KEST_ALWAYS_INLINE void holdPlans (ModulationLanesMemo& memo, const ModulationLanesPlan& full, const ModulationLanesPlan& plan, std::uint32_t scaled,
                                   std::uint32_t held, OutputBits ramped, std::uint32_t keptSteps, int stepCount) noexcept
{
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

    const OutputBits ramped = rampedOutputs (voices, r, destinations);

    // The ticks take new steps for the ramps that run (one at rest with no per-block step stays at rest: its sum is 0).
    c.tickDestinationCount = 0;
    for (int d = 0; d < destinations; ++d)
        if (hasOutput (ramped, d))
            c.tickDestinations[c.tickDestinationCount++] = (std::int8_t) d;

    ModulationLanesMemo& memo = r.lanesMemo;
    if (memo.valid && memo.scaled == scaled && memo.held == held && memo.ramped == ramped)
    {
        takeHeldPlans (full, plan, memo, stepCount);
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

    layOutChangingStores (plan, groups, changes);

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

    holdPlans (memo, full, plan, scaled, held, ramped, keptSteps, stepCount);
}
} // namespace

void modulation_internal::planModulationLaneWork (ModulationLanes& c, Voice* const voices[4], int n) noexcept
{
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

// The changing plan's steps as the program's ops, once the first sample left the amounts as they hold through the
// call. The closing steps of a kind run after its others: each output's steps keep their order, as only the last
// closes.
KEST_NEVER_INLINE void modulation_internal::compileLaneProgram (ModulationLanes& c) noexcept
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
} // namespace kest
