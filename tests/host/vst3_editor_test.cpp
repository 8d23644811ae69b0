#include "editor/geometry.h"
#include "tests/host/vst3_host.h"
#include "tools/message_pump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

// The editor as a DAW opens it: through the VST3 view, in a window of the host's, again and again.
namespace kest::test
{
namespace
{
// The plug-in writes its skin under the user's application-data folder; these tests give it a home of their own.
struct ScopedTemporaryHome
{
    juce::TemporaryFile folderName;
    juce::File home = folderName.getFile();
    juce::String previous = juce::SystemStats::getEnvironmentVariable ("HOME", {});

    ScopedTemporaryHome()
    {
        home.createDirectory();
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    }
    ~ScopedTemporaryHome()
    {
        setenv ("HOME", previous.toRawUTF8(), 1);
        home.deleteRecursively();
    }
};

struct HostWindow : juce::DocumentWindow
{
    explicit HostWindow (juce::Component& editor) : juce::DocumentWindow ("Kest V2 host", juce::Colours::black, 0)
    {
        setUsingNativeTitleBar (true);
        setContentNonOwned (&editor, true);
        setTopLeftPosition (20, 20);
        setVisible (true);
    }
    ~HostWindow() override { clearContentComponent(); }
    void closeButtonPressed() override {}
};
} // namespace

// The theme stored in the plug-in's own state, which the VST3 host keeps (base64) in the "IComponent" part of
// its state document, followed by whatever the plug-in's wrapper appends.
int storedTheme (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock state;
    plugin.getStateInformation (state);
    const auto host = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    juce::MemoryBlock component;
    if (host == nullptr || host->getChildByName ("IComponent") == nullptr
        || ! component.fromBase64Encoding (host->getChildByName ("IComponent")->getAllSubText()))
        return -2;
    const auto own = juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize());
    return own == nullptr ? -2 : own->getIntAttribute ("uiTheme", -1);
}

// The host's saved state with the theme the user picked, restored as a DAW restores a project.
void restoreWithTheme (juce::AudioPluginInstance& plugin, int theme)
{
    juce::MemoryBlock state;
    plugin.getStateInformation (state);
    auto host = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (host, nullptr);
    auto* componentXml = host->getChildByName ("IComponent");
    ASSERT_NE (componentXml, nullptr);
    juce::MemoryBlock component;
    ASSERT_TRUE (component.fromBase64Encoding (componentXml->getAllSubText()));

    auto own = juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize());
    ASSERT_NE (own, nullptr);
    // The binary wrapper is "VC2!", the text length, the text and a zero byte; the plug-in wrapper's own data follows.
    const auto ownBytes = 9 + (size_t) juce::ByteOrder::littleEndianInt (static_cast<const char*> (component.getData()) + 4);
    ASSERT_LE (ownBytes, component.getSize());
    own->setAttribute ("uiTheme", theme);
    juce::MemoryBlock changed;
    juce::AudioProcessor::copyXmlToBinary (*own, changed);
    changed.append (static_cast<const char*> (component.getData()) + ownBytes, component.getSize() - ownBytes);

    componentXml->deleteAllTextElements();
    componentXml->addTextElement (changed.toBase64Encoding());
    juce::MemoryBlock restored;
    juce::AudioProcessor::copyXmlToBinary (*host, restored);
    plugin.setStateInformation (restored.getData(), (int) restored.getSize());
    ASSERT_EQ (storedTheme (plugin), theme);
}

void setSkinView (const juce::File& skinFile, bool compact, int tab)
{
    auto skin = juce::JSON::parse (skinFile.loadFileAsString());
    ASSERT_NE (skin.getDynamicObject(), nullptr);
    skin.getDynamicObject()->setProperty ("compactMode", compact);
    skin.getDynamicObject()->setProperty ("compactTab", tab);
    skinFile.replaceWithText (juce::JSON::toString (skin, true));
}

// Opens the editor in a host window, lets it appear, runs the check while it shows, and closes it as a DAW does.
void openAndClose (juce::AudioPluginInstance& plugin, const std::function<void (juce::AudioProcessorEditor&)>& whileShown)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    {
        HostWindow window (*editor);
        kest::pumpMessages (30);
        ASSERT_GT (editor->getHeight(), 0);
        whileShown (*editor);
    }
    plugin.editorBeingDeleted (editor.get());
    editor.reset();
}

