/*
 * Tests for the cross-FM pad. A fixture pairs a processor rig with a 248 x 216 grid. The tests
 * then check several things: how the four xyFm depths map to the two points, which point a press
 * selects, what drags write and how they open and close host gestures, and how smoothed modulation
 * offsets place the ghost markers. Offsets come either through followOffsets and tick, or from the
 * engine's crossFmModOffsets when the grid is shown again.
 */
#include "editor/panels/cross_fm_grid.h"
#include "editor/parameter_access.h"
#include "editor/plugin_editor.h"
#include "tests/support/skin_files.h"
#include "tests/ui/ui_harness.h"

#include <gtest/gtest.h>

#include <cmath>

// The cross-FM pad: where its points sit, which one a press takes, what a drag writes, and the ghosts that show
// the modulation of the depths.
namespace kest::test
{
namespace
{
using Point = juce::Point<float>;

struct GridFixture : ::testing::Test
{
    // Declared before the grid, so the grid is built from a live processor and destroyed before
    // it.
    ProcessorRig rig;
    std::unique_ptr<CrossFmGrid> grid = std::make_unique<CrossFmGrid> (rig.processor.parameters, rig.processor.displayFeed());

    GridFixture()
    {
        // The palette is loaded before any test snapshots the grid, because the ghost test probes
        // the synthesis role.
        loadThemePalette (0);
        grid->setSize (248, 216);
    }

    // Reads the plain value of xyFm1 to xyFm4 (1-based), as the tests pass them.
    float depth (int n) const { return readPlainValue (rig.processor.parameters, "xyFm" + juce::String (n)); }
    void setDepths (float a, float b, float c, float d)
    {
        const float values[] { a, b, c, d };
        for (int n = 0; n < 4; ++n)
            rig.set ("xyFm" + juce::String (n + 1), values[n]);
    }
    // A press and release at one spot with no drag, so only the selection and the pressed point's
    // depths can change.
    void press (Point at)
    {
        SyntheticMouse mouse (*grid);
        mouse.down (at);
        mouse.up (at);
    }
};
} // namespace

TEST_F (GridFixture, APressMovesTheNearerPointUnderTheMouse)
{
    // With depths 0 to 8 across this plot, xyFm1 = 4 puts A at 1 + 246 * 4 / 8 = 124, and xyFm2 =
    // 0 puts it on the bottom edge, 191. B's xyFm4 = 8 puts it on the top edge, 39.
    EXPECT_EQ (grid->getPlotBounds(), juce::Rectangle<float> (1.0f, 39.0f, 246.0f, 152.0f));
    setDepths (4.0f, 0.0f, 0.0f, 8.0f);
    EXPECT_EQ (grid->getPointPosition (0), Point (124.0f, 191.0f));
    EXPECT_EQ (grid->getPointPosition (1), Point (1.0f, 39.0f));

    // The y 115 lies halfway up, since 191 - 152 / 2 = 115, so both A depths read 4 afterwards.
    press ({ 124.0f, 115.0f });
    EXPECT_EQ (grid->getSelectedPair(), 0);
    EXPECT_FLOAT_EQ (depth (1), 4.0f);
    EXPECT_FLOAT_EQ (depth (2), 4.0f);
    EXPECT_EQ (grid->getPointPosition (0), Point (124.0f, 115.0f));
    EXPECT_FLOAT_EQ (depth (4), 8.0f) << "B stays where it was";
}

TEST_F (GridFixture, NearlyEqualDistancesTakeThePointNotChosenLast)
{
    // Both points on one spot: presses alternate.
    setDepths (4.0f, 4.0f, 4.0f, 4.0f);
    // Each press goes to A's spot, which B shares, so the selection flips away from the pair
    // chosen before.
    for (const int expected : { 1, 0, 1, 0 })
    {
        press (grid->getPointPosition (0));
        EXPECT_EQ (grid->getSelectedPair(), expected);
    }

    // A at (1, 191), B at (247, 191): presses whose distances differ by under 4 px take the other point than last,
    // whichever is nearer; farther apart, the nearer one.
    const auto distanceGap = [this] (Point p) { return p.getDistanceFrom (grid->getPointPosition (0)) - p.getDistanceFrom (grid->getPointPosition (1)); };
    // With A at (1, 191) and B at (247, 191), the midpoint is x = 124. These x values stay within
    // 4 px of equal distance, as the ASSERT checks.
    for (const float x : { 122.5f, 124.0f, 125.0f })
    {
        // Depths are reset on each pass because the previous press moved the chosen point onto the
        // press spot.
        setDepths (0.0f, 0.0f, 8.0f, 0.0f);
        const Point at { x, 100.0f };
        ASSERT_LT (std::abs (distanceGap (at)), 4.0f);
        const int before = grid->getSelectedPair();
        press (at);
        EXPECT_EQ (grid->getSelectedPair(), 1 - before) << x;
    }
    for (const float x : { 110.0f, 140.0f })
    {
        setDepths (0.0f, 0.0f, 8.0f, 0.0f);
        const Point at { x, 100.0f };
        ASSERT_GE (std::abs (distanceGap (at)), 4.0f);
        press (at);
        // Outside the tie band, the nearer point wins: x = 110 is nearer A, and x = 140 is nearer
        // B.
        EXPECT_EQ (grid->getSelectedPair(), x < 124.0f ? 0 : 1) << x;
    }
}

TEST_F (GridFixture, DragsBeyondThePlotPinTheDepthsAndBracketThemWithGestures)
{
    setDepths (4.0f, 4.0f, 0.0f, 0.0f);
    ParameterRecorder recorder (rig.processor);
    SyntheticMouse mouse (*grid);
    mouse.down (grid->getPointPosition (0));
    // A drag far below and left pins both A depths at 0, the plot's lower-left corner.
    mouse.dragTo ({ -60.0f, 400.0f });
    EXPECT_FLOAT_EQ (depth (1), 0.0f);
    EXPECT_FLOAT_EQ (depth (2), 0.0f);
    EXPECT_EQ (grid->getPointPosition (0), Point (1.0f, 191.0f));
    // A drag far above and right pins both at the top of the range, 8.
    mouse.dragTo ({ 900.0f, -70.0f });
    EXPECT_FLOAT_EQ (depth (1), 8.0f);
    EXPECT_FLOAT_EQ (depth (2), 8.0f);
    mouse.up ({ 900.0f, -70.0f });

    const auto gestures = recorder.gestures();
    // Both A depths open their gestures in order and close them in the same order. B's xyFm3 is
    // never written.
    ASSERT_EQ (gestures.size(), 4u);
    const std::pair<const char*, bool> expected[] { { "xyFm1", true }, { "xyFm2", true }, { "xyFm1", false }, { "xyFm2", false } };
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ (gestures[i].id, expected[i].first) << i;
        EXPECT_EQ (gestures[i].starting, expected[i].second) << i;
    }
    EXPECT_TRUE (recorder.writesTo ("xyFm3").empty());
}

