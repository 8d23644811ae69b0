// The group run: one group's render through a call, joining the stages sample by sample (control step, group
// modulators, matrix, oscillator stage, filter step, pan and mix), and the public entries renderVoices and
// renderVoicePair. The stages' inline steps come in through their headers so that this one file compiles them as one.
// Lean path: the four-lane path from control step to mix, for four distinct voices with the vector kernels on and
// every lane sounding; other samples take the general path.
// Stand-in: a copy of a sounding voice in a lane that has none, so the group still runs four sounding lanes.
// Cached call: a call long enough to hold its state in vectors (GroupLanesCache) and flush it at the end.
#include "dsp/voice/voice_render.h"

#include "dsp/bits.h"
#include "dsp/fast_math.h"
#include "dsp/inlining.h"
#include "dsp/simd/lanes.h"
// The stages in the order they build on one another; each stage's inline steps are compiled here, with their callers.
#include "dsp/voice/stages/lane_math.h"
#include "dsp/voice/stages/oscillator_reads.h"
#include "dsp/voice/stages/group_lanes.h"
#include "dsp/voice/stages/modulator_lanes.h"
#include "dsp/voice/stages/stage_lanes.h"
#include "dsp/voice/stages/oscillator_stage.h"
#include "dsp/voice/stages/control_step.h"
#include "dsp/voice/stages/filter_step.h"
#include "dsp/voice/stages/pan_output.h"
#include "dsp/voice/stages/group_modulators.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

namespace kest
{
namespace
{
// One group's render through a call, a sample at a time. sampleFront takes a sample up to its filters on the
// four-lane path, or through them on the general path; the four-lane tail (the two filters, then finishSample)
// does the rest. The parts apart let a pair of groups (renderVoicePair) take one group's first filter, whose
// steps wait on one another for a long while, amid the other group's front.
enum SampleStage
{
    sampleStopped,     // nothing left to render in this call: no further samples
    sampleDone,        // rendered whole, nothing added to the outputs (no lane sounding)
    sampleLeanTail,    // the four-lane filters and what follows them to come
    sampleGeneralTail  // the sums of the lanes to add
};

class GroupRun
{
public:
    GroupRun (Voice* const groupVoices[voicesPerGroup], const WavetableBank& wavetables, float* left, float* right,
              const VoiceRenderOptions& renderOptions, GroupLanesCache* lanesCache, int standIns_) noexcept
        : bank (wavetables), outLeft (left), outRight (right), options (renderOptions), cache (lanesCache),
          standInMask (standIns_)
    {
        for (int l = 0; l < 4; ++l)
            voices[l] = groupVoices[l];
        for (int l = 0; l < 4; ++l)
            amps[l] = &voices[l]->ampEnvelope;
        // Which LFOs and envelopes all four voices run per sample: set by the routing, fixed through the call. A
        // voice's four flags are four bytes of 0 or 1: the voices' words ANDed hold 1 where all four are set.
        static_assert (numVoiceLfos == 4 && numVoiceEnvelopes == 4 && sizeof (bool) == 1, "four flags to a word");
        const auto flagsInAllLanes = [this] (const bool (Voice::*flags)[4]) noexcept {
            std::uint32_t all = ~0u;
            for (int l = 0; l < 4; ++l)
            {
                std::uint32_t word;
                std::memcpy (&word, voices[l]->*flags, sizeof word);
                all &= word;
            }
            return all;
        };
        lfoFlags = flagsInAllLanes (&Voice::lfoTickedPerVoice);
        envelopeFlags = flagsInAllLanes (&Voice::envelopeAudioRate);
        // The same modulators per sample in every lane (as one patch gives): the group steps them, and no control
        // step steps another per sample.
        flagsAgree = true;
        for (int l = 0; l < 4; ++l)
        {
            std::uint32_t lfoWord, envelopeWord;
            std::memcpy (&lfoWord, voices[l]->lfoTickedPerVoice, sizeof lfoWord);
            std::memcpy (&envelopeWord, voices[l]->envelopeAudioRate, sizeof envelopeWord);
            flagsAgree = flagsAgree && lfoWord == lfoFlags && envelopeWord == envelopeFlags;
        }
        std::memcpy (lfoInAllLanes, &lfoFlags, sizeof lfoFlags);
        std::memcpy (envelopeInAllLanes, &envelopeFlags, sizeof envelopeFlags);

        // What the filter and output stages of four sounding lanes read that stays put through the call: the
        // filters, which lanes run a cascade stage, series routing and pan ramps. Samples with a silent lane take
        // the general path below, and so does a group that holds one voice twice (its lanes step in turn there).
        bool distinctVoices = true;
        for (int l = 0; l < 4; ++l)
            for (int j = 0; j < l; ++j)
                distinctVoices = distinctVoices && voices[j] != voices[l];
        lean = options.simd && distinctVoices;
        leanCached = lean && cache != nullptr;
        alignas (16) std::int32_t seriesLanes[4];
        for (int l = 0; l < 4; ++l)
        {
            const Voice& v = *voices[l];
            for (int f = 0; f < numVoiceFilters; ++f)
            {
                laneFilters[f][l] = &voices[l]->filters[f];
                cascadeLane[f][l] = v.filterSettings[f].slope24 && filterModeHasSlopeSwitch (v.filterSettings[f].mode);
                anyCascade[f] = anyCascade[f] || cascadeLane[f][l];
            }
            rampedPan[l] = v.routing.panCount > 0;
            seriesLanes[l] = v.seriesRouting ? -1 : 0;
        }
        seriesMask = asMask (SimdInts::loadAligned (seriesLanes));
        standIns = laneMask (standInMask);
        // The volume modulation sums the volume slots alone: without one in any lane it stays 0 through the call.
        volumeModulated = voices[0]->routing.volumeCount > 0 || voices[1]->routing.volumeCount > 0
                                  || voices[2]->routing.volumeCount > 0 || voices[3]->routing.volumeCount > 0;
        allRamped = rampedPan[0] && rampedPan[1] && rampedPan[2] && rampedPan[3];
        anyRamped = rampedPan[0] || rampedPan[1] || rampedPan[2] || rampedPan[3];
        pan.loaded = false;
        // The four-lane path's filter dispatch, planned again after any of its filters took new parameters.
        // Two separate channels and no per-lane copies: each channel's four additions can run in a register.
        plainSums = outLeft != outRight;
        for (int l = 0; l < 4; ++l)
            plainSums = plainSums && options.laneLeft[l] == nullptr && options.laneRight[l] == nullptr;

        allLfosInAllLanes = lfoFlags == 0x01010101u;
        allEnvelopesInAllLanes = envelopeFlags == 0x01010101u;
        for (int k = 0; k < 4; ++k)
        {
            lfoUsedMask |= lfoInAllLanes[k] ? 1 << k : 0;
            envelopeUsedMask |= envelopeInAllLanes[k] ? 1 << k : 0;
        }

        // Only the steps below move or read the amplitude envelopes' levels within the call (a level that is not a
        // number, which a control step would step again, is never held).
        // A note's random value that its glide step no longer moves stays so through the call (its target and
        // glide only change between calls).
        for (int l = 0; l < 4; ++l)
        {
            const Voice& v = *voices[l];
            const float next = v.noteRandom + (v.freshNoteRandom - v.noteRandom) * v.noteRandomGlide;
            noteRandomMoves[l] = ! sameBits (next, v.noteRandom);
            anyNoteRandomMoves = anyNoteRandomMoves || noteRandomMoves[l];
        }
        // Each sample's lanes start cleared (the oscillator stage adds into them); eight vector stores do it.
        static_assert (sizeof (LaneSample) == 32, "a lane is two vectors");
        // Only the group steps (on samples with every voice running) load the LFO and envelope lane caches: once
        // flushed, they stay so until such a sample.
        // Every voice still sounding: only the control steps silence a voice within the call.
        allActive = voices[0]->active && voices[1]->active && voices[2]->active && voices[3]->active;
        // The group's LFO and envelope values of the sample; the four-lane control path hands them to the matrix
        // as they are and to the voices' records only where something reads those (pending until then).
        static_assert (sizeof (GroupModulatorLanes) == 8 * sizeof (SimdLanes), "eight rows of four lanes");
        if (flagsAgree && ! (allLfosInAllLanes && allEnvelopesInAllLanes))
        {
            // Rows the group does not step hold what the control steps would leave: 0 for an envelope at control rate,
            // and for an LFO no lane ticks, the value it keeps.
            for (int k = 0; k < numVoiceEnvelopes; ++k)
                modulators.envelope[k] = SimdLanes (0.0f);
            const float* const lfoRows[4] = { voices[0]->lfoValue, voices[1]->lfoValue, voices[2]->lfoValue, voices[3]->lfoValue };
            SimdLanes lfoValues[4];
            loadFields (lfoRows, lfoValues);
            for (int k = 0; k < numVoiceLfos; ++k)
                modulators.lfo[k] = lfoValues[k];
        }
        modulatorRows = reinterpret_cast<const float (*)[4]> (&modulators);
    }

