#pragma once

#include "dsp/voice/stages/group_lanes.h"

#include "dsp/bits.h"
#include "dsp/filter_modes.h"

#include <cstdint>
#include <cstring>

// A group call's plan: what the group run decides once, at the top of the call, from the four voices' settings and
// the call's options, so that each sample reads its ways off the plan instead of testing the settings again. The
// settings and options it reads only change between calls. Two of its fields are decided again within the call, at
// the points where that changes: `allActive` when a control step stops a voice, `partner` at each sample of a pair.
// The ways a sample takes, from the plan and what the sample finds (see GroupRun::sampleFront):
// - modulators: the group steps every LFO and envelope for four lanes (`stepsAllModulators`), the ones each lane
//   runs per sample (`flagsAgree`), or the lanes step their own;
// - control step: one of the four ControlWay below;
// - tail: the four-lane tail (`lean`, every lane alive) or the general one;
// - oscillator stage: on the cache's vectors (`leanCached`, every lane alive) or on the records.
namespace kest
{
namespace
{
// The ways a sample's control step goes, the fastest first. Chosen each sample (GroupRun::chooseControlWay): every
// voice running (no voice stopped, no amplitude envelope idle) is a fact of the sample, not of the call.
enum class ControlWay
{
    fourLanes,         // the halves only counted, the matrix in lanes (fourLaneControlStep): `fourLaneControl` of the
                       // plan, every voice running, levels that are numbers, no envelope tick due in a first half
    halvesAroundLanes, // every voice running on a lean plan: each voice's first half, the matrix over the four
                       // lanes, each second half
    wholeStepsGrouped, // every voice running, every modulator stepped by the group: each voice's whole control step
    wholeSteps         // anything else: each active voice's whole control step on its records
};

// The plan keeps each fact in one form. Where a sample reads a fact in another form (all of four flags, any of
// them, a lane mask), the plan holds that as a decision derived from the fact once, at the top of the call
// (finishGroupPlan), so that the sample reads one byte rather than working it out again.
struct GroupPlan
{
    // The vector kernels on and four distinct voices: a sample with every lane sounding takes the four-lane tail,
    // and the control step can take its four-lane ways. (A group that holds one voice twice steps its lanes in turn.)
    bool lean;
    // A cached call (GroupLanesCache): the group's modulators and oscillators keep their state in vectors.
    bool cached;
    // Decided: lean, in a cached call: the oscillator stage and the amplitude segments keep their state in vectors.
    bool leanCached;

    // Which LFOs (lfoTickedPerVoice) and envelopes (envelopeAudioRate) all four voices run per sample. The group's
    // step reads them as words (usedLfos, usedEnvelopes).
    bool lfoInAllLanes[numVoiceLfos], envelopeInAllLanes[numVoiceEnvelopes];
    std::uint32_t usedLfos() const noexcept { return boolWord (lfoInAllLanes); }
    std::uint32_t usedEnvelopes() const noexcept { return boolWord (envelopeInAllLanes); }
    // Decided: every envelope per sample in every lane; with it every LFO too (on a sample with every voice running
    // the group steps them all).
    bool allEnvelopesInAllLanes, stepsAllModulators;
    // The same modulators per sample in every lane (as one patch gives): the group steps them, and no control step
    // steps another per sample.
    bool flagsAgree;
    // Decided: flagsAgree on a lean plan: a sample with every voice running may take ControlWay::fourLanes.
    bool fourLaneControl;

    // What the four-lane tail reads that stays put through the call: which lanes run a cascade stage after each
    // filter, series routing, pan ramps (the matrix moves a lane's pan), volume modulation (without a volume slot in
    // any lane it stays 0), stand-ins (lanes whose sums are never heard) and the channels' shape (two separate
    // channels and no per-lane copies: each channel's four additions can run in a register).
    // (Decided: anyCascade, allRamped, anyRamped; standIns, the stand-ins' lanes as a vector mask.)
    bool cascadeLane[numVoiceFilters][4], anyCascade[numVoiceFilters];
    bool rampedPan[4];
    bool allRamped, anyRamped;
    SimdMask seriesMask, standIns;
    int standInMask;
    bool volumeModulated;
    bool plainSums;

    // A note's random value that its glide step still moves (its target and glide only change between calls).
    bool noteRandomMoves[4];
    bool anyNoteRandomMoves; // decided

    // Every voice still sounding: only the control steps silence a voice within the call, and they clear this.
    bool allActive;
    // In a pair of groups, the other group's first filter in flight, stepped within this group's sample fronts
    // (null: none). The pair sets it before each sample front (GroupRun::interleave).
    DiodeLanesInFlight* partner;

