/*
 * Tests the output stage's parts one by one (the soft clipper, the safety limiter, the peak
 * meters, the scope ring and the CPU readouts) and then runOutputStage, which chains them over a
 * buffer. The state they carry from one call to the next (limiterGain, the peak levels, the scope
 * write index and the silent-sample count) lives in an OutputStage and an OutputMonitorData that
 * prepareOutputStage resets. Most limiter tests run two stages side by side, one with restShortcut
 * turned off as the sample-by-sample reference. They compare the samples with memcmp, so NaN and
 * signed zeros must match bit for bit, and they also compare the gain and the meters after every
 * block.
 */
#include "processor/output_stage.h"

#include "tests/support/alloc_counter.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

namespace kest
{
namespace
{
// The sample rate each Stage is prepared at and runOutputStage is given; the time-constant checks
// below count their samples against it.
constexpr double fs = 48000.0;

TEST (SoftClip, Values)
{
    // Rows with tolerance 0 must match exactly. Up to the 0.94 threshold the input passes
    // unchanged, and at 2 and 100 the output is held at exactly ±1. Only the rows just past the
    // threshold allow 1e-4.
    const struct { float x, expected, tolerance; } rows[] = {
        { 0.0f, 0.0f, 0.0f }, { 0.5f, 0.5f, 0.0f }, { -0.94f, -0.94f, 0.0f }, { 0.94f, 0.94f, 0.0f },
        { 0.95f, 0.9492f, 1e-4f }, { 1.0f, 0.9779f, 1e-4f }, { -1.0f, -0.9779f, 1e-4f },
        { -2.0f, -1.0f, 0.0f }, { 100.0f, 1.0f, 0.0f },
    };
    for (const auto& row : rows)
    {
        const float y = softClip (0.94f, 0.06f, row.x);
        EXPECT_NEAR (y, row.expected, row.tolerance) << row.x;
        EXPECT_LE (std::fabs (y), 1.0f);
    }
    // Monotonic above the threshold.
    float last = 0.94f;
    // Each step is compared with the previous output, so a flat top (held at 1 from 2 upwards)
    // still passes the GE check.
    for (float x = 0.95f; x < 4.0f; x += 0.01f)
    {
        const float y = softClip (0.94f, 0.06f, x);
        EXPECT_GE (y, last);
        last = y;
    }
}

// A stage and its monitor prepared together, so every test starts from a fresh gain and zeroed
// meters.
struct Stage
{
    OutputStage stage;
    OutputMonitorData monitor;
    Stage() { prepareOutputStage (stage, monitor, fs); }
};

TEST (SafetyLimiter, QuietSignalPassesBitExact)
{
    Stage s;
    std::vector<float> l (4800), r (4800);
    for (size_t i = 0; i < l.size(); ++i)
    {
        // An amplitude of 0.5 stays under the 0.94 threshold. The right channel is the negation,
        // so both signs are covered.
        l[i] = 0.5f * std::sin (0.05f * static_cast<float> (i));
        r[i] = -l[i];
    }
    // Copies are taken before the call because the limiter writes the buffers in place.
    auto lIn = l, rIn = r;
    applySafetyLimiter (s.stage, s.monitor, l.data(), r.data(), static_cast<int> (l.size()), true);
    EXPECT_EQ (l, lIn);
    EXPECT_EQ (r, rIn);
    EXPECT_EQ (s.stage.limiterGain, 1.0f);
}

// A gain at rest skips the per-sample smoothing; every block, quiet, loud or recovering, must come out as
// from the sample-by-sample path, bit for bit, and leave the same gain and meters.
TEST (SafetyLimiter, TheRestShortcutMatchesTheSampleBySamplePath)
{
    Stage fast, reference;
    // With the shortcut off, the reference takes the per-sample path in every block, including
    // those where the gain rests.
    reference.stage.restShortcut = false;
    constexpr int n = 480;
    // Silence, quiet, a burst over the ceiling, a long recovery back to rest, quiet again, one-channel blocks.
    const float levels[] = { 0.0f, 0.3f, 0.93f, 1.8f, 0.5f, 0.2f, 0.0f, 0.7f };
    // 303 blocks of 480 samples in all. The 0.5 and 0.2 runs give 290 blocks (about 2.9 s at 48
    // kHz) for the gain to recover from the 1.8 burst.
    const int repeats[] = { 2, 3, 1, 2, 40, 250, 3, 2 };
    int block = 0;
    for (size_t k = 0; k < std::size (levels); ++k)
        for (int rep = 0; rep < repeats[k]; ++rep, ++block)
        {
            std::vector<float> l (n), r (n);
            for (int i = 0; i < n; ++i)
            {
                // The phase runs on as block * n + i, so the signal is continuous across block
                // edges.
                l[(size_t) i] = levels[k] * std::sin (0.031f * (float) (block * n + i));
                r[(size_t) i] = 0.8f * levels[k] * std::cos (0.017f * (float) (block * n + i));
            }
            // Block 4 is the last of the 0.3 run (blocks 2 to 4), so the NaN comes before any loud
            // block.
            if (block == 4)
                l[17] = std::numeric_limits<float>::quiet_NaN(); // skipped by the meters on both paths
            auto l2 = l, r2 = r;
            // Blocks 3, 10, 17 and so on pass the left buffer as both channels, as a mono buffer
            // would be. r is then left untouched and compared only as a copy.
            const bool oneChannel = block % 7 == 3;
            applySafetyLimiter (fast.stage, fast.monitor, l.data(), oneChannel ? l.data() : r.data(), n, true);
            applySafetyLimiter (reference.stage, reference.monitor, l2.data(), oneChannel ? l2.data() : r2.data(), n, true);
            // memcmp is used because == on floats would fail on the NaN written above.
            ASSERT_EQ (std::memcmp (l.data(), l2.data(), sizeof (float) * n), 0) << "block " << block;
            ASSERT_EQ (std::memcmp (r.data(), r2.data(), sizeof (float) * n), 0) << "block " << block;
            ASSERT_EQ (fast.stage.limiterGain, reference.stage.limiterGain) << "block " << block;
            ASSERT_EQ (fast.monitor.peakLevels[0].load(), reference.monitor.peakLevels[0].load()) << "block " << block;
            ASSERT_EQ (fast.monitor.peakLevels[1].load(), reference.monitor.peakLevels[1].load()) << "block " << block;
        }
    // The recovery comes to rest just below unity, where the step rounds to nothing: the quiet blocks after it
    // took the shortcut.
    EXPECT_LT (fast.stage.limiterGain, 1.0f);
    EXPECT_GT (fast.stage.limiterGain, 0.999f);
}

// A moving gain is applied four samples at a time; any block length, samples the clipper must catch (in a
// group of four or in the last few), NaN and infinities in either channel must come out as from the
// sample-by-sample path.
TEST (SafetyLimiter, TheMovingGainMatchesTheSampleBySamplePath)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // The lengths 1 and 3 are shorter than a group of four, 37 and 130 leave a remainder after the
    // groups, and 512 divides evenly.
    for (const int n : { 1, 3, 37, 130, 512 })
        for (const bool oneChannel : { false, true })
        {
            SCOPED_TRACE (testing::Message() << "block " << n << (oneChannel ? " one channel" : ""));
            Stage fast, reference;
            reference.stage.restShortcut = false;
            // About 6000 samples per case. For n = 512 that is 12 blocks (6144 samples).
            for (int block = 0; block * n < 6000; ++block)
            {
                std::vector<float> l ((size_t) n), r ((size_t) n);
                for (int i = 0; i < n; ++i)
                {
                    const int t = block * n + i;
                    // The level changes every 700 samples: 0–699 loud, 700–1399 quiet, and so on.
                    // The NaN at 805 and the -inf at 2100 fall in quiet spans; the NaN at 1403 and
                    // the inf at 2901 fall in loud ones.
                    const float level = (t / 700) % 2 == 0 ? 2.5f : 0.4f; // bursts far over the ceiling
                    l[(size_t) i] = level * std::sin (0.021f * (float) t);
                    r[(size_t) i] = -0.9f * level * std::sin (0.013f * (float) t + 0.5f);
                    if (t == 805) l[(size_t) i] = nan;
                    if (t == 1403) r[(size_t) i] = nan;
                    if (t == 2100) l[(size_t) i] = -inf;
                    if (t == 2901) r[(size_t) i] = inf;
                }
                auto l2 = l, r2 = r;
                applySafetyLimiter (fast.stage, fast.monitor, l.data(), oneChannel ? l.data() : r.data(), n, true);
                applySafetyLimiter (reference.stage, reference.monitor, l2.data(), oneChannel ? l2.data() : r2.data(), n, true);
                ASSERT_EQ (std::memcmp (l.data(), l2.data(), sizeof (float) * (size_t) n), 0) << "block " << block;
                ASSERT_EQ (std::memcmp (r.data(), r2.data(), sizeof (float) * (size_t) n), 0) << "block " << block;
                ASSERT_EQ (fast.stage.limiterGain, reference.stage.limiterGain) << "block " << block;
                ASSERT_EQ (fast.monitor.peakLevels[0].load(), reference.monitor.peakLevels[0].load()) << "block " << block;
                ASSERT_EQ (fast.monitor.peakLevels[1].load(), reference.monitor.peakLevels[1].load()) << "block " << block;
            }
            // The last span (5600 onward) is loud, so every case ends with the gain still pulled
            // down.
            EXPECT_LT (fast.stage.limiterGain, 1.0f);
        }
}

TEST (SafetyLimiter, SquareOfTwoNeverExceedsOneAndTheGainFollowsItsTimeConstants)
{
    Stage s;
    juce::AudioBuffer<float> buffer (2, 512);
    float maxOut = 0.0f;
    long sample = 0;
    // 93 blocks (47,616 samples), since the integer division drops the remainder.
    const int loudBlocks = 48000 / 512; // about a second
    for (int b = 0; b < loudBlocks; ++b)
    {
        for (int i = 0; i < 512; ++i, ++sample)
        {
            // A period of 48 samples is 1 kHz at 48 kHz. The right channel carries half the level,
            // at ±1.
            const float x = ((sample / 24) % 2) == 0 ? 2.0f : -2.0f; // 1 kHz square
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, 0.5f * x);
        }
        applySafetyLimiter (s.stage, s.monitor, buffer, true);
        // Checked in every block, including the first, where the gain is still falling; what the
        // gain has not yet caught must be held by the clipper.
        EXPECT_LE (buffer.getMagnitude (0, 0, 512), 1.0f);
        maxOut = std::max (maxOut, buffer.getMagnitude (0, 0, 512));
        if (b == 0)
        {
            // 7 ms attack: after 512 samples (10.7 ms) the gain is 0.47 + 0.53 * e^(-10.67/7).
            const float expected = 0.47f + 0.53f * std::exp (-512.0f / (0.007f * 48000.0f));
            EXPECT_NEAR (s.stage.limiterGain, expected, 0.002f);
        }
    }
    EXPECT_NEAR (s.stage.limiterGain, 0.47f, 1e-3f);
    // The output must stay near the ceiling, not merely under it.
    EXPECT_GT (maxOut, 0.9f);
    // The balance between the channels is kept.
    EXPECT_NEAR (buffer.getMagnitude (1, 0, 512) / buffer.getMagnitude (0, 0, 512), 0.5f, 1e-3f);

