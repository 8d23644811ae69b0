#pragma once

// Internal to the filter sources. The per-sample arithmetic of the filter engines, written once as templates over
// a value type: `float` for the scalar engines, `SimdLanes` (the machine's four-lane vectors) for the four-lane kernels and
// `LoopLanes` (a plain 4-iteration loop) for their twins. One text means one operation order, so the kernels give
// the scalar engine's results bit for bit except where a lane helper is stated to differ (the tanh clamp).

#include "dsp/fast_math.h"
#include "dsp/simd/lanes.h"

#include <cmath>

namespace kest::filterkernel
{
// The saturating tanh of the engines. Scalar: fastTanh (exactly +-1 beyond +-4).
inline float saturatingTanh (float x) noexcept { return fastTanh (x); }

// d/dx of fastTanh's rational form; 0 where fastTanh is flat.
inline float saturatingTanhSlope (float t) noexcept
{
    if (! (absOf (t) < 4.0f))
        return 0.0f;
    const float t2 = t * t;
    const float den = 9.0f * t2 + 27.0f;
    return 9.0f * ((81.0f - 18.0f * t2) + t2 * t2) / (den * den);
}

inline float newtonDenominator (float d) noexcept { return maxOf (d, 0.05f); }

// ---- Lane forms of the saturating tanh: the rational formula on the argument clamped to +-4 -----------------
template <class V>
inline V clampedRationalTanh (V x) noexcept
{
    x = minOf (maxOf (x, V (-4.0f)), V (4.0f));
    const V x2 = x * x;
    return (x2 + V (27.0f)) * x / (V (9.0f) * x2 + V (27.0f));
}

template <class V>
inline V clampedRationalTanhSlope (V t) noexcept
{
    t = minOf (maxOf (t, V (-4.0f)), V (4.0f));
    const V t2 = t * t;
    const V den = V (9.0f) * t2 + V (27.0f);
    return V (9.0f) * ((V (81.0f) - V (18.0f) * t2) + t2 * t2) / (den * den);
}

inline LoopLanes saturatingTanh (LoopLanes x) noexcept { return clampedRationalTanh (x); }
inline SimdLanes saturatingTanh (SimdLanes x) noexcept { return clampedRationalTanh (x); }
inline LoopLanes saturatingTanhSlope (LoopLanes t) noexcept { return clampedRationalTanhSlope (t); }
inline SimdLanes saturatingTanhSlope (SimdLanes t) noexcept { return clampedRationalTanhSlope (t); }
inline LoopLanes newtonDenominator (LoopLanes d) noexcept { return minOf (maxOf (d, LoopLanes (0.05f)), LoopLanes (1000.0f)); }
inline SimdLanes newtonDenominator (SimdLanes d) noexcept { return minOf (maxOf (d, SimdLanes (0.05f)), SimdLanes (1000.0f)); }

// ---- Shared helpers ----------------------------------------------------------------------------------------
template <class V>
inline V clampSymmetric (V x, float limit) noexcept
{
    return minOf (maxOf (x, V (-limit)), V (limit));
}

// Non-finite becomes 0, the rest is limited to low..high (-32..32).
template <class V>
inline V cleanState (V x, V low, V high) noexcept
{
    return select (isFinite (x), minOf (maxOf (x, low), high), V (0.0f));
}

template <class V>
inline V cleanState (V x) noexcept
{
    return cleanState (x, V (-32.0f), V (32.0f));
}

// 1 + 0.42 a x above zero, 1 - 0.78 a x below: the divisor of asymmetricClipOf. For a >= 0 the larger of the two
// products is the one that applies, which saves a compare and a blend on the ladder's dependency chain.
template <class V>
inline V clipDenominator (V x, V a) noexcept
{
    return V (1.0f) + maxOf (V (0.42f) * a * x, V (-0.78f) * a * x);
}

template <class V>
inline V asymmetricClipOf (V x, V a) noexcept
{
    return x / clipDenominator (x, a);
}

// scale x tanh(x) by a rational form accurate to a few 1e-7, relative near zero (past the clamp tanh differs from 1
// by under 3e-7). The scale rides in the numerator, so it costs no extra step on the dependency chain.
template <class V>
inline V accurateTanhTimes (V x, V scale) noexcept
{
    constexpr float limit = 7.90531110763549805f;
    // The square of the clamped argument, formed without waiting for the clamp (same bits).
    const V x2 = minOf (x * x, V (limit * limit));
    x = clampSymmetric (x, limit);
    const V sx = scale * x;
    const V x4 = x2 * x2;
    const V x8 = x4 * x4;
    // Odd numerator and even denominator, grouped in pairs to shorten the dependency chain.
    const V n0 = V (4.89352455891786e-03f) + x2 * V (6.37261928875436e-04f);
    const V n1 = V (1.48572235717979e-05f) + x2 * V (5.12229709037114e-08f);
    const V n2 = V (-8.60467152213735e-11f) + x2 * V (2.00018790482477e-13f);
    const V n3 = V (-2.76076847742355e-16f);
    const V p = sx * (n0 + x4 * n1) + (sx * x8) * (n2 + x4 * n3);
    const V d0 = V (4.89352518554385e-03f) + x2 * V (2.26843463243900e-03f);
    const V d1 = V (1.18534705686654e-04f) + x2 * V (1.19825839466702e-06f);
    const V q = d0 + x4 * d1;
    return p / q;
}

template <class V>
inline V accurateTanh (V x) noexcept
{
    return accurateTanhTimes (x, V (1.0f));
}

// The output saturator: the first-order antiderivative form of x / sqrt(1 + (a x)^2) against the previous input p.
// Below a = 0.01 it is bypassed, gain included.
template <class V>
inline V antiderivativeSaturate (V x, V p, V a, V gain) noexcept
{
    const V a2 = a * a;
    const V y = gain * (x + p) / (sqrtOf (V (1.0f) + a2 * x * x) + sqrtOf (V (1.0f) + a2 * p * p));
    return select (lessThan (a, V (0.01f)), x, select (isFinite (y), y, V (0.0f)));
}

// ---- Two-integrator SVF: two half-rate steps -----------------------------------------------------------------
template <class V>
struct SvfValues
{
    V low, high, band, notch;
};

// low, high: the state limits -32 and 32 (a caller stepping sample after sample may keep them in memory of its own,
// which spares forming the constants on every call). The steps read only low and band of the state; with
// rawHighNotch, high and notch are left unsanitized for a caller that sanitizes them (cleanState) when it needs them.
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

// ---- Saturated zero-delay SVF, one pass ------------------------------------------------------------------------
template <class V>
struct ZdfValues
{
    V s1, s2, v, low, high;
};

// shaped: m is known not to be below 1e-4 (nor is any lane of it), so the select would take the shaped form.
template <class V, bool shaped = false>
inline V shapedDamping (V v, V m) noexcept
{
    if constexpr (shaped)
        return saturatingTanh (m * v) / m;
    else
        return select (lessThan (m, V (1.0e-4f)), v, saturatingTanh (m * v) / m);
}

template <class V, bool shaped = false>
inline V shapedDampingSlope (V v, V m) noexcept
{
    if constexpr (shaped)
        return saturatingTanhSlope (m * v);
    else
        return select (lessThan (m, V (1.0e-4f)), V (1.0f), saturatingTanhSlope (m * v));
}

// u is the pass input after the input gain; d the input drive amount; mp/mn the damping saturation amounts; kg and
// g2p1 are k g and g g + 1. shaped: d at least 1e-4 and neither mp nor mn below it in every lane (a caller that
// gathers the coefficients once can know this), so every select takes the shaped form.
template <class V, bool shaped = false>
inline void lushPassWith (ZdfValues<V>& z, V u, V g, V k, V kg, V g2p1, V d, V mp, V mn) noexcept
{
    if constexpr (shaped)
        u = saturatingTanh (u * d) / d;
    else
        u = select (greaterEqual (d, V (1.0e-4f)), saturatingTanh (u * d) / d, u);
    const V target = g * (u - z.s2) + z.s1;
    V v = z.v;
    for (int i = 0; i < 3; ++i)
    {
        const V m = select (greaterEqual (v, V (0.0f)), mp, mn);
        const V f = kg * shapedDamping<V, shaped> (v, m) + g2p1 * v - target;
        v = v - f / newtonDenominator (kg * shapedDampingSlope<V, shaped> (v, m) + g2p1);
    }
    const V m = select (greaterEqual (v, V (0.0f)), mp, mn);
    z.low = g * v + z.s2;
    z.high = u - k * shapedDamping<V, shaped> (v, m) - z.low;
    z.s1 = clampSymmetric (V (2.0f) * v - z.s1, 32.0f);
    z.s2 = clampSymmetric (V (2.0f) * z.low - z.s2, 32.0f);
    z.v = v;
}

template <class V>
inline void lushPass (ZdfValues<V>& z, V u, V g, V k, V d, V mp, V mn) noexcept
{
    lushPassWith<V> (z, u, g, k, k * g, g * g + V (1.0f), d, mp, mn);
}

template <class V>
inline V zdfOutput (V low, V v, V high, int mode) noexcept
{
    switch (mode)
    {
        case 26: case 31: return v;
        case 27: case 32: return high;
        case 28: case 33: return low + high;
        case 29: case 34: return low - high;
        default: return low;
    }
}

// ---- Diode/ladder low-pass, one pass ---------------------------------------------------------------------------
template <class V>
struct LadderValues
{
    V s0, s1, s2, s3;
};

// What a diode ladder sample uses that depends on its coefficients alone, formed once per set of coefficients:
// g, g1 = 0.84 g, gk = g k, the input gain 1 + 0.38 h, the two slopes (0.42 a, -0.78 a) of the divisor of each
// clip, a being the clip's asymmetry (b for the input, 0.62 b, 0.58 b and 1.15 b for the stages), and the constants
// one = 1 and the state limits low = -16, high = 16.
template <class V>
struct DiodeLadderRows
{
    V g, g1, gk, inputGain, inPositive, inNegative, positive0, negative0, positive1, negative1, positive3, negative3;
    V one, low, high;
};

// The rows that follow the cutoff (g, k) ...
template <class V>
inline void diodeLadderCutoffRows (DiodeLadderRows<V>& r, V g, V k) noexcept
{
    r.g = g;
    r.g1 = V (0.84f) * g;
    r.gk = g * k;
}

// ... and the others, which follow the drive h and the asymmetry b alone.
template <class V>
inline void diodeLadderShapeRows (DiodeLadderRows<V>& r, V h, V b) noexcept
{
    r.inputGain = V (1.0f) + V (0.38f) * h;
    r.inPositive = V (0.42f) * b;
    r.inNegative = V (-0.78f) * b;
    const V a0 = V (0.62f) * b, a1 = V (0.58f) * b, a3 = V (1.15f) * b;
    r.positive0 = V (0.42f) * a0;
    r.negative0 = V (-0.78f) * a0;
    r.positive1 = V (0.42f) * a1;
    r.negative1 = V (-0.78f) * a1;
    r.positive3 = V (0.42f) * a3;
    r.negative3 = V (-0.78f) * a3;
    r.one = V (1.0f);
    r.low = V (-16.0f);
    r.high = V (16.0f);
}

template <class V>
inline DiodeLadderRows<V> diodeLadderRows (V g, V k, V h, V b) noexcept
{
    DiodeLadderRows<V> r;
    diodeLadderCutoffRows (r, g, k);
    diodeLadderShapeRows (r, h, b);
    return r;
}

// clipDenominator with its two slopes formed beforehand.
template <class V>
inline V diodeClipDenominator (V x, V positive, V negative, V one) noexcept
{
    return one + maxOf (positive * x, negative * x);
}

// The clipped input, the same for both passes of a sample.
template <class V>
inline V diodeLadderInput (V x, const DiodeLadderRows<V>& r) noexcept
{
    const V in = r.inputGain * x;
    return in / diodeClipDenominator (in, r.inPositive, r.inNegative, r.one);
}

// Each stage moves by g (clip(input) - state). The part that does not wait for the stage before (state - g state)
// is formed early, and g rides in the clip's numerator, so the chain per stage is one divide, one add and the clamp.
template <class V>
inline void diodeLadderPassWith (LadderValues<V>& l, V clipped, const DiodeLadderRows<V>& r) noexcept
{
    const V base0 = l.s0 + r.g * (clipped - l.s0);
    const V base1 = l.s1 - r.g1 * l.s1;
    const V base2 = l.s2 - r.g * l.s2;
    const V base3 = l.s3 - r.g * l.s3;
    l.s0 = minOf (maxOf (base0 - (r.gk * l.s3) / diodeClipDenominator (l.s3, r.positive0, r.negative0, r.one), r.low), r.high);
    l.s1 = minOf (maxOf (base1 + (r.g1 * l.s0) / diodeClipDenominator (l.s0, r.positive1, r.negative1, r.one), r.low), r.high);
    l.s2 = minOf (maxOf (base2 + (r.g * l.s1) / diodeClipDenominator (l.s1, r.positive1, r.negative1, r.one), r.low), r.high);
    l.s3 = minOf (maxOf (base3 + (r.g * l.s2) / diodeClipDenominator (l.s2, r.positive3, r.negative3, r.one), r.low), r.high);
}

// One stage of diodeLadderPassWith without the state clamp, for a caller that checks afterwards that no value
// left the limits (where none did, the two agree to the bit): the clamp's two steps then leave the chain from
// stage to stage, which bounds a sample's time. Stage j moves s_j (its base formed from the state as the pass
// found it, which stage j is the first to change). largest takes the largest magnitude so far; a value that is
// not a number may slip past it, but leaves every later stage, the last one too, not a number
// (diodeLadderLeftLimits).
template <int j>
inline void diodeLadderStageUnclamped (LadderValues<SimdLanes>& l, SimdLanes clipped, const DiodeLadderRows<SimdLanes>& r,
                                       SimdLanes& largest) noexcept
{
    const auto note = [&] (SimdLanes x) noexcept {
        largest = maxOf (largest, absOf (x));
        return x;
    };
    if constexpr (j == 0)
        l.s0 = note ((l.s0 + r.g * (clipped - l.s0)) - (r.gk * l.s3) / diodeClipDenominator (l.s3, r.positive0, r.negative0, r.one));
    else if constexpr (j == 1)
        l.s1 = note ((l.s1 - r.g1 * l.s1) + (r.g1 * l.s0) / diodeClipDenominator (l.s0, r.positive1, r.negative1, r.one));
    else if constexpr (j == 2)
        l.s2 = note ((l.s2 - r.g * l.s2) + (r.g * l.s1) / diodeClipDenominator (l.s1, r.positive1, r.negative1, r.one));
    else
        l.s3 = note ((l.s3 - r.g * l.s3) + (r.g * l.s2) / diodeClipDenominator (l.s2, r.positive3, r.negative3, r.one));
}

inline void diodeLadderPassUnclampedWith (LadderValues<SimdLanes>& l, SimdLanes clipped, const DiodeLadderRows<SimdLanes>& r,
                                          SimdLanes& largest) noexcept
{
    diodeLadderStageUnclamped<0> (l, clipped, r, largest);
    diodeLadderStageUnclamped<1> (l, clipped, r, largest);
    diodeLadderStageUnclamped<2> (l, clipped, r, largest);
    diodeLadderStageUnclamped<3> (l, clipped, r, largest);
}

// Whether some lane of the stages taken without the clamp left the limits (or became not a number), given the
// largest magnitude they noted and the last stage's value: where so, the clamp would have changed something.
inline bool diodeLadderLeftLimits (SimdLanes largest, SimdLanes last, SimdLanes high) noexcept
{
    return anyLane (notAtMost (largest, high) | isNan (last));
}

template <class V>
inline void diodeLadderPass (LadderValues<V>& l, V x, V g, V k, V h, V b) noexcept
{
    const DiodeLadderRows<V> r = diodeLadderRows (g, k, h, b);
    diodeLadderPassWith (l, diodeLadderInput (x, r), r);
}

// ---- "Wasp", one pass --------------------------------------------------------------------------------------------
template <class V>
struct WaspValues
{
    V s1, s2, v, low, high;
};

// xs is the saturated input (waspInput); invDen = 1 / (1 + c (c + k)), formed once per sample.
template <class V>
inline V waspInput (V x, V sat) noexcept
{
    const V s = maxOf (sat, V (0.0f));
    const V amount = select (greaterEqual (x, V (0.0f)), V (1.7f) * s + V (0.35f), V (2.45f) * s + V (0.62f));
    return x / (absOf (x) * amount + V (1.0f));
}

// One trapezoidal pass: v = (s1 + c (xs - s2)) / (1 + c (c + k)), split so that only ci xs (ci = c / den) waits
// for the input saturator, and 2 low - s2 written as s2 + 2 c v.
template <class V>
inline void waspPass (WaspValues<V>& w, V xs, V c, V k, V invDen, V ci) noexcept
{
    w.v = (w.s1 - c * w.s2) * invDen + ci * xs;
    const V cv = c * w.v;
    w.low = w.s2 + cv;
    w.s1 = clampSymmetric (V (2.0f) * w.v - w.s1, 12.0f);
    w.s2 = clampSymmetric (w.s2 + (cv + cv), 12.0f);
    w.high = xs - k * w.v - w.low;
}

template <class V>
inline void waspSample (WaspValues<V>& w, V x, V c, V k, V sat) noexcept
{
    const V invDen = V (1.0f) / (V (1.0f) + c * (c + k));
    const V ci = c * invDen;
    const V xs = waspInput (x, sat);
    waspPass (w, xs, c, k, invDen, ci);
    waspPass (w, xs, c, k, invDen, ci);
}

template <class V>
inline V waspOutput (const WaspValues<V>& w, int mode) noexcept
{
    switch (mode)
    {
        case 20: return w.v;
        case 21: return w.high;
        case 22: return w.low + w.high;
        case 23: return w.low - w.high;
        default: return w.low;
    }
}

// ---- Transistor ladder, one sample (two passes) -----------------------------------------------------------------
// Each stage moves by c (tanh(input) - tanh(state)); the second term is known before the stage's input is, so it is
// folded into `base` off the dependency chain, and c rides in the tanh's numerator.
// ct holds c x tanh(state) for each stage on entry (as computed by the last sample when c has not changed since)
// and on return.
template <class V>
inline V huovilainenSample (V (&s)[4], V (&ct)[4], V x, V c, V feedback, V inputGain) noexcept
{
    for (int pass = 0; pass < 2; ++pass)
    {
        V base[4];
        for (int n = 0; n < 4; ++n)
            base[n] = s[n] - ct[n];
        V in = accurateTanhTimes (x * inputGain - feedback * s[3], c);
        for (int n = 0; n < 4; ++n)
        {
            const V moved = base[n] + in;
            s[n] = clampSymmetric (moved, 12.0f);
            // tanh clamps its argument inside +-12 anyway, so it need not wait for the state clamp; the result
            // equals c x tanh(s[n]) bit for bit.
            ct[n] = accurateTanhTimes (moved, c);
            in = ct[n];
        }
    }
    return s[3];
}

} // namespace kest::filterkernel