    // The group steps every modulator of the sample (its lanes skip them in their control steps).
    bool groupStepsAll (bool allRunning) const noexcept { return allRunning && stepsAllModulators; }
    // The group steps the modulators any lane runs per sample.
    bool groupStepsUsed (bool allRunning) const noexcept { return allRunning && flagsAgree; }
};

// The plan's decisions, each from the one fact it follows.
inline void finishGroupPlan (GroupPlan& p) noexcept
{
    p.leanCached = p.lean && p.cached;
    p.allEnvelopesInAllLanes = p.usedEnvelopes() == allFourFlags;
    p.stepsAllModulators = (p.usedLfos() & p.usedEnvelopes()) == allFourFlags;
    p.fourLaneControl = p.flagsAgree && p.lean;
    for (int f = 0; f < numVoiceFilters; ++f)
        p.anyCascade[f] = boolWord (p.cascadeLane[f]) != 0u;
    p.allRamped = boolWord (p.rampedPan) == allFourFlags;
    p.anyRamped = boolWord (p.rampedPan) != 0u;
    p.standIns = laneMask (p.standInMask);
    p.anyNoteRandomMoves = boolWord (p.noteRandomMoves) != 0u;
}

// The plan of a call over these four voices (some of them stand-ins, by `standInMask`) into these outputs.
inline GroupPlan chooseGroupPlan (Voice* const voices[voicesPerGroup], const VoiceRenderOptions& options, bool cached,
                                  const float* outLeft, const float* outRight, int standInMask) noexcept
{
    GroupPlan p;
    // A voice's four flags are four bytes of 0 or 1: the voices' words ANDed hold 1 where all four are set.
    static_assert (numVoiceLfos == 4 && numVoiceEnvelopes == 4 && sizeof (bool) == 1, "four flags to a word");
    const auto flagsInAllLanes = [voices] (const bool (Voice::*flags)[4]) noexcept {
        std::uint32_t all = ~0u;
        for (int l = 0; l < 4; ++l)
        {
            std::uint32_t word;
            std::memcpy (&word, voices[l]->*flags, sizeof word);
            all &= word;
        }
        return all;
    };
    const std::uint32_t lfoFlags = flagsInAllLanes (&Voice::lfoTickedPerVoice);
    const std::uint32_t envelopeFlags = flagsInAllLanes (&Voice::envelopeAudioRate);
    p.flagsAgree = true;
    for (int l = 0; l < 4; ++l)
        p.flagsAgree = p.flagsAgree && boolWord (voices[l]->lfoTickedPerVoice) == lfoFlags
                    && boolWord (voices[l]->envelopeAudioRate) == envelopeFlags;
    std::memcpy (p.lfoInAllLanes, &lfoFlags, sizeof lfoFlags);
    std::memcpy (p.envelopeInAllLanes, &envelopeFlags, sizeof envelopeFlags);

    bool distinctVoices = true;
    for (int l = 0; l < 4; ++l)
        for (int j = 0; j < l; ++j)
            distinctVoices = distinctVoices && voices[j] != voices[l];
    p.lean = options.simd && distinctVoices;
    p.cached = cached;

    alignas (16) std::int32_t seriesLanes[4];
    for (int l = 0; l < 4; ++l)
    {
        const Voice& v = *voices[l];
        for (int f = 0; f < numVoiceFilters; ++f)
            p.cascadeLane[f][l] = v.filterSettings[f].slope24 && filterModeHasSlopeSwitch (v.filterSettings[f].mode);
        p.rampedPan[l] = v.routing.panCount > 0;
        seriesLanes[l] = v.seriesRouting ? -1 : 0;
    }
    p.seriesMask = asMask (SimdInts::loadAligned (seriesLanes));
    p.standInMask = standInMask;
    p.volumeModulated = voices[0]->routing.volumeCount > 0 || voices[1]->routing.volumeCount > 0
                     || voices[2]->routing.volumeCount > 0 || voices[3]->routing.volumeCount > 0;
    p.plainSums = outLeft != outRight;
    for (int l = 0; l < 4; ++l)
        p.plainSums = p.plainSums && options.laneLeft[l] == nullptr && options.laneRight[l] == nullptr;

    for (int l = 0; l < 4; ++l)
    {
        const Voice& v = *voices[l];
        const float next = v.noteRandom + (v.freshNoteRandom - v.noteRandom) * v.noteRandomGlide;
        p.noteRandomMoves[l] = ! sameBits (next, v.noteRandom);
    }
    finishGroupPlan (p);
    p.allActive = voices[0]->active && voices[1]->active && voices[2]->active && voices[3]->active;
    p.partner = nullptr;
    return p;
}
} // namespace
} // namespace kest
