/*
 * Drives a KestEffectsPanel with a synthetic mouse on a real processor, and checks the band
 * graphs, the equaliser graph and the output meter by the parameters they leave behind. Each
 * fixture test presses, drags and releases, then reads the results back. value() gives the plain
 * values and ParameterRecorder gives the writes and gestures, which together show which handle a
 * press took, where a drag was clamped and how many gesture events wrapped it. The static helpers
 * frequencyToGraphX, graphXToFrequency and meterFraction are checked directly against worked
 * numbers, and snapshots cover broken values, theme and skin changes, and meter fills.
 * MeterFixture builds its own DisplayFeed over a local OutputMonitorData, so a test can store
 * peaks that the panel then paints.
 */
#include "processor/engine_probe.h"
#include "tests/ui/panels/effects_panel_fixture.h"

#include <cmath>
#include <functional>
#include <limits>

// The band graphs, the equaliser graph and the meter: which handle a press takes, where a drag leaves its
// parameter, and what the meter shows for a peak.
namespace kest::test
{
namespace
{
using Panel = KestEffectsPanel;

// Maps a frequency to its pixel column on the slot's band graph with the band graph's ratio, so a
// press can be aimed at a crossover whatever the layout is.
float crossoverX (Panel& panel, int slot, float hz)
{
    return Panel::frequencyToGraphX (hz, panel.getBandGraphArea (slot), Panel::bandGraphRatio);
}
} // namespace

TEST_F (EffectsPanelFixture, APressTakesACrossoverWithinNinePixelsElseTheBandUnderIt)
{
    struct Case
    {
        float offset; // from crossover 2 (1000 Hz)
        int mode, handle;
    };
    // ±8.9 px is within reach and takes crossover index 1, the 1000 Hz one. At ±9.0 px the press
    // falls to the band instead, so 9 px is already out of reach; the band's index is the number
    // of crossovers left of the pointer.
    const Case cases[] = {
        { 8.9f, Panel::crossoverDrag, 1 },
        { -8.9f, Panel::crossoverDrag, 1 },
        { 0.0f, Panel::crossoverDrag, 1 },
        { 9.0f, Panel::bandDrag, 2 },   // two crossovers lie left of the pointer
        { -9.0f, Panel::bandDrag, 1 },
    };
    SyntheticMouse mouse (*panel);
    // Every slot runs every case. The drag index must name the slot that was pressed, and the
    // release must clear the mode before the next press.
    for (int slot = 0; slot < Panel::numSlots; ++slot)
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << "slot " << slot << " offset " << c.offset);
            const auto graph = panel->getBandGraphArea (slot);
            mouse.down ({ crossoverX (*panel, slot, 1000.0f) + c.offset, graph.getCentreY() });
            EXPECT_EQ (panel->getDragMode(), c.mode);
            EXPECT_EQ (panel->getDragIndex(), slot);
            EXPECT_EQ (panel->getDragHandle(), c.handle);
            // Any release ends the drag; where it happens plays no part in these checks.
            mouse.up ({ 0.0f, 0.0f });
            EXPECT_EQ (panel->getDragMode(), Panel::noDrag);
        }
}

TEST_F (EffectsPanelFixture, CrossoversKeepTwentyHertzFromNeighboursAndEnds)
{
    struct Case
    {
        int crossover;
        float towards; // -1 far left, +1 far right
        float expected;
    };
    // Each case drags one crossover far past its limit, starting from 250, 1000 and 4500 Hz.
    // Crossover 2 stops at 250 + 20 = 270 going left and at 4500 − 20 = 4480 going right.
    // Crossover 1 stops at 30 + 20 = 50 at the low end, and crossover 3 at 16000 − 20 = 15980 at
    // the band graph's top end.
    const Case cases[] = {
        { 1, -1.0f, 270.0f }, { 1, 1.0f, 4480.0f }, { 0, -1.0f, 50.0f }, { 2, 1.0f, 15980.0f },
    };
    SyntheticMouse mouse (*panel);
    const auto graph = panel->getBandGraphArea (0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.crossover);
        // All three crossovers are reset on each pass, because the previous case left one of them
        // at its limit.
        const float defaults[] = { 250.0f, 1000.0f, 4500.0f };
        for (int k = 0; k < 3; ++k)
            set ("delay1_crossover" + juce::String (k + 1), defaults[k]);
        // The recorder starts after the reset, so only the drag's own writes and gestures are
        // counted.
        ParameterRecorder recorder (rig.processor);
        const auto id = "delay1_crossover" + juce::String (c.crossover + 1);
        // The end point is 2000 px beyond the centre and 300 px below the graph, so the clamp
        // decides the value rather than the pointer, and leaving the graph vertically still moves
        // the crossover.
        mouse.drag ({ crossoverX (*panel, 0, defaults[c.crossover]), graph.getCentreY() },
                    { graph.getCentreX() + c.towards * 2000.0f, graph.getCentreY() + 300.0f });
        EXPECT_FLOAT_EQ (value (id), c.expected);
        // One gesture around the whole drag, on the dragged crossover only.
        const auto gestures = recorder.gestures();
        ASSERT_EQ (gestures.size(), 2u);
        EXPECT_EQ (gestures[0].id, id);
        EXPECT_TRUE (gestures[0].starting);
        EXPECT_FALSE (gestures[1].starting);
    }
}

