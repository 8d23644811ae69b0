#include "editor/widgets/output_monitor.h"
#include "processor/display_feed.h"
#include "tests/ui/ui_harness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

// The output monitor as a user sees it: the CPU readouts, and the trace of the last 512 output samples.
namespace kest::test
{
namespace
{
struct MonitorFixture : ::testing::Test
{
    OutputMonitorData data;
    KestOutputMonitor monitor { data };

    MonitorFixture()
    {
        loadThemePalette (0);
        monitor.setSize (240, 64);
    }

    // Fills the ring, oldest sample first, with the ring's write index (its oldest entry) at `start`.
    void fill (const std::function<float (int age)>& sample, int start = 0)
    {
        data.scopeWriteIndex = start;
        for (int i = 0; i < scopeRingSize; ++i)
            data.scopeRing[(start + i) % scopeRingSize] = sample (i);
    }

    juce::Image picture() { return snapshot (monitor); }

    // How many pixels of a row differ between two pictures.
    static int rowDifference (const juce::Image& a, const juce::Image& b, int y)
    {
        int count = 0;
        for (int x = 0; x < a.getWidth(); ++x)
            count += colourDistance (a.getPixelAt (x, y), b.getPixelAt (x, y)) > 24 ? 1 : 0;
        return count;
    }
};
} // namespace

TEST (OutputMonitorReadouts, LoadsReadWithOneDecimal)
{
    const std::tuple<float, float, float, const char*, const char*> cases[] {
        { 12.34f, 3.06f, 16.5f, "MASTER  V 12.3  FX 3.1", "CPU 16.5%" },
        { 0.0f, 0.0f, 0.0f, "MASTER  V 0.0  FX 0.0", "CPU 0.0%" },
        { 105.0f, 0.04f, 250.26f, "MASTER  V 105.0  FX 0.0", "CPU 250.3%" },
    };
    for (const auto& [voices, effects, total, left, right] : cases)
    {
        const auto text = KestOutputMonitor::readouts (voices, effects, total);
        EXPECT_EQ (text.left, left);
        EXPECT_EQ (text.right, right);
    }
}

TEST_F (MonitorFixture, ASquareWaveDrawsAlongTheTopAndBottomOfTheInnerArea)
{
    fill ([] (int) { return 0.0f; });
    const auto silence = picture();
    fill ([] (int age) { return (age / 64) % 2 == 0 ? 1.0f : -1.0f; }, 300); // the ring wraps mid-picture
    const auto square = picture();

    EXPECT_GT (rowDifference (silence, square, 7), 80);  // +1 on the top edge of the inner area
    EXPECT_GT (rowDifference (silence, square, 57), 80); // -1 on its bottom edge
    EXPECT_GT (rowDifference (silence, square, 32), 150); // the silent trace along the centre line has gone
    EXPECT_LT (rowDifference (silence, square, 20), rowDifference (silence, square, 7) / 2); // only the steps
}

TEST_F (MonitorFixture, NoiseFillsTheBandBetweenItsExtremes)
{
    fill ([] (int) { return 0.0f; });
    const auto silence = picture();
    fill ([] (int age) { return age % 2 == 0 ? 1.0f : -1.0f; });
    const auto noise = picture();
    for (const int y : { 7, 20, 45, 57 })
        EXPECT_GT (rowDifference (silence, noise, y), 200) << "row " << y;
    EXPECT_LT (rowDifference (silence, noise, 2), 10); // the band stops at the inner area, glow and all
}

TEST_F (MonitorFixture, SamplesBeyondFullScaleStayAtTheEdgesAndNothingIsNoSignal)
{
    fill ([] (int age) { return age < 256 ? 1.0f : -1.0f; });
    const auto fullScale = picture();
    fill ([] (int age) { return age < 256 ? 1.7f : -30.0f; });
    EXPECT_EQ (compareImages (picture(), fullScale).count, 0);

    fill ([] (int) { return 0.0f; });
    const auto silence = picture();
    fill ([] (int) { return std::numeric_limits<float>::quiet_NaN(); });
    EXPECT_EQ (compareImages (picture(), silence).count, 0);
}

TEST_F (MonitorFixture, TinyMonitorsPaintWithoutTrouble)
{
    fill ([] (int age) { return age % 2 == 0 ? 1.0f : -1.0f; });
    for (const auto size : { juce::Point<int> (10, 64), juce::Point<int> (240, 10), juce::Point<int> (0, 0) })
    {
        monitor.setSize (size.x, size.y);
        if (size.x > 0)
        {
            EXPECT_EQ (picture().getWidth(), size.x);
        }
    }
}

TEST_F (MonitorFixture, ItTakesNoMouseInputAndRepaintsOnItsOwn)
{
    bool selfClicks = true, childClicks = true;
    monitor.getInterceptsMouseClicks (selfClicks, childClicks);
    EXPECT_FALSE (selfClicks);
    EXPECT_FALSE (childClicks);
}

namespace
{
// The areas the monitor asks to have repainted, in place of its picture.
struct RepaintRequests : juce::CachedComponentImage
{
    juce::Component& owner;
    std::vector<juce::Rectangle<int>> areas;
    explicit RepaintRequests (juce::Component& c) : owner (c) {}
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { return invalidate (owner.getLocalBounds()); }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        areas.push_back (area);
        return false;
    }
    void releaseResources() override {}
};
} // namespace

