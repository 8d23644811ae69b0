/*
 * Times a real forward transform followed by its inverse on a fixed sine-plus-ramp signal, for
 * orders 11 and 12 taken from the benchmark argument.
 */
#include "dsp/fft.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
using namespace kest;

void BM_RealFftForwardInverse (benchmark::State& state)
{
    const int order = (int) state.range (0);
    RealFft fft;
    prepareRealFft (fft, order);
    std::vector<float> signal ((std::size_t) fft.size);
    for (std::size_t i = 0; i < signal.size(); ++i)
        signal[i] = std::sin (0.37f * (float) i) + 0.1f * (float) (i % 7);
    // A real transform of n samples yields n/2 + 1 complex bins, from DC up to Nyquist.
    std::vector<FftComplex> spectrum ((std::size_t) fft.size / 2 + 1);
    for (auto _ : state)
    {
        performRealForward (fft, signal.data(), spectrum.data());
        // The inverse writes back into the input, so each iteration transforms the previous
        // round's output.
        performRealInverse (fft, spectrum.data(), signal.data());
        benchmark::DoNotOptimize (signal.data());
    }
}
BENCHMARK (BM_RealFftForwardInverse)->Arg (11)->Arg (12)->Unit (benchmark::kMicrosecond);
} // namespace
