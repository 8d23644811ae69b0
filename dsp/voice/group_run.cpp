// The group run: one group's render through a call, joining the stages sample by sample (control step, group
// modulators, matrix, oscillator stage, filter step, pan and mix), and the public entries renderVoices and
// renderVoicePair. The stages' inline steps come in through their headers so that this one file compiles them as one.
// Lean path: the four-lane path from control step to mix, for four distinct voices with the vector kernels on and
// every lane sounding; other samples take the general path.
// Stand-in: a copy of a sounding voice in a lane that has none, so the group still runs four sounding lanes.
// Cached call: a call long enough to hold its state in vectors (GroupLanesCache) and flush it at the end.
// Group plan: the ways a call's samples can take, decided once at the top of the call (GroupPlan,
// stages/group_plan.h); each sample reads it and adds the one fact it finds, whether every voice runs.
#include "dsp/voice/voice_render.h"
#include "dsp/voice/test_probes.h"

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
#include "dsp/voice/stages/group_plan.h"
#include "dsp/voice/stages/amp_levels.h"
#include "dsp/voice/stages/lean_tail.h"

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
              const VoiceRenderOptions& renderOptions, GroupLanesCache* lanesCache, int standInMask) noexcept
        : bank (wavetables), channels { left, right }, options (renderOptions), cache (lanesCache),
          plan (chooseGroupPlan (groupVoices, renderOptions, lanesCache != nullptr, left, right, standInMask)),
          ampLanes (groupVoices)
    {
        for (int l = 0; l < 4; ++l)
            voices[l] = groupVoices[l];
        for (int l = 0; l < 4; ++l)
            for (int f = 0; f < numVoiceFilters; ++f)
                laneFilters[f][l] = &voices[l]->filters[f];
        // The group's LFO and envelope values of the sample; the four-lane control path hands them to the matrix
        // as they are and to the voices' records only where something reads those (pending until then).
        static_assert (sizeof (GroupModulatorLanes) == 8 * sizeof (SimdLanes), "eight rows of four lanes");
        if (plan.flagsAgree && ! plan.stepsAllModulators)
        {
            // Rows the group does not step hold what the control steps would leave: 0 for an envelope at control rate,
            // and for an LFO no lane ticks, the value it keeps.
            for (int k = 0; k < numVoiceEnvelopes; ++k)
                groupModulators.values.envelope[k] = SimdLanes (0.0f);
            const float* const lfoRows[4] = { voices[0]->lfoValue, voices[1]->lfoValue, voices[2]->lfoValue, voices[3]->lfoValue };
            SimdLanes lfoValues[4];
            loadFields (lfoRows, lfoValues);
            for (int k = 0; k < numVoiceLfos; ++k)
                groupModulators.values.lfo[k] = lfoValues[k];
        }
        modulatorRows = reinterpret_cast<const float (*)[4]> (&groupModulators.values);
    }

    GroupRun (const GroupRun&) = delete;
    GroupRun& operator= (const GroupRun&) = delete;

    // Inline in each render loop, two copies in a pair's: measured faster than one copy out of line. Its steps are
    // inline too, so that the locals they hand on to one another stay in registers. The control steps' loops of the
    // three ways off the four-lane path and the general path's mix stay written here: as steps of their own they
    // change the register choices of the render loops (the mix as a step of its own adds some 35 instructions to
    // the loop of one group; as forced-inline steps, pan, mix and filter outputs, still 16 to each loop). Its pan
    // gains (stepVoicePanGains) and the channels (GroupChannels) are pan_output.h's, as is the four-lane tail's mix
    // (finishLean).
    KEST_ALWAYS_INLINE SampleStage sampleFront (int n) noexcept
    {
        if (! anyVoiceLeft())
            return sampleStopped;

        const bool anyAmpIdle = stepAmpLevels();

        bool lfoDone[numVoiceLfos] {};
        bool envelopeDone[numVoiceEnvelopes] {};
        // The one fact of the sample the plan leaves open: every voice sounding, none of its envelopes idle.
        const bool allRunning = plan.allActive && (ampLanes.sustained || ! anyAmpIdle);
        groupModulators.handCachesBack (allRunning, cache);
        const bool groupStepsAll = plan.groupStepsAll (allRunning);
        stepModulatorsOfSample (allRunning, groupStepsAll, plan.groupStepsUsed (allRunning), lfoDone, envelopeDone);

        stepPartner (3);
        clearLanes();
        first = -1;
        bool allAlive = true;
        const ControlWay way = chooseControlWay (allRunning);
        switch (way)
        {
            case ControlWay::fourLanes:
                fourLaneControlStep (n);
                break;
            case ControlWay::halvesAroundLanes:
                leaveFourLaneControl();
                // Each voice's matrix reads only what its own control step moved before it, so the four run
                // together between the two halves of the control steps. Modulators the group did not step
                // (control-rate envelopes, LFOs not ticked in every lane) are stepped by the first halves.
                for (int l = 0; l < 4; ++l)
                    alive[l] = groupStepsAll ? controlStepStart<true> (*voices[l], lanes[l], ampLevels[l], lfoDone, envelopeDone)
                                             : controlStepStart<false> (*voices[l], lanes[l], ampLevels[l], lfoDone, envelopeDone);
                applyLaneModulation (n);
                for (int l = 0; l < 4; ++l)
                    if (alive[l])
                        controlStepFinish (*voices[l], lanes[l], &filtersSettled[l], &tail.filtersSet);
                holdControlTicks();
                findFirstAlive();
                break;
            case ControlWay::wholeStepsGrouped:
                leaveFourLaneControl();
                for (int l = 0; l < 4; ++l)
                    alive[l] = controlStep<true> (*voices[l], n, lanes[l], ampLevels[l], lfoDone, envelopeDone,
                                                  &filtersSettled[l], &tail.filtersSet);
                findFirstAlive();
                break;
            case ControlWay::wholeSteps:
                leaveFourLaneControl();
                flushModulationLanes (modulationLanes, voices);
                for (int l = 0; l < 4; ++l)
                {
                    alive[l] = voices[l]->active
                            && controlStep (*voices[l], n, lanes[l], ampLevels[l], lfoDone, envelopeDone,
                                            &filtersSettled[l], &tail.filtersSet);
                    if (alive[l] && first < 0)
                        first = l;
                }
                break;
        }
        if (way != ControlWay::fourLanes)
        {
            allAlive = alive[0] && alive[1] && alive[2] && alive[3];
            // the point within a call where the plan changes: a control step stopped a voice
            plan.allActive = plan.allActive && allAlive;
        }

        stepPartner (3);
        // Four sounding lanes with the vector state take the oscillator stage's vectors as they are.
        const bool busesInLanes = plan.leanCached && allAlive;
        oscillatorStep (n, busesInLanes);
        if (first < 0)
            return sampleDone;

        if (plan.lean && allAlive)
        {
            // The general path below with every lane sounding, the per-lane sums in vectors.
            SimdLanes in1, bus2;
            gatherLeanInputs (busesInLanes, in1, bus2);
            tail.take (laneFilters);
            leanIn1 = in1;
            leanBus2 = bus2;
            return sampleLeanTail;
        }

        tail.release (voices, plan.rampedPan);
        float in1[4], out1[4], in2[4], out2[4];
        generalFilters (in1, out1, in2, out2);

        for (int l = 0; l < 4; ++l)
        {
            if (! alive[l])
                continue;
            Voice& v = *voices[l];
            const float* gains = stepVoicePanGains (v);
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
        if (! processPlannedFilterLanes (tail.filterPlans[0], o1.v))
            o1 = filterLanesOneByOne (voices, 0, o1);
        if (plan.anyCascade[0])
            o1 = cascadeLanesOneByOne (voices, plan.cascadeLane[0], 0, o1);
        leanOut1 = o1;
    }

    // The first filter of a four-lane tail as a diode ladder in flight, taken a few stages at a time within the
    // other group's front (see interleave); or whole here, where it is some other filter.
    void beginLeanFirstFilter() noexcept
    {
        if (! beginDiodeLanes (flight, tail.filterPlans[0], leanIn1))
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
        if (plan.anyCascade[0])
            o1 = cascadeLanesOneByOne (voices, plan.cascadeLane[0], 0, o1);
        leanOut1 = o1;
    }

    // The other group's first filter in flight, stepped within the samples' fronts from here on (null: none).
    void interleave (DiodeLanesInFlight* other) noexcept
    {
        plan.partner = other;
        if (cache != nullptr)
            cache->partnerFlight = other;
    }

    // The second, after the first.
    void leanSecondFilter() noexcept
    {
        SimdLanes o2 = leanBus2 + keepWhere (plan.seriesMask, leanOut1);
        if (! processPlannedFilterLanes (tail.filterPlans[1], o2.v))
            o2 = filterLanesOneByOne (voices, 1, o2);
        if (plan.anyCascade[1])
            o2 = cascadeLanesOneByOne (voices, plan.cascadeLane[1], 1, o2);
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
        control.flush (voices);
        flushModulationLanes (modulationLanes, voices);
        tail.flush (voices, plan.rampedPan);
        ampLanes.flush();
    }

private:
    // Stages of the other group's first filter in flight, at three places in a sample's front (3 after the
    // modulators' step, 3 before the oscillators, 2 amid them): each few stages have the work up to the next
    // place to overlap with. (The first place comes after the modulators rather than straight after the amplitude
    // envelopes: the first group's input comes late from its oscillators, and its stages would wait on it there.)
    void stepPartner (int stages) noexcept
    {
        if (plan.partner != nullptr)
            stepDiodeLanes (*plan.partner, stages);
    }

    void storeModulators() noexcept { groupModulators.store (voices); }

    // Whether any lane still has something to render in this call.
    KEST_ALWAYS_INLINE bool anyVoiceLeft() noexcept
    {
        if (! plan.allActive)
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
        return ampLanes.step (ampLevels, options.simd, plan.leanCached, plan.cached);
    }

    // The group's modulator step: what it steps for all four lanes, marked done for the control steps to skip.
    KEST_ALWAYS_INLINE void stepModulatorsOfSample (bool allRunning, bool groupStepsAll, bool groupStepsUsed,
                                                    bool (&lfoDone)[numVoiceLfos],
                                                    bool (&envelopeDone)[numVoiceEnvelopes]) noexcept
    {
        if (groupStepsAll)
        {
            groupModulators.step<true> (voices, cache, options);
            for (int k = 0; k < 4; ++k)
                lfoDone[k] = envelopeDone[k] = true;
        }
        else if (groupStepsUsed)
        {
            groupModulators.step<false> (voices, cache, options, plan.usedLfos(), plan.usedEnvelopes());
            std::memcpy (lfoDone, plan.lfoInAllLanes, sizeof lfoDone);
            std::memcpy (envelopeDone, plan.envelopeInAllLanes, sizeof envelopeDone);
        }
        else
        {
            storeModulators();
            if (allRunning)
            {
                stepModulatorsInAllLanes<GroupLfoKind> (voices, cache, options, plan.lfoInAllLanes, lfoDone);
                // Envelopes all four voices run at audio rate step together; the step is the one the control
                // step would take (it depends on nothing else in that step).
                stepModulatorsInAllLanes<GroupEnvelopeKind> (voices, cache, options, plan.envelopeInAllLanes, envelopeDone);
            }
        }
    }

    // Each sample's lanes start cleared: the oscillator stage adds into them.
    KEST_ALWAYS_INLINE void clearLanes() noexcept
    {
        static_assert (sizeof (LaneSample) == 32, "a lane is two vectors");
        for (int i = 0; i < 8; ++i)
            SimdLanes (0.0f).storeAligned (reinterpret_cast<float*> (lanes) + 4 * i);
    }

    // The sample's control step way (see ControlWay), from the plan and whether every voice runs. Counts down the
    // samples until a first half has an envelope tick to take (those leave the four-lane way).
    KEST_ALWAYS_INLINE ControlWay chooseControlWay (bool allRunning) noexcept
    {
        // With every lane sounding and levels that are numbers, no control step can silence its voice: what is
        // left of the first halves is the note random glide and counting, and the second halves only run when
        // some lane has more to do than count.
        bool fourLanes = allRunning && plan.fourLaneControl && ! anyLane (isNan (SimdLanes::loadAligned (ampLevels)));
        // A first half with an envelope tick to take goes the way below that runs the first halves.
        if (! plan.allEnvelopesInAllLanes)
            fourLanes = control.startsStayCounted (fourLanes, voices);
        if (fourLanes)
            return ControlWay::fourLanes;
        if (allRunning && plan.lean)
            return ControlWay::halvesAroundLanes;
        if (plan.groupStepsAll (allRunning))
            return ControlWay::wholeStepsGrouped;
        return ControlWay::wholeSteps;
    }

    // The four-lane control step: note random glides, the matrix in lanes, the control steps' halves counted.
    KEST_ALWAYS_INLINE void fourLaneControlStep (int n) noexcept
    {
        if (plan.anyNoteRandomMoves)
            for (int l = 0; l < 4; ++l)
                if (plan.noteRandomMoves[l])
                {
                    Voice& v = *voices[l];
                    v.noteRandom += (v.freshNoteRandom - v.noteRandom) * v.noteRandomGlide;
                }
        control.countStart();
        if (modulationLanesReadRecords (modulationLanes))
            storeModulators();
        // The cached oscillator stage, the second halves and the pan ramps' ticks read the matrix's outputs in its
        // lanes: the records take them only where something else reads them (the other oscillator stages, other
        // paths).
        applyModulationLanes (modulationLanes, voices, n, modulatorRows, true);
        control.stepFinishes (voices, lanes, filtersSettled, tail.filtersSet, modulationLanes, modulatorRows);
        const std::uint32_t allFour = 0x01010101u;
        std::memcpy (alive, &allFour, sizeof allFour);
        first = 0;
    }

    // What the four-lane control step held goes back to the records before a control step of another way.
    KEST_ALWAYS_INLINE void leaveFourLaneControl() noexcept
    {
        storeModulators();
        control.leave (voices);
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
            control.holdTicks (voices);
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

    // The four-lane tail's end: the filters' outputs panned, mixed at the amplitude levels and the volume, the
    // stand-ins' lanes made -0, and the sums added into the channels.
    void finishLean (int n) noexcept
    {
        SimdLanes gainRows[4];
        tail.stepPan (voices, plan, modulationLanes, gainRows);
        const PannedFilterLanes panned = panFilterLanes (leanOut1, leanOut2, gainRows, plan.seriesMask);
        // The control steps leave each lane's level in ampLevels.
        const SimdLanes amp = SimdLanes::loadAligned (ampLevels);
        SimdLanes leftLanes, rightLanes;
        mixPannedLanes (panned, amp, leftLanes, rightLanes);
        // Without a volume slot the volume is clampf (1 + 0, 0, 1): a product by 1 changes no bit of a sum.
        if (plan.volumeModulated)
        {
            const SimdLanes volume = volumeLanes (modulationLanes.loaded ? SimdLanes (modulationLaneVolumeMod (modulationLanes))
                                                                         : KEST_FIELD_LANES (voices, modulation.volumeMod));
            leftLanes = leftLanes * volume;
            rightLanes = rightLanes * volume;
        }
        if (plan.standInMask != 0)
        {
            // A stand-in adds -0, which leaves every sum as it is.
            leftLanes = select (plan.standIns, SimdLanes (-0.0f), leftLanes);
            rightLanes = select (plan.standIns, SimdLanes (-0.0f), rightLanes);
        }
        channels.addLanes (options, n, leftLanes, rightLanes, plan.plainSums, plan.standInMask);
        storeFilterOutputLanes (voices, panned);
    }

    void addGeneralSums (int n) noexcept
    {
        for (int l = 0; l < 4; ++l)
        {
            if (! alive[l] || (plan.standInMask >> l & 1) != 0)
                continue;
            channels.addLane (options, n, l, generalLeft[l], generalRight[l]);
        }
    }

    Voice* voices[voicesPerGroup];
    const WavetableBank& bank;
    // Where the sums go: the channels the call was given (in production the host's buffer at the stretch's start).
    // Sample n adds into channels.left[n] and channels.right[n] (finishLean, addGeneralSums); no step passes them on.
    const GroupChannels channels;
    const VoiceRenderOptions& options;
    GroupLanesCache* const cache;
    // What the call decided at its start (allActive and partner decided again where they change).
    GroupPlan plan;

    MultimodeFilter* laneFilters[numVoiceFilters][4];
    // The speed layers' state through the call, each with its load, step and flush (see dsp/voice/README.md).
    LeanTailState tail;        // the four-lane tail's filter plans and pan lanes
    bool filtersSettled[4] {}; // settled filters: the second halves only count between ticks
    // Only these steps move or read the amplitude envelopes' levels within the call (a level that is not a number,
    // which a control step would step again, is never held).
    AmpLevelLanes ampLanes;           // held amplitude segments, sustained levels
    ModulationLanes modulationLanes;  // the matrix in lanes
    FourLaneControl control;          // the four-lane control step's pending halves and tick rings
    // Each sample's lanes start cleared (the oscillator stage adds into them); eight vector stores do it.
    alignas (16) LaneSample lanes[4];
    GroupModulatorStep groupModulators; // the group's modulator rows, pending for the records
    const float (*modulatorRows)[4];

    // What a sample's front hands to its tail.
    alignas (16) float ampLevels[4];
    bool alive[4];
    int first;
    SimdLanes leanIn1, leanBus2, leanOut1, leanOut2;
    float generalLeft[4], generalRight[4];
    DiodeLanesInFlight flight;
};

// The samples of one group: each sample's front, then its tail, which adds the sample's sums into outLeft[n] and
// outRight[n] (the run keeps the two pointers as its member `channels`).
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