TEST (Vst3Host, OpensTheEditorInEveryThemeAndViewOnDisplay)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "no display";
    ScopedTemporaryHome home;
    auto plugin = loadBuiltPlugin (48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    const auto skinFile = home.home.getChildFile (".config/Halvmark Audio/Kest V2/KestSkin.json");

    struct View
    {
        bool compact;
        int tab;
        double aspect; // of the default skin's canvas for the view
    };
    for (int theme = 0; theme < 3; ++theme)
        for (const auto& view : { View { false, 0, 1176.0 / 1096.0 }, View { true, 0, 1176.0 / 664.0 }, View { true, 1, 1176.0 / 664.0 } })
        {
            SCOPED_TRACE ("theme " + std::to_string (theme) + (view.compact ? " compact tab " + std::to_string (view.tab) : " full"));
            restoreWithTheme (*plugin, theme);
            if (skinFile.existsAsFile())
                setSkinView (skinFile, view.compact, view.tab);
            else
                ASSERT_FALSE (view.compact) << "the first opening writes the skin";

            openAndClose (*plugin, [&] (juce::AudioProcessorEditor& editor)
                          { EXPECT_NEAR ((double) editor.getWidth() / editor.getHeight(), view.aspect, 0.01); });

            // Opening shows the stored theme and leaves it as it was.
            EXPECT_EQ (storedTheme (*plugin), theme);
        }
    plugin->releaseResources();
}

TEST (Vst3Host, OpensAndClosesTheEditorTwentyTimesOnDisplay)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "no display";
    ScopedTemporaryHome home;
    auto plugin = loadBuiltPlugin (48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->hasEditor());

    const auto skinFile = home.home.getChildFile (".config/Halvmark Audio/Kest V2/KestSkin.json");
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (int round = 0; round < 20; ++round)
    {
        SCOPED_TRACE (round);
        openAndClose (*plugin, [&] (juce::AudioProcessorEditor& editor)
        {
            // The designed editor, not a generic one: it keeps the default canvas's proportions and has written
            // the user's skin file.
            EXPECT_NEAR ((double) editor.getWidth() / editor.getHeight(), 1176.0 / 1096.0, 0.01);
            EXPECT_TRUE (skinFile.existsAsFile());
            buffer.clear();
            plugin->processBlock (buffer, midi); // the audio thread runs while the editor is attached
        });
        buffer.clear();
        plugin->processBlock (buffer, midi);
    }
    plugin->releaseResources();
}
// The sizes the host gave the plug-in's view, in the order it gave them.
struct SizeRecorder final : juce::ComponentListener
{
    explicit SizeRecorder (juce::Component& c) : component (c) { component.addComponentListener (this); }
    ~SizeRecorder() override { component.removeComponentListener (this); }
    void componentMovedOrResized (juce::Component& c, bool, bool wasResized) override
    {
        if (wasResized)
            sizes.push_back (c.getLocalBounds());
    }
    juce::Component& component;
    std::vector<juce::Rectangle<int>> sizes;
};

// Clicks the real pointer on the compact button of the editor the host shows, as laid out for the view it shows.
void clickCompactButton (juce::Component& view, bool compact)
{
    constexpr int canvasWidth = 1176, fullHeight = 1096, compactHeight = 664;
    const auto transform = contentTransformFor ({ 0, 0, canvasWidth, compact ? compactHeight : fullHeight },
                                                view.getWidth(), view.getHeight());
    const auto centre = view.localPointToGlobal (
        scaleCanvasRect (topBarBounds (TopBarItem::compactButton, canvasWidth, compact), transform).getCentre());
    const auto xdotool = "xdotool mousemove " + std::to_string (centre.x) + " " + std::to_string (centre.y)
                       + " sleep 0.1 mousedown 1 sleep 0.1 mouseup 1 >/dev/null 2>&1";
    ASSERT_EQ (std::system (xdotool.c_str()), 0);
    kest::pumpMessages (400);
}

