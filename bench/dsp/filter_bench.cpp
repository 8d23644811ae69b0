#include "dsp/filter.h"
#include "dsp/simd/denormals.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace
{
using kest::MultimodeFilter;

constexpr double sampleRate = 48000.0;

struct Group
{
    MultimodeFilter filters[4];
    MultimodeFilter* lanes[4];

    Group (int code, float cutoffScale = 1.0f)
    {
        for (int i = 0; i < 4; ++i)
        {
            filters[i].prepare (sampleRate);
            filters[i].setParameters (code, cutoffScale * (400.0f + 700.0f * (float) i), 2.0f + (float) i, 6.0f);
            lanes[i] = &filters[i];
        }
    }
};

// The engine runs with denormals flushed; measure it the same way.
using FlushDenormals = kest::ScopedFlushDenormals;

// The machine is shared: repeat and read the minimum as the figure least disturbed by other work.
double minimumOf (const std::vector<double>& v)
{
    return *std::min_element (v.begin(), v.end());
}

// Wall time per voice-sample in nanoseconds, measured around the timed loop (a plain number, no unit suffix).
struct PerVoiceSample
{
    benchmark::State& state;
    int voices;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

    ~PerVoiceSample()
    {
        const double ns = std::chrono::duration<double, std::nano> (std::chrono::steady_clock::now() - start).count();
        state.counters["ns_per_voice_sample"] = ns / ((double) state.iterations() * voices);
        // One iteration is one sample of all voices: its share of the 1/48000 s budget, in percent.
        state.counters["realtime_percent"] = ns / (double) state.iterations() / (1.0e9 / sampleRate) * 100.0;
    }
};

void runFilterLanes (benchmark::State& state, Group& g)
{
    float in[4] = { 0.1f, -0.2f, 0.3f, -0.4f }, out[4];
    float phase = 0.0f;
    PerVoiceSample timer { state, 4 };
    for (auto _ : state)
    {
        phase = phase > 6.0f ? 0.0f : phase + 0.01f;
        for (float& x : in)
            x = 0.5f * (phase - 3.0f) / 3.0f + x * 0.1f;
        benchmark::DoNotOptimize (kest::processFilterLanes (g.lanes, in, out));
        benchmark::DoNotOptimize (out);
    }
}

void BM_FilterLanes (benchmark::State& state)
{
    FlushDenormals ftz;
    Group g ((int) state.range (0));
    runFilterLanes (state, g);
}

// The two-integrator stages near Nyquist (17 to 19.7 kHz at 48 kHz, resonance 0.707: where the default cutoff of
// 18 kHz sits), where they run their half-step pair twice per sample.
void BM_FilterLanesNearNyquist (benchmark::State& state)
{
    FlushDenormals ftz;
    Group g ((int) state.range (0));
    for (int i = 0; i < 4; ++i)
        g.filters[i].setParameters ((int) state.range (0), 17000.0f + 900.0f * (float) i, 0.707f, 0.0f);
    runFilterLanes (state, g);
}

void BM_FilterScalarTimesFour (benchmark::State& state)
{
    FlushDenormals ftz;
    Group g ((int) state.range (0));
    float in[4] = { 0.1f, -0.2f, 0.3f, -0.4f }, out[4];
    float phase = 0.0f;
    PerVoiceSample timer { state, 4 };
    for (auto _ : state)
    {
        phase = phase > 6.0f ? 0.0f : phase + 0.01f;
        for (float& x : in)
            x = 0.5f * (phase - 3.0f) / 3.0f + x * 0.1f;
        for (int i = 0; i < 4; ++i)
            out[i] = g.filters[i].processSample (in[i]);
        benchmark::DoNotOptimize (out);
    }
}

// Families: SVF LP 12, SVF LP 24, formant, diode ladder, Wasp, diode HP, TPT, Lush, Lush 24, transistor ladder, comb.
#define KEST_FILTER_FAMILIES ->Repetitions (5)->ComputeStatistics ("min", minimumOf)->Arg (0)->Arg (1)->Arg (10)->Arg (14)->Arg (19)->Arg (24)->Arg (25)->Arg (30)->Arg (36)->Arg (35)->Arg (37)
BENCHMARK (BM_FilterLanes) KEST_FILTER_FAMILIES;
BENCHMARK (BM_FilterScalarTimesFour) KEST_FILTER_FAMILIES;
// SVF LP 12, SVF LP 24 and the diode HP near Nyquist.
BENCHMARK (BM_FilterLanesNearNyquist)->Repetitions (5)->ComputeStatistics ("min", minimumOf)->Arg (0)->Arg (1)->Arg (24);

// The shared machine's speed drifts between runs, so the lanes and the four scalar calls also run interleaved in
// short alternating batches and the ratio of their times is reported as "speedup".
void BM_FilterLanesSpeedup (benchmark::State& state)
{
    FlushDenormals ftz;
    const int code = (int) state.range (0);
    Group lanes (code), scalar (code);
    float in[4] = { 0.1f, -0.2f, 0.3f, -0.4f }, out[4];
    double lanesNs = 0.0, scalarNs = 0.0;
    constexpr int batch = 256;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        for (int n = 0; n < batch; ++n)
        {
            for (float& x : in)
                x = -x * 0.999f + 0.001f;
            kest::processFilterLanes (lanes.lanes, in, out);
            benchmark::DoNotOptimize (out);
        }
        const auto t1 = std::chrono::steady_clock::now();
        for (int n = 0; n < batch; ++n)
        {
            for (float& x : in)
                x = -x * 0.999f + 0.001f;
            for (int i = 0; i < 4; ++i)
                out[i] = scalar.filters[i].processSample (in[i]);
            benchmark::DoNotOptimize (out);
        }
        const auto t2 = std::chrono::steady_clock::now();
        lanesNs += std::chrono::duration<double, std::nano> (t1 - t0).count();
        scalarNs += std::chrono::duration<double, std::nano> (t2 - t1).count();
    }
    const double voiceSamples = (double) state.iterations() * batch * 4.0;
    state.counters["speedup"] = scalarNs / lanesNs;
    state.counters["lanes_ns_per_voice_sample"] = lanesNs / voiceSamples;
    state.counters["scalar_ns_per_voice_sample"] = scalarNs / voiceSamples;
}
BENCHMARK (BM_FilterLanesSpeedup) KEST_FILTER_FAMILIES;

