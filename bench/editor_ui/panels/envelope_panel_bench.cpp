#include "editor/panels/envelope_panel.h"
#include "editor/skin_layout.h"
#include "editor/theme_palette.h"
#include "processor/plugin_processor.h"

#include <benchmark/benchmark.h>

// The envelope panel repaints whole when its envelope changes; one paint at the default skin's size of its section.
namespace
{
void envelopePanelPaint (benchmark::State& state)
{
    kest::loadThemePalette ((int) state.range (0));
    kest::KestV2AudioProcessor processor;
    kest::SkinLayout skin { juce::File() };
    kest::KestEnvelopePanel panel (processor.parameters, processor.displayFeed());
    panel.setSize (312, 160);
    panel.setSkinLayout (&skin);
    const float scale = (float) state.range (1);
    for (auto _ : state)
        benchmark::DoNotOptimize (panel.createComponentSnapshot (panel.getLocalBounds(), true, scale));
    state.SetLabel (kest::themeName ((int) state.range (0)).toStdString() + " at " + std::to_string ((int) scale) + "x");
}
BENCHMARK (envelopePanelPaint)->ArgsProduct ({ { 0, 1 }, { 1, 2 } })->Unit (benchmark::kMillisecond);
} // namespace