TEST (Vst3Host, TheCompactButtonResizesTheHostsWindowBothWaysOnDisplay)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "no display";
    if (std::system ("command -v xdotool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no xdotool";
    ScopedTemporaryHome home;
    auto plugin = loadBuiltPlugin (48000.0, 512);
    ASSERT_NE (plugin, nullptr);

    std::unique_ptr<juce::AudioProcessorEditor> view (plugin->createEditorIfNeeded());
    ASSERT_NE (view, nullptr);
    {
        HostWindow window (*view);
        kest::pumpMessages (300);
        const auto full = view->getLocalBounds();
        ASSERT_NEAR ((double) full.getWidth() / full.getHeight(), 1176.0 / 1096.0, 0.01);
        SizeRecorder recorder (*view);

        // One request per change of view, for the new view's size: a host asked for a size in between and
        // then at once for the next may keep the first (Ardour under a window manager does).
        const auto askedOnce = [&recorder] (juce::Rectangle<int> size)
        {
            std::cout << "asked:";
            for (const auto& r : recorder.sizes)
                std::cout << " " << r.getWidth() << " x " << r.getHeight();
            std::cout << "\n";
            EXPECT_EQ (recorder.sizes, std::vector<juce::Rectangle<int>> { size });
            recorder.sizes.clear();
        };

        clickCompactButton (*view, false);
        const auto compact = view->getLocalBounds();
        EXPECT_NEAR ((double) compact.getWidth() / compact.getHeight(), 1176.0 / 664.0, 0.01);
        EXPECT_LT (compact.getHeight(), full.getHeight() * 3 / 4);
        askedOnce (compact);
        EXPECT_EQ (window.getContentComponent()->getLocalBounds(), compact) << "the host's window follows";

        clickCompactButton (*view, true);
        EXPECT_EQ (view->getLocalBounds(), full);
        askedOnce (full);
        EXPECT_EQ (window.getContentComponent()->getLocalBounds(), full);
    }
    plugin->editorBeingDeleted (view.get());
    view.reset();
    plugin->releaseResources();
}

namespace
{
// The keys the host's own window receives, as JUCE describes them ("ctrl + S", "spacebar").
struct HostKeys final : juce::KeyListener
{
    bool keyPressed (const juce::KeyPress& key, juce::Component*) override
    {
        received.add (key.getTextDescription());
        return true;
    }
    juce::StringArray received;
};

bool xdotool (const std::string& arguments)
{
    return std::system (("xdotool " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

// A point of the full view's canvas on the screen, where the host shows the view.
juce::Point<int> canvasPointOnScreen (juce::Component& view, juce::Point<int> canvasPoint)
{
    const auto transform = contentTransformFor ({ 0, 0, 1176, 1096 }, view.getWidth(), view.getHeight());
    return view.localPointToGlobal (scaleCanvasRect ({ canvasPoint.x, canvasPoint.y, 1, 1 }, transform).getCentre());
}

void pressAt (juce::Point<int> screen, int clicks = 1)
{
    xdotool ("mousemove --sync " + std::to_string (screen.x) + " " + std::to_string (screen.y) + " click --repeat "
             + std::to_string (clicks) + " --delay 80 1");
    kest::pumpMessages (300);
}

// The keys sent now reach the host's window: its shortcuts and a key the editor has no use for.
juce::String keysTheHostGets (HostKeys& host, std::vector<std::string> keys = { "ctrl+s", "space", "alt+x", "ctrl+q", "a" })
{
    host.received.clear();
    for (const auto& key : keys)
    {
        xdotool ("key " + key);
        kest::pumpMessages (100);
    }
    for (int waited = 0; waited < 2000 && host.received.size() < (int) keys.size(); waited += 20)
        kest::pumpMessages (20);
    return host.received.joinIntoString (", ");
}

float peakOfABlock (juce::AudioPluginInstance& plugin)
{
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    float peak = 0.0f;
    for (int block = 0; block < 8; ++block)
    {
        buffer.clear();
        plugin.processBlock (buffer, midi);
        peak = std::max (peak, buffer.getMagnitude (0, 0, 512));
    }
    return peak;
}
} // namespace

// In a DAW's window the DAW keeps its shortcuts: with the editor open, after a click on a knob or on the logo,
// Space, Ctrl, Alt and keys the editor has no use for reach the host's window. A double click on the background
// asks for the note keys; keys with Ctrl or Alt, Space and keys the editor has no use for still reach the host.
TEST (Vst3HostUnderWindowManager, TheHostKeepsItsKeysAndTheEditorTakesThemOnlyWhenAsked)
{
    if (juce::SystemStats::getEnvironmentVariable ("KEST_WINDOW_MANAGER", {}) != "1")
        GTEST_SKIP() << "needs a window manager: run it through tests/ui/window_manager.sh";
    if (! xdotool ("version"))
        GTEST_SKIP() << "no xdotool";
    ScopedTemporaryHome home;
    auto plugin = loadBuiltPlugin (48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    const juce::String shortcuts ("ctrl + S, spacebar, alt + X, ctrl + Q, A");

    std::unique_ptr<juce::AudioProcessorEditor> view (plugin->createEditorIfNeeded());
    ASSERT_NE (view, nullptr);
    {
        HostWindow window (*view);
        HostKeys host;
        window.addKeyListener (&host);
        kest::pumpMessages (600);
        EXPECT_EQ (keysTheHostGets (host), shortcuts) << "with the editor just open";

        struct Place
        {
            const char* name;
            juce::Point<int> canvas;
        };
        for (const auto& place : { Place { "a knob", topBarBounds (TopBarItem::tempoSlider, 1176, false).getCentre() },
                                   Place { "the logo", { 90, 27 } } })
        {
            SCOPED_TRACE (place.name);
            pressAt (canvasPointOnScreen (*view, place.canvas));
            EXPECT_EQ (keysTheHostGets (host), shortcuts) << "after a click on " << place.name;
        }

        EXPECT_LT (peakOfABlock (*plugin), 1.0e-4f);
        pressAt (canvasPointOnScreen (*view, { 90, 27 }), 2);
        xdotool ("keydown q");
        kest::pumpMessages (200);
        EXPECT_GT (peakOfABlock (*plugin), 1.0e-3f) << "the note key plays once asked for";
        xdotool ("keyup q");
        kest::pumpMessages (100);
        EXPECT_EQ (keysTheHostGets (host), shortcuts) << "passed on while the editor has the keys";
        EXPECT_EQ (keysTheHostGets (host, { "w" }), "") << "a note key is the editor's";

        xdotool ("key Escape");
        kest::pumpMessages (200);
        EXPECT_EQ (keysTheHostGets (host, { "w", "space", "ctrl+s" }), juce::String ("W, spacebar, ctrl + S")) << "after Escape";
        window.removeKeyListener (&host);
    }
    plugin->editorBeingDeleted (view.get());
    view.reset();
    plugin->releaseResources();
}
// A measurement for the closing notes of performance work rather than a check: the host's message thread's load
// with the editor open and nothing playing, as a share of one core. Runs only when asked for, with the span:
//   KEST_VST3_IDLE_SECONDS=10 kest_host_tests --gtest_filter='Vst3Host.EditorIdleLoad*'
TEST (Vst3Host, EditorIdleLoadOnDisplay)
{
    const double seconds = juce::SystemStats::getEnvironmentVariable ("KEST_VST3_IDLE_SECONDS", "0").getDoubleValue();
    if (! (seconds > 0.0))
        GTEST_SKIP() << "a measurement: set KEST_VST3_IDLE_SECONDS";
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "no display";
    ScopedTemporaryHome home;
    auto plugin = loadBuiltPlugin (48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    const auto threadSeconds = []
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
    };
    // The loop sleeps until something arrives, as a host's does, so what the thread spends is the host's and the
    // plug-in's: first with the plug-in loaded and no editor, then with the editor open.
    const auto load = [&]
    {
        const double cpuStart = threadSeconds(), wallStart = juce::Time::getMillisecondCounterHiRes();
        const int wakeUps = kest::runMessagesAsleepBetween ((int) (seconds * 1000.0));
        const double wall = (juce::Time::getMillisecondCounterHiRes() - wallStart) / 1000.0;
        return juce::String (100.0 * (threadSeconds() - cpuStart) / wall, 2) + " % of one core, "
             + juce::String (juce::roundToInt ((double) wakeUps / wall)) + " wake-ups a second";
    };
    const auto withoutEditor = load();
    openAndClose (*plugin, [&] (juce::AudioProcessorEditor&)
                  {
                      kest::pumpMessages (2000);
                      std::cout << "VST3 editor idle: " << load() << " (no editor: " << withoutEditor << "), over "
                                << seconds << " s each" << std::endl;
                  });
    plugin->releaseResources();
}
} // namespace kest::test
