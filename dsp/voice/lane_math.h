#pragma once

#include "dsp/voice_render.h"
#include "dsp/inlining.h"
#include "dsp/simd/lanes.h"
#include "dsp/fast_math.h"

#include <cmath>
#include <cstdint>
#include <cstring>

// The small lane helpers every stage of the group render shares: clamps, lane masks, transposes and the four-lane
// exp2. They hold no state; each stage header takes them from here so that the joining file inlines them as one.
namespace kest
{
namespace
{
// NaN goes to the lower limit, so a broken input never becomes a NaN state or index.
inline float clampf (float x, float lo, float hi) noexcept { return ! (x >= lo) ? lo : (x > hi ? hi : x); }
inline float wrapPhase (float x) noexcept { return x - std::floor (x); }
inline int clampMip (int m) noexcept { return m < 0 ? 0 : (m > wavetableLevels - 1 ? wavetableLevels - 1 : m); }
inline float minf (float a, float b) noexcept { return b < a ? b : a; }

inline __m128 laneMask (int mask) noexcept
{
    const __m128i bits = _mm_setr_epi32 (1, 2, 4, 8);
    return _mm_castsi128_ps (_mm_cmpeq_epi32 (_mm_and_si128 (_mm_set1_epi32 (mask), bits), bits));
}

// Four consecutive fields of the four voices, one vector per field across the lanes.
inline void transposedLanes (const float* a, const float* b, const float* c, const float* d, __m128 out[4]) noexcept
{
    __m128 r0 = _mm_loadu_ps (a), r1 = _mm_loadu_ps (b), r2 = _mm_loadu_ps (c), r3 = _mm_loadu_ps (d);
    _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
    out[0] = r0;
    out[1] = r1;
    out[2] = r2;
    out[3] = r3;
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
KEST_ALWAYS_INLINE __m128 exp2Lanes (__m128 x) noexcept
{
    const float* const table = exp2Values.values;
    x = _mm_min_ps (_mm_max_ps (x, _mm_set1_ps (-16.0f)), _mm_set1_ps (16.0f));
    const __m128 t = _mm_add_ps (_mm_mul_ps (x, _mm_set1_ps (128.0f)), _mm_set1_ps (2048.0f));
    const __m128i i = _mm_cvttps_epi32 (_mm_min_ps (t, _mm_set1_ps (4095.0f)));
    const auto pairAt = [table] (int k) { return _mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (table + k))); };
    const __m128 p01 = _mm_unpacklo_ps (pairAt (_mm_cvtsi128_si32 (i)), pairAt (_mm_cvtsi128_si32 (_mm_shuffle_epi32 (i, 1))));
    const __m128 p23 = _mm_unpacklo_ps (pairAt (_mm_cvtsi128_si32 (_mm_shuffle_epi32 (i, 2))), pairAt (_mm_cvtsi128_si32 (_mm_shuffle_epi32 (i, 3))));
    const __m128 low = _mm_movelh_ps (p01, p23), high = _mm_movehl_ps (p23, p01);
    return _mm_add_ps (low, _mm_mul_ps (_mm_sub_ps (high, low), _mm_sub_ps (t, _mm_cvtepi32_ps (i))));
}
} // namespace
} // namespace kest
