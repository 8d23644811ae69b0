#include "editor/editor_tick.h"
#include "processor/engine_probe.h"
#include "tests/ui/editor_rig.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

// The editor's one tick shared out among its panels and widgets: each steps at its own rate while it is on screen,
// none while hidden, and one that comes back into view steps at once.
namespace kest::test
{
namespace
{
// Which of a run of ticks stepped one widget: "1" where it stepped, "." where it did not.
struct StepRecord
{
    juce::Component widget;
    std::string steps;
    bool steppedNow = false;
};

// Counts a widget's requests to be redrawn, in place of its picture while the test runs.
struct RedrawCounter : juce::CachedComponentImage
{
    int requests = 0;
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { return ++requests, false; }
    bool invalidate (const juce::Rectangle<int>&) override { return ++requests, false; }
    void releaseResources() override {}
};

enum class Tab { synthesis, modulation };

// One widget of the editor as the test watches it: where it shows, how many of fifteen busy ticks it redraws at
// (fifteen over its divider), and what its step changes besides the picture (empty for a widget that only
// redraws), read off the widget.
struct Watched
{
    const char* name;
    juce::Component* widget;
    Tab tab;
    int redrawsIn30Ticks;
    std::function<juce::String()> work;
    RedrawCounter* counter = nullptr;
};

juce::String join (int count, const std::function<juce::String (int)>& item)
{
    juce::StringArray items;
    for (int i = 0; i < count; ++i)
        items.add (item (i));
    return items.joinIntoString (" ");
}
} // namespace

TEST (EditorTickOnDisplay, StepsEachWidgetAtItsDividerOnlyOnScreenAndAtOnceWhenItComesBack)
{
    if (! hasDisplay())
        GTEST_SKIP() << "no display";
    juce::Component content, group;
    content.setSize (200, 100);
    group.setBounds (0, 0, 200, 100);
    content.addAndMakeVisible (group);
    // Every tick, every third, every fifth inside the group, every second but in no window.
    std::array<StepRecord, 4> records;
    content.addAndMakeVisible (records[0].widget);
    content.addAndMakeVisible (records[1].widget);
    group.addAndMakeVisible (records[2].widget);
    records[3].widget.setVisible (true);

    EditorTick tick (content);
    const int dividers[] { 1, 3, 5, 2 };
    for (size_t i = 0; i < records.size(); ++i)
        tick.add (records[i].widget, dividers[i], [&record = records[i]] { record.steppedNow = true; });
    TestWindow window ("Kest tick", content);

    const auto run = [&] (int ticks)
    {
        for (int t = 0; t < ticks; ++t)
        {
            tick.fanOut();
            for (auto& record : records)
            {
                record.steps += record.steppedNow ? "1" : ".";
                record.steppedNow = false;
            }
        }
    };
    // Ticks `before` on screen, then `hiddenTicks` with `hidden` hidden, then `after` with it back; what each
    // widget did, in the order added.
    const auto runHiding = [&] (juce::Component& hidden, int before, int hiddenTicks, int after)
    {
        for (auto& record : records)
            record.steps.clear();
        run (before);
        hidden.setVisible (false);
        run (hiddenTicks);
        hidden.setVisible (true);
        run (after);
        std::vector<std::string> steps;
        for (const auto& record : records)
            steps.push_back (record.steps);
        return steps;
    };
    // The group hidden at ticks 8 and 9: its widget steps at once at tick 10, then every fifth tick again.
    EXPECT_EQ (runHiding (group, 7, 2, 6),
               (std::vector<std::string> { "111111111111111", "1..1..1..1..1..", "1....1...1....1", "..............." }));
    // A window the host hides takes every widget in it off screen; shown again, each steps at the next tick.
    EXPECT_EQ (runHiding (window, 0, 4, 1), (std::vector<std::string> { "....1", "....1", "....1", "....." }));
}

TEST (EditorTickOnDisplay, OneTickReachesEveryPanelOnScreenAtItsRateAndNoneHidden)
{
    if (! hasDisplay())
        GTEST_SKIP() << "no display";
    EditorRig open;
    auto& editor = *open.editor;
    TestWindow window ("Kest V2 editor", editor, true);
    ASSERT_TRUE (pumpUntil ([&] { return editor.isShowing(); }));
    // Ticks are stepped by hand from here, so each is counted exactly; nothing is pumped between them.
    editor.stopTimer();
    pumpMessages (100);

    auto* tracker = findChildOfType<KestTrackerPanel> (editor);
    auto* matrix = findChildOfType<KestModMatrixPanel> (editor);
    auto* lfo = findChildOfType<KestLfoPanel> (editor);
    auto* grid = findChildOfType<CrossFmGrid> (editor);
    auto* effects = findChildOfType<KestEffectsPanel> (editor);
    auto* envelope = findChildOfType<KestEnvelopePanel> (editor);
    auto* preview = editor.getSynthesisControls().waveformPreviews[0].get();
    ASSERT_TRUE (tracker != nullptr && matrix != nullptr && lfo != nullptr && grid != nullptr && effects != nullptr
                 && envelope != nullptr && preview != nullptr);

    std::vector<Watched> watched {
        { "output monitor", &editor.getOutputMonitor(), Tab::synthesis, 30, {} },
        { "waveform preview", preview, Tab::synthesis, 30, [preview] { return juce::String (preview->getBuildCount()); } },
        { "cross-FM pad", grid, Tab::synthesis, 30, [grid] { return join (4, [grid] (int k) { return juce::String (grid->getSmoothedOffset (k)); }); } },
        { "effects", effects, Tab::synthesis, 30, [effects] { return juce::String ((int) effects->getDivisionSlider (0).isVisible()); } },
        { "envelope", envelope, Tab::modulation, 30, {} },
        { "LFO", lfo, Tab::modulation, 30, [lfo] { return juce::String (lfo->getShapeSlider().getValue()); } },
        { "tracker", tracker, Tab::modulation, 30, [tracker] { return join (16, [tracker] (int s) { return juce::String (tracker->getStepStartTime (s), 3); }); } },
        { "matrix", matrix, Tab::modulation, 15, [matrix] { return join (16, [matrix] (int r) { return juce::String ((int) matrix->isRouteActive (r)); }); } },
    };
    for (auto& w : watched)
    {
        w.counter = new RedrawCounter();
        w.widget->setCachedComponentImage (w.counter);
    }

    auto& engine = EngineProbe::engine (open.rig.processor);
    auto& parameters = open.rig.processor.parameters;
    const auto store = [&parameters] (const juce::String& id, float value) { parameters.getRawParameterValue (id)->store (value); };
    int tickNumber = 0;
    // The scope's samples, written here as the audio thread would.
    auto& monitor = const_cast<OutputMonitorData&> (open.rig.processor.displayFeed().outputMonitor());
    // What moves while a voice plays or the host automates, as each widget reads it: the LFO's phase, the pad's
    // modulation, the tracker's playing step, the scope's newest sample, the left peak, the envelope's first level
    // and the preview's spectrum change every tick, one more route comes into use; the LFO's shape and the first slot's
    // SYNC change once per run.
    const auto moveEverything = [&] (int tickInRun)
    {
        engine.lfoDisplayPhases[0].store (0.02f * (float) (tickNumber % 50));
        monitor.scopeRing[0].store (0.01f * (float) (tickNumber % 50 + 1));
        monitor.peakLevels[0].store (0.01f * (float) (tickNumber % 50 + 1));
        store ("env1_stage1_level", 0.2f + 0.01f * (float) (tickNumber % 50));
        for (auto& offset : engine.crossFmModOffsets)
            offset.store ((tickNumber % 2 == 0 ? 1.0f : 3.0f) + 0.01f * (float) (tickNumber % 50));
        engine.tracker.trackerDisplayStep.store (tickNumber % 16);
        store ("osc1_spectralMorph", 0.01f + 0.02f * (float) (tickNumber % 50));
        // Every route is cleared twice a run, so one more comes into use at every tick.
        if (tickInRun % 15 == 0)
            for (int route = 1; route <= 16; ++route)
                store ("mod" + juce::String (route) + "_source", 0.0f);
        if (tickInRun == 0)
        {
            store ("lfo1_shape", 0.15f + 0.1f * (float) (tickNumber % 7));
            store ("delay1_sync", effects->getDivisionSlider (0).isVisible() ? 0.0f : 1.0f);
        }
        const juce::String route ("mod" + juce::String (tickNumber % 16 + 1) + "_");
        store (route + "source", 1.0f);
        store (route + "destination", 1.0f);
    };
    // One tick after everything moved; returns the widgets that asked to be redrawn during it.
    const auto busyTick = [&] (int tickInRun)
    {
        moveEverything (tickInRun);
        std::vector<int> before;
        for (const auto& w : watched)
            before.push_back (w.counter->requests);
        editor.timerCallback();
        ++tickNumber;
        std::vector<bool> redrew;
        for (size_t i = 0; i < watched.size(); ++i)
            redrew.push_back (watched[i].counter->requests > before[i]);
        return redrew;
    };

    struct View
    {
        const char* name;
        bool compact;
        int tab;
        bool synthesisShown, modulationShown;
    };
    const View views[] {
        { "full", false, 0, true, true },
        { "compact SYNTH", true, 0, true, false },
        { "compact MOD + ARP", true, 1, false, true },
    };
    for (const auto& view : views)
    {
        SCOPED_TRACE (view.name);
        editor.setCompactTab (view.tab);
        editor.setCompactMode (view.compact);
        std::vector<juce::String> workBefore;
        for (const auto& w : watched)
            workBefore.push_back (w.work ? w.work() : juce::String());
        std::vector<int> redraws (watched.size(), 0);
        for (int t = 0; t < 30; ++t)
        {
            const auto redrew = busyTick (t);
            for (size_t i = 0; i < watched.size(); ++i)
                redraws[i] += redrew[i] ? 1 : 0;
        }
        for (size_t i = 0; i < watched.size(); ++i)
        {
            const auto& w = watched[i];
            SCOPED_TRACE (w.name);
            const bool shown = w.tab == Tab::synthesis ? view.synthesisShown : view.modulationShown;
            ASSERT_EQ (w.widget->isVisible(), shown);
            EXPECT_EQ (redraws[i], shown ? w.redrawsIn30Ticks : 0);
            if (w.work)
                EXPECT_EQ (w.work() != workBefore[i], shown) << (shown ? "a widget on screen keeps up" : "a hidden widget does no work");
        }
    }

    // Back to the full view: the synthesis widgets, hidden a moment ago, catch up at the very next tick, whatever
    // their rate.
    editor.setCompactMode (false);
    const auto redrew = busyTick (0);
    for (size_t i = 0; i < watched.size(); ++i)
        if (watched[i].tab == Tab::synthesis)
            EXPECT_TRUE (redrew[i]) << watched[i].name;

    for (auto& w : watched)
        w.widget->setCachedComponentImage (nullptr);
}
} // namespace kest::test