    GroupRun (const GroupRun&) = delete;
    GroupRun& operator= (const GroupRun&) = delete;

    // Inline in each render loop, two copies in a pair's: measured faster than one copy out of line. Its steps are
    // inline too, so that the locals they hand on to one another stay in registers. The control steps' loops of the
    // three ways off the four-lane path and the general path's mix stay written here: as steps of their own they
    // change the register choices of the render loops.
    KEST_ALWAYS_INLINE SampleStage sampleFront (int n) noexcept
    {
        if (! anyVoiceLeft())
            return sampleStopped;

        const bool anyAmpIdle = stepAmpLevels();

        bool lfoDone[numVoiceLfos] {};
        bool envelopeDone[numVoiceEnvelopes] {};
        const bool allRunning = allActive && (ampsSustained || ! anyAmpIdle);
        handGroupCachesBack (allRunning);
        static_assert (numVoiceLfos == 4 && numVoiceEnvelopes == 4, "one transpose each");
        // Every voice sounding and every LFO and envelope stepped here for all four.
        const bool groupStepsAll = allRunning && allLfosInAllLanes && allEnvelopesInAllLanes;
        // Every modulator run per sample in any lane stepped here for all four.
        const bool groupStepsUsed = allRunning && flagsAgree;
        stepModulatorsOfSample (allRunning, groupStepsAll, groupStepsUsed, lfoDone, envelopeDone);

        stepPartner (3);
        clearLanes();
        first = -1;
        bool allAlive = true;
        // With every lane sounding and levels that are numbers, no control step can silence its voice: what is
        // left of the first halves is the note random glide and counting, and the second halves only run when
        // some lane has more to do than count.
        bool fourLaneControl = groupStepsUsed && lean && ! anyLane (isNan (SimdLanes::loadAligned (ampLevels)));
        countStartWork (fourLaneControl);
        if (fourLaneControl)
            fourLaneControlStep (n);
        else if (allRunning && lean)
        {
            leaveFourLaneControl();
            // Each voice's matrix reads only what its own control step moved before it, so the four run
            // together between the two halves of the control steps. Modulators the group did not step (control-rate
            // envelopes, LFOs not ticked in every lane) are stepped by the first halves.
            for (int l = 0; l < 4; ++l)
                alive[l] = groupStepsAll ? controlStepStart<true> (*voices[l], lanes[l], ampLevels[l], lfoDone, envelopeDone)
                                         : controlStepStart<false> (*voices[l], lanes[l], ampLevels[l], lfoDone, envelopeDone);
            applyLaneModulation (n);
            for (int l = 0; l < 4; ++l)
                if (alive[l])
                    controlStepFinish (*voices[l], lanes[l], &filtersSettled[l], &filtersSet);
            holdControlTicks();
            findFirstAlive();
        }
        else if (groupStepsAll)
        {
            leaveFourLaneControl();
            for (int l = 0; l < 4; ++l)
                alive[l] = controlStep<true> (*voices[l], n, lanes[l], ampLevels[l], lfoDone, envelopeDone, &filtersSettled[l],
                                              &filtersSet);
            findFirstAlive();
        }
        else
        {
            leaveFourLaneControl();
            flushModulationLanes (modulationLanes, voices);
            for (int l = 0; l < 4; ++l)
            {
                alive[l] = voices[l]->active
                        && controlStep (*voices[l], n, lanes[l], ampLevels[l], lfoDone, envelopeDone, &filtersSettled[l],
                                        &filtersSet);
                if (alive[l] && first < 0)
                    first = l;
            }
        }
        if (! fourLaneControl)
        {
            allAlive = alive[0] && alive[1] && alive[2] && alive[3];
            allActive = allActive && allAlive;
        }

        stepPartner (3);
        // Four sounding lanes with the vector state take the oscillator stage's vectors as they are.
        const bool busesInLanes = leanCached && allAlive;
        oscillatorStep (n, busesInLanes);
        if (first < 0)
            return sampleDone;

        if (lean && allAlive)
        {
            // The general path below with every lane sounding, the per-lane sums in vectors.
            SimdLanes in1, bus2;
            gatherLeanInputs (busesInLanes, in1, bus2);
            leanStateHeld = true;
            planLeanFilters();
            leanIn1 = in1;
            leanBus2 = bus2;
            return sampleLeanTail;
        }

        releaseLeanState();
        float in1[4], out1[4], in2[4], out2[4];
        generalFilters (in1, out1, in2, out2);

        for (int l = 0; l < 4; ++l)
        {
            if (! alive[l])
                continue;
            Voice& v = *voices[l];
            const float* gains = stepPanGains (v);
            const float f1L = v.seriesRouting ? 0.0f : out1[l] * gains[0];
            const float f1R = v.seriesRouting ? 0.0f : out1[l] * gains[2];
            const float f2L = out2[l] * gains[1];
            const float f2R = out2[l] * gains[3];
            const float volume = clampf (1.0f + v.modulation.volumeMod, 0.0f, 1.0f);
            const float left = (f2L + f1L) * lanes[l].ampLevel * volume;
            const float right = (f2R + f1R) * lanes[l].ampLevel * volume;
            generalLeft[l] = left;
            generalRight[l] = right;

            for (int i = 0; i < numOscillators; ++i)
                v.oscillatorOutput[i] = lanes[l].oscillatorOutput[i];
            v.filterOutput[0] = 0.5f * (f1L + f1R);
            v.filterOutput[1] = 0.5f * (f2L + f2R);
        }
        return sampleGeneralTail;
    }

