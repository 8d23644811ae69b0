#include "editor/computer_keyboard.h"
#include "tests/ui/editor_rig.h"

#include <gtest/gtest.h>

#include <set>

// The computer keyboard as a note keyboard: what a press, a repeat, a release and losing the keys send.
namespace kest::test
{
namespace
{
// Notes the keyboard state queued, as "+60" for a note-on and "-60" for a note-off, in order.
juce::StringArray takeNotes (juce::MidiKeyboardState& state)
{
    juce::MidiBuffer buffer;
    state.processNextMidiBuffer (buffer, 0, 512, true);
    juce::StringArray notes;
    for (const auto event : buffer)
    {
        const auto message = event.getMessage();
        if (message.isNoteOn())
        {
            EXPECT_EQ (message.getChannel(), 1);
            EXPECT_NEAR (message.getFloatVelocity(), 0.8f, 0.01f);
        }
        if (message.isNoteOnOrOff())
            notes.add ((message.isNoteOn() ? "+" : "-") + juce::String (message.getNoteNumber()));
    }
    return notes;
}

struct KeyboardRig
{
    juce::MidiKeyboardState state;
    std::set<int> down;
    ComputerKeyboard keyboard { state, [this] (int code) { return down.count (code) > 0; } };

    bool press (int keyCode, juce::ModifierKeys modifiers = {})
    {
        down.insert (keyCode >= 'a' && keyCode <= 'z' ? keyCode - 32 : keyCode);
        return keyboard.keyPressed (juce::KeyPress (keyCode, modifiers, (juce::juce_wchar) keyCode));
    }
    void release (int keyCode)
    {
        down.erase (keyCode);
        keyboard.keyStateChanged();
    }
};
} // namespace

TEST (ComputerKeyboard, TheMapIsOneOctaveFromMiddleC)
{
    const auto map = buildComputerKeyMap();
    ASSERT_EQ (map.size(), 12u);
    int note = 60;
    for (const char key : { 'Q', '2', 'W', '3', 'E', 'R', '5', 'T', '6', 'Y', '7', 'U' })
        EXPECT_EQ (map.at (key), note++) << key;
}

TEST (ComputerKeyboard, AHeldKeyPlaysOnceHoweverOftenItRepeats)
{
    KeyboardRig rig;
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE (rig.press ('Q'));
    rig.release ('Q');
    rig.keyboard.keyStateChanged();
    EXPECT_EQ (takeNotes (rig.state), juce::StringArray ({ "+60", "-60" }));
}

TEST (ComputerKeyboard, ReleasingOneOfTwoKeysEndsOnlyItsNote)
{
    KeyboardRig rig;
    rig.press ('Q');
    rig.press ('W');
    rig.release ('Q');
    EXPECT_EQ (takeNotes (rig.state), juce::StringArray ({ "+60", "+62", "-60" }));
    EXPECT_TRUE (rig.state.isNoteOn (1, 62));
    EXPECT_EQ (rig.keyboard.getHeldKeys(), std::set<int> { 'W' });
}

TEST (ComputerKeyboard, LettersPlayInEitherCaseAndOtherKeysPassOn)
{
    struct Case
    {
        int keyCode;
        juce::ModifierKeys modifiers;
        bool plays;
    };
    const Case cases[] {
        { 'q', {}, true }, { 'Q', {}, true }, { 'Q', juce::ModifierKeys::shiftModifier, true },
        { 'A', {}, false }, { 'a', {}, false }, { '@', juce::ModifierKeys::shiftModifier, false }, // a shifted 2
        { '1', {}, false }, { juce::KeyPress::spaceKey, {}, false },
    };
    for (const auto& c : cases)
    {
        KeyboardRig rig;
        EXPECT_EQ (rig.press (c.keyCode, c.modifiers), c.plays) << c.keyCode;
        EXPECT_EQ (takeNotes (rig.state), c.plays ? juce::StringArray ({ "+60" }) : juce::StringArray()) << c.keyCode;
    }
}

TEST (ComputerKeyboard, HeldNotesEndWhenTheKeyboardGoes)
{
    KeyboardRig rig;
    {
        ComputerKeyboard keyboard (rig.state, [] (int) { return true; });
        keyboard.keyPressed (juce::KeyPress ('E'));
        keyboard.keyPressed (juce::KeyPress ('5'));
    }
    auto notes = takeNotes (rig.state);
    notes.sort (false);
    EXPECT_EQ (notes, juce::StringArray ({ "+64", "+66", "-64", "-66" }));
}

TEST (ComputerKeyboard, TheEditorReleasesHeldNotesWhenItClosesOrLosesTheKeys)
{
    {
        EditorRig open;
        auto& state = open.rig.processor.keyboardState;
        EXPECT_TRUE (open.editor->keyPressed (juce::KeyPress ('q')));
        EXPECT_FALSE (open.editor->keyPressed (juce::KeyPress ('A')));
        open.editor->focusLost (juce::Component::focusChangedByMouseClick);
        EXPECT_EQ (takeNotes (state), juce::StringArray ({ "+60", "-60" }));

        open.editor->keyPressed (juce::KeyPress ('W'));
        open.editor.reset();
        EXPECT_EQ (takeNotes (state), juce::StringArray ({ "+62", "-62" }));
    }
}

// The real path: X key events into a focused editor window, then the processor's next block.
TEST (ComputerKeyboardOnDisplay, XKeyPressesPlayThroughTheProcessor)
{
    if (! hasDisplay() || runXdotool ({ "version" }) != 0)
        GTEST_SKIP() << "needs a display and xdotool";
    EditorRig open;
    TestWindow window ("Kest keys", *open.editor);
    // Without a window manager the focus follows the pointer.
    const auto overEditor = open.editor->localPointToGlobal (juce::Point<int> (20, 30));
    runXdotool ({ "mousemove", juce::String (overEditor.x), juce::String (overEditor.y) });
    pumpMessages (200);
    open.editor->grabKeyboardFocus();
    ASSERT_TRUE (pumpUntil ([&] { return open.editor->hasKeyboardFocus (true); }));

    runXdotool ({ "keydown", "q" });
    ASSERT_TRUE (pumpUntil ([&] { return open.rig.processor.keyboardState.isNoteOn (1, 60); }));
    open.rig.block ({});
    EXPECT_EQ (open.rig.activeVoices(), 1);
    EXPECT_GE (open.rig.processor.displayFeed().newestVoiceAmpState(), 1); // attacking or past it, not released
    EXPECT_LE (open.rig.processor.displayFeed().newestVoiceAmpState(), 3);

    runXdotool ({ "keyup", "q" });
    ASSERT_TRUE (pumpUntil ([&] { return ! open.rig.processor.keyboardState.isNoteOn (1, 60); }));
    open.rig.block ({});
    EXPECT_EQ (open.rig.processor.displayFeed().newestVoiceAmpState(), 4); // releasing
}
} // namespace kest::test
