#include "tests/host/clap_gui/clap_gui_session.h"

#include "editor/geometry.h"
#include "editor/theme_palette.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <iostream>
#include <set>
#include <thread>

namespace kest::test
{
namespace
{
// The default skin's canvases: the full view, and the compact view's.
constexpr int canvasWidth = 1176, canvasHeight = 1096, compactCanvasHeight = 664;
// The full canvas fitted to a 1024 x 600 screen less 48 pixels.
constexpr std::uint32_t fittedWidth = 592, fittedHeight = 552;

// The keyboard-notes part of the editor (the 'q' key plays middle C) joins the editor on another branch; until it
// is merged, the key test stops once it has shown the key reaches the embedded window.
constexpr bool editorPlaysComputerKeys = true;

// How far a size is from the canvas aspect, in pixels of its height.
double aspectErrorInPixels (std::uint32_t width, std::uint32_t height, double ratio)
{
    return std::abs ((double) width / ratio - (double) height);
}

// The editor's background at its left edge, where only the window's gradient is painted.
bool looksLikeBackground (juce::Colour seen)
{
    const auto expected = juce::Colour (themeColour (themeName (2), "background"));
    const auto near = [] (juce::uint8 a, juce::uint8 b) { return std::abs ((int) a - (int) b) <= 16; };
    return near (seen.getRed(), expected.getRed()) && near (seen.getGreen(), expected.getGreen())
        && near (seen.getBlue(), expected.getBlue());
}

// The host window's picture once the editor has painted into it: the first paint comes from the host's loop, and
// on a loaded machine that can be a good while after the window shows.
juce::Image captureOnceDrawn (GuiSession& session)
{
    auto picture = session.window.capture();
    for (int waited = 0; waited < 8000 && ! (picture.isValid() && looksLikeBackground (picture.getPixelAt (2, 300)));
         waited += 100)
    {
        session.pump (100);
        picture = session.window.capture();
    }
    return picture;
}

class ClapGuiOnSmallScreen : public ::testing::Test, protected GuiSession
{
protected:
    void SetUp() override
    {
        if (! onSmallScreen())
            GTEST_SKIP() << "needs a 1024 x 600 screen of its own (run through tests/ui/small_screen.sh)";
        ASSERT_TRUE (start());
    }

    // The compact button's centre in the host window, for the editor at its current size and view.
    juce::Point<int> compactButtonCentre (bool compact)
    {
        const auto size = guiSize();
        const juce::Rectangle<int> canvas { 0, 0, canvasWidth, compact ? compactCanvasHeight : canvasHeight };
        const auto transform = contentTransformFor (canvas, (int) size.first, (int) size.second);
        return scaleCanvasRect (topBarBounds (TopBarItem::compactButton, canvasWidth, compact), transform).getCentre();
    }