    // The first filter of a four-lane tail.
    void leanFirstFilter() noexcept
    {
        SimdLanes o1 = leanIn1;
        if (! processPlannedFilterLanes (filterPlans[0], o1.v))
            o1 = filterLanesOneByOne (voices, 0, o1);
        if (anyCascade[0])
            o1 = cascadeLanesOneByOne (voices, cascadeLane[0], 0, o1);
        leanOut1 = o1;
    }

    // The first filter of a four-lane tail as a diode ladder in flight, taken a few stages at a time within the
    // other group's front (see interleave); or whole here, where it is some other filter.
    void beginLeanFirstFilter() noexcept
    {
        if (! beginDiodeLanes (flight, filterPlans[0], leanIn1))
            leanFirstFilter();
    }

    // The first filter begun so, in flight (null: taken whole).
    DiodeLanesInFlight* firstFilterInFlight() noexcept { return flight.plan != nullptr ? &flight : nullptr; }

    // Ends the first filter begun so.
    void completeLeanFirstFilter() noexcept
    {
        if (flight.plan == nullptr)
            return;
        SimdLanes o1 = finishDiodeLanes (flight);
        if (anyCascade[0])
            o1 = cascadeLanesOneByOne (voices, cascadeLane[0], 0, o1);
        leanOut1 = o1;
    }

