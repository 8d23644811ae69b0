/*
 * Tests the tracker grid panel by driving it as a user does and reading back the processor's
 * parameters and the panel's drawing. TrackerFixture builds a processor rig and a bare panel that
 * reads the rig's display feed; its helpers select a field with a synthetic click and send keys to
 * the panel. Later tests build the whole editor in compact mode on its second tab and use xdotool,
 * so clicks and keys come from the X server and keyboard focus behaves as it does for a user.
 * Parameters are set through the rig, and the panel only picks up outside changes or a new playing
 * step when tick() is called.
 */
#include "editor/panels/tracker_panel.h"
#include "editor/parameter_access.h"
#include "editor/plugin_editor.h"
#include "editor/theme_palette.h"
#include "tests/support/skin_files.h"
#include "tests/ui/ui_harness.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

// The tracker grid as a user edits it: keys typed into a cell's fields, clicks that select a field, and what the
// grid shows of the keys held and the step playing.
namespace kest::test
{
namespace
{
struct TrackerFixture : ::testing::Test
{
    // Declared before panel because members are built in declaration order, and the panel's
    // initialiser reads rig.processor.
    ProcessorRig rig;
    KestTrackerPanel panel { rig.processor.parameters, rig.processor.displayFeed() };

    TrackerFixture()
    {
        // The palette is loaded before any snapshot, so the pixel tests compare against the
        // ThemePalette colours they read back.
        loadThemePalette (0);
        panel.setSize (600, 368);
    }

    // Parameter id of one field of one cell, built by the panel's own id function so the test and
    // the panel cannot disagree on its spelling.
    juce::String cell (int step, int lane, const char* field) const
    {
        return KestTrackerPanel::trackerCellParameterId (step, lane, field);
    }
    float value (int step, int lane, const char* field) const { return readPlainValue (rig.processor.parameters, cell (step, lane, field)); }

    // Selects a field of a cell the way a user does: a click inside it.
    void select (int step, int lane, int field)
    {
        // The field's column inside the cell comes from the panel's own layout, so the click lands
        // wherever that layout puts the field.
        const auto column = KestTrackerPanel::fieldColumn (panel.getCellBounds (step, lane), field);
        SyntheticMouse (panel).click (column.getCentre().toFloat());
        // A click also resets the typed text, so each selection starts typing afresh.
        ASSERT_EQ (panel.getSelectedField(), field);
    }

    // Returns whether the panel took the key; false means the key travels on to the components
    // around it.
    bool type (juce::juce_wchar c) { return pressKey (panel, (int) c, c); }

