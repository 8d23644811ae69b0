#pragma once

#include <cstdint>

// Flush-to-zero and denormals-are-zero for the calling thread while in scope, as the processor's blocks run: a
// decaying tail reaches zero instead of crawling through denormals at many times the cost. The control word is the
// machine's own, whichever form of the four-lane type the engine was built with (the portable form runs on the same
// floating-point unit). Elsewhere the scope changes nothing.
namespace kest
{
class ScopedFlushDenormals
{
public:
    ScopedFlushDenormals() noexcept : saved (read()) { write (saved | flushBits); }
    ~ScopedFlushDenormals() { write (saved); }
    ScopedFlushDenormals (const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator= (const ScopedFlushDenormals&) = delete;

private:
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__SSE__))
    static constexpr std::uint64_t flushBits = 0x8040u; // MXCSR: flush to zero, denormals are zero
    static std::uint64_t read() noexcept { return __builtin_ia32_stmxcsr(); }
    static void write (std::uint64_t bits) noexcept { __builtin_ia32_ldmxcsr ((unsigned int) bits); }
#elif (defined(__GNUC__) || defined(__clang__)) && defined(__aarch64__)
    static constexpr std::uint64_t flushBits = std::uint64_t (1) << 24; // FPCR.FZ
    static std::uint64_t read() noexcept
    {
        std::uint64_t bits;
        asm volatile ("mrs %0, fpcr" : "=r"(bits));
        return bits;
    }
    static void write (std::uint64_t bits) noexcept { asm volatile ("msr fpcr, %0" : : "r"(bits)); }
#else
    static constexpr std::uint64_t flushBits = 0;
    static std::uint64_t read() noexcept { return 0; }
    static void write (std::uint64_t) noexcept {}
#endif
    std::uint64_t saved;
};
} // namespace kest