    // The other group's first filter in flight, stepped within the samples' fronts from here on (null: none).
    void interleave (DiodeLanesInFlight* other) noexcept
    {
        partner = other;
        if (cache != nullptr)
            cache->partnerFlight = other;
    }

    // The second, after the first.
    void leanSecondFilter() noexcept
    {
        SimdLanes o2 = leanBus2 + keepWhere (seriesMask, leanOut1);
        if (! processPlannedFilterLanes (filterPlans[1], o2.v))
            o2 = filterLanesOneByOne (voices, 1, o2);
        if (anyCascade[1])
            o2 = cascadeLanesOneByOne (voices, cascadeLane[1], 1, o2);
        leanOut2 = o2;
    }

    // The rest of a sample that sampleFront left at `stage`: for a four-lane tail, the end of its first filter
    // (begun by leanFirstFilter or beginLeanFirstFilter), the second filter, pan and sums.
    void finishSample (SampleStage stage, int n) noexcept
    {
        if (stage == sampleLeanTail)
        {
            completeLeanFirstFilter();
            leanSecondFilter();
            finishLean (n);
        }
        else if (stage == sampleGeneralTail)
            addGeneralSums (n);
    }

    // What the call leaves in the records.
    void finish() noexcept
    {
        storeModulators();
        flushPendingControlSteps (pending, voices);
        flushModulationLanes (modulationLanes, voices);
        flushPanLanes (pan, voices, rampedPan);
        flushAmpSegmentLanes (heldAmps);
        releaseFilterLanes (filterPlans[0]);
        releaseFilterLanes (filterPlans[1]);
    }

private:
    // Stages of the other group's first filter in flight, at three places in a sample's front (3 after the
    // modulators' step, 3 before the oscillators, 2 amid them): each few stages have the work up to the next
    // place to overlap with. (The first place comes after the modulators rather than straight after the amplitude
    // envelopes: the first group's input comes late from its oscillators, and its stages would wait on it there.)
    void stepPartner (int stages) noexcept
    {
        if (partner != nullptr)
            stepDiodeLanes (*partner, stages);
    }

    void storeModulators() noexcept
    {
        if (modulatorsPending)
            storeGroupModulators (voices, modulators);
        modulatorsPending = false;
    }

    // Whether any lane still has something to render in this call.
    KEST_ALWAYS_INLINE bool anyVoiceLeft() noexcept
    {
        if (! allActive)
        {
            bool anyActive = false;
            for (int l = 0; l < 4; ++l)
                anyActive = anyActive || voices[l]->active;
            // Inactive lanes only hold an idle amplitude envelope: nothing is left to render in this range.
            if (! anyActive)
                return false;
        }
        return true;
    }

    // The amplitude levels into ampLevels (held, sustained or stepped); returns whether any envelope is idle.
    KEST_ALWAYS_INLINE bool stepAmpLevels() noexcept
    {
        bool anyAmpIdle = false;
        if (ampsSustained)
        {
            SimdLanes::load (sustainedLevels).storeAligned (ampLevels);
        }
        else
        {
            int ampFacts = 0;
            if (! (heldAmps.loaded && stepHeldAmpSegmentLanes (heldAmps, ampLevels)))
            {
                flushAmpSegmentLanes (heldAmps);
                ampFacts = options.simd ? stepAmpEnvelopeLanes (amps, ampLevels) : stepAmpEnvelopeLanesScalar (amps, ampLevels);
                // Four lanes in one segment that none ended: the following steps keep the levels in vectors. Lanes
                // found in different segments are looked at again only some samples on.
                if (leanCached && ampFacts == 0 && --ampHoldCooldown <= 0 && ! loadAmpSegmentLanes (heldAmps, amps))
                    ampHoldCooldown = 32;
            }
            // A sustaining envelope's step sets its level to its target and keeps it sustaining: from here on
            // every step of the call leaves the four as they are (nothing else moves an amplitude envelope
            // within a call). The calls without the vector state step them all the same.
            ampsSustained = cache != nullptr && (ampFacts & ampLanesAllSustained) != 0;
            anyAmpIdle = (ampFacts & ampLanesAnyIdle) != 0;
            if (ampsSustained)
                for (int l = 0; l < 4; ++l)
                    sustainedLevels[l] = ampLevels[l];
        }
        return anyAmpIdle;
    }

    // The group's LFO and envelope lane caches, handed back to the records on a sample where not every voice runs.
    KEST_ALWAYS_INLINE void handGroupCachesBack (bool allRunning) noexcept
    {
        if (! allRunning && cache != nullptr && groupCachesMayHold)
        {
            // the control steps take over the records
            for (auto& c : cache->lfo)
                flushLfoLanes (c);
            for (auto& c : cache->envelope)
                flushEnvelopeLanes (c);
            groupCachesMayHold = false;
        }
        groupCachesMayHold = groupCachesMayHold || allRunning;
    }

