#pragma once

// Inlining and unrolling hints for the few hot paths whose cost depends on how the compiler lays them out,
// spelled for each compiler the project builds with.
#if defined(_MSC_VER) && ! defined(__clang__)
    #define KEST_ALWAYS_INLINE __forceinline
    #define KEST_NEVER_INLINE __declspec (noinline)
    #define KEST_LAMBDA_INLINE
#else
    #define KEST_ALWAYS_INLINE inline __attribute__ ((always_inline))
    #define KEST_NEVER_INLINE __attribute__ ((noinline))
    // After a lambda's parameter list. A local of the lane type (a record around the register) becomes a register
    // only once nothing refers to it any more; a lambda that holds such locals by reference and is inlined late
    // leaves them in memory, on the chain from one oscillator's output into the next one's phase.
    #define KEST_LAMBDA_INLINE __attribute__ ((always_inline))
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
