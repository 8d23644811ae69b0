#pragma once

// Internal to the filter sources: what every model's plan kernels share, the row of operations each plan kind has
// (FilterPlanRow, held in each model's row: filter_model.h), and the plan entry points the models' files share. A plan kernel is
// one sample of four filters on the state the plan holds in lane rows (the held state: taken from the records by the
// plan's first sample, given back by releaseFilterLanes).
// Usual: a model's common settings (for the SVF stages: unsaturated, sanitized, no cubic term, one selector) fixed
// at compile time in a kernel of their own; any other settings run the model's general kernel.

#include "dsp/filter.h"
#include "dsp/inlining.h"

#include <cstddef>

namespace kest::filterplan
{
using Kernel = FilterLanesPlan::Kernel;

// takeLaneRows and giveLaneRows, in line.
KEST_ALWAYS_INLINE void takeRows (float* const rows[4], simde__m128 out[4]) noexcept
{
    SimdLanes v[4];
    loadFields (rows, v);
    for (int i = 0; i < 4; ++i)
        out[i] = v[i].v;
}
KEST_ALWAYS_INLINE void giveRows (float* const rows[4], const simde__m128 in[4]) noexcept
{
    const SimdLanes v[4] = { in[0], in[1], in[2], in[3] };
    storeFields (rows, v);
}

// The output saturator's amounts, and its gains where it is not bypassed in every lane.
KEST_ALWAYS_INLINE void gatherSaturation (FilterLanesPlan& plan, MultimodeFilter* const filters[4]) noexcept
{
    const SimdLanes saturation = KEST_FIELD_LANES (filters, saturationAmount);
    plan.saturation = saturation;
    plan.saturationBypassed = laneBits (lessThan (saturation, SimdLanes (0.01f))) == 0xf;
    if (! plan.saturationBypassed)
        plan.outputGains = KEST_FIELD_LANES (filters, outputGain);
}

// saturateLanesInto for distinct filters on the SVF's output y; the saturator memory is held in the plan.
template <bool bypassed>
simde__m128 plannedSaturation (FilterLanesPlan& plan, SimdLanes y) noexcept
{
    const SimdLanes previous (plan.memory);
    plan.memory = y.v;
    if (! bypassed)
        y = filterkernel::antiderivativeSaturate (y, previous, SimdLanes (plan.saturation), SimdLanes (plan.outputGains));
    return y.v;
}

// ---- SVF stages held in a plan (the SVF's own, and the diode high-pass's two) ------------------------------------
// The SVF path of filterLanes for stages that all run unsaturated, sanitized and without the cubic term, with one
// selector for the stages: the choices made at compile time. The held high and notch rows are kept unsanitized
// (no half step reads them back, and the quarter steps sanitize high before they read it): sanitized here only
// where the output takes them, and by sanitizeHeldSvfRows before they go back to the records.
template <int selector, bool cascade>
inline SimdLanes heldSvfStages (FilterLanesPlan& plan, SimdLanes y) noexcept
{
    const SimdLanes low (plan.limits[0]), high (plan.limits[1]);
    for (int stage = 0; stage < (cascade ? 2 : 1); ++stage)
    {
        simde__m128* state = plan.state[stage];
        const SvfLanesCoefficients& c = plan.svf[stage];
        filterkernel::SvfValues<SimdLanes> st { state[0], state[1], state[2], state[3] };
        filterkernel::svfHalfSteps<SimdLanes, false, true, false, true> (st, y, c.rows[0], c.rows[2], c.rows[3], low, high);
        state[0] = st.low.v;
        state[1] = st.high.v;
        state[2] = st.band.v;
        state[3] = st.notch.v;
        if (selector == svfHighPass || selector == svfPeak)
            st.high = filterkernel::cleanState (st.high, low, high);
        if (selector == svfNotch)
            st.notch = filterkernel::cleanState (st.notch, low, high);
        y = filterkernel::svfOutput (st, selector);
    }
    return y;
}

// Any other SVF stages.
KEST_ALWAYS_INLINE SimdLanes heldSvfStagesGeneral (FilterLanesPlan& plan, simde__m128 in) noexcept
{
    alignas (16) float y[4];
    SimdLanes (in).storeAligned (y);
    processAcceptedSvfLanes (plan.svf[0], plan.state[0], y, y);
    if (plan.cascade)
        processAcceptedSvfLanes (plan.svf[1], plan.state[1], y, y);
    return SimdLanes::load (y);
}

// The held rows sanitized as the stages did before their flags moved (sanitized: the stages' flags before).
void settleHeldSvfRows (FilterLanesPlan& plan, bool sanitized0, bool sanitized1) noexcept;

// gatherSvfLanes, in line; true where the flags that pick a kernel (svfKernel's) moved.
KEST_ALWAYS_INLINE bool gatherSvfStage (ChamberlinSvf* const s[4], SvfLanesCoefficients& c) noexcept
{
    static_assert (offsetof (ChamberlinSvf, cubicAmount) == offsetof (ChamberlinSvf, f2) + 3 * sizeof (float),
                   "the coefficients are four floats in a row");
    const float* const coefficientRows[4] = { &s[0]->f2, &s[1]->f2, &s[2]->f2, &s[3]->f2 };
    SimdLanes rows[4];
    loadFields (coefficientRows, rows);
    for (int i = 0; i < 4; ++i)
        c.rows[i] = rows[i].v;
    // (any lane's cubic amount other than zero, NaN included)
    const bool cubic = laneBits (equalTo (rows[3], SimdLanes (0.0f))) != 0xf;
    const int selector = s[0]->selector;
    const bool saturate = s[0]->saturate, sanitize = s[0]->sanitize;
    const bool anyQuarter = filterkernel::anyQuarterStepLane (rows[1]);
    if (cubic == c.cubic && selector == c.selector && saturate == c.saturate && sanitize == c.sanitize
        && anyQuarter == c.anyQuarterSteps)
        return false;
    c.anyQuarterSteps = anyQuarter;
    c.cubic = cubic;
    c.selector = selector;
    c.saturate = saturate;
    c.sanitize = sanitize;
    return true;
}

// The SVF stages' coefficients gathered (the second where cascade); held rows left unsanitized stay valid only
// while their stage sanitizes: settled if that ends. True where the stages' flags that pick a kernel moved.
KEST_ALWAYS_INLINE bool gatherHeldSvfStages (FilterLanesPlan& plan, ChamberlinSvf* const a[4], ChamberlinSvf* const b[4]) noexcept
{
    const bool sanitized[2] = { plan.svf[0].sanitize, plan.svf[1].sanitize };
    bool moved = gatherSvfStage (a, plan.svf[0]);
    if (plan.cascade)
        moved = gatherSvfStage (b, plan.svf[1]) || moved;
    if (plan.stateHeld && ((sanitized[0] && ! plan.svf[0].sanitize) || (plan.cascade && sanitized[1] && ! plan.svf[1].sanitize)))
        settleHeldSvfRows (plan, sanitized[0], sanitized[1]);
    return moved;
}

// ---- What every kind's operations share ---------------------------------------------------------------------------

// The drive gains every ladder kernel takes its input times.
KEST_ALWAYS_INLINE void gatherDriveGains (FilterLanesPlan& plan, MultimodeFilter* const filters[4]) noexcept
{
    plan.driveGains = KEST_FIELD_LANES (filters, driveGain);
}

// Which way a held state moves: from the records into the plan's rows, or back.
enum class HeldMove
{
    take,
    giveBack
};

// `count` rows of held state moved: row r of the plan's state and, in record i, the four floats at addressOf (i, r).
template <class AddressOf>
KEST_ALWAYS_INLINE void moveHeldRows (FilterLanesPlan& plan, HeldMove move, int count, AddressOf addressOf) noexcept
{
    for (int r = 0; r < count; ++r)
    {
        float* rows[4];
        for (int i = 0; i < 4; ++i)
            rows[i] = addressOf (i, r);
        if (move == HeldMove::take)
            takeRows (rows, plan.state[r]);
        else
            giveRows (rows, plan.state[r]);
    }
}

// The output saturator's memory (the filters' `memory` field) moved into the plan's memory row, or back.
template <float MultimodeFilter::*memory>
KEST_ALWAYS_INLINE void moveSaturatorMemory (FilterLanesPlan& plan, HeldMove move) noexcept
{
    MultimodeFilter* const* f = plan.filters;
    if (move == HeldMove::take)
    {
        plan.memory = SimdLanes::set ((*f[0]).*memory, (*f[1]).*memory, (*f[2]).*memory, (*f[3]).*memory);
        return;
    }
    alignas (16) float lanes[4];
    SimdLanes (plan.memory).storeAligned (lanes);
    for (int i = 0; i < 4; ++i)
        (*f[i]).*memory = lanes[i];
}

// ---- One row per kind ---------------------------------------------------------------------------------------------
// What a kind is asked about: four filters all in one mode, with their stages and ladders (the plan's own where the
// plan is made again for the same filters).
struct PlanCandidates
{
    MultimodeFilter* const* filters;
    LadderFilter* const* ladders;
    ChamberlinSvf* const* stagesA;
    ChamberlinSvf* const* stagesB;
    int mode;
};

// A kind's operations: each model's row (filter_model.h) holds its kind's, the model's file defining them; lane_plan.cpp
// the kind that fits none. A row is made from the functions themselves (references, never null), so a row with an
// operation left out or given as null does not compile.
struct FilterPlanRow
{
    using Fits = bool (const PlanCandidates& candidates, bool& cascade) noexcept;
    using Gather = Kernel (FilterLanesPlan& plan, MultimodeFilter* const filters[4]) noexcept;
    using Refresh = void (FilterLanesPlan& plan, MultimodeFilter* const filters[4]) noexcept;
    using MoveHeld = void (FilterLanesPlan& plan, HeldMove move) noexcept;

