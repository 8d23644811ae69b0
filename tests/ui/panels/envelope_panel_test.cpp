/*
 * Exercises KestEnvelopePanel with a synthetic mouse on a real processor and reads the effect of
 * each press back from the envelope parameters. A local fixture builds the panel at 312 × 160 on
 * the built-in skin and sums an envelope's eight stage times, the total that maps time across the
 * graph's width. The tests cover switching envelopes, drags of curves, points and loop markers
 * with their clamps, empty graphs, broken stored values, point colours and a playhead driven by
 * rendering audio blocks. Positions come from panel->geometry(), so each drag starts where the
 * panel itself draws the point.
 */
#include "editor/panels/envelope_panel.h"
#include "editor/skin_layout.h"
#include "tests/ui/ui_harness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numeric>

// The envelope panel as a user meets it: choosing an envelope, dragging its points, curves and loop markers,
// and the playhead of a sounding voice.
namespace kest::test
{
namespace
{
using Panel = KestEnvelopePanel;

struct EnvelopePanelFixture : ::testing::Test
{
    ProcessorRig rig;
    juce::AudioProcessorValueTreeState& parameters = rig.processor.parameters;
    SkinLayout skin { juce::File() };
    std::unique_ptr<Panel> panel;

    void SetUp() override
    {
        loadThemePalette (0);
        panel = std::make_unique<Panel> (parameters, rig.processor.displayFeed());
        panel->setSize (312, 160);
        panel->setSkinLayout (&skin);
    }

    void set (const juce::String& id, float plainValue) { rig.set (id, plainValue); }
    float value (const juce::String& id) const { return parameters.getRawParameterValue (id)->load(); }
    // Sums stages 1 to 8 of the 1-based envelope number; a point's x is its time over this sum,
    // times the graph width.
    float stageTimeSum (int envelope) const
    {
        float sum = 0.0f;
        for (int s = 1; s <= 8; ++s)
            sum += value ("env" + juce::String (envelope) + "_stage" + juce::String (s) + "_time");
        return sum;
    }
};

// The stage index here is 0-based, while the ids are 1-based.
juce::String env1 (int stage, const char* field) { return "env1_stage" + juce::String (stage + 1) + "_" + field; }
} // namespace

TEST_F (EnvelopePanelFixture, ChoosingAnEnvelopeRebindsItsSliders)
{
    SyntheticMouse mouse (*panel);
    // Clicking button index 1 selects env2, and every other button is then off.
    mouse.click (panel->getEnvelopeButton (1).getBounds().getCentre().toFloat());
    EXPECT_EQ (panel->getSelectedEnvelope(), 1);
    for (int i = 0; i < Panel::numEnvelopes; ++i)
        EXPECT_EQ (panel->getEnvelopeButton (i).getToggleState(), i == 1) << i;

    const float env1Before = value ("env1_stage3_time");
    // Slider index 2 now writes env2's stage 3 time and leaves env1's alone.
    panel->getStageTimeSlider (2).setValue (1.25, juce::sendNotificationSync);
    EXPECT_NEAR (value ("env2_stage3_time"), 1.25f, 1e-4f);
    EXPECT_EQ (value ("env1_stage3_time"), env1Before);

    panel->getVelocitySlider().setValue (panel->getVelocitySlider().getMaximum(), juce::sendNotificationSync);
    EXPECT_EQ (value ("env2_velocitySensitivity"), parameters.getParameter ("env2_velocitySensitivity")->getNormalisableRange().end);

    // The graph shows the chosen envelope at once: its points follow env2's times.
    set ("env2_stage1_time", 2.0f);
    const auto geo = panel->geometry();
    // Point 0 sits at stage 1's time, here 2 s, over env2's total, times the graph width.
    EXPECT_NEAR (geo.points[0].x, geo.graph.getX() + geo.graph.getWidth() * 2.0f / stageTimeSum (2), 0.01f);
}

TEST_F (EnvelopePanelFixture, CurveDragsFollowTheInverseAndLeaveFlatSegmentsAlone)
{
    set (env1 (0, "level"), 1.0f);
    set (env1 (1, "level"), 0.2f);
    SyntheticMouse mouse (*panel);
    const auto geo = panel->geometry();
    const float fromY = geo.points[0].y, toY = geo.points[1].y;
    const float time1 = value (env1 (1, "time"));

    struct Case
    {
        float fraction, curve;
    };
    // The dragged y, as a fraction f of the way from stage 1's level to stage 2's, gives curve
    // −log2(ln f / ln 0.5) / 3. For f = 0.5 that is 0, and for f = 0.25 the log ratio is 2, giving
    // −1/3. An f below 0.01 is held at 0.01, and a large f saturates the curve at 1.
    const Case cases[] = {
        { 0.5f, 0.0f },
        { 0.25f, -1.0f / 3.0f },
        { 0.75f, -std::log2 (std::log (0.75f) / std::log (0.5f)) / 3.0f },
        { -2.0f, -std::log2 (std::log (0.01f) / std::log (0.5f)) / 3.0f }, // beyond the start: f held at 0.01
        { 3.0f, 1.0f },                                                    // beyond the end: saturates
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fraction);
        // Each case starts from a straight segment, so the result depends on the drag alone.
        set (env1 (1, "curve"), 0.0f);
        const auto handle = panel->geometry().handles[1];
        // The 37 px sideways move checks that horizontal motion is ignored.
        mouse.drag (handle, { handle.x + 37.0f, fromY + c.fraction * (toY - fromY) });
        EXPECT_NEAR (value (env1 (1, "curve")), c.curve, 0.006f); // the curve parameter's steps
        EXPECT_EQ (value (env1 (1, "time")), time1);             // the mouse's x plays no part
    }

