// The Lush filter (the zero-delay SVF with saturated damping, and its 24 dB cascade of two): its four-lane kernel
// and twin, and its plan kernels, the shaped form picked where every lane's drive and saturation leave the
// damping's select to one side.

#include "dsp/filters/zero_delay_svf.h"

#include "dsp/filters/filter_model.h"

namespace kest
{
using namespace filterkernel;

namespace
{
template <class V>
bool zdfKernel (ZdfSvf* const s[4], const float in[4], float out[4]) noexcept
{
    for (int i = 0; i < 4; ++i)
    {
        if (s[i]->lush == 0 || s[i]->mode != s[0]->mode)
            return false;
        for (int j = 0; j < i; ++j)
            if (s[j] == s[i])
                return false;
    }
    ZdfValues<V> z { gather<V> (s, [] (const ZdfSvf& f) { return f.s1; }),
                     gather<V> (s, [] (const ZdfSvf& f) { return f.s2; }),
                     gather<V> (s, [] (const ZdfSvf& f) { return f.v; }), V (0.0f), V (0.0f) };
    const V g = gather<V> (s, [] (const ZdfSvf& f) { return f.g; });
    const V k = gather<V> (s, [] (const ZdfSvf& f) { return f.k; });
    const V d = gather<V> (s, [] (const ZdfSvf& f) { return f.inputDrive; });
    const V gain = gather<V> (s, [] (const ZdfSvf& f) { return f.inputGain; });
    const V mp = gather<V> (s, [] (const ZdfSvf& f) { return f.saturationPositive; });
    const V mn = gather<V> (s, [] (const ZdfSvf& f) { return f.saturationNegative; });
    const V prev = gather<V> (s, [] (const ZdfSvf& f) { return f.previousInput; });
    const V x = loadInputs<V> (in);

    lushPass<V> (z, gain * (prev + (x - prev) * V (0.5f)), g, k, d, mp, mn);
    lushPass<V> (z, gain * (prev + (x - prev) * V (1.0f)), g, k, d, mp, mn);

    float s1[4], s2[4], v[4];
    scatter (z.s1, s1);
    scatter (z.s2, s2);
    scatter (z.v, v);
    const int mode = s[0]->mode;
    float inputs[4] = { in[0], in[1], in[2], in[3] }; // in may alias out
    zdfOutput (z.low, z.v, z.high, mode).store (out);
    for (int i = 0; i < 4; ++i)
    {
        s[i]->s1 = s1[i];
        s[i]->s2 = s2[i];
        s[i]->v = v[i];
        s[i]->previousInput = inputs[i];
    }
    return true;
}
} // namespace

bool processZdfSvfLanes (ZdfSvf* const svfs[4], const float in[4], float out[4]) noexcept
{
    return zdfKernel<SimdLanes> (svfs, in, out);
}
bool processZdfSvfLanesLoop (ZdfSvf* const svfs[4], const float in[4], float out[4]) noexcept
{
    return zdfKernel<LoopLanes> (svfs, in, out);
}

void gatherZdfSvfLanes (ZdfSvf* const s[4], ZdfLanesCoefficients& c) noexcept
{
    const SimdLanes g = gather<SimdLanes> (s, [] (const ZdfSvf& f) { return f.g; });
    const SimdLanes k = gather<SimdLanes> (s, [] (const ZdfSvf& f) { return f.k; });
    const SimdLanes d = gather<SimdLanes> (s, [] (const ZdfSvf& f) { return f.inputDrive; });
    const SimdLanes mp = gather<SimdLanes> (s, [] (const ZdfSvf& f) { return f.saturationPositive; });
    const SimdLanes mn = gather<SimdLanes> (s, [] (const ZdfSvf& f) { return f.saturationNegative; });
    c.g = g.v;
    c.k = k.v;
    c.kg = (k * g).v;
    c.g2p1 = (g * g + SimdLanes (1.0f)).v;
    c.inputDrive = d.v;
    c.inputGain = gather<SimdLanes> (s, [] (const ZdfSvf& f) { return f.inputGain; }).v;
    c.positive = mp.v;
    c.negative = mn.v;
    // The comparisons of lushPass's selects.
    const SimdLanes limit (1.0e-4f);
    c.shaped = laneBits (greaterEqual (d, limit)) == 0xf && ! anyLane (lessThan (mp, limit) | lessThan (mn, limit));
}

// ---- Held in a plan ----------------------------------------------------------------------------------------------

namespace filterplan
{
namespace
{
// One Lush stage as processZdfSvfLanes steps it, on its rows s1, s2, v and previous input; z takes its values.
template <bool shaped>
inline void lushStage (const ZdfLanesCoefficients& c, simde__m128 rows[4], SimdLanes x, filterkernel::ZdfValues<SimdLanes>& z) noexcept
{
    const SimdLanes g (c.g), k (c.k), kg (c.kg), g2p1 (c.g2p1), d (c.inputDrive), gain (c.inputGain), mp (c.positive),
        mn (c.negative), prev (rows[3]);
    z = { rows[0], rows[1], rows[2], SimdLanes (0.0f), SimdLanes (0.0f) };
    filterkernel::lushPassWith<SimdLanes, shaped> (z, gain * (prev + (x - prev) * SimdLanes (0.5f)), g, k, kg, g2p1, d, mp, mn);
    filterkernel::lushPassWith<SimdLanes, shaped> (z, gain * (prev + (x - prev) * SimdLanes (1.0f)), g, k, kg, g2p1, d, mp, mn);
    rows[0] = z.s1.v;
    rows[1] = z.s2.v;
    rows[2] = z.v.v;
    rows[3] = x.v;
}

// The Lush path of filterLanes for four Lush filters of one mode (mode: the output the first stage's mode picks;
// cascade: the second stage follows, giving its low-pass), then the output gain and saturator.
template <int mode, bool cascade, bool shaped, bool bypassed>
simde__m128 plannedLush (FilterLanesPlan& plan, simde__m128 in) noexcept
{
    filterkernel::ZdfValues<SimdLanes> z;
    lushStage<shaped> (plan.lush[0], plan.state[0], in, z);
    SimdLanes y = filterkernel::zdfOutput (z.low, z.v, z.high, mode);
    if (cascade)
    {
        lushStage<shaped> (plan.lush[1], plan.state[1], y, z);
        y = z.low;
    }
    return plannedSaturation<bypassed> (plan, y * SimdLanes (MultimodeFilter::lushOutputGain));
}

template <int mode, bool cascade>
Kernel lushKernelWith (bool shaped, bool bypassed) noexcept
{
    if (shaped)
        return bypassed ? plannedLush<mode, cascade, true, true> : plannedLush<mode, cascade, true, false>;
    return bypassed ? plannedLush<mode, cascade, false, true> : plannedLush<mode, cascade, false, false>;
}

// The zero-delay SVF's output of a mode code, as one of the Lush codes 30 to 34.
int lushOutputCode (int mode) noexcept
{
    switch (mode)
    {
        case filterTptBp: case filterLushBp: return filterLushBp;
        case filterTptHp: case filterLushHp: return filterLushHp;
        case filterTptNotch: case filterLushNotch: return filterLushNotch;
        case filterTptPeak: case filterLushPeak: return filterLushPeak;
        default: return filterLushLp;
    }
}
} // namespace

Kernel lushKernelFor (int mode, bool cascade, bool shaped, bool bypassed) noexcept
{
    switch (cascade ? filterLushLp : lushOutputCode (mode))
    {
        case filterLushBp: return lushKernelWith<filterLushBp, false> (shaped, bypassed);
        case filterLushHp: return lushKernelWith<filterLushHp, false> (shaped, bypassed);
        case filterLushNotch: return lushKernelWith<filterLushNotch, false> (shaped, bypassed);
        case filterLushPeak: return lushKernelWith<filterLushPeak, false> (shaped, bypassed);
        default: return cascade ? lushKernelWith<filterLushLp, true> (shaped, bypassed) : lushKernelWith<filterLushLp, false> (shaped, bypassed);
    }
}

// Whether processZdfSvfLanes takes the four filters' Lush stages (and, with cascade, their second stages, whose
// output is the low-pass) as lushKernelFor's kernels step them.
bool lushLanesAccepted (MultimodeFilter* const filters[4], bool cascade) noexcept
{
    ZdfSvf* a[4];
    ZdfSvf* b[4];
    for (int i = 0; i < 4; ++i)
    {
        a[i] = &filters[i]->lush;
        b[i] = &filters[i]->lushSecond;
    }
    if (! zdfLanesAccepted (a))
        return false;
    return ! cascade || (lushOutputCode (a[0]->mode) == filterLushLp && zdfLanesAccepted (b) && lushOutputCode (b[0]->mode) == filterLushLp);
}

// ---- The Lush filter's row --------------------------------------------------------------------------------------

bool lushFits (const PlanCandidates& c, bool& cascade) noexcept
{
    if (! lushLanesAccepted (c.filters, c.mode == filterLushLp24))
        return false;
    cascade = c.mode == filterLushLp24;
    return true;
}

Kernel gatherLushRows (FilterLanesPlan& plan, MultimodeFilter* const filters[4]) noexcept
{
    ZdfSvf* stages[2][4];
    for (int i = 0; i < 4; ++i)
    {
        stages[0][i] = &filters[i]->lush;
        stages[1][i] = &filters[i]->lushSecond;
    }
    gatherZdfSvfLanes (stages[0], plan.lush[0]);
    if (plan.cascade)
        gatherZdfSvfLanes (stages[1], plan.lush[1]);
    gatherSaturation (plan, filters);
    const bool shaped = plan.lush[0].shaped && (! plan.cascade || plan.lush[1].shaped);
    return lushKernelFor (filters[0]->lush.mode, plan.cascade, shaped, plan.saturationBypassed);
}

// The stages' s1, s2, v and previous input (the second's where the mode cascades), and the saturator's memory.
void moveLushState (FilterLanesPlan& plan, HeldMove move) noexcept
{
    MultimodeFilter* const* f = plan.filters;
    moveHeldRows (plan, move, plan.cascade ? 2 : 1, [&] (int i, int r) { return r == 0 ? &f[i]->lush.s1 : &f[i]->lushSecond.s1; });
    moveSaturatorMemory<&MultimodeFilter::saturatorMemory> (plan, move);
}
} // namespace filterplan

// ---- The Lush model: its stage, and the second after it for the 24 dB code ------------------------------------

namespace
{
using namespace filtermodel;

void prepareLush (MultimodeFilter& f, double sampleRate)
{
    f.lush.sampleRate = f.lushSecond.sampleRate = sampleRate;
}

void resetLush (MultimodeFilter& f) noexcept
{
    f.lush.reset();
    f.lushSecond.reset();
}

void updateLush (MultimodeFilter& f, int m, bool, float cutoff, float resonance, float driveDb) noexcept
{
    // Its own output gain and saturation, in place of the drive gain's.
    f.outputGain = 1.0f;
    f.saturationAmount = 0.9f * clampFinite (driveDb / 24.0f, 0.0f, 1.0f);
    f.lush.setParameters (m, cutoff, resonance, driveDb);
    if (m == filterLushLp24)
        f.lushSecond.setParameters (filterLushLp, cutoff, 1.0f, 0.0f);
}

float stepLush (MultimodeFilter& f, int m, float x) noexcept
{
    float y = f.lush.processSample (x);
    if (m == filterLushLp24)
        y = f.lushSecond.processSample (y);
    return f.saturateOutput (y * MultimodeFilter::lushOutputGain, f.saturatorMemory);
}

template <bool distinct>
bool stepLushLanes (MultimodeFilter* const filters[4], int m, const float in[4], float out[4]) noexcept
{
    int first[4];
    laneOwners<distinct> (filters, first);
    ZdfSvf* a[4] = { &filters[0]->lush, &filters[1]->lush, &filters[2]->lush, &filters[3]->lush };
    ZdfSvf* b[4] = { &filters[0]->lushSecond, &filters[1]->lushSecond, &filters[2]->lushSecond, &filters[3]->lushSecond };
    float y[4];
    bool done = m != filterLushLp24 || zdfLanesAccepted (b);
    done = done && processZdfSvfLanes (a, in, y);
    if (done && m == filterLushLp24)
        processZdfSvfLanes (b, y, y);
    if (! done)
    {
        for (int i = 0; i < 4; ++i)
        {
            if (first[i] != i)
            {
                y[i] = y[first[i]];
                continue;
            }
            y[i] = a[i]->processSample (in[i]);
            if (m == filterLushLp24)
                y[i] = b[i]->processSample (y[i]);
        }
    }
    for (int i = 0; i < 4; ++i)
        y[i] = y[i] * MultimodeFilter::lushOutputGain;
    return saturateLanesInto<false, distinct> (filters, first, y, out);
}
} // namespace

const FilterModelRow lushModel { prepareLush, resetLush, updateLush, stepLush, stepLushLanes<false>, stepLushLanes<true>,
                                 { filterplan::lushFits, filterplan::gatherLushRows, filterplan::regatherPlannedRows,
                                   filterplan::moveLushState } };
} // namespace kest
