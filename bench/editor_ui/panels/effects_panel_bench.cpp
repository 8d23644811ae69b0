#include "editor/panels/effects_panel.h"
#include "editor/skin_layout.h"
#include "editor/theme_palette.h"
#include "processor/plugin_processor.h"

#include <benchmark/benchmark.h>

// The effects panel at the default skin's size of its section: a full paint (after any user action or state
// change), and the 50-ms tick that in the ordinary case repaints only the meter.
namespace
{
struct EffectsPanelBench
{
    kest::KestV2AudioProcessor processor;
    kest::SkinLayout skin { juce::File() };
    kest::KestEffectsPanel panel { processor.parameters, processor.displayFeed() };

    explicit EffectsPanelBench (int theme)
    {
        kest::loadThemePalette (theme);
        panel.setSize (1136, 160);
        panel.setSkinLayout (&skin);
    }
};

void effectsPanelPaint (benchmark::State& state)
{
    EffectsPanelBench bench ((int) state.range (0));
    const float scale = (float) state.range (1);
    for (auto _ : state)
        benchmark::DoNotOptimize (bench.panel.createComponentSnapshot (bench.panel.getLocalBounds(), true, scale));
    state.SetLabel (kest::themeName ((int) state.range (0)).toStdString() + " at " + std::to_string ((int) scale) + "x");
}
BENCHMARK (effectsPanelPaint)->ArgsProduct ({ { 0, 1 }, { 1, 2 } })->Unit (benchmark::kMillisecond);

// The first paint after a resize or a theme change, which also draws the cached background again.
void effectsPanelPaintAfterResize (benchmark::State& state)
{
    EffectsPanelBench bench (0);
    const float scale = (float) state.range (0);
    for (auto _ : state)
    {
        bench.panel.resized();
        benchmark::DoNotOptimize (bench.panel.createComponentSnapshot (bench.panel.getLocalBounds(), true, scale));
    }
    state.SetLabel ("at " + std::to_string ((int) scale) + "x");
}
BENCHMARK (effectsPanelPaintAfterResize)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);

// The tick's own work: reading the slot switches and the chain order back, and asking for the meter's repaint.
void effectsPanelTick (benchmark::State& state)
{
    EffectsPanelBench bench (0);
    for (auto _ : state)
        bench.panel.tick();
}
BENCHMARK (effectsPanelTick)->Unit (benchmark::kMicrosecond);

// What that repaint then costs: the meter's rectangle alone.
void effectsPanelMeterPaint (benchmark::State& state)
{
    EffectsPanelBench bench (0);
    const auto meter = bench.panel.getMeterArea().getSmallestIntegerContainer();
    juce::Image image (juce::Image::ARGB, bench.panel.getWidth(), bench.panel.getHeight(), true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        juce::Graphics g (image);
        g.reduceClipRegion (meter);
        bench.panel.paintEntireComponent (g, true);
    }
}
BENCHMARK (effectsPanelMeterPaint)->Unit (benchmark::kMicrosecond);
} // namespace