    // Sends a Note On through one processed block, so the display feed sees the key as held.
    void hold (int note) { rig.block (ProcessorRig::noteOn (note)); }
};

// One key and what the cell's field reads after it (nullopt: nothing was written by this key).
struct Keystroke
{
    // The key sent through pressKey, with its character code as the key code.
    juce::juce_wchar key;
    // The plain value the field should read after this key; nullopt means the key must write
    // nothing to the parameter.
    std::optional<float> written;
};
} // namespace

TEST_F (TrackerFixture, TypingIntoAFieldWritesItByThatFieldsRules)
{
    struct Case
    {
        const char* what;
        int field;
        const char* parameter;
        std::vector<Keystroke> keys;
        // What getTypedText should return after the last key of the case.
        const char* typedAfter;
    };
    // Each case in turn types into the same cell (9, 1), so a case starts from the values the one
    // before it left there.
    const Case cases[] {
        { "octave: a lone minus writes nothing, the digit after it does", KestTrackerPanel::octaveField, "octave",
          { { '-', std::nullopt }, { '2', -2.0f } }, "-2" },
        { "octave: beyond the range is held to it", KestTrackerPanel::octaveField, "octave", { { '5', 2.0f } }, "5" },
        { "velocity: three digits at most, held to 200", KestTrackerPanel::velocityField, "velocity",
          { { '2', 2.0f }, { '5', 25.0f }, { '0', 200.0f }, { '7', 200.0f } }, "250" },
        { "velocity: nines", KestTrackerPanel::velocityField, "velocity", { { '9', 9.0f }, { '9', 99.0f }, { '9', 200.0f } }, "999" },
        { "arp: the digits typed make the mask, a repeated digit adds nothing", KestTrackerPanel::arpField, "arp",
          { { '3', 4.0f }, { '1', 5.0f }, { '3', 5.0f } }, "31" },
        { "note: the note keys set Note On and the key index", KestTrackerPanel::noteField, "index",
          { { 'q', 1.0f }, { '5', 7.0f }, { 'U', 12.0f } }, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Re-selecting restarts the typing, so the octave case reads "5" rather than carrying on
        // from the "-2" before it.
        select (9, 1, c.field);
        ParameterRecorder recorder (rig.processor);
        for (const auto& stroke : c.keys)
        {
            // Cleared before each key, so a write is credited only to the key that made it.
            recorder.clear();
            EXPECT_TRUE (type (stroke.key)) << (char) stroke.key;
            const auto writes = recorder.writesTo (cell (9, 1, c.parameter));
            if (stroke.written)
            {
                ASSERT_FALSE (writes.empty()) << (char) stroke.key;
                // The worked numbers are in the cases. Velocity "2", "25", "250" is held to 200,
                // and a fourth digit is ignored. The arp digits set bits: '3' gives 4, then '1'
                // adds 1 for 5, and a second '3' leaves it at 5.
                EXPECT_FLOAT_EQ (value (9, 1, c.parameter), *stroke.written) << (char) stroke.key;
            }
            else
                EXPECT_TRUE (writes.empty()) << (char) stroke.key;
        }
        EXPECT_EQ (panel.getTypedText(), juce::String (c.typedAfter));
    }
    // The note keys of the last case set the cell to Note On, which reads 1.
    EXPECT_FLOAT_EQ (value (9, 1, "state"), 1.0f);
}

// Typed "31" in the arp field reads 13 as a value: only the typed text may show in that field, or the two
// overprint each other.
TEST_F (TrackerFixture, TypedTextStandsInPlaceOfTheFieldsValue)
{
    // State 1 is Note On, which makes the cell's values drawn at all.
    rig.set (cell (4, 2, "state"), 1.0f);
    const auto arpColumn = KestTrackerPanel::fieldColumn (panel.getCellBounds (4, 2), KestTrackerPanel::arpField);
    // With no key held the cell cannot sound, and its values are drawn in the muted text colour.
    const auto valueTextIn = [&] (juce::Rectangle<int> area)
    {
        // The pair of images from probePaletteColour is compared inside the given area. A nonzero
        // count means something in that area is painted in mutedText, so the count tells whether a
        // value is drawn there.
        const auto probe = probePaletteColour (panel, &ThemePalette::mutedText);
        return compareImages (probe.first.getClippedImage (area), probe.second.getClippedImage (area)).count;
    };
    // With no typing, the arp value is drawn. Without this check, the zero below could come from a
    // field that draws nothing.
    ASSERT_GT (valueTextIn (arpColumn), 0) << "the arp value is drawn while nothing is typed";

    select (4, 2, KestTrackerPanel::arpField);
    type ('3');
    type ('1');
    ASSERT_EQ (panel.getTypedText(), "31");
    // Typing "31" writes a mask that reads back as 13. Only the typed text may occupy the column,
    // so no muted value pixels remain there.
    EXPECT_EQ (valueTextIn (arpColumn), 0);
    const auto velocityColumn = KestTrackerPanel::fieldColumn (panel.getCellBounds (4, 2), KestTrackerPanel::velocityField);
    // Only the field being typed into hides its value.
    EXPECT_GT (valueTextIn (velocityColumn), 0) << "the cell's other fields still show their values";
}

// Typed text says what the cell holds only until something else writes the cell.
TEST_F (TrackerFixture, TypedTextGoesWhenAPresetLoadOrTheHostChangesTheCell)
{
    // Before each outside change, types "31" into cell (0, 0) and checks that a tick alone, which
    // sees only the panel's own writes, keeps the text.
    const auto typeIntoArp = [&]
    {
        select (0, 0, KestTrackerPanel::arpField);
        type ('3');
        type ('1');
        ASSERT_EQ (panel.getTypedText(), "31");
        panel.tick();
        ASSERT_EQ (panel.getTypedText(), "31") << "the panel's own writes keep the text";
    };

    typeIntoArp();
    // A factory preset rewrites every cell. After the next tick, the typed text no longer
    // describes the cell and is dropped.
    ASSERT_TRUE (rig.processor.presetManager.loadPreset ("Factory/80s & FM/Comb Lead"));
    panel.tick();
    EXPECT_EQ (panel.getTypedText(), "");

    typeIntoArp();
    // A host-side write to the same cell's arp parameter drops the typing.
    rig.set (cell (0, 0, "arp"), 2.0f);
    panel.tick();
    EXPECT_EQ (panel.getTypedText(), "");

    typeIntoArp();
    // A write to the cell in the next step leaves the typing in (0, 0) alone, so only changes to
    // the typed cell count.
    rig.set (cell (1, 0, "arp"), 2.0f);
    panel.tick();
    EXPECT_EQ (panel.getTypedText(), "31") << "another cell's change leaves the typing alone";
}

TEST_F (TrackerFixture, BackspaceTakesBackTypingBeforeItClearsTheCell)
{
    rig.set (cell (2, 0, "state"), 1.0f);
    select (2, 0, KestTrackerPanel::octaveField);
    type ('-');
    type ('1');
    // Writes are immediate: after "-1" the octave already reads -1, before any Enter or move.
    EXPECT_FLOAT_EQ (value (2, 0, "octave"), -1.0f);

    // Expected results of three Backspaces after "-1". The first two only remove typed characters
    // and leave the octave and the Note On state. The third finds nothing typed and clears the
    // cell's state to 0, still without touching the octave.
    const struct { const char* typed; float state; } afterEachBackspace[] { { "-", 1.0f }, { "", 1.0f }, { "", 0.0f } };
    for (const auto& after : afterEachBackspace)
    {
        EXPECT_TRUE (pressKey (panel, juce::KeyPress::backspaceKey));
        EXPECT_EQ (panel.getTypedText(), juce::String (after.typed));
        EXPECT_FLOAT_EQ (value (2, 0, "octave"), -1.0f);
        EXPECT_FLOAT_EQ (value (2, 0, "state"), after.state);
    }

    // In the arp field each Backspace rewrites the mask from the digits left.
    select (2, 0, KestTrackerPanel::arpField);
    type ('3');
    type ('1');
    pressKey (panel, juce::KeyPress::backspaceKey);
    // Backspace turns "31" (mask 5) into "3", which is bit 2 alone, so 4.
    EXPECT_FLOAT_EQ (value (2, 0, "arp"), 4.0f);
    pressKey (panel, juce::KeyPress::backspaceKey);
    // The last digit removed leaves no bits, so the mask reads 0.
    EXPECT_FLOAT_EQ (value (2, 0, "arp"), 0.0f);

    // Space makes a Note Off, Delete empties the cell (in the arp field, the mask only).
    rig.set (cell (2, 0, "arp"), 6.0f);
    // In the arp field, Delete zeroes only the mask from 6 to 0. The cell's state is checked
    // separately in the note field below.
    pressKey (panel, juce::KeyPress::deleteKey);
    EXPECT_FLOAT_EQ (value (2, 0, "arp"), 0.0f);
    select (2, 0, KestTrackerPanel::noteField);
    pressKey (panel, juce::KeyPress::spaceKey, ' ');
    // State 2 is the Note Off that Space writes.
    EXPECT_FLOAT_EQ (value (2, 0, "state"), 2.0f);
    pressKey (panel, juce::KeyPress::deleteKey);
    EXPECT_FLOAT_EQ (value (2, 0, "state"), 0.0f);
}

// Each case sets the start value after typing '1', then presses a bracket key. The bracket steps
// from that set value rather than from the typed text, and clears the typing.
TEST_F (TrackerFixture, BracketsStepOctaveAndVelocityWithinTheirLimits)
{
    struct Case
    {
        int field;
        const char* parameter;
        float start;
        juce::juce_wchar key;
        float after;
    };
    // Octave steps by 1 and is held to -2..2. Velocity steps by 4 and is held to 0..200: 100 goes
    // to 96, 198 goes to 200 rather than 202, and 2 goes to 0 rather than -2.
    const Case cases[] {
        { KestTrackerPanel::octaveField, "octave", 2.0f, ']', 2.0f },   { KestTrackerPanel::octaveField, "octave", -2.0f, '[', -2.0f },
        { KestTrackerPanel::octaveField, "octave", 0.0f, ']', 1.0f },   { KestTrackerPanel::velocityField, "velocity", 198.0f, ']', 200.0f },
        { KestTrackerPanel::velocityField, "velocity", 2.0f, '[', 0.0f }, { KestTrackerPanel::velocityField, "velocity", 100.0f, '[', 96.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.parameter) + " from " + juce::String (c.start) + " " + juce::String::charToString (c.key));
        select (5, 3, c.field);
        // A key is typed first so the check at the end shows that a bracket ends any typing.
        type ('1');
        // Set after the '1' so the '1' cannot decide the start value.
        rig.set (cell (5, 3, c.parameter), c.start);
        EXPECT_TRUE (type (c.key));
        EXPECT_FLOAT_EQ (value (5, 3, c.parameter), c.after);
        EXPECT_TRUE (panel.getTypedText().isEmpty());
    }
}

// Shows how the selection moves at the edges of the grid and which keys the panel declines.
TEST_F (TrackerFixture, ArrowsMoveTheSelectionAndModifiedKeysTravelOn)
{
    select (0, 0, KestTrackerPanel::noteField);
    // Left from the note field of lane 0 lands on that lane's arp field.
    EXPECT_TRUE (pressKey (panel, juce::KeyPress::leftKey));
    EXPECT_EQ (panel.getSelectedLane(), 0);
    EXPECT_EQ (panel.getSelectedField(), KestTrackerPanel::arpField);
    // Right from a lane's arp field crosses into the next lane's note field.
    EXPECT_TRUE (pressKey (panel, juce::KeyPress::rightKey));
    EXPECT_EQ (panel.getSelectedLane(), 1);
    EXPECT_EQ (panel.getSelectedField(), KestTrackerPanel::noteField);

    select (15, 3, KestTrackerPanel::arpField);
    // At the last step and last lane, Right lands on the lane's note field and Down does not pass
    // step 15.
    pressKey (panel, juce::KeyPress::rightKey);
    pressKey (panel, juce::KeyPress::downKey);
    EXPECT_EQ (panel.getSelectedStep(), 15);
    EXPECT_EQ (panel.getSelectedLane(), 3);
    EXPECT_EQ (panel.getSelectedField(), KestTrackerPanel::noteField);

    ParameterRecorder recorder (rig.processor);
    for (const auto modifier : { juce::ModifierKeys::shiftModifier, juce::ModifierKeys::ctrlModifier, juce::ModifierKeys::altModifier })
        for (const auto key : { juce::KeyPress::upKey, juce::KeyPress::leftKey, juce::KeyPress::spaceKey, juce::KeyPress::deleteKey,
                                juce::KeyPress::backspaceKey })
        {
            // Space is given its character too, so the panel sees what an unmodified Space sends
            // apart from the modifier.
            juce::KeyPress press (key, juce::ModifierKeys (modifier), key == juce::KeyPress::spaceKey ? ' ' : 0);
            // With Shift, Ctrl or Alt held, every one of these keys is declined, so it can reach
            // shortcuts outside the panel.
            EXPECT_FALSE (panel.keyPressed (press)) << key << " with " << modifier;
        }
    EXPECT_EQ (panel.getSelectedStep(), 15);
    // The declined keys neither move the selection nor write a parameter.
    EXPECT_TRUE (recorder.writes().empty());
    // Characters no field takes travel on too.
    EXPECT_FALSE (type ('x'));
}

TEST_F (TrackerFixture, AClickSelectsTheFieldUnderTheMouse)
{
    const auto cellBounds = panel.getCellBounds (7, 2);
    // Fractions across the cell's width, mapped to field indices. Field 0 covers the left part up
    // to about 0.35, field 1 starts by 0.4, field 2 covers about 0.6 to 0.78, and field 3 runs
    // from 0.8 to the right edge.
    const struct { float fraction; int field; } cases[] { { 0.1f, 0 }, { 0.35f, 0 }, { 0.4f, 1 }, { 0.6f, 2 }, { 0.78f, 2 }, { 0.8f, 3 }, { 0.99f, 3 } };
    for (const auto& c : cases)
    {
        // Starts each case with typing pending in another cell, so the check below shows that a
        // click on a new cell drops that typing.
        select (0, 0, KestTrackerPanel::velocityField);
        type ('4');
        // The click is at the cell's vertical centre and at the given fraction of its width.
        SyntheticMouse (panel).click ({ (float) cellBounds.getX() + c.fraction * (float) cellBounds.getWidth(), (float) cellBounds.getCentreY() });
        EXPECT_EQ (panel.getSelectedStep(), 7);
        EXPECT_EQ (panel.getSelectedLane(), 2);
        EXPECT_EQ (panel.getSelectedField(), c.field) << c.fraction;
        EXPECT_TRUE (panel.getTypedText().isEmpty());
    }
}

// ---- What the grid shows of the engine ----

namespace
{
// The cell's fill, away from its texts and separators.
juce::Colour cellFill (KestTrackerPanel& panel, int step, int lane)
{
    // A fresh snapshot on each call, so the fill reflects what the display feed held at that
    // moment.
    const auto image = snapshot (panel);
    const auto cellBounds = panel.getCellBounds (step, lane);
    // Three pixels in from the corner, away from the cell's text and separators.
    return image.getPixelAt (cellBounds.getX() + 3, cellBounds.getY() + 3);
}

// Expected fill of a Note On cell: trackerCell blended toward tracker by 0.22 when the cell can
// sound, and by 0.12 when it is dimmed.
juce::Colour noteOnFill (bool canSound)
{
    const auto& palette = ThemePalette::unowned();
    // Worked example: a cell that cannot sound is 12 percent of the way from trackerCell to
    // tracker.
    return palette.trackerCell.interpolatedWith (palette.tracker, canSound ? 0.22f : 0.12f);
}
} // namespace

TEST_F (TrackerFixture, NoteOnCellsThatCannotSoundWithTheHeldKeysAreDimmed)
{
    // A plain Note On cell (key 1) and one whose arpeggio takes only the third held key.
    rig.set (cell (3, 0, "state"), 1.0f);
    // Cell (3, 1) has mask 4, which is bit 2 alone, so it wants the third held key.
    rig.set (cell (3, 1, "state"), 1.0f);
    rig.set (cell (3, 1, "arp"), 4.0f);
    // One processed block, so the display feed reflects the new cells before the first snapshot.
    rig.blocks (1);

    // With no keys held, both cells are dimmed. The tolerance of 2 allows for blending rounding.
    EXPECT_LE (colourDistance (cellFill (panel, 3, 0), noteOnFill (false)), 2);
    EXPECT_LE (colourDistance (cellFill (panel, 3, 1), noteOnFill (false)), 2);
    EXPECT_FALSE (rig.processor.displayFeed().trackerCellCanPlay (3, 0));

    hold (60);
    EXPECT_LE (colourDistance (cellFill (panel, 3, 0), noteOnFill (true)), 2);
    // One key held lets the plain cell sound, but the mask cell still wants a third key.
    EXPECT_LE (colourDistance (cellFill (panel, 3, 1), noteOnFill (false)), 2);

    hold (64);
    EXPECT_LE (colourDistance (cellFill (panel, 3, 1), noteOnFill (false)), 2) << "two keys held, the mask wants the third";
    rig.set ("tracker_wrap", 1.0f);
    // With WRAP on, the mask's third key is folded onto the two held keys, so the cell can sound.
    EXPECT_LE (colourDistance (cellFill (panel, 3, 1), noteOnFill (true)), 2) << "WRAP folds the third onto the held ones";

    // Step 16 and lane -1 are outside the grid and must read as unable to play rather than index
    // past it.
    EXPECT_FALSE (rig.processor.displayFeed().trackerCellCanPlay (16, 0));
    EXPECT_FALSE (rig.processor.displayFeed().trackerCellCanPlay (0, -1));
}

TEST_F (TrackerFixture, OutOfRangeOrNaNCellValuesAreDrawnWithoutFault)
{
    // NaN and an out-of-range index are written straight through setValue, past the panel's own
    // input rules.
    const std::pair<const char*, float> values[] { { "state", std::nanf ("") }, { "arp", std::nanf ("") }, { "index", 1.0e9f } };
    for (int lane = 0; lane < 4; ++lane)
        for (const auto& [field, v] : values)
            if (auto* p = rig.processor.parameters.getParameter (cell (0, lane, field)))
                p->setValue (v);
    // Only checks that drawing and the display feed's query do not fail fatally on such values.
    EXPECT_NO_FATAL_FAILURE (snapshot (panel));
    for (int lane = 0; lane < 4; ++lane)
        EXPECT_NO_FATAL_FAILURE (rig.processor.displayFeed().trackerCellCanPlay (0, lane));
}

TEST_F (TrackerFixture, TheStepStartsItsFadeOnlyWhenThePlayingStepChanges)
{
    // The engine's playing step is written directly, standing for what the audio thread publishes.
    // -1 means nothing is playing.
    auto& playing = EngineProbe::engine (rig.processor).tracker.trackerDisplayStep;
    playing.store (3);
    panel.tick();
    // A positive time shows the tick recorded when step 3 began to play.
    const double started = panel.getStepStartTime (3);
    EXPECT_GT (started, 0.0);

    // Lets the clock move on, so a second start would give a later time.
    juce::Thread::sleep (20);
    panel.tick();
    // The same step seen on a later tick keeps its first start time, so its fade is not restarted.
    EXPECT_EQ (panel.getStepStartTime (3), started) << "the same step again is no new start";

    playing.store (-1);
    panel.tick();
    playing.store (3);
    panel.tick();
    // A stop in between (-1) makes the next 3 a new start.
    EXPECT_GT (panel.getStepStartTime (3), started) << "the step played again after a stop";

    playing.store (99);
    // An index beyond the grid must be ignored without fault.
    EXPECT_NO_FATAL_FAILURE (panel.tick());

    // The playing row's band is lit behind its number.
    playing.store (6);
    const auto row = panel.getCellBounds (6, 0);
    // Samples one pixel in from the grid's left edge on step 6's row, where the row band sits
    // behind the step number.
    const auto band = snapshot (panel).getPixelAt (panel.getGridBounds().getX() + 1, row.getY() + 1);
    const auto& palette = ThemePalette::unowned();
    // The lit band is trackerPanel blended toward tracker by 0.18.
    EXPECT_LE (colourDistance (band, palette.trackerPanel.interpolatedWith (palette.tracker, 0.18f)), 2);
}

TEST_F (TrackerFixture, ANoteKeyTypedIntoTheTrackerPlaysNoNote)
{
    SkinFolder folder;
    // The full editor is used because its note keyboard could otherwise turn the same key into a
    // played note.
    KestV2AudioProcessorEditor editor (rig.processor, folder.skinFile.getFullPathName());
    KestTrackerPanel* tracker = nullptr;
    for (auto* child : editor.getChildren())
        if (auto* found = dynamic_cast<KestTrackerPanel*> (child))
            tracker = found;
    ASSERT_NE (tracker, nullptr);

    const auto column = KestTrackerPanel::fieldColumn (tracker->getCellBounds (8, 2), KestTrackerPanel::noteField);
    SyntheticMouse (*tracker).click (column.getCentre().toFloat());
    // In the note field, 'q' writes Note On to the cell. The loop below checks that it reached no
    // channel of the keyboard state as a note.
    EXPECT_TRUE (pressKey (*tracker, 'q', 'q'));
    pumpMessages (30);
    EXPECT_FLOAT_EQ (value (8, 2, "state"), 1.0f);
    for (int note = 0; note < 128; ++note)
        EXPECT_FALSE (rig.processor.keyboardState.isNoteOnForChannels (0xffff, note)) << note;
}

TEST_F (TrackerFixture, ClicksAndKeysThroughTheWindowSystemEditTheTrackerOnDisplay)
{
    if (! hasDisplay())
        GTEST_SKIP() << "no display";
    SkinFolder folder;
    KestV2AudioProcessorEditor editor (rig.processor, folder.skinFile.getFullPathName());
    // Compact mode on tab 1 is where this editor shows the tracker.
    editor.setCompactMode (true);
    editor.setCompactTab (1);
    TestWindow window ("Kest V2 tracker", editor);
    KestTrackerPanel* tracker = nullptr;
    for (auto* child : editor.getChildren())
        if (auto* found = dynamic_cast<KestTrackerPanel*> (child))
            tracker = found;
    ASSERT_NE (tracker, nullptr);
    ASSERT_TRUE (pumpUntil ([tracker] { return tracker->isShowing(); }));

    const auto note = KestTrackerPanel::fieldColumn (tracker->getCellBounds (3, 1), KestTrackerPanel::noteField).getCentre();
    // Real pointer and key events through xdotool, so focus comes from the window system rather
    // than a direct call.
    xdotoolClick (*tracker, note);
    ASSERT_TRUE (pumpUntil ([tracker] { return tracker->getSelectedStep() == 3 && tracker->getSelectedLane() == 1; }));
    xdotoolKey ("w");
    // Polled, because the key travels through the X server and the message loop before the write
    // lands.
    EXPECT_TRUE (pumpUntil ([this] { return value (3, 1, "state") == 1.0f && value (3, 1, "index") == 3.0f; }));
    // Right moves from the note field to the octave field, where "-" then "1" write -1.
    xdotoolKey ("Right");
    xdotoolKey ("minus");
    xdotoolKey ("1");
    EXPECT_TRUE (pumpUntil ([this] { return value (3, 1, "octave") == -1.0f; }));
}

namespace
{
// The tracker on the editor's MOD + ARP tab, in a window of its own on the display.
struct TrackerOnScreen
{
    // Declared first so the pointer is parked before the editor and window are built. The int is
    // kept only so the call can run in a member initialiser.
    const int pointerParked = runXdotool ({ "mousemove", "1590", "990" });
    SkinFolder folder;
    // Built in the constructor's initialiser list from folder's skin file, which exists by then
    // because folder is declared before it.
    KestV2AudioProcessorEditor editor;
    // Made in the constructor body, after compact mode and the tab are set. Members are destroyed
    // in reverse order, so the window goes before the editor it shows.
    std::unique_ptr<TestWindow> window;
    // Stays null if the editor has no tracker child. Tests check this before using it.
    KestTrackerPanel* tracker = nullptr;

