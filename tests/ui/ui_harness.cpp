/*
 * Helpers for the UI tests. They pump the message loop until a condition holds or a timeout
 * passes, and drive a synthetic mouse that calls a root's child components directly. Other helpers
 * pass key presses up the parent chain, take and compare pixel snapshots, and record parameter
 * traffic. For real windows, they drive xdotool on a display. SyntheticMouse keeps the pressed
 * component, down position, down time, held buttons and click count between calls, so down must
 * come before dragTo and up. ParameterRecorder listens to every parameter from construction to
 * destruction and locks its logs, since writes may arrive on any thread.
 */
#include "tests/ui/ui_harness.h"

#include <cmath>

// The message loop step behind MessageManager::runDispatchLoopUntil, which this project's settings
// (no modal loops) compile out; JUCE defines it for every platform.
namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace kest::test
{
// The condition never holds, so this always pumps for the whole time.
void pumpMessages (int milliseconds)
{
    pumpUntil ([] { return false; }, milliseconds);
}

bool pumpUntil (const std::function<bool()>& condition, int timeoutMilliseconds)
{
    // A negative timeout is treated as zero.
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMilliseconds);
    while (! condition())
    {
        // At the deadline the condition is checked once more, so a change made by the last
        // dispatched message still counts.
        if (juce::Time::getMillisecondCounter() >= end)
            return condition();
        // With true, the call returns false when nothing is pending. The 1 ms sleep then keeps the
        // wait from spinning.
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }
    return true;
}

bool pumpUntilNoModalWindowAndItsAnswer (int timeoutMilliseconds)
{
    if (! pumpUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; },
                     timeoutMilliseconds))
        return false;
    // The message queue runs in order: a message posted now runs after every callback posted before it.
    auto done = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([done] { *done = true; });
    return pumpUntil ([done] { return *done; }, timeoutMilliseconds);
}

// ---- Mouse ----

juce::Component* SyntheticMouse::componentAt (juce::Point<float> position) const
{
    // The root need not be showing (most tests never put it on screen); below it the search is the framework's.
    for (int i = root.getNumChildComponents(); --i >= 0;)
    {
        // Children are searched from the last added, the topmost, down. If no child takes the
        // point, the root itself is the hit.
        auto* child = root.getChildComponent (i);
        if (auto* hit = child->getComponentAt (child->getLocalPoint (&root, position)))
            return hit;
    }
    return &root;
}

juce::MouseEvent SyntheticMouse::eventFor (juce::Component& component, juce::Point<float> position,
                                           juce::ModifierKeys modifiers, int clicks) const
{
    const auto local = component.getLocalPoint (&root, position);
    const auto localDown = component.getLocalPoint (&root, downPosition);
    // An event counts as a drag only while a button is held and the point is more than 2 pixels
    // from where it went down, measured in the component's coordinates.
    const bool dragged = heldButtons.isAnyMouseButtonDown() && localDown.getDistanceFrom (local) > 2.0f;
    // The event's component and original component are both the receiver. Positions are converted
    // from root to local coordinates.
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), local, modifiers,
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &component, &component, juce::Time::getCurrentTime(),
                             localDown, downTime, clicks, dragged);
}

void SyntheticMouse::move (juce::Point<float> position)
{
    auto* hit = componentAt (position);
    // Exit and enter are sent only when the component under the pointer changes. A previous target
    // that no longer yields a component gets no exit.
    if (hit != target.getComponent())
    {
        if (auto* previous = target.getComponent())
            previous->mouseExit (eventFor (*previous, position, {}, 0));
        target = hit;
        hit->mouseEnter (eventFor (*hit, position, {}, 0));
    }
    hit->mouseMove (eventFor (*hit, position, {}, 0));
}

void SyntheticMouse::down (juce::Point<float> position, juce::ModifierKeys buttons)
{
    // The pressed component keeps receiving drag and up even after the pointer leaves it, as with
    // a real mouse press.
    target = componentAt (position);
    downPosition = position;
    downTime = juce::Time::getCurrentTime();
    heldButtons = buttons;
    target->mouseDown (eventFor (*target, position, buttons, clickCount));
}

