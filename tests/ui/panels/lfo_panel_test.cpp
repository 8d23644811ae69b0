/*
 * Tests the LFO panel against a ProcessorRig. Each test sets parameters through the rig, then
 * calls refreshFromParameters or tick to pull them into the panel. Results are read back with
 * readPlainValue or with a ParameterRecorder, which logs writes and gesture begins and ends. The
 * control tests cover the synced rate slider's sixteen division slots, the sync, FREE and ARP
 * toggles, the header widths and the step sliders. The graph tests call evaluateLfoShape and
 * lfoRandomStepValue directly, then check the random-step fade, drawing steps with the mouse and
 * the closing of gestures when the panel is destroyed.
 */
#include "editor/panels/lfo_panel.h"
#include "editor/panels/lfo_shape.h"
#include "editor/parameter_access.h"
#include "editor/skin_layout.h"
#include "tests/ui/ui_harness.h"

#include <gtest/gtest.h>

#include <cmath>

// The LFO panel: one set of controls for four LFOs, the rate as Hz or as a tempo division, the graph of the
// selected LFO's cycle and the step values drawn on it.
namespace kest::test
{
namespace
{
// Each test gets a fresh rig and a 384 by 160 panel with theme palette 0 loaded. The panel is held
// in a unique_ptr so a test can destroy it partway through and check what the destruction writes.
struct LfoFixture : ::testing::Test
{
    ProcessorRig rig;
    std::unique_ptr<KestLfoPanel> panel = std::make_unique<KestLfoPanel> (rig.processor.parameters, rig.processor.displayFeed());

    LfoFixture()
    {
        loadThemePalette (0);
        panel->setSize (384, 160);
    }

