/*
 * Tests the LFO's sample-level behaviour through its free functions. Each case builds an `Lfo`
 * with `makeLfo` and may then set fields such as `phase`, `output` or `randomSeed` directly. It
 * reads values with `currentValue`, which gives the value at the present phase, or with `advance`,
 * which steps one sample and returns the new value. Checks compare those values against worked
 * waveform points, `randomStep` draws and rates measured from zero crossings. They also require
 * exact equality between the four-lane and scalar ticks, and between skipping samples and stepping
 * through them one by one.
 */
#include "dsp/lfo.h"
#include "tests/support/alloc_counter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <tuple>
#include <vector>

namespace kest
{
namespace
{
// Calls `prepareLfo` for the sample rate before `configure`, then passes waveform, rate, shape,
// attack and release together with a fixed sixteen-value step table.
Lfo makeLfo (int waveform, float rate, float shape = 0.0f, double sampleRate = 48000.0, float attack = 0.0f, float release = 0.0f)
{
    Lfo lfo;
    prepareLfo (lfo, sampleRate);
    // Values are chosen so a step's index reads off its value: indices 0 to 7 give 0.0 to 0.7, and
    // 8 to 15 give -0.1 to -0.8. For example, phase 0.07 is sixteenth 1 (0.07 × 16 = 1.12) and
    // gives 0.1.
    const std::array<float, 16> steps { 0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, -0.1f, -0.2f, -0.3f, -0.4f, -0.5f, -0.6f, -0.7f, -0.8f };
    configure (lfo, waveform, rate, shape, attack, release, steps.data());
    return lfo;
}

TEST (Lfo, RandomStepValues)
{
    // Pins exact draws for small seeds, so any change to `randomStep` shows here before it
    // silently alters stored Random sequences.
    EXPECT_NEAR (randomStep (0), -0.761719f, 1e-6f);
    EXPECT_NEAR (randomStep (1), -0.877148f, 1e-6f);
    EXPECT_NEAR (randomStep (2), 0.168860f, 1e-6f);
    EXPECT_NEAR (randomStep (3), 0.993675f, 1e-6f);
    float lowest = 1.0f, highest = -1.0f;
    // Seeds spaced by 7919 across 100000 draws must stay within [-1, 1] yet come within 0.001 of
    // both ends.
    for (std::uint32_t k = 0; k < 100000; ++k)
    {
        lowest = std::min (lowest, randomStep (k * 7919u));
        highest = std::max (highest, randomStep (k * 7919u));
    }
    EXPECT_GE (lowest, -1.0f);
    EXPECT_LE (highest, 1.0f);
    EXPECT_LT (lowest, -0.999f);
    EXPECT_GT (highest, 0.999f);
}

TEST (Lfo, WaveformsOverOneCycle)
{
    const float halfSqrt2 = 0.70710678f;
    const struct
    {
        int waveform;
        float shape;
        double phase;
        float value;
    } cases[] = {
        // Sine: the ramp's extremes at phases 0 and 0.5
        { lfoSine, 0.0f, 0.0, -1.0f }, { lfoSine, 0.0f, 0.125, -halfSqrt2 }, { lfoSine, 0.0f, 0.25, 0.0f }, { lfoSine, 0.0f, 0.5, 1.0f },
        { lfoSine, 0.0f, 0.75, 0.0f }, { lfoSine, 0.0f, 0.875, -halfSqrt2 },
        // Triangle and its skews: falling saw at -1, rising saw at +1, apex at 0.75 for 0.5
        { lfoTriangle, 0.0f, 0.0, -1.0f }, { lfoTriangle, 0.0f, 0.25, 0.0f }, { lfoTriangle, 0.0f, 0.5, 1.0f }, { lfoTriangle, 0.0f, 0.75, 0.0f },
        { lfoTriangle, -1.0f, 0.0, 1.0f }, { lfoTriangle, -1.0f, 0.25, 0.5f }, { lfoTriangle, -1.0f, 0.75, -0.5f },
        { lfoTriangle, 1.0f, 0.0, -1.0f }, { lfoTriangle, 1.0f, 0.25, -0.5f }, { lfoTriangle, 1.0f, 0.75, 0.5f },
        { lfoTriangle, 0.5f, 0.375, 0.0f }, { lfoTriangle, 0.5f, 0.75, 1.0f }, { lfoTriangle, 0.5f, 0.875, 0.0f },
        { lfoTriangle, 7.0f, 0.25, -0.5f },
        // Square: low until the ramp crosses -shape
        { lfoSquare, 0.0f, 0.2, -1.0f }, { lfoSquare, 0.0f, 0.3, 1.0f }, { lfoSquare, 0.0f, 0.7, 1.0f }, { lfoSquare, 0.0f, 0.8, -1.0f },
        // Steps: the sixteenth's value
        { lfoSteps, 0.0f, 0.0, 0.0f }, { lfoSteps, 0.0f, 0.07, 0.1f }, { lfoSteps, 0.0f, 0.5, -0.1f }, { lfoSteps, 0.0f, 0.999, -0.8f },
    };
    // Each case runs at 1 Hz with its phase set by hand. `currentValue` is read without advancing,
    // so the phase checked is exactly the one in the table.
    for (const auto& c : cases)
    {
        Lfo lfo = makeLfo (c.waveform, 1.0f, c.shape);
        lfo.phase = c.phase;
        EXPECT_NEAR (currentValue (lfo), c.value, 2e-5f) << "waveform " << c.waveform << " shape " << c.shape << " phase " << c.phase;
    }
}

TEST (Lfo, SquareDutyFollowsShapeAndSineStaysInRange)
{
    for (float shape : { 0.0f, 0.5f, -0.5f })
    {
        // At 10000 Hz and 1 Hz, 10000 samples are one cycle. The share of positive samples is the
        // duty, e.g. shape 0.5 gives 0.75, within 20 samples.
        Lfo lfo = makeLfo (lfoSquare, 1.0f, shape, 10000.0);
        int high = 0;
        for (int n = 0; n < 10000; ++n)
            high += advance (lfo) > 0.0f;
        EXPECT_NEAR (high / 10000.0, 0.5 + 0.5 * shape, 2e-3) << shape;
    }
    // Over one full cycle the sine's largest magnitude must reach 1 without exceeding it.
    Lfo sine = makeLfo (lfoSine, 1.0f, 0.0f, 10000.0);
    float peak = 0.0f;
    for (int n = 0; n < 10000; ++n)
        peak = std::max (peak, std::abs (advance (sine)));
    EXPECT_NEAR (peak, 1.0f, 1e-5f);
}

// Upward zero crossings, interpolated, over at least 10 s and two cycles: cycles per second between the
// first and the last.
double measuredRate (Lfo lfo, double sampleRate)
{
    // Runs at least 2.5 cycles so there are two or more upward crossings, e.g. 50 s at 0.05 Hz.
    const double seconds = std::max (10.0, 2.5 / lfo.rate);
    const long samples = (long) (seconds * sampleRate);
    double first = -1.0, last = -1.0;
    int crossings = 0;
    // `previous` starts as the value before any advance, so sample n's crossing is interpolated
    // between samples n-1 and n.
    float previous = currentValue (lfo);
    for (long n = 1; n <= samples; ++n)
    {
        const float v = advance (lfo);
        if (previous < 0.0f && v >= 0.0f)
        {
            // Places the crossing linearly between the two samples: previous -0.2 and v 0.6 give a
            // fraction 0.2 / 0.8 = 0.25.
            const double t = (double) (n - 1) + previous / (double) (previous - v);
            if (crossings == 0)
                first = t;
            last = t;
            ++crossings;
        }
        previous = v;
    }
    // Between the first and last crossing lie `crossings - 1` whole cycles. Fewer than two
    // crossings give no measurable rate and return 0.
    return crossings < 2 ? 0.0 : (crossings - 1) * sampleRate / (last - first);
}

TEST (Lfo, RateHoldsOverLongRuns)
{
    for (double fs : { 44100.0, 192000.0 })
        for (float rate : { 0.05f, 0.3f, 1.0f, 7.3f, 41.0f })
        {
            // The measured rate must match the requested one within 0.1%, from 0.05 Hz to 41 Hz,
            // at both sample rates.
            const double measured = measuredRate (makeLfo (lfoTriangle, rate, 0.0f, fs), fs);
            EXPECT_NEAR (measured / rate, 1.0, 1e-3) << rate << " Hz at " << fs;
        }
    // Synced "4/1" at 20 BPM: a cycle every 48 s.
    LfoSettings synced;
    synced.sync = true;
    synced.division = 0;
    // Division 0 is sixteen beats. At 20 BPM a beat lasts 3 s, so a cycle lasts 48 s.
    const float rate = lfoRateFor (synced, 20.0);
    EXPECT_NEAR (rate, 1.0f / 48.0f, 1e-9f);
    Lfo slow = makeLfo (lfoSine, rate, 0.0f, 48000.0);
    EXPECT_NEAR (measuredRate (slow, 48000.0) / rate, 1.0, 1e-3);
}

TEST (Lfo, RatesAndSync)
{
    // Zero, negative and NaN rates all come out as the 0.001 Hz floor.
    EXPECT_EQ (makeLfo (lfoSine, 0.0f).rate, 0.001f);
    EXPECT_EQ (makeLfo (lfoSine, -3.0f).rate, 0.001f);
    EXPECT_EQ (makeLfo (lfoSine, std::nanf ("")).rate, 0.001f);

    const struct
    {
        bool sync;
        int division;
        bool triplet;
        double bpm;
        float rate;
    } cases[] = { { true, 4, false, 120, 2.0f }, { true, 4, true, 120, 3.0f }, { true, 0, false, 60, 0.0625f }, { true, 7, false, 90, 12.0f },
                  { true, -3, false, 120, 0.125f }, { true, 12, false, 120, 16.0f }, { false, 4, true, 120, 5.5f } };
    for (const auto& c : cases)
    {
        LfoSettings s;
        s.sync = c.sync;
        s.division = c.division;
        s.triplet = c.triplet;
        s.rate = 5.5f;
        EXPECT_FLOAT_EQ (lfoRateFor (s, c.bpm), c.rate) << c.division;
    }
}

TEST (Lfo, RandomHoldsSixteenValuesPerCycleFromItsSeed)
{
    // At 1600 Hz and 1 Hz each sixteenth lasts 100 samples, so reading at n % 100 == 50 samples
    // the middle of each. Values[0] is the output right after restart.
    Lfo lfo = makeLfo (lfoRandom, 1.0f, 0.0f, 1600.0);
    restartLfo (lfo, 1234u);
    std::vector<float> values { lfo.output };
    for (int n = 1; n < 1600 * 2; ++n)
    {
        const float v = advance (lfo);
        if (n % 100 == 50)
            values.push_back (v);
    }
    // One initial value plus 32 mid-sixteenth samples over two cycles.
    ASSERT_EQ (values.size(), 33u);
    EXPECT_EQ (values[0], randomStep (1234u));
    for (std::uint32_t s = 0; s < 16; ++s)
        EXPECT_EQ (values[s + 1], randomStep (1234u + s)) << s;
    // The second cycle continues the counter: its seed is where the first cycle ended.
    for (std::uint32_t s = 0; s < 16; ++s)
        EXPECT_EQ (values[s + 17], randomStep (1234u + 16u + s)) << s;

    // Same seed, same sequence; LFO index spacing gives another.
    Lfo again = makeLfo (lfoRandom, 3.7f, 0.0f, 48000.0), other = again, twin = again;
    restartLfo (again, 99u);
    restartLfo (twin, 99u);
    restartLfo (other, 99u ^ lfoSeedSpacing);
    int differ = 0;
    for (int n = 0; n < 48000; ++n)
    {
        const float a = advance (again);
        ASSERT_EQ (a, advance (twin));
        differ += a != advance (other);
    }
    // More than 40000 of 48000 samples must differ between the spaced seed and the original.
    EXPECT_GT (differ, 40000);
}

TEST (Lfo, SwitchingToRandomMidCycleDrawsThePresentSixteenth)
{
    Lfo lfo = makeLfo (lfoSine, 1.0f);
    lfo.randomSeed = 500u;
    // Phase 0.40 lies in sixteenth 6 (0.4 × 16 = 6.4). The switch draws `randomStep(500 + 6)` and
    // leaves the counter at 507 for the next draw.
    lfo.phase = 0.40;
    lfo.cycleStarted = false;
    const std::array<float, 16> steps {};
    configure (lfo, lfoRandom, 1.0f, 0.0f, 0.0f, 0.0f, steps.data());
    EXPECT_TRUE (lfo.cycleStarted);
    EXPECT_EQ (lfo.segment, 6);
    EXPECT_EQ (lfo.randomCounter, 507u);
    EXPECT_EQ (lfo.randomValue, randomStep (506u));
    EXPECT_EQ (lfo.output, lfo.randomValue);

    // Configuring it again as Random draws nothing new.
    configure (lfo, lfoRandom, 2.0f, 0.0f, 0.0f, 0.0f, steps.data());
    EXPECT_EQ (lfo.randomCounter, 507u);
}

TEST (Lfo, SmoothingFollowsRiseAndFallTimes)
{
    // Times of 0.1 ms or less are no smoothing at all.
    Lfo plain = makeLfo (lfoSquare, 50.0f, 0.0f, 48000.0, 0.0001f, 0.00005f);
    for (int n = 0; n < 2000; ++n)
    {
        const float raw = advance (plain);
        ASSERT_EQ (smoothLfoOutput (plain, raw), raw);
    }

    // A square through 10 ms attack and 40 ms release: after one time constant 1 - 1/e of the way.
    Lfo smooth = makeLfo (lfoSquare, 1.0f, 0.0f, 48000.0, 0.01f, 0.04f);
    smooth.output = -1.0f;
    // The square turns high at phase 0.25 while output sits at -1. 480 samples at 48 kHz is one 10
    // ms attack constant, about -1 + 1.264.
    smooth.phase = 0.25;
    for (int n = 0; n < 480; ++n)
        smoothLfoOutput (smooth, advance (smooth));
    EXPECT_NEAR (smooth.output, -1.0f + 2.0f * (1.0f - std::exp (-1.0f)), 2e-3f);
    // Phase 0.75 turns the square low, and 1920 samples is one 40 ms release constant.
    smooth.phase = 0.75;
    const float top = smooth.output = 1.0f;
    for (int n = 0; n < 1920; ++n)
        smoothLfoOutput (smooth, advance (smooth));
    EXPECT_NEAR (smooth.output, top - 2.0f * (1.0f - std::exp (-1.0f)), 2e-3f);
}

TEST (Lfo, PositionSeed)
{
    // Non-finite positions and zero all seed 0, while 1.5 is pinned to an exact value.
    EXPECT_EQ (positionSeed (std::numeric_limits<double>::quiet_NaN()), 0u);
    EXPECT_EQ (positionSeed (std::numeric_limits<double>::infinity()), 0u);
    EXPECT_EQ (positionSeed (-std::numeric_limits<double>::infinity()), 0u);
    EXPECT_EQ (positionSeed (0.0), 0u);
    EXPECT_EQ (positionSeed (1.5), 2900978633u);
    EXPECT_EQ (positionSeed (12.25), positionSeed (12.25));
    EXPECT_NE (positionSeed (12.25), positionSeed (12.250001));
    EXPECT_EQ (positionSeed (1.0e300), positionSeed (1.0e200)); // saturated, not undefined
}

TEST (Lfo, FourLaneTickMatchesScalarTickBitForBit)
{
    // The four lanes differ in waveform, shape and smoothing. Lane 1 is restarted before the
    // scalar copies are taken, so both sets start identical.
    Lfo simd[4] = { makeLfo (lfoSine, 1.3f, 0.2f, 48000.0, 0.02f, 0.005f), makeLfo (lfoRandom, 30.0f, 0.0f, 48000.0, 0.001f, 0.003f),
                    makeLfo (lfoSquare, 7.0f, -0.4f, 48000.0, 0.0f, 0.01f), makeLfo (lfoSteps, 0.5f, 0.0f, 48000.0, 0.05f, 0.0f) };
    restartLfo (simd[1], 77u);
    Lfo scalar[4] = { simd[0], simd[1], simd[2], simd[3] };
    Lfo* const a[4] = { &simd[0], &simd[1], &simd[2], &simd[3] };
    Lfo* const b[4] = { &scalar[0], &scalar[1], &scalar[2], &scalar[3] };

    // Counts allocations during the 96000 ticks (2 s at 48 kHz); neither tick path may allocate.
    test::AllocationScope allocations;
    for (int n = 0; n < 96000; ++n)
    {
        float x[4], y[4];
        tickLfoLanes (a, x);
        tickLfoLanesScalar (b, y);
        for (int k = 0; k < 4; ++k)
        {
            ASSERT_EQ (x[k], y[k]) << n << " lane " << k;
            ASSERT_EQ (simd[k].output, scalar[k].output);
        }
    }
    EXPECT_EQ (allocations.count(), 0u);
}
} // namespace
} // namespace kest