void SyntheticMouse::dragTo (juce::Point<float> position)
{
    if (auto* pressed = target.getComponent())
        pressed->mouseDrag (eventFor (*pressed, position, heldButtons, clickCount));
}

void SyntheticMouse::up (juce::Point<float> position)
{
    if (auto* pressed = target.getComponent())
        pressed->mouseUp (eventFor (*pressed, position, heldButtons, clickCount));
    // Held buttons are cleared, so later moves are not reported as drags.
    heldButtons = {};
}

void SyntheticMouse::click (juce::Point<float> position, juce::ModifierKeys buttons)
{
    down (position, buttons);
    up (position);
}

void SyntheticMouse::doubleClick (juce::Point<float> position)
{
    // The first click goes out with the current count, which the end of this method resets to 1.
    // The second down and up carry 2, and then the double-click itself follows.
    click (position);
    clickCount = 2;
    down (position);
    up (position);
    if (auto* pressed = target.getComponent())
        pressed->mouseDoubleClick (eventFor (*pressed, position, juce::ModifierKeys::leftButtonModifier, 2));
    clickCount = 1;
}

void SyntheticMouse::drag (juce::Point<float> from, juce::Point<float> to, int steps)
{
    down (from);
    for (int i = 1; i <= steps; ++i)
        dragTo (from + (to - from) * ((float) i / (float) juce::jmax (1, steps)));
    up (to);
}

void SyntheticMouse::wheel (juce::Point<float> position, float deltaY)
{
    auto* hit = componentAt (position);
    juce::MouseWheelDetails details {};
    details.deltaY = deltaY;
    // The wheel goes straight to the component under the point, with no enter or exit.
    hit->mouseWheelMove (eventFor (*hit, position, {}, 0), details);
}

// ---- Keys ----

bool pressKey (juce::Component& component, int keyCode, juce::juce_wchar textCharacter, juce::ModifierKeys modifiers)
{
    const juce::KeyPress key (keyCode, modifiers, textCharacter);
    // The key starts at the component and goes up through its parents until one handles it. The
    // result says whether any did.
    for (auto* c = &component; c != nullptr; c = c->getParentComponent())
        if (c->keyPressed (key))
            return true;
    return false;
}

void typeText (juce::Component& component, const juce::String& text)
{
    // Each character is sent as both key code and text character, with no modifiers.
    for (auto character : text)
        pressKey (component, (int) character, character);
}

// ---- Pixels ----

juce::Image snapshot (juce::Component& component, float scale)
{
    return component.createComponentSnapshot (component.getLocalBounds(), true, scale);
}

juce::Image paintImage (int width, int height, const std::function<void (juce::Graphics&)>& paint)
{
    // The image starts cleared, so any pixel the paint function does not touch stays fully
    // transparent.
    juce::Image image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    paint (g);
    return image;
}

int colourDistance (juce::Colour a, juce::Colour b)
{
    // This is the largest difference over the four channels. For example, (10,20,30,255) against
    // (12,25,30,255) gives 5.
    return juce::jmax (std::abs ((int) a.getRed() - (int) b.getRed()), std::abs ((int) a.getGreen() - (int) b.getGreen()),
                       std::abs ((int) a.getBlue() - (int) b.getBlue()), std::abs ((int) a.getAlpha() - (int) b.getAlpha()));
}

int countPixels (const juce::Image& image, juce::Rectangle<int> area, const std::function<bool (juce::Colour)>& test)
{
    // Only the part of the area inside the image is counted.
    const auto clipped = area.getIntersection (image.getBounds());
    int count = 0;
    for (int y = clipped.getY(); y < clipped.getBottom(); ++y)
        for (int x = clipped.getX(); x < clipped.getRight(); ++x)
            count += test (image.getPixelAt (x, y)) ? 1 : 0;
    return count;
}