    void clickAt (juce::Point<int> point)
    {
        ASSERT_TRUE (xdotool ("mousemove --window " + std::to_string (window.id()) + " " + std::to_string (point.x) + " "
                              + std::to_string (point.y)));
        pump (100);
        ASSERT_TRUE (xdotool ("mousedown 1"));
        pump (150);
        ASSERT_TRUE (xdotool ("mouseup 1"));
        pump (300);
    }
};

// ---- Opening ------------------------------------------------------------------------------------------------
TEST_F (ClapGuiOnSmallScreen, OpensInsideTheHostWindowFittedToTheScreen)
{
    const auto fdsBefore = host.fds;
    ASSERT_TRUE (open());

    const auto children = window.children();
    ASSERT_EQ (children.size(), 1u) << "the editor is one window inside the host's";
    EXPECT_TRUE (children[0].viewable);
    EXPECT_EQ (children[0].x, 0);
    EXPECT_EQ (children[0].y, 0);
    EXPECT_EQ (children[0].width, (int) fittedWidth);
    EXPECT_EQ (children[0].height, (int) fittedHeight);

    EXPECT_EQ (guiSize(), std::make_pair (fittedWidth, fittedHeight));

    // The window's own display connection is watched by the host's loop while the window lives.
    EXPECT_GT (host.fds.size(), fdsBefore.size());

    const auto picture = captureOnceDrawn (*this);
    ASSERT_TRUE (picture.isValid());
    std::cout << "capture: " << writeCapture (picture, "clap_gui_open") << "\n";
    EXPECT_TRUE (looksLikeBackground (picture.getPixelAt (2, 300))) << picture.getPixelAt (2, 300).toDisplayString (false);
    // Outside the editor the host's own black shows.
    EXPECT_EQ (picture.getPixelAt (800, 300), juce::Colours::black);

    gui->destroy (instance->plugin);
    pump (100);
    EXPECT_TRUE (window.children().empty());
    EXPECT_EQ (host.fds, fdsBefore) << "what the window registered is gone with it";
}

// ---- Sizes --------------------------------------------------------------------------------------------------
TEST_F (ClapGuiOnSmallScreen, AdjustKeepsTheCanvasAspectWithinTheLimits)
{
    ASSERT_TRUE (open());
    const double ratio = (double) canvasWidth / canvasHeight;

    struct Case
    {
        std::uint32_t width, height;
    };
    const Case cases[] = { { 1000, 500 }, { 333, 777 }, { 801, 803 }, { 1177, 1095 }, { 2999, 17 },
                           { 17, 2999 },  { 4001, 3999 }, { 1, 1 }, { 0, 0 }, { 100000, 100000 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.width) + " x " + std::to_string (c.height));
        auto width = c.width, height = c.height;
        ASSERT_TRUE (gui->adjustSize (instance->plugin, &width, &height));
        EXPECT_LE (aspectErrorInPixels (width, height, ratio), 1.0);
        EXPECT_GE (width, fittedWidth);
        EXPECT_GE (height, fittedHeight);
        EXPECT_LE (width, 3000u);
        EXPECT_LE (height, 2400u);

        // An adjusted size is a fixed point, and the editor takes it as it stands.
        auto again = width, againHeight = height;
        ASSERT_TRUE (gui->adjustSize (instance->plugin, &again, &againHeight));
        EXPECT_EQ (std::make_pair (again, againHeight), std::make_pair (width, height));
        EXPECT_TRUE (gui->setSize (instance->plugin, width, height));
        EXPECT_EQ (guiSize(), std::make_pair (width, height));
    }

