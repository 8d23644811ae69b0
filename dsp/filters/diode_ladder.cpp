// The diode ladder's coefficient rows gathered for four ladders, its plan kernel (the stages first taken without the
// state clamp, the sample taken again with it where a lane left the limits), the plan's refresh after a moved
// cutoff, and a planned sample taken a few stages at a time.

#include "dsp/filters/diode_ladder.h"

#include "dsp/filters/filter_model.h"

#include <type_traits>

namespace kest
{
using namespace filterkernel;

void gatherDiodeLadderLanes (LadderFilter* const ladders[4], DiodeLanesCoefficients& c) noexcept
{
    SimdLanes rows[5];
    diodeCoefficients (ladders, rows);
    DiodeLadderRows<SimdLanes> r;
    diodeLadderCutoffRows (r, rows[0], rows[1]);
    c.rows[0] = r.g.v;
    c.rows[1] = r.g1.v;
    c.rows[2] = r.gk.v;
    c.outputGain = rows[4].v;
    // A moving cutoff leaves the drive and asymmetry, and the rows formed from them, as they were.
    if (c.shapeValid && sameBits (rows[2], c.drive) && sameBits (rows[3], c.asymmetry))
        return;
    diodeLadderShapeRows (r, rows[2], rows[3]);
    const SimdLanes shape[12] = { r.inputGain, r.inPositive, r.inNegative, r.positive0, r.negative0, r.positive1,
                                 r.negative1, r.positive3, r.negative3, r.one, r.low, r.high };
    for (int i = 0; i < 12; ++i)
        c.rows[3 + i] = shape[i].v;
    c.drive = rows[2].v;
    c.asymmetry = rows[3].v;
    c.shapeValid = true;
}

bool ladderLanesAreDiode (LadderFilter* const ladders[4]) noexcept
{
    const int mode = ladders[0]->mode;
    for (int i = 1; i < 4; ++i)
        if (ladders[i]->mode != mode)
            return false;
    return ! ((mode >= filterWaspLp && mode <= filterDiodeHp24) || mode == filterHuovilainenLp);
}

// ---- Held in a plan ----------------------------------------------------------------------------------------------

namespace filterplan
{
namespace
{
filterkernel::DiodeLadderRows<SimdLanes> diodeRowsOf (const FilterLanesPlan& plan) noexcept
{
    const simde__m128* c = plan.diode.rows;
    return { c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9], c[10], c[11], c[12], c[13], c[14] };
}

// A diode-ladder sample whose stages, taken without the state clamp, left the limits: the sample again with the
// clamp, from the state the plan still holds.
KEST_NEVER_INLINE simde__m128 clampedDiodeSample (FilterLanesPlan& plan, simde__m128 clipped) noexcept
{
    const filterkernel::DiodeLadderRows<SimdLanes> r = diodeRowsOf (plan);
    filterkernel::LadderValues<SimdLanes> st { plan.state[0][0], plan.state[0][1], plan.state[0][2], plan.state[0][3] };
    filterkernel::diodeLadderPassWith (st, SimdLanes (clipped), r);
    filterkernel::diodeLadderPassWith (st, SimdLanes (clipped), r);
    plan.state[0][0] = st.s0.v;
    plan.state[0][1] = st.s1.v;
    plan.state[0][2] = st.s2.v;
    plan.state[0][3] = st.s3.v;
    return (st.s3 * SimdLanes (plan.diode.outputGain)).v;
}
} // namespace

// The ladder path of filterLanes for diode ladders, the input times the drive gain; the coefficients' rows are
// read from the plan where they were formed once.
simde__m128 plannedDiode (FilterLanesPlan& plan, simde__m128 in) noexcept
{
    const filterkernel::DiodeLadderRows<SimdLanes> r = diodeRowsOf (plan);
    filterkernel::LadderValues<SimdLanes> st { plan.state[0][0], plan.state[0][1], plan.state[0][2], plan.state[0][3] };
    const SimdLanes clipped = filterkernel::diodeLadderInput (SimdLanes (in) * SimdLanes (plan.driveGains), r);
    SimdLanes largest (0.0f);
    filterkernel::diodeLadderPassUnclampedWith (st, clipped, r, largest);
    filterkernel::diodeLadderPassUnclampedWith (st, clipped, r, largest);
    if (filterkernel::diodeLadderLeftLimits (largest, st.s3, r.high))
        return clampedDiodeSample (plan, clipped.v);
    plan.state[0][0] = st.s0.v;
    plan.state[0][1] = st.s1.v;
    plan.state[0][2] = st.s2.v;
    plan.state[0][3] = st.s3.v;
    return (st.s3 * SimdLanes (plan.diode.outputGain)).v;
}

namespace
{
// gatherDiodeLadderLanes for the filters' ladders.
KEST_NEVER_INLINE void gatherDiodeLaddersOf (MultimodeFilter* const filters[4], DiodeLanesCoefficients& c) noexcept
{
    LadderFilter* const l[4] { &filters[0]->ladder, &filters[1]->ladder, &filters[2]->ladder, &filters[3]->ladder };
    gatherDiodeLadderLanes (l, c);
}

// The diode ladder's rows of the filters' ladders gathered again: those that follow the cutoff, and the others only
// where the drive or the asymmetry moved (gatherDiodeLadderLanes, the usual case in line).
KEST_ALWAYS_INLINE void regatherDiodeLadderLanes (MultimodeFilter* const filters[4], DiodeLanesCoefficients& c) noexcept
{
    const LadderFilter* const l[4] { &filters[0]->ladder, &filters[1]->ladder, &filters[2]->ladder, &filters[3]->ladder };
    const float* const coefficientRows[4] = { &l[0]->g, &l[1]->g, &l[2]->g, &l[3]->g };
    SimdLanes rows[4]; // g, k, drive, asymmetry
    loadFields (coefficientRows, rows);
    const SimdMask same = equalTo (lanesAsBits (rows[2]), lanesAsBits (SimdLanes (c.drive)))
                          & equalTo (lanesAsBits (rows[3]), lanesAsBits (SimdLanes (c.asymmetry)));
    if (! c.shapeValid || laneBits (same) != 0xf)
    {
        gatherDiodeLaddersOf (filters, c);
        return;
    }
    filterkernel::DiodeLadderRows<SimdLanes> r;
    filterkernel::diodeLadderCutoffRows (r, rows[0], rows[1]);
    c.rows[0] = r.g.v;
    c.rows[1] = r.g1.v;
    c.rows[2] = r.gk.v;
    c.outputGain = KEST_FIELD_LANES (l, outputGain);
}
} // namespace

// Planning again for the plan's own filters in the mode planned (gatherPlannedRows for the same kind): only their
// coefficients can have moved (setParameters keeps every setting the kind rests on while the mode stays), so the
// plan keeps its kind and held state. The diode ladder's and the SVF's rows gathered in line; the plan's stages and
// ladders are the filters' own (&filters[i]->stageA and so on).
void refreshDiodePlan (FilterLanesPlan& plan, MultimodeFilter* const filters[4]) noexcept
{
    gatherDriveGains (plan, filters);
    regatherDiodeLadderLanes (filters, plan.diode);
    plan.kernel = plan.stateHeld ? plan.heldKernel : takeStateFirst;
    plan.accepted = true;
}

// ---- The diode ladder's row ----------------------------------------------------------------------------------

bool diodeLadderFits (const PlanCandidates& c, bool&) noexcept
{
    return ladderLanesAreDiode (c.ladders);
}

Kernel gatherDiodeLadderRows (FilterLanesPlan& plan, MultimodeFilter* const filters[4]) noexcept
{
    gatherDriveGains (plan, filters);
    gatherDiodeLadderLanes (plan.ladders, plan.diode);
    return plannedDiode;
}

// The ladders' s0..s3.
void moveDiodeLadderState (FilterLanesPlan& plan, HeldMove move) noexcept
{
    moveHeldRows (plan, move, 1, [&] (int i, int) { return &plan.ladders[i]->s0; });
}
} // namespace filterplan

