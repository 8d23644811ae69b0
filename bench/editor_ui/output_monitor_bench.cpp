#include "editor/theme_palette.h"
#include "editor/widgets/output_monitor.h"
#include "processor/display_feed.h"

#include <benchmark/benchmark.h>

#include <cmath>

// The output monitor repaints every 16 ms whatever happens, so one paint of the default 306 x 104 scope with a
// busy signal must stay a small part of a frame: at most 0.5 ms at 1x and 2 ms at 2x.
namespace
{
void outputMonitorPaint (benchmark::State& state)
{
    const float scale = (float) state.range (0);
    kest::loadThemePalette (2);
    kest::OutputMonitorData data;
    for (int i = 0; i < kest::scopeRingSize; ++i)
        data.scopeRing[i] = 0.8f * std::sin ((float) i * 0.173f) + 0.15f * std::sin ((float) i * 1.91f);
    data.cpuRenderPercent = 12.34f;
    data.cpuEffectsPercent = 3.06f;
    data.cpuTotalPercent = 16.5f;
    kest::KestOutputMonitor monitor (data);
    monitor.setSize (306, 104);

    juce::Image image (juce::Image::ARGB, (int) (306 * scale), (int) (104 * scale), true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        monitor.paintEntireComponent (g, false);
        benchmark::DoNotOptimize (image.getPixelAt (10, 10));
    }
    state.SetLabel (std::to_string ((int) scale) + "x, target " + (scale > 1.0f ? "2 ms" : "0.5 ms"));
}
BENCHMARK (outputMonitorPaint)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);
} // namespace