    // The group's modulator step: what it steps for all four lanes, marked done for the control steps to skip.
    KEST_ALWAYS_INLINE void stepModulatorsOfSample (bool allRunning, bool groupStepsAll, bool groupStepsUsed,
                                                    bool (&lfoDone)[numVoiceLfos],
                                                    bool (&envelopeDone)[numVoiceEnvelopes]) noexcept
    {
        if (groupStepsAll)
        {
            stepGroupModulators<true> (voices, cache, options, modulators);
            modulatorsPending = true;
            for (int k = 0; k < 4; ++k)
                lfoDone[k] = envelopeDone[k] = true;
        }
        else if (groupStepsUsed)
        {
            stepGroupModulators<false> (voices, cache, options, modulators, lfoUsedMask, envelopeUsedMask);
            modulatorsPending = true;
            std::memcpy (lfoDone, lfoInAllLanes, sizeof lfoDone);
            std::memcpy (envelopeDone, envelopeInAllLanes, sizeof envelopeDone);
        }
        else
        {
            storeModulators();
            if (allRunning)
            {
                stepModulatorsInAllLanes<GroupLfoKind> (voices, cache, options, lfoInAllLanes, lfoDone);
                // Envelopes all four voices run at audio rate step together; the step is the one the control
                // step would take (it depends on nothing else in that step).
                stepModulatorsInAllLanes<GroupEnvelopeKind> (voices, cache, options, envelopeInAllLanes, envelopeDone);
            }
        }
    }

    // Each sample's lanes start cleared: the oscillator stage adds into them.
    KEST_ALWAYS_INLINE void clearLanes() noexcept
    {
        for (int i = 0; i < 8; ++i)
            SimdLanes (0.0f).storeAligned (reinterpret_cast<float*> (lanes) + 4 * i);
    }

    // Counts down the samples until a first half has an envelope tick to take (those leave the four-lane way).
    KEST_ALWAYS_INLINE void countStartWork (bool& fourLaneControl) noexcept
    {
        if (! allEnvelopesInAllLanes)
        {
            // A first half with an envelope tick to take goes the way below that runs the first halves.
            if (fourLaneControl && untilStartWork == 0)
                untilStartWork = samplesUntilStartWork (voices, pending.starts);
            fourLaneControl = fourLaneControl && untilStartWork > 1;
            untilStartWork = fourLaneControl ? untilStartWork - 1 : 0;
        }
    }

    // The four-lane control step: note random glides, the matrix in lanes, the control steps' halves counted.
    KEST_ALWAYS_INLINE void fourLaneControlStep (int n) noexcept
    {
        if (anyNoteRandomMoves)
            for (int l = 0; l < 4; ++l)
                if (noteRandomMoves[l])
                {
                    Voice& v = *voices[l];
                    v.noteRandom += (v.freshNoteRandom - v.noteRandom) * v.noteRandomGlide;
                }
        ++pending.starts;
        if (modulationLanesReadRecords (modulationLanes))
            storeModulators();
        // The cached oscillator stage, the second halves and the pan ramps' ticks read the matrix's outputs in its
        // lanes: the records take them only where something else reads them (the other oscillator stages, other
        // paths).
        applyModulationLanes (modulationLanes, voices, n, modulatorRows, true);
        if (--untilControlWork == 0)
            untilControlWork = fourLaneControlWork (voices, lanes, pending, ticks, filtersSettled, filtersSet, modulationLanes,
                                                    modulatorRows);
        else
        {
            ++pending.finishes;
        }
        const std::uint32_t allFour = 0x01010101u;
        std::memcpy (alive, &allFour, sizeof allFour);
        first = 0;
    }

    // What the four-lane control step held goes back to the records before a control step of another way.
    KEST_ALWAYS_INLINE void leaveFourLaneControl() noexcept
    {
        storeModulators();
        flushPendingControlSteps (pending, voices);
        untilControlWork = 1;
        ticks.held = false;
    }

    // The matrix between the control steps' halves: over the four lanes, or one live voice at a time.
    KEST_ALWAYS_INLINE void applyLaneModulation (int n) noexcept
    {
        if (alive[0] && alive[1] && alive[2] && alive[3])
            applyModulationLanes (modulationLanes, voices, n);
        else
        {
            flushModulationLanes (modulationLanes, voices);
            for (int l = 0; l < 4; ++l)
                if (alive[l])
                    applyModulation (*voices[l], n);
        }
    }

    // The second halves' ticks held for four-lane samples to follow, where every lane runs settled filters.
    KEST_ALWAYS_INLINE void holdControlTicks() noexcept
    {
        // (a four-lane sample to follow takes the second halves' ticks from here)
        if (alive[0] && alive[1] && alive[2] && alive[3] && filtersSettled[0] && filtersSettled[1] && filtersSettled[2]
            && filtersSettled[3])
            untilControlWork = takeControlTickRings (ticks, voices);
    }

    // The first live lane into first.
    KEST_ALWAYS_INLINE void findFirstAlive() noexcept
    {
        for (int l = 0; l < 4 && first < 0; ++l)
            first = alive[l] ? l : -1;
    }

    // The oscillator stage, into the lanes (with busesInLanes, the buses into the cache's vectors).
    KEST_ALWAYS_INLINE void oscillatorStep (int n, bool busesInLanes) noexcept
    {
        if (busesInLanes)
            renderOscillatorsWith<true, true, true> (voices, bank, lanes, alive, n, options, cache, &modulationLanes);
        else
        {
            storeModulationLaneOutputs (modulationLanes, voices);
            renderOscillators (voices, bank, lanes, alive, n, options, cache);
        }
    }