    // Silence: the gain rises back with the 100 ms constant.
    buffer.clear();
    // 4800 samples at 48 kHz is one 100 ms time constant: 1 − 0.53 × e^-1 ≈ 0.805.
    const int n = 4800; // 100 ms
    std::vector<float> zl (n), zr (n);
    applySafetyLimiter (s.stage, s.monitor, zl.data(), zr.data(), n, true);
    EXPECT_NEAR (s.stage.limiterGain, 1.0f - 0.53f * std::exp (-1.0f), 0.002f);
}

TEST (SafetyLimiter, OffPassesEverythingAndTheMeterShowsIt)
{
    Stage s;
    // The gain is preset to 0.3 to show that switching the limiter off puts it back to exactly 1.
    s.stage.limiterGain = 0.3f;
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    buffer.setSample (0, 10, 3.0f);
    buffer.setSample (1, 20, -2.0f);
    applySafetyLimiter (s.stage, s.monitor, buffer, false);
    EXPECT_EQ (buffer.getSample (0, 10), 3.0f);
    EXPECT_EQ (buffer.getSample (1, 20), -2.0f);
    EXPECT_EQ (s.stage.limiterGain, 1.0f);
    // The meters record the input magnitudes of 3 and 2 unchanged, above full scale.
    EXPECT_EQ (s.monitor.peakLevels[0].load(), 3.0f);
    EXPECT_EQ (s.monitor.peakLevels[1].load(), 2.0f);
}

