#include "tools/widget_gallery.h"

#include <benchmark/benchmark.h>

// What the editor's look costs per paint: every widget style and shared background once, per theme and at the
// window scales of ordinary and high-density screens. The complete editor joins these cases when it exists.
namespace
{
void galleryPaint (benchmark::State& state)
{
    const int theme = (int) state.range (0);
    const float scale = (float) state.range (1);
    kest::WidgetGallery gallery;
    gallery.showTheme (theme);
    for (auto _ : state)
        benchmark::DoNotOptimize (gallery.createComponentSnapshot (gallery.getLocalBounds(), true, scale));
    state.SetLabel (kest::themeName (theme).toStdString() + " at " + std::to_string ((int) scale) + "x");
}
BENCHMARK (galleryPaint)->ArgsProduct ({ { 0, 1, 2 }, { 1, 2 } })->Unit (benchmark::kMillisecond);

// Loading a theme and recolouring a widget tree, the work a theme change repeats for every editor control.
void galleryThemeChange (benchmark::State& state)
{
    kest::WidgetGallery gallery;
    int theme = 0;
    for (auto _ : state)
    {
        gallery.showTheme (theme);
        theme = (theme + 1) % kest::themeCount;
    }
}
BENCHMARK (galleryThemeChange)->Unit (benchmark::kMicrosecond);

void screenPanel (benchmark::State& state)
{
    kest::loadThemePalette ((int) state.range (0));
    juce::Image image (juce::Image::ARGB, 320, 120, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    for (auto _ : state)
        kest::drawScreenPanel (g, kest::ThemePalette::unowned(), { 8.0f, 8.0f, 304.0f, 104.0f }, juce::Colour (0xff2ed1f2));
}
BENCHMARK (screenPanel)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);
} // namespace