// ---- A planned sample in flight ----------------------------------------------------------------------------------

using filterplan::clampedDiodeSample;
using filterplan::diodeRowsOf;
using filterplan::plannedDiode;

bool beginDiodeLanes (DiodeLanesInFlight& flight, FilterLanesPlan& plan, simde__m128 in) noexcept
{
    if (plan.kernel != plannedDiode)
        return false;
    flight.plan = &plan;
    flight.input = in;
    flight.stagesDone = -1;
    return true;
}

namespace
{
// Stages first .. first + count - 1 of a diode-ladder sample in flight (the input clipped first where first is 0),
// each stage's index known here: the rows are read from the plan as the stages use them.
template <int first, int count>
void stepDiodeStages (DiodeLanesInFlight& flight) noexcept
{
    const FilterLanesPlan& plan = *flight.plan;
    const filterkernel::DiodeLadderRows<SimdLanes> r = diodeRowsOf (plan);
    filterkernel::LadderValues<SimdLanes> st;
    SimdLanes clipped;
    SimdLanes largest;
    if constexpr (first == 0)
    {
        // as plannedDiode begins (the plan keeps the state as it was until the sample ends)
        st = { plan.state[0][0], plan.state[0][1], plan.state[0][2], plan.state[0][3] };
        clipped = filterkernel::diodeLadderInput (SimdLanes (flight.input) * SimdLanes (plan.driveGains), r);
        flight.clipped = clipped.v;
        largest = SimdLanes (0.0f);
    }
    else
    {
        st = { flight.state[0], flight.state[1], flight.state[2], flight.state[3] };
        clipped = flight.clipped;
        largest = flight.largest;
    }
    const auto stage = [&] (auto j) noexcept {
        if constexpr (j.value >= first && j.value < first + count)
            filterkernel::diodeLadderStageUnclamped<j.value % 4> (st, clipped, r, largest);
    };
    stage (std::integral_constant<int, 0>());
    stage (std::integral_constant<int, 1>());
    stage (std::integral_constant<int, 2>());
    stage (std::integral_constant<int, 3>());
    stage (std::integral_constant<int, 4>());
    stage (std::integral_constant<int, 5>());
    stage (std::integral_constant<int, 6>());
    stage (std::integral_constant<int, 7>());
    flight.stagesDone = first + count;
    flight.largest = largest.v;
    flight.state[0] = st.s0.v;
    flight.state[1] = st.s1.v;
    flight.state[2] = st.s2.v;
    flight.state[3] = st.s3.v;
}

// The stages from where a sample stands, one at a time.
template <int first>
void stepDiodeStagesFrom (DiodeLanesInFlight& flight, int stages) noexcept
{
    if constexpr (first < 8)
        if (stages > 0)
        {
            stepDiodeStages<first, 1> (flight);
            stepDiodeStagesFrom<first + 1> (flight, stages - 1);
        }
}
} // namespace

