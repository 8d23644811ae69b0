#pragma once

#include <cmath>
#include <vector>

// Guards the effect slot's types share: clamps that hold NaN and infinities, the phase wrap and the line allocation.
namespace kest::effect_detail
{
constexpr float pi = 3.14159265358979f;

// NaN goes to the fallback and infinities to the nearer limit, so a value from automation can never become a
// non-finite read distance or table index.
inline float safeClamp (float x, float lo, float hi, float fallback) noexcept
{
    if (x != x) return fallback;
    return x < lo ? lo : (x > hi ? hi : x);
}

inline float safeClamp (float x, float lo, float hi) noexcept { return safeClamp (x, lo, hi, lo); }

inline float finiteOrZero (float x) noexcept { return std::isfinite (x) ? x : 0.0f; }

inline float wrapPhase (float p) noexcept { return p >= 1.0f ? p - 1.0f : p; }
inline double wrapPhase (double p) noexcept { return p >= 1.0 ? p - 1.0 : p; }

// A fresh allocation of exactly n zeros: a line never keeps the capacity of a longer one from an earlier rate,
// so memory follows the rate and an address checker sees the true end of every line.
inline void allocateLine (std::vector<float>& line, size_t n)
{
    std::vector<float> (n, 0.0f).swap (line);
}
} // namespace kest::effect_detail
