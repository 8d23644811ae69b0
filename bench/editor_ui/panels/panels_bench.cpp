#include "editor/panels/cross_fm_grid.h"
#include "editor/panels/lfo_panel.h"
#include "editor/panels/mod_matrix_panel.h"
#include "editor/panels/tracker_panel.h"
#include "editor/skin_layout.h"
#include "editor/theme_palette.h"
#include "processor/plugin_processor.h"

#include <benchmark/benchmark.h>

// The modulation-side panels at the default skin's sizes: a full paint at the scales of ordinary and high-density
// screens, and the timer ticks that run without painting. Each panel is busy the way a playing patch keeps it:
// every tracker cell filled, every route in use, the LFO on its most expensive waveform.
namespace
{
struct Panels
{
    kest::KestV2AudioProcessor processor;
    kest::SkinLayout skin { juce::File() };

    Panels()
    {
        kest::loadThemePalette (0);
        for (int step = 0; step < 16; ++step)
            for (int lane = 0; lane < 4; ++lane)
            {
                const auto prefix = kest::KestTrackerPanel::trackerCellParameterPrefix (step, lane);
                set (prefix + "state", (float) ((step + lane) % 3));
                set (prefix + "arp", (float) (step * 7 % 64));
            }
        for (int route = 1; route <= 16; ++route)
        {
            set ("mod" + juce::String (route) + "_source", (float) route);
            set ("mod" + juce::String (route) + "_destination", (float) (route * 3));
        }
    }

    void set (const juce::String& id, float plain)
    {
        if (auto* p = dynamic_cast<juce::RangedAudioParameter*> (processor.parameters.getParameter (id)))
            p->setValueNotifyingHost (p->convertTo0to1 (plain));
    }

    template <typename Panel>
    void place (Panel& panel, const char* section)
    {
        const auto bounds = skin.getSectionBounds (section, {});
        panel.setSize (bounds.getWidth(), bounds.getHeight());
        if constexpr (! std::is_same_v<Panel, kest::CrossFmGrid>)
            panel.setSkinLayout (&skin);
    }
};

void paint (benchmark::State& state, juce::Component& panel)
{
    const float scale = (float) state.range (0);
    for (auto _ : state)
        benchmark::DoNotOptimize (panel.createComponentSnapshot (panel.getLocalBounds(), true, scale));
    state.SetLabel (std::to_string ((int) scale) + "x");
}

void lfoPanelPaint (benchmark::State& state)
{
    Panels panels;
    panels.set ("lfo1_waveform", 4.0f);
    panels.set ("lfo1_attack", 0.2f);
    kest::KestLfoPanel panel (panels.processor.parameters, panels.processor.displayFeed());
    panels.place (panel, "lfo");
    panel.refreshFromParameters();
    paint (state, panel);
}
BENCHMARK (lfoPanelPaint)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);

void crossFmGridPaint (benchmark::State& state)
{
    Panels panels;
    kest::CrossFmGrid grid (panels.processor.parameters, panels.processor.displayFeed());
    grid.setSize (248, 216);
    const float offsets[4] { 1.0f, -0.5f, 0.7f, 0.3f };
    grid.followOffsets (offsets);
    paint (state, grid);
}
BENCHMARK (crossFmGridPaint)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);

void trackerPanelPaint (benchmark::State& state)
{
    Panels panels;
    kest::KestTrackerPanel panel (panels.processor.parameters, panels.processor.displayFeed());
    panels.place (panel, "tracker");
    paint (state, panel);
}
BENCHMARK (trackerPanelPaint)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);

void matrixPanelPaint (benchmark::State& state)
{
    Panels panels;
    kest::KestModMatrixPanel panel (panels.processor.parameters);
    panels.place (panel, "matrix");
    panel.timerCallback();
    paint (state, panel);
}
BENCHMARK (matrixPanelPaint)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);

void matrixPanelTick (benchmark::State& state)
{
    Panels panels;
    kest::KestModMatrixPanel panel (panels.processor.parameters);
    panels.place (panel, "matrix");
    for (auto _ : state)
        panel.timerCallback();
}
BENCHMARK (matrixPanelTick)->Unit (benchmark::kMicrosecond);

// Five ticks in turn, so the refresh from the parameters every fifth tick is counted at its share.
void lfoPanelTick (benchmark::State& state)
{
    Panels panels;
    panels.set ("lfo1_waveform", 3.0f);
    kest::KestLfoPanel panel (panels.processor.parameters, panels.processor.displayFeed());
    panels.place (panel, "lfo");
    for (auto _ : state)
        panel.timerCallback();
}
BENCHMARK (lfoPanelTick)->Unit (benchmark::kMicrosecond);
} // namespace