TEST_F (EffectsPanelFixture, BandLevelsFollowThePointerAndClampAtTheGraphsEdges)
{
    SyntheticMouse mouse (*panel);
    const auto graph = panel->getBandGraphArea (1);
    // Three pixels inside the right edge of slot 2's graph lies in the topmost band, which the
    // drag writes to delay2_band4.
    const juce::Point<float> onBand4 { graph.getRight() - 3.0f, graph.getCentreY() };
    // Level runs linearly from 0 at the graph's bottom to 1 at its top. A quarter of the height
    // down gives 0.75, and 40 px past either edge clamps to 1 or 0.
    const std::pair<float, float> cases[] = { { graph.getY() - 40.0f, 1.0f }, { graph.getBottom() + 40.0f, 0.0f },
                                              { graph.getY() + 0.25f * graph.getHeight(), 0.75f } };
    for (const auto& [y, level] : cases)
    {
        mouse.drag (onBand4, { onBand4.x, y });
        EXPECT_NEAR (value ("delay2_band4"), level, 1e-3f) << y;
    }
}

TEST_F (EffectsPanelFixture, EqualiserPressesTakeTheNearestPointOrHandle)
{
    // Both bands at one place, at the graph's left edge, the handle 5 px right of the point: every distance below
    // is exact, so the ties are true ties. Band 1 wins them, and a point wins over its own handle.
    for (const char* band : { "eq1_", "eq2_" })
    {
        // 30 Hz is the equaliser axis's left end, so both points share one x. Gain 0 gives both
        // the same y, and the chosen q must put the handle exactly 5 px right, as the assert below
        // requires.
        set (juce::String (band) + "frequency", 30.0f);
        set (juce::String (band) + "gain", 0.0f);
        set (juce::String (band) + "q", 12.0f);
    }
    const auto point = panel->eqPoint (0);
    const auto handle = panel->eqWidthHandle (0);
    ASSERT_EQ (handle, point.translated (5.0f, 0.0f));

    struct Case
    {
        juce::Point<float> at;
        int mode, band;
    };
    // 2.5 px right lies half-way between point and handle, and (2.5, 6) is 6.5 px from both: the
    // point wins these ties. Straight down, 11.9 px still takes the point while 12.0 px takes
    // nothing, above or below. 12 px right of the handle takes nothing either.
    const Case cases[] = {
        { point, Panel::eqPointDrag, 0 },
        { point.translated (2.5f, 0.0f), Panel::eqPointDrag, 0 },
        { point.translated (2.5f, 6.0f), Panel::eqPointDrag, 0 },
        { handle, Panel::eqWidthDrag, 0 },
        { point.translated (0.0f, 11.9f), Panel::eqPointDrag, 0 },
        { point.translated (0.0f, 12.0f), Panel::noDrag, -1 },
        { point.translated (0.0f, -12.0f), Panel::noDrag, -1 },
        { handle.translated (12.0f, 0.0f), Panel::noDrag, -1 },
    };
    SyntheticMouse mouse (*panel);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.at.x - point.x << ", " << c.at.y - point.y);
        mouse.down (c.at);
        EXPECT_EQ (panel->getDragMode(), c.mode);
        EXPECT_EQ (panel->getDragIndex(), c.band);
        mouse.up (c.at);
    }
}

