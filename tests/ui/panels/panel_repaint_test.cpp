#include "editor/panels/cross_fm_grid.h"
#include "editor/panels/lfo_panel.h"
#include "editor/panels/tracker_panel.h"
#include "tests/ui/ui_harness.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

// The polling panels repaint on their timers only when what they show has moved: an idle editor draws nothing, and
// a change from the host still shows within a few ticks.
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

struct Case
{
    const char* panel;
    std::function<std::unique_ptr<juce::Component> (ProcessorRig&)> make;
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
        { "tracker", [] (ProcessorRig& r) { return std::make_unique<KestTrackerPanel> (r.processor.parameters, r.processor.displayFeed()); },
          "tracker_s9_c2_state", 1.0f },
        { "LFO", [] (ProcessorRig& r) { return std::make_unique<KestLfoPanel> (r.processor.parameters, r.processor.displayFeed()); },
          "lfo1_shape", 0.7f },
        { "cross-FM pad", [] (ProcessorRig& r) { return std::make_unique<CrossFmGrid> (r.processor.parameters, r.processor.displayFeed()); },
          "xyFm3", 5.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.panel);
        ProcessorRig rig;
        auto panel = c.make (rig);
        PaintCounter content;
        content.setSize (620, 400);
        panel->setBounds (10, 10, 600, 368);
        content.addAndMakeVisible (*panel);
        TestWindow window ("Kest V2 repaints", content);
        // On a loaded machine the window's first exposure can come late: wait for it, then for a quiet spell,
        // so only the panel's own timers can paint in the measured span.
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
