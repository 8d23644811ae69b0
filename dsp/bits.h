#pragma once

#include <cstdint>

#if defined(_MSC_VER) && ! defined(__clang__)
    #include <intrin.h>
#endif

namespace kest
{
// The index of the lowest set bit and of the highest; x must not be 0. Spelled for each compiler the project
// builds with, as the hot paths that pick lanes from a mask use them.
inline int lowestSetBit (std::uint32_t x) noexcept
{
#if defined(_MSC_VER) && ! defined(__clang__)
    unsigned long index;
    _BitScanForward (&index, x);
    return (int) index;
#else
    return __builtin_ctz (x);
#endif
}

inline int lowestSetBit (std::uint64_t x) noexcept
{
#if defined(_MSC_VER) && ! defined(__clang__)
    unsigned long index;
    _BitScanForward64 (&index, x);
    return (int) index;
#else
    return __builtin_ctzll (x);
#endif
}

inline int highestSetBit (std::uint32_t x) noexcept
{
#if defined(_MSC_VER) && ! defined(__clang__)
    unsigned long index;
    _BitScanReverse (&index, x);
    return (int) index;
#else
    return 31 - __builtin_clz (x);
#endif
}
} // namespace kest
