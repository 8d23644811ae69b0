#pragma once

// The one place the engine takes SIMDe in. Where the target has SSE, SIMDe's calls are the native instructions
// (and so the same bits and the same code as writing them directly); elsewhere they are its NEON or plain forms.
// Engine code outside dsp/simd/ that still spells SSE intrinsics gets them through SIMDe's aliases where there is
// no native SSE, so it builds on every target until it is written over SimdLanes. Where there is, the aliases stay
// off: they would clash with the compiler's own intrinsic headers, which JUCE and others include.
#if ! defined(SIMDE_ENABLE_NATIVE_ALIASES) \
    && (defined(SIMDE_NO_NATIVE) || ! (defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)))
    #define SIMDE_ENABLE_NATIVE_ALIASES
#endif
#include <simde/x86/sse4.1.h>