    // Stages 3 and 4 hold one level: segment 3 is flat.
    ParameterRecorder recorder (rig.processor);
    // The handle of the flat segment; dragging it writes nothing.
    const auto flat = panel->geometry().handles[3];
    mouse.drag (flat, flat.translated (0.0f, -40.0f));
    EXPECT_TRUE (recorder.writes().empty());
}

TEST_F (EnvelopePanelFixture, PointDragsKeepThePressesScaleAndStopAtTheLimits)
{
    SyntheticMouse mouse (*panel);
    const auto geo = panel->geometry();
    const float gw = geo.graph.getWidth(), sum = stageTimeSum (1);
    const float time2 = value (env1 (2, "time"));

    // Every event measures from the press with the press's total time, however the total changes meanwhile.
    const auto point2 = geo.points[2];
    // The drag takes two steps. The final time is the full 40 px from the press, converted with
    // the total at press time, even though the first step has already grown that total.
    mouse.down (point2);
    mouse.dragTo (point2.translated (20.0f, 0.0f));
    mouse.dragTo ({ point2.x + 40.0f, geo.graph.getY() + 0.25f * geo.graph.getHeight() });
    mouse.up ({});
    EXPECT_NEAR (value (env1 (2, "time")), time2 + 40.0f / gw * sum, 1e-4f);
    // A quarter of the graph's height down gives level 0.75.
    EXPECT_NEAR (value (env1 (2, "level")), 0.75f, 2e-3f);

    struct Case
    {
        int point;
        float dx, time;
    };
    // Point 0 dragged far left reaches 0 s, and point 3 stops at 0.0005 s. Dragged far right,
    // points stop at 10 s. Each case then resets its stage time to 0.2 s.
    const Case cases[] = { { 0, -2000.0f, 0.0f }, { 3, -2000.0f, 0.0005f }, { 4, 5000.0f, 10.0f }, { 0, 9000.0f, 10.0f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.point);
        const auto at = panel->geometry().points[(size_t) c.point];
        mouse.drag (at, at.translated (c.dx, 0.0f));
        EXPECT_NEAR (value (env1 (c.point, "time")), c.time, 1e-6f);
        set (env1 (c.point, "time"), 0.2f);
    }

    // The last point moves in time only.
    const float level7 = value (env1 (7, "level"));
    const auto last = panel->geometry().points[7];
    // Ten pixels left must shorten the time below 0.3 s, while the 50 px rise leaves the level
    // unchanged.
    mouse.drag (last, last.translated (-10.0f, -50.0f));
    EXPECT_EQ (value (env1 (7, "level")), level7);
    EXPECT_LT (value (env1 (7, "time")), 0.3f);
}