    // The four-lane filters' inputs in vectors: the cache's buses, or the lanes' gathered.
    KEST_ALWAYS_INLINE void gatherLeanInputs (bool busesInLanes, SimdLanes& in1, SimdLanes& bus2) noexcept
    {
        static_assert (offsetof (LaneSample, bus1) == 0 && offsetof (LaneSample, bus2) == 4, "the buses lead each lane");
        if (busesInLanes)
        {
            in1 = cache->bus1;
            bus2 = cache->bus2;
        }
        else
        {
            const SimdLanes r0 = SimdLanes::loadAligned (&lanes[0].bus1), r1 = SimdLanes::loadAligned (&lanes[1].bus1),
                            r2 = SimdLanes::loadAligned (&lanes[2].bus1), r3 = SimdLanes::loadAligned (&lanes[3].bus1);
            in1 = gatherField<0> (r0, r1, r2, r3);
            bus2 = gatherField<1> (r0, r1, r2, r3);
            for (int l = 0; l < 4; ++l)
                SimdLanes::load (lanes[l].oscillatorOutput).store (voices[l]->oscillatorOutput);
        }
    }

    // The four-lane filters' plans, made again after any of them took new parameters.
    KEST_ALWAYS_INLINE void planLeanFilters() noexcept
    {
        if (filtersSet)
        {
            planFilterLanes (filterPlans[0], laneFilters[0]);
            planFilterLanes (filterPlans[1], laneFilters[1]);
            filtersSet = false;
        }
    }

    // Hands the four-lane path's state back to the records.
    KEST_ALWAYS_INLINE void releaseLeanState() noexcept
    {
        if (leanStateHeld)
        {
            // the general path steps the records
            flushPanLanes (pan, voices, rampedPan);
            releaseFilterLanes (filterPlans[0]);
            releaseFilterLanes (filterPlans[1]);
            leanStateHeld = false;
        }
    }

    // The general path's two filters, lane by lane.
    KEST_ALWAYS_INLINE void generalFilters (float (&in1)[4], float (&out1)[4], float (&in2)[4],
                                            float (&out2)[4]) noexcept
    {
        for (int l = 0; l < 4; ++l)
            in1[l] = lanes[l].bus1;
        runFilterLanes (voices, alive, first, 0, in1, out1);
        // (runFilterLanes reads the live lanes' inputs only)
        for (int l = 0; l < 4; ++l)
            if (alive[l])
                in2[l] = lanes[l].bus2 + (voices[l]->seriesRouting ? out1[l] : 0.0f);
        runFilterLanes (voices, alive, first, 1, in2, out2);
    }

    // A general-path lane's pan gains of the sample, stepped where they ramp.
    KEST_ALWAYS_INLINE const float* stepPanGains (Voice& v) noexcept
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

    void finishLean (int n) noexcept
    {
        const SimdLanes o1 = leanOut1, o2 = leanOut2;
        // Rows: filter 1 left, filter 2 left, filter 1 right, filter 2 right.
        SimdLanes gainRows[4];
        stepPanLanes (pan, voices, rampedPan, allRamped, anyRamped, modulationLanes, gainRows);
        const SimdLanes g0 = gainRows[0], g1 = gainRows[1], g2 = gainRows[2], g3 = gainRows[3];
        const SimdLanes f1L = keepWhereNot (seriesMask, o1 * g0);
        const SimdLanes f1R = keepWhereNot (seriesMask, o1 * g2);
        const SimdLanes f2L = o2 * g1;
        const SimdLanes f2R = o2 * g3;
        // The control steps leave each lane's level in ampLevels.
        const SimdLanes amp = SimdLanes::loadAligned (ampLevels);
        SimdLanes leftLanes = (f2L + f1L) * amp;
        SimdLanes rightLanes = (f2R + f1R) * amp;
        // Without a volume slot the volume is clampf (1 + 0, 0, 1): a product by 1 changes no bit of a sum.
        if (volumeModulated)
        {
            const SimdLanes x = SimdLanes (1.0f)
                              + (modulationLanes.loaded ? SimdLanes (modulationLaneVolumeMod (modulationLanes))
                                                        : KEST_FIELD_LANES (voices, modulation.volumeMod));
            // clampf to [0, 1], NaN to 0
            const SimdMask above = greaterThan (x, SimdLanes (1.0f));
            const SimdLanes volume = keepWhere (greaterEqual (x, SimdLanes (0.0f)), select (above, SimdLanes (1.0f), x));
            leftLanes = leftLanes * volume;
            rightLanes = rightLanes * volume;
        }
        if (standInMask != 0)
        {
            // A stand-in adds -0, which leaves every sum as it is.
            leftLanes = select (standIns, SimdLanes (-0.0f), leftLanes);
            rightLanes = select (standIns, SimdLanes (-0.0f), rightLanes);
        }
        if (plainSums)
        {
            // Both channels' sums side by side, each adding lane 0 to 3 in turn.
            addLanesInTurn (leftLanes, rightLanes, outLeft + n, outRight + n);
        }
        else
        {
            alignas (16) float left[4], right[4];
            leftLanes.storeAligned (left);
            rightLanes.storeAligned (right);
            for (int l = 0; l < 4; ++l)
            {
                if ((standInMask >> l & 1) != 0)
                    continue;
                outLeft[n] += left[l];
                outRight[n] += right[l];
                if (options.laneLeft[l] != nullptr)
                    options.laneLeft[l][n] += left[l];
                if (options.laneRight[l] != nullptr)
                    options.laneRight[l][n] += right[l];
            }
        }
        const SimdLanes half (0.5f);
        const SimdLanes fo1 = half * (f1L + f1R);
        const SimdLanes fo2 = half * (f2L + f2R);
        static_assert (numVoiceFilters == 2 && numOscillators == 4, "two filter outputs, four oscillator outputs");
        float* const filterOutputs[4] = { voices[0]->filterOutput, voices[1]->filterOutput, voices[2]->filterOutput,
                                          voices[3]->filterOutput };
        storeLanePairs (fo1, fo2, filterOutputs);
    }

