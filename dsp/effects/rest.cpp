/*
 * Tests for rest: exact zeros for a silent input run, and values within restFloor for input tails,
 * ring tails and state arrays, each scanning from the start or from the newest value.
 */
#include "rest.h"

#include "dsp/simd/lanes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace kest
{
namespace
{
// Whether n values are all zeros: their bits, sign left out, OR-ed together in groups of sixteen (bits, for the
// reason isExactZero gives).
bool allZero (const float* x, int n) noexcept
{
    const SimdInts magnitude (0x7FFFFFFF), zero (0);
    int i = 0;
    for (; i + 16 <= n; i += 16)
    {
        const SimdLanes any = (SimdLanes::load (x + i) | SimdLanes::load (x + i + 4))
                            | (SimdLanes::load (x + i + 8) | SimdLanes::load (x + i + 12));
        // OR-ing sixteen values leaves a lane nonzero if any of its four inputs had a magnitude
        // bit; the mask drops the sign so -0 passes, and all four lanes must compare zero (0xF).
        if (laneBits (equalTo (lanesAsBits (any) & magnitude, zero)) != 0xF)
            return false;
    }
    for (; i < n; ++i)
        if (! isExactZero (x[i]))
            return false;
    return true;
}
} // namespace

bool isSilentRun (const float* left, const float* right, int n) noexcept
{
    // When right is left, the buffer is scanned once.
    return allZero (left, n) && (right == left || allZero (right, n));
}

int quietInputTail (const float* left, const float* right, int n) noexcept
{
    int i = n;
    // Stops at the first sample, from the end, above the floor in either channel.
    while (i > 0 && std::fabs (left[i - 1]) <= restFloor && std::fabs (right[i - 1]) <= restFloor)
        --i;
    return n - i;
}

int quietTail (const float* line, int length, int end, int n) noexcept
{
    n = std::min (n, length);
    for (int k = 0; k < n; ++k)
    {
        --end;
        // Wraps newest-first: with end 0 and length 5, the first value read is line[4].
        if (end < 0)
            end += length;
        // Written negated so NaN counts as not quiet.
        if (! (std::fabs (line[end]) <= restFloor))
            return k;
    }
    return n;
}

bool withinRestFloor (const float* values, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        if (! (std::fabs (values[i]) <= restFloor))
            return false;
    return true;
}
} // namespace kest
