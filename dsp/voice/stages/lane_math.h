#pragma once

#include "dsp/voice/voice_render.h"
#include "dsp/inlining.h"
#include "dsp/simd/lanes.h"
#include "dsp/fast_math.h"
#include "dsp/numeric.h"

#include <cmath>
#include <cstdint>
#include <cstring>

// The small lane helpers every stage of the group render shares: clamps, lane masks, transposes and the four-lane
// exp2. They hold no state; each stage header takes them from here so that the joining file inlines them as one.
namespace kest
{
namespace
{
inline float wrapPhase (float x) noexcept { return x - std::floor (x); }
inline int clampMip (int m) noexcept { return m < 0 ? 0 : (m > wavetableLevels - 1 ? wavetableLevels - 1 : m); }
inline float minf (float a, float b) noexcept { return b < a ? b : a; }

// Bit l of mask as lane l of a mask.
inline SimdMask laneMask (int mask) noexcept
{
    const SimdInts bits = SimdInts::set (1, 2, 4, 8);
    return equalTo (SimdInts (mask) & bits, bits);
}

// Four consecutive fields of the four voices, one vector per field across the lanes. Lanes is SimdLanes, or the
// register it holds for a caller that keeps registers.
template <class Lanes>
inline void transposedLanes (const float* a, const float* b, const float* c, const float* d, Lanes out[4]) noexcept
{
    const float* const rows[4] { a, b, c, d };
    SimdLanes fields[4];
    loadFields (rows, fields);
    out[0] = fields[0];
    out[1] = fields[1];
    out[2] = fields[2];
    out[3] = fields[3];
}

// The live lanes as a mask: the four flags (0 or 1 each) gathered into one byte by a multiplication, in
// which no two products overlap.
inline int aliveLaneMask (const bool alive[voicesPerGroup]) noexcept
{
    static_assert (sizeof (bool) == 1 && voicesPerGroup == 4, "four one-byte flags");
    std::uint32_t aliveWord;
    std::memcpy (&aliveWord, alive, sizeof aliveWord);
    return (int) ((aliveWord * 0x01020408u) >> 24);
}

inline bool sameBits (float a, float b) noexcept
{
    std::uint32_t x, y;
    std::memcpy (&x, &a, sizeof x);
    std::memcpy (&y, &b, sizeof y);
    return x == y;
}

// Four flags (one a lane, or one a modulator) as bytes of 0 or 1: all four set, as one word (see boolWord).
constexpr std::uint32_t allFourFlags = 0x01010101u;

// Four bools (0 or 1 each) as one word, so that a set of flags is tested at once.
inline std::uint32_t boolWord (const bool flags[4]) noexcept
{
    static_assert (sizeof (bool) == 1, "four flags in one word");
    std::uint32_t word;
    std::memcpy (&word, flags, sizeof word);
    return word;
}

// fastExp2 of four lanes: the clamps as max and min (NaN to the low end, as there), the index clamped through t
// (t is at least 0, and any t of 4095 or more truncates to 4095 either way), and each lane's pair of neighbours in
// one 64-bit load.
KEST_ALWAYS_INLINE SimdLanes exp2Lanes (SimdLanes x) noexcept
{
    const float* const table = exp2Values.values;
    x = minOf (maxOf (x, SimdLanes (-16.0f)), SimdLanes (16.0f));
    const SimdLanes t = x * SimdLanes (128.0f) + SimdLanes (2048.0f);
    const SimdInts i = truncateLanes (minOf (t, SimdLanes (4095.0f)));
    const SimdLanes p01 = interleaveLow (loadTwo (table + laneOf<0> (i)), loadTwo (table + laneOf<1> (i)));
    const SimdLanes p23 = interleaveLow (loadTwo (table + laneOf<2> (i)), loadTwo (table + laneOf<3> (i)));
    const SimdLanes low = lowHalves (p01, p23), high = highHalves (p01, p23);
    return low + (high - low) * (t - toLanes (i));
}
} // namespace
} // namespace kest
