/*
 * Tests the oscillator preview widget and its free helpers against the engine's wavetable and the
 * processor's live parameters. A ProcessorRig supplies the parameters: tests change them through
 * rig.set, and the preview only notices on tick, so build counts are read after ticks. The gain,
 * noise and colour helpers are tested directly without a widget. The painting tests load a theme
 * palette first and compare snapshots.
 */
#include "dsp/wavetable.h"
#include "editor/widgets/waveform_preview.h"
#include "tests/ui/ui_harness.h"

#include <gtest/gtest.h>

#include <vector>

// The oscillator preview: it builds its cycle only when what it shows changed, draws quiet tables as tall as loud
// ones, and draws noise as the same line every time.
namespace kest::test
{
namespace
{
struct PreviewTest : ::testing::Test
{
    ProcessorRig rig;
    // Reads the parameter's current raw value in its own units. These are the same values the
    // preview reads, so the reference table below is built from identical inputs.
    float raw (const char* id) { return rig.processor.parameters.getRawParameterValue (id)->load(); }
};

// Where the line changes slope: one point after each new noise value.
std::vector<int> kinks (const std::array<float, previewPointCount>& line)
{
    std::vector<int> at;
    // Starts at 2 because each slope needs two earlier points. Comparing consecutive differences
    // finds where a piecewise-linear line bends, and the 1e-4 threshold ignores float rounding
    // along a straight segment.
    for (int i = 2; i < previewPointCount; ++i)
    {
        const float before = line[(size_t) i - 1] - line[(size_t) i - 2], after = line[(size_t) i] - line[(size_t) i - 1];
        if (std::abs (after - before) > 1.0e-4f)
            at.push_back (i);
    }
    return at;
}
} // namespace

TEST_F (PreviewTest, RebuildsOnlyAfterAWatchedValueChangedAndOncePerChange)
{
    WaveformPreview preview (rig.processor.parameters, 1);
    EXPECT_EQ (preview.getBuildCount(), 1); // built before its first paint
    for (int i = 0; i < 5; ++i)
        preview.tick();
    EXPECT_EQ (preview.getBuildCount(), 1);

    // Two changes land before one tick, and the count goes from 1 to 2, not 3. The first tick
    // rebuilds for both changes and the second finds nothing new.
    rig.set ("osc2_spectralMorph", 2.5f);
    rig.set ("osc2_fmAmount", 0.4f);
    preview.tick();
    preview.tick();
    EXPECT_EQ (preview.getBuildCount(), 2);

    // The preview was made with index 1 and follows the osc2_ ids, so a change to an osc1_ id
    // leaves the count at 2.
    rig.set ("osc1_spectralMorph", 1.0f); // another oscillator's
    preview.tick();
    EXPECT_EQ (preview.getBuildCount(), 2);
}

TEST_F (PreviewTest, TheDrawnCycleMatchesTheEnginesTableAtFullHeight)
{
    rig.set ("osc1_carrierWave", 1.0f);
    rig.set ("osc1_spectralMorph", 1.5f);
    WaveformPreview preview (rig.processor.parameters, 0);
    Wavetable engine;
    // Builds the reference table from the same raw values, with sample rate 44100 and morph 1.5.
    // Table 0 of the result is what the preview is expected to show.
    buildWavetable (engine, 1, 0, raw ("osc1_carrierSlope"), raw ("osc1_modulatorSlope"), raw ("osc1_modulatorOctaves"),
                    raw ("osc1_fmAmount"), 44100.0, 1.5f);
    const float gain = previewDisplayGain (engine.tables[0].data());
    EXPECT_FLOAT_EQ (preview.getDisplayGain(), gain);
    const auto values = preview.traceValues();
    float peak = 0.0f;
    for (size_t i = 0; i < values.size(); ++i)
    {
        // Trace point i is read at table position i * 8, scaled by the display gain and clamped to
        // -1..1. So the trace holds one point for every 8 table samples.
        EXPECT_NEAR (values[i], juce::jlimit (-1.0f, 1.0f, previewSampleAt (engine.tables[0].data(), (float) i * 8.0f) * gain), 1.0e-5f);
        peak = juce::jmax (peak, std::abs (values[i]));
    }
    // A peak above 0.9 shows that the gain stretches the cycle to nearly full height, whatever the
    // table's own level.
    EXPECT_GT (peak, 0.9f);
}

TEST (PreviewGain, SilentTablesStayFlatAndTinyOnesReachHalfHeight)
{
    std::vector<float> cycle ((size_t) wavetableSize, 0.0f);
    EXPECT_FLOAT_EQ (previewDisplayGain (cycle.data()), 10000.0f);
    cycle[512] = 0.00005f; // a peak below the floor: drawn at half height
    EXPECT_NEAR (previewDisplayGain (cycle.data()) * 0.00005f, 0.5f, 1.0e-4f);
    cycle[512] = 0.25f;
    // A 0.25 peak gets gain 4, so it is drawn at exactly 0.25 * 4 = 1, full height.
    EXPECT_FLOAT_EQ (previewDisplayGain (cycle.data()), 4.0f);
}

TEST (PreviewNoise, TheLineIsTheSameEachTimeAndASteeperSlopeChangesItMoreOften)
{
    // The same arguments give an identical array, and changing only the first argument changes the
    // line.
    EXPECT_EQ (previewNoiseLine (2, 0.3f), previewNoiseLine (2, 0.3f));
    EXPECT_NE (previewNoiseLine (2, 0.3f), previewNoiseLine (3, 0.3f));

    const auto slow = kinks (previewNoiseLine (0, 0.0f));
    ASSERT_GE (slow.size(), 2u);
    // Slope 0 spaces the kinks about 80 points apart; below, slope 1 spaces them about 5 apart.
    EXPECT_NEAR (slow[1] - slow[0], 80, 1);
    const auto fast = kinks (previewNoiseLine (0, 1.0f));
    ASSERT_GE (fast.size(), 10u);
    EXPECT_NEAR (fast[5] - fast[4], 5, 1);
}

TEST_F (PreviewTest, NoiseModeDrawsTheSameLineOnEveryPaint)
{
    rig.set ("osc1_noiseMode", 1.0f);
    WaveformPreview preview (rig.processor.parameters, 0);
    preview.setSize (92, 35);
    loadThemePalette (0);
    ASSERT_TRUE (preview.isShowingNoise());
    // Noise mode is drawn unscaled, with gain 1.
    EXPECT_EQ (preview.getDisplayGain(), 1.0f);
    const auto first = snapshot (preview), second = snapshot (preview);
    EXPECT_EQ (compareImages (first, second).count, 0);

    // The word is written only in noise mode.
    rig.set ("osc1_noiseMode", 0.0f);
    rig.set ("osc1_carrierWave", 7.0f);
    preview.tick();
    EXPECT_FALSE (preview.isShowingNoise());
}

TEST_F (PreviewTest, EachOscillatorDrawsInItsOwnColourForTheTheme)
{
    // The theme flag chooses between two colours for oscillator 2. The loop checks that more than
    // 20 pixels near the expected colour appear after each palette is loaded: theme 1 matches the
    // true case and theme 0 the false one.
    EXPECT_EQ (previewTraceColour (2, true), juce::Colour (0xff9b500d));
    EXPECT_EQ (previewTraceColour (2, false), juce::Colour (0xffffbb55));
    WaveformPreview preview (rig.processor.parameters, 2);
    preview.setSize (92, 35);
    for (const auto& [theme, trace] : { std::pair<int, juce::uint32> { 1, 0xff9b500d }, std::pair<int, juce::uint32> { 0, 0xffffbb55 } })
    {
        loadThemePalette (theme);
        const auto image = snapshot (preview);
        EXPECT_GT (countPixels (image, image.getBounds(), [c = juce::Colour (trace)] (juce::Colour p) { return colourDistance (p, c) < 24; }), 20)
            << theme;
    }
}
} // namespace kest::test
