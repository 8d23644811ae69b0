// A plan's kind found for four filters (the one dispatch point of the planned path: each kind's kernel is picked by
// its model's file), its rows gathered again when only the coefficients moved, and its held state taken from and
// given back to the records.

#include "dsp/filters/lane_plan.h"

#include "dsp/filter.h"
#include "dsp/filters/plan_kernels.h"

#include <cstddef>

namespace kest
{
using namespace filterplan;

namespace
{
// The records' rows of the state a plan of this kind holds.
int stateRowsOf (const FilterLanesPlan& plan, float* rows[3][4]) noexcept
{
    MultimodeFilter* const* f = plan.filters;
    LadderFilter* const* l = plan.ladders;
    switch (plan.kind)
    {
        case FilterPlanKind::diodeLadder:
            for (int i = 0; i < 4; ++i)
                rows[0][i] = &l[i]->s0;
            return 1;
        case FilterPlanKind::wasp:
            for (int i = 0; i < 4; ++i)
                rows[0][i] = &l[i]->waspS1;
            return 1;
        case FilterPlanKind::linearZeroDelaySvf:
            for (int i = 0; i < 4; ++i)
                rows[0][i] = &f[i]->tpt.s1;
            return 1;
        case FilterPlanKind::transistorLadder:
            for (int i = 0; i < 4; ++i)
            {
                rows[0][i] = l[i]->huovState;
                rows[1][i] = l[i]->huovScaledTanh;
            }
            return 2;
        case FilterPlanKind::lush:
            for (int i = 0; i < 4; ++i)
            {
                rows[0][i] = &f[i]->lush.s1;
                rows[1][i] = &f[i]->lushSecond.s1;
            }
            return plan.cascade ? 2 : 1;
        case FilterPlanKind::formant:
            for (int b = 0; b < 3; ++b)
                for (int i = 0; i < 4; ++i)
                    rows[b][i] = &f[i]->formantBands[b].low;
            return 3;
        case FilterPlanKind::diodeHighPass:
            for (int i = 0; i < 4; ++i)
            {
                rows[0][i] = &l[i]->highPass1.low;
                rows[1][i] = &l[i]->highPass2.low;
            }
            return 2;
        case FilterPlanKind::comb:
            return 0; // the comb filter's lines stay in the records; its write positions are held apart
        default:
            for (int i = 0; i < 4; ++i)
            {
                rows[0][i] = &plan.stages[0][i]->low;
                rows[1][i] = &plan.stages[1][i]->low;
            }
            return plan.cascade ? 2 : 1;
    }
}

// The output saturator's memory of filter i that the plan holds, or null.
float* heldMemoryOf (const FilterLanesPlan& plan, int i) noexcept
{
    if (plan.kind == FilterPlanKind::formant)
        return &plan.filters[i]->formantSaturatorMemory;
    const bool ownSaturator = plan.kind == FilterPlanKind::svf || plan.kind == FilterPlanKind::linearZeroDelaySvf
                              || plan.kind == FilterPlanKind::lush;
    return ownSaturator ? &plan.filters[i]->saturatorMemory : nullptr;
}

simde__m128 plannedDistinct (FilterLanesPlan& plan, simde__m128 in) noexcept
{
    alignas (16) float x[4], y[4];
    SimdLanes (in).storeAligned (x);
    plan.accepted = processDistinctFilterLanes (plan.filters, x, y);
    return plan.accepted ? SimdLanes::loadAligned (y) : SimdLanes (in);
}

// The SVF stages' state rows (low, high, band, notch) of stage 0 or 1.
KEST_ALWAYS_INLINE void svfStateRowsOf (const FilterLanesPlan& plan, int stage, float* rows[4]) noexcept
{
    for (int i = 0; i < 4; ++i)
        rows[i] = &plan.stages[stage][i]->low;
}
} // namespace

namespace filterplan
{
simde__m128 takeStateFirst (FilterLanesPlan& plan, simde__m128 in) noexcept
{
    // The diode ladder and the SVF, the usual kinds, take theirs straight (what the general path below does for them).
    if (plan.kind == FilterPlanKind::diodeLadder)
    {
        float* const rows[4] { &plan.ladders[0]->s0, &plan.ladders[1]->s0, &plan.ladders[2]->s0, &plan.ladders[3]->s0 };
        takeRows (rows, plan.state[0]);
        plan.stateHeld = true;
        plan.kernel = plan.heldKernel;
        return plan.heldKernel (plan, in);
    }
    if (plan.kind == FilterPlanKind::svf)
    {
        float* rows[4];
        svfStateRowsOf (plan, 0, rows);
        takeRows (rows, plan.state[0]);
        if (plan.cascade)
        {
            svfStateRowsOf (plan, 1, rows);
            takeRows (rows, plan.state[1]);
        }
        MultimodeFilter* const* f = plan.filters;
        plan.memory = SimdLanes::set (f[0]->saturatorMemory, f[1]->saturatorMemory, f[2]->saturatorMemory, f[3]->saturatorMemory);
        plan.stateHeld = true;
        plan.kernel = plan.heldKernel;
        return plan.heldKernel (plan, in);
    }
    float* rows[3][4];
    const int count = stateRowsOf (plan, rows);
    for (int r = 0; r < count; ++r)
        takeRows (rows[r], plan.state[r]);
    if (plan.kind == FilterPlanKind::transistorLadder)
    {
        LadderFilter* const* l = plan.ladders;
        refreshHuovilainenTanh (plan, SimdLanes::set (l[0]->huovScaledTanhCoefficient, l[1]->huovScaledTanhCoefficient,
                                                   l[2]->huovScaledTanhCoefficient, l[3]->huovScaledTanhCoefficient));
    }
    if (plan.kind == FilterPlanKind::comb)
    {
        MultimodeFilter* const* f = plan.filters;
        plan.comb.position = SimdInts::set (f[0]->combWritePosition, f[1]->combWritePosition, f[2]->combWritePosition,
                                             f[3]->combWritePosition);
    }
    if (heldMemoryOf (plan, 0))
        plan.memory = SimdLanes::set (*heldMemoryOf (plan, 0), *heldMemoryOf (plan, 1), *heldMemoryOf (plan, 2), *heldMemoryOf (plan, 3));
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
    // The diode ladder and the SVF, the usual kinds, give theirs straight (what the general path below does for them).
    if (plan.kind == FilterPlanKind::diodeLadder)
    {
        float* const rows[4] { &plan.ladders[0]->s0, &plan.ladders[1]->s0, &plan.ladders[2]->s0, &plan.ladders[3]->s0 };
        giveRows (rows, plan.state[0]);
        plan.stateHeld = false;
        plan.kernel = takeStateFirst;
        return;
    }
    if (plan.kind == FilterPlanKind::svf)
    {
        sanitizeHeldSvfRows (plan);
        float* rows[4];
        svfStateRowsOf (plan, 0, rows);
        giveRows (rows, plan.state[0]);
        if (plan.cascade)
        {
            svfStateRowsOf (plan, 1, rows);
            giveRows (rows, plan.state[1]);
        }
        alignas (16) float memory[4];
        SimdLanes (plan.memory).storeAligned (memory);
        for (int i = 0; i < 4; ++i)
            plan.filters[i]->saturatorMemory = memory[i];
        plan.stateHeld = false;
        plan.kernel = takeStateFirst;
        return;
    }
    float* rows[3][4];
    const int count = stateRowsOf (plan, rows);
    if (plan.kind == FilterPlanKind::svf || plan.kind == FilterPlanKind::diodeHighPass)
        sanitizeHeldSvfRows (plan);
    if (plan.kind == FilterPlanKind::formant)
        sanitizeHeldFormantRows (plan);
    if (plan.kind == FilterPlanKind::wasp)
    {
        // s1 and s2 alone: the coefficient and damping the records hold may be newer than the plan's.
        alignas (16) float s1[4], s2[4];
        SimdLanes (plan.state[0][0]).storeAligned (s1);
        SimdLanes (plan.state[0][1]).storeAligned (s2);
        for (int i = 0; i < 4; ++i)
        {
            plan.ladders[i]->waspS1 = s1[i];
            plan.ladders[i]->waspS2 = s2[i];
        }
    }
    else
        for (int r = 0; r < count; ++r)
            giveRows (rows[r], plan.state[r]);
    if (plan.kind == FilterPlanKind::transistorLadder)
    {
        // The rows given back hold the coefficient x tanh for the plan's coefficient (the records' may be newer).
        alignas (16) float formedFor[4];
        SimdLanes (plan.huovilainen[0]).storeAligned (formedFor);
        for (int i = 0; i < 4; ++i)
            plan.ladders[i]->huovScaledTanhCoefficient = formedFor[i];
    }
    if (plan.kind == FilterPlanKind::comb)
    {
        alignas (16) int position[4];
        SimdInts (plan.comb.position).storeAligned (position);
        for (int i = 0; i < 4; ++i)
            plan.filters[i]->combWritePosition = position[i];
    }
    if (heldMemoryOf (plan, 0))
    {
        alignas (16) float memory[4];
        SimdLanes (plan.memory).storeAligned (memory);
        for (int i = 0; i < 4; ++i)
            *heldMemoryOf (plan, i) = memory[i];
    }
    plan.stateHeld = false;
    plan.kernel = takeStateFirst;
}

namespace
{
// The rows of a plan whose kind, cascade, filters and mode are settled: what planning again gathers when only the
// filters' coefficients moved.
KEST_ALWAYS_INLINE void gatherPlannedRows (FilterLanesPlan& plan, MultimodeFilter* const filters[4]) noexcept
{
    const int m = plan.mode;
    const FilterPlanKind kind = plan.kind;
    const bool cascade = plan.cascade;
    ChamberlinSvf* const* a = plan.stages[0];
    ChamberlinSvf* const* b = plan.stages[1];
    LadderFilter* const* l = plan.ladders;
    // Every ladder kernel takes its input times the drive gain.
    if (isLadderCode (m))
        plan.driveGains = SimdLanes::set (filters[0]->driveGain, filters[1]->driveGain, filters[2]->driveGain, filters[3]->driveGain);
    if (kind == FilterPlanKind::svf)
    {
        gatherSaturation (plan, filters);
        gatherHeldSvfStages (plan, a, b);
        plan.heldKernel = svfKernel (plan);
    }
    else if (kind == FilterPlanKind::diodeLadder)
    {
        gatherDiodeLadderLanes (l, plan.diode);
        plan.heldKernel = plannedDiode;
    }
    else if (kind == FilterPlanKind::wasp)
    {
        plan.waspSaturation = SimdLanes::set (l[0]->waspInputSaturation, l[1]->waspInputSaturation, l[2]->waspInputSaturation,
                                           l[3]->waspInputSaturation);
        plan.waspGains = SimdLanes::set (l[0]->outputGain, l[1]->outputGain, l[2]->outputGain, l[3]->outputGain);
        if (plan.stateHeld)
        {
            // The held coefficient and damping rows take the records' new ones.
            plan.state[0][2] = SimdLanes::set (l[0]->waspCoefficient, l[1]->waspCoefficient, l[2]->waspCoefficient, l[3]->waspCoefficient);
            plan.state[0][3] = SimdLanes::set (l[0]->waspDamping, l[1]->waspDamping, l[2]->waspDamping, l[3]->waspDamping);
        }
        plan.heldKernel = waspKernelFor (l[0]->mode);
    }
    else if (kind == FilterPlanKind::linearZeroDelaySvf)
    {
        plan.tptG = SimdLanes::set (filters[0]->tpt.g, filters[1]->tpt.g, filters[2]->tpt.g, filters[3]->tpt.g);
        plan.tptK = SimdLanes::set (filters[0]->tpt.k, filters[1]->tpt.k, filters[2]->tpt.k, filters[3]->tpt.k);
        gatherSaturation (plan, filters);
        plan.heldKernel = tptKernelFor (m, plan.saturationBypassed);
    }
    else if (kind == FilterPlanKind::transistorLadder)
    {
        // (the rows held were formed for the coefficient of the last plan)
        const simde__m128 formedFor = plan.stateHeld ? SimdLanes (plan.huovilainen[0]) : SimdLanes (0.0f);
        float* const coefficientRows[4] { &l[0]->huovCoefficient, &l[1]->huovCoefficient, &l[2]->huovCoefficient,
                                          &l[3]->huovCoefficient };
        takeLaneRows (coefficientRows, plan.huovilainen);
        if (plan.stateHeld)
            refreshHuovilainenTanh (plan, formedFor);
        plan.heldKernel = plannedHuovilainen;
    }
    else if (kind == FilterPlanKind::lush)
    {
        ZdfSvf* stages[2][4];
        for (int i = 0; i < 4; ++i)
        {
            stages[0][i] = &filters[i]->lush;
            stages[1][i] = &filters[i]->lushSecond;
        }
        gatherZdfSvfLanes (stages[0], plan.lush[0]);
        if (cascade)
            gatherZdfSvfLanes (stages[1], plan.lush[1]);
        gatherSaturation (plan, filters);
        const bool shaped = plan.lush[0].shaped && (! cascade || plan.lush[1].shaped);
        plan.heldKernel = lushKernelFor (filters[0]->lush.mode, cascade, shaped, plan.saturationBypassed);
    }
    else if (kind == FilterPlanKind::formant)
    {
        plan.heldKernel = planFormant (plan, filters);
    }
    else if (kind == FilterPlanKind::diodeHighPass)
    {
        plan.diodeHighPass[0] = SimdLanes::set (1.0f + 0.38f * l[0]->drive, 1.0f + 0.38f * l[1]->drive, 1.0f + 0.38f * l[2]->drive,
                                             1.0f + 0.38f * l[3]->drive);
        plan.diodeHighPass[1] = SimdLanes::set (l[0]->asymmetry, l[1]->asymmetry, l[2]->asymmetry, l[3]->asymmetry);
        plan.diodeHighPass[2] = SimdLanes::set (l[0]->outputGain, l[1]->outputGain, l[2]->outputGain, l[3]->outputGain);
        ChamberlinSvf* const hp1[4] { &l[0]->highPass1, &l[1]->highPass1, &l[2]->highPass1, &l[3]->highPass1 };
        ChamberlinSvf* const hp2[4] { &l[0]->highPass2, &l[1]->highPass2, &l[2]->highPass2, &l[3]->highPass2 };
        gatherHeldSvfStages (plan, hp1, hp2);
        bool usual = true;
        for (const SvfLanesCoefficients& c : { plan.svf[0], plan.svf[1] })
            usual = usual && ! c.saturate && c.sanitize && ! c.cubic && ! c.anyQuarterSteps && c.selector == svfHighPass;
        plan.heldKernel = usual ? plannedDiodeHighPass<true> : plannedDiodeHighPass<false>;
    }
    else if (kind == FilterPlanKind::comb)
    {
        plan.heldKernel = planComb (plan, filters);
    }
    else
    {
        plan.heldKernel = plannedDistinct;
    }
    plan.kernel = kind == FilterPlanKind::distinct || plan.stateHeld ? plan.heldKernel : takeStateFirst;
    plan.accepted = true;
}

// The kinds planned less often, out of the way of the usual refresh.
KEST_NEVER_INLINE void gatherPlannedRowsApart (FilterLanesPlan& plan, MultimodeFilter* const filters[4]) noexcept
{
    gatherPlannedRows (plan, filters);
}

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
    FilterPlanKind kind = FilterPlanKind::distinct;
    bool cascade = false;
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
    ChamberlinSvf* const* a = plan.stages[0];
    ChamberlinSvf* const* b = plan.stages[1];
    LadderFilter* const* l = plan.ladders;
    if (! sameFilters)
    {
        for (int i = 0; i < 4; ++i)
        {
            ownA[i] = &filters[i]->stageA;
            ownB[i] = &filters[i]->stageB;
            ownL[i] = &filters[i]->ladder;
        }
        a = ownA;
        b = ownB;
        l = ownL;
    }
    if (oneMode && isSvfCode (m))
    {
        cascade = m % 2 == 1;
        if (svfLanesAccepted (a) && (! cascade || svfLanesAccepted (b)))
            kind = FilterPlanKind::svf;
    }
    else if (oneMode && isLadderCode (m) && ladderLanesAreDiode (l))
    {
        kind = FilterPlanKind::diodeLadder;
    }
    else if (oneMode && isLadderCode (m) && ladderLanesWaspMode (l) >= 0)
    {
        kind = FilterPlanKind::wasp;
    }
    else if (oneMode && isTptCode (m) && tptLanesMode (filters) == m)
    {
        kind = FilterPlanKind::linearZeroDelaySvf;
    }
    else if (oneMode && isLadderCode (m) && ladderLanesAreHuovilainen (l))
    {
        kind = FilterPlanKind::transistorLadder;
    }
    else if (oneMode && isLushCode (m) && lushLanesAccepted (filters, m == filterLushLp24))
    {
        kind = FilterPlanKind::lush;
        cascade = m == filterLushLp24;
    }
    else if (oneMode && isFormantCode (m) && formantLanesAccepted (filters))
    {
        kind = FilterPlanKind::formant;
    }
    else if (oneMode && isLadderCode (m) && diodeHighPassLanesAccepted (l))
    {
        kind = FilterPlanKind::diodeHighPass;
        cascade = true; // its two high-pass stages
    }
    else if (oneMode && isCombCode (m) && combLanesAccepted (filters))
    {
        kind = FilterPlanKind::comb;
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
    if (plan.kind == FilterPlanKind::diodeLadder)
        refreshDiodePlan (plan, filters);
    else if (plan.kind == FilterPlanKind::svf)
        plan.cascade ? refreshSvfPlan<true> (plan, filters) : refreshSvfPlan<false> (plan, filters);
    else
        gatherPlannedRowsApart (plan, filters);
}
} // namespace kest
