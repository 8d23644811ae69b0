#pragma once

// Internal to the filter sources: a filter model's row of operations, the one place the multimode filter and the
// plans dispatch on the model, and what the models' one-filter and four-lane steps share. Each model's file defines
// its row (`<name>Model`, for every name in KEST_FILTER_MODELS); the table below lists them by FilterModel.

#include "dsp/filter.h"
#include "dsp/filters/plan_kernels.h"
#include "dsp/inlining.h"

namespace kest
{
struct FilterModelRow
{
    // The model's records made ready for a sample rate (may allocate: only while no audio runs), and cleared.
    using Prepare = void (MultimodeFilter& f, double sampleRate);
    using Reset = void (MultimodeFilter& f) noexcept;
    // The model's settings from a setParameters call (mode: the code it runs; the cutoff, resonance and drive made
    // finite; the drive gain, output gain and saturation amount already follow the drive, and the SVF stages'
    // saturation is off). modeChanged: the filter ran another mode before.
    using Update = void (MultimodeFilter& f, int mode, bool modeChanged, float cutoff, float resonance,
                         float driveDb) noexcept;
    // One sample of one filter in the mode.
    using Step = float (MultimodeFilter& f, int mode, float x) noexcept;
    // One sample of four filters all in the mode (some lanes may repeat another lane's filter; none do for the
    // distinct step); false, no state changed, where the model's lane kernels decline.
    using StepLanes = bool (MultimodeFilter* const filters[4], int mode, const float in[4], float out[4]) noexcept;

    constexpr FilterModelRow (Prepare& rowPrepare, Reset& rowReset, Update& rowUpdate, Step& rowStep,
                              StepLanes& rowStepLanes, StepLanes& rowStepDistinctLanes, filterplan::FilterPlanRow rowPlan) noexcept
        : prepare (&rowPrepare), reset (&rowReset), update (&rowUpdate), step (&rowStep), stepLanes (&rowStepLanes),
          stepDistinctLanes (&rowStepDistinctLanes), plan (rowPlan)
    {
    }

    Prepare* prepare;
    Reset* reset;
    Update* update;
    Step* step;
    StepLanes* stepLanes;
    StepLanes* stepDistinctLanes;
    filterplan::FilterPlanRow plan; // how four filters of the model are planned (lane_plan.h)
};

#define KEST_FILTER_MODEL_ROW(name) extern const FilterModelRow name##Model;
KEST_FILTER_MODELS (KEST_FILTER_MODEL_ROW)
#undef KEST_FILTER_MODEL_ROW

// The rows by model, and by the code a filter runs.
#define KEST_FILTER_MODEL_ROW_ADDRESS(name) &name##Model,
inline constexpr const FilterModelRow* filterModelRows[filterModelCount] = { KEST_FILTER_MODELS (KEST_FILTER_MODEL_ROW_ADDRESS) };
#undef KEST_FILTER_MODEL_ROW_ADDRESS

inline constexpr auto filterModelRowByCode = []
{
    std::array<const FilterModelRow*, filterModeCount> rows {};
    for (int code = 0; code < filterModeCount; ++code)
        rows[(std::size_t) code] = filterModelRows[(int) filterModeTable[code].model];
    return rows;
}();

// The row of the model that runs a mode (the SVF's for a mode set by hand to no code, as before there were rows).
KEST_ALWAYS_INLINE const FilterModelRow& filterModelRowOf (int mode) noexcept
{
    return (unsigned) mode < (unsigned) filterModeCount ? *filterModelRowByCode[(std::size_t) mode] : svfModel;
}

// ---- What the models' steps share ---------------------------------------------------------------------------------

namespace filtermodel
{
// Index of the first lane holding the same filter, or the lane itself; every lane its own where distinct.
template <bool distinct>
KEST_ALWAYS_INLINE void laneOwners (MultimodeFilter* const filters[4], int first[4]) noexcept
{
    for (int i = 0; i < 4; ++i)
    {
        first[i] = i;
        if (! distinct)
            for (int j = 0; j < i; ++j)
                if (filters[j] == filters[i])
                {
                    first[i] = j;
                    break;
                }
    }
}

// The saturator holds one memory per filter: step it once per distinct filter and copy for repeated lanes, so a
// voice sounds the same whether or not a silent lane borrows its filter. Same arithmetic as saturateOutput. The
// lanes y, saturated, go to out: the end of a model's four-lane step, which then took the four.
template <bool formant, bool distinct>
bool saturateLanesInto (MultimodeFilter* const filters[4], const int first[4], float y[4], float out[4]) noexcept
{
    auto memoryOf = [] (MultimodeFilter& f) -> float& { return formant ? f.formantSaturatorMemory : f.saturatorMemory; };
    const SimdLanes a = KEST_FIELD_LANES (filters, saturationAmount);
    float x4[4] = { y[0], y[1], y[2], y[3] };
    // Every lane below the bypass threshold: the output is the input.
    if (laneBits (lessThan (a, SimdLanes (0.01f))) != 0xf)
    {
        const SimdLanes x = SimdLanes::load (y);
        const SimdLanes p = SimdLanes::set (memoryOf (*filters[0]), memoryOf (*filters[1]), memoryOf (*filters[2]),
                                            memoryOf (*filters[3]));
        const SimdLanes g = KEST_FIELD_LANES (filters, outputGain);
        filterkernel::antiderivativeSaturate (x, p, a, g).store (y);
    }
    for (int i = 0; i < 4; ++i)
    {
        if (! distinct && first[i] != i)
            y[i] = y[first[i]];
        else
            memoryOf (*filters[i]) = x4[i];
    }
    for (int i = 0; i < 4; ++i)
        out[i] = y[i];
    return true;
}

// The four-lane step of a model without lane kernels of its own: each distinct filter's own step once.
template <bool distinct>
bool stepEachFilter (MultimodeFilter* const filters[4], int mode, const float in[4], float out[4]) noexcept
{
    int first[4];
    laneOwners<distinct> (filters, first);
    const FilterModelRow::Step* step = filterModelRowOf (mode).step;
    float y[4];
    for (int i = 0; i < 4; ++i)
        y[i] = first[i] == i ? step (*filters[i], mode, in[i]) : y[first[i]];
    for (int i = 0; i < 4; ++i)
        out[i] = y[i];
    return true;
}

// The ladder record's steps, which its four models share (ladder.cpp; the record picks the model by the mode). Each
// of the four rows prepares and clears the record, so that none depends on another row being there.
void prepareLadder (MultimodeFilter& f, double sampleRate);
void resetLadder (MultimodeFilter& f) noexcept;
void updateLadder (MultimodeFilter& f, int mode, bool modeChanged, float cutoff, float resonance, float driveDb) noexcept;
float stepLadder (MultimodeFilter& f, int mode, float x) noexcept;
template <bool distinct>
bool stepLadderLanes (MultimodeFilter* const filters[4], int mode, const float in[4], float out[4]) noexcept;
} // namespace filtermodel
} // namespace kest