// The meters take the largest magnitude and skip NaN wherever it lies, including in the samples after the
// last group of four.
TEST (PeakMeters, SkipNaNAndSeeEverySample)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        int n, at;
        float value;
        bool nanFirst;
    };
    // The cases cover: a value at index 66 of 67 (past the last group of four) with the NaN first;
    // the NaN in the last sample; a value in the final group of an even 64; and a block of only 3
    // samples.
    const Case cases[] = { { 67, 66, -0.61f, true }, { 67, 3, 0.5f, false }, { 64, 63, 0.7f, true }, { 3, 1, -0.2f, true } };
    for (const auto& c : cases)
    {
        for (const bool enabled : { false, true })
        {
            Stage s;
            // A floor of 0.01 on the left channel lies under each marked value, so the meter must
            // read the marked value alone. The right channel stays zero.
            std::vector<float> l ((size_t) c.n, 0.01f), r ((size_t) c.n, 0.0f);
            l[(size_t) c.at] = c.value;
            l[c.nanFirst ? 0 : (size_t) c.n - 1] = nan;
            applySafetyLimiter (s.stage, s.monitor, l.data(), r.data(), c.n, enabled);
            EXPECT_EQ (s.monitor.peakLevels[0].load(), std::fabs (c.value)) << c.n << " " << c.at << " " << enabled;
            EXPECT_EQ (s.monitor.peakLevels[1].load(), 0.0f);
        }
    }
}

