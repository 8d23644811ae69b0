#include "processor/engine_probe.h"
#include "processor/plugin_processor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <memory>

// What every block pays before it renders: copying the parameters into the settings records and comparing
// them with the copies last applied, with nothing changed (the steady state). Time per iteration is time per
// block.
namespace kest
{
namespace
{
constexpr double blockSeconds = 512.0 / 48000.0;

// Plain numbers: wall time per block in ns and its share of a 512-sample block at 48 kHz in percent. Started
// before the benchmark loop and read after it. The machine may be shared: run with --benchmark_repetitions
// and read the minimum.
struct BlockClock
{
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

    void report (benchmark::State& state) const
    {
        const double ns = std::chrono::duration<double, std::nano> (std::chrono::steady_clock::now() - start).count();
        const double perBlock = ns / (double) std::max<benchmark::IterationCount> (1, state.iterations());
        state.counters["ns_per_block"] = perBlock;
        state.counters["block_percent"] = perBlock / (blockSeconds * 1.0e9) * 100.0;
    }
};

// The processor as a host leaves it after prepareToPlay and one block: settings applied, nothing pending.
struct PreparedProcessor
{
    std::unique_ptr<KestV2AudioProcessor> processor = std::make_unique<KestV2AudioProcessor>();
    // The readers' pointers, bound from the layout table to the processor's parameters as the processor binds its own.
    ParameterPointers pointers;

    PreparedProcessor()
    {
        processor->setPlayConfigDetails (0, 2, 48000.0, 512);
        processor->prepareToPlay (48000.0, 512);
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        processor->processBlock (buffer, midi);
        processor->cancelPendingUpdate();
        bindParameterPointers (pointers, [this] (const juce::String& id) { return processor->parameters.getRawParameterValue (id); });
    }

    EngineState& engine() { return EngineProbe::engine (*processor); }
    const ParameterPointers& p() const { return pointers; }
};

// The change detection of a quiet block: every comparison runs to the end because nothing differs.
bool nothingChanged (const EngineState& e) noexcept
{
    const auto& s = e.snapshot;
    bool same = e.oscillatorsApplied && e.envelopesApplied;
    for (int i = 0; i < 4; ++i)
        same &= s.oscillators[i] == e.lastOscillators[i] && s.oscillators[i].sameWavetableAs (e.lastOscillators[i]);
    same &= sameEnvelopeSettings (s.envelopes, e.lastEnvelopes);
    same &= ! (s.amp != e.lastAmp);
    same &= sameFilterSettings (s.filters, e.lastFilters);
    for (int i = 0; i < lfoCount; ++i)
        same &= s.lfos[i] == e.globalLfos.settings[i];
    return same;
}

void BM_SnapshotAndCompare (benchmark::State& state)
{
    PreparedProcessor prepared;
    auto& e = prepared.engine();
    auto& s = e.snapshot;
    const auto& p = prepared.p();
    const BlockClock clock;
    for (auto _ : state)
    {
        // The block's own reads, the sequencer on (its cells converted where they moved, as a block does).
        readBlockSettings (p, s, true, e.trackerCellCache);
        const bool adopted = adoptReadyWavetableBank (e.wavetables, s.oscillators, 48000.0) == AdoptionResult::adopted;
        const bool same = nothingChanged (e);
        auto effects = readEffectsSettings (p, 120.0);
        benchmark::DoNotOptimize (adopted);
        benchmark::DoNotOptimize (same);
        benchmark::DoNotOptimize (effects);
        benchmark::ClobberMemory();
    }
    if (! nothingChanged (e))
        state.SkipWithError ("the steady state saw a change");
    clock.report (state);
}
BENCHMARK (BM_SnapshotAndCompare);

// The parts on their own, to see where the time goes.
void BM_VoiceSettingsReaders (benchmark::State& state)
{
    PreparedProcessor prepared;
    auto& e = prepared.engine();
    const auto& p = prepared.p();
    const BlockClock clock;
    for (auto _ : state)
    {
        // The block's own reads with the sequencer off: the voices' settings alone.
        readBlockSettings (p, e.snapshot, false, e.trackerCellCache);
        benchmark::ClobberMemory();
    }
    clock.report (state);
}
BENCHMARK (BM_VoiceSettingsReaders);

void BM_TrackerReader (benchmark::State& state)
{
    PreparedProcessor prepared;
    auto& s = prepared.engine().snapshot;
    const BlockClock clock;
    for (auto _ : state)
    {
        readTrackerSettings (prepared.p(), s.tracker);
        benchmark::ClobberMemory();
    }
    clock.report (state);
}
BENCHMARK (BM_TrackerReader);

void BM_EffectsReader (benchmark::State& state)
{
    PreparedProcessor prepared;
    const BlockClock clock;
    for (auto _ : state)
    {
        auto effects = readEffectsSettings (prepared.p(), 120.0);
        benchmark::DoNotOptimize (effects);
    }
    clock.report (state);
}
BENCHMARK (BM_EffectsReader);

void BM_Comparisons (benchmark::State& state)
{
    PreparedProcessor prepared;
    const auto& e = prepared.engine();
    const BlockClock clock;
    for (auto _ : state)
    {
        const bool same = nothingChanged (e);
        benchmark::DoNotOptimize (same);
    }
    clock.report (state);
}
BENCHMARK (BM_Comparisons);

// The audio side of the hand-over: with nothing waiting one atomic exchange; with a bank waiting the exchange,
// the table-field comparisons and the switch of the current index (voices not counted).
void BM_AdoptionNothingReady (benchmark::State& state)
{
    PreparedProcessor prepared;
    auto& e = prepared.engine();
    const BlockClock clock;
    for (auto _ : state)
    {
        auto result = adoptReadyWavetableBank (e.wavetables, e.snapshot.oscillators, 48000.0);
        benchmark::DoNotOptimize (result);
    }
    clock.report (state);
}
BENCHMARK (BM_AdoptionNothingReady);

void BM_AdoptionOfAWaitingBank (benchmark::State& state)
{
    PreparedProcessor prepared;
    auto& e = prepared.engine();
    auto& h = e.wavetables;
    std::copy (std::begin (e.snapshot.oscillators), std::end (e.snapshot.oscillators), h.builtSettings);
    h.builtSampleRate = 48000.0;
    const BlockClock clock;
    benchmark::IterationCount adopted = 0;
    for (auto _ : state)
    {
        h.readyBankIndex.store (1 - h.currentBankIndex.load (std::memory_order_relaxed), std::memory_order_release);
        adopted += adoptReadyWavetableBank (h, e.snapshot.oscillators, 48000.0) == AdoptionResult::adopted ? 1 : 0;
    }
    if (adopted != state.iterations())
        state.SkipWithError ("a waiting bank was not adopted");
    clock.report (state);
}
BENCHMARK (BM_AdoptionOfAWaitingBank);
} // namespace
} // namespace kest