    void addGeneralSums (int n) noexcept
    {
        for (int l = 0; l < 4; ++l)
        {
            if (! alive[l] || (standInMask >> l & 1) != 0)
                continue;
            outLeft[n] += generalLeft[l];
            outRight[n] += generalRight[l];
            if (options.laneLeft[l] != nullptr)
                options.laneLeft[l][n] += generalLeft[l];
            if (options.laneRight[l] != nullptr)
                options.laneRight[l][n] += generalRight[l];
        }
    }

    Voice* voices[voicesPerGroup];
    const WavetableBank& bank;
    float* const outLeft;
    float* const outRight;
    const VoiceRenderOptions& options;
    GroupLanesCache* const cache;
    const int standInMask;

    AmpEnvelope* amps[4];
    std::uint32_t lfoFlags, envelopeFlags;
    bool flagsAgree;
    bool lfoInAllLanes[numVoiceLfos], envelopeInAllLanes[numVoiceEnvelopes];
    bool lean, leanCached;
    MultimodeFilter* laneFilters[numVoiceFilters][4];
    bool cascadeLane[numVoiceFilters][4], anyCascade[numVoiceFilters] {};
    bool rampedPan[4];
    SimdMask seriesMask, standIns;
    bool volumeModulated, allRamped, anyRamped;
    PanLanes pan;
    // The four-lane path's filter dispatch, planned again after any of its filters took new parameters.
    FilterLanesPlan filterPlans[numVoiceFilters];
    bool filtersSet = true;
    bool leanStateHeld = false; // the pan ramps or the filters' state may be held by the four-lane path
    bool filtersSettled[4] {};
    bool plainSums;
    bool allLfosInAllLanes, allEnvelopesInAllLanes;
    int lfoUsedMask = 0, envelopeUsedMask = 0;
    bool ampsSustained = false;
    float sustainedLevels[4] {};
    // Only the steps below move or read the amplitude envelopes' levels within the call (a level that is not a
    // number, which a control step would step again, is never held).
    AmpSegmentLanes heldAmps;
    int ampHoldCooldown = 0;
    ModulationLanes modulationLanes;
    bool noteRandomMoves[4];
    bool anyNoteRandomMoves = false;
    PendingControlSteps pending;
    int untilControlWork = 1;
    ControlTickRings ticks;
    int untilStartWork = 0; // 0: to be counted (see samplesUntilStartWork)
    // Each sample's lanes start cleared (the oscillator stage adds into them); eight vector stores do it.
    alignas (16) LaneSample lanes[4];
    bool groupCachesMayHold = true;
    bool allActive;
    GroupModulatorLanes modulators;
    const float (*modulatorRows)[4];
    bool modulatorsPending = false;

    // What a sample's front hands to its tail.
    alignas (16) float ampLevels[4];
    bool alive[4];
    int first;
    SimdLanes leanIn1, leanBus2, leanOut1, leanOut2;
    float generalLeft[4], generalRight[4];
    DiodeLanesInFlight flight;
    DiodeLanesInFlight* partner = nullptr;
};

void renderGroupSamples (Voice* const voices[voicesPerGroup], const WavetableBank& bank, float* outLeft, float* outRight,
                         int sampleCount, const VoiceRenderOptions& options, GroupLanesCache* cache, int standInMask) noexcept
{
    GroupRun run (voices, bank, outLeft, outRight, options, cache, standInMask);
    for (int n = 0; n < sampleCount; ++n)
    {
        const SampleStage stage = run.sampleFront (n);
        if (stage == sampleStopped)
            break;
        if (stage == sampleLeanTail)
            run.leanFirstFilter();
        run.finishSample (stage, n);
    }
    run.finish();
}

// What a cached group call sets up around its samples: stand-ins of the first sounding voice in lanes without
// one (their output discarded; four sounding lanes take the vector paths throughout, which lanes one by one
// cannot), and the vector state, written back to the records by flush.
struct CachedGroupCall
{
    Voice* lanes[voicesPerGroup];
    int standInMask = 0;
    GroupLanesCache cache;

    CachedGroupCall (Voice* const voices[voicesPerGroup], const VoiceRenderOptions& options) noexcept
        : lanes { voices[0], voices[1], voices[2], voices[3] }
    {
        if (options.standIns != nullptr)
        {
            int first = -1;
            for (int l = 0; l < voicesPerGroup && first < 0; ++l)
                first = voices[l]->active ? l : -1;
            int used = 0;
            for (int l = 0; l < voicesPerGroup && first >= 0; ++l)
                if (! voices[l]->active && copyVoiceForStandIn (options.standIns[used], *voices[first]))
                {
                    lanes[l] = &options.standIns[used++];
                    standInMask |= 1 << l;
                }
        }
        for (auto& row : cache.sub)
            for (auto& e : row)
            {
                e.loaded = false;
                e.cooldown = 0;
            }
        for (auto& c : cache.lfo)
            c.loaded = c.unsuitable = false;
        for (auto& c : cache.stage)
            c.loaded = false;
        for (auto& c : cache.input)
            c.loaded = c.unsuitable = false;
        bool retriggers = false;
        for (int l = 0; l < 4; ++l)
            retriggers = retriggers || lanes[l]->routing.retriggerCount > 0;
        for (auto& c : cache.envelope)
        {
            c.loaded = false;
            c.unsuitable = retriggers;
        }
        cache.planAliveMask = -1;
    }