TEST_F (EffectsPanelFixture, EqualiserDragsSetWidthFrequencyAndGain)
{
    SyntheticMouse mouse (*panel);
    ParameterRecorder recorder (rig.processor);
    const auto point = panel->eqPoint (1);
    // A handle drag changes width only: eq2's frequency stays at 2800 Hz, and q is expected near
    // sqrt(12 × 0.2) ≈ 1.55.
    mouse.drag (panel->eqWidthHandle (1), point.translated (13.0f, 40.0f));
    EXPECT_NEAR (value ("eq2_q"), std::sqrt (12.0f * 0.2f), 0.006f);
    EXPECT_EQ (value ("eq2_frequency"), 2800.0f);
    // No gesture on q may stay open after the release.
    EXPECT_EQ (recorder.openGestures ("eq2_q"), 0);

    // A point dragged above and beyond the graph: the gain and the frequency move in one drag.
    recorder.clear();
    const auto e = panel->getEqGraphArea();
    // A drag 200 px beyond the top-right corner clamps to the axis ends: 18000 Hz, the equaliser
    // graph's right end, and +18 dB.
    mouse.drag (panel->eqPoint (0), { e.getRight() + 200.0f, e.getY() - 200.0f });
    EXPECT_EQ (value ("eq1_frequency"), 18000.0f);
    EXPECT_EQ (value ("eq1_gain"), 18.0f);
    const auto gestures = recorder.gestures();
    ASSERT_EQ (gestures.size(), 2u);
    EXPECT_EQ (gestures[0].id, "eq1_frequency");

    // (A point on the graph's right edge lies outside it; back in the middle first.)
    set ("eq1_frequency", 1000.0f);
    set ("eq1_gain", 0.0f);
    mouse.drag (panel->eqPoint (0), { e.getX() - 200.0f, e.getBottom() + 200.0f });
    // The opposite corner clamps to 30 Hz and −18 dB.
    EXPECT_EQ (value ("eq1_frequency"), 30.0f);
    EXPECT_EQ (value ("eq1_gain"), -18.0f);
}

TEST_F (EffectsPanelFixture, GraphsWithoutWidthOrHeightTakeNoDrag)
{
    // Slot graphs narrowed to nothing by the skin, the equaliser flattened by a short panel.
    skin.setControlBounds ("effects.delay1", { 8, 8, 8, 144 });
    skin.setControlBounds ("effects.delay2", { 272, 8, 8, 144 });
    skin.setControlBounds ("effects.eq", { 536, 88, 232, 8 });
    panel->resized();
    // These asserts confirm that the bounds really collapsed, so the drags below act on empty
    // graphs.
    ASSERT_EQ (panel->getBandGraphArea (0).getWidth(), 0.0f);
    ASSERT_EQ (panel->getEqGraphArea().getHeight(), 0.0f);

    ParameterRecorder recorder (rig.processor);
    SyntheticMouse mouse (*panel);
    // Each empty graph is pressed on its left edge and one pixel either side of it, then dragged
    // far up and right. None of these drags may write a value or open a gesture.
    for (const auto graph : { panel->getBandGraphArea (0), panel->getBandGraphArea (1), panel->getEqGraphArea() })
        for (const float dx : { -1.0f, 0.0f, 1.0f })
            mouse.drag ({ graph.getX() + dx, graph.getY() + 1.0f }, { graph.getX() + 300.0f, graph.getY() - 300.0f });
    EXPECT_TRUE (recorder.writes().empty());
    EXPECT_TRUE (recorder.gestures().empty());
}