bool areaDiffersFrom (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    return countPixels (image, area, [&] (juce::Colour c) { return colourDistance (c, colour) > tolerance; }) > 0;
}

ImageDifference compareImages (const juce::Image& a, const juce::Image& b, int tolerance)
{
    jassert (a.getBounds() == b.getBounds());
    ImageDifference difference;
    for (int y = 0; y < juce::jmin (a.getHeight(), b.getHeight()); ++y)
        for (int x = 0; x < juce::jmin (a.getWidth(), b.getWidth()); ++x)
            if (colourDistance (a.getPixelAt (x, y), b.getPixelAt (x, y)) > tolerance)
            {
                const juce::Rectangle<int> pixel (x, y, 1, 1);
                // The first differing pixel sets the bounds, so an empty default rectangle never
                // joins the union.
                difference.bounds = difference.count++ == 0 ? pixel : difference.bounds.getUnion (pixel);
            }
    return difference;
}

ColourProbe probeColour (juce::Component& component, const std::function<void (juce::Colour)>& apply)
{
    ColourProbe probe;
    // The component is snapshotted once drawn with red and once with blue. The differing pixels
    // are the ones that colour reaches.
    apply (juce::Colour (0xffff0000));
    probe.first = snapshot (component);
    apply (juce::Colour (0xff0000ff));
    probe.second = snapshot (component);
    probe.difference = compareImages (probe.first, probe.second);
    return probe;
}

ColourProbe probePaletteColour (juce::Component& component, juce::Colour ThemePalette::*role)
{
    // The palette the component draws in, changed for the probe only.
    auto& palette = const_cast<ThemePalette&> (ThemePalette::of (component));
    const auto kept = palette.*role;
    auto probe = probeColour (component, [&] (juce::Colour c) { palette.*role = c; });
    palette.*role = kept;
    return probe;
}

bool writePng (const juce::Image& image, const juce::File& file)
{
    // The file is deleted first because FileOutputStream writes after any existing content.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    return out.openedOk() && png.writeImageToStream (image, out);
}

// ---- Parameters ----

ParameterRecorder::ParameterRecorder (juce::AudioProcessor& processorToWatch) : processor (processorToWatch)
{
    // The destructor removes the same listeners, so the recorder must not outlive the processor.
    for (auto* parameter : processor.getParameters())
        parameter->addListener (this);
}

ParameterRecorder::~ParameterRecorder()
{
    for (auto* parameter : processor.getParameters())
        parameter->removeListener (this);
}

juce::String ParameterRecorder::idOf (int parameterIndex) const
{
    // A parameter with an id is named by that id; any other parameter is named by its index as
    // text.
    if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (processor.getParameters()[parameterIndex]))
        return withId->paramID;
    return juce::String (parameterIndex);
}

void ParameterRecorder::parameterValueChanged (int parameterIndex, float newValue)
{
    // The id is looked up before taking the lock, which guards only the logs that callbacks on any
    // thread may append to.
    const auto id = idOf (parameterIndex);
    const std::lock_guard<std::mutex> guard (lock);
    recordedWrites.push_back ({ id, newValue });
}

void ParameterRecorder::parameterGestureChanged (int parameterIndex, bool gestureIsStarting)
{
    const auto id = idOf (parameterIndex);
    const std::lock_guard<std::mutex> guard (lock);
    recordedGestures.push_back ({ id, gestureIsStarting });
}

std::vector<ParameterRecorder::Write> ParameterRecorder::writes() const
{
    const std::lock_guard<std::mutex> guard (lock);
    // A copy is returned under the lock, so callers can read it while other threads keep
    // recording.
    return recordedWrites;
}

std::vector<ParameterRecorder::Write> ParameterRecorder::writesTo (const juce::String& id) const
{
    std::vector<Write> result;
    for (const auto& write : writes())
        if (write.id == id)
            result.push_back (write);
    return result;
}

std::vector<ParameterRecorder::Gesture> ParameterRecorder::gestures() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return recordedGestures;
}

