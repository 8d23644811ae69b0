// The Wasp filter's four-lane entry points and its plan kernels, one per output mode.

#include "dsp/filters/wasp.h"

#include "dsp/filters/plan_kernels.h"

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
} // namespace filterplan
} // namespace kest
