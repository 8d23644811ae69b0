#include "bench/presets/preset_library_fixture.h"
#include "processor/plugin_processor.h"
#include "processor/state/state_upgrade.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

// The preset library's costs on the message thread. Targets: a library refresh (the list and the tree over 2,000
// presets in 100 folders) within 40 ms; the unsaved-changes check over every parameter within 1 ms; a factory
// load (read, parse, upgrade, apply) within 5 ms. Times are reported in milliseconds; the machine may be
// shared, so run with --benchmark_repetitions and read the minimum.
namespace kest
{
namespace
{
void libraryRefresh (benchmark::State& state)
{
    PresetLibrary library;
    for (auto _ : state)
    {
        auto names = library.manager->getAllPresetNames();
        auto tree = library.manager->buildPresetTree();
        benchmark::DoNotOptimize (names);
        benchmark::DoNotOptimize (tree);
    }
}
BENCHMARK (libraryRefresh)->Unit (benchmark::kMillisecond);

void unsavedChanges (benchmark::State& state)
{
    KestV2AudioProcessor processor;
    // The worst case: nothing differs, so every parameter is compared.
    for (auto _ : state)
        benchmark::DoNotOptimize (processor.presetManager.hasUnsavedChanges());
    state.counters["parameters"] = static_cast<double> (processor.parameters.copyState().getNumChildren());
}
BENCHMARK (unsavedChanges)->Unit (benchmark::kMillisecond);

// A factory document of the oldest kind, every parameter, so the whole upgrade runs.
std::string factoryDocument;
const char* const fileNames[] { "Keys__Bench Piano.xml" };
const char* const identifiers[] { "Keys__Bench_Piano_xml" };
const char* benchResource (const char*, int& size)
{
    size = static_cast<int> (factoryDocument.size());
    return factoryDocument.c_str();
}

void factoryLoad (benchmark::State& state)
{
    KestV2AudioProcessor processor;
    auto state0 = processor.parameters.copyState();
    state0.setProperty (stateIds::crossFmRange, 8, nullptr);
    state0.setProperty (stateIds::masterLevelDb, 1, nullptr);
    state0.setProperty (stateIds::filterModeCount, 25, nullptr);
    factoryDocument = state0.createXml()->toString().toStdString();
    processor.presetManager.setServices ({ ResourceTable { 1, fileNames, identifiers, benchResource } });

    for (auto _ : state)
        benchmark::DoNotOptimize (processor.presetManager.loadPreset ("Factory/Keys/Bench Piano"));
    processor.consumeStateRestoreRequest();
}
BENCHMARK (factoryLoad)->Unit (benchmark::kMillisecond);
} // namespace
} // namespace kest
