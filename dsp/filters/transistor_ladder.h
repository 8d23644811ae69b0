#pragma once

// The transistor ladder (code 35): four tanh stages with global feedback, two passes a sample, with an accurate
// tanh in both the scalar step and the lanes. This header: its arithmetic over the lane type and its four-lane
// kernel; transistor_ladder.cpp: its plan kernel.

#include "dsp/filters/ladder.h"
#include "dsp/inlining.h"

namespace kest
{
// Whether the four ladders all run the transistor ladder (35).
bool ladderLanesAreHuovilainen (LadderFilter* const ladders[4]) noexcept;
} // namespace kest

namespace kest::filterkernel
{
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

// ---- Four lanes ------------------------------------------------------------------------------------------------
static_assert (offsetof (LadderFilter, huovOutputGain) == offsetof (LadderFilter, huovCoefficient) + 3 * sizeof (float));

// (in line in the ladder kernel, as the kernels were tuned with)
template <class V>
KEST_ALWAYS_INLINE void huovilainenKernel (LadderFilter* const l[4], const float in[4], float out[4]) noexcept
{
    float* const stateRows[4] = { l[0]->huovState, l[1]->huovState, l[2]->huovState, l[3]->huovState };
    float* const tanhRows[4] = { l[0]->huovScaledTanh, l[1]->huovScaledTanh, l[2]->huovScaledTanh, l[3]->huovScaledTanh };
    V s[4], ct[4];
    loadFields (stateRows, s);
    const float* const coefficientRows[4] = { &l[0]->huovCoefficient, &l[1]->huovCoefficient, &l[2]->huovCoefficient,
                                              &l[3]->huovCoefficient };
    V k[4]; // coefficient, feedback, input gain, output gain
    loadFields (coefficientRows, k);
    const V c = k[0], fb = k[1], ig = k[2], og = k[3];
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
    for (int i = 0; i < 4; ++i)
        l[i]->huovScaledTanhCoefficient = l[i]->huovCoefficient;
    y.store (out);
}
} // namespace kest::filterkernel
