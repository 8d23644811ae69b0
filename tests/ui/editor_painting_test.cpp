#include "tests/ui/editor_rig.h"

#include "editor/geometry.h"
#include "tools/message_pump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <typeinfo>
#include <vector>

// What the editor draws itself around its children: the section captions of the view shown, the frames over
// them, and the flash after a change of view.
namespace kest::test
{
namespace
{
struct EditorPaintingTest : ::testing::Test, EditorRig
{
    // The over layer alone, on a transparent image of the editor's size.
    juce::Image overLayer()
    {
        return paintImage (editor->getWidth(), editor->getHeight(), [this] (juce::Graphics& g) { editor->paintOverChildren (g); });
    }

    // Where the caption colour paints, below the top bar; with `editorOnly`, only what the editor paints itself
    // (outside its visible children: the section panels have captions of their own).
    ImageDifference mutedTextBelowTopBar (bool editorOnly = false)
    {
        juce::RectangleList<int> children;
        if (editorOnly)
            for (auto* child : editor->getChildren())
                if (child->isVisible())
                    children.add (editor->getLocalArea (child, child->getLocalBounds()));
        const auto probe = probePaletteColour (*editor, &ThemePalette::mutedText);
        const auto below = editor->scaleCanvasRect ({ 0, 56, 4000, 4000 });
        ImageDifference inArea;
        for (int y = below.getY(); y < juce::jmin (below.getBottom(), probe.first.getHeight()); ++y)
            for (int x = 0; x < probe.first.getWidth(); ++x)
                if (colourDistance (probe.first.getPixelAt (x, y), probe.second.getPixelAt (x, y)) > 0
                    && ! children.containsPoint ({ x, y }))
                {
                    ++inArea.count;
                    inArea.bounds = inArea.bounds.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1)
                                                            : inArea.bounds.getUnion ({ x, y, 1, 1 });
                }
        return inArea;
    }
};
} // namespace

TEST_F (EditorPaintingTest, CaptionsFollowTheViewShown)
{
    tick();
    const auto full = mutedTextBelowTopBar();
    const auto oscillatorOne = editor->scaleCanvasRect (editor->getOscillatorModuleBounds (0));
    EXPECT_GT (full.count, 0);
    EXPECT_TRUE (full.bounds.intersects (oscillatorOne));

    editor->setCompactMode (true);
    editor->setCompactTab (0);
    tick (12);
    EXPECT_GT (mutedTextBelowTopBar().count, 0) << "compact SYNTH tab";

    editor->setCompactTab (1);
    tick (12);
    EXPECT_EQ (mutedTextBelowTopBar (true).count, 0) << "compact MOD + ARP tab: no oscillator, filter or amp captions";
}

TEST_F (EditorPaintingTest, FramesOutlineTheShownPreviewsInTheirOwnColours)
{
    tick (12);
    const auto image = overLayer();
    auto& preview = *controls().waveformPreviews[2];
    const auto frame = editor->scaleCanvasRect (preview.getBounds());
    // The accent line runs 1.6 units inside the preview's edge; its colour is the oscillator's own.
    const auto accent = image.getPixelAt (frame.getX() + 2, frame.getCentreY());
    EXPECT_GT (accent.getAlpha(), 0);
    EXPECT_GT (accent.getRed(), accent.getBlue()) << "oscillator 3 frames in amber";
    EXPECT_EQ (image.getPixelAt (frame.getCentreX(), frame.getCentreY()).getAlpha(), 0) << "the inside stays clear";

    editor->setCompactMode (true);
    editor->setCompactTab (1);
    tick (12);
    EXPECT_FALSE (preview.isVisible());
    const auto hidden = overLayer();
    // Other sections' frames show on this tab; none in the hidden preview's own colour.
    EXPECT_EQ (countPixels (hidden, hidden.getBounds(), [accent] (juce::Colour c) { return c == accent; }), 0);
}