TEST (PeakMeters, DecayToOneOverEInFourHundredFiftyMilliseconds)
{
    Stage s;
    std::vector<float> l (480, 0.0f), r (480, 0.0f);
    // The peak sits at the block's last sample, so the meter reads exactly 0.8 without any decay
    // after it.
    l[479] = 0.8f;
    r[479] = 0.4f;
    applySafetyLimiter (s.stage, s.monitor, l.data(), r.data(), 480, false);
    EXPECT_EQ (s.monitor.peakLevels[0].load(), 0.8f);

    // An empty block changes nothing.
    applySafetyLimiter (s.stage, s.monitor, l.data(), r.data(), 0, false);
    EXPECT_EQ (s.monitor.peakLevels[0].load(), 0.8f);

    std::vector<float> silence (480, 0.0f);
    // 45 blocks of 480 samples is 21,600 samples, 450 ms at 48 kHz. The meters should fall to 0.8
    // / e ≈ 0.294 and 0.4 / e ≈ 0.147.
    for (int b = 0; b < 45; ++b) // 450 ms in 10 ms blocks
        applySafetyLimiter (s.stage, s.monitor, silence.data(), silence.data(), 480, true);
    EXPECT_NEAR (s.monitor.peakLevels[0].load(), 0.8f / std::exp (1.0f), 1e-3f);
    EXPECT_NEAR (s.monitor.peakLevels[1].load(), 0.4f / std::exp (1.0f), 1e-3f);

    // prepare puts the meters back to zero.
    prepareOutputStage (s.stage, s.monitor, 44100.0);
    EXPECT_EQ (s.monitor.peakLevels[0].load(), 0.0f);
}

TEST (SafetyLimiter, OneChannelIsLimitedOnce)
{
    Stage mono, stereo;
    juce::AudioBuffer<float> one (1, 256), two (2, 256);
    for (int i = 0; i < 256; ++i)
    {
        // An amplitude of 1.7 is over the threshold, so the gain moves. Both setups get the same
        // left signal.
        const float x = 1.7f * std::sin (0.1f * static_cast<float> (i));
        one.setSample (0, i, x);
        two.setSample (0, i, x);
        two.setSample (1, i, x);
    }
    applySafetyLimiter (mono.stage, mono.monitor, one, true);
    applySafetyLimiter (stereo.stage, stereo.monitor, two, true);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (one.getSample (0, i), two.getSample (0, i)) << i;
    EXPECT_EQ (mono.stage.limiterGain, stereo.stage.limiterGain);
}

