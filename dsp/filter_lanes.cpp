/*
 * Runs four filter records of one engine together, one sample per call, each record in its own
 * lane. Each entry point first checks that the four records agree on what picks a code path
 * (oversampling, selector, saturate, sanitize, lush, mode). If they don't, it returns false before
 * writing anything, so the caller can still run the records one by one. Otherwise it moves state
 * and coefficients from the records into lanes, steps them with the shared kernels and writes the
 * state back; SimdLanes and LoopLanes give twin entry points built from the same text. The gather
 * functions build coefficient sets once for callers that keep the state in lanes themselves
 * between samples.
 */
#include "dsp/filter_lanes.h"

#include "dsp/filter_kernels.h"

#include <cstddef>

namespace kest
{
using namespace filterkernel;

namespace
{
// Gathers one field of four records into lanes and scatters it back.
template <class V, class R, class F>
V gather (R* const r[4], F field) noexcept
{
    // Lane i takes the field of record r[i], so lane order is record order.
    return V::set (field (*r[0]), field (*r[1]), field (*r[2]), field (*r[3]));
}

template <class V>
void scatter (V value, float (&dest)[4]) noexcept
{
    // Lane i goes to dest[i].
    value.store (dest);
}

// Callers fill the inputs lane by lane; scalar loads take those stores straight from the store buffer, where
// one 16-byte load would wait for them to reach the cache.
template <class V>
V loadInputs (const float in[4]) noexcept
{
    return V::set (in[0], in[1], in[2], in[3]);
}

// ---- Two-integrator SVF -------------------------------------------------------------------------------------

bool svfAccepted (ChamberlinSvf* const s[4]) noexcept
{
    // The kernel runs only the two half-rate steps with f2 and never the single-rate f1 step, so
    // every record must be oversampled. Selector, saturate and sanitize must match record 0's
    // because they choose one template and one output for all lanes; cutoff and resonance may
    // differ per lane.
    for (int i = 0; i < 4; ++i)
        if (! s[i]->oversample || s[i]->selector != s[0]->selector || s[i]->saturate != s[0]->saturate
            || s[i]->sanitize != s[0]->sanitize)
            return false;
    return true;
}

// The four state values and the four coefficients each sit together in the record, so they move as one row.
static_assert (offsetof (ChamberlinSvf, high) == offsetof (ChamberlinSvf, low) + sizeof (float)
               && offsetof (ChamberlinSvf, band) == offsetof (ChamberlinSvf, low) + 2 * sizeof (float)
               && offsetof (ChamberlinSvf, notch) == offsetof (ChamberlinSvf, low) + 3 * sizeof (float));
// svfKernelUnchecked reads this row as f2, f1, damping, cubic amount and uses only the first,
// third and fourth.
static_assert (offsetof (ChamberlinSvf, f1) == offsetof (ChamberlinSvf, f2) + sizeof (float)
               && offsetof (ChamberlinSvf, damping) == offsetof (ChamberlinSvf, f2) + 2 * sizeof (float)
               && offsetof (ChamberlinSvf, cubicAmount) == offsetof (ChamberlinSvf, f2) + 3 * sizeof (float));

bool anyCubic (ChamberlinSvf* const s[4]) noexcept
{
    // One cubic record turns on the cubic term for all four lanes; lanes whose amount is 0 take it
    // with k = 0.
    return s[0]->cubicAmount != 0.0f || s[1]->cubicAmount != 0.0f || s[2]->cubicAmount != 0.0f || s[3]->cubicAmount != 0.0f;
}

// One sample on the state rows (low, high, band, notch) wherever they are held; f, q, k: the rows f2, damping and
// cubic amount of the four records, cubic: anyCubic of them.
template <class V, bool saturate, bool sanitize>
inline void svfStep (SvfValues<V>& st, V f, V q, V k, bool cubic, int selector, const float in[4], float out[4]) noexcept
{
    // The input is loaded before out is stored, so in and out may be the same array; the diode
    // high-pass stage relies on this.
    const V x = loadInputs<V> (in);
    if (cubic)
        svfHalfSteps<V, saturate, sanitize, true> (st, x, f, q, k);
    else
        svfHalfSteps<V, saturate, sanitize, false> (st, x, f, q, k);
    // The output is read from the state after both half-steps.
    svfOutput (st, selector).store (out);
}

template <class V, bool saturate, bool sanitize>
void svfLanesWith (ChamberlinSvf* const s[4], V f, V q, V k, bool cubic, const float in[4], float out[4]) noexcept
{
    // Each pointer starts a record's low, high, band, notch row; loadFields turns the four rows
    // into four lane values, one per field, which is why the static_asserts require them to be
    // consecutive.
    float* const stateRows[4] = { &s[0]->low, &s[1]->low, &s[2]->low, &s[3]->low };
    V state[4]; // low, high, band, notch
    loadFields (stateRows, state);
    SvfValues<V> st { state[0], state[1], state[2], state[3] };
    svfStep<V, saturate, sanitize> (st, f, q, k, cubic, s[0]->selector, in, out);
    const V result[4] = { st.low, st.high, st.band, st.notch };
    // All four state fields go back to the records, high and notch included, although the steps
    // read only low and band.
    storeFields (stateRows, result);
}

template <class V>
void svfCoefficients (ChamberlinSvf* const s[4], V (&coefficients)[4]) noexcept
{
    const float* const coefficientRows[4] = { &s[0]->f2, &s[1]->f2, &s[2]->f2, &s[3]->f2 };
    loadFields (coefficientRows, coefficients);
}

template <class V>
void svfKernelWith (ChamberlinSvf* const s[4], V f, V q, V k, bool cubic, const float in[4], float out[4]) noexcept
{
    if (s[0]->saturate)
        s[0]->sanitize ? svfLanesWith<V, true, true> (s, f, q, k, cubic, in, out)
                       : svfLanesWith<V, true, false> (s, f, q, k, cubic, in, out);
    else
        s[0]->sanitize ? svfLanesWith<V, false, true> (s, f, q, k, cubic, in, out)
                       : svfLanesWith<V, false, false> (s, f, q, k, cubic, in, out);
}

template <class V>
void svfKernelUnchecked (ChamberlinSvf* const s[4], const float in[4], float out[4]) noexcept
{
    V coefficients[4];
    svfCoefficients (s, coefficients);
    // Rows 0, 2 and 3 are f2, damping (used as q) and cubic amount (used as k); row 1, f1, is
    // unused.
    svfKernelWith (s, coefficients[0], coefficients[2], coefficients[3], anyCubic (s), in, out);
}

template <class V>
bool svfKernel (ChamberlinSvf* const s[4], const float in[4], float out[4]) noexcept
{
    // A rejected set returns before any record is read for state or written.
    if (! svfAccepted (s))
        return false;
    svfKernelUnchecked<V> (s, in, out);
    return true;
}

// ---- Saturated zero-delay SVF -------------------------------------------------------------------------------

template <class V>
bool zdfKernel (ZdfSvf* const s[4], const float in[4], float out[4]) noexcept
{
    for (int i = 0; i < 4; ++i)
    {
        // Only the saturated (lush) form is run here, and mode must match because zdfOutput takes
        // one mode for all lanes.
        if (s[i]->lush == 0 || s[i]->mode != s[0]->mode)
            return false;
        // The four records must be distinct: a repeated record would be stepped twice from the
        // same old state, and the last write-back would win.
        for (int j = 0; j < i; ++j)
            if (s[j] == s[i])
                return false;
    }
    // low and high start at 0 because every lushPass overwrites them.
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

    // Two passes per sample: the first on the midpoint between the previous and the current input,
    // the second at the current one. For example, previous 0.2 and current 0.6 give 0.4 and then
    // 0.6, each times the input gain.
    lushPass<V> (z, gain * (prev + (x - prev) * V (0.5f)), g, k, d, mp, mn);
    lushPass<V> (z, gain * (prev + (x - prev) * V (1.0f)), g, k, d, mp, mn);

    float s1[4], s2[4], v[4];
    scatter (z.s1, s1);
    scatter (z.s2, s2);
    scatter (z.v, v);
    const int mode = s[0]->mode;
    // Copying first matters because storing out would otherwise overwrite in, and previousInput
    // would take the output instead of the input.
    float inputs[4] = { in[0], in[1], in[2], in[3] }; // in may alias out
    // Only the second pass's low, v and high reach the output; mode 25 and any code outside 26..34
    // give low.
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

// ---- Ladder family ------------------------------------------------------------------------------------------

static_assert (offsetof (LadderFilter, waspS2) == offsetof (LadderFilter, waspS1) + sizeof (float)
               && offsetof (LadderFilter, waspCoefficient) == offsetof (LadderFilter, waspS1) + 2 * sizeof (float)
               && offsetof (LadderFilter, waspDamping) == offsetof (LadderFilter, waspS1) + 3 * sizeof (float));

template <class V>
bool waspKernel (LadderFilter* const l[4], const float in[4], float out[4], int mode) noexcept
{
    // Each pointer starts the row s1, s2, coefficient, damping, consecutive by the static_assert
    // above; damping is passed as k.
    float* const rows[4] = { &l[0]->waspS1, &l[1]->waspS1, &l[2]->waspS1, &l[3]->waspS1 };
    V fields[4]; // s1, s2, coefficient, damping
    loadFields (rows, fields);
    WaspValues<V> w { fields[0], fields[1], V (0.0f), V (0.0f), V (0.0f) };
    const V sat = gather<V> (l, [] (const LadderFilter& f) { return f.waspInputSaturation; });
    const V gain = gather<V> (l, [] (const LadderFilter& f) { return f.outputGain; });
    // waspKernel does not check the mode itself; its callers do (ladderKernel, or
    // ladderLanesWaspMode before processWaspLanes).
    waspSample<V> (w, loadInputs<V> (in), fields[2], fields[3], sat);
    const V y = waspOutput (w, mode) * gain;
    fields[0] = w.s1;
    fields[1] = w.s2;
    // Only s1 and s2 change; coefficient and damping are written back with the values they were
    // read with.
    storeFields (rows, fields);
    y.store (out);
    return true;
}

static_assert (offsetof (LadderFilter, s1) == offsetof (LadderFilter, s0) + sizeof (float)
               && offsetof (LadderFilter, s3) == offsetof (LadderFilter, s0) + 3 * sizeof (float));
static_assert (offsetof (LadderFilter, k) == offsetof (LadderFilter, g) + sizeof (float)
               && offsetof (LadderFilter, asymmetry) == offsetof (LadderFilter, g) + 3 * sizeof (float));

// c: the rows g, k, drive, asymmetry and output gain of the four records.
template <class V>
void diodeCoefficients (LadderFilter* const l[4], V (&c)[5]) noexcept
{
    // The row read is g, k, drive, asymmetry; drive lies between k and asymmetry by declaration
    // order.
    const float* const coefficientRows[4] = { &l[0]->g, &l[1]->g, &l[2]->g, &l[3]->g };
    V rows[4];
    loadFields (coefficientRows, rows);
    for (int i = 0; i < 4; ++i)
        c[i] = rows[i];
    // The output gain is outside that row, so it is gathered record by record.
    c[4] = gather<V> (l, [] (const LadderFilter& f) { return f.outputGain; });
}

// One sample on the state rows s0..s3 wherever they are held.
template <class V>
inline void diodeStep (LadderValues<V>& st, V g, V k, V h, V b, V gain, const float in[4], float out[4]) noexcept
{
    // The rows and the clipped input are formed once and serve both passes, so the two passes
    // differ only in the state they start from.
    const DiodeLadderRows<V> r = diodeLadderRows (g, k, h, b);
    const V clipped = diodeLadderInput (loadInputs<V> (in), r);
    diodeLadderPassWith<V> (st, clipped, r);
    diodeLadderPassWith<V> (st, clipped, r);
    (st.s3 * gain).store (out);
}

template <class V>
void diodeKernelWith (LadderFilter* const l[4], V g, V k, V h, V b, V gain, const float in[4], float out[4]) noexcept
{
    float* const stateRows[4] = { &l[0]->s0, &l[1]->s0, &l[2]->s0, &l[3]->s0 };
    V state[4]; // s0..s3
    loadFields (stateRows, state);
    LadderValues<V> st { state[0], state[1], state[2], state[3] };
    diodeStep (st, g, k, h, b, gain, in, out);
    const V result[4] = { st.s0, st.s1, st.s2, st.s3 };
    storeFields (stateRows, result);
}

template <class V>
void diodeKernel (LadderFilter* const l[4], const float in[4], float out[4]) noexcept
{
    V c[5];
    diodeCoefficients (l, c);
    diodeKernelWith (l, c[0], c[1], c[2], c[3], c[4], in, out);
}

static_assert (offsetof (LadderFilter, huovOutputGain) == offsetof (LadderFilter, huovCoefficient) + 3 * sizeof (float));

template <class V>
void huovilainenKernel (LadderFilter* const l[4], const float in[4], float out[4]) noexcept
{
    // Rows of four: the ladder state and the cached c x tanh(state) of each stage.
    float* const stateRows[4] = { l[0]->huovState, l[1]->huovState, l[2]->huovState, l[3]->huovState };
    float* const tanhRows[4] = { l[0]->huovScaledTanh, l[1]->huovScaledTanh, l[2]->huovScaledTanh, l[3]->huovScaledTanh };
    V s[4], ct[4];
    loadFields (stateRows, s);
    const float* const coefficientRows[4] = { &l[0]->huovCoefficient, &l[1]->huovCoefficient, &l[2]->huovCoefficient,
                                              &l[3]->huovCoefficient };
    V k[4]; // coefficient, feedback, input gain, output gain
    // The row huovCoefficient, feedback, input gain, output gain, one lane value each.
    loadFields (coefficientRows, k);
    const V c = k[0], fb = k[1], ig = k[2], og = k[3];
    // The cache is used only when every record's stored coefficient equals its current one; one
    // stale lane makes all four lanes recompute. The initial -1 forces this on the first sample,
    // and a NaN coefficient never compares equal, so it always recomputes.
    bool cached = true;
    for (int i = 0; i < 4; ++i)
        cached = cached && l[i]->huovScaledTanhCoefficient == l[i]->huovCoefficient;
    if (cached)
        loadFields (tanhRows, ct);
    else
        for (int n = 0; n < 4; ++n)
            ct[n] = accurateTanhTimes (s[n], c);
    const V y = huovilainenSample<V> (s, ct, loadInputs<V> (in), c, fb, ig) * og;
    storeFields (stateRows, s);
    storeFields (tanhRows, ct);
    // Marks each cache as valid for the coefficient it was just computed with, so the next sample
    // can skip the recompute when the cutoff holds.
    for (int i = 0; i < 4; ++i)
        l[i]->huovScaledTanhCoefficient = l[i]->huovCoefficient;
    y.store (out);
}

template <class V>
bool ladderKernel (LadderFilter* const l[4], const float in[4], float out[4]) noexcept
{
    const int mode = l[0]->mode;
    for (int i = 1; i < 4; ++i)
        if (l[i]->mode != mode)
            return false;

    // Wasp, diode high-pass and transistor ladder have their own kernels; every other code runs
    // the diode low-pass.
    switch (mode)
    {
        case 19: case 20: case 21: case 22: case 23:
            return waspKernel<V> (l, in, out, mode);
        case 24:
        {
            ChamberlinSvf* hp1[4] = { &l[0]->highPass1, &l[1]->highPass1, &l[2]->highPass1, &l[3]->highPass1 };
            ChamberlinSvf* hp2[4] = { &l[0]->highPass2, &l[1]->highPass2, &l[2]->highPass2, &l[3]->highPass2 };
            // Both chained high-pass SVFs must pass the same test as processSvfLanes, since they
            // go through svfKernelUnchecked.
            if (! svfAccepted (hp1) || ! svfAccepted (hp2))
                return false;
            float clipped[4];
            for (int i = 0; i < 4; ++i)
                clipped[i] = asymmetricClipOf ((1.0f + 0.38f * l[i]->drive) * in[i], l[i]->asymmetry);
            float y[4];
            svfKernelUnchecked<V> (hp1, clipped, y);
            // The second stage reads and writes y in place, which svfStep allows.
            svfKernelUnchecked<V> (hp2, y, y);
            for (int i = 0; i < 4; ++i)
                out[i] = y[i] * l[i]->outputGain;
            return true;
        }
        case 35:
            huovilainenKernel<V> (l, in, out);
            return true;
        // Any code other than 19..24 and 35.
        default:
            diodeKernel<V> (l, in, out);
            return true;
    }
}
} // namespace

// The SimdLanes and LoopLanes entry points share one kernel text and differ only in the lane type.
bool processSvfLanes (ChamberlinSvf* const svfs[4], const float in[4], float out[4]) noexcept
{
    return svfKernel<SimdLanes> (svfs, in, out);
}
bool processSvfLanesLoop (ChamberlinSvf* const svfs[4], const float in[4], float out[4]) noexcept
{
    return svfKernel<LoopLanes> (svfs, in, out);
}

// Nothing is checked here: selector, saturate and sanitize come from record 0, so the caller must
// already know the set passes svfAccepted. The rows are stored as f2, f1, damping, cubic amount.
void gatherSvfLanes (ChamberlinSvf* const svfs[4], SvfLanesCoefficients& c) noexcept
{
    SimdLanes rows[4];
    svfCoefficients (svfs, rows);
    for (int i = 0; i < 4; ++i)
        c.rows[i] = rows[i].v;
    c.cubic = anyCubic (svfs);
    c.selector = svfs[0]->selector;
    c.saturate = svfs[0]->saturate;
    c.sanitize = svfs[0]->sanitize;
}
// The state lives in the caller's four vectors (low, high, band, notch) and no record is read or
// written; only rows 0, 2 and 3 are used, as in svfKernelUnchecked.
void processAcceptedSvfLanes (const SvfLanesCoefficients& c, simde__m128 state[4], const float in[4], float out[4]) noexcept
{
    SvfValues<SimdLanes> st { state[0], state[1], state[2], state[3] };
    const SimdLanes f (c.rows[0]), q (c.rows[2]), k (c.rows[3]);
    if (c.saturate)
        c.sanitize ? svfStep<SimdLanes, true, true> (st, f, q, k, c.cubic, c.selector, in, out)
                   : svfStep<SimdLanes, true, false> (st, f, q, k, c.cubic, c.selector, in, out);
    else
        c.sanitize ? svfStep<SimdLanes, false, true> (st, f, q, k, c.cubic, c.selector, in, out)
                   : svfStep<SimdLanes, false, false> (st, f, q, k, c.cubic, c.selector, in, out);
    state[0] = st.low.v;
    state[1] = st.high.v;
    state[2] = st.band.v;
    state[3] = st.notch.v;
}

bool processZdfSvfLanes (ZdfSvf* const svfs[4], const float in[4], float out[4]) noexcept
{
    return zdfKernel<SimdLanes> (svfs, in, out);
}
bool processZdfSvfLanesLoop (ZdfSvf* const svfs[4], const float in[4], float out[4]) noexcept
{
    return zdfKernel<LoopLanes> (svfs, in, out);
}

// Like gatherSvfLanes, this checks neither lush nor mode; it forms k g and g g + 1 once so that
// lushPassWith need not form them each sample.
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
    // shaped is true only when all four lanes' drive are at least 1e-4 and no lane of either
    // saturation amount is below it, so that lushPassWith can take the shaped form without its
    // selects.
    c.shaped = laneBits (greaterEqual (d, limit)) == 0xf && ! anyLane (lessThan (mp, limit) | lessThan (mn, limit));
}

bool processLadderLanes (LadderFilter* const ladders[4], const float in[4], float out[4]) noexcept
{
    return ladderKernel<SimdLanes> (ladders, in, out);
}
bool processLadderLanesLoop (LadderFilter* const ladders[4], const float in[4], float out[4]) noexcept
{
    return ladderKernel<LoopLanes> (ladders, in, out);
}

// c.rows holds g, g1, g k in rows 0..2 and the twelve shape rows from row 3 on; the cutoff rows
// and output gain are refreshed on every call.
void gatherDiodeLadderLanes (LadderFilter* const ladders[4], DiodeLanesCoefficients& c) noexcept
{
    SimdLanes rows[5];
    diodeCoefficients (ladders, rows);
    DiodeLadderRows<SimdLanes> r;
    diodeLadderCutoffRows (r, rows[0], rows[1]);
    c.rows[0] = r.g.v;
    c.rows[1] = r.g1.v;
    c.rows[2] = r.gk.v;
    c.outputGain = rows[4].v;
    // A moving cutoff leaves the drive and asymmetry, and the rows formed from them, as they were.
    if (c.shapeValid && sameBits (rows[2], c.drive) && sameBits (rows[3], c.asymmetry))
        return;
    diodeLadderShapeRows (r, rows[2], rows[3]);
    const SimdLanes shape[12] = { r.inputGain, r.inPositive, r.inNegative, r.positive0, r.negative0, r.positive1,
                                 r.negative1, r.positive3, r.negative3, r.one, r.low, r.high };
    for (int i = 0; i < 12; ++i)
        c.rows[3 + i] = shape[i].v;
    c.drive = rows[2].v;
    c.asymmetry = rows[3].v;
    c.shapeValid = true;
}

// Lets a caller hold four consecutive fields of four records as lane values across samples and
// return them with giveLaneRows.
void takeLaneRows (float* const rows[4], simde__m128 out[4]) noexcept
{
    SimdLanes v[4];
    loadFields (rows, v);
    for (int i = 0; i < 4; ++i)
        out[i] = v[i].v;
}
void giveLaneRows (float* const rows[4], const simde__m128 in[4]) noexcept
{
    const SimdLanes v[4] = { in[0], in[1], in[2], in[3] };
    storeFields (rows, v);
}
bool ladderLanesAreDiode (LadderFilter* const ladders[4]) noexcept
{
    const int mode = ladders[0]->mode;
    for (int i = 1; i < 4; ++i)
        if (ladders[i]->mode != mode)
            return false;
    // Matches ladderKernel's default case: a shared mode outside 19..24 and other than 35.
    return ! ((mode >= 19 && mode <= 24) || mode == 35);
}

bool ladderLanesAreHuovilainen (LadderFilter* const ladders[4]) noexcept
{
    for (int i = 0; i < 4; ++i)
        if (ladders[i]->mode != 35)
            return false;
    return true;
}

// The same conditions under which ladderKernel's case 24 runs instead of returning false.
bool diodeHighPassLanesAccepted (LadderFilter* const l[4]) noexcept
{
    for (int i = 0; i < 4; ++i)
        if (l[i]->mode != 24)
            return false;
    ChamberlinSvf* hp1[4] = { &l[0]->highPass1, &l[1]->highPass1, &l[2]->highPass1, &l[3]->highPass1 };
    ChamberlinSvf* hp2[4] = { &l[0]->highPass2, &l[1]->highPass2, &l[2]->highPass2, &l[3]->highPass2 };
    return svfAccepted (hp1) && svfAccepted (hp2);
}

int ladderLanesWaspMode (LadderFilter* const ladders[4]) noexcept
{
    const int mode = ladders[0]->mode;
    for (int i = 1; i < 4; ++i)
        if (ladders[i]->mode != mode)
            return -1;
    // Returns the shared Wasp mode to pass to processWaspLanes, or -1 when the modes differ or are
    // not 19..23.
    return mode >= 19 && mode <= 23 ? mode : -1;
}

bool processWaspLanes (LadderFilter* const ladders[4], const float in[4], float out[4], int mode) noexcept
{
    // Always returns true; the mode passed in only picks the output.
    return waspKernel<SimdLanes> (ladders, in, out, mode);
}
bool processWaspLanesLoop (LadderFilter* const ladders[4], const float in[4], float out[4], int mode) noexcept
{
    return waspKernel<LoopLanes> (ladders, in, out, mode);
}
} // namespace kest
