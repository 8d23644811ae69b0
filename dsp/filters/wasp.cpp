// The Wasp filter's four-lane entry points and its plan kernels, one per output mode.

#include "dsp/filters/wasp.h"

#include "dsp/filters/filter_model.h"

namespace kest
{
using namespace filterkernel;

int ladderLanesWaspMode (LadderFilter* const ladders[4]) noexcept
{
    const int mode = ladders[0]->mode;
    for (int i = 1; i < 4; ++i)
        if (ladders[i]->mode != mode)
            return -1;
    return mode >= filterWaspLp && mode <= filterWaspPeak ? mode : -1;
}

bool processWaspLanes (LadderFilter* const ladders[4], const float in[4], float out[4], int mode) noexcept
{
    return waspKernel<SimdLanes> (ladders, in, out, mode);
}
bool processWaspLanesLoop (LadderFilter* const ladders[4], const float in[4], float out[4], int mode) noexcept
{
    return waspKernel<LoopLanes> (ladders, in, out, mode);
}

// ---- Held in a plan ----------------------------------------------------------------------------------------------

namespace filterplan
{
namespace
{
// The ladder path of filterLanes for Wasp filters of one mode, the input times the drive gain; the state and the
// coefficients are held in the plan's first rows.
template <int mode>
simde__m128 plannedWasp (FilterLanesPlan& plan, simde__m128 in) noexcept
{
    simde__m128* const rows = plan.state[0];
    filterkernel::WaspValues<SimdLanes> w { SimdLanes (rows[0]), SimdLanes (rows[1]), SimdLanes (0.0f), SimdLanes (0.0f), SimdLanes (0.0f) };
    filterkernel::waspSample<SimdLanes> (w, SimdLanes (in) * SimdLanes (plan.driveGains), SimdLanes (rows[2]), SimdLanes (rows[3]),
                                        SimdLanes (plan.waspSaturation));
    rows[0] = w.s1.v;
    rows[1] = w.s2.v;
    return (filterkernel::waspOutput (w, mode) * SimdLanes (plan.waspGains)).v;
}
} // namespace

Kernel waspKernelFor (int mode) noexcept
{
    switch (mode)
    {
        case filterWaspBp: return plannedWasp<filterWaspBp>;
        case filterWaspHp: return plannedWasp<filterWaspHp>;
        case filterWaspNotch: return plannedWasp<filterWaspNotch>;
        case filterWaspPeak: return plannedWasp<filterWaspPeak>;
        default: return plannedWasp<filterWaspLp>;
    }
}

// ---- The Wasp filter's row ----------------------------------------------------------------------------------

bool waspFits (const PlanCandidates& c, bool&) noexcept
{
    return ladderLanesWaspMode (c.ladders) >= 0;
}

Kernel gatherWaspRows (FilterLanesPlan& plan, MultimodeFilter* const filters[4]) noexcept
{
    LadderFilter* const* l = plan.ladders;
    gatherDriveGains (plan, filters);
    plan.waspSaturation = KEST_FIELD_LANES (l, waspInputSaturation);
    plan.waspGains = KEST_FIELD_LANES (l, outputGain);
    if (plan.stateHeld)
    {
        // The held coefficient and damping rows take the records' new ones.
        plan.state[0][2] = KEST_FIELD_LANES (l, waspCoefficient);
        plan.state[0][3] = KEST_FIELD_LANES (l, waspDamping);
    }
    return waspKernelFor (l[0]->mode);
}

// s1, s2, and the coefficient and damping taken; s1 and s2 alone given back: the coefficient and damping the
// records hold may be newer than the plan's.
void moveWaspState (FilterLanesPlan& plan, HeldMove move) noexcept
{
    if (move == HeldMove::take)
    {
        moveHeldRows (plan, move, 1, [&] (int i, int) { return &plan.ladders[i]->waspS1; });
        return;
    }
    alignas (16) float s1[4], s2[4];
    SimdLanes (plan.state[0][0]).storeAligned (s1);
    SimdLanes (plan.state[0][1]).storeAligned (s2);
    for (int i = 0; i < 4; ++i)
    {
        plan.ladders[i]->waspS1 = s1[i];
        plan.ladders[i]->waspS2 = s2[i];
    }
}
} // namespace filterplan

const FilterModelRow waspModel { filtermodel::prepareLadder, filtermodel::resetLadder, filtermodel::updateLadder, filtermodel::stepLadder, filtermodel::stepLadderLanes<false>,
                                 filtermodel::stepLadderLanes<true>,
                                 { filterplan::waspFits, filterplan::gatherWaspRows, filterplan::regatherPlannedRows, filterplan::moveWaspState } };
} // namespace kest
