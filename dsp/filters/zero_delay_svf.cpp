// The zero-delay SVF's scalar step (both forms), and the plan kernels of its linear form (the TPT codes); the Lush
// form's kernels are in lush.cpp.

#include "dsp/filters/zero_delay_svf.h"

#include "dsp/filters/filter_model.h"

#include <cmath>

namespace kest
{
using namespace filterkernel;

// ---- ZdfSvf ----------------------------------------------------------------------------------------------------

void ZdfSvf::setParameters (int newMode, float cutoff, float resonance, float driveDb) noexcept
{
    mode = newMode;
    const float fcl = limitedCutoff (cutoff, sampleRate);
    float gain;
    if (lush != 0)
    {
        // Half-angle form: sin w / (1 + cos w) equals tan (w / 2), the same gain the linear branch
        // forms with tan, which is the trapezoidal gain for twice the sample rate (processSample
        // runs two passes per sample); fc = fs / 4 gives w = π/4 and g ≈ 0.414.
        const double w = pi * (double) fcl / sampleRate;
        gain = (float) (std::sin (w) / (1.0 + std::cos (w)));
    }
    else
    {
        gain = (float) std::tan (pi * (double) fcl / (2.0 * sampleRate));
    }
    // The gain is kept between 8 and a floor scaled by lowerLimitScale of the sample rate, which
    // bounds the 1 + g (g + k) denominator of every pass.
    g = clampFinite (gain, 1.0e-4f * lowerLimitScale ((float) sampleRate), 8.0f);
    // Damping is the reciprocal of the resonance, floored at 0.5, so k never exceeds 2: resonance
    // 0.5 gives k = 2, 0.707 gives k ≈ 1.41, and higher resonance gives less damping.
    k = 1.0f / clampFinite (resonance, 0.5f, 3.0e38f);

    if (lush != 0)
    {
        const float r = normalisedResonance (resonance);
        const float h = normalisedDrive (driveDb);
        // Dividing by 40 rather than 20 applies half the drive in dB as input gain: 12 dB gives
        // 10^0.3 ≈ 2.
        inputGain = std::pow (10.0f, clampFinite (driveDb, -240.0f, 240.0f) / 40.0f);
        // Drive and both damping saturation amounts grow linearly with the normalised drive, the
        // saturation amounts also with the normalised resonance; lushPassWith leaves a lane
        // unsaturated where an amount is below 1e-4.
        inputDrive = 2.15f * h + 1.1f;
        saturationPositive = 2.45f * h + 0.25f * r;
        saturationNegative = 1.85f * h + 0.18f * r;
    }
    else
    {
        inputGain = 1.0f;
        inputDrive = saturationPositive = saturationNegative = 0.0f;
    }
}

float ZdfSvf::processSample (float x) noexcept
{
    float low = 0.0f, high = 0.0f;
    if (lush != 0)
    {
        ZdfValues<float> z { s1, s2, v, 0.0f, 0.0f };
        const float prev = previousInput;
        // Two passes per sample, the input linearly interpolated: first the midpoint of the
        // previous and current input, then the current one. With prev 0 and x 1 the passes see 0.5
        // and 1.0, each times the input gain.
        lushPass<float> (z, inputGain * (prev + (x - prev) * 0.5f), g, k, inputDrive, saturationPositive, saturationNegative);
        lushPass<float> (z, inputGain * (prev + (x - prev) * 1.0f), g, k, inputDrive, saturationPositive, saturationNegative);
        s1 = z.s1;
        s2 = z.s2;
        v = z.v;
        low = z.low;
        high = z.high;
    }
    else
    {
        for (int pass = 0; pass < 2; ++pass)
        {
            // Solves the trapezoidal loop for the band-pass value in closed form; s1 and s2 are
            // the two integrators' states.
            v = (s1 + g * (x - s2)) / (1.0f + g * (g + k));
            low = s2 + g * v;
            high = x - k * v - low;
            // Trapezoidal state update, 2·output − old state, limited at 32 so a runaway state
            // stays bounded.
            s1 = clampSymmetric (2.0f * v - s1, 32.0f);
            s2 = clampSymmetric (2.0f * low - s2, 32.0f);
        }
    }
    // Recorded in both forms, as the plan kernel's row 3 is, so the Lush interpolation always
    // starts from the last input.
    previousInput = x;
    return zdfOutput (low, v, high, mode);
}

void ZdfSvf::reset() noexcept
{
    s1 = s2 = v = previousInput = 0.0f;
}

// ---- Held in a plan ----------------------------------------------------------------------------------------------

namespace filterplan
{
// moveTptState reaches all four from the address of s1, and the kernel keeps them as rows 0 to 3
// in this order.
static_assert (offsetof (ZdfSvf, s2) == offsetof (ZdfSvf, s1) + sizeof (float)
               && offsetof (ZdfSvf, v) == offsetof (ZdfSvf, s1) + 2 * sizeof (float)
               && offsetof (ZdfSvf, previousInput) == offsetof (ZdfSvf, s1) + 3 * sizeof (float),
               "the zero-delay SVF's state is four floats in a row");

namespace
{
// The linear zero-delay SVF (the TPT codes) of one mode, two passes per sample as ZdfSvf::processSample takes
// them, then the output saturator; s1, s2, v and the previous input are held in the plan's first rows.
template <int mode, bool bypassed>
simde__m128 plannedTpt (FilterLanesPlan& plan, simde__m128 in) noexcept
{
    simde__m128* const rows = plan.state[0];
    const SimdLanes x (in), g (plan.tptG), k (plan.tptK), one (1.0f), two (2.0f);
    SimdLanes s1 (rows[0]), s2 (rows[1]), v (rows[2]), low (0.0f), high (0.0f);
    for (int pass = 0; pass < 2; ++pass)
    {
        v = (s1 + g * (x - s2)) / (one + g * (g + k));
        low = s2 + g * v;
        high = x - k * v - low;
        s1 = filterkernel::clampSymmetric (two * v - s1, 32.0f);
        s2 = filterkernel::clampSymmetric (two * low - s2, 32.0f);
    }
    rows[0] = s1.v;
    rows[1] = s2.v;
    rows[2] = v.v;
    rows[3] = in;
    // The saturator follows the filter, as stepTpt applies saturateOutput after processSample.
    return plannedSaturation<bypassed> (plan, filterkernel::zdfOutput (low, v, high, mode));
}

template <int mode>
Kernel tptKernelWith (bool bypassed) noexcept
{
    // The bypass choice is made once per gather, so the per-sample kernel carries no branch for
    // it.
    return bypassed ? plannedTpt<mode, true> : plannedTpt<mode, false>;
}
} // namespace

Kernel tptKernelFor (int mode, bool bypassed) noexcept
{
    switch (mode)
    {
        case filterTptBp: return tptKernelWith<filterTptBp> (bypassed);
        case filterTptHp: return tptKernelWith<filterTptHp> (bypassed);
        case filterTptNotch: return tptKernelWith<filterTptNotch> (bypassed);
        case filterTptPeak: return tptKernelWith<filterTptPeak> (bypassed);
        default: return tptKernelWith<filterTptLp> (bypassed);
    }
}

// Four linear zero-delay SVFs of one TPT mode: that mode, else -1.
int tptLanesMode (MultimodeFilter* const filters[4]) noexcept
{
    // Every lane must match the first lane's mode and be linear; a Lush filter, mixed modes, or a
    // mode filterModelOf does not give to the linear SVF all yield -1.
    const int mode = filters[0]->tpt.mode;
    for (int i = 0; i < 4; ++i)
        if (filters[i]->tpt.mode != mode || filters[i]->tpt.lush != 0)
            return -1;
    return filterModelOf (mode) == FilterModel::linearZeroDelaySvf ? mode : -1;
}

// ---- The linear zero-delay SVF's row ----------------------------------------------------------------------------

bool tptFits (const PlanCandidates& c, bool&) noexcept
{
    return tptLanesMode (c.filters) == c.mode;
}

Kernel gatherTptRows (FilterLanesPlan& plan, MultimodeFilter* const filters[4]) noexcept
{
    plan.tptG = KEST_FIELD_LANES (filters, tpt.g);
    plan.tptK = KEST_FIELD_LANES (filters, tpt.k);
    // The saturation is gathered before the kernel is chosen from plan.mode and
    // plan.saturationBypassed.
    gatherSaturation (plan, filters);
    return tptKernelFor (plan.mode, plan.saturationBypassed);
}

// The filters' s1, s2, v and previous input, and the saturator's memory.
void moveTptState (FilterLanesPlan& plan, HeldMove move) noexcept
{
    moveHeldRows (plan, move, 1, [&] (int i, int) { return &plan.filters[i]->tpt.s1; });
    moveSaturatorMemory<&MultimodeFilter::saturatorMemory> (plan, move);
}
} // namespace filterplan

// ---- The TPT model: the linear zero-delay SVF -----------------------------------------------------------------

namespace
{
void prepareTpt (MultimodeFilter& f, double sampleRate)
{
    // Only the rate is stored; g keeps its old value until updateTpt calls setParameters again.
    f.tpt.sampleRate = sampleRate;
}

void resetTpt (MultimodeFilter& f) noexcept
{
    f.tpt.reset();
}

void updateTpt (MultimodeFilter& f, int m, bool, float cutoff, float resonance, float) noexcept
{
    // The bool and the drive argument go unused; setParameters gets drive 0 and leaves the lush
    // flag as it is.
    f.tpt.setParameters (m, cutoff, resonance, 0.0f);
}

float stepTpt (MultimodeFilter& f, int, float x) noexcept
{
    return f.saturateOutput (f.tpt.processSample (x), f.saturatorMemory);
}
} // namespace

const FilterModelRow linearZeroDelaySvfModel { prepareTpt, resetTpt, updateTpt, stepTpt, filtermodel::stepEachFilter<false>,
                                               filtermodel::stepEachFilter<true>,
                                               { filterplan::tptFits, filterplan::gatherTptRows,
                                                 filterplan::regatherPlannedRows, filterplan::moveTptState } };
} // namespace kest
