// The transistor ladder's plan kernel, its stages and their coefficient x tanh held in the plan's rows.

#include "dsp/filters/transistor_ladder.h"

#include "dsp/filters/plan_kernels.h"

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
} // namespace filterplan
} // namespace kest