TEST_F (EditorPaintingTest, TheFlashVeilsTheCanvasUntilItHasFaded)
{
    editor->setCompactMode (true);
    const auto centre = editor->getLocalBounds().getCentre();
    EXPECT_GT (overLayer().getPixelAt (centre.x, centre.y).getAlpha(), 0);
    tick (10);
    EXPECT_EQ (editor->getFlashAlpha(), 0.0f);
    EXPECT_EQ (overLayer().getPixelAt (centre.x, centre.y).getAlpha(), 0);
}

// The over layer keeps off the open library, and only off it: around the library the frames and captions stay,
// so a part of the editor repainted while the library is open (knobs moving under a preset load) keeps them too.
TEST_F (EditorPaintingTest, AnOpenLibraryOverlayIsKeptClearOfFramesAndFlashWhichGoOnAroundIt)
{
    editor->togglePresetLibrary();
    ASSERT_TRUE (editor->isPresetLibraryShowing());
    editor->setCompactMode (true);
    ASSERT_GT (editor->getFlashAlpha(), 0.0f);
    const auto* library = findChildOfType<KestPresetLibraryPanel> (*editor);
    ASSERT_NE (library, nullptr);
    const auto image = overLayer();
    const auto drawn = [] (juce::Colour c) { return c.getAlpha() > 0; };
    EXPECT_EQ (countPixels (image, library->getBoundsInParent(), drawn), 0);
    EXPECT_GT (countPixels (image, image.getBounds(), drawn), 0);
}

// The amp captions of the full view, the library open or not: the same pixels, and each caption inside its own
// cell with clear space at every border between two cells ("SUSTAIN" and "RELEASE" once ran together).
TEST_F (EditorPaintingTest, AmpCaptionsStayApartAndStayWhileTheLibraryIsOpen)
{
    auto& c = controls();
    const juce::Slider* knobs[] { &c.ampAttackKnob, &c.ampDecayKnob, &c.ampSustainKnob, &c.ampReleaseKnob, &c.ampVelocityKnob };
    const auto first = knobs[0]->getBoundsInParent(), last = knobs[4]->getBoundsInParent();
    // The caption strip: the 12 canvas units above the amp row, in editor pixels.
    const int stripHeight = juce::roundToInt (12.0f * editor->getContentScale());
    const juce::Rectangle<int> strip (first.getX() - 4, first.getY() - stripHeight - 2, last.getRight() - first.getX() + 8, stripHeight + 2);

    const auto captionInk = [&]
    {
        const auto probe = probePaletteColour (*editor, &ThemePalette::mutedText);
        std::vector<juce::Point<int>> ink;
        for (int y = strip.getY(); y < strip.getBottom(); ++y)
            for (int x = strip.getX(); x < strip.getRight(); ++x)
                if (colourDistance (probe.first.getPixelAt (x, y), probe.second.getPixelAt (x, y)) > 0)
                    ink.push_back ({ x, y });
        return ink;
    };
    const auto closed = captionInk();
    ASSERT_GT (closed.size(), 100u);
    for (int k = 0; k < 4; ++k)
    {
        // Knobs are centred in their cells, so a border lies halfway between two knob centres.
        const int border = (knobs[k]->getBoundsInParent().getCentreX() + knobs[k + 1]->getBoundsInParent().getCentreX()) / 2;
        const auto atBorder = std::count_if (closed.begin(), closed.end(), [border] (auto p) { return std::abs (p.x - border) <= 1; });
        EXPECT_EQ (atBorder, 0) << "caption ink at the border after caption " << k + 1;
    }

    editor->togglePresetLibrary();
    ASSERT_TRUE (editor->isPresetLibraryShowing());
    EXPECT_EQ (captionInk(), closed);
}

