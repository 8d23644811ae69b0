#pragma once

#include <emmintrin.h>
#include <xmmintrin.h>

namespace kest
{
// a where mask is set, b elsewhere; mask lanes are all ones or all zeros (a comparison's result). Three logic
// operations even where SSE4.1 is there: its blend wants the mask in one fixed register without AVX's encoding,
// and the moves that takes made the voice engine slower.
inline __m128 blendLanes (__m128 mask, __m128 a, __m128 b) noexcept { return _mm_or_ps (_mm_and_ps (mask, a), _mm_andnot_ps (mask, b)); }

inline __m128i blendLanes (__m128i mask, __m128i a, __m128i b) noexcept
{
    return _mm_or_si128 (_mm_and_si128 (mask, a), _mm_andnot_si128 (mask, b));
}
} // namespace kest
