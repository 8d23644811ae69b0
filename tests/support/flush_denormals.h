#pragma once

#include <xmmintrin.h>

namespace kest::test
{
// What processBlock does for every block: flush-to-zero and denormals-are-zero, restored on scope exit. Tests
// that call the engine directly set it themselves so decaying tails behave as they do in the plug-in.
struct FlushDenormals
{
    unsigned int saved = _mm_getcsr();
    FlushDenormals() noexcept { _mm_setcsr (saved | 0x8040u); }
    ~FlushDenormals() { _mm_setcsr (saved); }
    FlushDenormals (const FlushDenormals&) = delete;
    FlushDenormals& operator= (const FlushDenormals&) = delete;
};
} // namespace kest::test
