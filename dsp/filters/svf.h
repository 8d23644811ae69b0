#pragma once

// The two-integrator state-variable filter: the SVF modes (their 24 dB slope a cascade of two), and the stages the
// formant filter and the diode high-pass are built of. This header: its record, its per-sample arithmetic over the
// lane type and its four-lane kernels; svf.cpp: its scalar step, the kernels' entry points and its plan kernels.

#include "dsp/filters/common.h"
#include "dsp/inlining.h"

namespace kest
{
enum SvfOutput : int
{
    svfLowPass = 0,
    svfBandPass = 1,
    svfHighPass = 2,
    svfNotch = 3,
    svfPeak = 4
};

// Two-integrator state-variable stage; normally run as two half-rate steps per sample.
struct ChamberlinSvf
{
    double sampleRate = 44100.0;
    float cutoffHz = 1000.0f;
    float resonance = 1.0f;
    float f2 = 0.0f; // coefficient of the oversampled step: the half-rate step's, or where quarterSteps the quarter-rate one's
    // 1 where the cutoff is too near the rate for the half-step pair (see setParameters): the oversampled path then
    // runs the pair twice per sample, at the quarter-rate coefficient; else 0. (A float, in the row of coefficients
    // the four-lane kernels load together.)
    float quarterSteps = 0.0f;
    float damping = 1.0f;
    float cubicAmount = 0.0f;
    bool saturate = false;
    bool oversample = false;
    bool sanitize = false;
    float low = 0.0f, high = 0.0f, band = 0.0f, notch = 0.0f;
    int selector = svfLowPass;
    float f1 = 0.0f; // coefficient of the single-rate step: formed by that step when it first runs after setParameters
    float singleRateAngle = 0.0f; // pi cutoff / rate, from which the single-rate step forms f1 when f1Pending
    bool f1Pending = false;

    void setParameters (float cutoffHz, float resonance, float cubicAmount) noexcept;
    float processSample (float x) noexcept;
    void reset() noexcept;
};

// Whether four stages can run as lanes: all oversampled, with one selector, saturate and sanitize flag.
inline bool svfLanesAccepted (ChamberlinSvf* const svfs[4]) noexcept
{
    for (int i = 0; i < 4; ++i)
        if (! svfs[i]->oversample || svfs[i]->selector != svfs[0]->selector || svfs[i]->saturate != svfs[0]->saturate
            || svfs[i]->sanitize != svfs[0]->sanitize)
            return false;
    return true;
}

// Two-half-step path of ChamberlinSvf; needs oversample on and one selector, saturate and sanitize flag for all.
// The saturating tanh runs on its argument clamped to +-4 (giving +-172/171 beyond).
bool processSvfLanes (ChamberlinSvf* const svfs[4], const float in[4], float out[4]) noexcept;
bool processSvfLanesLoop (ChamberlinSvf* const svfs[4], const float in[4], float out[4]) noexcept;
// The same for lanes already found acceptable (oversample on, one selector, saturate and sanitize flag), as a
// caller that steps them sample after sample knows them to be while their settings stay put: their coefficients
// gathered once (they hold until setParameters runs on any of the four) and their state rows (low, high, band,
// notch) held by the caller, taken from and given back to the records with takeLaneRows / giveLaneRows.
struct SvfLanesCoefficients
{
    simde__m128 rows[4]; // f2, quarter steps, damping, cubic amount
    int selector;
    bool cubic, saturate, sanitize;
    bool anyQuarterSteps;
};
void gatherSvfLanes (ChamberlinSvf* const svfs[4], SvfLanesCoefficients& coefficients) noexcept;
void processAcceptedSvfLanes (const SvfLanesCoefficients& coefficients, simde__m128 state[4], const float in[4],
                              float out[4]) noexcept;
} // namespace kest

