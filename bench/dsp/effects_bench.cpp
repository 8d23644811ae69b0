#include "dsp/effects.h"
#include "dsp/simd/denormals.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

// The effects chain at 48 kHz in 512-sample blocks. "rt_percent" is the share of one core the chain takes to
// keep up with real time.
namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

struct ChainFixture
{
    kest::ScopedFlushDenormals flush; // the processor's blocks run with denormals flushed
    std::unique_ptr<kest::EffectsEngine> engine = std::make_unique<kest::EffectsEngine>();
    kest::EffectsSettings settings;
    std::vector<float> inputLeft, inputRight, left, right;

    // Two reverbs, the crusher and the equaliser.
    static kest::EffectsSettings twoReverbs()
    {
        kest::EffectsSettings settings;
        for (int s = 0; s < 2; ++s)
        {
            auto& slot = settings.slot[s];
            slot.enabled = true;
            slot.type = kest::effectReverb;
            slot.time = s == 0 ? 0.3f : 0.45f;
            slot.feedback = s == 0 ? 0.5f : 0.7f;
            slot.mix = 0.3f;
            slot.modDepth = 0.01f;
            slot.preDelay = s == 0 ? 0.02f : 0.0f;
            slot.pan = 0.8f;
            slot.bandGains[0] = 0.8f; // the wet band EQ runs as well
        }
        settings.crusherEnabled = true;
        settings.crusher = { 0.4f, 2.0f, 10.0f, 0.3f, 0.2f };
        settings.eqEnabled = true;
        settings.eqBands[0] = { 250.0f, 3.0f, 0.7f };
        settings.eqBands[1] = { 6000.0f, -4.0f, 1.0f };
        return settings;
    }

    // What the processor's heavy patch runs: a reverb and a plain delay left at their defaults but for the mix,
    // the crusher at 10 bits holding every other sample, and the equaliser's two bands at +3 and -3 dB.
    static kest::EffectsSettings heavyPatch()
    {
        kest::EffectsSettings settings;
        auto& reverb = settings.slot[0];
        reverb.enabled = true;
        reverb.type = kest::effectReverb;
        reverb.time = 0.025f + 0.465f * std::sqrt ((0.375f - 0.001f) / 3.999f); // the time knob's default
        reverb.feedback = 0.35f;
        reverb.mix = 0.3f;
        auto& delay = settings.slot[1];
        delay.enabled = true;
        delay.type = kest::effectDelay;
        delay.time = 0.625f;
        delay.feedback = 0.35f;
        delay.mix = 0.3f;
        settings.crusherEnabled = true;
        settings.crusher = { 0.5f, 2.0f, 10.0f, 0.0f, 0.0f };
        settings.eqEnabled = true;
        settings.eqBands[0] = { 250.0f, 3.0f, 0.7f };
        settings.eqBands[1] = { 2800.0f, -3.0f, 0.7f };
        return settings;
    }

    explicit ChainFixture (const kest::EffectsSettings& chain = twoReverbs()) : settings (chain)
    {
        kest::prepareEffectsEngine (*engine, sampleRate, blockSize);

        std::uint32_t seed = 1;
        for (int i = 0; i < blockSize; ++i)
        {
            seed = seed * 1664525u + 1013904223u;
            inputLeft.push_back (0.3f * ((float) (seed >> 8) / 8388608.0f - 1.0f));
            seed = seed * 1664525u + 1013904223u;
            inputRight.push_back (0.3f * ((float) (seed >> 8) / 8388608.0f - 1.0f));
        }
        left = inputLeft;
        right = inputRight;

        // Fill the lines and tails before timing.
        for (int b = 0; b < 200; ++b)
            runBlock();
    }

    void runBlock()
    {
        std::copy (inputLeft.begin(), inputLeft.end(), left.begin());
        std::copy (inputRight.begin(), inputRight.end(), right.begin());
        kest::runEffectsChain (*engine, settings, left.data(), right.data(), blockSize);
    }
};

// The share of one core the chain needs to keep up with real time, in percent, from the wall time of the
// timed loop.
void reportRealTime (benchmark::State& state, std::chrono::steady_clock::time_point start)
{
    const double elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    const double audio = (double) state.iterations() * blockSize / sampleRate;
    state.counters["rt_percent"] = audio > 0.0 ? 100.0 * elapsed / audio : 0.0;
}

// Two reverbs, the crusher and the equaliser, settings steady.
void BM_EffectsChainFull (benchmark::State& state)
{
    ChainFixture f;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        f.runBlock();
        benchmark::DoNotOptimize (f.left.data());
    }
    reportRealTime (state, start);
}
BENCHMARK (BM_EffectsChainFull);

// The units of the processor's heavy benchmark patch, settings steady.
void BM_EffectsChainHeavyPatch (benchmark::State& state)
{
    ChainFixture f (ChainFixture::heavyPatch());
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        f.runBlock();
        benchmark::DoNotOptimize (f.left.data());
    }
    reportRealTime (state, start);
}
BENCHMARK (BM_EffectsChainHeavyPatch);

// The same chain with every unit's settings moving every block (reverb size and decay, pre-delay, EQ bands,
// crusher), so each block re-derives coefficients and comb lengths.
void BM_EffectsChainSettingsEveryBlock (benchmark::State& state)
{
    ChainFixture f;
    int block = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        const float t = (float) (block++ % 64) / 64.0f;
        for (auto& slot : f.settings.slot)
        {
            slot.time = 0.1f + 0.3f * t;
            slot.feedback = 0.3f + 0.5f * t;
            slot.preDelay = 0.01f + 0.05f * t;
            slot.pan = t;
        }
        f.settings.eqBands[0].frequency = 100.0f + 1000.0f * t;
        f.settings.eqBands[1].gain = -6.0f + 12.0f * t;
        f.settings.crusher.bits = 6.0f + 8.0f * t;
        f.runBlock();
        benchmark::DoNotOptimize (f.left.data());
    }
    reportRealTime (state, start);
}
BENCHMARK (BM_EffectsChainSettingsEveryBlock);

// Worst case: slot 2 changes type every block (reverb, delay), so its eight-second lines are cleared each time.
void BM_EffectsChainTypeChangeEveryBlock (benchmark::State& state)
{
    ChainFixture f;
    int block = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        f.settings.slot[1].type = (block++ & 1) ? kest::effectDelay : kest::effectReverb;
        f.runBlock();
        benchmark::DoNotOptimize (f.left.data());
    }
    reportRealTime (state, start);
}
BENCHMARK (BM_EffectsChainTypeChangeEveryBlock);
} // namespace
