#pragma once

// The zero-delay (trapezoidal) state-variable filter, in its linear form (the TPT codes) and with saturated damping
// (the Lush codes, whose 24 dB slope is a cascade of two). This header: its record, its per-sample arithmetic over
// the lane type and the Lush four-lane kernels' entry points; zero_delay_svf.cpp: its scalar step and the TPT plan;
// lush.cpp: the Lush kernels and plan.

#include "dsp/filter_modes.h"
#include "dsp/filters/common.h"

namespace kest
{
// Zero-delay (trapezoidal) state-variable filter: linear ("TPT", lush = 0) or with saturated damping ("Lush").
struct ZdfSvf
{
    std::int32_t lush = 0;
    double sampleRate = 44100.0;
    int mode = filterTptLp;
    float g = 0.1f;
    float k = 1.0f;
    float s1 = 0.0f, s2 = 0.0f, v = 0.0f, previousInput = 0.0f;
    float inputDrive = 0.0f;
    float inputGain = 1.0f;
    float saturationPositive = 0.0f;
    float saturationNegative = 0.0f;

    void setParameters (int mode, float cutoffHz, float resonance, float driveDb) noexcept;
    float processSample (float x) noexcept;
    void reset() noexcept;
};

// Saturated ("Lush") zero-delay SVF; needs four distinct Lush filters with one mode code.
bool processZdfSvfLanes (ZdfSvf* const svfs[4], const float in[4], float out[4]) noexcept;
bool processZdfSvfLanesLoop (ZdfSvf* const svfs[4], const float in[4], float out[4]) noexcept;
// The coefficients of four such filters gathered once (they hold until setParameters runs on any of the four), with
// k g and g g + 1 formed from them; shaped: every lane's input drive at least 1e-4 and neither damping saturation
// amount below it (lushPassWith's shaped form then gives the same results).
struct ZdfLanesCoefficients
{
    simde__m128 g, k, kg, g2p1, inputDrive, inputGain, positive, negative;
    bool shaped;
};
void gatherZdfSvfLanes (ZdfSvf* const svfs[4], ZdfLanesCoefficients& coefficients) noexcept;

// Whether the Lush four-lane kernel takes four filters: distinct, saturated, of one mode code.
inline bool zdfLanesAccepted (ZdfSvf* const svfs[4]) noexcept
{
    for (int i = 0; i < 4; ++i)
    {
        if (svfs[i]->lush == 0 || svfs[i]->mode != svfs[0]->mode)
            return false;
        for (int j = 0; j < i; ++j)
            if (svfs[j] == svfs[i])
                return false;
    }
    return true;
}
} // namespace kest

namespace kest::filterkernel
{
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
        case filterTptBp: case filterLushBp: return v;
        case filterTptHp: case filterLushHp: return high;
        case filterTptNotch: case filterLushNotch: return low + high;
        case filterTptPeak: case filterLushPeak: return low - high;
        default: return low;
    }
}
} // namespace kest::filterkernel