TEST_F (EnvelopePanelFixture, LoopMarkersKeepStartBeforeEndWithinStageSix)
{
    SyntheticMouse mouse (*panel);
    const auto graph = panel->getGraphBounds();
    const float nearBottom = graph.getBottom() - 2.0f;
    // Reads the marker's x afresh each time, because set() moves it.
    const auto marker = [this] (bool start) { const auto g = panel->geometry(); return start ? g.loopStartX : g.loopEndX; };
    const auto dragMarker = [&] (bool start, float toX)
    {
        // A press near the graph's bottom at a marker's x must pick that marker: 0 for the start,
        // 1 for the end.
        mouse.down ({ marker (start), nearBottom });
        ASSERT_EQ (panel->getDraggedLoopMarker(), start ? 0 : 1);
        mouse.dragTo ({ toX, nearBottom });
        mouse.up ({ toX, nearBottom });
    };

    struct Case
    {
        int loopStart, loopEnd;
        bool start;
        float toX;
        int expectedStart, expectedEnd;
    };
    const float farRight = graph.getRight() + 500.0f, farLeft = graph.getX() - 500.0f;
    // The start marker dragged far right stops at the end's stage, and far left it reaches stage
    // 1. The end marker dragged far left stops at the start, and far right at stage 6.
    const Case cases[] = {
        { 2, 6, true, farRight, 6, 6 },  // the start stops at the end
        { 2, 3, true, farRight, 3, 3 },
        { 3, 6, true, farLeft, 1, 6 },
        { 2, 6, false, farLeft, 2, 2 },  // the end stops at the start
        { 2, 3, false, farRight, 2, 6 }, // and never passes stage 6
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.loopStart << "-" << c.loopEnd << (c.start ? " start" : " end"));
        set ("env1_loopStart", (float) c.loopStart);
        set ("env1_loopEnd", (float) c.loopEnd);
        dragMarker (c.start, c.toX);
        EXPECT_EQ (value ("env1_loopStart"), (float) c.expectedStart);
        EXPECT_EQ (value ("env1_loopEnd"), (float) c.expectedEnd);
    }
}

TEST_F (EnvelopePanelFixture, GraphsWithoutWidthOrHeightTakeNoDrag)
{
    panel->setSkinLayout (nullptr);
    ParameterRecorder recorder (rig.processor);
    SyntheticMouse mouse (*panel);
    // A short, a narrow and a zero-sized panel without a skin each leave an empty graph.
    for (const auto size : { juce::Point<int> (312, 58), juce::Point<int> (16, 160), juce::Point<int> (0, 0) })
    {
        panel->setSize (size.x, size.y);
        const auto graph = panel->getGraphBounds();
        ASSERT_TRUE (graph.isEmpty());
        // Presses sweep across the empty graph with a 3 px margin on each side, each one dragged
        // up and right.
        for (float x = graph.getX() - 3.0f; x <= graph.getRight() + 3.0f; x += 1.0f)
            mouse.drag ({ x, graph.getY() }, { x + 40.0f, graph.getY() - 40.0f });
        if (! panel->getLocalBounds().isEmpty())
        {
            EXPECT_TRUE (snapshot (*panel).isValid());
        }
    }
    EXPECT_TRUE (recorder.writes().empty());
}