TEST_F (GridFixture, APadWithoutAPlotWritesNothing)
{
    // These sizes give a plot with no area. With the margins seen at 248 x 216 (1 left and right,
    // 39 top, 25 bottom), a width of 2 or a height of 64 leaves zero. Presses must then write
    // nothing, keep depths finite and still paint.
    for (const auto size : { juce::Point<int> (2, 216), juce::Point<int> (248, 64), juce::Point<int> (0, 0), juce::Point<int> (1, 30) })
    {
        SCOPED_TRACE (size.toString());
        grid->setSize (size.x, size.y);
        ParameterRecorder recorder (rig.processor);
        SyntheticMouse mouse (*grid);
        mouse.down ({ 0.0f, 0.0f });
        mouse.dragTo ({ 1.0f, 50.0f });
        mouse.up ({ 1.0f, 50.0f });
        EXPECT_TRUE (recorder.writes().empty());
        EXPECT_TRUE (recorder.gestures().empty());
        for (int n = 1; n <= 4; ++n)
            EXPECT_TRUE (std::isfinite (depth (n)));
        EXPECT_NO_FATAL_FAILURE (snapshot (*grid));
    }
}

TEST_F (GridFixture, AGridDestroyedMidDragClosesItsGestures)
{
    ParameterRecorder recorder (rig.processor);
    SyntheticMouse mouse (*grid);
    mouse.down ({ 60.0f, 80.0f });
    mouse.dragTo ({ 70.0f, 90.0f });
    // The press at (60, 80) selects exactly one point, so exactly one of A's first depth and B's
    // first depth has an open gesture.
    ASSERT_EQ (recorder.openGestures ("xyFm1") + recorder.openGestures ("xyFm3"), 1);
    // Destroying the grid while the mouse is still down must end that gesture.
    grid.reset();
    for (int n = 1; n <= 4; ++n)
        EXPECT_EQ (recorder.openGestures ("xyFm" + juce::String (n)), 0) << n;
}

