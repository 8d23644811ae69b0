/*
 * Checks the effect slots of KestEffectsPanel as a user meets them: which sliders and buttons each
 * effect type and the SYNC switch leave visible, the text each slider's pop-up gives per type, and
 * how the skin, or no skin, lays the slots out. The visibility test reaches every setting three
 * ways and expects the same picture from each. Those ways are clicks, host parameter changes, and
 * raw stored values that only the panel's tick() picks up. Small helpers gather a slot's
 * visibility into one record and print it as text, so a failure shows the whole row at once.
 */
#include "tests/ui/panels/effects_panel_fixture.h"

#include <limits>

// The effect slots as a user meets them: the controls each type and the SYNC switch show, the texts their
// pop-ups give, and the layout the skin decides.
namespace kest::test
{
namespace
{
using Panel = KestEffectsPanel;

// One flag for each control whose visibility depends on type or sync; the remaining sliders are
// checked directly in the test.
struct Visibility
{
    bool ping, sync, time, division, modRate, phaserBase, preDelay;
};

Visibility visibilityOf (Panel& panel, int slot)
{
    return { panel.getPingButton (slot).isVisible(), panel.getSyncButton (slot).isVisible(),
             panel.getEffectSlider (slot, Panel::timeSlider).isVisible(), panel.getDivisionSlider (slot).isVisible(),
             panel.getEffectSlider (slot, Panel::modRateSlider).isVisible(),
             panel.getEffectSlider (slot, Panel::phaserBaseSlider).isVisible(),
             panel.getEffectSlider (slot, Panel::preDelaySlider).isVisible() };
}

// Prints all the flags in one string, so EXPECT_EQ reports every mismatch together.
std::string describe (const Visibility& v)
{
    return juce::String::formatted ("ping %d sync %d time %d division %d modRate %d base %d preDelay %d", v.ping, v.sync,
                                    v.time, v.division, v.modRate, v.phaserBase, v.preDelay).toStdString();
}

// Builds a slot's parameter id, with slot 0 mapping to delay1.
juce::String slotId (int slot, const char* field) { return "delay" + juce::String (slot + 1) + "_" + field; }
} // namespace

TEST_F (EffectsPanelFixture, SlotControlsFollowTypeAndSyncByClickHostAndTimer)
{
    // Only type 0 shows PING and SYNC, and a synced type 0 swaps time for the division. Type 1
    // adds pre-delay, type 2 the phaser base, and types 0 and 3 the mod rate. Sync changes nothing
    // for types 1 to 3.
    struct Case
    {
        int type;
        bool sync;
        Visibility shown;
    };
    //                                     ping   sync   time   divis  modRt  base   preDl
    const Case cases[] = {
        { 0, false, { true, true, true, false, true, false, false } },
        { 0, true, { true, true, false, true, true, false, false } },
        { 1, false, { false, false, true, false, false, false, true } },
        { 1, true, { false, false, true, false, false, false, true } },
        { 2, false, { false, false, true, false, false, true, false } },
        { 2, true, { false, false, true, false, false, true, false } },
        { 3, false, { false, false, true, false, true, false, false } },
        { 3, true, { false, false, true, false, true, false, false } },
    };
    // Three roads to a setting: the user's clicks, the host moving the bound controls, and a raw value that
    // arrives without moving them (only the tick notices it).
    enum Road { clicks, host, rawValue };
    SyntheticMouse mouse (*panel);

    for (int slot = 0; slot < Panel::numSlots; ++slot)
        for (const Road road : { clicks, host, rawValue })
            for (const auto& c : cases)
            {
                SCOPED_TRACE (testing::Message() << "slot " << slot << " road " << (int) road << " type " << c.type << " sync " << c.sync);
                // Every case starts from type 0, unsynced, with tick() already run, so no earlier
                // case's state carries over.
                set (slotId (slot, "type"), 0.0f);
                set (slotId (slot, "sync"), 0.0f);
                panel->tick();

                if (road == clicks)
                {
                    // The type is chosen through the combo box, and messages are then pumped so
                    // the change arrives before the checks.
                    panel->getTypeBox (slot).setSelectedId (c.type + 1);
                    pumpMessages (20);
                    // SYNC can only be clicked where it is shown. For other types the sync value
                    // is set directly, and it must then change nothing visible.
                    if (c.sync && panel->getSyncButton (slot).isVisible())
                        mouse.click (panel->getSyncButton (slot).getBounds().getCentre().toFloat());
                    else if (c.sync)
                        set (slotId (slot, "sync"), 1.0f);
                }
                else if (road == host)
                {
                    set (slotId (slot, "type"), (float) c.type);
                    set (slotId (slot, "sync"), c.sync ? 1.0f : 0.0f);
                    panel->tick();
                }
                else
                {
                    // setRaw goes around the bound controls, so only tick() can bring the panel up
                    // to date.
                    setRaw (slotId (slot, "type"), (float) c.type);
                    setRaw (slotId (slot, "sync"), c.sync ? 1.0f : 0.0f);
                    panel->tick();
                }

                // The setting must really have arrived before visibility is judged.
                ASSERT_EQ (value (slotId (slot, "type")), (float) c.type);
                ASSERT_EQ (value (slotId (slot, "sync")) >= 0.5f, c.sync);
                EXPECT_EQ (describe (visibilityOf (*panel, slot)), describe (c.shown));
                // The band sliders stay hidden in every case, while feedback, mix, mod depth and
                // pan always show.
                for (int k = Panel::crossover1Slider; k <= Panel::band4Slider; ++k)
                    EXPECT_FALSE (panel->getEffectSlider (slot, k).isVisible());
                for (int k : { Panel::feedbackSlider, Panel::mixSlider, Panel::modDepthSlider, Panel::panSlider })
                    EXPECT_TRUE (panel->getEffectSlider (slot, k).isVisible());
                // A synced delay shows its division where the time slider was.
                if (c.shown.division)
                {
                    EXPECT_EQ (panel->getDivisionSlider (slot).getBounds(), panel->getEffectSlider (slot, Panel::timeSlider).getBounds());
                }
            }
}

TEST_F (EffectsPanelFixture, BrokenTypeAndSyncValuesShowADelayWithoutDivision)
{
    // A NaN type and types below or above the range all fall back to a delay showing time with no
    // division. A NaN sync therefore reads as off.
    for (const float broken : { std::numeric_limits<float>::quiet_NaN(), -3.0f, 9.0f })
    {
        SCOPED_TRACE (broken);
        setRaw ("delay1_type", broken);
        setRaw ("delay1_sync", std::numeric_limits<float>::quiet_NaN());
        panel->tick();
        const auto shown = visibilityOf (*panel, 0);
        EXPECT_TRUE (shown.time);
        EXPECT_FALSE (shown.division);
        // Any other number paints the Delay's captions; nothing may index past the tables.
        EXPECT_TRUE (snapshot (*panel).isValid());
    }
}

TEST_F (EffectsPanelFixture, PopUpTextsShowWhatEachTypePlays)
{
    struct Case
    {
        int type, slider;
        double value;
        juce::String text;
    };
    // Each type relabels the shared sliders. For type 1, time, feedback and mod depth read as
    // other quantities; type 2's time reads as a rate in Hz, and type 3's feedback counts voices.
    // Type 0's time slider shows the bare value.
    const Case cases[] = {
        { 1, Panel::timeSlider, 0.001, "25 ms" },
        { 1, Panel::timeSlider, 1.0, "257.413 ms" },
        { 1, Panel::timeSlider, 4.0, "490 ms" },
        { 1, Panel::feedbackSlider, 0.0, "200 ms" },
        { 1, Panel::feedbackSlider, 0.5, "2.0 s" },
        { 1, Panel::feedbackSlider, 1.0, "20 s" },
        { 1, Panel::modDepthSlider, 0.0, "16% damp" },
        { 1, Panel::modDepthSlider, 0.05, "91% damp" },
        { 1, Panel::preDelaySlider, 0.03, "30 ms" },
        { 2, Panel::timeSlider, 0.001, "0.08 Hz" },
        { 2, Panel::timeSlider, 4.0, "8.08 Hz" },
        { 2, Panel::phaserBaseSlider, 700.0, "700 Hz" },
        { 2, Panel::panSlider, -0.5, juce::CharPointer_UTF8 ("90\xc2\xb0") },
        { 3, Panel::feedbackSlider, 0.0, "1 voices" },
        { 3, Panel::feedbackSlider, 0.5, "3 voices" },
        { 3, Panel::feedbackSlider, 0.95, "4 voices" },
        // The chorus plays its delay, depth and rate within its limits, and says so.
        { 3, Panel::timeSlider, 0.001, "6.0 ms" },
        { 3, Panel::timeSlider, 4.0, "40.0 ms" },
        { 3, Panel::modDepthSlider, 0.05, "12.0 ms" },
        { 3, Panel::modDepthSlider, 0.0, "0.2 ms" },
        { 3, Panel::modRateSlider, 20.0, "8.00 Hz" },
        { 3, Panel::modRateSlider, 0.25, "0.25 Hz" },
        { 0, Panel::timeSlider, 0.375, "0.3750000" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "type " << c.type << " slider " << c.slider << " value " << c.value);
        // The type is set on slot 2 before each read, because the text depends on it.
        set ("delay2_type", (float) c.type);
        EXPECT_EQ (panel->getEffectSlider (1, c.slider).getTextFromValue (c.value), c.text);
    }

    // Values below or above the range read as the first and last divisions, 1/32 and 2/1.
    const std::pair<double, const char*> divisions[] = { { 0.5, "1/32" }, { -4.0, "1/32" }, { 6.0, "1/4" }, { 6.5, "1/4" },
                                                         { 7.5, "3/8" }, { 15.0, "2/1" }, { 16.0, "2/1" } };
    for (const auto& [sliderValue, text] : divisions)
        EXPECT_EQ (panel->getDivisionSlider (0).getTextFromValue (sliderValue), juce::String (text)) << sliderValue;
}

TEST_F (EffectsPanelFixture, SlotOneSkinEntriesPlaceBothSlots)
{
    const auto time0 = panel->getEffectSlider (0, Panel::timeSlider).getBounds();
    const auto time1 = panel->getEffectSlider (1, Panel::timeSlider).getBounds();
    // The x offset between the two slots' skin sections; slot 2's controls are slot 1's shifted by
    // this amount.
    const int slotShift = skin.getControlBounds ("effects.delay2", {}).getX() - skin.getControlBounds ("effects.delay1", {}).getX();
    EXPECT_EQ (time1, time0.translated (slotShift, 0));

    // An entry named for the second slot's time is ignored, and both sliders stay where they were.
    skin.setControlBounds ("effects.effect2.time", { 400, 56, 48, 16 });
    panel->resized();
    EXPECT_EQ (panel->getEffectSlider (0, Panel::timeSlider).getBounds(), time0);
    EXPECT_EQ (panel->getEffectSlider (1, Panel::timeSlider).getBounds(), time1);

    // An entry for the first slot moves it, and slot 2 follows at the same shift.
    skin.setControlBounds ("effects.effect1.time", { 24, 56, 48, 16 });
    panel->resized();
    EXPECT_EQ (panel->getEffectSlider (0, Panel::timeSlider).getBounds(), juce::Rectangle<int> (24, 56, 48, 16));
    EXPECT_EQ (panel->getEffectSlider (1, Panel::timeSlider).getBounds(), juce::Rectangle<int> (24 + slotShift, 56, 48, 16));
}

TEST_F (EffectsPanelFixture, WithoutSkinAShortPanelGivesEmptySlotsAndTwelvePixelGraphs)
{
    panel->setSkinLayout (nullptr);
    // Heights of 45, 30 and 0 leave no room for full rows. The band graphs keep 12 px, the
    // equaliser gets none, and painting must still succeed wherever there is any area.
    for (const int height : { 45, 30, 0 })
    {
        SCOPED_TRACE (height);
        panel->setSize (1136, height);
        for (int slot = 0; slot < Panel::numSlots; ++slot)
        {
            EXPECT_EQ (panel->getBandGraphArea (slot).getHeight(), 12.0f);
            // The slot rows fall back to their least heights inside an area of height 0 at y = 32.
            EXPECT_EQ (panel->getEffectSlider (slot, Panel::feedbackSlider).getY(), 32 + 18);
        }
        EXPECT_EQ (panel->getEqGraphArea().getHeight(), 0.0f);
        // A zero-height panel has nothing to snapshot.
        if (height > 0)
        {
            EXPECT_TRUE (snapshot (*panel).isValid());
        }
    }
}
} // namespace kest::test