    CachedGroupCall (const CachedGroupCall&) = delete;
    CachedGroupCall& operator= (const CachedGroupCall&) = delete;

    void flush() noexcept
    {
        for (auto& row : cache.sub)
            for (auto& e : row)
                flushSubVoiceLanes (e);
        for (auto& c : cache.lfo)
            flushLfoLanes (c);
        for (auto& c : cache.envelope)
            flushEnvelopeLanes (c);
        for (int i = 0; i < numOscillators; ++i)
        {
            flushInputStageLanes (cache.input[i], i);
            flushOutputStageLanes (cache.stage[i], i);
        }
    }
};

// Loading and writing back the vector state costs about what a few samples save: very short calls (a block cut
// at events) step the records directly.
bool takesCachedCall (int sampleCount, const VoiceRenderOptions& options) noexcept
{
    return options.simd && sampleCount >= minimumCachedSamples;
}
} // namespace

void renderVoices (Voice* const voices[voicesPerGroup], const WavetableBank& bank, float* outLeft, float* outRight,
                   int sampleCount, const VoiceRenderOptions& options) noexcept
{
    if (sampleCount < 1)
        return;
    if (! takesCachedCall (sampleCount, options))
    {
        renderGroupSamples (voices, bank, outLeft, outRight, sampleCount, options, nullptr, 0);
        return;
    }
    CachedGroupCall call (voices, options);
    renderGroupSamples (call.lanes, bank, outLeft, outRight, sampleCount, options, &call.cache, call.standInMask);
    call.flush();
}

void exp2LanesOf (const float x[4], float out[4]) noexcept
{
    SimdLanes (exp2Lanes (SimdLanes::load (x))).store (out);
}

void renderVoicePair (Voice* const first[voicesPerGroup], Voice* const second[voicesPerGroup], const WavetableBank& bank,
                      float* outLeft, float* outRight, int sampleCount, const VoiceRenderOptions& firstOptions,
                      const VoiceRenderOptions& secondOptions) noexcept
{
    if (sampleCount < 1)
        return;
    // One array of stand-ins serves one group at a time.
    bool firstNeedsStandIns = false;
    for (int l = 0; l < voicesPerGroup; ++l)
        firstNeedsStandIns = firstNeedsStandIns || ! first[l]->active;
    const bool standInsShared = firstOptions.standIns != nullptr && firstOptions.standIns == secondOptions.standIns && firstNeedsStandIns;
    if (! takesCachedCall (sampleCount, firstOptions) || ! takesCachedCall (sampleCount, secondOptions) || standInsShared)
    {
        renderVoices (first, bank, outLeft, outRight, sampleCount, firstOptions);
        renderVoices (second, bank, outLeft, outRight, sampleCount, secondOptions);
        return;
    }
    CachedGroupCall a (first, firstOptions), b (second, secondOptions);
    GroupRun runA (a.lanes, bank, outLeft, outRight, firstOptions, &a.cache, a.standInMask);
    GroupRun runB (b.lanes, bank, outLeft, outRight, secondOptions, &b.cache, b.standInMask);
    // Each group's first filter (where a diode ladder: its stages wait on one another for a long while) runs in
    // flight within the other group's front, so that it overlaps with work that does not wait on it: the first
    // group's within the second's front of the same sample, the second's within the first's front of the next.
    // The tails follow, the first group's sums into each sample before the second's, as when the groups render
    // one after the other.
    bool aRuns = true, bRuns = true;
    int bPending = -1; // a sample whose four-lane tail the second group has still to take
    const auto finishPendingB = [&] {
        if (bPending < 0)
            return;
        runB.finishSample (sampleLeanTail, bPending);
        bPending = -1;
    };
    for (int n = 0; n < sampleCount && (aRuns || bRuns); ++n)
    {
        runA.interleave (bPending >= 0 ? runB.firstFilterInFlight() : nullptr);
        const SampleStage stageA = aRuns ? runA.sampleFront (n) : sampleStopped;
        aRuns = stageA != sampleStopped;
        finishPendingB();
        if (stageA == sampleLeanTail)
            runA.beginLeanFirstFilter();
        runB.interleave (stageA == sampleLeanTail ? runA.firstFilterInFlight() : nullptr);
        const SampleStage stageB = bRuns ? runB.sampleFront (n) : sampleStopped;
        bRuns = stageB != sampleStopped;
        runA.finishSample (stageA, n);
        if (stageB == sampleLeanTail)
        {
            runB.beginLeanFirstFilter();
            bPending = n;
        }
        else
            runB.finishSample (stageB, n);
    }
    finishPendingB();
    runA.finish();
    a.flush();
    runB.finish();
    b.flush();
}
} // namespace kest