TEST_F (EnvelopePanelFixture, BrokenStoredValuesAreDrawnAtTheirDefaultsOrLimits)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto raw = [this] (const juce::String& id) { return parameters.getRawParameterValue (id); };
    raw (env1 (0, "time"))->store (nan);
    raw (env1 (1, "level"))->store (nan);
    raw (env1 (2, "curve"))->store (40.0f);
    raw (env1 (3, "time"))->store (-5.0f);
    raw ("env1_loopStart")->store (nan);
    raw ("env1_loopEnd")->store (99.0f);

    // Geometry must keep every point inside the graph or on its right or bottom edge, and every
    // handle finite, despite NaN, negative and out-of-range values.
    const auto geo = panel->geometry();
    for (int k = 0; k < Panel::numStages; ++k)
    {
        EXPECT_TRUE (geo.graph.contains (geo.points[(size_t) k]) || geo.points[(size_t) k].x == geo.graph.getRight()
                     || geo.points[(size_t) k].y == geo.graph.getBottom()) << k;
        EXPECT_TRUE (std::isfinite (geo.handles[(size_t) k].x) && std::isfinite (geo.handles[(size_t) k].y)) << k;
    }
    // Stage 1's time and stage 2's level at their defaults; the loop from the graph's start to stage 6's end.
    EXPECT_NEAR (geo.points[0].x, geo.timeToX (0.01f), 1e-3f);
    EXPECT_NEAR (geo.points[1].y, geo.graph.getBottom() - geo.graph.getHeight() * 0.72f, 1e-3f);
    EXPECT_EQ (geo.loopStartX, geo.graph.getX());
    EXPECT_EQ (geo.loopEndX, geo.points[6].x);
    EXPECT_TRUE (snapshot (*panel).isValid());
}

TEST_F (EnvelopePanelFixture, PointsAreDrawnInTheThemesColours)
{
    // Reads the pixel under point k from a fresh snapshot on each call.
    const auto pixelAtPoint = [this] (int k)
    {
        const auto p = panel->geometry().points[(size_t) k];
        return snapshot (*panel).getPixelAt ((int) p.x, (int) p.y);
    };
    EXPECT_EQ (pixelAtPoint (2), juce::Colour (0xff76e6a1));

    SyntheticMouse mouse (*panel);
    // While pressed, point 2 paints white.
    mouse.down (panel->geometry().points[2]);
    EXPECT_EQ (pixelAtPoint (2), juce::Colours::white);
    mouse.up ({});

    // In the light theme, the point takes the palette's modulation colour.
    loadThemePalette (lightThemeIndex);
    EXPECT_EQ (pixelAtPoint (2), ThemePalette::unowned().modulation);
    loadThemePalette (0);
}

TEST_F (EnvelopePanelFixture, ThePlayheadShowsWhereTheNewestVoiceIs)
{
    set (env1 (0, "time"), 1.0f);
    const auto idle = snapshot (*panel);
    // A negative time means that no voice is sounding.
    EXPECT_LT (rig.processor.displayFeed().newestVoiceEnvelopeTime (0), 0.0f);

    // Held for a known number of samples inside stage 1, which lasts a second.
    rig.prepare (48000.0, 480);
    rig.block (ProcessorRig::noteOn (60));
    rig.blocks (24); // 25 blocks of 480 samples: 0.25 s
    const float elapsed = rig.processor.displayFeed().newestVoiceEnvelopeTime (0);
    EXPECT_NEAR (elapsed, 0.25f, 0.002f);

    panel->tick();
    const auto playing = snapshot (*panel);
    const auto difference = compareImages (idle, playing);
    ASSERT_GT (difference.count, 0);
    const auto graph = panel->getGraphBounds();
    // The changed pixels must end within a pixel of elapsed over the total stage time across the
    // graph, and must start no further left than the graph.
    const float expectedX = graph.getX() + graph.getWidth() * elapsed / stageTimeSum (1);
    EXPECT_NEAR ((float) difference.bounds.getRight() - 1.0f, expectedX, 1.0f);
    EXPECT_GE ((float) difference.bounds.getX(), graph.getX());

    // Released and faded: no voice, no playhead.
    rig.block (ProcessorRig::noteOff (60));
    // Three seconds let the release finish, so the voice stops.
    rig.seconds (3.0);
    ASSERT_LT (rig.processor.displayFeed().newestVoiceEnvelopeTime (0), 0.0f);
    panel->tick();
    EXPECT_EQ (compareImages (idle, snapshot (*panel)).count, 0);
}
} // namespace kest::test