    GuiResizeHintsView hints = resizeHints();
    EXPECT_TRUE (hints.horizontal && hints.vertical && hints.preserveAspect);
    EXPECT_DOUBLE_EQ (hints.ratio, ratio);
}

TEST_F (ClapGuiOnSmallScreen, SetSizeTakesTheHostsSizeAndScaleDoublesIt)
{
    ASSERT_TRUE (open());

    ASSERT_TRUE (gui->setSize (instance->plugin, 800, 746));
    window.resize (800, 746);
    pump (200);
    EXPECT_EQ (guiSize(), std::make_pair (800u, 746u));
    EXPECT_EQ (window.children().at (0).width, 800);
    EXPECT_EQ (window.children().at (0).height, 746);

    // Outside the limits the editor is brought inside them, and says the size was not taken as asked.
    EXPECT_FALSE (gui->setSize (instance->plugin, 0, 0));
    EXPECT_EQ (guiSize(), std::make_pair (fittedWidth, fittedHeight));
    EXPECT_FALSE (gui->setSize (instance->plugin, 100000, 100000));
    EXPECT_EQ (guiSize(), std::make_pair (3000u, 2400u));

    ASSERT_TRUE (gui->setSize (instance->plugin, fittedWidth, fittedHeight));
    ASSERT_TRUE (gui->setScale (instance->plugin, 2.0));
    EXPECT_EQ (guiSize(), std::make_pair (2 * fittedWidth, 2 * fittedHeight));
    ASSERT_TRUE (gui->setScale (instance->plugin, 1.0));
    EXPECT_EQ (guiSize(), std::make_pair (fittedWidth, fittedHeight));
}

TEST_F (ClapGuiOnSmallScreen, TheCompactButtonAsksTheHostForTheNewSizeAndHints)
{
    ASSERT_TRUE (open());
    EXPECT_DOUBLE_EQ (resizeHints().ratio, (double) canvasWidth / canvasHeight);
    host.gui.onResize = [this] (std::uint32_t w, std::uint32_t h) { window.resize ((int) w, (int) h); };

    clickAt (compactButtonCentre (false));

    EXPECT_EQ (host.gui.hintsChanged, 1);
    EXPECT_DOUBLE_EQ (resizeHints().ratio, (double) canvasWidth / compactCanvasHeight);
    ASSERT_EQ (host.gui.resizeRequests.size(), 1u);
    const auto asked = host.gui.resizeRequests.back();
    EXPECT_LE (aspectErrorInPixels (asked.first, asked.second, (double) canvasWidth / compactCanvasHeight), 1.0);
    EXPECT_EQ (guiSize(), asked);
    EXPECT_EQ (window.children().at (0).height, (int) asked.second);

    // Back to the full view, with a host that refuses: the editor stays at the host's size and the full canvas
    // is scaled into it (narrower than the window, centred).
    host.gui.acceptResize = false;
    clickAt (compactButtonCentre (true));
    EXPECT_EQ (host.gui.hintsChanged, 2);
    EXPECT_DOUBLE_EQ (resizeHints().ratio, (double) canvasWidth / canvasHeight);
    ASSERT_EQ (host.gui.resizeRequests.size(), 2u);
    EXPECT_EQ (guiSize(), asked);

    EXPECT_EQ (window.children().at (0).width, (int) asked.first);
    EXPECT_EQ (window.children().at (0).height, (int) asked.second);
    std::cout << "capture: " << writeCapture (window.capture(), "clap_gui_refused_resize") << "\n";

    // The full canvas is centred in the wide window: its compact button sits where that layout puts it, and a
    // click there switches the view again. The compact view fits the window as it is, so only the hints change.
    const auto transform = contentTransformFor ({ 0, 0, canvasWidth, canvasHeight }, (int) asked.first, (int) asked.second);
    ASSERT_GT (transform.offsetX, 10.0f);
    clickAt (compactButtonCentre (false));
    EXPECT_EQ (host.gui.hintsChanged, 3);
    EXPECT_DOUBLE_EQ (resizeHints().ratio, (double) canvasWidth / compactCanvasHeight);
    EXPECT_EQ (host.gui.resizeRequests.size(), 2u);
    EXPECT_EQ (guiSize(), asked);
}

// ---- Keys and parameters ------------------------------------------------------------------------------------
TEST_F (ClapGuiOnSmallScreen, AKeyInTheEmbeddedWindowPlaysANote)
{
    ASSERT_TRUE (instance->activate (guiRate, guiBlock));
    ASSERT_TRUE (open());

    // The host keeps the keys until the user asks for them with a double click on the editor's background (the
    // logo, at the top left of the fitted canvas).
    const auto embedded = window.children().at (0).id;
    ASSERT_TRUE (xdotool ("mousemove --window " + std::to_string (embedded) + " 40 13 click --repeat 2 --delay 80 1"));
    pump (200);
    EXPECT_TRUE (window.holdsFocus (embedded)) << "the embedded window takes the keyboard";
    ASSERT_TRUE (xdotool ("keydown q"));
    pump (150);
    const auto sound = instance->renderLeft (20, guiBlock);
    ASSERT_TRUE (xdotool ("keyup q"));
    pump (50);

    if (! editorPlaysComputerKeys)
        GTEST_SKIP() << "the editor plays no computer-keyboard notes on this branch yet";
    ASSERT_GT (rms (sound), 1e-3);
    EXPECT_NEAR (zeroCrossingFrequency (sound, guiRate, 2000), 261.63, 2.0);
}

// What the host heard from the plug-in: value and gesture events by parameter id, in the order reported.
struct HeardEvents
{
    std::vector<std::pair<std::uint16_t, clap::Id>> events;

    void take (const OutputList& out)
    {
        for (const auto& bytes : out.events)
        {
            clap::EventParamGesture e {}; // the id sits at the same place in a value event
            std::memcpy (&e, bytes.data(), std::min (bytes.size(), sizeof (e)));
            events.emplace_back (e.header.type, e.paramId);
        }
    }

    bool has (std::uint16_t type, const std::string& id) const
    {
        return std::find (events.begin(), events.end(), std::make_pair (type, clapParameterId (id))) != events.end();
    }