// A tick repaints what changed and nothing else: silence that goes on (the ring still turning) repaints nothing,
// a new load only the readouts' strip along the top, a moving trace the screen inside its rim.
TEST_F (MonitorFixture, ATickRepaintsTheScopeOnlyWhenItsPictureChanges)
{
    auto* requests = new RepaintRequests (monitor);
    monitor.setVisible (true);
    monitor.setCachedComponentImage (requests);
    const auto tickAfter = [&] (const std::function<void()>& change)
    {
        change();
        requests->areas.clear();
        monitor.tick();
        return requests->areas;
    };
    const auto silence = [] (int) { return 0.0f; };
    const auto sine = [] (int age) { return std::sin (0.1f * (float) age); };

    tickAfter ([&] { fill (silence); });
    EXPECT_TRUE (tickAfter ([&] { fill (silence, 100); }).empty()) << "the ring turned, the picture stayed";
    EXPECT_TRUE (tickAfter ([] {}).empty());

    // The loads are read a few times a second: a new one shows within that many ticks.
    const auto ticksAfter = [&] (const std::function<void()>& change)
    {
        change();
        requests->areas.clear();
        for (int t = 0; t < KestOutputMonitor::ticksPerLoadReading; ++t)
            monitor.tick();
        return requests->areas;
    };
    const auto readouts = ticksAfter ([&] { data.cpuTotalPercent = 3.0f; });
    ASSERT_EQ (readouts.size(), 1u);
    EXPECT_LT (readouts[0].getHeight(), monitor.getHeight() / 2);
    EXPECT_TRUE (ticksAfter ([&] { data.cpuTotalPercent = 3.01f; }).empty()) << "the same text to one decimal";

    // A moving trace repaints the screen inside its rim, the trace's whole reach.
    const auto trace = tickAfter ([&] { fill (sine); });
    ASSERT_EQ (trace.size(), 1u);
    EXPECT_TRUE (monitor.getLocalBounds().contains (trace[0]));
    EXPECT_TRUE (trace[0].contains (monitor.getLocalBounds().reduced (5))) << trace[0].toString();
    EXPECT_LT (trace[0].getWidth(), monitor.getWidth()) << "the rim stays as it is";
    EXPECT_TRUE (tickAfter ([&] { fill (sine, 7); }).empty()) << "the same wave, the ring turned";
    EXPECT_FALSE (tickAfter ([&] { fill ([] (int age) { return std::sin (0.1f * (float) (age + 7)); }); }).empty()) << "the wave moved along";
}
} // namespace kest::test
