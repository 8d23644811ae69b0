#pragma once

// The diode ladder low-pass (the Ladder, OTA and Diode LP codes all run it): four one-pole stages fed through
// asymmetric diode clippers, two passes a sample. This header: its arithmetic over the lane type and its four-lane
// kernel; diode_ladder.cpp: gathering its coefficients, its plan kernel and a sample taken a few stages at a time.

#include "dsp/filters/ladder.h"
#include "dsp/inlining.h"

namespace kest
{
// The diode ladder low-pass of processLadderLanes for four ladders already found to share one of its mode codes
// (ladderLanesAreDiode): the rows of its per-sample arithmetic that depend on the coefficients alone, in the order
// of the kernels' DiodeLadderRows, and the output gain.
struct DiodeLanesCoefficients
{
    simde__m128 rows[15];
    simde__m128 outputGain;
    simde__m128 drive, asymmetry; // the rows after g, g1 and gk were formed from these (when shapeValid)
    bool shapeValid = false;
};
void gatherDiodeLadderLanes (LadderFilter* const ladders[4], DiodeLanesCoefficients& coefficients) noexcept;
bool ladderLanesAreDiode (LadderFilter* const ladders[4]) noexcept;
} // namespace kest

namespace kest::filterkernel
{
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

// ---- Four lanes ------------------------------------------------------------------------------------------------
static_assert (offsetof (LadderFilter, s1) == offsetof (LadderFilter, s0) + sizeof (float)
               && offsetof (LadderFilter, s3) == offsetof (LadderFilter, s0) + 3 * sizeof (float));
static_assert (offsetof (LadderFilter, k) == offsetof (LadderFilter, g) + sizeof (float)
               && offsetof (LadderFilter, asymmetry) == offsetof (LadderFilter, g) + 3 * sizeof (float));

// c: the rows g, k, drive, asymmetry and output gain of the four records.
template <class V>
void diodeCoefficients (LadderFilter* const l[4], V (&c)[5]) noexcept
{
    const float* const coefficientRows[4] = { &l[0]->g, &l[1]->g, &l[2]->g, &l[3]->g };
    V rows[4];
    loadFields (coefficientRows, rows);
    for (int i = 0; i < 4; ++i)
        c[i] = rows[i];
    c[4] = gather<V> (l, [] (const LadderFilter& f) { return f.outputGain; });
}

// One sample on the state rows s0..s3 wherever they are held.
template <class V>
inline void diodeStep (LadderValues<V>& st, V g, V k, V h, V b, V gain, const float in[4], float out[4]) noexcept
{
    const DiodeLadderRows<V> r = diodeLadderRows (g, k, h, b);
    const V clipped = diodeLadderInput (loadInputs<V> (in), r);
    diodeLadderPassWith<V> (st, clipped, r);
    diodeLadderPassWith<V> (st, clipped, r);
    (st.s3 * gain).store (out);
}

template <class V>
KEST_ALWAYS_INLINE void diodeKernelWith (LadderFilter* const l[4], V g, V k, V h, V b, V gain, const float in[4], float out[4]) noexcept
{
    float* const stateRows[4] = { &l[0]->s0, &l[1]->s0, &l[2]->s0, &l[3]->s0 };
    V state[4]; // s0..s3
    loadFields (stateRows, state);
    LadderValues<V> st { state[0], state[1], state[2], state[3] };
    diodeStep (st, g, k, h, b, gain, in, out);
    const V result[4] = { st.s0, st.s1, st.s2, st.s3 };
    storeFields (stateRows, result);
}

// (both in line in the ladder kernel, as the kernels were tuned with)
template <class V>
KEST_ALWAYS_INLINE void diodeKernel (LadderFilter* const l[4], const float in[4], float out[4]) noexcept
{
    V c[5];
    diodeCoefficients (l, c);
    diodeKernelWith (l, c[0], c[1], c[2], c[3], c[4], in, out);
}
} // namespace kest::filterkernel
