#include "editor/plugin_editor.h"
#include "processor/plugin_processor.h"
#include "processor/state/state_upgrade.h"

#include <benchmark/benchmark.h>

// The whole editor as a host shows it, at canvas size: one paint per theme at the scales of ordinary and
// high-density screens, a relayout, and a theme change. Grows as the editor's sections join it.
namespace
{
struct OpenEditor
{
    juce::TemporaryFile skinFolder;
    kest::KestV2AudioProcessor processor;
    std::unique_ptr<kest::KestV2AudioProcessorEditor> editor;

    explicit OpenEditor (int theme = 2)
    {
        skinFolder.getFile().createDirectory();
        processor.parameters.state.setProperty (kest::stateIds::uiTheme, theme, nullptr);
        editor = std::make_unique<kest::KestV2AudioProcessorEditor> (
            processor, skinFolder.getFile().getChildFile ("KestSkin.json").getFullPathName());
        const auto canvas = editor->getCanvasBounds();
        editor->setSize (canvas.getWidth(), canvas.getHeight());
    }
    ~OpenEditor()
    {
        editor.reset();
        skinFolder.getFile().deleteRecursively();
    }
};

void editorPaint (benchmark::State& state)
{
    const int theme = (int) state.range (0);
    const float scale = (float) state.range (1);
    OpenEditor open (theme);
    for (auto _ : state)
        benchmark::DoNotOptimize (open.editor->createComponentSnapshot (open.editor->getLocalBounds(), true, scale));
    state.SetLabel (kest::themeName (theme).toStdString() + " at " + std::to_string ((int) scale) + "x");
}
BENCHMARK (editorPaint)->ArgsProduct ({ { 0, 1, 2 }, { 1, 2 } })->Unit (benchmark::kMillisecond);

void editorResized (benchmark::State& state)
{
    OpenEditor open;
    for (auto _ : state)
        open.editor->resized();
}
BENCHMARK (editorResized)->Unit (benchmark::kMicrosecond);

void editorApplyTheme (benchmark::State& state)
{
    OpenEditor open;
    int theme = 0;
    for (auto _ : state)
    {
        open.editor->applyTheme (theme, false);
        theme = (theme + 1) % kest::themeCount;
    }
}
BENCHMARK (editorApplyTheme)->Unit (benchmark::kMicrosecond);

// Target: 50 us for a tick where nothing changed.
void editorTimerTickIdle (benchmark::State& state)
{
    OpenEditor open;
    open.editor->stopTimer();
    open.editor->timerCallback();
    for (auto _ : state)
        open.editor->timerCallback();
}
BENCHMARK (editorTimerTickIdle)->Unit (benchmark::kMicrosecond);

// Target: 2 ms for a tick in which one oscillator's preview rebuilds its table (a knob being turned).
void editorTimerTickWithPreviewRebuild (benchmark::State& state)
{
    OpenEditor open;
    open.editor->stopTimer();
    auto& preview = *open.editor->getSynthesisControls().waveformPreviews[0];
    auto* morph = open.processor.parameters.getParameter ("osc1_spectralMorph");
    float value = 0.0f;
    for (auto _ : state)
    {
        value = value > 0.9f ? 0.05f : value + 0.05f;
        morph->setValueNotifyingHost (value);
        preview.tick();
        open.editor->timerCallback();
    }
    state.SetLabel (std::to_string (preview.getBuildCount()) + " builds");
}
BENCHMARK (editorTimerTickWithPreviewRebuild)->Unit (benchmark::kMillisecond);
} // namespace
