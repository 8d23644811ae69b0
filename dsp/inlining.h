#pragma once

// Inlining and unrolling hints for the few hot paths whose cost depends on how the compiler lays them out,
// spelled for each compiler the project builds with.
#if defined(_MSC_VER) && ! defined(__clang__)
    #define KEST_ALWAYS_INLINE __forceinline
    #define KEST_NEVER_INLINE __declspec (noinline)
#else
    #define KEST_ALWAYS_INLINE inline __attribute__ ((always_inline))
    #define KEST_NEVER_INLINE __attribute__ ((noinline))
#endif

// A short loop with a fixed small trip count, run unrolled where the compiler takes the hint.
#define KEST_PRAGMA(x) _Pragma (#x)
#if defined(__clang__)
    #define KEST_UNROLL(n) KEST_PRAGMA (clang loop unroll_count (n))
#elif defined(__GNUC__)
    #define KEST_UNROLL(n) KEST_PRAGMA (GCC unroll n)
#else
    #define KEST_UNROLL(n)
#endif