// In the compact MOD + ARP view the envelope header is taller: its "ENV 1" ... "ENV 4" still read on one line.
TEST_F (EditorPaintingTest, EnvelopeButtonCaptionsKeepToOneLineInEveryView)
{
    auto* envelope = findChildOfType<KestEnvelopePanel> (*editor);
    ASSERT_NE (envelope, nullptr);
    for (const bool compact : { false, true })
    {
        editor->setCompactMode (compact);
        editor->setCompactTab (1);
        tick (12);
        for (int i = 1; i < 4; ++i)
        {
            auto& button = envelope->getEnvelopeButton (i);
            SCOPED_TRACE ((compact ? "compact, ENV " : "full, ENV ") + std::to_string (i + 1));
            ASSERT_GT (button.getHeight(), 0);
            const auto probe = probeColour (button, [&] (juce::Colour colour) { button.setColour (juce::TextButton::textColourOffId, colour); });
            ASSERT_GT (probe.difference.count, 0);
            // One line of text is never taller than two thirds of the button: two lines are.
            EXPECT_LE (probe.difference.bounds.getHeight(), button.getHeight() * 2 / 3);
            // The whole caption is drawn, none of it cut to an ellipsis: its ink spans most of the text.
            EXPECT_GE (probe.difference.bounds.getWidth(), button.getWidth() / 2);
        }
    }
}

// The editor's background is drawn once and copied behind whatever repaints over it: a part repainted alone
// shows exactly what painting the whole editor shows there, at any pixel density, and still does after the theme,
// the size or the view changed.
TEST_F (EditorPaintingTest, APartRepaintedAloneShowsWhatTheWholeEditorShowsThere)
{
    auto* envelope = findChildOfType<KestEnvelopePanel> (*editor);
    auto* lfo = findChildOfType<KestLfoPanel> (*editor);
    ASSERT_TRUE (envelope != nullptr && lfo != nullptr);
    // A narrow strip down the middle of a graph, as a playhead or a running phase repaints it.
    const auto stripOf = [this] (juce::Component& panel, juce::Rectangle<float> graph)
    {
        return editor->getLocalArea (&panel, graph.withX (graph.getCentreX()).withWidth (9.0f).getSmallestIntegerContainer());
    };
    // The envelope panel with the background around it, a strip across the title and the top bar, the moving
    // parts' strips inside the graphs and the inside of the scope, as they repaint while a note plays.
    // A part that cuts through a scaled panel is clipped between pixels there, so each of the panel's layers is
    // smoothed along the cut and the few levels add up: its outermost pixels are left out.
    struct Part
    {
        juce::Rectangle<int> area;
        bool cutsThroughPanel;
    };
    const auto parts = [&]
    {
        auto& monitor = editor->getOutputMonitor();
        return std::vector<Part> { { envelope->getBoundsInParent().expanded (12), false },
                                   { { 0, 0, editor->getWidth(), 40 }, false },
                                   { stripOf (*envelope, envelope->getGraphBounds()), true },
                                   { stripOf (*lfo, lfo->getGraphBounds()), true },
                                   { editor->getLocalArea (&monitor, monitor.getLocalBounds().reduced (3)), true } };
    };
    // What painting `area` leaves in `part`.
    const auto paintAt = [this] (float scale, juce::Rectangle<int> area, juce::Rectangle<int> part)
    {
        juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) editor->getWidth() * scale),
                           juce::roundToInt ((float) editor->getHeight() * scale), true);
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        g.reduceClipRegion (area);
        editor->paintEntireComponent (g, true);
        return image.getClippedImage ((part.toFloat() * scale).getSmallestIntegerContainer().getIntersection (image.getBounds()));
    };
    struct Step
    {
        const char* name;
        std::function<void()> change;
    };
    const Step steps[] {
        { "as opened", [] {} },
        { "another theme", [this] { editor->applyTheme (2, false); } },
        { "a smaller window", [this] { editor->setSize (editor->getWidth() * 3 / 4, editor->getHeight() * 3 / 4); } },
        { "the compact view", [this] { editor->setCompactMode (true); } },
    };
    for (const float scale : { 1.0f, 2.0f })
        for (const auto& step : steps)
        {
            SCOPED_TRACE (juce::String (step.name) + " at pixel scale " + juce::String (scale));
            step.change();
            for (const auto& [part, cutsThroughPanel] : parts())
            {
                // The part first: it finds whatever the last paint left behind.
                auto alone = paintAt (scale, part, part);
                auto whole = paintAt (scale, editor->getLocalBounds(), part);
                if (cutsThroughPanel)
                {
                    const auto inside = alone.getBounds().reduced (juce::roundToInt (scale));
                    alone = alone.getClippedImage (inside);
                    whole = whole.getClippedImage (inside);
                }
                // Along the part's own edge a scaled child's clip is smoothed, a level or two off: no more.
                const auto difference = compareImages (alone, whole, 3);
                EXPECT_EQ (difference.count, 0) << part.toString() << " differs within " << difference.bounds.toString();
            }
        }
}