TEST (ScopeRing, WrapsAndKeepsTheNewestSamplesOldestFirst)
{
    OutputMonitorData monitor;
    std::vector<float> l (700), r (700);
    for (int i = 0; i < 700; ++i)
    {
        l[static_cast<size_t> (i)] = static_cast<float> (i);
        r[static_cast<size_t> (i)] = static_cast<float> (i) + 2.0f;
    }
    writeScopeRing (monitor, l.data(), r.data(), 300);
    writeScopeRing (monitor, l.data() + 300, r.data() + 300, 400);
    const int start = monitor.scopeWriteIndex.load();
    // 300 + 400 = 700 samples, and 700 mod 512 = 188. The ring stores the mean of the two
    // channels, so sample i reads i + 1. Reading from the write index, slot j holds sample 188 +
    // j, the 512 newest.
    EXPECT_EQ (start, 188);
    for (int j = 0; j < scopeRingSize; ++j)
        ASSERT_EQ (monitor.scopeRing[(start + j) & 511].load(), static_cast<float> (188 + j) + 1.0f) << j;
}

TEST (ScopeRing, BlocksOfAnyLengthStoreEverySampleInPlace)
{
    OutputMonitorData monitor;
    std::vector<float> l (2000), r (2000);
    for (size_t i = 0; i < l.size(); ++i)
    {
        l[i] = static_cast<float> (i);
        r[i] = -0.5f * static_cast<float> (i);
    }
    int written = 0;
    // These lengths sum to 1077 and wrap the 512-slot ring twice (at 510 and at 511). Each stored
    // value is (i − 0.5i) / 2 = 0.25i.
    for (const int n : { 1, 3, 37, 510, 5, 4, 511, 6 })
    {
        writeScopeRing (monitor, l.data() + written, r.data() + written, n);
        written += n;
        ASSERT_EQ (monitor.scopeWriteIndex.load(), written % scopeRingSize);
        for (int j = std::max (0, written - scopeRingSize); j < written; ++j)
            ASSERT_EQ (monitor.scopeRing[j % scopeRingSize].load(), 0.25f * static_cast<float> (j)) << "after " << n << ", sample " << j;
    }
}

TEST (CpuReadouts, SharesOfTheBlockDuration)
{
    OutputMonitorData monitor;
    BlockTiming t;
    t.blockStart = 1'000'000'000;
    // One block is 512 / 48000 = 10.667 ms. The expected readouts are 0.15 of each share on the
    // first call from zero: the total of 25% gives 3.75, the effects span of 10% from renderEnd to
    // metersEnd gives 1.5, and the 5% of renderMilliseconds gives 0.75.
    t.renderEnd = t.blockStart + 1'333'333; // 12.5 % of 10.667 ms
    t.metersEnd = t.renderEnd + 1'066'667;  // 10 %
    t.end = t.blockStart + 2'666'667;       // 25 %
    t.renderMilliseconds = 0.5333333;       // 5 %
    updateCpuReadouts (monitor, t, 512, 48000.0);
    EXPECT_NEAR (monitor.cpuTotalPercent.load(), 3.75f, 1e-3f);
    EXPECT_NEAR (monitor.cpuEffectsPercent.load(), 1.5f, 1e-3f);
    EXPECT_NEAR (monitor.cpuRenderPercent.load(), 0.75f, 1e-3f);

    updateCpuReadouts (monitor, t, 512, 48000.0);
    // Each call keeps 0.85 of the previous readout and adds 0.15 of the new share.
    EXPECT_NEAR (monitor.cpuTotalPercent.load(), 0.85f * 3.75f + 3.75f, 1e-3f);

    // An empty block (or a sample rate of 0, read as 1) blends towards 0 instead of dividing by zero.
    updateCpuReadouts (monitor, t, 0, 48000.0);
    EXPECT_NEAR (monitor.cpuTotalPercent.load(), 0.85f * (0.85f * 3.75f + 3.75f), 1e-3f);
    updateCpuReadouts (monitor, t, 512, 0.0);
    EXPECT_TRUE (std::isfinite (monitor.cpuTotalPercent.load()));
}

TEST (CpuReadouts, TheClockCountsNanoseconds)
{
    const auto a = monotonicNanoseconds();
    std::this_thread::sleep_for (std::chrono::milliseconds (3));
    const auto b = monotonicNanoseconds();
    // The 2.9 ms floor allows for the clock's resolution. The bound of 1000 ms rules out a reading
    // in the wrong unit, which would be millions.
    EXPECT_GE (elapsedMilliseconds (a, b), 2.9);
    EXPECT_LT (elapsedMilliseconds (a, b), 1000.0);
}

