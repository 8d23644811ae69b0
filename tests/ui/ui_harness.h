#pragma once

#include "editor/theme_palette.h"
#include "tests/processor/processor_rig.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <mutex>
#include <vector>

// Drives editor components as a user meets them: mouse and key events, the message loop, pixels of what
// they paint, and the parameter writes that come out. A real processor to bind them to is ProcessorRig.
namespace kest::test
{
// ---- The message loop (modal loops are compiled out, so the loop is stepped by hand) ----

// Dispatches whatever the message queue holds for about this long: async updates, callAsync work, timers, and
// the window system's events when a display is open.
void pumpMessages (int milliseconds = 50);

// Pumps until the condition holds or the time is up; returns the condition's last value.
bool pumpUntil (const std::function<bool()>& condition, int timeoutMilliseconds = 3000);

// Waits until no modal window is open and the answer of the last one has run: JUCE calls a modal window's
// callback from a message it posts as the window closes, so the window being gone is not yet its answer done.
bool pumpUntilNoModalWindowAndItsAnswer (int timeoutMilliseconds = 3000);

// ---- Synthetic mouse ----

// Sends mouse events to the deepest visible component under a point of `root` (in root's coordinates, through
// any component transforms), as the window system would deliver them, remembering the press for drags.
class SyntheticMouse
{
public:
    explicit SyntheticMouse (juce::Component& rootComponent) : root (rootComponent) {}

    void move (juce::Point<float> position);
    void down (juce::Point<float> position, juce::ModifierKeys buttons = juce::ModifierKeys::leftButtonModifier);
    void dragTo (juce::Point<float> position);
    void up (juce::Point<float> position);
    void click (juce::Point<float> position, juce::ModifierKeys buttons = juce::ModifierKeys::leftButtonModifier);
    void doubleClick (juce::Point<float> position);
    // A press at `from`, `steps` drag events along the line and a release at `to`.
    void drag (juce::Point<float> from, juce::Point<float> to, int steps = 8);
    void wheel (juce::Point<float> position, float deltaY);

    // The component the last event went to.
    juce::Component* lastTarget() const { return target.getComponent(); }

private:
    juce::MouseEvent eventFor (juce::Component& component, juce::Point<float> position, juce::ModifierKeys modifiers,
                               int clicks) const;
    juce::Component* componentAt (juce::Point<float> position) const;

    juce::Component& root;
    juce::Component::SafePointer<juce::Component> target;
    juce::Point<float> downPosition;
    juce::Time downTime;
    juce::ModifierKeys heldButtons;
    int clickCount = 1;
};

// ---- Synthetic keys ----

// Delivers a key press to the component and, while it declines it, to its parents, as the framework does for
// the focused component. Returns whether someone took it. A printable key needs its text character: a bare
// KeyPress ('q') types nothing into a text editor.
bool pressKey (juce::Component& component, int keyCode, juce::juce_wchar textCharacter = 0, juce::ModifierKeys modifiers = {});

// One key press per character, each with its text character.
void typeText (juce::Component& component, const juce::String& text);

// ---- Pixels ----

// What the component paints, children included, at this scale (ARGB, from the software renderer).
juce::Image snapshot (juce::Component& component, float scale = 1.0f);

// An ARGB image of this size, transparent, painted by `paint`.
juce::Image paintImage (int width, int height, const std::function<void (juce::Graphics&)>& paint);

// The largest difference of one channel (alpha included) between two colours.
int colourDistance (juce::Colour a, juce::Colour b);

// How many pixels of an area (clipped to the image) satisfy the test.
int countPixels (const juce::Image& image, juce::Rectangle<int> area, const std::function<bool (juce::Colour)>& test);

// Whether any pixel of the area differs by more than `tolerance` from `colour`.
bool areaDiffersFrom (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 0);

// Where two images of one size differ by more than `tolerance` in some channel. Painting a widget twice with
// one colour swapped shows exactly what that colour paints.
struct ImageDifference
{
    int count = 0;
    juce::Rectangle<int> bounds; // smallest rectangle holding every differing pixel
};
ImageDifference compareImages (const juce::Image& a, const juce::Image& b, int tolerance = 0);

// What one colour paints in a component: the component painted once after `apply (red)` and once after
// `apply (blue)`; where the two pictures differ is exactly what that colour reaches, whatever the fonts and
// anti-aliasing of the machine.
struct ColourProbe
{
    juce::Image first, second;
    ImageDifference difference;
};
ColourProbe probeColour (juce::Component& component, const std::function<void (juce::Colour)>& apply);

// The same for one role of the palette the component draws in, which is restored afterwards.
ColourProbe probePaletteColour (juce::Component& component, juce::Colour ThemePalette::*role);

// The first direct child of this type, or nullptr.
template <typename Child>
Child* findChildOfType (const juce::Component& parent)
{
    for (auto* child : parent.getChildren())
        if (auto* found = dynamic_cast<Child*> (child))
            return found;
    return nullptr;
}

// Writes the image as PNG, for a person to look at when a probe fails.
bool writePng (const juce::Image& image, const juce::File& file);

// ---- Parameter writes and gestures ----

// Listens to every parameter of a processor and records what the editor does to them, from any thread.
class ParameterRecorder : private juce::AudioProcessorParameter::Listener
{
public:
    struct Write
    {
        juce::String id;
        float normalisedValue;
    };
    struct Gesture
    {
        juce::String id;
        bool starting;
    };

