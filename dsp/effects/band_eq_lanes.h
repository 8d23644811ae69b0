#pragma once

#include "dsp/effect_unit.h"
#include "dsp/simd/simde.h"

// The slot's wet band EQ over both channels at once, for the runs of the delay and the reverb. It takes the unit's
// states and coefficients and hands the states back when the run is done.
namespace kest::effect_detail
{
// The wet band EQ of both channels at once, left in lane 0 and right in lane 1.
struct BandEqLanes
{
    __m128 s0, s1, s2, c0, c1, c2, g0, g1, g2, g3;

    explicit BandEqLanes (const EffectUnit& u) noexcept
        : s0 (_mm_setr_ps (u.bandStatesLeft[0], u.bandStatesRight[0], 0.0f, 0.0f)),
          s1 (_mm_setr_ps (u.bandStatesLeft[1], u.bandStatesRight[1], 0.0f, 0.0f)),
          s2 (_mm_setr_ps (u.bandStatesLeft[2], u.bandStatesRight[2], 0.0f, 0.0f)),
          c0 (_mm_set1_ps (u.crossoverCoefficients[0])), c1 (_mm_set1_ps (u.crossoverCoefficients[1])),
          c2 (_mm_set1_ps (u.crossoverCoefficients[2])), g0 (_mm_set1_ps (u.bandGains[0])),
          g1 (_mm_set1_ps (u.bandGains[1])), g2 (_mm_set1_ps (u.bandGains[2])), g3 (_mm_set1_ps (u.bandGains[3]))
    {
    }

    __m128 process (__m128 x) noexcept
    {
        s0 = _mm_add_ps (s0, _mm_mul_ps (_mm_sub_ps (x, s0), c0));
        s1 = _mm_add_ps (s1, _mm_mul_ps (_mm_sub_ps (x, s1), c1));
        s2 = _mm_add_ps (s2, _mm_mul_ps (_mm_sub_ps (x, s2), c2));
        const __m128 low = _mm_add_ps (_mm_mul_ps (g0, s0), _mm_mul_ps (g1, _mm_sub_ps (s1, s0)));
        return _mm_add_ps (_mm_add_ps (low, _mm_mul_ps (g2, _mm_sub_ps (s2, s1))), _mm_mul_ps (g3, _mm_sub_ps (x, s2)));
    }

    void store (EffectUnit& u) const noexcept
    {
        alignas (16) float v[3][4];
        _mm_store_ps (v[0], s0);
        _mm_store_ps (v[1], s1);
        _mm_store_ps (v[2], s2);
        for (int k = 0; k < 3; ++k)
        {
            u.bandStatesLeft[k] = v[k][0];
            u.bandStatesRight[k] = v[k][1];
        }
    }
};
} // namespace kest::effect_detail
