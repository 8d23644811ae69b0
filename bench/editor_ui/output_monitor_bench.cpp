#include "editor/theme_palette.h"
#include "editor/widgets/output_monitor.h"
#include "processor/display_feed.h"

#include <benchmark/benchmark.h>

#include <cmath>

// While the sound moves, the output monitor repaints 30 times a second, so one paint of the default 306 x 104
// scope must stay a small part of a frame: at most 0.5 ms at 1x and 2 ms at 2x. Two signals: a saw chord, as a
// patch mostly plays, and white noise, whose trace turns at every sample (the worst case for the stroked glow).
namespace
{
float sawChord (int i)
{
    float sum = 0.0f;
    for (const float hz : { 220.0f, 277.18f, 329.63f })
        sum += 0.3f * (2.0f * std::fmod ((float) i * hz / 48000.0f, 1.0f) - 1.0f);
    return sum;
}

float whiteNoise (int)
{
    static juce::Random random (42);
    return random.nextFloat() * 2.0f - 1.0f;
}

void outputMonitorPaint (benchmark::State& state)
{
    const float scale = (float) state.range (0);
    const bool noise = state.range (1) != 0;
    kest::loadThemePalette (2);
    kest::OutputMonitorData data;
    for (int i = 0; i < kest::scopeRingSize; ++i)
        data.scopeRing[i] = noise ? whiteNoise (i) : sawChord (i);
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
    state.SetLabel (std::string (noise ? "white noise" : "saw chord") + " at " + std::to_string ((int) scale) + "x, target "
                    + (scale > 1.0f ? "2 ms" : "0.5 ms"));
}
BENCHMARK (outputMonitorPaint)->ArgsProduct ({ { 1, 2 }, { 0, 1 } })->Unit (benchmark::kMicrosecond);
} // namespace