// The real editor scaled in its window: the overlay as displayed decides what is inside it, and the name button
// that opened it closes it.
TEST (EditorPaintingOnDisplay, OnAScaledEditorPressesJustOutsideTheOverlayCloseItAndPressesInsideKeepIt)
{
    if (! hasDisplay() || runXdotool ({ "version" }) != 0)
        GTEST_SKIP() << "needs a display and xdotool";
    EditorRig open;
    auto& editor = *open.editor;
    editor.setSize (1000, 600);
    ASSERT_NE (editor.getContentScale(), 1.0f);
    TestWindow window ("Kest overlay", editor, true);
    pumpMessages (200);

    editor.togglePresetLibrary();
    pumpMessages (100);
    ASSERT_TRUE (editor.isPresetLibraryShowing());
    juce::Component* panel = nullptr;
    juce::TextButton* nameButton = nullptr;
    for (auto* child : editor.getChildren())
    {
        if (dynamic_cast<KestPresetLibraryPanel*> (child) != nullptr)
            panel = child;
        if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == editor.getDisplayedPresetName())
            nameButton = button;
    }
    ASSERT_NE (panel, nullptr);
    ASSERT_NE (nameButton, nullptr);
    const auto shown = panel->getBoundsInParent(); // editor pixels, through the canvas transform

    xdotoolClick (editor, { shown.getRight() - 3, shown.getBottom() - 3 });
    EXPECT_TRUE (editor.isPresetLibraryShowing()) << "a press just inside the displayed panel";
    xdotoolClick (editor, { shown.getRight() + 3, shown.getBottom() - 3 });
    EXPECT_FALSE (editor.isPresetLibraryShowing()) << "a press just outside it";

    // Each press at a new point: the pointer move waits until the pointer has moved.
    xdotoolClick (*nameButton, nameButton->getLocalBounds().getCentre());
    EXPECT_TRUE (editor.isPresetLibraryShowing());
    xdotoolClick (*nameButton, nameButton->getLocalBounds().getCentre() + juce::Point<int> (4, 0));
    EXPECT_FALSE (editor.isPresetLibraryShowing()) << "the name button closes what it opened";
}

TEST (SectionFrame, TheAccentsOwnAlphaIsReplacedNotMultiplied)
{
    loadThemePalette (0);
    const auto frameIn = [] (juce::Colour accent)
    {
        return paintImage (60, 40, [&] (juce::Graphics& g)
                           { KestV2AudioProcessorEditor::drawSectionFrame (g, ThemePalette::unowned(), 1.3f, { 5.0f, 5.0f, 50.0f, 30.0f }, accent); });
    };
    const auto opaque = frameIn (juce::Colour (0xffff0000));
    EXPECT_EQ (compareImages (opaque, frameIn (juce::Colour (0x40ff0000))).count, 0);
    EXPECT_GT (compareImages (opaque, frameIn (juce::Colour (0xff0000ff))).count, 0);
    EXPECT_EQ (opaque.getPixelAt (30, 20).getAlpha(), 0) << "only the outline is drawn";
}
} // namespace kest::test

namespace kest::test
{
namespace
{
// Where one component painted: the clip it was handed, in editor pixels, and for the editor itself whether that
// clip reached anywhere it must stay clear of.
struct PaintRecord
{
    juce::Component* component;
    juce::Rectangle<int> area;
    bool reachedQuietArea;
};

// Paints its component as usual and writes down where, and which areas it asked to have repainted.
struct PaintRecorder : juce::CachedComponentImage
{
    PaintRecorder (juce::Component& c, const juce::Component& e, std::vector<PaintRecord>& l, std::vector<PaintRecord>& r,
                   const juce::RectangleList<int>& q)
        : owner (c), editor (e), log (l), requests (r), quiet (q)
    {
    }
    void paint (juce::Graphics& g) override
    {
        bool reached = false;
        if (&owner == &editor)
            for (const auto& r : quiet)
                reached = reached || g.clipRegionIntersects (r);
        log.push_back ({ &owner, editor.getLocalArea (&owner, g.getClipBounds()), reached });
        owner.paintEntireComponent (g, false);
    }
    bool invalidateAll() override { return invalidate (owner.getLocalBounds()); }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        requests.push_back ({ &owner, editor.getLocalArea (&owner, area), false });
        return true;
    }
    void releaseResources() override {}