TEST_F (EffectsPanelFixture, BrokenGraphValuesAreDrawnClampedOrAtTheirDefaults)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    setRaw ("delay1_crossover1", 9000.0f); // out of order
    setRaw ("delay1_crossover2", nan);
    setRaw ("delay1_band2", 7.0f);
    setRaw ("eq1_gain", nan);
    setRaw ("eq2_q", -3.0f);
    // A NaN gain puts the point at the graph's vertical centre, and a negative q still gives a
    // finite handle position.
    EXPECT_EQ (panel->eqPoint (0).y, panel->getEqGraphArea().getCentreY());
    EXPECT_TRUE (std::isfinite (panel->eqWidthHandle (1).x));
    // A valid snapshot shows that painting finished with these values in place.
    EXPECT_TRUE (snapshot (*panel).isValid());

    // A drag next to a broken neighbour writes a finite value or nothing.
    ParameterRecorder recorder (rig.processor);
    SyntheticMouse mouse (*panel);
    const auto graph = panel->getBandGraphArea (0);
    // Crossover 3 is dragged from 4500 Hz to 50 px left of the graph while crossover 2 holds NaN
    // and crossover 1 sits above both. The clamp must not carry the broken neighbour into a
    // non-finite write.
    mouse.drag ({ crossoverX (*panel, 0, 4500.0f), graph.getCentreY() }, { graph.getX() - 50.0f, graph.getCentreY() });
    for (const auto& write : recorder.writes())
        EXPECT_TRUE (std::isfinite (write.normalisedValue));
    // Crossover 3 still ends at or above 30 Hz, the axis's left end.
    EXPECT_GE (value ("delay1_crossover3"), 30.0f);
}

TEST_F (EffectsPanelFixture, ThemeChangesAndLayoutChangesShowAtTheNextPaint)
{
    // The panel keeps its background between paints; it must still follow the theme and the skin. (Its controls
    // take the theme from the editor's recolouring, done here by hand.)
    snapshot (*panel);
    loadThemePalette (lightThemeIndex);
    applyThemeColours (*panel, ThemePalette::unowned().effects);
    const auto afterThemeChange = snapshot (*panel);
    // A panel built after the change is the reference: the existing panel must paint identically
    // to it, at scale 1 and at scale 2.
    KestEffectsPanel fresh (parameters, rig.processor.displayFeed());
    fresh.setSize (panel->getWidth(), panel->getHeight());
    fresh.setSkinLayout (&skin);
    applyThemeColours (fresh, ThemePalette::unowned().effects);
    EXPECT_EQ (compareImages (afterThemeChange, snapshot (fresh)).count, 0);
    EXPECT_EQ (compareImages (snapshot (*panel, 2.0f), snapshot (fresh, 2.0f)).count, 0);

    // Moving the crush section must change the picture, and once more a freshly built panel must
    // match it.
    skin.setControlBounds ("effects.crush", { 536, 16, 232, 64 });
    panel->resized();
    fresh.resized();
    const auto moved = snapshot (*panel);
    EXPECT_GT (compareImages (afterThemeChange, moved).count, 0);
    KestEffectsPanel another (parameters, rig.processor.displayFeed());
    another.setSize (panel->getWidth(), panel->getHeight());
    another.setSkinLayout (&skin);
    applyThemeColours (another, ThemePalette::unowned().effects);
    EXPECT_EQ (compareImages (moved, snapshot (another)).count, 0);
    // Puts the default palette back for the tests that follow.
    loadThemePalette (0);
}

TEST (EffectsGraphMappings, AxesRunFromThirtyHertzAcrossTheGraph)
{
    // A graph 200 px wide, running from x 10 to x 210.
    const juce::Rectangle<float> g (10.0f, 0.0f, 200.0f, 50.0f);
    struct Case
    {
        float hz, ratio, x;
    };
    // Frequencies outside the axis clamp to its edges. The band graph tops out at 16000 Hz and the
    // equaliser at 18000 Hz, so the equaliser's ratio is 18000 / 30 = 600. Its geometric middle,
    // 30 × sqrt(600) ≈ 735 Hz, falls at x 110, half-way across.
    const Case cases[] = {
        { 30.0f, Panel::bandGraphRatio, 10.0f }, { 10.0f, Panel::bandGraphRatio, 10.0f },
        { 16000.0f, Panel::bandGraphRatio, 210.0f }, { 99999.0f, Panel::bandGraphRatio, 210.0f },
        { 18000.0f, Panel::eqGraphRatio, 210.0f }, { 30.0f * std::sqrt (600.0f), Panel::eqGraphRatio, 110.0f },
    };
    for (const auto& c : cases)
    {
        EXPECT_NEAR (Panel::frequencyToGraphX (c.hz, g, c.ratio), c.x, 1e-3f) << c.hz;
        // The inverse is checked only inside the axis, because a clamped x has no single frequency
        // to return to.
        if (c.hz >= 30.0f && c.hz <= 30.0f * c.ratio)
        {
            EXPECT_NEAR (Panel::graphXToFrequency (c.x, g, c.ratio), c.hz, c.hz * 1e-4f);
        }
    }
    // A graph without width maps every x to 30 Hz.
    EXPECT_EQ (Panel::graphXToFrequency (55.0f, { 10.0f, 0.0f, 0.0f, 50.0f }, Panel::eqGraphRatio), 30.0f);
}

