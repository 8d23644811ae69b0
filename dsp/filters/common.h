#pragma once

// What the filter models share: the clamps and curve tables their coefficients are formed with, the saturating tanh
// forms and the output saturator, and the scaffolding that moves four records' fields into lanes and back. The
// arithmetic is written once over a value type: `float` for the scalar engines, `SimdLanes` for the four-lane kernels
// and `LoopLanes` (a plain four-step loop) for their twins, so a kernel and its twin are one text and one operation
// order, and the kernels give the scalar engines' results bit for bit except where a lane helper is stated to differ.

#include "dsp/fast_math.h"
#include "dsp/simd/lanes.h"

#include <cmath>

namespace kest
{
constexpr int filterCurveTableSize = 4097;

// sqrt(i/4096) and (i/4096)^1.35 for i = 0..4096; built once per process on first use, read-only afterwards.
const float* sqrtTable() noexcept;
const float* powerCurveTable() noexcept;

// Linear interpolation in one of the two curve tables at x in 0..1 (non-finite or out-of-range x is clamped).
float readCurveTable (const float* table, float x) noexcept;

// Clamp that also maps NaN to the lower limit, so automation glitches never become an index or a state.
inline float clampFinite (float v, float lo, float hi) noexcept
{
    if (! (v >= lo)) return lo;
    if (v > hi) return hi;
    return v;
}

// The highest cutoff any filter takes, from its settings or its modulation: 0.45 of the sample rate.
inline float highestCutoffHz (double sampleRate) noexcept { return (float) (0.45 * sampleRate); }

// Four consecutive floats of four records as four lane rows, and back.
void takeLaneRows (float* const rows[4], simde__m128 out[4]) noexcept;
void giveLaneRows (float* const rows[4], const simde__m128 in[4]) noexcept;
} // namespace kest

namespace kest::filterkernel
{
constexpr double pi = 3.14159265358979323846;

// r and h: resonance and drive normalised to 0..1.
inline float normalisedResonance (float resonance) noexcept { return clampFinite ((resonance - 0.1f) / 9.9f, 0.0f, 1.0f); }
inline float normalisedDrive (float driveDb) noexcept { return clampFinite (driveDb / 24.0f, 0.0f, 1.0f); }
inline float limitedCutoff (float cutoff, double sampleRate) noexcept
{
    return clampFinite (cutoff, 20.0f, highestCutoffHz (sampleRate));
}

// The lower limits of the filters' coefficients are set for rates up to 48 kHz. A coefficient stands for
// cutoff / rate, so above 48 kHz a fixed limit would stand for a higher cutoff (the Wasp's 0.001 is 31 Hz at
// 48 kHz but 245 Hz at 384 kHz) and a filter swept low would stop short there: the limits scale with the rate.
inline float lowerLimitScale (float fs) noexcept
{
    return fs > 48000.0f ? 48000.0f / fs : 1.0f;
}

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

// ---- Four records' fields as lanes ------------------------------------------------------------------------------
// Gathers one field of four records into lanes and scatters it back.
template <class V, class R, class F>
V gather (R* const r[4], F field) noexcept
{
    return V::set (field (*r[0]), field (*r[1]), field (*r[2]), field (*r[3]));
}

template <class V>
void scatter (V value, float (&dest)[4]) noexcept
{
    value.store (dest);
}

// Callers fill the inputs lane by lane; scalar loads take those stores straight from the store buffer, where
// one 16-byte load would wait for them to reach the cache.
template <class V>
V loadInputs (const float in[4]) noexcept
{
    return V::set (in[0], in[1], in[2], in[3]);
}
} // namespace kest::filterkernel