    juce::Component& owner;
    const juce::Component& editor;
    std::vector<PaintRecord>& log;
    std::vector<PaintRecord>& requests;
    const juce::RectangleList<int>& quiet;
};

// The editor open in a window with every component's paints recorded; `moving` names the areas (editor pixels)
// that may paint, everything else is quiet.
struct RecordedEditor
{
    EditorRig open;
    TestWindow window { "Kest V2 quiet", *open.editor, true };
    std::vector<PaintRecord> log, requests;
    juce::RectangleList<int> moving, quiet;
    std::vector<juce::Component*> recorded;

    RecordedEditor()
    {
        record (*open.editor);
    }
    ~RecordedEditor()
    {
        for (auto* c : recorded)
            c->setCachedComponentImage (nullptr);
    }
    void record (juce::Component& c)
    {
        if (c.getCachedComponentImage() == nullptr)
        {
            c.setCachedComponentImage (new PaintRecorder (c, *open.editor, log, requests, quiet));
            recorded.push_back (&c);
        }
        for (auto* child : c.getChildren())
            record (*child);
    }
    void allow (juce::Component& c, juce::Rectangle<float> local)
    {
        // A pixel of leeway: a scaled component's edges fall between pixels.
        moving.add (open.editor->getLocalArea (&c, local.getSmallestIntegerContainer()).expanded (1));
        quiet = juce::RectangleList<int> (open.editor->getLocalBounds());
        quiet.subtract (moving);
    }
    // What painted where it should not, one line each; a blinking caret is no fault.
    juce::StringArray strayPaints() const
    {
        juce::StringArray stray;
        for (const auto& r : log)
        {
            if (dynamic_cast<juce::CaretComponent*> (r.component) != nullptr)
                continue;
            const bool inside = r.component == open.editor.get() ? ! r.reachedQuietArea : moving.containsRectangle (r.area);
            if (! inside)
                stray.addIfNotAlreadyThere (juce::String (typeid (*r.component).name()) + " " + r.component->getName() + " at "
                                            + r.area.toString());
        }
        return stray;
    }
};


// Opens the editor and waits until it has settled: its first paint has come, it fits its screen, and half a
// second has passed without a paint.
::testing::AssertionResult settles (RecordedEditor& shown)
{
    auto& editor = *shown.open.editor;
    if (! pumpUntil ([&] { return editor.isShowing(); }))
        return ::testing::AssertionFailure() << "the editor never showed";
    // On a loaded machine the window's first paint and the server's exposures can arrive seconds after it shows.
    if (! pumpUntil ([&] { return ! shown.log.empty(); }, 15000))
        return ::testing::AssertionFailure() << "the editor never painted";
    // An editor opened taller than its screen shrinks to fit once it has been up a dozen ticks, which on a loaded
    // machine can come after half a second without a paint.
    const auto fitsItsDisplay = [&]
    {
        const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (editor.getScreenBounds());
        if (display == nullptr)
            return true;
        const auto fitted = fitToDisplayArea (editor.getBounds(), display->userArea);
        return fitted.getWidth() >= editor.getWidth() && fitted.getHeight() >= editor.getHeight();
    };
    if (! pumpUntil (fitsItsDisplay, 15000))
        return ::testing::AssertionFailure() << "the editor never fitted its screen";
    const auto quiet = [&]
    {
        shown.log.clear();
        pumpMessages (500);
        return shown.log.empty();
    };
    if (! pumpUntil (quiet, 15000))
        return ::testing::AssertionFailure() << "the editor kept painting with nothing playing";
    return ::testing::AssertionSuccess();
}
} // namespace

