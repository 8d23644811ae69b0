#pragma once

// The engine's small numeric guards, one definition each: clamps that never let a NaN through, and the
// truncation of a float to an int without the cast's undefined cases. Internal to each file that includes them, as the
// voice stages' own helpers are: with outside linkage the compiler inlines the render loops otherwise.
namespace kest
{
namespace
{
// NaN goes to the lower limit, so a broken input never becomes a NaN state or index.
inline float clampf (float x, float lo, float hi) noexcept { return ! (x >= lo) ? lo : (x > hi ? hi : x); }

inline int clampInt (int v, int lo, int hi) noexcept { return v < lo ? lo : (v > hi ? hi : v); }

// Truncation toward zero, as a cast to int; a NaN gives 0 and a value past the int range its nearer end, where the
// cast would be undefined. (2147483520 is the largest float below 2^31.)
inline int truncateToInt (float value) noexcept
{
    if (! (value == value))
        return 0;
    if (value >= 2147483520.0f)
        return 2147483647;
    if (value <= -2147483648.0f)
        return -2147483647 - 1;
    return (int) value;
}
} // namespace
} // namespace kest