    explicit ParameterRecorder (juce::AudioProcessor& processor);
    ~ParameterRecorder() override;

    std::vector<Write> writes() const;
    std::vector<Write> writesTo (const juce::String& id) const;
    std::vector<Gesture> gestures() const;
    // Gestures begun minus ended, per id: 0 everywhere once every gesture is closed.
    int openGestures (const juce::String& id) const;
    void clear();

private:
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int parameterIndex, bool gestureIsStarting) override;
    juce::String idOf (int parameterIndex) const;

    juce::AudioProcessor& processor;
    mutable std::mutex lock;
    std::vector<Write> recordedWrites;
    std::vector<Gesture> recordedGestures;
};

// ---- A real window on a real display (Xvfb in the test runs) ----

// Whether a display server answers; window tests skip themselves without one.
bool hasDisplay();

// Whether this run has the 1024 x 600 screen of tests/ui/small_screen.sh; *OnSmallScreen* tests skip without.
bool onSmallScreenRunner();

// Why tests that need a window manager on the display (tests/ui/window_manager.sh runs them under one) cannot
// run here; empty when they can. Such tests are named *UnderWindowManager* and skip themselves with this reason.
juce::String whyNoWindowManager();

// A desktop window holding one component at its own size, shown and given time to appear on the display.
class TestWindow : public juce::DocumentWindow
{
public:
    TestWindow (const juce::String& title, juce::Component& content, bool resizable = false);
    ~TestWindow() override;

    void closeButtonPressed() override {}
};

// Why tests that press real keys and buttons through the X server cannot run here (no display, no xdotool);
// empty when they can. Such tests skip themselves with this reason.
juce::String whyNoXdotoolOnDisplay();

// Runs xdotool with these arguments and waits for it; returns its exit code (−1 when it could not start).
int runXdotool (const juce::StringArray& arguments, juce::String* output = nullptr);

// Moves the real pointer to a point of a shown component and clicks, through the X server.
void xdotoolClick (juce::Component& component, juce::Point<int> localPosition);

// Types keys through the X server into the window that has the focus ("q", "Escape", "ctrl+z").
void xdotoolKey (const juce::String& keys);

// Every note event a keyboard state passes on while it lives, in order ("+60" a note-on, "-60" a note-off).
struct NoteLog : juce::MidiKeyboardState::Listener
{
    explicit NoteLog (juce::MidiKeyboardState& observed) : state (observed) { state.addListener (this); }
    ~NoteLog() override { state.removeListener (this); }
    void handleNoteOn (juce::MidiKeyboardState*, int, int note, float) override { events.add ("+" + juce::String (note)); }
    void handleNoteOff (juce::MidiKeyboardState*, int, int note, float) override { events.add ("-" + juce::String (note)); }
    juce::MidiKeyboardState& state;
    juce::StringArray events;
};

// The notes a tap of each key through the X server sends into the keyboard state, as "+60 -60 +62 -62".
juce::String notesOfTaps (juce::MidiKeyboardState& state, const juce::StringArray& keys);

// What the X server shows in a rectangle of the screen (opaque ARGB), as the user sees it: the pixels the windows
// last put there, not a fresh paint. Empty without a display.
juce::Image screenPixels (juce::Rectangle<int> screenArea);
} // namespace kest::test
