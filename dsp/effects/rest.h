#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

// Rest: an effect whose input is silent and whose state has rung out does no work. "Silent" is exact zeros (either
// sign). "Rung out" is every value the state holds, and the newest input, within restFloor (-120 dBFS). A unit
// that has rung out settles: it sets its state to exact zeros rather than carrying the decay it would still have
// played forward. What is left under the floor has nothing to say, and from zeros a run of silence comes out as
// silence, exactly, so the unit may hand such a run back untouched at no cost. What carries no sound (modulation
// phases, write positions, a glide) moves on over a skipped run as the run would have moved it, bit for bit, so the
// unit takes up again where it would have been.
//
// The chain settles its units from the last one back, each only while every unit after it is at zeros: a unit
// that settles stops handing on what lay under the floor, which a later unit still ringing would have carried on.
// It does so at fixed points of its own sample count, from what the units have already played, so that a render
// does not depend on the host's block size.
namespace kest
{
// -120 dBFS.
inline constexpr float restFloor = 1.0e-6f;

// Zero of either sign, by its bits: with denormals taken as zero, a tiny value would compare equal to 0.
inline bool isExactZero (float x) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &x, sizeof (bits));
    return (bits & 0x7FFFFFFFu) == 0;
}

// `count` steps of a phase p by c, each taking 1 off where it reaches 1 (p = p + c; if (p >= 1) p -= 1), with the
// bits the steps themselves give, in a few operations however many they are. Within one binade of p every step
// adds the same multiple of the binade's ulp, once a step inside it has left a tie (if c falls on one) on an even
// mantissa; the steps into the next binade and the wraps are taken one at a time.
template <typename T>
T stepPhase (T p, T c, std::int64_t count) noexcept
{
    const auto step = [c] (T x) {
        x = x + c;
        return x >= T (1) ? x - T (1) : x;
    };
    if (! (c > T (0) && c < T (0.25) && p >= T (0) && p < T (1)))
    {
        for (; count > 0; --count)
            p = step (p);
        return p;
    }
    constexpr int digits = std::numeric_limits<T>::digits;
    while (count > 0)
    {
        const T before = p;
        p = step (p);
        --count;
        int e = 0, eBefore = 0;
        std::frexp (p, &e); // p lies in [2^(e-1), 2^e)
        std::frexp (before, &eBefore);
        if (count == 0 || ! (p > before) || e != eBefore)
            continue; // a wrap, or a step into another binade
        const T hi = std::min (std::ldexp (T (1), e), T (1));
        const T next = p + c;
        const T s = next - p; // exact: both on this binade's grid
        if (! (next < hi))
            continue;
        if (s == T (0))
            return p; // each step rounds to nothing: the phase stands
        const T ulp = std::ldexp (T (1), e - digits);
        const std::int64_t room = (std::int64_t) ((hi - p) / ulp), stride = (std::int64_t) (s / ulp);
        const std::int64_t k = std::min ((room - 1) / stride, count);
        p = p + (T) (k * stride) * ulp;
        count -= k;
    }
    return p;
}

// Whether both channels of a run hold nothing but zeros. Stops at the first sample that is not.
bool isSilentRun (const float* left, const float* right, int n) noexcept;

// How many samples at the end of a run lie within restFloor in both channels (NaN does not).
int quietInputTail (const float* left, const float* right, int n) noexcept;

// How many of the (at most) n values of a ring before `end`, newest first and wrapping, lie within restFloor
// before the first that does not (NaN does not).
int quietTail (const float* line, int length, int end, int n) noexcept;

// Whether every one of n values lies within restFloor (NaN does not).
bool withinRestFloor (const float* values, int n) noexcept;
} // namespace kest