int ParameterRecorder::openGestures (const juce::String& id) const
{
    int open = 0;
    for (const auto& gesture : gestures())
        if (gesture.id == id)
            open += gesture.starting ? 1 : -1;
    return open;
}

void ParameterRecorder::clear()
{
    const std::lock_guard<std::mutex> guard (lock);
    recordedWrites.clear();
    recordedGestures.clear();
}

// ---- Window ----

bool hasDisplay()
{
    // Without a primary display there is nothing to show a window on.
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

bool onSmallScreenRunner()
{
    return juce::SystemStats::getEnvironmentVariable ("KEST_SMALL_SCREEN", {}) == "1";
}

juce::String whyNoWindowManager()
{
    // Only the value "1" counts as running under a window manager.
    if (juce::SystemStats::getEnvironmentVariable ("KEST_WINDOW_MANAGER", {}) != "1")
        return "needs a window manager: run it through tests/ui/window_manager.sh";
    return whyNoXdotoolOnDisplay();
}

TestWindow::TestWindow (const juce::String& title, juce::Component& content, bool resizable)
    : juce::DocumentWindow (title, juce::Colours::black, 0)
{
    setUsingNativeTitleBar (true);
    // The window shows the caller's component without owning it. The destructor detaches it before
    // the window goes away.
    setContentNonOwned (&content, true);
    setResizable (resizable, false);
    setTopLeftPosition (40, 40);
    setVisible (true);
    toFront (true);
    // The window manager-less Xvfb maps at once; give the server the round trips to expose and focus it.
    pumpUntil ([this] { return isShowing() && getPeer() != nullptr; });
    pumpMessages (150);
}

TestWindow::~TestWindow()
{
    clearContentComponent();
}

juce::String whyNoXdotoolOnDisplay()
{
    if (! hasDisplay())
        return "no display";
    // Any exit status other than 0 from "xdotool version" means the tool is unusable.
    if (runXdotool ({ "version" }) != 0)
        return "xdotool missing (tools/setup.sh installs it)";
    return {};
}

int runXdotool (const juce::StringArray& arguments, juce::String* output)
{
    juce::ChildProcess process;
    juce::StringArray command ("xdotool");
    command.addArray (arguments);
    // A process that cannot start gives -1. The output is read before waiting, with up to 5
    // seconds for the process to finish.
    if (! process.start (command))
        return -1;
    const auto text = process.readAllProcessOutput();
    process.waitForProcessToFinish (5000);
    if (output != nullptr)
        *output = text;
    return (int) process.getExitCode();
}

void xdotoolClick (juce::Component& component, juce::Point<int> localPosition)
{
    const auto scale = juce::Desktop::getInstance().getGlobalScaleFactor();
    // The global scale factor turns the component's logical position into the screen pixels
    // xdotool works in.
    const auto screen = (component.localPointToGlobal (localPosition).toFloat() * scale).roundToInt();
    // A synchronous move waits for the pointer to move, so it must never start where the pointer already is.
    runXdotool ({ "mousemove", juce::String (screen.x + 1), juce::String (screen.y) });
    runXdotool ({ "mousemove", "--sync", juce::String (screen.x), juce::String (screen.y) });
    pumpMessages (50);
    runXdotool ({ "click", "1" });
    pumpMessages (100);
}

juce::String notesOfTaps (juce::MidiKeyboardState& state, const juce::StringArray& keys)
{
    NoteLog log (state);
    for (const auto& key : keys)
    {
        runXdotool ({ "keydown", key });
        pumpMessages (30);
        runXdotool ({ "keyup", key });
        pumpMessages (60);
    }
    // Each tapped key should log two events, so this waits for twice the key count or 2 seconds,
    // whichever comes first.
    pumpUntil ([&] { return log.events.size() >= 2 * keys.size(); }, 2000);
    return log.events.joinIntoString (" ");
}

void xdotoolKey (const juce::String& keys)
{
    // --clearmodifiers keeps any held modifier keys from changing the keys sent.
    runXdotool ({ "key", "--clearmodifiers", keys });
    pumpMessages (100);
}
} // namespace kest::test
