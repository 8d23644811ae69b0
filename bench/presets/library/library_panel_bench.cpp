#include "bench/presets/preset_library_fixture.h"
#include "editor/theme_palette.h"
#include "presets/library/preset_library_panel.h"

#include <benchmark/benchmark.h>

// The library panel over 2,000 presets in 100 folders. Targets: a refresh (names, tree, both columns) within
// 50 ms, as it runs after every change message; a paint of the whole panel within 2 ms.
namespace kest
{
namespace
{
struct PanelOverLibrary
{
    PresetLibrary library;
    KestPresetLibraryPanel panel { *library.manager, nullptr, nullptr };

    PanelOverLibrary()
    {
        loadThemePalette (0);
        library.manager->loadPreset ("Folder 0/Preset 0");
        panel.setSize (KestPresetLibraryPanel::canvasWidth, KestPresetLibraryPanel::canvasHeight);
    }
};

void libraryPanelRefresh (benchmark::State& state)
{
    PanelOverLibrary fixture;
    for (auto _ : state)
        fixture.panel.refresh();
}
BENCHMARK (libraryPanelRefresh)->Unit (benchmark::kMillisecond);

void libraryPanelPaint (benchmark::State& state)
{
    PanelOverLibrary fixture;
    for (auto _ : state)
        benchmark::DoNotOptimize (fixture.panel.createComponentSnapshot (fixture.panel.getLocalBounds()));
}
BENCHMARK (libraryPanelPaint)->Unit (benchmark::kMillisecond);
} // namespace
} // namespace kest
