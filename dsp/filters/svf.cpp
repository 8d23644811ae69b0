// The two-integrator SVF's scalar step, its four-lane entry points and its plan kernels (the usual stages picked at
// compile time, any other stages through processAcceptedSvfLanes).

#include "dsp/filters/svf.h"

#include "dsp/filters/filter_model.h"

#include <cmath>
#include <cstdlib>

namespace kest
{
using namespace filterkernel;

// ---- ChamberlinSvf -------------------------------------------------------------------------------------------

namespace
{
// The largest gain the half-step pair may have at its own Nyquist before the stage takes quarter steps: the
// images of the held input near that frequency fold back at this gain, against about 1 for the zero-delay form.
constexpr float maxHalfStepNyquistGain = 2.0f;
} // namespace

void ChamberlinSvf::setParameters (float newCutoff, float newResonance, float newCubic) noexcept
{
    cutoffHz = newCutoff;
    resonance = newResonance;
    cubicAmount = newCubic;
    const float w = (float) (pi * (double) newCutoff / sampleRate);
    f2 = clampFinite (2.0f * std::sin (w * 0.5f), 0.0f, 1.95f);
    // Oversampled stages (all the prepared ones) never read f1: it waits for the single-rate step.
    singleRateAngle = w;
    f1Pending = true;
    // Near the rate (from about a fifth of it at resonance 0.707; never at the highest resonances) the half-step
    // pair leaves its stable range: its gain at its own Nyquist, 4 / (4 - f^2 - 2qf), grows without bound as the
    // damping nears its stability bound, and the held input's images there fold back into the output (a high-pass
    // at 18 kHz at 44.1 kHz passes the notes it should remove, a peak stage boosts). There the pair runs twice per
    // sample, at the quarter-rate coefficient, which keeps that gain small.
    const float wantedDamping = minOf (2.0f, 1.0f / clampFinite (newResonance, 0.5f, 3.0e38f));
    static const bool noQuarter = std::getenv ("KEST_NO_QUARTER") != nullptr;
    const bool quarter = ! noQuarter && 4.0f - f2 * f2 - 2.0f * wantedDamping * f2 < 4.0f / maxHalfStepNyquistGain;
    quarterSteps = quarter ? 1.0f : 0.0f;
    if (quarter)
        f2 = clampFinite (2.0f * std::sin (w * 0.25f), 0.0f, 1.95f);
    // The half-step pair is stable only while q < 2/f - f/2; at the bound itself one mode never decays, so a
    // cutoff move at high cutoff would leave a constant offset behind. Keep a margin below it.
    const float stabilityBound = 0.98f * (2.0f / f2 - f2 * 0.5f);
    float q = minOf (stabilityBound, 2.0f);
    q = minOf (q, 1.0f / clampFinite (newResonance, 0.5f, 3.0e38f));
    damping = maxOf (q, 5.0e-5f);
}

float ChamberlinSvf::processSample (float x) noexcept
{
    if (saturate || cubicAmount != 0.0f || oversample)
    {
        SvfValues<float> s { low, high, band, notch };
        const bool cubic = cubicAmount != 0.0f, q4 = quarterSteps != 0.0f;
        float heard;
        if (saturate)
        {
            if (sanitize) heard = cubic ? svfSteps<float, true, true, true> (s, x, f2, damping, cubicAmount, q4, q4)
                                        : svfSteps<float, true, true, false> (s, x, f2, damping, cubicAmount, q4, q4);
            else heard = cubic ? svfSteps<float, true, false, true> (s, x, f2, damping, cubicAmount, q4, q4)
                               : svfSteps<float, true, false, false> (s, x, f2, damping, cubicAmount, q4, q4);
        }
        else
        {
            if (sanitize) heard = cubic ? svfSteps<float, false, true, true> (s, x, f2, damping, cubicAmount, q4, q4)
                                        : svfSteps<float, false, true, false> (s, x, f2, damping, cubicAmount, q4, q4);
            else heard = cubic ? svfSteps<float, false, false, true> (s, x, f2, damping, cubicAmount, q4, q4)
                               : svfSteps<float, false, false, false> (s, x, f2, damping, cubicAmount, q4, q4);
        }
        low = s.low;
        high = s.high;
        band = s.band;
        notch = s.notch;
        return svfOutput (SvfValues<float> { low, high, heard, notch }, selector);
    }
    if (f1Pending)
    {
        f1 = clampFinite (2.0f * std::sin (singleRateAngle), 0.0f, 1.95f);
        f1Pending = false;
    }
    notch = x - damping * band;
    low = f1 * band + low;
    high = notch - low;
    band = f1 * high + band;
    return svfOutput (SvfValues<float> { low, high, band, notch }, selector);
}

void ChamberlinSvf::reset() noexcept
{
    low = high = band = notch = 0.0f;
}

// ---- Four lanes --------------------------------------------------------------------------------------------------

bool processSvfLanes (ChamberlinSvf* const svfs[4], const float in[4], float out[4]) noexcept
{
    return svfKernel<SimdLanes> (svfs, in, out);
}
bool processSvfLanesLoop (ChamberlinSvf* const svfs[4], const float in[4], float out[4]) noexcept
{
    return svfKernel<LoopLanes> (svfs, in, out);
}

void gatherSvfLanes (ChamberlinSvf* const svfs[4], SvfLanesCoefficients& c) noexcept
{
    SimdLanes rows[4];
    svfCoefficients (svfs, rows);
    for (int i = 0; i < 4; ++i)
        c.rows[i] = rows[i].v;
    c.cubic = anyCubic (svfs);
    c.anyQuarterSteps = anyQuarterStepLane (rows[1]);
    c.selector = svfs[0]->selector;
    c.saturate = svfs[0]->saturate;
    c.sanitize = svfs[0]->sanitize;
}
void processAcceptedSvfLanes (const SvfLanesCoefficients& c, simde__m128 state[4], const float in[4], float out[4]) noexcept
{
    SvfValues<SimdLanes> st { state[0], state[1], state[2], state[3] };
    const SimdLanes f (c.rows[0]), quarter (c.rows[1]), q (c.rows[2]), k (c.rows[3]);
    const bool any = c.anyQuarterSteps;
    if (c.saturate)
        c.sanitize ? svfStep<SimdLanes, true, true> (st, f, q, k, c.cubic, quarter, any, c.selector, in, out)
                   : svfStep<SimdLanes, true, false> (st, f, q, k, c.cubic, quarter, any, c.selector, in, out);
    else
        c.sanitize ? svfStep<SimdLanes, false, true> (st, f, q, k, c.cubic, quarter, any, c.selector, in, out)
                   : svfStep<SimdLanes, false, false> (st, f, q, k, c.cubic, quarter, any, c.selector, in, out);
    state[0] = st.low.v;
    state[1] = st.high.v;
    state[2] = st.band.v;
    state[3] = st.notch.v;
}

// ---- Held in a plan ----------------------------------------------------------------------------------------------

namespace filterplan
{
namespace
{
template <int selector, bool cascade, bool bypassed>
simde__m128 plannedSvf (FilterLanesPlan& plan, simde__m128 in) noexcept
{
    return plannedSaturation<bypassed> (plan, heldSvfStages<selector, cascade> (plan, in));
}

template <int selector>
Kernel svfKernelWith (bool cascade, bool bypassed) noexcept
{
    if (cascade)
        return bypassed ? plannedSvf<selector, true, true> : plannedSvf<selector, true, false>;
    return bypassed ? plannedSvf<selector, false, true> : plannedSvf<selector, false, false>;
}

simde__m128 plannedSvfGeneral (FilterLanesPlan& plan, simde__m128 in) noexcept
{
    const SimdLanes y = heldSvfStagesGeneral (plan, in);
    if (plan.saturationBypassed)
        return plannedSaturation<true> (plan, y);
    return plannedSaturation<false> (plan, y);
}
} // namespace

// The held SVF rows as the records keep them: high and notch sanitized where the stage sanitizes (which the held
// rows of such a stage may still need; for the others, and a second time, it changes nothing).
void sanitizeHeldSvfRows (FilterLanesPlan& plan) noexcept
{
    const SimdLanes low (plan.limits[0]), high (plan.limits[1]);
    for (int stage = 0; stage < (plan.cascade ? 2 : 1); ++stage)
        if (plan.svf[stage].sanitize)
            for (int row : { 1, 3 })
                plan.state[stage][row] = filterkernel::cleanState (SimdLanes (plan.state[stage][row]), low, high).v;
}

KEST_NEVER_INLINE void settleHeldSvfRows (FilterLanesPlan& plan, bool sanitized0, bool sanitized1) noexcept
{
    const SvfLanesCoefficients gathered[2] = { plan.svf[0], plan.svf[1] };
    plan.svf[0].sanitize = sanitized0;
    plan.svf[1].sanitize = sanitized1;
    sanitizeHeldSvfRows (plan);
    plan.svf[0] = gathered[0];
    plan.svf[1] = gathered[1];
}

Kernel svfKernel (const FilterLanesPlan& plan) noexcept
{
    for (int stage = 0; stage < (plan.cascade ? 2 : 1); ++stage)
    {
        const SvfLanesCoefficients& c = plan.svf[stage];
        if (c.saturate || ! c.sanitize || c.cubic || c.anyQuarterSteps || c.selector != plan.svf[0].selector)
            return plannedSvfGeneral;
    }
    const bool bypassed = plan.saturationBypassed;
    switch (plan.svf[0].selector)
    {
        case svfBandPass: return svfKernelWith<svfBandPass> (plan.cascade, bypassed);
        case svfHighPass: return svfKernelWith<svfHighPass> (plan.cascade, bypassed);
        case svfNotch: return svfKernelWith<svfNotch> (plan.cascade, bypassed);
        case svfPeak: return svfKernelWith<svfPeak> (plan.cascade, bypassed);
        default: return svfKernelWith<svfLowPass> (plan.cascade, bypassed);
    }
}

namespace
{
// The SVF's kernel picked again (moved: the stages' flags that pick it, not only the saturator's bypass), out of line
// so that the usual refresh keeps no registers across a call; sanitized: the stages' flags before.
KEST_NEVER_INLINE void repickSvfKernel (FilterLanesPlan& plan, bool moved, bool cascade, bool sanitized0, bool sanitized1) noexcept
{
    // (as gatherHeldSvfStages: held rows left unsanitized settled where their stage no longer sanitizes)
    if (moved && plan.stateHeld && ((sanitized0 && ! plan.svf[0].sanitize) || (cascade && sanitized1 && ! plan.svf[1].sanitize)))
        settleHeldSvfRows (plan, sanitized0, sanitized1);
    plan.heldKernel = svfKernel (plan);
    plan.kernel = plan.stateHeld ? plan.heldKernel : takeStateFirst;
    plan.accepted = true;
}

// ... and the SVF's kernel picked again only where what picks it moved.
template <bool cascade>
KEST_ALWAYS_INLINE void refreshSvfPlanWith (FilterLanesPlan& plan, MultimodeFilter* const filters[4]) noexcept
{
    const bool bypassed = plan.saturationBypassed;
    gatherSaturation (plan, filters);
    const bool sanitized[2] = { plan.svf[0].sanitize, plan.svf[1].sanitize };
    ChamberlinSvf* const a[4] { &filters[0]->stageA, &filters[1]->stageA, &filters[2]->stageA, &filters[3]->stageA };
    bool moved = gatherSvfStage (a, plan.svf[0]);
    if (cascade)
    {
        ChamberlinSvf* const b[4] { &filters[0]->stageB, &filters[1]->stageB, &filters[2]->stageB, &filters[3]->stageB };
        moved = gatherSvfStage (b, plan.svf[1]) || moved;
    }
    if (moved || plan.saturationBypassed != bypassed)
    {
        repickSvfKernel (plan, moved, cascade, sanitized[0], sanitized[1]);
        return;
    }
    plan.kernel = plan.stateHeld ? plan.heldKernel : takeStateFirst;
    plan.accepted = true;
}
} // namespace

// Planning again for the plan's own filters in the mode planned (see refreshDiodePlan).
KEST_NEVER_INLINE void refreshSvfPlan (FilterLanesPlan& plan, MultimodeFilter* const filters[4]) noexcept
{
    plan.cascade ? refreshSvfPlanWith<true> (plan, filters) : refreshSvfPlanWith<false> (plan, filters);
}

// ---- The SVF's row --------------------------------------------------------------------------------------------

// Four filters in an SVF code whose stages (the second where the code cascades) the four-lane SVF step takes.
bool svfFits (const PlanCandidates& c, bool& cascade) noexcept
{
    cascade = c.mode % 2 == 1;
    return svfLanesAccepted (c.stagesA) && (! cascade || svfLanesAccepted (c.stagesB));
}

Kernel gatherSvfRows (FilterLanesPlan& plan, MultimodeFilter* const filters[4]) noexcept
{
    gatherSaturation (plan, filters);
    gatherHeldSvfStages (plan, plan.stages[0], plan.stages[1]);
    return svfKernel (plan);
}

// The stages' low, high, band and notch (the second stage's where the mode cascades), and the saturator's memory;
// given back sanitized as the records keep them.
void moveSvfState (FilterLanesPlan& plan, HeldMove move) noexcept
{
    if (move == HeldMove::giveBack)
        sanitizeHeldSvfRows (plan);
    moveHeldRows (plan, move, plan.cascade ? 2 : 1, [&] (int i, int r) { return &plan.stages[r][i]->low; });
    moveSaturatorMemory<&MultimodeFilter::saturatorMemory> (plan, move);
}
} // namespace filterplan

// ---- The SVF model: stage A, and stage B after it where the code is a 24 dB one (odd) -------------------------

namespace
{
using namespace filtermodel;

int svfSelectorForMode (int m) noexcept
{
    switch (m)
    {
        case filterSvfHp12: case filterSvfHp24: return svfHighPass;
        case filterSvfBp12: case filterSvfBp24: return svfBandPass;
        case filterSvfNotch12: case filterSvfNotch24: return svfNotch;
        case filterSvfPeak12: case filterSvfPeak24: return svfPeak;
        default: return svfLowPass;
    }
}

void prepareSvf (MultimodeFilter& f, double sampleRate)
{
    for (ChamberlinSvf* svf : { &f.stageA, &f.stageB })
    {
        svf->sampleRate = sampleRate;
        svf->saturate = false;
        svf->oversample = true;
        svf->sanitize = true;
    }
}

void resetSvf (MultimodeFilter& f) noexcept
{
    f.stageA.reset();
    f.stageB.reset();
}

void updateSvf (MultimodeFilter& f, int m, bool modeChanged, float cutoff, float resonance, float) noexcept
{
    // The two stages are independent records; stage A goes last so that its update ends the call.
    const int selector = svfSelectorForMode (m);
    if (m % 2 == 1)
    {
        f.stageB.selector = selector;
        f.stageB.setParameters (cutoff, 1.0f, 0.0f);
    }
    if (modeChanged)
        f.stageA.selector = selector;
    f.stageA.setParameters (cutoff, resonance, 0.0f);
}

float stepSvf (MultimodeFilter& f, int m, float x) noexcept
{
    float y = f.stageA.processSample (x);
    if (m % 2 == 1)
        y = f.stageB.processSample (y);
    return f.saturateOutput (y, f.saturatorMemory);
}

template <bool distinct>
bool stepSvfLanes (MultimodeFilter* const filters[4], int m, const float in[4], float out[4]) noexcept
{
    ChamberlinSvf* a[4] = { &filters[0]->stageA, &filters[1]->stageA, &filters[2]->stageA, &filters[3]->stageA };
    const bool cascade = m % 2 == 1;
    float y[4];
    if (cascade)
    {
        ChamberlinSvf* b[4] = { &filters[0]->stageB, &filters[1]->stageB, &filters[2]->stageB, &filters[3]->stageB };
        // Check every stage before stepping any, so a refusal leaves all state as it was.
        if (! svfLanesAccepted (b) || ! processSvfLanes (a, in, y))
            return false;
        processSvfLanes (b, y, y);
    }
    else if (! processSvfLanes (a, in, y))
    {
        return false;
    }
    int first[4];
    laneOwners<distinct> (filters, first);
    return saturateLanesInto<false, distinct> (filters, first, y, out);
}
} // namespace

const FilterModelRow svfModel { prepareSvf, resetSvf, updateSvf, stepSvf, stepSvfLanes<false>, stepSvfLanes<true>,
                                { filterplan::svfFits, filterplan::gatherSvfRows, filterplan::refreshSvfPlan,
                                  filterplan::moveSvfState } };
} // namespace kest