    std::string describe() const
    {
        std::string text;
        for (const auto& [type, id] : events)
        {
            std::string name = std::to_string (id);
            for (const auto& row : goldenParameters())
                if (clapParameterId (row.id) == id)
                    name = row.id;
            text += (type == clap::eventParamValue ? " value " : type == clap::eventParamGestureBegin ? " begin " : " end ") + name;
        }
        return text;
    }
};

// A DAW reopening a project: a restored state and an editor opened on it are no edit of the user's, so the host
// hears of none (no value or gesture event, no flush request, no dirty mark) and the project opens without
// unsaved changes. An edit in the window is heard as one.
TEST_F (ClapGuiOnSmallScreen, ReopeningAProjectTellsTheHostOfNoEditButAnEditInTheWindowIsHeard)
{
    // The project: every parameter off its default, as a worked-on patch has them.
    TestHost otherHost (false);
    ClapInstance author (module, otherHost);
    ASSERT_TRUE (author.ok());
    juce::Random random (58);
    for (const auto& row : goldenParameters())
    {
        const auto span = row.maxValue - row.minValue;
        const auto value = row.kind == "float" ? row.minValue + span * random.nextDouble()
                                               : row.minValue + random.nextInt ((int) span + 1);
        author.setByFlush (row.id, value);
    }
    const auto project = author.save();

    ASSERT_TRUE (instance->load (project));
    ASSERT_TRUE (instance->activate (guiRate, guiBlock));
    ASSERT_TRUE (open (800));

    HeardEvents heard;
    for (int block = 0; block < 8; ++block)
    {
        OutputList out;
        instance->process (guiBlock, nullptr, nullptr, &out);
        heard.take (out);
        pump (20);
    }
    OutputList flushed;
    EventList none;
    instance->params->flush (instance->plugin, none.input(), flushed.output());
    heard.take (flushed);

    EXPECT_TRUE (heard.events.empty()) << "heard:" << heard.describe();
    EXPECT_EQ (host.flushRequests, 0);
    EXPECT_EQ (host.dirtyMarks, 0);
    EXPECT_EQ (host.rescans, 0) << "a rescan after a restore is taken for the plug-in's own change";
    EXPECT_EQ (instance->save(), project) << "opening the editor changed the patch";

    // The user drags the tempo knob up.
    const auto size = guiSize();
    const auto transform = contentTransformFor ({ 0, 0, canvasWidth, canvasHeight }, (int) size.first, (int) size.second);
    const auto knob = scaleCanvasRect (topBarBounds (TopBarItem::tempoSlider, canvasWidth, false), transform).getCentre();
    const auto before = instance->value ("standaloneTempo");
    ASSERT_TRUE (xdotool ("mousemove --window " + std::to_string (window.id()) + " " + std::to_string (knob.x) + " "
                          + std::to_string (knob.y)));
    pump (100);
    ASSERT_TRUE (xdotool ("mousedown 1"));
    pump (100);
    for (int step = 0; step < 4; ++step)
    {
        ASSERT_TRUE (xdotool ("mousemove_relative -- 0 -10"));
        pump (60);
    }
    ASSERT_TRUE (xdotool ("mouseup 1"));
    pump (200);
    ASSERT_GT (instance->value ("standaloneTempo"), before) << "the drag did not reach the knob";

    OutputList out;
    instance->process (guiBlock, nullptr, nullptr, &out);
    heard.take (out);
    EXPECT_TRUE (heard.has (clap::eventParamGestureBegin, "standaloneTempo")) << "heard:" << heard.describe();
    EXPECT_TRUE (heard.has (clap::eventParamValue, "standaloneTempo")) << "heard:" << heard.describe();
    EXPECT_TRUE (heard.has (clap::eventParamGestureEnd, "standaloneTempo")) << "heard:" << heard.describe();
}

TEST_F (ClapGuiOnSmallScreen, AfterTheWindowClosesParametersStillRebuildTheSound)
{
    ASSERT_TRUE (instance->activate (guiRate, guiBlock));
    const auto fdsBefore = host.fds;
    const auto timersBefore = host.timers;
    ASSERT_TRUE (open());
    gui->destroy (instance->plugin);
    pump (50);
    EXPECT_EQ (host.fds, fdsBefore);
    EXPECT_EQ (host.timers, timersBefore);

    EXPECT_TRUE (squareCarrierSoundsWithin (*instance, guiRate, guiBlock, std::chrono::seconds (5), [this] { host.runLoopOnce(); }))
        << "the square's harmonics never appeared";
}

TEST_F (ClapGuiOnSmallScreen, OpensResizesAndClosesTwentyTimes)
{
    for (int round = 0; round < 20; ++round)
    {
        SCOPED_TRACE (round);
        ASSERT_TRUE (open (50));
        ASSERT_TRUE (gui->setSize (instance->plugin, 700, 653));
        pump (20);
        EXPECT_EQ (guiSize(), std::make_pair (700u, 653u));
        gui->destroy (instance->plugin);
        pump (20);
        EXPECT_TRUE (window.children().empty());
    }
}

// ---- Hosts without a run loop -------------------------------------------------------------------------------
// What a plug-in scanner's host sees: the extension and the window kind, so the host lists an editor; a window
// is refused only when one is asked of it.
void expectWindowOfferedButRefused (const ClapInstance& synth)
{
    const auto* gui = synth.extension<clap::PluginGui> (clap::extGui);
    ASSERT_NE (gui, nullptr);
    EXPECT_TRUE (gui->isApiSupported (synth.plugin, clap::windowApiX11, false));
    const char* api = nullptr;
    bool floating = true;
    ASSERT_TRUE (gui->getPreferredApi (synth.plugin, &api, &floating));
    EXPECT_STREQ (api, clap::windowApiX11);
    EXPECT_FALSE (floating);
    EXPECT_FALSE (gui->create (synth.plugin, clap::windowApiX11, false)) << "no run loop of its host drives a window";
    EXPECT_FALSE (gui->show (synth.plugin));
}

TEST (ClapGuiWithoutHostLoop, TheWindowIsOfferedButRefusedAndTheSynthStillRebuildsItsWavetables)
{
    for (const bool offersExtensions : { false, true })
    {
        SCOPED_TRACE (offersExtensions ? "a host with a GUI side but no run loop" : "a host offering nothing");
        ClapModule module;
        TestHost host (false);
        host.offersExtensions = offersExtensions;
        ClapInstance synth (module, host);
        ASSERT_TRUE (synth.ok());
        expectWindowOfferedButRefused (synth);
        ASSERT_TRUE (synth.activate (guiRate, guiBlock));

        // The message loop runs on its own thread here.
        EXPECT_TRUE (squareCarrierSoundsWithin (synth, guiRate, guiBlock, std::chrono::seconds (5),
                                                [] { std::this_thread::sleep_for (std::chrono::milliseconds (5)); }));
    }
}

// A scanner's instance first, still alive, then a DAW's: the DAW's run loop takes the message loop over and its
// instance opens the editor inside the DAW's window.
TEST (ClapGuiAfterAScannerOnSmallScreen, TheNextHostsInstanceOpensItsWindowEmbedded)
{
    if (! onSmallScreen())
        GTEST_SKIP() << "needs a 1024 x 600 screen of its own (run through tests/ui/small_screen.sh)";
    GuiSession daw;
    TestHost scanner (false);
    scanner.offersExtensions = false;
    ClapInstance scanned (daw.module, scanner);
    ASSERT_TRUE (scanned.ok());
    expectWindowOfferedButRefused (scanned);

    ASSERT_TRUE (daw.start());
    ASSERT_TRUE (daw.open());
    const auto children = daw.window.children();
    ASSERT_EQ (children.size(), 1u) << "the editor is one window inside the host's";
    EXPECT_TRUE (children[0].viewable);
    EXPECT_EQ (daw.guiSize(), std::make_pair (fittedWidth, fittedHeight));
    const auto picture = captureOnceDrawn (daw);
    EXPECT_TRUE (looksLikeBackground (picture.getPixelAt (2, 300))) << picture.getPixelAt (2, 300).toDisplayString (false);

    // The scanner's instance still gets no window of its own.
    expectWindowOfferedButRefused (scanned);
    daw.gui->destroy (daw.instance->plugin);
    daw.pump (100);
    EXPECT_TRUE (daw.window.children().empty());
}

// ---- Bad input ------------------------------------------------------------------------------------------------
TEST_F (ClapGuiOnSmallScreen, CallsOutOfOrderOrWithOddValuesAreRefused)
{
    const auto fdsBefore = host.fds;
    const auto* p = instance->plugin;
    std::uint32_t w = 0, h = 0;
    clap::GuiResizeHints hints {};
    const clap::Window goodWindow { clap::windowApiX11, {} };

    struct Case
    {
        const char* what;
        std::function<bool()> call; // true when the plug-in refused or ignored it as it should
    };
    const std::vector<Case> beforeCreate {
        { "set_parent before create", [&] { auto wnd = goodWindow; wnd.x11 = window.id(); return ! gui->setParent (p, &wnd); } },
        { "show before create", [&] { return ! gui->show (p); } },
        { "hide before create", [&] { return ! gui->hide (p); } },
        { "get_size without a window", [&] { return ! gui->getSize (p, &w, &h); } },
        { "get_resize_hints without a window", [&] { return ! gui->getResizeHints (p, &hints); } },
        { "adjust_size without a window", [&] { w = h = 500; return ! gui->adjustSize (p, &w, &h); } },
        { "set_size without a window", [&] { return ! gui->setSize (p, 800, 600); } },
        { "destroy without create", [&] { gui->destroy (p); return true; } },
        { "an unknown api", [&] { return ! gui->isApiSupported (p, "cocoa", false) && ! gui->create (p, "win32", false); } },
        { "a null api", [&] { return ! gui->isApiSupported (p, nullptr, false) && ! gui->create (p, nullptr, false); } },
        { "floating", [&] { return ! gui->isApiSupported (p, clap::windowApiX11, true) && ! gui->create (p, clap::windowApiX11, true); } },
        { "set_scale NaN", [&] { return ! gui->setScale (p, std::nan ("")); } },
        { "set_scale 0", [&] { return ! gui->setScale (p, 0.0); } },
        { "set_scale -1", [&] { return ! gui->setScale (p, -1.0); } },
        { "set_scale infinite", [&] { return ! gui->setScale (p, INFINITY); } },
        { "set_transient", [&] { auto wnd = goodWindow; wnd.x11 = window.id(); return ! gui->setTransient (p, &wnd); } },
        { "create off the main thread", [&] { bool made = true; std::thread ([&] { made = gui->create (p, clap::windowApiX11, false); }).join(); return ! made; } },
        { "is_api_supported off the main thread", [&] { bool yes = true; std::thread ([&] { yes = gui->isApiSupported (p, clap::windowApiX11, false); }).join(); return ! yes; } },
        { "null plug-in", [&] { return ! gui->create (nullptr, clap::windowApiX11, false) && ! gui->getSize (nullptr, &w, &h); } },
    };
    for (const auto& c : beforeCreate)
        EXPECT_TRUE (c.call()) << c.what;
    EXPECT_TRUE (window.children().empty()) << "nothing was put on screen";
    EXPECT_EQ (host.fds, fdsBefore);

    ASSERT_TRUE (gui->create (p, clap::windowApiX11, false));
    const std::vector<Case> afterCreate {
        { "create twice", [&] { return ! gui->create (p, clap::windowApiX11, false); } },
        { "show before set_parent", [&] { return ! gui->show (p); } },
        { "set_parent with no window", [&] { return ! gui->setParent (p, nullptr); } },
        { "set_parent with another api", [&] { clap::Window wnd { "win32", {} }; wnd.x11 = window.id(); return ! gui->setParent (p, &wnd); } },
        { "set_parent with window 0", [&] { auto wnd = goodWindow; wnd.x11 = 0; return ! gui->setParent (p, &wnd); } },
        { "set_parent with an unknown window", [&] { auto wnd = goodWindow; wnd.x11 = window.unknownWindowId(); return ! gui->setParent (p, &wnd); } },
        { "set_parent with a made-up id", [&] { auto wnd = goodWindow; wnd.x11 = 0x7ffffff1; return ! gui->setParent (p, &wnd); } },
        { "get_size off the main thread", [&] { bool got = true; std::thread ([&] { got = gui->getSize (p, &w, &h); }).join(); return ! got; } },
        { "set_size off the main thread", [&] { bool set = true; std::thread ([&] { set = gui->setSize (p, 700, 653); }).join(); return ! set; } },
        { "destroy off the main thread", [&] { std::thread ([&] { gui->destroy (p); }).join(); return gui->getSize (p, &w, &h); } },
    };
    for (const auto& c : afterCreate)
        EXPECT_TRUE (c.call()) << c.what;
    pump (50);
    EXPECT_TRUE (window.children().empty()) << "an unknown window got no peer, and nothing else did";

    // After all that, the real sequence still works.
    auto wnd = goodWindow;
    wnd.x11 = window.id();
    ASSERT_TRUE (gui->setParent (p, &wnd));
    EXPECT_FALSE (gui->setParent (p, &wnd)) << "a second parent";
    ASSERT_TRUE (gui->show (p));
    pump (200);
    EXPECT_EQ (window.children().size(), 1u);
    gui->destroy (p);
    pump (50);
    EXPECT_EQ (host.fds, fdsBefore);
}
} // namespace
} // namespace kest::test