TEST_F (GridFixture, GhostsFollowTheModulationSmoothly)
{
    const float step[4] { 1.0f, 0.0f, 0.0f, 0.0f };
    // Smoothing moves 0.6 of the remaining gap each call: 0 goes to 0.6, then 0.6 + 0.6 * 0.4 =
    // 0.84, then 0.84 + 0.6 * 0.16 = 0.936.
    for (const float expected : { 0.6f, 0.84f, 0.936f })
    {
        grid->followOffsets (step);
        EXPECT_NEAR (grid->getSmoothedOffset (0), expected, 1e-6f);
    }
    const float nan[4] { std::nanf (""), INFINITY, 0.0f, 0.0f };
    // NaN and infinite targets must not poison the smoothed values.
    grid->followOffsets (nan);
    EXPECT_TRUE (std::isfinite (grid->getSmoothedOffset (0)) && std::isfinite (grid->getSmoothedOffset (1)));

    setDepths (4.0f, 2.0f, 0.0f, 0.0f);
    const float two[4] { 2.0f, 0.0f, 0.0f, 0.0f };
    // Sixty calls bring the smoothed offset close enough to 2 for the 1e-3 px check on the ghost.
    for (int tick = 0; tick < 60; ++tick)
        grid->followOffsets (two);
    const auto a = grid->getPointPosition (0);
    const auto ghost = grid->getGhostPosition (0);
    ASSERT_TRUE (ghost.has_value());
    // The ghost of A moves only along x here, because only pair 0's offset is non-zero.
    EXPECT_NEAR (ghost->x - a.x, 49.2f, 1e-3f);
    EXPECT_FLOAT_EQ (ghost->y, a.y);
    EXPECT_FALSE (grid->getGhostPosition (1).has_value()) << "B has no modulation";

    // The ghost is drawn: its colour (the synthesis role at 0x33) reaches the pixels right of A.
    const auto probe = probePaletteColour (*grid, &ThemePalette::synthesis);
    EXPECT_TRUE (probe.difference.bounds.contains (juce::Point<int> ((int) ghost->x, (int) ghost->y)));

    // An offset that moves it by a pixel or less draws none.
    const float tiny[4] { 0.02f, 0.0f, 0.0f, 0.0f };
    // After settling on the tiny offset, the ghost would sit within a pixel of A, so none is
    // reported.
    for (int tick = 0; tick < 60; ++tick)
        grid->followOffsets (tiny);
    EXPECT_FALSE (grid->getGhostPosition (0).has_value());
}

// A hidden grid is not ticked. Shown again, its ghosts stand where the modulation is now rather than glide there
// from where they were left; an offset that is not finite counts as none.
TEST_F (GridFixture, AGridShownAgainStartsItsGhostsWhereTheModulationIsNow)
{
    setDepths (2.0f, 2.0f, 2.0f, 2.0f);
    grid->setVisible (true);
    const float left[4] { 0.5f, 0.5f, -0.5f, 0.0f };
    for (int tick = 0; tick < 30; ++tick)
        grid->followOffsets (left);

    // Offsets are stored into the engine while the grid is hidden, so only the show itself can
    // pick them up.
    grid->setVisible (false);
    const float now[4] { 1.5f, -0.5f, std::nanf (""), 0.25f };
    for (int k = 0; k < 4; ++k)
        EngineProbe::engine (rig.processor).crossFmModOffsets[k].store (now[k]);
    grid->setVisible (true);
    // The NaN offset in slot 2 is expected as 0. The others are taken as they are, with no
    // smoothing, hence EXPECT_EQ.
    const float expected[4] { 1.5f, -0.5f, 0.0f, 0.25f };
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ (grid->getSmoothedOffset (k), expected[k]) << k;
}

TEST_F (GridFixture, TheGhostMovesWithAnLfoOnTheCrossFmDepthOnlyWhileAnEditorIsOpen)
{
    setDepths (2.0f, 2.0f, 2.0f, 2.0f);
    rig.set ("lfo1_rate", 3.0f);
    rig.setSlots ({ { 5, 33, 1.0f } }); // LFO 1 -> "FM 1 > 2 AMOUNT"
    rig.block (ProcessorRig::noteOn (60));

    // Plays two blocks and ticks the grid twenty times, returning the largest smoothed offset of A
    // seen.
    const auto ghostAfterPlaying = [this]
    {
        float largest = 0.0f;
        for (int tick = 0; tick < 20; ++tick)
        {
            rig.blocks (2);
            grid->tick();
            largest = juce::jmax (largest, std::abs (grid->getSmoothedOffset (0)));
        }
        return largest;
    };

    EXPECT_EQ (ghostAfterPlaying(), 0.0f) << "no editor: the processor works out no offsets";

    SkinFolder folder;
    {
        // Only while this editor exists does the processor publish offsets. Its scope ends the
        // test's editor before the rig goes.
        KestV2AudioProcessorEditor editor (rig.processor, folder.skinFile.getFullPathName());
        EXPECT_GT (ghostAfterPlaying(), 0.05f);
        EXPECT_TRUE (grid->getGhostPosition (0).has_value());
    }
}
} // namespace kest::test
