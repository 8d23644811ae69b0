/*
 * Tests for the effects chain-order strip, built on EffectsPanelFixture. Four parameters,
 * effectsOrder1 to effectsOrder4, hold the effect at each position. The tests check what the panel
 * shows for arbitrary stored floats, with nothing written back. They check how dragging a chip
 * reorders the chain and writes all four positions inside begin/end gestures, and that host
 * changes wait until the drag ends. They also check that the engine plays the new order on the
 * next block, and that closing the panel or sending stray mouse events leaves no gesture open.
 */
#include "processor/engine_probe.h"
#include "tests/ui/panels/effects_panel_fixture.h"

#include <limits>

// The chain-order strip: what it shows for any stored order, and how dragging a chip reorders the chain.
namespace kest::test
{
namespace
{
using Order = std::array<int, 4>;
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Position is 0-based, and the parameter ids are 1-based.
juce::String orderId (int position) { return "effectsOrder" + juce::String (position + 1); }

float centreX (juce::Rectangle<float> r) { return r.getCentreX(); }
} // namespace

TEST_F (EffectsPanelFixture, StoredOrdersAreShownRepairedAndLeftAsTheyAre)
{
    struct Case
    {
        float stored[4];
        Order shown;
    };
    // Each case gives the raw floats stored per position and the order the panel must show after a
    // tick.
    const Case cases[] = {
        { { 1, 1, 3, 0 }, { 1, 0, 3, 2 } },         // E2 E1 EQ CR
        { { 5, 2, 2, -1 }, { 0, 2, 1, 3 } },        // E1 CR E2 EQ
        { { nan, nan, 3, 3 }, { 0, 1, 3, 2 } },     // NaN reads as 0
        { { -1, -1, -1, -1 }, { 0, 1, 2, 3 } },
        { { 3.9f, 2.5f, 1, 0 }, { 3, 2, 1, 0 } },    // truncated
        { { 1e9f, -1e9f, 2, 2 }, { 0, 1, 2, 3 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.stored[0] << " " << c.stored[1] << " " << c.stored[2] << " " << c.stored[3]);
        for (int p = 0; p < 4; ++p)
            setRaw (orderId (p), c.stored[p]);
        ParameterRecorder recorder (rig.processor);
        // The tick reads the stored order and repairs it for display only. The recorder proves
        // that nothing is written back.
        panel->tick();
        EXPECT_EQ (panel->getEffectOrder(), c.shown);
        EXPECT_TRUE (recorder.writes().empty());
        EXPECT_TRUE (snapshot (*panel).isValid());
    }
}

TEST_F (EffectsPanelFixture, DraggingAChipLeftReordersJustPastEachCentre)
{
    SyntheticMouse mouse (*panel);
    const auto chip = [this] (int p) { return panel->getOrderChipArea (p); };
    // The drag starts on chip 2, which holds effect 2 in the default order.
    const float y = chip (2).getCentreY();
    mouse.down ({ chip (2).getCentreX(), y });
    ASSERT_TRUE (panel->isOrderDragRunning());

    struct Step
    {
        float x, dy;
        Order order;
    };
    // The dragged chip swaps with a neighbour only once the pointer is strictly past that
    // neighbour's centre. Each step also checks that all four parameters hold the shown order.
    const Step steps[] = {
        { centreX (chip (1)), 0.0f, { 0, 1, 2, 3 } },           // on the centre: not past it
        { centreX (chip (1)) - 0.01f, 0.0f, { 0, 2, 1, 3 } },
        { centreX (chip (1)) - 0.01f, 80.0f, { 0, 2, 1, 3 } },  // up and down changes nothing
        { centreX (chip (0)), 0.0f, { 0, 2, 1, 3 } },
        { centreX (chip (0)) - 0.01f, 0.0f, { 2, 0, 1, 3 } },
        { -500.0f, -300.0f, { 2, 0, 1, 3 } },
        { centreX (chip (2)) + 0.01f, 0.0f, { 0, 1, 2, 3 } },   // and back right past two centres at once
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.x);
        mouse.dragTo ({ step.x, y + step.dy });
        EXPECT_EQ (panel->getEffectOrder(), step.order);
        for (int p = 0; p < 4; ++p)
            EXPECT_EQ (value (orderId (p)), (float) step.order[(size_t) p]);
    }
    mouse.up ({ centreX (chip (2)), y });
    EXPECT_FALSE (panel->isOrderDragRunning());
}

TEST_F (EffectsPanelFixture, AClickOnAChipOpensAndClosesFourGesturesAndWritesNothing)
{
    ParameterRecorder recorder (rig.processor);
    SyntheticMouse mouse (*panel);
    mouse.click (panel->getOrderChipArea (1).getCentre());

    EXPECT_TRUE (recorder.writes().empty());
    const auto gestures = recorder.gestures();
    // Four gestures begin in position order, then four end. The press and release alone write no
    // value.
    ASSERT_EQ (gestures.size(), 8u);
    for (int p = 0; p < 4; ++p)
    {
        EXPECT_TRUE (gestures[(size_t) p].starting);
        EXPECT_EQ (gestures[(size_t) p].id, orderId (p));
        EXPECT_FALSE (gestures[(size_t) p + 4].starting);
        EXPECT_EQ (recorder.openGestures (orderId (p)), 0);
    }
}

TEST_F (EffectsPanelFixture, TheHostsOrderShowsOnlyAfterTheDrag)
{
    SyntheticMouse mouse (*panel);
    const auto chip = panel->getOrderChipArea (3);
    mouse.down (chip.getCentre());
    mouse.dragTo (chip.getCentre().translated (2.0f, 0.0f));

    // The host reverses the order mid-drag. The panel keeps its own order until release.
    for (int p = 0; p < 4; ++p)
        set (orderId (p), (float) (3 - p));
    panel->tick();
    EXPECT_EQ (panel->getEffectOrder(), (Order { 0, 1, 2, 3 }));

    mouse.up (chip.getCentre());
    panel->tick();
    EXPECT_EQ (panel->getEffectOrder(), (Order { 3, 2, 1, 0 }));
}

TEST_F (EffectsPanelFixture, AfterADragTheNextBlockRunsTheNewOrder)
{
    SyntheticMouse mouse (*panel);
    // Dropping the EQ chip left of chip 0 moves effect 3 to the front: { 3, 0, 1, 2 }.
    const auto from = panel->getOrderChipArea (3).getCentre(); // EQ
    mouse.drag (from, { panel->getOrderChipArea (0).getX() - 5.0f, from.y });
    EXPECT_EQ (panel->getEffectOrder(), (Order { 3, 0, 1, 2 }));

    rig.blocks (1);
    // The engine's last applied order shows that the parameters written by the drag reach the next
    // processed block.
    const auto& played = EngineProbe::engine (rig.processor).effects.lastApplied.order;
    EXPECT_EQ ((Order { played[0], played[1], played[2], played[3] }), (Order { 3, 0, 1, 2 }));
}

TEST_F (EffectsPanelFixture, APanelClosedMidDragLeavesNoGestureOpen)
{
    ParameterRecorder recorder (rig.processor);
    {
        SyntheticMouse mouse (*panel);
        const auto chip = panel->getOrderChipArea (0);
        mouse.down (chip.getCentre());
        mouse.dragTo (chip.getCentre().translated (30.0f, 0.0f));
        panel.reset();
    }
    for (int p = 0; p < 4; ++p)
        EXPECT_EQ (recorder.openGestures (orderId (p)), 0);

    // SetUp builds a fresh panel for a second drag, this time on a band graph.
    SetUp();
    {
        SyntheticMouse mouse (*panel);
        const auto graph = panel->getBandGraphArea (1);
        mouse.down ({ graph.getX() + 3.0f, graph.getCentreY() });
        mouse.dragTo ({ graph.getX() + 3.0f, graph.getY() });
        panel.reset();
    }
    EXPECT_EQ (recorder.openGestures ("delay2_band1"), 0);
    // Ten gestures in total: four opened and four closed by the order drag, then one opened and
    // one closed on delay2_band1.
    EXPECT_EQ (recorder.gestures().size(), 10u);
}

TEST_F (EffectsPanelFixture, DragsAndReleasesWithoutAPressDoNothing)
{
    ParameterRecorder recorder (rig.processor);
    // Builds a bare MouseEvent so mouseDrag and mouseUp can be called with no mouseDown before
    // them.
    const auto event = [this] (juce::Point<float> at)
    {
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, {}, 1.0f, 0, 0, 0, 0, panel.get(),
                                 panel.get(), juce::Time::getCurrentTime(), at, juce::Time::getCurrentTime(), 1, false);
    };
    for (const auto at : { panel->getOrderChipArea (1).getCentre(), panel->getBandGraphArea (0).getCentre(),
                           panel->getEqGraphArea().getCentre() })
    {
        panel->mouseDrag (event (at));
        panel->mouseUp (event (at));
    }
    EXPECT_TRUE (recorder.writes().empty());
    EXPECT_TRUE (recorder.gestures().empty());
}
} // namespace kest::test
