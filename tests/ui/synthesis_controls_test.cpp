/*
 * Tests the editor's oscillator, filter, amplifier and voice controls through the EditorRig
 * fixture. Each test changes something in one of two ways: through a control (a synchronous
 * selection or a click), or by writing a parameter with rig.set. It then calls tick or
 * pumpMessages so the editor's refresh runs before the controls are read. ParameterRecorder
 * captures the values and the gesture begin and end events that a user's choice sends to the
 * processor. Toggle states and highlights are set by the refresh tick, so a check made before the
 * next tick sees the button's own click state.
 */
#include "tests/ui/editor_rig.h"

#include <gtest/gtest.h>

#include <thread>

// The oscillator, filter, amplifier and voice controls as a user meets them: their texts, what a choice writes,
// and what a change made elsewhere (a host restore among them) does to them.
namespace kest::test
{
namespace
{
// Mixes the gtest base with EditorRig, so test bodies reach rig, controls, raw, tick and click
// without qualification.
struct SynthesisControlsTest : ::testing::Test, EditorRig
{
};

// Builds the expected text from, a separator, then to. The separator is read as UTF-8 bytes with a
// space on each side, so it does not depend on the platform's narrow encoding.
juce::String arrow (const char* from, const char* to)
{
    return juce::String (from) + juce::String (juce::CharPointer_UTF8 (" \xe2\x86\x92 ")) + to;
}
} // namespace

TEST (SpectralMorphText, NamesTheShapeAndTheNextOneBetweenShapes)
{
    // A whole value names one shape, and a value between two whole values names both neighbours.
    // Values below zero stay on FLAT, and 4.7, past the last shape, stays HIGH. The snap to a
    // single name reaches 0.005 above a whole value (FLAT) but not 0.02 (1.02 gives NOTCH to LOW).
    // Nothing snaps from below: 3.99 still gives BELL to HIGH.
    const std::pair<double, juce::String> cases[] {
        { 0.0, "FLAT" },    { 0.005, "FLAT" },     { 0.5, arrow ("FLAT", "NOTCH") }, { 2.0, "LOW" },
        { 3.0, "BELL" },    { 3.99, arrow ("BELL", "HIGH") }, { 4.0, "HIGH" },       { 4.7, "HIGH" },
        { -0.3, "FLAT" },   { -1.5, "FLAT" },      { 1.02, arrow ("NOTCH", "LOW") },
    };
    // Streaming the value labels each failure with the input that produced it.
    for (const auto& [value, text] : cases)
        EXPECT_EQ (spectralMorphText (value), text) << value;
}

TEST_F (SynthesisControlsTest, ValuePopUpsShowTheParameterTextWithTheControlsUnit)
{
    auto& c = controls();
    // Each case ties a control to its parameter id, the unit text the control appends, and a plain
    // parameter value.
    struct Case
    {
        juce::Slider& control;
        const char* id;
        const char* suffix;
        double value;
    };
    const Case cases[] {
        { c.octaveKnobs[0], "osc1_octave", " oct", 2.0 },      { c.fineKnobs[1], "osc2_fineCents", " ct", -12.0 },
        { c.ratioKnobs[2], "osc3_modulatorOctaves", " oct", 1.0 }, { c.cutoffKnobs[0], "filter1_cutoff", " Hz", 1000.0 },
        { c.driveKnobs[1], "filter2_drive", " dB", 6.0 },     { c.ampAttackKnob, "amp_attack", " s", 0.25 },
        { c.glideSlider, "voiceGlide", " s", 0.1 },           { c.levelKnobs[3], "osc4_level", "", 0.5 },
    };
    for (const auto& k : cases)
    {
        auto* parameter = rig.processor.parameters.getParameter (k.id);
        ASSERT_NE (parameter, nullptr) << k.id;
        // The expected text comes from the parameter's own formatting at the value's normalised
        // position, plus the suffix. The limit of 1024 keeps the parameter text from being cut
        // short. The level knob's empty suffix means it shows the parameter text bare.
        EXPECT_EQ (k.control.getTextFromValue (k.value), parameter->getText (parameter->convertTo0to1 ((float) k.value), 1024) + k.suffix) << k.id;
        // No knob keeps a text box, so this text appears only in the value pop-up.
        EXPECT_EQ (k.control.getTextBoxPosition(), juce::Slider::NoTextBox) << k.id;
    }
    // The spectral sliders format with spectralMorphText rather than a parameter text, and they
    // carry a readable name.
    EXPECT_EQ (c.spectralSliders[0].getTextFromValue (0.5), arrow ("FLAT", "NOTCH"));
    EXPECT_EQ (c.spectralSliders[0].getName(), "Oscillator 1 spectrum");
}

TEST_F (SynthesisControlsTest, AUsersCarrierChoiceSetsTheNoiseModeWithoutAGesture)
{
    ParameterRecorder recorder (rig.processor);
    auto& box = controls().carrierBoxes[1];
    // Each pair is a carrier menu id and the noise mode that choice must leave. Id 8 turns noise
    // on, and the other ids shown turn it off. Picking 8 a second time checks that noise comes
    // back after being left.
    const std::pair<int, float> choices[] { { 8, 1.0f }, { 7, 0.0f }, { 8, 1.0f }, { 2, 0.0f } };
    for (const auto& [id, noise] : choices)
    {
        box.setSelectedId (id, juce::sendNotificationSync);
        // Menu ids start at 1, so the stored carrier is id minus one; for example, id 8 stores 7.
        EXPECT_EQ (raw ("osc2_carrierWave"), (float) (id - 1)) << id;
        EXPECT_EQ (raw ("osc2_noiseMode"), noise) << id;
    }
    const auto gestures = recorder.gestures();
    // The noise mode follows the carrier without a gesture of its own, so the only gesture pairs
    // belong to the carrier.
    EXPECT_TRUE (std::none_of (gestures.begin(), gestures.end(), [] (const auto& g) { return g.id == "osc2_noiseMode"; }));
    EXPECT_EQ (gestures.size(), 2u * 4u); // one begin and end per carrier choice
    // Zero means every begin was matched by an end.
    EXPECT_EQ (recorder.openGestures ("osc2_carrierWave"), 0);
}

TEST_F (SynthesisControlsTest, ACarrierSetElsewhereMovesTheBoxAndLeavesTheNoiseModeAlone)
{
    // Noise is set first, so the later carrier change has a noise state it could disturb.
    rig.set ("osc1_noiseMode", 1.0f);
    rig.set ("osc1_carrierWave", 7.0f);
    // The box follows the parameter only after the message loop runs. Thirty milliseconds of
    // pumping lets those updates arrive.
    pumpMessages (30);
    EXPECT_EQ (controls().carrierBoxes[0].getSelectedId(), 8);
    rig.set ("osc1_carrierWave", 1.0f);
    pumpMessages (30);
    EXPECT_EQ (controls().carrierBoxes[0].getSelectedId(), 2);
    // Moving the carrier off 7 from outside the editor leaves noise on, unlike a user's choice,
    // which writes it.
    EXPECT_EQ (raw ("osc1_noiseMode"), 1.0f);
}

// A host restoring a state on its own thread while the editor is open: the restored noise mode stays.
TEST_F (SynthesisControlsTest, ARestoreFromAnotherThreadKeepsTheRestoredNoiseMode)
{
    // The saved state holds carrier 1 with noise on. The editor is then moved to carrier 0 with
    // noise off, so the restore has something to change.
    rig.set ("osc1_carrierWave", 1.0f);
    rig.set ("osc1_noiseMode", 1.0f);
    juce::MemoryBlock state;
    rig.processor.getStateInformation (state);
    rig.set ("osc1_carrierWave", 0.0f);
    rig.set ("osc1_noiseMode", 0.0f);
    pumpMessages (30);
    ASSERT_EQ (controls().carrierBoxes[0].getSelectedId(), 1);

    ParameterRecorder recorder (rig.processor);
    // The restore runs and finishes on its own thread before the message thread pumps, so the
    // editor learns of it only through what the loop delivers afterwards.
    std::thread host ([&] { rig.processor.setStateInformation (state.getData(), (int) state.getSize()); });
    host.join();
    pumpMessages (200);
    tick (13);

    EXPECT_EQ (controls().carrierBoxes[0].getSelectedId(), 2);
    EXPECT_EQ (raw ("osc1_carrierWave"), 1.0f);
    EXPECT_EQ (raw ("osc1_noiseMode"), 1.0f);
    // The restore's own write is the only one.
    for (const auto& write : recorder.writesTo ("osc1_noiseMode"))
        EXPECT_EQ (write.normalisedValue, 1.0f) << "the editor wrote the noise mode";
}

// The mode buttons show the voice mode only after a tick, and clicking the mode already in force
// changes no parameter.
TEST_F (SynthesisControlsTest, PolyAndMonoClicksSetTheVoiceModeAndTheTickRelightsTheModeInForce)
{
    auto& c = controls();
    tick();
    // Poly is the mode in force before any click.
    ASSERT_TRUE (c.polyButton.getToggleState());

    click (c.monoButton);
    EXPECT_EQ (raw ("voiceMode"), 1.0f);
    tick();
    EXPECT_TRUE (c.monoButton.getToggleState());
    EXPECT_FALSE (c.polyButton.getToggleState());
    // Mono mode enables legato and glide; going back to poly disables them again below.
    EXPECT_TRUE (c.legatoButton.isEnabled());
    EXPECT_TRUE (c.glideSlider.isEnabled());

    click (c.monoButton); // the mode in force: turns the toggle off, changes nothing
    EXPECT_EQ (raw ("voiceMode"), 1.0f);
    EXPECT_FALSE (c.monoButton.getToggleState());
    tick();
    EXPECT_TRUE (c.monoButton.getToggleState());

    click (c.polyButton);
    EXPECT_EQ (raw ("voiceMode"), 0.0f);
    tick();
    EXPECT_TRUE (c.polyButton.getToggleState());
    EXPECT_FALSE (c.legatoButton.isEnabled());
    EXPECT_FALSE (c.glideSlider.isEnabled());
}

// In these cases the slider is enabled only for carrier 6 without noise. Noise on, or carrier 0 or
// 7, disables it, and it stays visible throughout.
TEST_F (SynthesisControlsTest, SpectralSlidersWorkOnlyForWavetableCarriersWithoutNoise)
{
    struct Case
    {
        float noiseMode, carrier;
        bool enabled;
    };
    for (const auto& c : { Case { 1.0f, 0.0f, false }, Case { 0.0f, 7.0f, false }, Case { 0.0f, 6.0f, true }, Case { 1.0f, 6.0f, false } })
    {
        rig.set ("osc2_noiseMode", c.noiseMode);
        rig.set ("osc2_carrierWave", c.carrier);
        tick();
        EXPECT_EQ (controls().spectralSliders[1].isEnabled(), c.enabled) << c.noiseMode << " " << c.carrier;
        EXPECT_TRUE (controls().spectralSliders[1].isVisible());
    }
}

TEST_F (SynthesisControlsTest, ControlsSitWhereTheDefaultSkinPutsThem)
{
    // The default skin's first oscillator module is (32, 64, 432, 144).
    EXPECT_EQ (controls().octaveKnobs[0].getBounds(), juce::Rectangle<int> (43, 157, 38, 38));
    // The switch spans x 446 to 462 inside the module's right edge at 464. At y 62 it starts two
    // pixels above the module's top at 64.
    EXPECT_EQ (controls().oscOnButtons[0].getBounds(), juce::Rectangle<int> (446, 62, 16, 24));
}

// Oscillators use the synthesis accent, filters the shaping accent and the amplifier the effects
// accent. A mode box outline takes the shaping accent at a fixed alpha.
TEST_F (SynthesisControlsTest, EachSectionKeepsItsAccent)
{
    const auto& palette = editor->getPalette();
    auto& c = controls();
    EXPECT_EQ (c.octaveKnobs[0].findColour (juce::Slider::rotarySliderFillColourId), palette.synthesis);
    EXPECT_EQ (c.cutoffKnobs[1].findColour (juce::Slider::rotarySliderFillColourId), palette.shaping);
    EXPECT_EQ (c.ampReleaseKnob.findColour (juce::Slider::rotarySliderFillColourId), palette.effects);
    EXPECT_EQ (c.filterModeSelectors[0].findColour (juce::ComboBox::outlineColourId), palette.shaping.withAlpha ((juce::uint8) 0x73));
    EXPECT_EQ (c.seriesButton.findColour (juce::TextButton::buttonOnColourId), palette.shaping);
    EXPECT_EQ (c.slope24Buttons[0].findColour (juce::TextButton::buttonOnColourId), palette.shaping);
}

TEST_F (SynthesisControlsTest, TheModeBoxesShowTheFilterModeAndTheCascadeSwitchOnlyWhereItApplies)
{
    struct Case
    {
        float code;
        const char* shown;
        bool slopeSwitch;
    };
    // Codes 12 and 13 both show "DIODE LP 24", so several codes can share one menu text. The
    // cascade switch is visible only for the modes marked true.
    const Case cases[] {
        { 12, "DIODE LP 24", false }, { 13, "DIODE LP 24", false }, { 15, "SVF LP", true }, { 36, "LUSH LP", true },
        { 3, "SVF HP", true },        { 24, "DIODE HP 24", false }, { 35, "HUOV LP", false }, { 21, "WASP HP", true },
    };
    for (const auto& c : cases)
    {
        rig.set ("filter1_mode", c.code);
        tick();
        EXPECT_EQ (controls().filterModeSelectors[0].getText(), c.shown) << c.code;
        EXPECT_EQ (controls().slope24Buttons[0].isVisible(), c.slopeSwitch) << c.code;
    }

    // On compact tab 1, with mode code 0 in both filters, neither cascade switch may show.
    editor->setCompactMode (true);
    editor->setCompactTab (1);
    rig.set ("filter1_mode", 0.0f);
    rig.set ("filter2_mode", 0.0f);
    tick();
    EXPECT_FALSE (controls().slope24Buttons[0].isVisible());
    EXPECT_FALSE (controls().slope24Buttons[1].isVisible());
}

TEST_F (SynthesisControlsTest, AModeChoiceWritesItsCodeAsOneGesture)
{
    ParameterRecorder recorder (rig.processor);
    auto& selector = controls().filterModeSelectors[1];
    // menuIndexForFilterMode turns a code into a menu id. The next choice, id 27, writes code 38,
    // so menu ids are not codes.
    selector.setSelectedId (menuIndexForFilterMode (2), juce::sendNotificationSync); // "SVF HP"
    EXPECT_EQ (raw ("filter2_mode"), 2.0f);
    selector.setSelectedId (27, juce::sendNotificationSync); // "COMB -"
    EXPECT_EQ (raw ("filter2_mode"), 38.0f);
    // Four entries are one begin and end per choice. The first two show the begin comes before the
    // end.
    ASSERT_EQ (recorder.gestures().size(), 4u);
    EXPECT_TRUE (recorder.gestures()[0].starting);
    EXPECT_FALSE (recorder.gestures()[1].starting);
    EXPECT_EQ (recorder.openGestures ("filter2_mode"), 0);
    EXPECT_EQ (recorder.writesTo ("filter2_mode").size(), 2u);
}

// A real note through the processor: the amplifier knob of the stage the newest voice is in lights up.
TEST_F (SynthesisControlsTest, TheAmpKnobOfTheSoundingStageGlowsAndTheOthersDim)
{
    // Attack, decay and release are long enough for the rig to step through each stage with
    // rig.seconds below.
    rig.set ("amp_attack", 0.3f);
    rig.set ("amp_decay", 0.3f);
    rig.set ("amp_sustain", 0.5f);
    rig.set ("amp_release", 0.3f);
    auto& c = controls();
    juce::Slider* knobs[] { &c.ampAttackKnob, &c.ampDecayKnob, &c.ampSustainKnob, &c.ampReleaseKnob };
    const auto effects = editor->getPalette().effects;
    const auto brightnessOf = [] (juce::Slider* knob) { return knob->findColour (juce::Slider::rotarySliderFillColourId).getBrightness(); };
    // The lit stage's knob shows the effects brightness times 1.35, capped at 1; every other knob
    // shows 0.78 times. For example, with brightness 0.8, the lit knob is 1.0 and the dim ones are
    // 0.624. Stage 0 matches no knob, so all four are dimmed.
    const auto expectLit = [&] (int stage, const char* when)
    {
        for (int k = 1; k <= 4; ++k)
            EXPECT_NEAR (brightnessOf (knobs[k - 1]), juce::jmin (effects.getBrightness() * (k == stage ? 1.35f : 0.78f), 1.0f), 0.01f)
                << when << " knob " << k;
    };

    tick();
    // Before a note the knob has exactly the accent colour, with no scaling.
    EXPECT_EQ (knobs[0]->findColour (juce::Slider::rotarySliderFillColourId), effects) << "before any note";

    rig.block (ProcessorRig::noteOn (60));
    tick();
    expectLit (1, "attack");
    rig.seconds (0.4);
    tick();
    expectLit (2, "decay");
    rig.seconds (0.5);
    tick();
    expectLit (3, "sustain");
    rig.block (ProcessorRig::noteOff (60));
    tick();
    expectLit (4, "release");
    rig.seconds (1.5);
    tick();
    // After the voice ends, all four knobs stay dimmed rather than returning to the plain accent.
    expectLit (0, "after the voice ended");
}

// A theme change recolours the amplifier knobs; the stage shown comes back at the next tick, in the new theme.
TEST_F (SynthesisControlsTest, TheAmpHighlightSurvivesAThemeChange)
{
    rig.set ("amp_attack", 1.0f);
    rig.block (ProcessorRig::noteOn (60));
    tick();
    // The theme change sets the knobs to the new palette's plain effects colour, dropping the
    // highlight until the next tick.
    editor->applyTheme (1, false);
    const auto effects = editor->getPalette().effects;
    EXPECT_EQ (controls().ampAttackKnob.findColour (juce::Slider::rotarySliderFillColourId), effects);
    tick();
    EXPECT_NEAR (controls().ampAttackKnob.findColour (juce::Slider::rotarySliderFillColourId).getBrightness(),
                 juce::jmin (effects.getBrightness() * 1.35f, 1.0f), 0.01f);
    // No cap is needed here: 0.78 times a brightness of at most 1 stays below 1.
    EXPECT_NEAR (controls().ampDecayKnob.findColour (juce::Slider::rotarySliderFillColourId).getBrightness(),
                 effects.getBrightness() * 0.78f, 0.01f);
}
} // namespace kest::test
