/*
 * Times the rebuild of all four oscillator wavetables at 48 kHz under three settings arrays: all
 * defaults, a mixed set, and the slowest set. Each benchmark fills its array and hands it to
 * buildBank, which reuses one bank for every iteration.
 */
#include "dsp/wavetable.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
using namespace kest;

// One bank rebuild: the four oscillators' tables. Reported per bank (all four builds).
void buildBank (benchmark::State& state, const OscillatorSettings (&settings)[4])
{
    // The bank is allocated once, before the loop, so its allocation stays out of the timed work.
    auto bank = std::make_unique<WavetableBank>();
    for (auto _ : state)
    {
        for (int i = 0; i < 4; ++i)
            buildWavetable (bank->wavetables[(std::size_t) i], settings[i], 48000.0);
        // Reading one value from the last table built keeps the compiler from dropping the four
        // builds as unused.
        benchmark::DoNotOptimize (bank->wavetables[3].tables[0][5]);
    }
}

void BM_BuildWavetableBankDefault (benchmark::State& state)
{
    // Value-initialised, so every oscillator builds from the struct's default settings.
    const OscillatorSettings settings[4] {};
    buildBank (state, settings);
}
BENCHMARK (BM_BuildWavetableBankDefault)->Unit (benchmark::kMillisecond);

void BM_BuildWavetableBankMixed (benchmark::State& state)
{
    // Each oscillator gets a different carrier wave, and only the second adds a sine modulator
    // with some FM.
    OscillatorSettings settings[4] {};
    settings[0].carrierWave = waveSaw;
    settings[0].carrierSlope = 0.9f;
    settings[1].carrierWave = waveSquare;
    settings[1].modulatorWave = waveSine;
    settings[1].fmAmount = 0.4f;
    settings[1].modulatorOctaves = 1.0f;
    settings[2].carrierWave = waveTriangle;
    settings[2].spectralMorph = 2.5f;
    settings[3].carrierWave = waveNoiseWave;
    settings[3].carrierSlope = 0.5f;
    buildBank (state, settings);
}
BENCHMARK (BM_BuildWavetableBankMixed)->Unit (benchmark::kMillisecond);

// The slowest settings there are: five-pass self-feedback shapes for both cycles of every oscillator.
void BM_BuildWavetableBankWorstCase (benchmark::State& state)
{
    OscillatorSettings settings[4] {};
    for (auto& s : settings)
    {
        s.carrierWave = waveTriangle;
        s.modulatorWave = waveSquare;
        s.fmAmount = 1.0f;
        s.modulatorOctaves = 1.5f;
        s.spectralMorph = 1.5f;
    }
    buildBank (state, settings);
}
BENCHMARK (BM_BuildWavetableBankWorstCase)->Unit (benchmark::kMillisecond);
} // namespace
