#include "bench/processor/heavy_patch.h"
#include "presets/factory_presets.h"
#include "processor/plugin_processor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

// What each factory preset costs with eight held notes at 48 kHz in 512-sample blocks, as a share of one core,
// printed per preset next to the heavy patch measured in the same run. No factory preset should cost more than the
// heavy patch: one that does is named in a printed line and counted in "presets_dearer", which must read 0. It is
// not a skipped run: on a loaded machine a preset can measure dearer by noise, and a skipped run among
// repetitions brings down the whole suite (Google Benchmark 1.7 computes the aggregates over it). The machine may
// be shared, so every figure is the fastest of a few passes.
namespace
{
using kest::KestV2AudioProcessor;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int notes = 8;
constexpr int blocksPerPass = 48; // half a second of audio
constexpr int passes = 3;

// Share of one core that real time needs for a processor that `setUp` configured, with eight notes held.
double realtimePercent (const std::function<void (KestV2AudioProcessor&)>& setUp)
{
    auto processor = std::make_unique<KestV2AudioProcessor>();
    setUp (*processor);
    processor->setPlayConfigDetails (0, 2, sampleRate, blockSize);
    processor->prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    for (int v = 0; v < notes; ++v)
        midi.addEvent (juce::MidiMessage::noteOn (1, 48 + 3 * v, (juce::uint8) 100), v);
    processor->processBlock (buffer, midi);
    midi.clear();
    for (int i = 0; i < (int) (0.25 * sampleRate / blockSize); ++i) // past the attacks and the smoothing
        processor->processBlock (buffer, midi);

    double fastest = 1.0e30;
    for (int pass = 0; pass < passes; ++pass)
    {
        const auto start = std::chrono::steady_clock::now();
        for (int b = 0; b < blocksPerPass; ++b)
        {
            processor->processBlock (buffer, midi);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }
        fastest = std::min (fastest, std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
    }
    processor->releaseResources();
    return fastest / (blocksPerPass * blockSize / sampleRate) * 100.0;
}

void BM_FactoryPresetCostAgainstHeavyPatch (benchmark::State& state)
{
    const auto names = kest::factoryPresetNames (kest::builtInResources());
    for (auto _ : state)
    {
        const double heavy = realtimePercent ([] (KestV2AudioProcessor& p) { kest::bench::makeHeavyPatch (p); });
        std::printf ("%8.2f %%  heavy patch\n", heavy);

        double dearest = 0.0;
        juce::StringArray over;
        for (const auto& name : names)
        {
            const double cost = realtimePercent ([&name] (KestV2AudioProcessor& p) { p.presetManager.loadPreset (name); });
            std::printf ("%8.2f %%  %s\n", cost, name.toRawUTF8());
            dearest = std::max (dearest, cost);
            if (cost > heavy)
                over.add (name);
        }
        state.counters["heavy_percent"] = heavy;
        state.counters["dearest_preset_percent"] = dearest;
        state.counters["presets"] = names.size();
        state.counters["presets_dearer"] = over.size();
        if (! over.isEmpty())
            std::printf ("DEARER THAN THE HEAVY PATCH (%d): %s\n", over.size(), over.joinIntoString (", ").toRawUTF8());
    }
}
BENCHMARK (BM_FactoryPresetCostAgainstHeavyPatch)->Iterations (1)->Unit (benchmark::kMillisecond);
} // namespace
