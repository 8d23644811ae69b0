#include "editor/computer_keyboard.h"
#include "platform/window_system_keys.h"
#include "tests/ui/editor_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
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

// The digit row of a US layout with Shift held, as the window system's layout would give it back.
juce::juce_wchar usLayoutUnmodified (juce::juce_wchar c)
{
    const juce::String shifted ("!@#$%^&*()"), plain ("1234567890");
    const int index = shifted.indexOfChar (c);
    return index >= 0 ? plain[index] : c;
}

struct KeyboardRig
{
    juce::MidiKeyboardState state;
    std::set<int> down;
    ComputerKeyboard keyboard { state, [this] (int code) { return down.count (code) > 0; }, usLayoutUnmodified };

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

// The map goes by key: what Shift makes of a key (an upper-case letter, '@' for the 2) plays the key's note.
TEST (ComputerKeyboard, KeysPlayWhateverModifierIsHeldAndOtherKeysPassOn)
{
    struct Case
    {
        int keyCode;
        juce::ModifierKeys modifiers;
        const char* notes;
    };
    const auto shift = juce::ModifierKeys::shiftModifier;
    const Case cases[] {
        { 'q', {}, "+60" }, { 'Q', {}, "+60" }, { 'Q', shift, "+60" },
        { '@', shift, "+61" }, { '#', shift, "+63" }, { '%', shift, "+66" }, { '^', shift, "+68" }, { '&', shift, "+70" },
        { 'A', {}, "" }, { 'a', {}, "" }, { '!', shift, "" }, { '1', {}, "" }, { juce::KeyPress::spaceKey, {}, "" },
        { juce::KeyPress::F2Key, {}, "" },
    };
    for (const auto& c : cases)
    {
        KeyboardRig rig;
        const auto expected = juce::StringArray::fromTokens (c.notes, false);
        EXPECT_EQ (rig.keyboard.keyPressed (juce::KeyPress (c.keyCode, c.modifiers, (juce::juce_wchar) c.keyCode)),
                   ! expected.isEmpty()) << c.keyCode;
        EXPECT_EQ (takeNotes (rig.state), expected) << c.keyCode;
    }
}

TEST (ComputerKeyboard, AShiftedRepeatOfAHeldKeyIsTheSameKey)
{
    KeyboardRig rig;
    rig.press ('2');
    rig.press ('@', juce::ModifierKeys::shiftModifier); // Shift went down while 2 was held and repeating
    rig.release ('2');
    EXPECT_EQ (takeNotes (rig.state), juce::StringArray ({ "+61", "-61" }));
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

// A text field of the editor, or the tracker's grid, takes the keys for itself: a note held when one of them
// takes the focus ends then, whatever becomes of the key's release.
TEST (ComputerKeyboardOnDisplay, AHeldNoteEndsWhenAFieldOfTheEditorTakesTheFocus)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";
    struct Case
    {
        const char* field;
        std::function<juce::Component* (KestV2AudioProcessorEditor&)> focus;
    };
    const Case cases[] {
        { "the tempo field", [] (KestV2AudioProcessorEditor& editor) -> juce::Component*
          {
              editor.getTempoLabel().showEditor();
              return editor.getTempoLabel().getCurrentTextEditor();
          } },
        { "the tracker grid", [] (KestV2AudioProcessorEditor& editor) -> juce::Component*
          {
              juce::Component* tracker = nullptr;
              for (auto* child : editor.getChildren())
                  if (auto* panel = dynamic_cast<KestTrackerPanel*> (child))
                      tracker = panel;
              if (tracker != nullptr)
                  tracker->grabKeyboardFocus();
              return tracker;
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.field);
        EditorRig open;
        TestWindow window ("Kest keys", *open.editor);
        auto& state = open.rig.processor.keyboardState;
        open.editor->grabKeyboardFocus();
        ASSERT_TRUE (open.editor->hasKeyboardFocus (false));
        EXPECT_TRUE (open.editor->keyPressed (juce::KeyPress ('y')));

        auto* field = c.focus (*open.editor);
        ASSERT_NE (field, nullptr);
        ASSERT_TRUE (field->hasKeyboardFocus (false));
        EXPECT_EQ (takeNotes (state), juce::StringArray ({ "+69", "-69" }));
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

namespace
{
// Waits for the editor to have the keys, which it takes by itself once on screen; `grab` does what a click would.
void waitForTheKeys (juce::Component& editor, bool grab = false)
{
    if (grab)
        editor.grabKeyboardFocus();
    // A window manager on a loaded machine can take seconds to map a new window and hand it the focus.
    ASSERT_TRUE (pumpUntil ([&] { return editor.hasKeyboardFocus (true); }, 15000));
}

// An editor built first and then shown in a window of its own, as the standalone does, with the pointer parked
// away from every window beforehand so that no window takes the keys by lying under it.
struct EditorWindowRig
{
    const int pointerParked = runXdotool ({ "mousemove", "1590", "990" });
    std::unique_ptr<EditorRig> open = std::make_unique<EditorRig>();
    TestWindow window { "Kest keys", *open->editor };
};

// The notes one tap of a key through the X server sends into the keyboard state, as "+60 -60".
juce::String notesOfATap (juce::MidiKeyboardState& state, const juce::String& key)
{
    return notesOfTaps (state, { key });
}
} // namespace

// The standalone builds its editor before its window shows, and "Reset to default state" builds a new one into
// the window already showing. Keys through the X server play at once, with no click into the editor.
TEST (ComputerKeyboardOnDisplay, KeysPlayFromTheMomentTheEditorShowsAndAfterItIsBuiltAgain)
{
    if (const auto why = whyNoXdotoolOnDisplay(); why.isNotEmpty())
        GTEST_SKIP() << why;
    EditorWindowRig shown;
    waitForTheKeys (*shown.open->editor);
    EXPECT_EQ (notesOfATap (shown.open->rig.processor.keyboardState, "q"), "+60 -60") << "after launch";

    // The reset: a new processor and editor replace the old in the window that stays on screen.
    shown.window.clearContentComponent();
    shown.open.reset();
    shown.open = std::make_unique<EditorRig>();
    shown.window.setContentNonOwned (shown.open->editor.get(), true);
    waitForTheKeys (*shown.open->editor);
    EXPECT_EQ (notesOfATap (shown.open->rig.processor.keyboardState, "w"), "+62 -62") << "after the editor was built again";
    shown.window.clearContentComponent();
}

// X delivers Shift + 2 as '@': the note is the key's all the same.
TEST (ComputerKeyboardOnDisplay, ShiftedDigitsPlayTheirKeysNotes)
{
    if (const auto why = whyNoXdotoolOnDisplay(); why.isNotEmpty())
        GTEST_SKIP() << why;
    EditorWindowRig shown;
    waitForTheKeys (*shown.open->editor, true);
    const std::pair<const char*, int> keys[] { { "shift+2", 61 }, { "shift+3", 63 }, { "shift+5", 66 }, { "shift+6", 68 },
                                               { "shift+7", 70 }, { "shift+q", 60 } };
    for (const auto& [key, note] : keys)
        EXPECT_EQ (notesOfATap (shown.open->rig.processor.keyboardState, key),
                   "+" + juce::String (note) + " -" + juce::String (note)) << key;
}

// Held for two seconds with the X server repeating the key (as it does by default, some 25 times a second): one
// note-on, no note-off until the key goes up, and the voice's level steady throughout.
TEST (ComputerKeyboardOnDisplay, AKeyHeldUnderAutoRepeatPlaysOneSteadyNote)
{
    if (const auto why = whyNoXdotoolOnDisplay(); why.isNotEmpty())
        GTEST_SKIP() << why;
    EditorWindowRig shown;
    auto& open = *shown.open;
    waitForTheKeys (*open.editor, true);
    NoteLog log (open.rig.processor.keyboardState);

    runXdotool ({ "keydown", "y" });
    // Blocks rendered in step with the message loop, about as fast as a sound card takes them; held for two
    // seconds and at least 64 blocks, so a slow (checking) build holds the key longer rather than measuring less.
    std::vector<float> blockPeaks;
    const auto end = juce::Time::getMillisecondCounter() + 2000;
    while (juce::Time::getMillisecondCounter() < end || blockPeaks.size() < 64)
    {
        pumpMessages (10);
        const auto start = open.rig.left.size();
        open.rig.block ({});
        float peak = 0.0f;
        for (auto i = start; i < open.rig.left.size(); ++i)
            peak = std::max (peak, std::abs (open.rig.left[i]));
        blockPeaks.push_back (peak);
    }
    EXPECT_EQ (log.events, juce::StringArray ({ "+69" })) << "while held";
    EXPECT_TRUE (keyRepeatsAreReportedAsPressesOnly()) << "X still sends a release before every repeat";
    EXPECT_EQ (open.rig.activeVoices(), 1);

    // From a quarter of a second on, past the attack, the level holds within a few percent.
    ASSERT_GT (blockPeaks.size(), 60u);
    const auto held = std::vector<float> (blockPeaks.begin() + (std::ptrdiff_t) blockPeaks.size() / 8, blockPeaks.end());
    const auto [low, high] = std::minmax_element (held.begin(), held.end());
    EXPECT_GT (*low, 0.05f);
    EXPECT_GT (*low, *high * 0.9f) << "the level dipped or doubled while the key was held";

    runXdotool ({ "keyup", "y" });
    EXPECT_TRUE (pumpUntil ([&] { return log.events.size() >= 2; }, 2000));
    EXPECT_EQ (log.events, juce::StringArray ({ "+69", "-69" }));
}

namespace
{
// The standalone's window: the editor under a title bar that holds an "Options" button opening a dialog window,
// as the framework's standalone window has.
struct WindowWithOptions : juce::DocumentWindow
{
    explicit WindowWithOptions (juce::Component& editor) : juce::DocumentWindow ("Kest V2", juce::Colours::black, 0)
    {
        setUsingNativeTitleBar (false);
        setTitleBarHeight (26);
        setContentNonOwned (&editor, true);
        juce::Component::addAndMakeVisible (options);
        // As the framework's: a menu on the press, whose item opens the settings dialog.
        options.setTriggeredOnMouseDown (true);
        options.onClick = [this] {
            juce::PopupMenu menu;
            menu.addItem (1, "Audio/MIDI Settings...");
            menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (options), [] (int chosen) {
                if (chosen != 1)
                    return;
                juce::DialogWindow::LaunchOptions dialog;
                auto content = std::make_unique<juce::Label> ("settings", "Audio/MIDI Settings");
                content->setSize (300, 200);
                dialog.content.setOwned (content.release());
                dialog.dialogTitle = "Audio/MIDI Settings";
                dialog.escapeKeyTriggersCloseButton = true;
                dialog.useNativeTitleBar = true;
                dialog.launchAsync();
            });
        };
        setTopLeftPosition (40, 40);
        setVisible (true);
    }
    ~WindowWithOptions() override { clearContentComponent(); }
    void resized() override
    {
        juce::DocumentWindow::resized();
        options.setBounds (8, 6, 60, getTitleBarHeight() - 8);
    }
    void closeButtonPressed() override {}

    juce::TextButton options { "Options" };
};

juce::Component* openDialog()
{
    return juce::ModalComponentManager::getInstance()->getModalComponent (0);
}
} // namespace

// Every window of ours gives the keys back when it closes: the note keys play again with no click. The window
// manager gives the window the system's focus back, and the window hands it to the control that had it last.
TEST (ComputerKeyboardUnderWindowManager, KeysPlayAgainAfterADialogOrPromptOfOursCloses)
{
    if (const auto why = whyNoWindowManager(); why.isNotEmpty())
        GTEST_SKIP() << why;
    runXdotool ({ "mousemove", "1590", "990" });
    EditorRig open;
    WindowWithOptions window (*open.editor);
    auto& editor = *open.editor;
    // Where the window comes up is this test's start, not its question: should the manager, on a loaded machine,
    // not focus the new window by itself, a click on its title bar does what a user would.
    if (! pumpUntil ([&] { return editor.hasKeyboardFocus (true); }, 5000))
        xdotoolClick (window, { window.getWidth() / 2, 10 });
    waitForTheKeys (editor);

    struct Case
    {
        const char* window;
        std::function<void()> openIt;
        juce::String closeKey;
    };
    const Case cases[] {
        { "the Options menu's settings dialog", [&]
          {
              xdotoolClick (window.options, window.options.getLocalBounds().getCentre());
              pumpMessages (300);
              xdotoolKey ("Down");
              xdotoolKey ("Return");
          }, "Escape" },
        { "the SAVE AS prompt", [&] { xdotoolClick (editor.getSaveAsButton(), editor.getSaveAsButton().getLocalBounds().getCentre()); }, "Escape" },
        { "the preset library", [&] { xdotoolClick (editor.getPresetNameButton(), editor.getPresetNameButton().getLocalBounds().getCentre()); }, "Escape" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.window);
        c.openIt();
        ASSERT_TRUE (pumpUntil ([&] { return openDialog() != nullptr || editor.isPresetLibraryShowing(); }, 10000));
        pumpMessages (300);
        xdotoolKey (c.closeKey);
        ASSERT_TRUE (pumpUntil ([&] { return openDialog() == nullptr && ! editor.isPresetLibraryShowing(); }, 10000));
        pumpMessages (300);
        EXPECT_EQ (notesOfATap (open.rig.processor.keyboardState, "q"), "+60 -60");
    }
}
} // namespace kest::test
