/*
 * Times fastExp2 over -8 to 8 and fastTanh over -5 to 5. The input steps by 0.001 and wraps, and
 * the results are summed so the calls stay live.
 */
#include "dsp/fast_math.h"

#include <benchmark/benchmark.h>

namespace
{
void BM_FastExp2 (benchmark::State& state)
{
    float x = -8.0f, acc = 0.0f;
    for (auto _ : state)
    {
        acc += kest::fastExp2 (x);
        x = x > 8.0f ? -8.0f : x + 0.001f;
    }
    benchmark::DoNotOptimize (acc);
}
BENCHMARK (BM_FastExp2);

void BM_FastTanh (benchmark::State& state)
{
    float x = -5.0f, acc = 0.0f;
    for (auto _ : state)
    {
        acc += kest::fastTanh (x);
        x = x > 5.0f ? -5.0f : x + 0.001f;
    }
    benchmark::DoNotOptimize (acc);
}
BENCHMARK (BM_FastTanh);
} // namespace
