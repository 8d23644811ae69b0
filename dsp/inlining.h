#pragma once

// Inlining hints for the few hot helpers whose cost depends on where the compiler puts them, spelled for
// each compiler the project builds with.
#if defined(_MSC_VER) && ! defined(__clang__)
    #define KEST_ALWAYS_INLINE __forceinline
    #define KEST_NEVER_INLINE __declspec (noinline)
#else
    #define KEST_ALWAYS_INLINE inline __attribute__ ((always_inline))
    #define KEST_NEVER_INLINE __attribute__ ((noinline))
#endif