// An editor at rest costs nothing: once it has settled nothing repaints, and while a note plays only what moves
// with it repaints, each part its own small area.
TEST (EditorPaintingOnDisplay, AtRestNothingPaintsAndAPlayedNoteRepaintsOnlyWhatMoves)
{
    if (! hasDisplay())
        GTEST_SKIP() << "no display";
    RecordedEditor shown;
    auto& editor = *shown.open.editor;
    auto& rig = shown.open.rig;
    ASSERT_TRUE (settles (shown));

    shown.log.clear();
    pumpMessages (2000);
    EXPECT_EQ (shown.strayPaints().joinIntoString ("; "), "") << "nothing plays: nothing paints";
    EXPECT_TRUE (shown.log.empty()) << shown.log.size() << " paints";

    // Audio running, no note played: the default patch's first LFO runs free, so its running phase moves across
    // the graph shown, and the scope's load readouts follow the audio thread's work; nothing else moves. The
    // audio is rendered between the editor's ticks as a host's audio thread would.
    auto* envelope = findChildOfType<KestEnvelopePanel> (editor);
    auto* lfo = findChildOfType<KestLfoPanel> (editor);
    auto* effects = findChildOfType<KestEffectsPanel> (editor);
    ASSERT_TRUE (envelope != nullptr && lfo != nullptr && effects != nullptr);
    shown.allow (*lfo, lfo->getGraphBounds().expanded (6.0f));
    shown.allow (editor.getOutputMonitor(), editor.getOutputMonitor().readoutArea().expanded (1.0f));
    rig.prepare (48000.0, 480);
    const auto play = [&] (int milliseconds)
    {
        for (int t = 0; t < milliseconds; t += 10)
        {
            rig.block ({});
            pumpMessages (10);
        }
    };
    play (500);
    shown.log.clear();
    play (1000);
    EXPECT_EQ (shown.strayPaints().joinIntoString ("; "), "") << "audio runs, no note: only the LFO's phase moves";
    EXPECT_GT (std::count_if (shown.log.begin(), shown.log.end(), [lfo] (const PaintRecord& r) { return r.component == lfo; }), 5)
        << "the running phase moves";

    // One held note.
    // The scope's trace and readouts lie inside its rim; the rim and the section's frame around it stay.
    shown.allow (editor.getOutputMonitor(), editor.getOutputMonitor().getLocalBounds().reduced (3).toFloat());
    shown.allow (*envelope, envelope->getGraphBounds().expanded (2.0f));
    shown.allow (*effects, effects->getMeterArea().expanded (1.0f));
    auto& controls = shown.open.controls();
    for (auto* knob : { &controls.ampAttackKnob, &controls.ampDecayKnob, &controls.ampSustainKnob, &controls.ampReleaseKnob })
        shown.allow (*knob, knob->getLocalBounds().toFloat());

    rig.block (ProcessorRig::noteOn (60));
    play (500);
    shown.log.clear();
    shown.requests.clear();
    const double playStart = juce::Time::getMillisecondCounterHiRes();
    play (2000);
    const double playedSeconds = (juce::Time::getMillisecondCounterHiRes() - playStart) / 1000.0;
    EXPECT_EQ (shown.strayPaints().joinIntoString ("; "), "");
    const auto painted = [&] (const juce::Component& c)
    {
        return std::count_if (shown.log.begin(), shown.log.end(), [&c] (const PaintRecord& r) { return r.component == &c; });
    };
    EXPECT_GT (painted (editor.getOutputMonitor()), 20) << "the scope follows the note";
    // 30 frames a second look smooth on a display this small; twice as many cost twice the painting.
    EXPECT_LE ((double) painted (editor.getOutputMonitor()), playedSeconds * 30.0 + 3.0)
        << "the scope repaints at most 30 times a second, over " << playedSeconds << " s";
    // The envelope's playhead asks for a strip around itself, never the whole graph.
    const float graphWidth = (float) editor.getLocalArea (envelope, envelope->getGraphBounds().getSmallestIntegerContainer()).getWidth();
    for (const auto& r : shown.requests)
        if (r.component == envelope)
            EXPECT_LT ((float) r.area.getWidth(), graphWidth / 4.0f) << r.area.toString();
}

