/*
 * Builds and runs radix-2 transforms. prepareFft fills the per-pass twiddles and the bit-reversal
 * permutation once; performFft reorders its input by that permutation, then runs butterflies of
 * doubling width over `out` as interleaved floats. The real transform packs even and odd samples
 * into one half-size complex transform and separates their spectra with its own twiddles; its
 * inverse merges them again before a half-size inverse. Both real transforms write RealFft's
 * scratch, so one RealFft serves one call at a time, and each needs prepareRealFft first.
 */
#include "dsp/fft.h"

#include <cassert>
#include <cmath>

namespace kest
{
void prepareFft (Fft& fft, int order)
{
    assert (order >= 1 && order <= 20);
    fft.order = order;
    fft.size = 1 << order;
    const int n = fft.size;

    // Passes of half-width 1, 2, ..., n/2 keep 1 + 2 + ... + n/2 = n - 1 factors; for n = 8 the h
    // = 4 pass reads entries 3..6.
    fft.twiddles.assign ((std::size_t) (n - 1), FftComplex {});
    for (int h = 1; h < n; h *= 2)
        for (int j = 0; j < h; ++j)
        {
            const double angle = -M_PI * (double) j / (double) h;
            fft.twiddles[(std::size_t) (h - 1 + j)] = FftComplex ((float) std::cos (angle), (float) std::sin (angle));
        }

    fft.bitReverse.assign ((std::size_t) n, 0u);
    for (int i = 0; i < n; ++i)
    {
        // Reverses the low `order` bits of i: with order 3, i = 1 (001) maps to 4 (100) and i = 3
        // (011) to 6 (110).
        std::uint32_t r = 0;
        for (int b = 0; b < order; ++b)
            if ((i >> b) & 1)
                r |= 1u << (order - 1 - b);
        fft.bitReverse[(std::size_t) i] = r;
    }
}

void performFft (const Fft& fft, const FftComplex* in, FftComplex* out, bool inverse) noexcept
{
    const int n = fft.size;
    const std::uint32_t* rev = fft.bitReverse.data();

    if (in != out)
    {
        for (int i = 0; i < n; ++i)
            out[rev[i]] = in[i];
    }
    else
    {
        // Each pair is swapped only from its lower index, since swapping from both ends would undo
        // it; an index equal to its reverse stays put.
        for (int i = 0; i < n; ++i)
            if ((std::uint32_t) i < rev[i])
                std::swap (out[i], out[rev[i]]);
    }

    // std::complex<float> is laid out as real then imaginary float, so point i sits at d[2i] and
    // d[2i + 1].
    float* d = reinterpret_cast<float*> (out);
    const float* tw = reinterpret_cast<const float*> (fft.twiddles.data());
    const float sign = inverse ? -1.0f : 1.0f; // the inverse uses conjugate twiddles

    // First pass: the twiddle is 1.
    for (int i = 0; i < n; i += 2)
    {
        float* a = d + 2 * i;
        const float ar = a[0], ai = a[1], br = a[2], bi = a[3];
        a[0] = ar + br;
        a[1] = ai + bi;
        a[2] = ar - br;
        a[3] = ai - bi;
    }

    for (int h = 2; h < n; h *= 2)
    {
        // The pass with half-width h starts h - 1 complex entries, 2(h - 1) floats, into the
        // table; for n = 2 this loop never runs and the first pass is the whole transform.
        const float* w = tw + 2 * (h - 1);
        for (int start = 0; start < n; start += 2 * h)
        {
            float* a = d + 2 * start;
            // In each block of 2h points, a[j] pairs with b[j] = a[j + h]: t = b times the
            // twiddle, then a + t and a - t replace the pair.
            float* b = a + 2 * h;
            for (int j = 0; j < h; ++j)
            {
                const float wr = w[2 * j], wi = sign * w[2 * j + 1];
                const float br = b[2 * j], bi = b[2 * j + 1];
                const float tr = br * wr - bi * wi;
                const float ti = br * wi + bi * wr;
                const float ar = a[2 * j], ai = a[2 * j + 1];
                a[2 * j] = ar + tr;
                a[2 * j + 1] = ai + ti;
                b[2 * j] = ar - tr;
                b[2 * j + 1] = ai - ti;
            }
        }
    }

    if (inverse)
    {
        // With the 1/n scaling on all 2n floats, an inverse after a forward returns the input, up
        // to rounding.
        const float scale = 1.0f / (float) n;
        for (int i = 0; i < 2 * n; ++i)
            d[i] *= scale;
    }
}

void prepareRealFft (RealFft& fft, int order)
{
    // The half-size transform has order - 1, which keeps prepareFft's 1..20 range.
    assert (order >= 2 && order <= 21);
    fft.order = order;
    fft.size = 1 << order;
    prepareFft (fft.half, order - 1);
    const int m = fft.size / 2;
    fft.twiddles.assign ((std::size_t) m, FftComplex {});
    for (int k = 0; k < m; ++k)
    {
        const double angle = -2.0 * M_PI * (double) k / (double) fft.size;
        fft.twiddles[(std::size_t) k] = FftComplex ((float) std::cos (angle), (float) std::sin (angle));
    }
    fft.scratch.assign ((std::size_t) m, FftComplex {});
}

void performRealForward (RealFft& fft, const float* in, FftComplex* spectrum) noexcept
{
    // The cast reads the 2m input floats as m complex points, so `in` must hold `size` floats and
    // `spectrum` m + 1 bins.
    const int m = fft.size / 2;
    // Even samples as real parts, odd samples as imaginary parts: one half-size complex transform.
    performFft (fft.half, reinterpret_cast<const FftComplex*> (in), fft.scratch.data(), false);

    const float* z = reinterpret_cast<const float*> (fft.scratch.data());
    const float* w = reinterpret_cast<const float*> (fft.twiddles.data());
    float* x = reinterpret_cast<float*> (spectrum);

    // E0 and O0 are the real and imaginary parts of Z0, so bins 0 and m are E0 + O0 and E0 - O0,
    // both real.
    x[0] = z[0] + z[1];
    x[1] = 0.0f;
    x[2 * m] = z[0] - z[1];
    x[2 * m + 1] = 0.0f;

    for (int k = 1; k < m; ++k)
    {
        const float zr = z[2 * k], zi = z[2 * k + 1];
        // With c = conj Z[m - k]: E = (Z[k] + c)/2, O = (Z[k] - c)/(2i), and X[k] = E + W^k O for
        // the stored W^k = exp(-2πik/size).
        const float cr = z[2 * (m - k)], ci = -z[2 * (m - k) + 1];
        const float er = 0.5f * (zr + cr), ei = 0.5f * (zi + ci);    // spectrum of the even samples
        const float or_ = 0.5f * (zi - ci), oi = -0.5f * (zr - cr); // spectrum of the odd samples
        const float wr = w[2 * k], wi = w[2 * k + 1];
        x[2 * k] = er + (or_ * wr - oi * wi);
        x[2 * k + 1] = ei + (or_ * wi + oi * wr);
    }
}

void performRealInverse (RealFft& fft, const FftComplex* spectrum, float* out) noexcept
{
    const int m = fft.size / 2;
    const float* x = reinterpret_cast<const float*> (spectrum);
    const float* w = reinterpret_cast<const float*> (fft.twiddles.data());
    float* z = reinterpret_cast<float*> (fft.scratch.data());

    // Only the real parts of bins 0 and m are read: E0 and O0 are their half sum and half
    // difference, packed as Z0 = E0 + i O0.
    z[0] = 0.5f * (x[0] + x[2 * m]);
    z[1] = 0.5f * (x[0] - x[2 * m]);

    for (int k = 1; k < m; ++k)
    {
        const float xr = x[2 * k], xi = x[2 * k + 1];
        const float cr = x[2 * (m - k)], ci = -x[2 * (m - k) + 1];
        const float er = 0.5f * (xr + cr), ei = 0.5f * (xi + ci);
        const float dr = 0.5f * (xr - cr), di = 0.5f * (xi - ci);
        // Odd-sample spectrum: the difference turned back by the conjugate twiddle.
        const float wr = w[2 * k], wi = -w[2 * k + 1];
        const float or_ = dr * wr - di * wi, oi = dr * wi + di * wr;
        // Z[k] = E + iO; the half-size inverse then puts even samples at out[2j] and odd ones at
        // out[2j + 1].
        z[2 * k] = er - oi;
        z[2 * k + 1] = ei + or_;
    }

    performFft (fft.half, fft.scratch.data(), reinterpret_cast<FftComplex*> (out), true);
}
} // namespace kest