// ---- The meter ----

struct MeterFixture : EffectsPanelFixture
{
    OutputMonitorData monitor;
    std::atomic<bool> attached { false };
    // A feed over the fixture's own monitor, so a test can store peak levels directly and the
    // panel reads them.
    DisplayFeed meterFeed { rig.processor, EngineProbe::engine (rig.processor), monitor, rig.processor.presetManager, attached };

    // Replaces the base SetUp so the panel is built on meterFeed instead of the processor's own
    // feed.
    void SetUp() override
    {
        loadThemePalette (0);
        panel = std::make_unique<KestEffectsPanel> (parameters, meterFeed);
        panel->setSize (1136, 160);
        panel->setSkinLayout (&skin);
    }

    // The panel reads this fixture's feed, so it goes first.
    void TearDown() override { panel.reset(); }

    // Where the left row's fill ends, as a fraction of the row: the last column drawn in the level's colour.
    float filledFraction (const juce::Image& image, const std::function<bool (juce::Colour)>& isLevel) const
    {
        const auto m = panel->getMeterArea();
        // The fill spans the meter width less a 3.5 px margin on each side. Pixels are sampled 2
        // px below the top, and the scan runs two columns past the nominal end to catch a fill
        // that rounds over.
        const float x0 = m.getX() + 3.5f, width = m.getWidth() - 7.0f;
        const int y = (int) (m.getY() + 2.0f);
        int last = -1;
        for (int x = (int) x0; x < (int) (x0 + width) + 2; ++x)
            if (isLevel (image.getPixelAt (x, y)))
                last = x;
        // The last matching column plus one, measured from x0 and divided by the width: a fill
        // ending on the final column gives about 1, and no match gives 0.
        return last < 0 ? 0.0f : ((float) last + 1.0f - x0) / width;
    }
};

TEST_F (MeterFixture, PeaksFillTheMeterFromMinusSixtyToPlusSixDecibels)
{
    const auto isOrangeRed = [] (juce::Colour c) { return c.getRed() > 200 && c.getGreen() > 40 && c.getGreen() < 110 && c.getBlue() < 70; };
    const auto accent = ThemePalette::unowned().effects;
    const auto isAccent = [accent] (juce::Colour c) { return colourDistance (c, accent) < 40; };

    struct Case
    {
        float peak, fraction;
        bool orange;
    };
    // The scale is 66 dB wide, from −60 to +6 dB. A peak of 0.5 is −6.02 dB, giving (60 − 6.02) /
    // 66 ≈ 0.818, and 1.0 is 0 dB, giving 60 / 66 ≈ 0.909. A peak of 2.0 is +6.02 dB and clamps to
    // 1, while 0.001 is exactly −60 dB and fills nothing. Peaks of 1.0 and above paint orange-red
    // instead of the accent.
    const Case cases[] = {
        { 0.001f, 0.0f, false }, { 0.0f, 0.0f, false }, { 0.5f, (60.0f - 6.0206f) / 66.0f, false },
        { 1.0f, 60.0f / 66.0f, true }, { 2.0f, 1.0f, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.peak);
        monitor.peakLevels[0].store (c.peak);
        // The second channel stays silent, so only the first row, the one filledFraction reads,
        // holds the case's peak.
        monitor.peakLevels[1].store (0.0f);
        EXPECT_NEAR (Panel::meterFraction (c.peak), c.fraction, 1e-3f);
        const auto image = snapshot (*panel);
        const float shown = filledFraction (image, c.orange ? std::function<bool (juce::Colour)> (isOrangeRed) : isAccent);
        EXPECT_NEAR (shown, c.fraction, 0.015f);
        if (! c.orange)
        {
            // Below full scale, no column may show orange-red.
            EXPECT_EQ (filledFraction (image, isOrangeRed), 0.0f);
        }
    }
    // A NaN peak shows an empty meter.
    EXPECT_EQ (Panel::meterFraction (std::numeric_limits<float>::quiet_NaN()), 0.0f);
}

} // namespace kest::test
