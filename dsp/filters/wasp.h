#pragma once

// The "Wasp" filter: a trapezoidal state-variable filter with a saturated input, two passes a sample, five outputs
// (codes 19 to 23). This header: its arithmetic over the lane type and its four-lane kernel; wasp.cpp: the kernel's
// entry points and its plan kernels.

#include "dsp/filters/ladder.h"

namespace kest
{
bool processWaspLanes (LadderFilter* const ladders[4], const float in[4], float out[4], int mode) noexcept;
bool processWaspLanesLoop (LadderFilter* const ladders[4], const float in[4], float out[4], int mode) noexcept;
// The Wasp mode (19 to 23) the four ladders share, or -1.
int ladderLanesWaspMode (LadderFilter* const ladders[4]) noexcept;
} // namespace kest

namespace kest::filterkernel
{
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
        case filterWaspBp: return w.v;
        case filterWaspHp: return w.high;
        case filterWaspNotch: return w.low + w.high;
        case filterWaspPeak: return w.low - w.high;
        default: return w.low;
    }
}

// ---- Four lanes ------------------------------------------------------------------------------------------------
static_assert (offsetof (LadderFilter, waspS2) == offsetof (LadderFilter, waspS1) + sizeof (float)
               && offsetof (LadderFilter, waspCoefficient) == offsetof (LadderFilter, waspS1) + 2 * sizeof (float)
               && offsetof (LadderFilter, waspDamping) == offsetof (LadderFilter, waspS1) + 3 * sizeof (float));

template <class V>
bool waspKernel (LadderFilter* const l[4], const float in[4], float out[4], int mode) noexcept
{
    float* const rows[4] = { &l[0]->waspS1, &l[1]->waspS1, &l[2]->waspS1, &l[3]->waspS1 };
    V fields[4]; // s1, s2, coefficient, damping
    loadFields (rows, fields);
    WaspValues<V> w { fields[0], fields[1], V (0.0f), V (0.0f), V (0.0f) };
    const V sat = gather<V> (l, [] (const LadderFilter& f) { return f.waspInputSaturation; });
    const V gain = gather<V> (l, [] (const LadderFilter& f) { return f.outputGain; });
    waspSample<V> (w, loadInputs<V> (in), fields[2], fields[3], sat);
    const V y = waspOutput (w, mode) * gain;
    fields[0] = w.s1;
    fields[1] = w.s2;
    storeFields (rows, fields);
    y.store (out);
    return true;
}
} // namespace kest::filterkernel