TEST (OutputStage, WholeStageMeasuresOnlyWhenAskedAndAllocatesNothing)
{
    Stage s;
    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    buffer.setSample (0, 3, 0.25f);

    // The scope counts heap allocations over both runOutputStage calls.
    test::AllocationScope scope;
    BlockTiming timing;
    timing.blockStart = monotonicNanoseconds();
    timing.renderEnd = timing.blockStart;
    // Measuring is off here, so timing.end is left at 0 and the CPU readouts stay at 0.
    runOutputStage (s.stage, s.monitor, buffer, true, false, timing, fs);
    EXPECT_EQ (timing.end, 0);
    EXPECT_EQ (s.monitor.cpuTotalPercent.load(), 0.0f);

    runOutputStage (s.stage, s.monitor, buffer, true, true, timing, fs);
    EXPECT_EQ (scope.count(), 0u);
    EXPECT_GE (timing.metersEnd, timing.renderEnd);
    EXPECT_GE (timing.end, timing.metersEnd);
    EXPECT_GT (s.monitor.cpuTotalPercent.load(), 0.0f);
    // Two calls of 512 samples: 1024 & 511 = 0. The 0.25 sample is still in the buffer on the
    // second call, because a quiet signal passes unchanged.
    EXPECT_EQ (s.monitor.scopeWriteIndex.load(), (2 * 512) & 511);
    EXPECT_EQ (s.monitor.peakLevels[0].load(), 0.25f);
}

// Blocks the effects hand back as known silence (after sound, with the limiter on and off, in blocks that do not
// divide the scope ring) leave what the plain path leaves: samples, gain, meters, the scope ring and its index.
TEST (OutputStage, KnownSilenceLeavesWhatThePlainPathLeaves)
{
    for (const bool limiter : { true, false })
    {
        SCOPED_TRACE (limiter ? "limiter on" : "limiter off");
        Stage fast, reference;
        reference.stage.restShortcut = false;
        bool restedSilent = false;
        for (int block = 0; block < 900; ++block)
        {
            const int n = 300;
            juce::AudioBuffer<float> a (2, n), b (2, n);
            a.clear();
            // 900 blocks of 300 samples; 300 does not divide the 512-slot ring. Sound comes only
            // in blocks 0–2 and 600–601, so long silences follow both bursts.
            const bool sound = block < 3 || (block >= 600 && block < 602); // loud enough to move the limiter's gain
            for (int i = 0; sound && i < n; ++i)
            {
                a.setSample (0, i, 1.6f * std::sin (0.03f * (float) (block * n + i)));
                a.setSample (1, i, -0.7f * std::sin (0.05f * (float) (block * n + i)));
            }
            b.makeCopyOf (a);
            const float gainBefore = fast.stage.limiterGain;
            BlockTiming t1, t2;
            // The last argument marks the block as known silence for the fast stage only; the
            // reference is always told false.
            runOutputStage (fast.stage, fast.monitor, a, limiter, false, t1, fs, ! sound);
            // This records a silent block, with the limiter on, in which the gain did not move.
            restedSilent = restedSilent || (limiter && ! sound && block > 3 && fast.stage.limiterGain == gainBefore);
            runOutputStage (reference.stage, reference.monitor, b, limiter, false, t2, fs, false);
            for (int c = 0; c < 2; ++c)
                ASSERT_EQ (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) n), 0) << block;
            ASSERT_EQ (fast.stage.limiterGain, reference.stage.limiterGain) << block;
            ASSERT_EQ (fast.monitor.peakLevels[0].load(), reference.monitor.peakLevels[0].load()) << block;
            ASSERT_EQ (fast.monitor.peakLevels[1].load(), reference.monitor.peakLevels[1].load()) << block;
            ASSERT_EQ (fast.monitor.scopeWriteIndex.load(), reference.monitor.scopeWriteIndex.load()) << block;
            for (int k = 0; k < scopeRingSize; ++k)
                ASSERT_EQ (fast.monitor.scopeRing[k].load(), reference.monitor.scopeRing[k].load()) << block << " " << k;
        }
        // The count of silent samples written must reach at least a whole ring's worth during the
        // silences.
        EXPECT_GE (fast.stage.scopeSilentSamples, scopeRingSize);
        // With the limiter off, restedSilent cannot become true, by its own condition.
        EXPECT_EQ (restedSilent, limiter); // the gain came to rest within the silence, and silence met it there
    }
}
} // namespace
} // namespace kest