namespace kest::filterkernel
{
// ---- Two-integrator SVF: two half-rate steps -----------------------------------------------------------------
template <class V>
struct SvfValues
{
    V low, high, band, notch;
};

// low, high: the state limits -32 and 32 (a caller stepping sample after sample may keep them in memory of its own,
// which spares forming the constants on every call). The half steps read only low and band of the state (the
// quarter steps of svfSteps high too); with rawHighNotch, high and notch are left unsanitized for a caller that
// sanitizes them (cleanState) when it needs them.
template <class V, bool saturate, bool sanitize, bool cubic, bool rawHighNotch = false>
inline void svfHalfSteps (SvfValues<V>& s, V x, V f, V q, V k, V low = V (-32.0f), V high = V (32.0f)) noexcept
{
    auto clean = [low, high] (V v) noexcept { return cleanState (v, low, high); };
    auto shaped = [] (V b) noexcept { return saturate ? saturatingTanh (b) : b; };
    V low1 = f * s.band + s.low;
    V band1 = f * (x - q * shaped (s.band) - low1) + s.band;
    if (cubic)
        band1 = band1 - k * (s.band * s.band * s.band);
    if (sanitize)
    {
        low1 = clean (low1);
        band1 = clean (band1);
    }
    V notch = x - q * shaped (band1);
    V low2 = f * band1 + low1;
    V high2 = notch - low2;
    V band2 = f * high2 + band1;
    if (cubic)
        band2 = band2 - k * (band1 * band1 * band1);
    if (sanitize)
    {
        low2 = clean (low2);
        band2 = clean (band2);
        if (! rawHighNotch)
        {
            high2 = clean (high2);
            notch = clean (notch);
        }
    }
    s.low = low2;
    s.high = high2;
    s.band = band2;
    s.notch = notch;
}

// One sample of the oversampled path: the half-step pair, run once more in the lanes that take quarter steps
// (quarter: those lanes' mask; anyQuarter: whether there are any). The pair runs in every lane and each lane keeps
// its own result, so a lane gives the same bits whatever its neighbours run.
// The state is kept as the half-step pair keeps it, so that a stage whose cutoff crosses the bound where it starts
// or stops taking quarter steps carries its state on. In both forms the band state runs half a step ahead of the
// low state: a quarter of a sample for the half-step pair, an eighth for the quarter steps. So the quarter steps
// take the band state an eighth of a sample back first (half a quarter step along its slope, f x high) and forward
// again after: a change of variables their response does not see. (Taken over as it stands, the state put a
// resonant stage off by up to two fifths of its input's level at the crossing.) high is read as the records keep
// it, sanitized where the stage sanitizes, so held rows left unsanitized give the same bits. The band state so
// kept may pass the state limits by up to f x 16 (finite where the stage sanitizes): the steps limit what they
// make of it.
// Returns the band state the sample's output reads: the quarter steps' own where they ran.
template <class V, bool saturate, bool sanitize, bool cubic, bool rawHighNotch = false, class M>
inline V svfSteps (SvfValues<V>& s, V x, V f, V q, V k, M quarter, bool anyQuarter, V low = V (-32.0f),
                   V high = V (32.0f)) noexcept
{
    if (! anyQuarter)
    {
        svfHalfSteps<V, saturate, sanitize, cubic, rawHighNotch> (s, x, f, q, k, low, high);
        return s.band;
    }
    static_assert (! rawHighNotch, "the band state is taken forward along a sanitized high");
    const V eighth = f * V (0.5f);
    SvfValues<V> again = s;
    again.band = select (quarter, s.band - eighth * (sanitize ? cleanState (s.high, low, high) : s.high), s.band);
    svfHalfSteps<V, saturate, sanitize, cubic, rawHighNotch> (again, x, f, q, k, low, high);
    const SvfValues<V> once = again;
    svfHalfSteps<V, saturate, sanitize, cubic, rawHighNotch> (again, x, f, q, k, low, high);
    s.low = select (quarter, again.low, once.low);
    s.high = select (quarter, again.high, once.high);
    s.band = select (quarter, again.band + eighth * again.high, once.band);
    s.notch = select (quarter, again.notch, once.notch);
    return select (quarter, again.band, once.band);
}

// The lanes of a quarter-steps row (1 where the stage takes quarter steps), and whether there are any.
template <class V>
inline auto quarterStepLanes (V row) noexcept
{
    return greaterEqual (row, V (0.5f));
}
inline bool anyQuarterStepLane (SimdLanes row) noexcept { return anyLane (quarterStepLanes (row)); }
inline bool anyQuarterStepLane (LoopLanes row) noexcept
{
    const LoopMask m = quarterStepLanes (row);
    return m.m[0] || m.m[1] || m.m[2] || m.m[3];
}

template <class V>
inline V svfOutput (const SvfValues<V>& s, int selector) noexcept
{
    switch (selector)
    {
        case 1: return s.band;
        case 2: return s.high;
        case 3: return s.notch;
        case 4: return s.low - s.high;
        default: return s.low;
    }
}

// ---- Four lanes ------------------------------------------------------------------------------------------------
// The four state values and the four coefficients each sit together in the record, so they move as one row.
static_assert (offsetof (ChamberlinSvf, high) == offsetof (ChamberlinSvf, low) + sizeof (float)
               && offsetof (ChamberlinSvf, band) == offsetof (ChamberlinSvf, low) + 2 * sizeof (float)
               && offsetof (ChamberlinSvf, notch) == offsetof (ChamberlinSvf, low) + 3 * sizeof (float));
static_assert (offsetof (ChamberlinSvf, quarterSteps) == offsetof (ChamberlinSvf, f2) + sizeof (float)
               && offsetof (ChamberlinSvf, damping) == offsetof (ChamberlinSvf, f2) + 2 * sizeof (float)
               && offsetof (ChamberlinSvf, cubicAmount) == offsetof (ChamberlinSvf, f2) + 3 * sizeof (float));

inline bool anyCubic (ChamberlinSvf* const s[4]) noexcept
{
    return s[0]->cubicAmount != 0.0f || s[1]->cubicAmount != 0.0f || s[2]->cubicAmount != 0.0f || s[3]->cubicAmount != 0.0f;
}

// One sample on the state rows (low, high, band, notch) wherever they are held; f, q, k: the rows f2, damping and
// cubic amount of the four records, cubic: anyCubic of them; quarterRow: their quarter-steps row, anyQuarter:
// whether any lane takes quarter steps.
template <class V, bool saturate, bool sanitize>
inline void svfStep (SvfValues<V>& st, V f, V q, V k, bool cubic, V quarterRow, bool anyQuarter, int selector,
                     const float in[4], float out[4]) noexcept
{
    const V x = loadInputs<V> (in);
    const auto quarter = quarterStepLanes (quarterRow);
    const V band = cubic ? svfSteps<V, saturate, sanitize, true> (st, x, f, q, k, quarter, anyQuarter)
                         : svfSteps<V, saturate, sanitize, false> (st, x, f, q, k, quarter, anyQuarter);
    svfOutput (SvfValues<V> { st.low, st.high, band, st.notch }, selector).store (out);
}

// (in line in its callers, as the kernels were tuned with)
template <class V, bool saturate, bool sanitize>
KEST_ALWAYS_INLINE void svfLanesWith (ChamberlinSvf* const s[4], V f, V quarterRow, V q, V k, bool cubic, const float in[4],
                                      float out[4]) noexcept
{
    float* const stateRows[4] = { &s[0]->low, &s[1]->low, &s[2]->low, &s[3]->low };
    V state[4]; // low, high, band, notch
    loadFields (stateRows, state);
    SvfValues<V> st { state[0], state[1], state[2], state[3] };
    svfStep<V, saturate, sanitize> (st, f, q, k, cubic, quarterRow, anyQuarterStepLane (quarterRow), s[0]->selector, in, out);
    const V result[4] = { st.low, st.high, st.band, st.notch };
    storeFields (stateRows, result);
}

template <class V>
void svfCoefficients (ChamberlinSvf* const s[4], V (&coefficients)[4]) noexcept
{
    const float* const coefficientRows[4] = { &s[0]->f2, &s[1]->f2, &s[2]->f2, &s[3]->f2 };
    loadFields (coefficientRows, coefficients);
}

template <class V>
KEST_ALWAYS_INLINE void svfKernelWith (ChamberlinSvf* const s[4], V f, V quarterRow, V q, V k, bool cubic, const float in[4],
                                       float out[4]) noexcept
{
    if (s[0]->saturate)
        s[0]->sanitize ? svfLanesWith<V, true, true> (s, f, quarterRow, q, k, cubic, in, out)
                       : svfLanesWith<V, true, false> (s, f, quarterRow, q, k, cubic, in, out);
    else
        s[0]->sanitize ? svfLanesWith<V, false, true> (s, f, quarterRow, q, k, cubic, in, out)
                       : svfLanesWith<V, false, false> (s, f, quarterRow, q, k, cubic, in, out);
}

template <class V>
void svfKernelUnchecked (ChamberlinSvf* const s[4], const float in[4], float out[4]) noexcept
{
    V coefficients[4];
    svfCoefficients (s, coefficients);
    svfKernelWith (s, coefficients[0], coefficients[1], coefficients[2], coefficients[3], anyCubic (s), in, out);
}

template <class V>
bool svfKernel (ChamberlinSvf* const s[4], const float in[4], float out[4]) noexcept
{
    if (! svfLanesAccepted (s))
        return false;
    svfKernelUnchecked<V> (s, in, out);
    return true;
}
} // namespace kest::filterkernel