    constexpr FilterPlanRow (Fits& rowFits, Gather& rowGather, Refresh& rowRefresh, MoveHeld& rowMoveHeld) noexcept
        : fits (&rowFits), gather (&rowGather), refresh (&rowRefresh), moveHeld (&rowMoveHeld)
    {
    }

    // Whether the kind's kernels step the four filters; cascade: whether it holds a second stage.
    Fits* fits;
    // The rows that follow the parameters gathered for the kind's filters (the plan's kind, cascade, filters and mode
    // settled), and the kernel for them on the held state.
    Gather* gather;
    // Planning again after only the coefficients moved: the rows gathered again and plan.kernel set.
    Refresh* refresh;
    // The held state taken from the records into the plan's rows, or given back to them.
    MoveHeld* moveHeld;
};

// ---- Each model's row and plan entry points -------------------------------------------------------------------
// lane_plan.cpp: the first sample after planning or a release (the state goes into the plan, then the held kernel
// runs), and the refresh of the kinds that have none of their own (the rows gathered again as when planned).
simde__m128 takeStateFirst (FilterLanesPlan& plan, simde__m128 in) noexcept;
void regatherPlannedRows (FilterLanesPlan& plan, MultimodeFilter* const filters[4]) noexcept;

// The kind no four filters fit (the distinct kind's operations): the plan row of a model without plan kernels of its
// own, whose filters then take the general four-lane step on every sample.
bool fitsNone (const PlanCandidates& candidates, bool& cascade) noexcept;
Kernel gatherNone (FilterLanesPlan& plan, MultimodeFilter* const filters[4]) noexcept;
void holdNothing (FilterLanesPlan& plan, HeldMove move) noexcept;
inline constexpr FilterPlanRow unplannedKind { fitsNone, gatherNone, regatherPlannedRows, holdNothing };

// svf.cpp: the kernel for the plan's gathered stages; the held high and notch rows sanitized as the records keep
// them.
Kernel svfKernel (const FilterLanesPlan& plan) noexcept;
void sanitizeHeldSvfRows (FilterLanesPlan& plan) noexcept;
bool svfFits (const PlanCandidates& candidates, bool& cascade) noexcept;
Kernel gatherSvfRows (FilterLanesPlan& plan, MultimodeFilter* const filters[4]) noexcept;
void refreshSvfPlan (FilterLanesPlan& plan, MultimodeFilter* const filters[4]) noexcept;
void moveSvfState (FilterLanesPlan& plan, HeldMove move) noexcept;

// zero_delay_svf.cpp: the linear zero-delay SVF (the TPT codes).
Kernel tptKernelFor (int mode, bool bypassed) noexcept;
bool tptFits (const PlanCandidates& candidates, bool& cascade) noexcept;
Kernel gatherTptRows (FilterLanesPlan& plan, MultimodeFilter* const filters[4]) noexcept;
void moveTptState (FilterLanesPlan& plan, HeldMove move) noexcept;

// lush.cpp: the Lush filter and its 24 dB cascade.
Kernel lushKernelFor (int mode, bool cascade, bool shaped, bool bypassed) noexcept;
bool lushFits (const PlanCandidates& candidates, bool& cascade) noexcept;
Kernel gatherLushRows (FilterLanesPlan& plan, MultimodeFilter* const filters[4]) noexcept;
void moveLushState (FilterLanesPlan& plan, HeldMove move) noexcept;

// diode_ladder.cpp: the diode ladder's kernel, and its plan refreshed after only the coefficients moved.
simde__m128 plannedDiode (FilterLanesPlan& plan, simde__m128 in) noexcept;
bool diodeLadderFits (const PlanCandidates& candidates, bool& cascade) noexcept;
Kernel gatherDiodeLadderRows (FilterLanesPlan& plan, MultimodeFilter* const filters[4]) noexcept;
void refreshDiodePlan (FilterLanesPlan& plan, MultimodeFilter* const filters[4]) noexcept;
void moveDiodeLadderState (FilterLanesPlan& plan, HeldMove move) noexcept;

// wasp.cpp
Kernel waspKernelFor (int mode) noexcept;
bool waspFits (const PlanCandidates& candidates, bool& cascade) noexcept;
Kernel gatherWaspRows (FilterLanesPlan& plan, MultimodeFilter* const filters[4]) noexcept;
void moveWaspState (FilterLanesPlan& plan, HeldMove move) noexcept;

// transistor_ladder.cpp: its kernel, and the held coefficient x tanh rows formed again for a new coefficient.
simde__m128 plannedHuovilainen (FilterLanesPlan& plan, simde__m128 in) noexcept;
void refreshHuovilainenTanh (FilterLanesPlan& plan, simde__m128 formedFor) noexcept;
bool transistorLadderFits (const PlanCandidates& candidates, bool& cascade) noexcept;
Kernel gatherTransistorLadderRows (FilterLanesPlan& plan, MultimodeFilter* const filters[4]) noexcept;
void moveTransistorLadderState (FilterLanesPlan& plan, HeldMove move) noexcept;

// diode_high_pass.cpp (usual: both stages the usual unsaturated, sanitizing high-pass)
template <bool usual>
simde__m128 plannedDiodeHighPass (FilterLanesPlan& plan, simde__m128 in) noexcept;
bool diodeHighPassFits (const PlanCandidates& candidates, bool& cascade) noexcept;
Kernel gatherDiodeHighPassRows (FilterLanesPlan& plan, MultimodeFilter* const filters[4]) noexcept;
void moveDiodeHighPassState (FilterLanesPlan& plan, HeldMove move) noexcept;

// formant.cpp
Kernel planFormant (FilterLanesPlan& plan, MultimodeFilter* const filters[4]) noexcept;
void sanitizeHeldFormantRows (FilterLanesPlan& plan) noexcept;
bool formantFits (const PlanCandidates& candidates, bool& cascade) noexcept;
void moveFormantState (FilterLanesPlan& plan, HeldMove move) noexcept;

// comb.cpp (its lines stay in the records: the held state is the write positions)
Kernel planComb (FilterLanesPlan& plan, MultimodeFilter* const f[4]) noexcept;
bool combFits (const PlanCandidates& candidates, bool& cascade) noexcept;
void moveCombState (FilterLanesPlan& plan, HeldMove move) noexcept;
} // namespace kest::filterplan