void stepDiodeLanes (DiodeLanesInFlight& flight, int stages) noexcept
{
    if (flight.plan == nullptr || stages <= 0)
        return;
    // the usual cuts, taken whole
    if (flight.stagesDone < 0 && stages == 3)
        return stepDiodeStages<0, 3> (flight);
    if (flight.stagesDone == 3 && stages == 3)
        return stepDiodeStages<3, 3> (flight);
    if (flight.stagesDone == 6 && stages >= 2)
        return stepDiodeStages<6, 2> (flight);
    if (flight.stagesDone < 0)
    {
        stepDiodeStages<0, 1> (flight);
        --stages;
    }
    switch (flight.stagesDone)
    {
        case 1: stepDiodeStagesFrom<1> (flight, stages); break;
        case 2: stepDiodeStagesFrom<2> (flight, stages); break;
        case 3: stepDiodeStagesFrom<3> (flight, stages); break;
        case 4: stepDiodeStagesFrom<4> (flight, stages); break;
        case 5: stepDiodeStagesFrom<5> (flight, stages); break;
        case 6: stepDiodeStagesFrom<6> (flight, stages); break;
        case 7: stepDiodeStagesFrom<7> (flight, stages); break;
        default: break;
    }
}

simde__m128 finishDiodeLanes (DiodeLanesInFlight& flight) noexcept
{
    if (flight.stagesDone < 8)
        stepDiodeLanes (flight, 8);
    FilterLanesPlan& plan = *flight.plan;
    flight.plan = nullptr;
    const SimdLanes high (plan.diode.rows[14]);
    static_assert (offsetof (filterkernel::DiodeLadderRows<SimdLanes>, high) == 14 * sizeof (simde__m128), "the state limit's row");
    if (filterkernel::diodeLadderLeftLimits (SimdLanes (flight.largest), SimdLanes (flight.state[3]), high))
        return clampedDiodeSample (plan, flight.clipped);
    for (int i = 0; i < 4; ++i)
        plan.state[0][i] = flight.state[i];
    return (SimdLanes (flight.state[3]) * SimdLanes (plan.diode.outputGain)).v;
}

const FilterModelRow diodeLadderModel { filtermodel::prepareLadder, filtermodel::resetLadder, filtermodel::updateLadder, filtermodel::stepLadder, filtermodel::stepLadderLanes<false>,
                                 filtermodel::stepLadderLanes<true>,
                                 { filterplan::diodeLadderFits, filterplan::gatherDiodeLadderRows, filterplan::refreshDiodePlan, filterplan::moveDiodeLadderState } };
} // namespace kest
