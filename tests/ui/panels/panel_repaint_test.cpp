#include "editor/editor_tick.h"
#include "editor/panels/cross_fm_grid.h"
#include "editor/panels/lfo_panel.h"
#include "editor/panels/tracker_panel.h"
#include "tests/ui/ui_harness.h"

#include <gtest/gtest.h>

#include <memory>

// The polling panels repaint at the editor's tick only when what they show has moved: an idle editor draws nothing,
// and a change from the host still shows within a few ticks.
namespace kest::test
{
namespace
{
// A window content that counts its own paints: every repaint a child asks for paints it under the child.
struct PaintCounter : juce::Component
{
    int paints = 0;
    void paint (juce::Graphics& g) override
    {
        ++paints;
        g.fillAll (juce::Colours::black);
    }
};

// The editor's tick on a timer of its own, at the editor's rate, for a panel shown without an editor.
struct TickingTimer : juce::Timer
{
    EditorTick& tick;
    explicit TickingTimer (EditorTick& t) : tick (t) { startTimer (EditorTick::periodMs); }
    ~TickingTimer() override { stopTimer(); }
    void timerCallback() override { tick.fanOut(); }
};

template <typename Panel>
std::unique_ptr<juce::Component> makeTicked (ProcessorRig& r, EditorTick& tick)
{
    auto panel = std::make_unique<Panel> (r.processor.parameters, r.processor.displayFeed());
    tick.add (*panel);
    return panel;
}

struct Case
{
    const char* panel;
    std::unique_ptr<juce::Component> (*make) (ProcessorRig&, EditorTick&);
    const char* parameter;
    float changedTo;
};
} // namespace

TEST (PanelRepaintsOnDisplay, AnIdlePanelPaintsNothingAndAHostChangeShowsAtOnce)
{
    if (! hasDisplay())
        GTEST_SKIP() << "no display";
    loadThemePalette (0);
    const Case cases[] {
        { "tracker", makeTicked<KestTrackerPanel>, "tracker_s9_c2_state", 1.0f },
        { "LFO", makeTicked<KestLfoPanel>, "lfo1_shape", 0.7f },
        { "cross-FM pad", makeTicked<CrossFmGrid>, "xyFm3", 5.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.panel);
        ProcessorRig rig;
        PaintCounter content;
        EditorTick tick (content);
        auto panel = c.make (rig, tick);
        const TickingTimer ticking (tick);
        content.setSize (620, 400);
        panel->setBounds (10, 10, 600, 368);
        content.addAndMakeVisible (*panel);
        TestWindow window ("Kest V2 repaints", content);
        // On a loaded machine the window's first exposure can come late: wait for it, then for a quiet spell,
        // so only the panel's ticks can paint in the measured span.
        ASSERT_TRUE (pumpUntil ([&content] { return content.paints > 0; }, 5000));
        for (int tries = 0; tries < 10; ++tries)
        {
            content.paints = 0;
            pumpMessages (300);
            if (content.paints == 0)
                break;
        }

        content.paints = 0;
        pumpMessages (400);
        EXPECT_EQ (content.paints, 0) << "nothing moved, nothing painted";

        rig.set (c.parameter, c.changedTo);
        EXPECT_TRUE (pumpUntil ([&content] { return content.paints > 0; }, 500));
    }
}
} // namespace kest::test
