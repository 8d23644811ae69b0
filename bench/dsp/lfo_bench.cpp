/*
 * Times one tick of four LFOs together, through the lane routine or its scalar counterpart, for
 * the waveform code given as the argument. tickLanes sets up four LFOs at 48 kHz. They share one
 * 16-step table but each has its own rate (2.0 to 5.0) and restart argument (0, 1000, 2000, 3000),
 * so the lanes differ.
 */
#include "dsp/lfo.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace kest;

void setLaneSampleCounter (benchmark::State& state)
{
    state.counters["per_lane_sample"] = benchmark::Counter ((double) state.iterations() * 4.0,
                                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <bool simd>
void tickLanes (benchmark::State& state)
{
    const int waveform = (int) state.range (0);
    Lfo lfos[4];
    Lfo* lanes[4];
    const std::array<float, 16> steps { 0.1f, -0.3f, 0.5f, 0.2f, -0.7f, 0.4f, 0.9f, -0.1f, 0.3f, 0.6f, -0.5f, 0.0f, 0.8f, -0.9f, 0.2f, 0.7f };
    for (int k = 0; k < 4; ++k)
    {
        prepareLfo (lfos[k], 48000.0);
        configure (lfos[k], waveform, 2.0f + (float) k, 0.3f, 0.01f, 0.02f, steps.data());
        restartLfo (lfos[k], 1000u * (std::uint32_t) k);
        lanes[k] = &lfos[k];
    }
    float out[4];
    for (auto _ : state)
    {
        // simd is a template constant, so each instantiation keeps only one branch.
        if (simd)
            tickLfoLanes (lanes, out);
        else
            tickLfoLanesScalar (lanes, out);
        benchmark::DoNotOptimize (out);
    }
    setLaneSampleCounter (state);
}

void BM_LfoLanes (benchmark::State& state) { tickLanes<true> (state); }
void BM_LfoLanesScalar (benchmark::State& state) { tickLanes<false> (state); }
// The lane routine is measured for waveforms 0 to 4; the scalar one only for 0 and 3.
BENCHMARK (BM_LfoLanes)->DenseRange (0, 4)->ArgName ("waveform");
BENCHMARK (BM_LfoLanesScalar)->Arg (0)->Arg (3)->ArgName ("waveform");
} // namespace
