#pragma once

#include <complex>
#include <cstdint>
#include <vector>

// Radix-2 FFTs for the table builder. All storage is sized once by the prepare functions; a transform
// allocates nothing. Complex products are written out by hand: std::complex multiplication goes through
// the library's NaN-safe helper when fast-math is off, which costs more than the whole butterfly.
namespace kest
{
using FftComplex = std::complex<float>;

struct Fft
{
    int order = 0;
    int size = 0;
    // Twiddles of every pass laid end to end: the pass with half-width h keeps exp(-i*pi*j/h), j < h,
    // at offset h - 1, so each pass reads its factors contiguously.
    std::vector<FftComplex> twiddles;
    std::vector<std::uint32_t> bitReverse;
};

// Sizes the transform for 2^order points (order 1..20).
void prepareFft (Fft& fft, int order);

// Out-of-place or in-place (in == out) complex transform. The inverse includes the 1/size scaling.
void performFft (const Fft& fft, const FftComplex* in, FftComplex* out, bool inverse) noexcept;

// A real transform of 2^order points computed through a complex transform of half the size.
struct RealFft
{
    int order = 0;
    int size = 0;
    Fft half;
    std::vector<FftComplex> twiddles; // exp(-2*pi*i*k/size), k < size/2
    std::vector<FftComplex> scratch;  // size/2 points
};

void prepareRealFft (RealFft& fft, int order);

// Spectrum of `size` real samples: bins 0..size/2 (size/2 + 1 values); the rest follow by symmetry.
void performRealForward (RealFft& fft, const float* in, FftComplex* spectrum) noexcept;

// Real signal of `size` samples from bins 0..size/2 of a conjugate-symmetric spectrum, with the 1/size
// scaling. The imaginary parts of bins 0 and size/2 are ignored.
void performRealInverse (RealFft& fft, const FftComplex* spectrum, float* out) noexcept;
} // namespace kest
