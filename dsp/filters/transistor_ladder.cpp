// The transistor ladder's plan kernel, its stages and their coefficient x tanh held in the plan's rows.

#include "dsp/filters/transistor_ladder.h"

#include "dsp/filters/filter_model.h"

namespace kest
{
bool ladderLanesAreHuovilainen (LadderFilter* const ladders[4]) noexcept
{
    for (int i = 0; i < 4; ++i)
        if (ladders[i]->mode != filterHuovilainenLp)
            return false;
    return true;
}

// ---- Held in a plan ----------------------------------------------------------------------------------------------

namespace filterplan
{
// The transistor ladder (code 35), the input times the drive gain: its stages and their coefficient x tanh held
// in the plan's rows.
simde__m128 plannedHuovilainen (FilterLanesPlan& plan, simde__m128 in) noexcept
{
    SimdLanes s[4] { SimdLanes (plan.state[0][0]), SimdLanes (plan.state[0][1]), SimdLanes (plan.state[0][2]), SimdLanes (plan.state[0][3]) };
    SimdLanes ct[4] { SimdLanes (plan.state[1][0]), SimdLanes (plan.state[1][1]), SimdLanes (plan.state[1][2]), SimdLanes (plan.state[1][3]) };
    const simde__m128* k = plan.huovilainen;
    const SimdLanes y = filterkernel::huovilainenSample<SimdLanes> (s, ct, SimdLanes (in) * SimdLanes (plan.driveGains), SimdLanes (k[0]),
                                                                  SimdLanes (k[1]), SimdLanes (k[2]))
                     * SimdLanes (k[3]);
    for (int n = 0; n < 4; ++n)
    {
        plan.state[0][n] = s[n].v;
        plan.state[1][n] = ct[n].v;
    }
    return y.v;
}

// The held coefficient x tanh rows for the plan's coefficient, formed again from the stages where any lane's
// rows were formed for another (as the ladder's own step does).
void refreshHuovilainenTanh (FilterLanesPlan& plan, simde__m128 formedFor) noexcept
{
    if (laneBits (equalTo (SimdLanes (formedFor), SimdLanes (plan.huovilainen[0]))) == 0xf)
        return;
    for (int n = 0; n < 4; ++n)
        plan.state[1][n] = filterkernel::accurateTanhTimes (SimdLanes (plan.state[0][n]), SimdLanes (plan.huovilainen[0])).v;
}

// ---- The transistor ladder's row ----------------------------------------------------------------------------

bool transistorLadderFits (const PlanCandidates& c, bool&) noexcept
{
    return ladderLanesAreHuovilainen (c.ladders);
}

Kernel gatherTransistorLadderRows (FilterLanesPlan& plan, MultimodeFilter* const filters[4]) noexcept
{
    LadderFilter* const* l = plan.ladders;
    gatherDriveGains (plan, filters);
    // (the rows held were formed for the coefficient of the last plan)
    const simde__m128 formedFor = plan.stateHeld ? SimdLanes (plan.huovilainen[0]) : SimdLanes (0.0f);
    float* const coefficientRows[4] { &l[0]->huovCoefficient, &l[1]->huovCoefficient, &l[2]->huovCoefficient,
                                      &l[3]->huovCoefficient };
    takeLaneRows (coefficientRows, plan.huovilainen);
    if (plan.stateHeld)
        refreshHuovilainenTanh (plan, formedFor);
    return plannedHuovilainen;
}

// The ladders' four stages and their coefficient x tanh: taken, formed again where the records' were formed for
// another coefficient than the plan's; given back with the coefficient they were formed for (the records' may be
// newer).
void moveTransistorLadderState (FilterLanesPlan& plan, HeldMove move) noexcept
{
    LadderFilter* const* l = plan.ladders;
    moveHeldRows (plan, move, 2, [&] (int i, int r) { return r == 0 ? l[i]->huovState : l[i]->huovScaledTanh; });
    if (move == HeldMove::take)
    {
        refreshHuovilainenTanh (plan, KEST_FIELD_LANES (l, huovScaledTanhCoefficient));
        return;
    }
    alignas (16) float formedFor[4];
    SimdLanes (plan.huovilainen[0]).storeAligned (formedFor);
    for (int i = 0; i < 4; ++i)
        l[i]->huovScaledTanhCoefficient = formedFor[i];
}
} // namespace filterplan

const FilterModelRow transistorLadderModel { filtermodel::prepareLadder, filtermodel::resetLadder, filtermodel::updateLadder, filtermodel::stepLadder, filtermodel::stepLadderLanes<false>,
                                 filtermodel::stepLadderLanes<true>,
                                 { filterplan::transistorLadderFits, filterplan::gatherTransistorLadderRows, filterplan::regatherPlannedRows, filterplan::moveTransistorLadderState } };
} // namespace kest
