#pragma once

#include "dsp/voice/stages/group_plan.h"
#include "dsp/voice/stages/pan_output.h"

#include "dsp/filters/lane_plan.h"

// The four-lane tail's layer: what the tail of a sample with four sounding lanes (lean) holds from one such sample
// to the next. The two filters' plans (with the filters' state held in their rows) and the pan lanes; taken by the
// first such sample, given back to the records before a general sample steps them and at the call's end.
namespace kest
{
namespace
{
struct LeanTailState
{
    PanLanes pan;
    FilterLanesPlan filterPlans[numVoiceFilters];
    // A filter took new parameters since the plans were made: planned again by the next four-lane sample.
    bool filtersSet = true;
    bool held = false; // the pan lanes or the filters' state may be held

    LeanTailState() noexcept { pan.loaded = false; }

    // A four-lane sample's tail to come: the plans made again where a filter took new parameters.
    KEST_ALWAYS_INLINE void take (MultimodeFilter* const laneFilters[numVoiceFilters][4]) noexcept
    {
        held = true;
        if (filtersSet)
        {
            planFilterLanes (filterPlans[0], laneFilters[0]);
            planFilterLanes (filterPlans[1], laneFilters[1]);
            filtersSet = false;
        }
    }

    // The pan gains of the sample as rows (filter 1 left, filter 2 left, filter 1 right, filter 2 right).
    KEST_ALWAYS_INLINE void stepPan (Voice* const voices[4], const GroupPlan& plan, const ModulationLanes& modulationLanes,
                                     SimdLanes gainRows[4]) noexcept
    {
        stepPanLanes (pan, voices, plan.rampedPan, plan.allRamped, plan.anyRamped, modulationLanes, gainRows);
    }

    // Back to the records before a general sample steps them.
    KEST_ALWAYS_INLINE void release (Voice* const voices[4], const bool rampedPan[4]) noexcept
    {
        if (held)
        {
            flush (voices, rampedPan);
            held = false;
        }
    }

    // Back to the records at the call's end.
    KEST_ALWAYS_INLINE void flush (Voice* const voices[4], const bool rampedPan[4]) noexcept
    {
        flushPanLanes (pan, voices, rampedPan);
        releaseFilterLanes (filterPlans[0]);
        releaseFilterLanes (filterPlans[1]);
    }
};
} // namespace
} // namespace kest