// Worst case: eight voices (two groups) in the transistor-ladder mode at 48 kHz, with the cutoff moved every
// 16 samples as the control tick does. Reports ns per voice-sample and the share of real time for 8 voices.
void BM_TransistorLadderEightVoices (benchmark::State& state)
{
    FlushDenormals ftz;
    Group a (35), b (35, 1.3f);
    float in[4] = { 0.3f, -0.2f, 0.1f, 0.4f }, outA[4], outB[4];
    int n = 0;
    PerVoiceSample timer { state, 8 };
    for (auto _ : state)
    {
        if (state.range (0) != 0 && (++n & 15) == 0)
        {
            const float cutoff = 300.0f + (float) (n & 4095);
            for (int i = 0; i < 4; ++i)
            {
                a.filters[i].setParameters (35, cutoff + 100.0f * (float) i, 9.0f, 12.0f);
                b.filters[i].setParameters (35, cutoff * 1.5f + 100.0f * (float) i, 9.0f, 12.0f);
            }
        }
        for (float& x : in)
            x = -x * 0.999f + 0.001f;
        kest::processFilterLanes (a.lanes, in, outA);
        kest::processFilterLanes (b.lanes, in, outB);
        benchmark::DoNotOptimize (outA);
        benchmark::DoNotOptimize (outB);
    }
}
// Arg 0: fixed coefficients; arg 1: coefficients recomputed every 16 samples, as a modulated voice does.
BENCHMARK (BM_TransistorLadderEightVoices)->Arg (0)->Arg (1)->Repetitions (5)->ComputeStatistics ("min", minimumOf);
} // namespace
