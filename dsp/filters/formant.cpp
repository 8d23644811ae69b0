// The formant filter (Formant Male and Female): three band-pass SVF stages tuned between a vowel table's rows by the
// cutoff, their sum by the band gains through a soft clip. This file: its tuning, its plan kernels, and its row (its
// scalar and four-lane steps).

#include "dsp/filter.h"

#include "dsp/filters/filter_model.h"

#include <algorithm>
#include <cmath>

namespace kest
{
namespace
{
struct VowelRow
{
    float f[3];
    float gain[3];
};

constexpr VowelRow maleVowels[8] = {
    { { 270.0f, 2290.0f, 3010.0f }, { 1.0f, 0.630957f, 0.125893f } },
    { { 390.0f, 1990.0f, 2550.0f }, { 1.0f, 0.630957f, 0.125893f } },
    { { 530.0f, 1840.0f, 2480.0f }, { 1.0f, 0.562341f, 0.223872f } },
    { { 660.0f, 1720.0f, 2410.0f }, { 1.0f, 0.562341f, 0.223872f } },
    { { 730.0f, 1090.0f, 2440.0f }, { 1.0f, 0.354813f, 0.063096f } },
    { { 570.0f, 840.0f, 2410.0f }, { 1.0f, 0.316228f, 0.050119f } },
    { { 440.0f, 1020.0f, 2240.0f }, { 1.0f, 0.251189f, 0.079433f } },
    { { 300.0f, 870.0f, 2240.0f }, { 1.0f, 0.251189f, 0.079433f } },
};

constexpr VowelRow femaleVowels[8] = {
    { { 310.0f, 2790.0f, 3310.0f }, { 1.0f, 0.794328f, 0.158489f } },
    { { 430.0f, 2480.0f, 3070.0f }, { 1.0f, 0.794328f, 0.158489f } },
    { { 610.0f, 2330.0f, 2990.0f }, { 1.0f, 0.630957f, 0.251189f } },
    { { 860.0f, 2050.0f, 2850.0f }, { 1.0f, 0.630957f, 0.251189f } },
    { { 850.0f, 1220.0f, 2810.0f }, { 1.0f, 0.446684f, 0.079433f } },
    { { 590.0f, 920.0f, 2710.0f }, { 1.0f, 0.354813f, 0.056234f } },
    { { 470.0f, 1160.0f, 2670.0f }, { 1.0f, 0.316228f, 0.1f } },
    { { 370.0f, 950.0f, 2670.0f }, { 1.0f, 0.281838f, 0.1f } },
};
} // namespace

void MultimodeFilter::setFormant (bool female, float cutoff, float resonance) noexcept
{
    const VowelRow* table = female ? femaleVowels : maleVowels;
    const float c = std::log (cutoff / 20.0f) / std::log (1000.0f);
    int row = 0;
    float fraction = 0.0f;
    if (c >= 0.0f) // false for NaN too: row 0
    {
        const float e = 7.0f * std::min (c, 1.0f);
        row = std::min ((int) e, 6);
        if (row < 0) row = 0;
        fraction = e - (float) row;
    }
    const float r = clampFinite ((resonance - 0.1f) / 9.9f, 0.0f, 1.0f);
    for (int b = 0; b < 3; ++b)
    {
        const VowelRow& lo = table[row];
        const VowelRow& hi = table[row + 1];
        const float centre = lo.f[b] + (hi.f[b] - lo.f[b]) * fraction;
        const float gain = lo.gain[b] + (hi.gain[b] - lo.gain[b]) * fraction;
        const float base = b == 1 ? 14.0f * r + 4.0f : 6.0f * r + 1.5f;
        formantBands[b].setParameters (centre, base * (0.35f * gain + 0.65f), 0.0f);
        formantGains[b] = gain;
    }
    formantSoftClip = 0.16f + 0.2f * r;
    formantOutputGain = 0.82f - 0.16f * r;
}

// ---- Held in a plan ----------------------------------------------------------------------------------------------

namespace filterplan
{
namespace
{
// The formant path of filterLanes: three band-pass stages on the input, their sum by the band gains through the
// soft clip, then the formant filter's own output saturator. usual: every band saturates and sanitizes without the
// cubic term, its output the band-pass (held high and notch rows unsanitized, as plannedSvf keeps them).
template <bool usual, bool bypassed>
simde__m128 plannedFormant (FilterLanesPlan& plan, simde__m128 in) noexcept
{
    SimdLanes bands[3];
    if (usual)
    {
        const SimdLanes x (in), low (plan.limits[0]), high (plan.limits[1]);
        for (int b = 0; b < 3; ++b)
        {
            simde__m128* state = plan.state[b];
            const SvfLanesCoefficients& c = plan.svf[b];
            filterkernel::SvfValues<SimdLanes> st { state[0], state[1], state[2], state[3] };
            filterkernel::svfHalfSteps<SimdLanes, true, true, false, true> (st, x, c.rows[0], c.rows[2], c.rows[3], low, high);
            state[0] = st.low.v;
            state[1] = st.high.v;
            state[2] = st.band.v;
            state[3] = st.notch.v;
            bands[b] = st.band;
        }
    }
    else
    {
        alignas (16) float x[4], y[4];
        SimdLanes (in).storeAligned (x);
        for (int b = 0; b < 3; ++b)
        {
            processAcceptedSvfLanes (plan.svf[b], plan.state[b], x, y);
            bands[b] = SimdLanes::load (y);
        }
    }
    const simde__m128* k = plan.formant;
    const SimdLanes y = SimdLanes (k[0]) * bands[0] + SimdLanes (k[1]) * bands[1] + SimdLanes (k[2]) * bands[2];
    return plannedSaturation<bypassed> (plan, y * SimdLanes (k[3]) / (absOf (y) * SimdLanes (k[4]) + SimdLanes (1.0f)));
}
} // namespace

// The held band rows as the records keep them (sanitizeHeldSvfRows for the three bands).
void sanitizeHeldFormantRows (FilterLanesPlan& plan) noexcept
{
    const SimdLanes low (plan.limits[0]), high (plan.limits[1]);
    for (int b = 0; b < 3; ++b)
        if (plan.svf[b].sanitize)
            for (int row : { 1, 3 })
                plan.state[b][row] = filterkernel::cleanState (SimdLanes (plan.state[b][row]), low, high).v;
}

// The three bands gathered, and the kernel for them.
Kernel planFormant (FilterLanesPlan& plan, MultimodeFilter* const filters[4]) noexcept
{
    bool usual = true;
    for (int b = 0; b < 3; ++b)
    {
        ChamberlinSvf* const bands[4] { &filters[0]->formantBands[b], &filters[1]->formantBands[b], &filters[2]->formantBands[b],
                                        &filters[3]->formantBands[b] };
        SvfLanesCoefficients& c = plan.svf[b];
        const bool sanitized = c.sanitize;
        gatherSvfLanes (bands, c);
        // Held rows left unsanitized stay valid only while their band sanitizes: settle them if that ends.
        if (plan.stateHeld && sanitized && ! c.sanitize)
        {
            const SimdLanes low (plan.limits[0]), high (plan.limits[1]);
            for (int row : { 1, 3 })
                plan.state[b][row] = filterkernel::cleanState (SimdLanes (plan.state[b][row]), low, high).v;
        }
        usual = usual && c.saturate && c.sanitize && ! c.cubic && ! c.anyQuarterSteps && c.selector == svfBandPass;
    }
    static_assert (offsetof (MultimodeFilter, formantOutputGain) == offsetof (MultimodeFilter, formantGains) + 3 * sizeof (float),
                   "the formant gains and output gain are four floats in a row");
    float* const gainRows[4] { filters[0]->formantGains, filters[1]->formantGains, filters[2]->formantGains, filters[3]->formantGains };
    takeLaneRows (gainRows, plan.formant);
    plan.formant[4] = KEST_FIELD_LANES (filters, formantSoftClip);
    gatherSaturation (plan, filters);
    if (usual)
        return plan.saturationBypassed ? plannedFormant<true, true> : plannedFormant<true, false>;
    return plan.saturationBypassed ? plannedFormant<false, true> : plannedFormant<false, false>;
}

// Whether the four filters' bands are taken by the SVF kernel (each band one selector, saturate and sanitize flag,
// all oversampled), as the formant path of filterLanes asks.
bool formantLanesAccepted (MultimodeFilter* const filters[4]) noexcept
{
    for (int b = 0; b < 3; ++b)
    {
        ChamberlinSvf* const bands[4] { &filters[0]->formantBands[b], &filters[1]->formantBands[b], &filters[2]->formantBands[b],
                                        &filters[3]->formantBands[b] };
        if (! svfLanesAccepted (bands))
            return false;
    }
    return true;
}

// ---- The formant filter's row -----------------------------------------------------------------------------------

bool formantFits (const PlanCandidates& c, bool&) noexcept
{
    return formantLanesAccepted (c.filters);
}

// The three bands' low, high, band and notch, and the formant filter's own saturator memory; given back sanitized as
// the records keep them.
void moveFormantState (FilterLanesPlan& plan, HeldMove move) noexcept
{
    if (move == HeldMove::giveBack)
        sanitizeHeldFormantRows (plan);
    moveHeldRows (plan, move, 3, [&] (int i, int b) { return &plan.filters[i]->formantBands[b].low; });
    moveSaturatorMemory<&MultimodeFilter::formantSaturatorMemory> (plan, move);
}
} // namespace filterplan

// ---- The formant model ----------------------------------------------------------------------------------------

namespace
{
using namespace filtermodel;

float formantSum (MultimodeFilter& f, const float bands[3]) noexcept
{
    float y = f.formantGains[0] * bands[0] + f.formantGains[1] * bands[1] + f.formantGains[2] * bands[2];
    return y * f.formantOutputGain / (std::fabs (y) * f.formantSoftClip + 1.0f);
}

void prepareFormant (MultimodeFilter& f, double sampleRate)
{
    for (ChamberlinSvf& band : f.formantBands)
    {
        band.sampleRate = sampleRate;
        band.saturate = true;
        band.oversample = true;
        band.sanitize = true;
        band.selector = svfBandPass;
    }
}

void resetFormant (MultimodeFilter& f) noexcept
{
    for (ChamberlinSvf& band : f.formantBands)
        band.reset();
    f.formantSaturatorMemory = 0.0f;
}

void updateFormant (MultimodeFilter& f, int m, bool, float cutoff, float resonance, float) noexcept
{
    f.setFormant (m == filterFormantFemale, cutoff, resonance);
}

float stepFormant (MultimodeFilter& f, int, float x) noexcept
{
    const float bands[3] = { f.formantBands[0].processSample (x), f.formantBands[1].processSample (x),
                             f.formantBands[2].processSample (x) };
    return f.saturateOutput (formantSum (f, bands), f.formantSaturatorMemory);
}

template <bool distinct>
bool stepFormantLanes (MultimodeFilter* const filters[4], int, const float in[4], float out[4]) noexcept
{
    ChamberlinSvf* bands[3][4];
    for (int b = 0; b < 3; ++b)
    {
        for (int i = 0; i < 4; ++i)
            bands[b][i] = &filters[i]->formantBands[b];
        if (! svfLanesAccepted (bands[b]))
            return false;
    }
    float bandOut[3][4];
    for (int b = 0; b < 3; ++b)
        processSvfLanes (bands[b], in, bandOut[b]);
    int first[4];
    laneOwners<distinct> (filters, first);
    float y[4];
    for (int i = 0; i < 4; ++i)
    {
        const float v[3] = { bandOut[0][i], bandOut[1][i], bandOut[2][i] };
        y[i] = formantSum (*filters[i], v);
    }
    return saturateLanesInto<true, distinct> (filters, first, y, out);
}
} // namespace

const FilterModelRow formantModel { prepareFormant, resetFormant, updateFormant, stepFormant, stepFormantLanes<false>,
                                    stepFormantLanes<true>,
                                    { filterplan::formantFits, filterplan::planFormant, filterplan::regatherPlannedRows,
                                      filterplan::moveFormantState } };
} // namespace kest
