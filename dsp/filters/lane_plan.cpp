// The planning: a plan's kind found for four filters (their mode's model's, where its kernels take them), its rows
// gathered again when only the coefficients moved, and its held state taken from and given back to the records, all
// through the kind's row of operations (each model's in its own file; here the kind that fits none).

#include "dsp/filters/lane_plan.h"

#include "dsp/filter.h"
#include "dsp/filters/filter_model.h"

#include <cstddef>

namespace kest
{
using namespace filterplan;

// ---- The distinct kind: no model fits all four ------------------------------------------------------------------
namespace
{
simde__m128 plannedDistinct (FilterLanesPlan& plan, simde__m128 in) noexcept
{
    alignas (16) float x[4], y[4];
    SimdLanes (in).storeAligned (x);
    plan.accepted = processDistinctFilterLanes (plan.filters, x, y);
    return plan.accepted ? SimdLanes::loadAligned (y) : SimdLanes (in);
}
} // namespace

bool filterplan::fitsNone (const PlanCandidates&, bool&) noexcept { return false; }
Kernel filterplan::gatherNone (FilterLanesPlan&, MultimodeFilter* const[4]) noexcept { return plannedDistinct; }
void filterplan::holdNothing (FilterLanesPlan&, HeldMove) noexcept {}

namespace
{
// ---- The kinds' rows ----------------------------------------------------------------------------------------------
// By FilterPlanKind: the distinct kind's, then each model's.
#define KEST_FILTER_MODEL_PLAN_ROW(name) &name##Model.plan,
constexpr const FilterPlanRow* planRows[filterPlanKindCount] = { &unplannedKind, KEST_FILTER_MODELS (KEST_FILTER_MODEL_PLAN_ROW) };
#undef KEST_FILTER_MODEL_PLAN_ROW

KEST_ALWAYS_INLINE const FilterPlanRow& rowOf (FilterPlanKind kind) noexcept
{
    return *planRows[(int) kind];
}
} // namespace

namespace filterplan
{
simde__m128 takeStateFirst (FilterLanesPlan& plan, simde__m128 in) noexcept
{
    rowOf (plan.kind).moveHeld (plan, HeldMove::take);
    plan.stateHeld = true;
    plan.kernel = plan.heldKernel;
    return plan.heldKernel (plan, in);
}
} // namespace filterplan

simde__m128 declineUnplannedFilterLanes (FilterLanesPlan& plan, simde__m128 in) noexcept
{
    plan.accepted = false;
    return in;
}

void releaseFilterLanes (FilterLanesPlan& plan) noexcept
{
    if (! plan.stateHeld)
        return;
    rowOf (plan.kind).moveHeld (plan, HeldMove::giveBack);
    plan.stateHeld = false;
    plan.kernel = takeStateFirst;
}

namespace
{
// The rows of a plan whose kind, cascade, filters and mode are settled: what planning again gathers when only the
// filters' coefficients moved.
KEST_ALWAYS_INLINE void gatherPlannedRows (FilterLanesPlan& plan, MultimodeFilter* const filters[4]) noexcept
{
    plan.heldKernel = rowOf (plan.kind).gather (plan, filters);
    plan.kernel = plan.kind == FilterPlanKind::distinct || plan.stateHeld ? plan.heldKernel : takeStateFirst;
    plan.accepted = true;
}
} // namespace

// The kinds without a refresh of their own, out of the way of the usual refresh.
KEST_NEVER_INLINE void filterplan::regatherPlannedRows (FilterLanesPlan& plan, MultimodeFilter* const filters[4]) noexcept
{
    gatherPlannedRows (plan, filters);
}

namespace
{
// Two filters' modes and parameter serials (each pair side by side, one word) in a row.
KEST_ALWAYS_INLINE SimdInts modeSerialsOf (const MultimodeFilter& a, const MultimodeFilter& b) noexcept
{
    static_assert (offsetof (MultimodeFilter, parameterSerial) == offsetof (MultimodeFilter, mode) + sizeof (int), "side by side");
    return loadWordPair (&a.mode, &b.mode);
}

// The filters a plan of a model's kind (not the distinct one) was made for (their modes aside).
KEST_ALWAYS_INLINE bool samePlannedFilters (const FilterLanesPlan& plan, MultimodeFilter* const filters[4]) noexcept
{
    if constexpr (sizeof (MultimodeFilter*) == 8 && offsetof (FilterLanesPlan, filters) % 16 == 0)
    {
        // (two pointers a row)
        const SimdMask same = equalTo (loadInts (filters), loadIntsAligned (plan.filters))
                              & equalTo (loadInts (filters + 2), loadIntsAligned (plan.filters + 2));
        return plan.kind != FilterPlanKind::distinct && laneBits (same) == 0xf;
    }
    else
    {
        return plan.kind != FilterPlanKind::distinct && plan.filters[0] == filters[0] && plan.filters[1] == filters[1] && plan.filters[2] == filters[2]
            && plan.filters[3] == filters[3];
    }
}

// The kind found, the held state given back where it changed, and the rows gathered.
KEST_NEVER_INLINE void planFilterLanesAnew (FilterLanesPlan& plan, MultimodeFilter* const filters[4]) noexcept
{
    const int m = filters[0]->mode;
    bool oneMode = true;
    for (int i = 1; i < 4; ++i)
        oneMode = oneMode && filters[i]->mode == m;
    // Planning again for the same filters (after their coefficients moved) finds their stages in the plan.
    bool sameFilters = true;
    for (int i = 0; i < 4; ++i)
        sameFilters = sameFilters && plan.filters[i] == filters[i];
    ChamberlinSvf* ownA[4];
    ChamberlinSvf* ownB[4];
    LadderFilter* ownL[4];
    PlanCandidates candidates { filters, plan.ladders, plan.stages[0], plan.stages[1], m };
    if (! sameFilters)
    {
        for (int i = 0; i < 4; ++i)
        {
            ownA[i] = &filters[i]->stageA;
            ownB[i] = &filters[i]->stageB;
            ownL[i] = &filters[i]->ladder;
        }
        candidates.stagesA = ownA;
        candidates.stagesB = ownB;
        candidates.ladders = ownL;
    }
    // The kind is the mode's model's, where its kernels take the four; none fits otherwise.
    FilterPlanKind kind = FilterPlanKind::distinct;
    bool cascade = false;
    if (oneMode)
    {
        const FilterPlanKind modelKind = filterPlanKindOf (filterModelOf (m));
        if (rowOf (modelKind).fits (candidates, cascade))
            kind = modelKind;
        else
            cascade = false;
    }

    // A held state stays held when the same filters keep the same kind: only the coefficients moved.
    if (! sameFilters || plan.kind != kind || plan.cascade != cascade)
        releaseFilterLanes (plan);

    plan.kind = kind;
    plan.cascade = cascade;
    plan.mode = m;
    if (! sameFilters)
    {
        for (int i = 0; i < 4; ++i)
        {
            plan.filters[i] = filters[i];
            plan.ladders[i] = ownL[i];
            plan.stages[0][i] = ownA[i];
            plan.stages[1][i] = ownB[i];
        }
    }
    storeIntsAligned (modeSerialsOf (*filters[0], *filters[1]), plan.modeSerials);
    storeIntsAligned (modeSerialsOf (*filters[2], *filters[3]), plan.modeSerials + 2);
    gatherPlannedRows (plan, filters);
}
} // namespace

void planFilterLanes (FilterLanesPlan& plan, MultimodeFilter* const filters[4]) noexcept
{
    if (! samePlannedFilters (plan, filters))
    {
        planFilterLanesAnew (plan, filters);
        return;
    }
    // The four words in two rows, against the plan's.
    const SimdInts words01 = modeSerialsOf (*filters[0], *filters[1]);
    const SimdInts words23 = modeSerialsOf (*filters[2], *filters[3]);
    const SimdMask same = equalTo (words01, loadIntsAligned (plan.modeSerials))
                          & equalTo (words23, loadIntsAligned (plan.modeSerials + 2));
    if (laneBits (same) == 0xf) // (no setParameters since the plan: every row and the kernel hold)
        return;
    if (laneBits (equalTo (everySecond (words01, words23), SimdInts (plan.mode))) != 0xf)
    {
        planFilterLanesAnew (plan, filters);
        return;
    }
    storeIntsAligned (words01, plan.modeSerials);
    storeIntsAligned (words23, plan.modeSerials + 2);
    rowOf (plan.kind).refresh (plan, filters);
}
} // namespace kest
