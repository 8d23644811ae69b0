/*
 * Checks Fft and RealFft against a direct DFT summed in double. Complex transforms of several
 * sizes run forward and inverse, both out of place and in place. The real forward transform is
 * compared with the complex one on the same samples, its inverse must return those samples, and
 * neither real call may allocate. Seeded noise makes every run see the same inputs.
 */
#include "dsp/fft.h"
#include "tests/support/alloc_counter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace kest
{
namespace
{
std::vector<std::complex<double>> directDft (const std::vector<FftComplex>& x, bool inverse)
{
    const int n = (int) x.size();
    std::vector<std::complex<double>> y ((std::size_t) n);
    for (int k = 0; k < n; ++k)
    {
        std::complex<double> sum;
        for (int j = 0; j < n; ++j)
        {
            // j * k is taken modulo n in long long first, so the angle stays within one turn and
            // the product cannot overflow int.
            const double angle = (inverse ? 2.0 : -2.0) * M_PI * (double) ((long long) j * k % n) / n;
            sum += std::complex<double> (x[(std::size_t) j]) * std::polar (1.0, angle);
        }
        y[(std::size_t) k] = inverse ? sum / (double) n : sum;
    }
    return y;
}

std::vector<FftComplex> randomSignal (int n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    std::vector<FftComplex> x ((std::size_t) n);
    for (auto& v : x)
        v = FftComplex (u (rng), u (rng));
    return x;
}

TEST (Fft, ComplexTransformMatchesDirectDftBothWaysAndInPlace)
{
    for (int order : { 1, 2, 3, 6, 9 })
        for (bool inverse : { false, true })
        {
            Fft fft;
            prepareFft (fft, order);
            // The order doubles as the seed, giving each size its own fixed signal.
            const auto x = randomSignal (1 << order, (unsigned) order);
            const auto expected = directDft (x, inverse);

            std::vector<FftComplex> outOfPlace (x.size()), inPlace = x;
            performFft (fft, x.data(), outOfPlace.data(), inverse);
            performFft (fft, inPlace.data(), inPlace.data(), inverse);

            const double scale = inverse ? 1.0 / x.size() : 1.0;
            for (std::size_t k = 0; k < x.size(); ++k)
            {
                // The tolerance grows with n, shrinks by 1/n for the inverse and has a floor of
                // 1e-6: order 9 forward allows 2e-5 * 512 + 1e-6, about 0.0102.
                EXPECT_NEAR (outOfPlace[k].real(), expected[k].real(), 2e-5 * (1 << order) * scale + 1e-6) << order << " " << k;
                EXPECT_NEAR (outOfPlace[k].imag(), expected[k].imag(), 2e-5 * (1 << order) * scale + 1e-6) << order << " " << k;
                // In place must give exactly the out-of-place result, not just a close one.
                EXPECT_EQ (inPlace[k], outOfPlace[k]);
            }
        }
}

TEST (Fft, RealTransformMatchesComplexTransformAndRoundTrips)
{
    for (int order : { 2, 5, 12 })
    {
        const int n = 1 << order;
        RealFft real;
        prepareRealFft (real, order);
        Fft complexFft;
        prepareFft (complexFft, order);

        const auto noise = randomSignal (n, 7u);
        std::vector<float> x ((std::size_t) n);
        // A real spectrum of n samples holds n / 2 + 1 bins, from DC up to Nyquist.
        std::vector<FftComplex> asComplex ((std::size_t) n), reference ((std::size_t) n), spectrum ((std::size_t) (n / 2 + 1));
        for (int j = 0; j < n; ++j)
        {
            x[(std::size_t) j] = noise[(std::size_t) j].real();
            asComplex[(std::size_t) j] = FftComplex (x[(std::size_t) j], 0.0f);
        }
        performFft (complexFft, asComplex.data(), reference.data(), false);

        test::AllocationScope allocations;
        performRealForward (real, x.data(), spectrum.data());
        // 4096 floats fit the largest order, 12.
        float roundTrip[4096];
        performRealInverse (real, spectrum.data(), roundTrip);
        EXPECT_EQ (allocations.count(), 0u);

        // Order 12 allows 1e-6 * 4096, about 0.0041, per bin.
        const double tolerance = 1e-6 * n;
        for (int k = 0; k <= n / 2; ++k)
        {
            EXPECT_NEAR (spectrum[(std::size_t) k].real(), reference[(std::size_t) k].real(), tolerance) << order << " bin " << k;
            EXPECT_NEAR (spectrum[(std::size_t) k].imag(), reference[(std::size_t) k].imag(), tolerance) << order << " bin " << k;
        }
        // The inverse returns x itself within 2e-6, so its 1/n scaling happens inside
        // performRealInverse.
        for (int j = 0; j < n; ++j)
            EXPECT_NEAR (roundTrip[j], x[(std::size_t) j], 2e-6) << order << " sample " << j;
    }
}
} // namespace
} // namespace kest
