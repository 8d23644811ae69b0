#pragma once

#include "dsp/effect_unit.h"
#include "dsp/simd/lanes.h"

// The slot's wet band EQ over both channels at once, for the runs of the delay and the reverb. It takes the unit's
// states and coefficients and hands the states back when the run is done.
namespace kest::effect_detail
{
// The wet band EQ of both channels at once, left in lane 0 and right in lane 1.
struct BandEqLanes
{
    SimdLanes s0, s1, s2, c0, c1, c2, g0, g1, g2, g3;

    explicit BandEqLanes (const EffectUnit& u) noexcept
        : s0 (loadPair (u.bandStatesLeft + 0, u.bandStatesRight + 0)),
          s1 (loadPair (u.bandStatesLeft + 1, u.bandStatesRight + 1)),
          s2 (loadPair (u.bandStatesLeft + 2, u.bandStatesRight + 2)),
          c0 (u.crossoverCoefficients[0]), c1 (u.crossoverCoefficients[1]), c2 (u.crossoverCoefficients[2]),
          g0 (u.bandGains[0]), g1 (u.bandGains[1]), g2 (u.bandGains[2]), g3 (u.bandGains[3])
    {
    }

    SimdLanes process (SimdLanes x) noexcept
    {
        s0 = s0 + (x - s0) * c0;
        s1 = s1 + (x - s1) * c1;
        s2 = s2 + (x - s2) * c2;
        const SimdLanes low = g0 * s0 + g1 * (s1 - s0);
        return (low + g2 * (s2 - s1)) + g3 * (x - s2);
    }

    void store (EffectUnit& u) const noexcept
    {
        alignas (16) float v[3][4];
        s0.storeAligned (v[0]);
        s1.storeAligned (v[1]);
        s2.storeAligned (v[2]);
        for (int k = 0; k < 3; ++k)
        {
            u.bandStatesLeft[k] = v[k][0];
            u.bandStatesRight[k] = v[k][1];
        }
    }
};
} // namespace kest::effect_detail