    // Reads the parameter straight from the rig's parameter tree, not from the panel's controls.
    float value (const juce::String& id) const { return readPlainValue (rig.processor.parameters, id); }
    // The point comes from c's bounds within its parent, and it is given to a mouse aimed at the
    // panel.
    void click (juce::Component& c) { SyntheticMouse (*panel).click (c.getBounds().getCentre().toFloat()); }
};

// Slot i of the synced rate slider is division i/2, with triplet when i is odd; for example, slot
// 9 is division 4 with triplet, "1/4T".
const char* const divisionTexts[] { "4/1", "4/1T", "2/1", "2/1T", "1/1", "1/1T", "1/2", "1/2T",
                                    "1/4", "1/4T", "1/8", "1/8T", "1/16", "1/16T", "1/32", "1/32T" };
} // namespace

// ---- Controls ----

TEST_F (LfoFixture, TheSyncedRateSliderHoldsDivisionAndTriplet)
{
    rig.set ("lfo1_sync", 1.0f);
    // Walks all sixteen slots, setting division and triplet separately, and expects the slider to
    // hold the combined slot index.
    for (int i = 0; i < 16; ++i)
    {
        rig.set ("lfo1_division", (float) (i / 2));
        rig.set ("lfo1_triplet", (float) (i % 2));
        panel->refreshFromParameters();
        auto& rate = panel->getRateSlider();
        EXPECT_EQ (rate.getValue(), i);
        EXPECT_EQ (rate.getTextFromValue (rate.getValue()), divisionTexts[i]);
    }

    // The menu's "1/8" (item 11) writes division 5 without triplet.
    rig.set ("lfo1_division", 2.0f);
    // Division 2 with triplet is slot 2*2+1 = 5, "1/1T".
    rig.set ("lfo1_triplet", 1.0f);
    panel->refreshFromParameters();
    EXPECT_EQ (panel->getRateSlider().getValue(), 5.0);
    // Item 0 is a dismissal, so item 11 is slot 10: division 5 without triplet. The middle
    // argument 0 is LFO 1, the LFO shown.
    KestLfoPanel::divisionMenuChosen (panel.get(), 0, 11);
    EXPECT_EQ (value ("lfo1_division"), 5.0f);
    EXPECT_EQ (value ("lfo1_triplet"), 0.0f);

    // A division out of range shows the nearest one.
    rig.processor.parameters.getParameter ("lfo1_division")->setValue (std::nanf (""));
    // A NaN normalised value must not fail inside the refresh; the slot shown is not checked here.
    EXPECT_NO_FATAL_FAILURE (panel->refreshFromParameters());
}

TEST_F (LfoFixture, DivisionMenuAnswersThatComeTooLateDoNothing)
{
    rig.set ("lfo1_sync", 1.0f);
    panel->refreshFromParameters();
    // Recording starts after sync is set, so only the menu answers below could show up as writes.
    ParameterRecorder recorder (rig.processor);

    KestLfoPanel::divisionMenuChosen (panel.get(), 0, 0); // dismissed
    panel->selectLfo (1);
    // The second argument is the LFO the menu was opened for; it no longer matches the selected
    // one, so the answer must be dropped.
    KestLfoPanel::divisionMenuChosen (panel.get(), 0, 4); // chosen for LFO 1, LFO 2 now shown
    juce::Component::SafePointer<KestLfoPanel> gone (panel.get());
    panel.reset();
    // gone now reads null, so the call must return without writing.
    KestLfoPanel::divisionMenuChosen (gone, 1, 4); // the panel died
    EXPECT_TRUE (recorder.writes().empty());
}

TEST_F (LfoFixture, SyncSwitchesTheRateSliderAtOnce)
{
    // Sync starts off, as the Hz readout shows. The division is set beforehand so the synced text
    // can be checked after the click.
    rig.set ("lfo1_rate", 0.5f);
    rig.set ("lfo1_division", 4.0f);
    panel->refreshFromParameters();
    auto& rate = panel->getRateSlider();
    EXPECT_EQ (rate.getTextFromValue (rate.getValue()), "0.50 Hz");
    EXPECT_EQ (rate.getTooltip(), "LFO rate in Hz");

    // The click writes the parameter and must retune the same slider at once, with no refresh: the
    // range becomes 0..15 for sixteen slots, and division 4 without triplet is slot 8, "1/4".
    click (panel->getSyncButton());
    EXPECT_EQ (value ("lfo1_sync"), 1.0f);
    EXPECT_EQ (rate.getMaximum(), 15.0);
    EXPECT_EQ (rate.getTooltip(), "LFO tempo division; click the readout for choices");
    EXPECT_EQ (rate.getTextFromValue (rate.getValue()), "1/4");

    click (panel->getSyncButton());
    // Back in Hz, the range is 0..30 and the earlier rate returns.
    EXPECT_EQ (rate.getMaximum(), 30.0);
    EXPECT_EQ (rate.getTextFromValue (rate.getValue()), "0.50 Hz");
}

TEST_F (LfoFixture, FreeAndArpClearEachOtherOnlyWhenSwitchedOn)
{
    rig.set ("lfo1_freeRun", 0.0f);
    rig.set ("lfo1_arpReset", 1.0f);
    panel->refreshFromParameters();
    // The recorder starts after the setup writes, and clearing it later isolates each click.
    ParameterRecorder recorder (rig.processor);

    // Turning FREE on clears ARP.
    click (panel->getFreeButton());
    EXPECT_EQ (value ("lfo1_freeRun"), 1.0f);
    EXPECT_EQ (value ("lfo1_arpReset"), 0.0f);
    recorder.clear();
    // Turning FREE off must not write ARP at all, not even a zero.
    click (panel->getFreeButton());
    EXPECT_EQ (value ("lfo1_freeRun"), 0.0f);
    EXPECT_TRUE (recorder.writesTo ("lfo1_arpReset").empty());

    panel->refreshFromParameters();
    // Turning ARP on clears FREE; the ticks let the panel carry that change back to the FREE
    // button's toggle.
    click (panel->getArpButton());
    EXPECT_EQ (value ("lfo1_arpReset"), 1.0f);
    for (int tick = 0; tick < 5; ++tick)
        panel->tick();
    EXPECT_FALSE (panel->getFreeButton().getToggleState());
}

TEST_F (LfoFixture, ControlsWriteTheSelectedLfoAndARefreshWritesNothing)
{
    // LFO 3 gets values other than the defaults so that switching to it can be seen; sync 0 keeps
    // the rate slider in Hz, so 7.5 reads back directly.
    const std::pair<const char*, float> values[] { { "rate", 7.5f }, { "shape", -0.4f }, { "attack", 0.3f }, { "release", 1.2f },
                                                   { "waveform", 4.0f }, { "step3", 0.7f }, { "sync", 0.0f } };
    for (const auto& [field, v] : values)
        rig.set (juce::String ("lfo3_") + field, v);

    // Selecting an LFO and ticking must only load controls. Any write here would be a control
    // echoing its newly loaded value back to the parameter.
    ParameterRecorder recorder (rig.processor);
    click (panel->getSelectorButton (2));
    for (int tick = 0; tick < 12; ++tick)
        panel->tick();
    EXPECT_TRUE (recorder.writes().empty());
    EXPECT_EQ (panel->getSelectedLfo(), 2);
    EXPECT_TRUE (panel->getSelectorButton (2).getToggleState());
    EXPECT_FALSE (panel->getSelectorButton (0).getToggleState());
    // Selector index 2 is the third LFO, so the controls now show the lfo3_ values.
    EXPECT_NEAR (panel->getRateSlider().getValue(), 7.5, 1e-6);
    EXPECT_EQ (panel->getWaveformBox().getSelectedItemIndex(), 4);
    // Step slider index 2 shows lfo3_step3, because step ids count from one.
    EXPECT_NEAR (panel->getStepSlider (2).getValue(), 0.7, 1e-6);

    // Synchronous notifications make the writes land before the reads below.
    panel->getShapeSlider().setValue (0.25, juce::sendNotificationSync);
    panel->getWaveformBox().setSelectedItemIndex (1, juce::sendNotificationSync);
    EXPECT_NEAR (value ("lfo3_shape"), 0.25f, 1e-6f);
    EXPECT_EQ (value ("lfo3_waveform"), 1.0f);
    EXPECT_NEAR (value ("lfo1_shape"), 0.0f, 1e-6f) << "LFO 1 untouched";

    // A host value out of range is shown clamped.
    rig.processor.parameters.getParameter ("lfo3_waveform")->setValue (std::nanf (""));
    panel->refreshFromParameters();
    // The waveform box has five items, indices 0 to 4, so a clamped index must stay in that range.
    EXPECT_TRUE (juce::isPositiveAndBelow (panel->getWaveformBox().getSelectedItemIndex(), 5));
}

TEST_F (LfoFixture, ValueTextsReadAsAUserExpects)
{
    // The smoothing format changes with size: 0.05 s gives one decimal in ms, 0.25 s gives none,
    // and 1.5 s gives two decimals in seconds.
    const std::pair<double, const char*> smoothing[] { { 0.05, "50.0 ms" }, { 0.25, "250 ms" }, { 1.5, "1.50 s" }, { 0.0, "0.0 ms" } };
    for (const auto& [seconds, text] : smoothing)
        EXPECT_EQ (lfoSmoothingText (seconds), text);
    // Free rates show two decimals at 0.5 Hz and one at 12 Hz. Synced, the value is a slot: 5
    // gives "1/1T", and 99 is held to the last slot, "1/32T".
    EXPECT_EQ (lfoRateText (0.5, false), "0.50 Hz");
    EXPECT_EQ (lfoRateText (12.0, false), "12.0 Hz");
    EXPECT_EQ (lfoRateText (5.0, true), "1/1T");
    EXPECT_EQ (lfoRateText (99.0, true), "1/32T");
    EXPECT_EQ (panel->getRiseSlider().getTextFromValue (0.05), "50.0 ms");
}

TEST_F (LfoFixture, TheHeaderGivesWidthAwayFromTheRightFirst)
{
    // A SkinLayout built from an empty File; the positions below are its defaults.
    SkinLayout skin { juce::File() };
    panel->setSkinLayout (&skin);
    // The default x of each header control from left to right: four selectors 28 apart, then the
    // waveform box, sync, ARP and FREE.
    const std::pair<juce::Component*, int> atDefault[] {
        { &panel->getSelectorButton (0), 8 }, { &panel->getSelectorButton (1), 36 }, { &panel->getSelectorButton (2), 64 },
        { &panel->getSelectorButton (3), 92 }, { &panel->getWaveformBox(), 124 }, { &panel->getSyncButton(), 204 },
        { &panel->getArpButton(), 266 }, { &panel->getFreeButton(), 318 },
    };
    for (const auto& [component, x] : atDefault)
        EXPECT_EQ (component->getX(), x);
    EXPECT_EQ (panel->getWaveformBox().getWidth(), 70);
    // Without a skin, the header is laid out by the panel itself, and the cases below size it by
    // panel width.
    panel->setSkinLayout (nullptr);

    // Without a skin the header is the panel's width less 20.
    struct Case
    {
        int headerWidth;
        int sync, arp, free, box, fourth;
    };
    // Each row gives a header width and the widths that result. As space shrinks, sync goes first
    // (300), then ARP (230). FREE narrows to 44, then goes at 150, where the box narrows from 70
    // to 34. At 100 the box goes and the selectors narrow from 24 to 16.
    const Case cases[] {
        { 372, 58, 48, 58, 70, 24 }, { 300, 0, 48, 58, 70, 24 }, { 230, 0, 0, 44, 70, 24 },
        { 150, 0, 0, 0, 34, 24 },    { 100, 0, 0, 0, 0, 16 },
    };
    for (const auto& c : cases)
    {
        panel->setSize (c.headerWidth + 20, 160);
        EXPECT_EQ (panel->getSyncButton().getWidth(), c.sync) << c.headerWidth;
        EXPECT_EQ (panel->getArpButton().getWidth(), c.arp) << c.headerWidth;
        EXPECT_EQ (panel->getFreeButton().getWidth(), c.free) << c.headerWidth;
        EXPECT_EQ (panel->getWaveformBox().getWidth(), c.box) << c.headerWidth;
        EXPECT_EQ (panel->getSelectorButton (3).getWidth(), c.fourth) << c.headerWidth;
        // The header starts 10 in, so FREE's right edge is 10 plus the header width at every size.
        EXPECT_EQ (panel->getFreeButton().getRight(), 10 + c.headerWidth) << c.headerWidth;
    }
}

TEST_F (LfoFixture, StepSlidersShowOnlyForStepAndNeverTakeTheMouse)
{
    // Waveform 4 is STEP; 0 and 3 stand for the other shapes.
    for (const int waveform : { 0, 3, 4 })
    {
        rig.set ("lfo1_waveform", (float) waveform);
        panel->refreshFromParameters();
        for (int k = 0; k < 16; ++k)
        {
            EXPECT_EQ (panel->getStepSlider (k).isVisible(), waveform == 4);
            // The flags start true, so a call that left them untouched would fail. The step
            // sliders must never take presses, which leaves them to the panel, where steps are
            // drawn.
            bool clicks = true, childClicks = true;
            panel->getStepSlider (k).getInterceptsMouseClicks (clicks, childClicks);
            EXPECT_FALSE (clicks || childClicks);
        }
    }
}

// ---- The graph ----

TEST (LfoShape, RandomStepsAreTheEnginesHash)
{
    // Fixed expectations for lfoRandomStepValue at several counters, including the largest 32-bit
    // one, held to 1e-7.
    const std::pair<std::uint32_t, float> cases[] { { 0u, -0.761718988f }, { 1u, -0.877147794f }, { 2u, 0.168860197f }, { 0xFFFFFFFFu, 0.603054047f } };
    for (const auto& [counter, expected] : cases)
        EXPECT_NEAR (lfoRandomStepValue (counter), expected, 1e-7f) << counter;
}

TEST (LfoShape, ShapesFollowTheRampAndTheWaveform)
{
    // Steps are k/16, so a sampled value tells which step was read.
    float steps[16];
    for (int k = 0; k < 16; ++k)
        steps[k] = (float) k / 16.0f;
    struct Case
    {
        int waveform;
        float shape;
        float values[5]; // at phases 0, 0.25, 0.5, 0.75, 1
    };
    // Phase 1 wraps to the value at phase 0. On waveform 1, shape bends a triangle into a falling
    // saw (-1) or a rising one (+1). Waveform 4 at phase 0.25 reads step 0.25*16 = 4, which is
    // 4/16. Waveform 7 is beyond the five waveforms and gives 0.
    const Case cases[] {
        { 1, -1.0f, { 1.0f, 0.5f, 0.0f, -0.5f, 1.0f } },  // falling saw
        { 1, 1.0f, { -1.0f, -0.5f, 0.0f, 0.5f, -1.0f } }, // rising saw
        { 1, 0.0f, { -1.0f, 0.0f, 1.0f, 0.0f, -1.0f } },  // triangle
        { 2, 0.0f, { -1.0f, 1.0f, 1.0f, 1.0f, -1.0f } },  // square, high from 0.25 to 0.75
        { 4, 0.0f, { 0.0f, 4.0f / 16.0f, 8.0f / 16.0f, 12.0f / 16.0f, 0.0f } },
        { 7, 0.0f, { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f } },
    };
    for (const auto& c : cases)
        for (int i = 0; i < 5; ++i)
            EXPECT_NEAR (evaluateLfoShape ((float) i * 0.25f, c.waveform, c.shape, steps), c.values[i], 1e-5f)
                << "waveform " << c.waveform << " shape " << c.shape << " phase " << i * 0.25f;

    // The square's edges: low just below 0.25, high just below 0.75, low again just after it.
    EXPECT_EQ (evaluateLfoShape (0.2499f, 2, 0.0f, steps), -1.0f);
    EXPECT_EQ (evaluateLfoShape (0.7499f, 2, 0.0f, steps), 1.0f);
    EXPECT_EQ (evaluateLfoShape (0.7501f, 2, 0.0f, steps), -1.0f);
    // Waveform 0 follows -cos(2πp), starting at -1, sampled at an uneven step.
    for (float p = 0.0f; p < 1.0f; p += 0.0371f)
        EXPECT_NEAR (evaluateLfoShape (p, 0, 0.0f, steps), -std::cos (juce::MathConstants<float>::twoPi * p), 1e-5f) << p;
    // Just below phase 1, STEP reads the last step, not a wrapped first one.
    EXPECT_EQ (evaluateLfoShape (0.99999f, 4, 0.0f, steps), steps[15]);
    // With no seed, step k of waveform 3 is lfoRandomStepValue(k), and phase 0.5 is step 8.
    EXPECT_EQ (evaluateLfoShape (0.5f, 3, 0.0f, steps), lfoRandomStepValue (8));
    // A NaN phase and a NaN shape must still give a finite value.
    EXPECT_TRUE (std::isfinite (evaluateLfoShape (std::nanf (""), 1, std::nanf (""), steps)));
}

// A hidden panel is not ticked. Shown again, it draws the LFO as a panel opened now would: no sweep of the phase
// from where it was left, and the random steps of now without a fade from those it last showed.
TEST_F (LfoFixture, APanelShownAgainDrawsTheLfoAsItIsNowWithoutASweepOrAFade)
{
    // The probe exposes the engine's display state, so the test can store phases and seeds as the
    // audio side would.
    auto& engine = EngineProbe::engine (rig.processor);
    rig.set ("lfo1_waveform", 3.0f);
    rig.set ("lfo1_freeRun", 1.0f);
    panel->setVisible (true);
    // Step k of the shown random cycle is lfoRandomStepValue(seed + k), so seed 100 gives step 3
    // the value at 103.
    engine.globalLfos.displaySeeds[0].store (100u);
    // Six ticks move the phase from 0.4 to 0.65 while the panel is shown.
    for (int tick = 0; tick < 6; ++tick)
    {
        engine.lfoDisplayPhases[0].store (0.4f + 0.05f * (float) tick);
        panel->tick();
    }

    panel->setVisible (false);
    // While the panel is hidden, the phase jumps to 0.7 and the seed advances by 16, one step
    // count's worth, with no tick to see either change.
    engine.lfoDisplayPhases[0].store (0.7f);
    engine.globalLfos.displaySeeds[0].store (116u);
    panel->setVisible (true);
    panel->tick();
    // The first tick after showing takes the new seed directly: step 3 reads 116 + 3 = 119, with
    // no fade.
    EXPECT_FALSE (panel->isRandomFadeRunning());
    EXPECT_EQ (panel->getShownRandomSteps()[3], lfoRandomStepValue (119u));

    // A panel built now and ticked once is the reference, and the reshown panel must match it
    // pixel for pixel.
    KestLfoPanel opened (rig.processor.parameters, rig.processor.displayFeed());
    opened.setSize (panel->getWidth(), panel->getHeight());
    opened.setVisible (true);
    opened.tick();
    EXPECT_EQ (compareImages (snapshot (*panel), snapshot (opened)).count, 0);
}

TEST_F (LfoFixture, ASharedRandomLfoFadesToItsNextCycleAndAPerVoiceOneJumps)
{
    auto& seeds = EngineProbe::engine (rig.processor).globalLfos.displaySeeds;
    rig.set ("lfo1_waveform", 3.0f);

    struct Case
    {
        const char* what;
        float freeRun;
        bool fades;
    };
    // With FREE on, one LFO serves every voice and its next cycle fades in. With FREE off, the new
    // values replace the old ones at once.
    const Case cases[] { { "shared (FREE)", 1.0f, true }, { "per voice", 0.0f, false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        rig.set ("lfo1_freeRun", c.freeRun);
        rig.set ("lfo1_arpReset", 0.0f);
        // Reselecting LFO 1 on each pass makes the first tick load seed 100 without a fade.
        panel->selectLfo (0);
        seeds[0].store (100u);
        panel->tick();
        EXPECT_FALSE (panel->isRandomFadeRunning()) << "the first values come without a fade";
        EXPECT_EQ (panel->getShownRandomSteps()[3], lfoRandomStepValue (103u));

        // Advancing the seed by 16 starts the next cycle.
        seeds[0].store (116u);
        panel->tick();
        EXPECT_EQ (panel->isRandomFadeRunning(), c.fades);
        if (c.fades)
        {
            const float halfway = panel->getShownRandomSteps()[3];
            // Right after the fade starts, step 3 is still within a fifth of the way from the old
            // value (103) to the new one (119).
            EXPECT_NEAR (halfway, lfoRandomStepValue (103u), 0.2f * std::abs (lfoRandomStepValue (119u) - lfoRandomStepValue (103u)) + 1e-6f);
            // The shown steps are read with no further tick, so the fade follows elapsed time;
            // after 200 ms it must have reached the new value exactly and stopped.
            juce::Thread::sleep (200);
            EXPECT_NEAR (panel->getShownRandomSteps()[3], lfoRandomStepValue (119u), 1e-6f);
            EXPECT_FALSE (panel->isRandomFadeRunning());
        }
        else
            EXPECT_EQ (panel->getShownRandomSteps()[3], lfoRandomStepValue (119u));
    }

    // Selecting an LFO loads its steps without a fade.
    rig.set ("lfo2_waveform", 3.0f);
    rig.set ("lfo2_freeRun", 1.0f);
    // LFO 2's seed is set before selecting it, so its step 0 must show the value at 500 straight
    // away.
    seeds[1].store (500u);
    panel->selectLfo (1);
    panel->tick();
    EXPECT_FALSE (panel->isRandomFadeRunning());
    EXPECT_EQ (panel->getShownRandomSteps()[0], lfoRandomStepValue (500u));
}

namespace
{
// The x of the middle of step k's column and the y of a value, in the graph.
juce::Point<float> onGraph (const KestLfoPanel& panel, float column, float value)
{
    const auto graph = panel.getGraphBounds();
    // Each column is a sixteenth of the graph's width; value +1 maps to the top and -1 to the
    // bottom. Column 1 at -0.5 is x = left + 1.5/16 of the width and y = top + 0.75 of the height.
    return { graph.getX() + (column + 0.5f) * graph.getWidth() / 16.0f, graph.getY() + (1.0f - value) * 0.5f * graph.getHeight() };
}
} // namespace

TEST_F (LfoFixture, DrawingStepsLaysALineAcrossTheColumnsCrossed)
{
    rig.set ("lfo1_waveform", 4.0f);
    panel->refreshFromParameters();
    ParameterRecorder recorder (rig.processor);
    SyntheticMouse mouse (*panel);

    // One drag event from step 2's column at -0.5 to step 6's at 0.5.
    mouse.down (onGraph (*panel, 1, -0.5f));
    mouse.dragTo (onGraph (*panel, 5, 0.5f));
    // Step ids are the column plus one. The columns crossed form a straight line: column k gets
    // -0.5 + (k-1)*0.25, so column 3 (lfo1_step4) gets 0.0.
    for (int k = 1; k <= 5; ++k)
        EXPECT_NEAR (value ("lfo1_step" + juce::String (k + 1)), -0.5f + (float) (k - 1) * 0.25f, 0.01f) << "step " << k + 1;

    // Beyond the graph: the edge columns, values held to +-1.
    mouse.dragTo ({ -50.0f, -300.0f });
    // The drag to the far left and above is held to column 0 at +1.
    EXPECT_EQ (value ("lfo1_step1"), 1.0f);
    mouse.dragTo ({ 900.0f, 900.0f });
    // The drag to the far right and below ends in column 15 at -1; the two drags between them
    // cross every column.
    EXPECT_EQ (value ("lfo1_step16"), -1.0f);
    mouse.up ({ 900.0f, 900.0f });

    // One gesture per touched step (all sixteen were crossed), each closed once.
    for (int k = 1; k <= 16; ++k)
    {
        const auto id = "lfo1_step" + juce::String (k);
        int begun = 0, ended = 0;
        for (const auto& gesture : recorder.gestures())
            if (gesture.id == id)
                (gesture.starting ? begun : ended)++;
        EXPECT_EQ (begun, 1) << id;
        EXPECT_EQ (ended, 1) << id;
    }
    // The step slider follows the drawn value.
    EXPECT_NEAR (panel->getStepSlider (15).getValue(), -1.0, 1e-6);

    // Not on STEP, a press draws nothing.
    rig.set ("lfo1_waveform", 1.0f);
    recorder.clear();
    // With waveform 1 set, a press on the graph must write no step.
    mouse.click (onGraph (*panel, 3, 0.9f));
    EXPECT_TRUE (recorder.writes().empty());
}

TEST_F (LfoFixture, APanelDestroyedMidStrokeClosesEveryStepsGesture)
{
    rig.set ("lfo1_waveform", 4.0f);
    panel->refreshFromParameters();
    ParameterRecorder recorder (rig.processor);
    SyntheticMouse mouse (*panel);
    mouse.down (onGraph (*panel, 2, 0.0f));
    // The drag from column 2 to column 6 leaves gestures open on steps 3 to 7 while the button is
    // still down.
    mouse.dragTo (onGraph (*panel, 6, 0.3f));
    EXPECT_EQ (recorder.openGestures ("lfo1_step5"), 1);
    // Destroying the panel with the stroke still open must end every gesture it began.
    panel.reset();
    for (int k = 1; k <= 16; ++k)
        EXPECT_EQ (recorder.openGestures ("lfo1_step" + juce::String (k)), 0) << k;
}

TEST_F (LfoFixture, APressAtTheGraphsTopDrawsAFullBar)
{
    rig.set ("lfo1_waveform", 4.0f);
    panel->refreshFromParameters();
    const auto graph = panel->getGraphBounds();
    // A click at the graph's very top in column 4 sets step 5 to the maximum, 1.
    SyntheticMouse (*panel).click ({ graph.getX() + graph.getWidth() * 4.5f / 16.0f, graph.getY() });
    EXPECT_EQ (value ("lfo1_step5"), 1.0f);

    // The bar now fills its column up from the zero line; at 0 it did not.
    const float bh = graph.getHeight() - 4.0f, centre = graph.getY() + 2.0f + bh * 0.5f;
    const juce::Point<int> insideBar { (int) (graph.getX() + graph.getWidth() * 4.5f / 16.0f), juce::roundToInt (centre - bh * 0.2f) };
    const auto full = snapshot (*panel).getPixelAt (insideBar.x, insideBar.y);
    rig.set ("lfo1_step5", 0.0f);
    const auto empty = snapshot (*panel).getPixelAt (insideBar.x, insideBar.y);
    // A colour distance above 8 shows the bar was drawn at that pixel.
    EXPECT_GT (colourDistance (full, empty), 8);
}
} // namespace kest::test
