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
// every tracker cell filled, every route in use, the LFO on STEP with smoothing (painted) or on RND (ticked).
namespace
{
struct Panels
{
    kest::KestV2AudioProcessor processor;
    kest::SkinLayout skin { juce::File() };
    kest::KestTrackerPanel tracker { processor.parameters, processor.displayFeed() };
    kest::KestModMatrixPanel matrix { processor.parameters };
    kest::KestLfoPanel lfo { processor.parameters, processor.displayFeed() };
    kest::CrossFmGrid grid { processor.parameters, processor.displayFeed() };

    explicit Panels (int lfoWaveform)
    {
        kest::loadThemePalette (0);
        for (int step = 0; step < 16; ++step)
            for (int lane = 0; lane < 4; ++lane)
            {
                set (kest::KestTrackerPanel::trackerCellParameterId (step, lane, "state"), (float) ((step + lane) % 3));
                set (kest::KestTrackerPanel::trackerCellParameterId (step, lane, "arp"), (float) (step * 7 % 64));
            }
        for (int route = 1; route <= 16; ++route)
        {
            set ("mod" + juce::String (route) + "_source", (float) route);
            set ("mod" + juce::String (route) + "_destination", (float) (route * 3));
        }
        set ("lfo1_waveform", (float) lfoWaveform);
        set ("lfo1_attack", 0.2f);

        place (tracker, "tracker");
        place (matrix, "matrix");
        place (lfo, "lfo");
        grid.setSize (248, 216);
        const float offsets[4] { 1.0f, -0.5f, 0.7f, 0.3f };
        grid.followOffsets (offsets);
        matrix.tick();
        lfo.refreshFromParameters();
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
        panel.setSkinLayout (&skin);
    }
};

template <typename Panel>
void paint (benchmark::State& state, Panel Panels::*member)
{
    Panels panels (4);
    auto& panel = panels.*member;
    const float scale = (float) state.range (0);
    for (auto _ : state)
        benchmark::DoNotOptimize (panel.createComponentSnapshot (panel.getLocalBounds(), true, scale));
    state.SetLabel (std::to_string ((int) scale) + "x");
}

void lfoPanelPaint (benchmark::State& state) { paint (state, &Panels::lfo); }
void crossFmGridPaint (benchmark::State& state) { paint (state, &Panels::grid); }
void trackerPanelPaint (benchmark::State& state) { paint (state, &Panels::tracker); }
void matrixPanelPaint (benchmark::State& state) { paint (state, &Panels::matrix); }
BENCHMARK (lfoPanelPaint)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
BENCHMARK (crossFmGridPaint)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
BENCHMARK (trackerPanelPaint)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
BENCHMARK (matrixPanelPaint)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);

// A tick repaints only by asking; nothing is painted here. The LFO's ticks run in turn, so its refresh from the
// parameters every fifth tick counts at its share.
template <typename Panel>
void tick (benchmark::State& state, Panel Panels::*member)
{
    Panels panels (3);
    auto& panel = panels.*member;
    for (auto _ : state)
        panel.tick();
}

void matrixPanelTick (benchmark::State& state) { tick (state, &Panels::matrix); }
void lfoPanelTick (benchmark::State& state) { tick (state, &Panels::lfo); }
BENCHMARK (matrixPanelTick)->Unit (benchmark::kMicrosecond);
BENCHMARK (lfoPanelTick)->Unit (benchmark::kMicrosecond);
} // namespace
