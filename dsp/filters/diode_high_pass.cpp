// The diode high-pass (code 24): an asymmetric clipper, then two high-pass SVF stages. Its scalar step is the
// ladder record's (ladder.cpp), its four-lane kernel the ladder kernel's; this file: whether four run as lanes, and
// its plan kernel, the two stages held as a cascade of the SVF plan.

#include "dsp/filters/ladder.h"

#include "dsp/filters/filter_model.h"

namespace kest
{
namespace
{
// The four ladders' two high-pass stages.
void highPassStagesOf (LadderFilter* const l[4], ChamberlinSvf* first[4], ChamberlinSvf* second[4]) noexcept
{
    for (int i = 0; i < 4; ++i)
    {
        first[i] = &l[i]->highPass1;
        second[i] = &l[i]->highPass2;
    }
}
} // namespace

bool diodeHighPassLanesAccepted (LadderFilter* const l[4]) noexcept
{
    for (int i = 0; i < 4; ++i)
        if (l[i]->mode != filterDiodeHp24)
            return false;
    ChamberlinSvf* hp1[4];
    ChamberlinSvf* hp2[4];
    highPassStagesOf (l, hp1, hp2);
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

// ---- The diode high-pass's row ----------------------------------------------------------------------------------

bool diodeHighPassFits (const PlanCandidates& c, bool& cascade) noexcept
{
    cascade = true; // its two high-pass stages
    return diodeHighPassLanesAccepted (c.ladders);
}

Kernel gatherDiodeHighPassRows (FilterLanesPlan& plan, MultimodeFilter* const filters[4]) noexcept
{
    LadderFilter* const* l = plan.ladders;
    gatherDriveGains (plan, filters);
    plan.diodeHighPass[0] = SimdLanes (1.0f) + SimdLanes (0.38f) * KEST_FIELD_LANES (l, drive);
    plan.diodeHighPass[1] = KEST_FIELD_LANES (l, asymmetry);
    plan.diodeHighPass[2] = KEST_FIELD_LANES (l, outputGain);
    ChamberlinSvf* hp1[4];
    ChamberlinSvf* hp2[4];
    highPassStagesOf (l, hp1, hp2);
    gatherHeldSvfStages (plan, hp1, hp2);
    bool usual = true;
    for (const SvfLanesCoefficients& c : { plan.svf[0], plan.svf[1] })
        usual = usual && ! c.saturate && c.sanitize && ! c.cubic && ! c.anyQuarterSteps && c.selector == svfHighPass;
    return usual ? plannedDiodeHighPass<true> : plannedDiodeHighPass<false>;
}

// The two stages' low, high, band and notch; given back sanitized as the records keep them.
void moveDiodeHighPassState (FilterLanesPlan& plan, HeldMove move) noexcept
{
    if (move == HeldMove::giveBack)
        sanitizeHeldSvfRows (plan);
    LadderFilter* const* l = plan.ladders;
    moveHeldRows (plan, move, 2, [&] (int i, int r) { return r == 0 ? &l[i]->highPass1.low : &l[i]->highPass2.low; });
}
} // namespace filterplan

const FilterModelRow diodeHighPassModel { filtermodel::prepareLadder, filtermodel::resetLadder, filtermodel::updateLadder, filtermodel::stepLadder, filtermodel::stepLadderLanes<false>,
                                 filtermodel::stepLadderLanes<true>,
                                 { filterplan::diodeHighPassFits, filterplan::gatherDiodeHighPassRows, filterplan::regatherPlannedRows, filterplan::moveDiodeHighPassState } };
} // namespace kest
