#pragma once

#include <cstdint>
#include <cstring>

// Shared approximations for the per-sample paths: no library transcendental calls, no allocation.
namespace kest
{
constexpr int exp2TableSize = 4097;

// Process-wide table of 2^(i/128 - 16), i = 0..4096, each the nearest float; formed at compile time.
struct Exp2Values
{
    float values[exp2TableSize];
};
extern const Exp2Values exp2Values;
const float* exp2Table() noexcept;

inline float fastTanh (float x) noexcept
{
    if (x < -4.0f) return -1.0f;
    if (x > 4.0f) return 1.0f;
    const float x2 = x * x;
    return (x2 + 27.0f) * x / (9.0f * x2 + 27.0f);
}

inline float fastPow (float a, float b) noexcept
{
    if (! (a > 0.0f))
        return 0.0f;

    std::uint32_t i;
    std::memcpy (&i, &a, sizeof (i));
    const std::uint32_t mBits = (i & 0x7FFFFFu) | 0x3F000000u;
    float m;
    std::memcpy (&m, &mBits, sizeof (m));

    const float log2a = (float) i * 1.1920929e-7f - 124.22552f - 1.4980303f * m - 1.72588f / (0.35208872f + m);
    const float p = log2a * b;
    const float offset = p < 0.0f ? 1.0f : 0.0f;
    const float c = p < -126.0f ? -126.0f : p;
    const float z = c - (float) (int) c + offset;
    const float scaled = (c + 121.274055f + 27.728024f / (4.8425255f - z) - 1.4901291f * z) * 8388608.0f;
    // Out-of-range exponents (a huge a^b) would make the cast undefined; saturate to the largest pattern we can form.
    const std::int64_t r = scaled >= 9.2e18f ? INT64_MAX : (scaled <= 0.0f ? 0 : (std::int64_t) scaled);
    const std::uint32_t bits = (std::uint32_t) (r & 0xFFFFFFFF);
    float result;
    std::memcpy (&result, &bits, sizeof (result));
    return result;
}

// 2^x for x in -16..16 (clamped), linear interpolation in the 1/128-octave table.
// A NaN argument yields 2^-16 rather than an out-of-range index.
inline float fastExp2 (float x) noexcept
{
    const float* const table = exp2Values.values;
    if (! (x > -16.0f)) x = -16.0f;
    if (x > 16.0f) x = 16.0f;
    const float t = x * 128.0f + 2048.0f;
    int i = (int) t;
    if (i > 4095) i = 4095;
    return table[i] + (table[i + 1] - table[i]) * (t - (float) i);
}
} // namespace kest