namespace kest
{
namespace
{
// Skipping samples lands on the phase, the sixteenth and the Random draws that advancing through them gives, bit for
// bit: slow and fast rates, rates whose increment is no round number, runs long and short, from the start and from
// the middle of a cycle.
TEST (Lfo, SkippingSamplesEndsWhereAdvancingThroughThemDoes)
{
    struct Case
    {
        int waveform;
        float rate;
        double sampleRate;
        int lead, skip;
    };
    const Case cases[] = {
        { lfoRandom, 1.0f, 48000.0, 0, 200000 },    { lfoRandom, 7.3f, 44100.0, 123, 30011 },
        { lfoRandom, 900.0f, 48000.0, 5, 5000 },    { lfoRandom, 2999.0f, 96000.0, 0, 777 },
        { lfoRandom, 0.001f, 44100.0, 17, 100000 }, { lfoSine, 0.37f, 48000.0, 0, 300000 },
        { lfoSteps, 13.0f, 22050.0, 999, 4321 },    { lfoSquare, 440.0f, 48000.0, 3, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << "waveform " << c.waveform << " rate " << c.rate << " at " << c.sampleRate);
        // Shape 0.2 and seed 1234 are shared by every case. The lead first moves the phase off the
        // cycle start.
        Lfo stepped = makeLfo (c.waveform, c.rate, 0.2f, c.sampleRate);
        restartLfo (stepped, 1234u);
        for (int i = 0; i < c.lead; ++i)
            advance (stepped);
        // The copy is taken after the lead, so both start the skipped span from the same state.
        Lfo skipped = stepped;
        for (int i = 0; i < c.skip; ++i)
            advance (stepped);
        skipSamples (skipped, c.skip);
        // Compares phase, segment and the Random counter, seed, value and cycle flag exactly, not
        // within a tolerance.
        const auto state = [] (const Lfo& l) { return std::make_tuple (l.phase, l.segment, l.randomCounter, l.randomSeed, l.randomValue, l.cycleStarted); };
        EXPECT_EQ (state (skipped), state (stepped)) << skipped.phase << " vs " << stepped.phase;
        // And it goes on from there alike.
        EXPECT_EQ (advance (skipped), advance (stepped));
    }
}
} // namespace
} // namespace kest
