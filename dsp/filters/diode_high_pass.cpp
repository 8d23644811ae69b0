// The diode high-pass (code 24): an asymmetric clipper, then two high-pass SVF stages. Its scalar step is the
// ladder record's (ladder.cpp), its four-lane kernel the ladder kernel's; this file: whether four run as lanes, and
// its plan kernel, the two stages held as a cascade of the SVF plan.

#include "dsp/filters/ladder.h"

#include "dsp/filters/plan_kernels.h"

namespace kest
{
bool diodeHighPassLanesAccepted (LadderFilter* const l[4]) noexcept
{
    for (int i = 0; i < 4; ++i)
        if (l[i]->mode != filterDiodeHp24)
            return false;
    ChamberlinSvf* hp1[4] = { &l[0]->highPass1, &l[1]->highPass1, &l[2]->highPass1, &l[3]->highPass1 };
    ChamberlinSvf* hp2[4] = { &l[0]->highPass2, &l[1]->highPass2, &l[2]->highPass2, &l[3]->highPass2 };
    return svfLanesAccepted (hp1) && svfLanesAccepted (hp2);
}

namespace filterplan
{
// The diode high-pass of the ladder path of filterLanes, the input times the drive gain: its clipper, then its two
// high-pass stages held as a cascade of the SVF plan (usual: both the usual unsaturated, sanitizing high-pass).
template <bool usual>
simde__m128 plannedDiodeHighPass (FilterLanesPlan& plan, simde__m128 in) noexcept
{
    const simde__m128* k = plan.diodeHighPass;
    const SimdLanes clipped = filterkernel::asymmetricClipOf (SimdLanes (k[0]) * (SimdLanes (in) * SimdLanes (plan.driveGains)), SimdLanes (k[1]));
    const SimdLanes y = usual ? heldSvfStages<svfHighPass, true> (plan, clipped) : heldSvfStagesGeneral (plan, clipped.v);
    return (y * SimdLanes (k[2])).v;
}

template simde__m128 plannedDiodeHighPass<false> (FilterLanesPlan&, simde__m128) noexcept;
template simde__m128 plannedDiodeHighPass<true> (FilterLanesPlan&, simde__m128) noexcept;
} // namespace filterplan
} // namespace kest