    explicit TrackerOnScreen (KestV2AudioProcessor& processor) : editor (processor, folder.skinFile.getFullPathName())
    {
        editor.setCompactMode (true);
        editor.setCompactTab (1);
        window = std::make_unique<TestWindow> ("Kest V2 tracker keys", editor);
        for (auto* child : editor.getChildren())
            if (auto* found = dynamic_cast<KestTrackerPanel*> (child))
                tracker = found;
    }

    // Clicks the centre of a control through the X server.
    void click (juce::Component& control) { xdotoolClick (control, control.getLocalBounds().getCentre()); }
    void clickCell (int step, int lane, int field)
    {
        xdotoolClick (*tracker, KestTrackerPanel::fieldColumn (tracker->getCellBounds (step, lane), field).getCentre());
    }
};
} // namespace

// ARP, WRAP twice, the rate box: none of them takes the keys, so the note keys play and the pattern (and a preset
// saved afterwards) stays as it was.
TEST_F (TrackerFixture, TheHeaderSwitchesLeaveTheKeysToTheNoteKeyboardOnDisplay)
{
    if (const auto why = whyNoXdotoolOnDisplay(); why.isNotEmpty())
        GTEST_SKIP() << why;
    // Each click below is a real click on a header control, which must not pull keyboard focus
    // into the grid.
    TrackerOnScreen shown (rig.processor);
    auto& editor = shown.editor;
    ASSERT_NE (shown.tracker, nullptr);
    // The editor itself must hold keyboard focus, since that is where the note keyboard reads
    // keys.
    ASSERT_TRUE (pumpUntil ([&] { return shown.tracker->isShowing() && editor.hasKeyboardFocus (true); }));
    // Taken before any click, so the checks after the clicks can show the cell was not edited.
    const float state = value (0, 0, "state"), index = value (0, 0, "index");

    shown.click (shown.tracker->getArpButton());
    shown.click (shown.tracker->getWrapButton());
    shown.click (shown.tracker->getWrapButton());
    ASSERT_EQ (readPlainValue (rig.processor.parameters, "tracker_enabled"), 1.0f) << "the ARP click reached the switch";
    // Each tapped key gives a Note On and a Note Off, so the switches left the keys to the note
    // keyboard.
    EXPECT_EQ (notesOfTaps (rig.processor.keyboardState, { "w", "r", "u" }), "+62 -62 +65 -65 +71 -71");

    shown.click (shown.tracker->getRateBox());
    // Escape closes the rate menu that the click opened, so the next tap reaches the editor.
    xdotoolKey ("Escape"); // closes the rate menu
    pumpMessages (100);
    EXPECT_EQ (notesOfTaps (rig.processor.keyboardState, { "q" }), "+60 -60") << "after the rate box";

    EXPECT_EQ (value (0, 0, "state"), state);
    EXPECT_EQ (value (0, 0, "index"), index);
    // Saving reads the parameters, so the saved file shows the cell's index as it was before the
    // clicks.
    ASSERT_TRUE (rig.processor.presetManager.savePreset ("Tracker keys check").saved());
    const auto saved = juce::parseXML (rig.processor.presetManager.getPresetsFolder().getChildFile ("Tracker keys check.xml"));
    ASSERT_NE (saved, nullptr);
    bool found = false;
    // Looks in the saved XML for the first cell's index parameter and checks that its value was
    // not changed.
    for (auto* parameter : saved->getChildWithTagNameIterator ("PARAM"))
        if (parameter->getStringAttribute ("id") == "tracker_s1_c1_index")
        {
            found = true;
            EXPECT_EQ ((float) parameter->getDoubleAttribute ("value"), index);
        }
    EXPECT_TRUE (found) << saved->toString();
    // Removes the preset so later runs and tests do not see it.
    rig.processor.presetManager.getPresetsFolder().getChildFile ("Tracker keys check.xml").deleteFile();
}

// A click on the grid gives it the keys and frames the cell; Escape, a click on a switch or on the editor's logo
// gives them back to the note keyboard.
TEST_F (TrackerFixture, OnlyAClickOnTheGridGivesItTheKeysUntilEscapeOrAClickElsewhereOnDisplay)
{
    if (const auto why = whyNoXdotoolOnDisplay(); why.isNotEmpty())
        GTEST_SKIP() << why;
    TrackerOnScreen shown (rig.processor);
    auto& editor = shown.editor;
    ASSERT_NE (shown.tracker, nullptr);
    ASSERT_TRUE (pumpUntil ([&] { return shown.tracker->isShowing(); }));
    auto& tracker = *shown.tracker;
    const auto cellFrame = [&] (int step, int lane)
    {
        const auto cell = tracker.getCellBounds (step, lane);
        // A pixel on the cell's left edge at its vertical centre, where the frame of the selected
        // cell is drawn.
        return snapshot (tracker).getPixelAt (cell.getX(), cell.getCentreY());
    };
    // Taken before any cell is selected, as the look of a cell without a frame.
    const auto unframed = cellFrame (2, 1);

    const auto logo = editor.scaleCanvasRect ({ 28, 13, 150, 28 }).getCentre();
    struct GiveBack
    {
        const char* name;
        std::function<void()> act;
    };
    // Four ways of giving the keys back to the note keyboard, each tried in turn.
    const GiveBack ways[] { { "Escape", [] { xdotoolKey ("Escape"); } },
                            { "a click on WRAP", [&] { shown.click (tracker.getWrapButton()); } },
                            { "a click on the logo", [&] { xdotoolClick (editor, logo); } },
                            { "a click on the panel's header", [&] { xdotoolClick (tracker, { tracker.getWidth() - 12, 10 }); } } };
    // Each way uses the next step's cell, so no cell is already selected or edited from the round
    // before.
    int step = 2;
    for (const auto& way : ways)
    {
        SCOPED_TRACE (way.name);
        shown.clickCell (step, 1, KestTrackerPanel::noteField);
        // A click on the grid gives it both the keys and the component focus.
        ASSERT_TRUE (pumpUntil ([&] { return tracker.gridTakesKeys() && tracker.hasKeyboardFocus (false); }));
        EXPECT_GT (colourDistance (cellFrame (step, 1), unframed), 40) << "the selected cell shows that it has the keys";
        // While the grid holds the keys, 'e' writes index 5 and plays nothing.
        EXPECT_EQ (notesOfTaps (rig.processor.keyboardState, { "e" }), "") << "a typed note edits, it does not play";
        EXPECT_EQ (value (step, 1, "index"), 5.0f);

        way.act();
        // Once given back, the editor holds focus and the grid no longer takes keys.
        ASSERT_TRUE (pumpUntil ([&] { return ! tracker.gridTakesKeys() && editor.hasKeyboardFocus (false); }));
        EXPECT_LE (colourDistance (cellFrame (step, 1), unframed), 2) << "the frame goes with the keys";
        EXPECT_EQ (notesOfTaps (rig.processor.keyboardState, { "t" }), "+67 -67");
        // 't' now plays a note and must not overwrite the index written by 'e'.
        EXPECT_EQ (value (step, 1, "index"), 5.0f) << "the note key played and left the cell alone";
        ++step;
    }
}
} // namespace kest::test