// An editor at rest wakes its thread for its own ticks and little else, and its ticks slow once nothing has
// moved for a while. The window's frame timer sleeps while nothing waits to be drawn: left running, it alone woke
// the thread 60 to 100 times a second, in every instance; the framework's tooltip window polled the mouse 18 times
// a second more.
TEST (EditorPaintingOnDisplay, AtRestTheEditorWakesItsThreadLittleMoreThanItsTicks)
{
    if (! hasDisplay())
        GTEST_SKIP() << "no display";
    RecordedEditor shown;
    ASSERT_TRUE (settles (shown));
    ASSERT_TRUE (pumpUntil ([&] { return shown.open.editor->getTimerInterval() == EditorTick::restPeriodMs; }, 5000))
        << "the tick never slowed";
    constexpr int spanMs = 2000;
    const int wakeUps = runMessagesAsleepBetween (spanMs);
    EXPECT_TRUE (shown.log.empty()) << shown.log.size() << " paints";
    // Besides the ticks, the parameter tree's flush wakes it a few times a second (about 28 in all); ticks at
    // the full rate alone would come to 60.
    const int ticks = spanMs / EditorTick::restPeriodMs;
    EXPECT_LT (wakeUps, ticks * 2) << ticks << " ticks";
}

// At rest the tick slows. What the engine alone starts, a note from a controller, still shows on its first frame
// within the slower period, and moves at the full rate from then on; a key or a press on the editor brings the
// full rate back at once.
TEST (EditorPaintingOnDisplay, AtRestTheTickSlowsAndWhatStartsShowsWithinItsPeriod)
{
    if (! hasDisplay())
        GTEST_SKIP() << "no display";
    RecordedEditor shown;
    auto& editor = *shown.open.editor;
    auto& rig = shown.open.rig;
    ASSERT_TRUE (settles (shown));
    const auto rests = [&] { return editor.getTimerInterval() == EditorTick::restPeriodMs; };
    ASSERT_TRUE (pumpUntil (rests, 5000)) << "the tick never slowed";

    rig.prepare (48000.0, 480);
    shown.log.clear();
    rig.block (ProcessorRig::noteOn (60));
    const double noteStart = juce::Time::getMillisecondCounterHiRes();
    double firstFrame = -1.0;
    const auto scopeDrew = [&]
    {
        return std::any_of (shown.log.begin(), shown.log.end(),
                            [&] (const PaintRecord& r) { return r.component == &editor.getOutputMonitor(); });
    };
    while (juce::Time::getMillisecondCounterHiRes() - noteStart < 2000.0)
    {
        pumpMessages (5);
        rig.block ({});
        if (scopeDrew())
        {
            firstFrame = juce::Time::getMillisecondCounterHiRes() - noteStart;
            break;
        }
    }
    ASSERT_GE (firstFrame, 0.0) << "the note never showed";
    // A period at rest, then the frame that draws it; the rest is a loaded machine's leeway.
    EXPECT_LT (firstFrame, EditorTick::restPeriodMs + EditorTick::periodMs + 150.0);
    EXPECT_EQ (editor.getTimerInterval(), EditorTick::periodMs) << "the tick stayed slow while the note moves";

    // The engine stops; the editor comes to rest again, and a key brings the full rate back before any tick.
    ASSERT_TRUE (pumpUntil (rests, 5000)) << "the tick never slowed again";
    pressKey (editor, 'q', 'q');
    EXPECT_EQ (editor.getTimerInterval(), EditorTick::periodMs) << "after a key";
    editor.keyStateChanged (false); // the key is not down: its note ends

    if (whyNoXdotoolOnDisplay().isEmpty())
    {
        ASSERT_TRUE (pumpUntil (rests, 5000));
        // A press on the background between the sections: nothing there draws.
        xdotoolClick (editor, { 4, editor.getHeight() / 2 });
        EXPECT_TRUE (pumpUntil ([&] { return editor.getTimerInterval() == EditorTick::periodMs; }, 1000)) << "after a press";
    }
}
} // namespace kest::test
