#include "dsp/effects.h"
#include "effects_signal.h"
#include "tests/support/alloc_counter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace kest
{
namespace
{
using test::slotOf;
using test::Stereo;

std::unique_ptr<EffectsEngine> makeEngine (double sampleRate, int maxBlock = 512)
{
    auto engine = std::make_unique<EffectsEngine>();
    prepareEffectsEngine (*engine, sampleRate, maxBlock);
    return engine;
}

// Every unit on: a reverb with pre-delay, a chorus, the crusher and the equaliser.
EffectsSettings fullChain()
{
    EffectsSettings s;
    s.slot[0] = slotOf (effectReverb, 0.3f, 0.5f, 0.4f);
    s.slot[0].preDelay = 0.02f;
    s.slot[0].modDepth = 0.01f;
    s.slot[1] = slotOf (effectChorus, 0.02f, 0.6f, 0.5f);
    s.slot[1].modDepth = 0.008f;
    s.slot[1].modRate = 1.5f;
    s.slot[1].pan = 0.7f;
    s.crusherEnabled = true;
    s.crusher = { 0.5f, 3.0f, 8.0f, 0.3f, 0.2f };
    s.eqEnabled = true;
    s.eqBands[0] = { 300.0f, 4.0f, 0.8f };
    s.eqBands[1] = { 5000.0f, -6.0f, 1.2f };
    return s;
}

class EffectsChainTest : public ::testing::Test
{
protected:
    // Decaying tails would otherwise run into denormals, as they never do inside the processor's blocks.
    test::FlushDenormals flushDenormals;
};

//==============================================================================
TEST_F (EffectsChainTest, WithNoUnitOnOnlyTheMasterGainActs)
{
    const Stereo input = test::noise (3000);
    for (const float gain : { 1.0f, 0.0f, 0.5f })
    {
        auto engine = makeEngine (48000);
        EffectsSettings settings;
        settings.masterGain = gain;
        Stereo s = input;
        test::render (*engine, settings, s, 480);
        for (size_t i = 0; i < s.size(); ++i)
        {
            ASSERT_EQ (s.left[i], input.left[i] * gain) << i;
            ASSERT_EQ (s.right[i], input.right[i] * gain) << i;
        }
    }
}

TEST_F (EffectsChainTest, OneChannelBufferGetsTheMasterGainOnce)
{
    // A one-channel buffer serves as both sides; its result must equal the right side of a stereo run with the
    // same signal on both channels, gain applied once.
    struct Case { const char* name; bool delay, crusher, eq; };
    const Case cases[] = { { "no unit", false, false, false }, { "delay", true, false, false },
                           { "crusher", false, true, false }, { "equaliser", false, false, true },
                           { "delay, crusher and equaliser", true, true, true } };
    const Stereo input = test::noise (4000);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EffectsSettings settings;
        settings.masterGain = 0.5f;
        settings.slot[0] = slotOf (effectDelay, 0.01f, 0.4f, 0.5f);
        settings.slot[0].enabled = c.delay;
        settings.crusherEnabled = c.crusher;
        settings.crusher = { 0.7f, 2.0f, 6.0f, 0.0f, 0.0f };
        settings.eqEnabled = c.eq;
        settings.eqBands[0] = { 1000.0f, 6.0f, 1.0f };

        Stereo stereo = input;
        stereo.right = stereo.left;
        auto stereoEngine = makeEngine (16000);
        runEffectsChain (*stereoEngine, settings, stereo.left.data(), stereo.right.data(), (int) stereo.size());

        for (const bool nullRight : { false, true })
        {
            std::vector<float> mono = input.left;
            auto monoEngine = makeEngine (16000);
            runEffectsChain (*monoEngine, settings, mono.data(), nullRight ? nullptr : mono.data(), (int) mono.size());
            for (size_t i = 0; i < mono.size(); ++i)
                ASSERT_EQ (mono[i], stereo.right[i]) << i;
        }
    }
}

//==============================================================================
TEST_F (EffectsChainTest, EqualiserGivesEachBandItsGainAtItsFrequency)
{
    struct Case { double fs; float frequency, gain, q; double measureAt; };
    const Case cases[] = {
        { 48000, 100.0f, 6.0f, 0.7f, 100.0 },
        { 48000, 1000.0f, -12.0f, 2.0f, 1000.0 },
        { 44100, 5000.0f, 9.0f, 0.5f, 5000.0 },
        { 48000, 2000.0f, 3.0f, 0.01f, 2000.0 },     // q below 0.1 acts as 0.1
        { 32000, 18000.0f, -9.0f, 1.0f, 14400.0 },   // placed at 0.45 x the sample rate
        // Low bands at high rates, where the poles lie within a few 1e-7 of 1: float coefficients gave 7.7 dB
        // for the 18 dB of the first case below, and 10.3 dB at 384 kHz.
        { 192000, 30.0f, 18.0f, 12.0f, 30.0 },
        { 384000, 30.0f, 18.0f, 12.0f, 30.0 },
        { 384000, 40.0f, -18.0f, 0.7f, 40.0 },
        { 192000, 60.0f, 6.0f, 3.0f, 60.0 },
    };
    for (int band = 0; band < 2; ++band)
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << "band " << band + 1 << " at " << c.frequency << " Hz, fs " << c.fs);
            EffectsSettings settings;
            settings.eqEnabled = true;
            settings.eqBands[band] = { c.frequency, c.gain, c.q };
            settings.eqBands[1 - band] = { 40.0f, 0.0f, 0.7f }; // 0 dB: a pass-through section
            auto engine = makeEngine (c.fs);
            const size_t n = 3 * (size_t) c.fs; // a narrow boost at 30 Hz rings for about a second
            Stereo s = test::sine (n, c.measureAt, c.fs, 0.25f);
            test::render (*engine, settings, s);
            const double level = test::amplitudeAt (s.left, c.measureAt, c.fs, n / 2, n);
            EXPECT_NEAR (test::toDb (level / 0.25), c.gain, 0.1);
            EXPECT_EQ (s.left[n - 1], s.right[n - 1]);
        }
}

// A peaking band leaves direct current as it is (its gain at 0 Hz is 1 whatever the settings); with float
// coefficients a low band at a high rate moved it by up to 25 %.
TEST_F (EffectsChainTest, EqualiserPassesDirectCurrentUnchangedAtEveryRate)
{
    struct Case { double fs; float frequency, q, gain; };
    const Case cases[] = { { 384000, 30.0f, 0.2f, -18.0f }, { 384000, 30.0f, 0.7f, -6.0f }, { 192000, 30.0f, 0.2f, -6.0f },
                           { 384000, 35.0f, 3.0f, 18.0f },  { 192000, 35.0f, 12.0f, -18.0f }, { 48000, 30.0f, 12.0f, 18.0f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.frequency << " Hz, q " << c.q << ", " << c.gain << " dB, fs " << c.fs);
        EffectsSettings settings;
        settings.eqEnabled = true;
        settings.eqBands[0] = { c.frequency, c.gain, c.q };
        settings.eqBands[1] = { 4.0f * c.frequency, -c.gain, 1.0f };
        auto engine = makeEngine (c.fs);
        Stereo s (3 * (size_t) c.fs); // long enough for the slowest band to settle far below the tolerance
        std::fill (s.left.begin(), s.left.end(), 0.25f);
        std::fill (s.right.begin(), s.right.end(), -0.25f);
        test::render (*engine, settings, s);
        EXPECT_NEAR (s.left.back(), 0.25f, 0.25f * 1.0e-3f);
        EXPECT_NEAR (s.right.back(), -0.25f, 0.25f * 1.0e-3f);
    }
}

TEST_F (EffectsChainTest, EqualiserAtZeroDecibelsIsAnExactPassThrough)
{
    auto engine = makeEngine (48000);
    EffectsSettings settings;
    settings.eqEnabled = true;
    settings.eqBands[0] = { 123.0f, 0.0f, 3.0f };
    settings.eqBands[1] = { 9000.0f, 0.0f, 0.3f };
    const Stereo input = test::noise (5000, 0.9f);
    Stereo s = input;
    test::render (*engine, settings, s);
    EXPECT_EQ (s.left, input.left);
    EXPECT_EQ (s.right, input.right);

    // After a boost the history is kept, but returning to 0 dB is exact again.
    settings.eqBands[0].gain = 6.0f;
    test::render (*engine, settings, s);
    settings.eqBands[0].gain = 0.0f;
    s = input;
    test::render (*engine, settings, s);
    EXPECT_EQ (s.left, input.left);
}

float peakOf (const Stereo& s)
{
    float peak = 0.0f;
    for (size_t i = 0; i < s.size(); ++i)
        peak = std::max ({ peak, std::abs (s.left[i]), std::abs (s.right[i]) });
    return peak;
}

// A boosted band plays a tone at its frequency, then moves in one step and rings out on silence: what it rings out
// with is what it held, never more. Kept unscaled, the integrators of a band near Nyquist carried its large g into
// the new band: the first case rang out at several times its playing peak.
TEST_F (EffectsChainTest, AnEqualiserBandMovedInOneStepRingsOutNoLouderThanItPlayed)
{
    struct Case { double fs; float from, to, gain, q, tone; };
    const Case cases[] = {
        { 22050, 12726.0f, 4032.0f, 18.0f, 0.45f, 9500.0f }, // placed at 0.45 x the rate, then down to 4 kHz
        { 44100, 19000.0f, 2000.0f, 18.0f, 0.45f, 19000.0f },
        { 48000, 20000.0f, 300.0f, 12.0f, 1.0f, 20000.0f },
        { 192000, 80000.0f, 1000.0f, 18.0f, 0.7f, 80000.0f },
        { 44100, 300.0f, 19000.0f, 18.0f, 0.45f, 300.0f }, // and up
        { 48000, 30.0f, 8000.0f, 18.0f, 12.0f, 30.0f },
    };
    for (const auto& c : cases)
        for (const int band : { 0, 1 })
        {
            SCOPED_TRACE (testing::Message() << "band " << band + 1 << " from " << c.from << " Hz to " << c.to << " Hz, fs " << c.fs);
            auto engine = makeEngine (c.fs);
            EffectsSettings settings;
            settings.eqEnabled = true;
            settings.eqBands[band] = { c.from, c.gain, c.q };
            settings.eqBands[1 - band] = { 1000.0f, 0.0f, 0.7f };
            Stereo playing = test::sine ((size_t) c.fs, c.tone, c.fs, 0.25f);
            test::render (*engine, settings, playing);
            settings.eqBands[band].frequency = c.to;
            Stereo ringing ((size_t) (0.1 * c.fs));
            test::render (*engine, settings, ringing);
            EXPECT_LE (peakOf (ringing), peakOf (playing));
        }
}

// With no input, bands hopping on every sample between a low and a high setting ring down and never grow. (Scaled
// to the new frequency when a band moves up as well as down, the integrators of such bands passed 1e30 within a
// second.)
TEST_F (EffectsChainTest, EqualiserBandsHoppingOnEverySampleOverSilenceNeverGrow)
{
    struct Case { double fs; EqBandSettings low, high; };
    const Case cases[] = {
        { 22050, { 20.0f, 18.0f, 0.1f }, { 8000.0f, 18.0f, 12.0f } },
        { 48000, { 100.0f, 18.0f, 0.1f }, { 20000.0f, 18.0f, 1.0f } },
        { 192000, { 30.0f, -18.0f, 12.0f }, { 80000.0f, 18.0f, 0.45f } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fs);
        auto engine = makeEngine (c.fs);
        EffectsSettings settings;
        settings.eqEnabled = true;
        settings.eqBands[0] = settings.eqBands[1] = c.low;
        Stereo playing = test::noise ((size_t) (0.2 * c.fs), 0.5f, 9u);
        test::render (*engine, settings, playing);

        Stereo silence ((size_t) c.fs);
        for (size_t i = 0; i < silence.size(); ++i)
        {
            settings.eqBands[0] = settings.eqBands[1] = (i % 2 == 0) ? c.high : c.low;
            runEffectsChain (*engine, settings, &silence.left[i], &silence.right[i], 1);
        }
        EXPECT_LE (peakOf (silence), peakOf (playing));
    }
}

//==============================================================================
TEST_F (EffectsChainTest, CrusherOutputSitsOnTheBitGridAndHoldsForTheRate)
{
    struct Case { float bits, rate; float levels; int hold; };
    const Case cases[] = { { 2.0f, 1.0f, 2.0f, 1 }, { 2.4f, 64.0f, 2.0f, 64 }, { 16.0f, 1.0f, 32768.0f, 1 },
                           { 4.0f, 2.5f, 8.0f, 3 }, { 8.6f, 7.0f, 256.0f, 7 }, { 1.0f, 0.2f, 2.0f, 1 },
                           { 20.0f, 500.0f, 65536.0f, 128 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "bits " << c.bits << " rate " << c.rate);
        auto engine = makeEngine (16000);
        EffectsSettings settings;
        settings.crusherEnabled = true;
        settings.crusher = { 1.0f, c.rate, c.bits, 0.4f, 0.1f };

        const size_t n = 4000;
        Stereo s (n);
        for (size_t i = 0; i < n; ++i)
        {
            s.left[i] = -0.9f + 1.8f * (float) i / (float) n;
            s.right[i] = -s.left[i];
        }
        const Stereo input = s;
        test::render (*engine, settings, s, 500); // the hold runs on across block boundaries

        EXPECT_EQ (engine->crusher.levels, c.levels);
        for (size_t i = 0; i < n; ++i)
        {
            const float scaled = s.left[i] * c.levels;
            ASSERT_EQ (scaled, std::round (scaled)) << i;
            const size_t taken = i - i % (size_t) c.hold;
            ASSERT_EQ (s.left[i], engine->crusher.shapeSample (input.left[taken])) << i;
            ASSERT_EQ (s.right[i], engine->crusher.shapeSample (input.right[taken])) << i;
        }
        // The curve bends the two polarities differently (visible once the grid is fine enough).
        if (c.levels >= 256.0f)
            EXPECT_NE (s.left[n / 4], -s.right[n / 4]);
    }
}

TEST_F (EffectsChainTest, EqualiserRunsGiveTheSameBitsAsItsSampleStep)
{
    // The chain runs the two bands over whole runs; StereoEq::process takes one stereo sample at a time.
    const EqBandSettings bands[2] = { { 180.0f, 9.0f, 0.5f }, { 7000.0f, -12.0f, 2.0f } };
    const Stereo input = test::noise (3000, 1.0f, 4u);
    for (const int blockSize : { 1, 2, 37, 512 })
    {
        SCOPED_TRACE (blockSize);
        auto engine = makeEngine (44100);
        EffectsSettings settings;
        settings.eqEnabled = true;
        settings.eqBands[0] = bands[0];
        settings.eqBands[1] = bands[1];
        Stereo s = input;
        test::render (*engine, settings, s, blockSize);

        StereoEq eq;
        eq.prepare (44100);
        eq.configure (true, bands);
        for (size_t i = 0; i < s.size(); ++i)
        {
            float l = input.left[i], r = input.right[i];
            eq.process (l, r);
            ASSERT_EQ (std::memcmp (&l, &s.left[i], sizeof (float)), 0) << i;
            ASSERT_EQ (std::memcmp (&r, &s.right[i], sizeof (float)), 0) << i;
        }
    }
}

TEST_F (EffectsChainTest, CrusherRunsGiveTheSameBitsAsItsSampleStep)
{
    // The chain lays out each run's held values and mixes four samples at a time; Crusher::processSample holds
    // and mixes one stereo sample at a time. Holds that divide the blocks and holds that do not, a hold restarted
    // by a new setting mid-signal, and blocks longer than one run of the chain.
    const Stereo input = test::noise (5000, 1.2f, 6u);
    const CrusherSettings before { 0.37f, 1.0f, 9.0f, 0.2f, 0.3f };
    for (const float rate : { 1.0f, 2.0f, 3.0f, 5.0f, 128.0f })
        for (const int blockSize : { 1, 37, 512, 700 })
        {
            SCOPED_TRACE (testing::Message() << "rate " << rate << " block " << blockSize);
            CrusherSettings after = before;
            after.rateReduction = rate;
            after.bits = 7.0f;
            const size_t change = (2000 + (size_t) blockSize - 1) / (size_t) blockSize * (size_t) blockSize;

            auto engine = makeEngine (8000, 700); // the crusher does not depend on the rate: small lines
            EffectsSettings settings;
            settings.crusherEnabled = true;
            Stereo s = input;
            for (size_t start = 0; start < s.size(); start += (size_t) blockSize)
            {
                settings.crusher = start < change ? before : after;
                settings.crusher.rateReduction = rate;
                const int n = (int) std::min ((size_t) blockSize, s.size() - start);
                runEffectsChain (*engine, settings, s.left.data() + start, s.right.data() + start, n);
            }

            Crusher reference;
            CrusherSettings first = before;
            first.rateReduction = rate;
            reference.configure (true, first);
            for (size_t i = 0; i < s.size(); ++i)
            {
                if (i == change)
                    reference.configure (true, after);
                float l = input.left[i], r = input.right[i];
                reference.processSample (l, r);
                ASSERT_EQ (std::memcmp (&l, &s.left[i], sizeof (float)), 0) << i;
                ASSERT_EQ (std::memcmp (&r, &s.right[i], sizeof (float)), 0) << i;
            }
        }
}

TEST_F (EffectsChainTest, CrusherLaneKernelMatchesItsScalarTwinBitForBit)
{
    // Drives and characters far outside the knobs' ranges reach the power's clamps and its 64-bit fallback.
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const CrusherSettings settings[] = { { 1.0f, 1.0f, 16.0f, 0.0f, 0.0f }, { 1.0f, 1.0f, 8.0f, 0.4f, 0.1f },
                                         { 1.0f, 1.0f, 2.0f, 1.0f, 1.0f }, { 1.0f, 1.0f, 12.0f, -3.0f, 0.5f },
                                         { 1.0f, 1.0f, 4.0f, -40.0f, 20.0f }, { 1.0f, 1.0f, 6.0f, 300.0f, 0.0f } };
    const Stereo noise = test::noise (4000, 3.0f, 11u);
    std::vector<float> inputs (noise.left);
    inputs.insert (inputs.end(), { 0.0f, -0.0f, 1e-30f, -1e-30f, 4.0f, -4.0f, 1e-3f, inf, -inf, nan, 3e38f, -2.5f });
    for (const auto& c : settings)
    {
        SCOPED_TRACE (testing::Message() << "character " << c.character << " drive " << c.drive);
        Crusher crusher;
        crusher.configure (true, c);
        std::vector<float> shaped (inputs.size());
        crusher.shapeSamples (inputs.data(), shaped.data(), (int) inputs.size());
        for (size_t i = 0; i < inputs.size(); ++i)
        {
            const float expected = crusher.shapeSample (inputs[i]);
            ASSERT_EQ (std::memcmp (&shaped[i], &expected, sizeof (float)), 0) << inputs[i];
        }
    }
}

//==============================================================================
TEST_F (EffectsChainTest, OrderSlotsDecideWhichUnitSeesWhichSignal)
{
    // Each row: order slots, which units are on, the active list they give.
    struct Case { std::int32_t order[4]; bool on[4]; std::vector<std::int32_t> active; };
    const Case cases[] = {
        { { 0, 1, 2, 3 }, { true, true, true, true }, { 0, 1, 2, 3 } },
        { { 3, 2, 1, 0 }, { true, true, true, true }, { 3, 2, 1, 0 } },
        { { 2, 0, 3, 1 }, { true, true, true, true }, { 2, 0, 3, 1 } },
        { { 1, 3, 0, 2 }, { true, false, true, true }, { 3, 0, 2 } },
        { { 2, 3, 0, 1 }, { false, false, true, true }, { 2, 3 } },
        { { 3, 2, 0, 1 }, { false, false, true, true }, { 3, 2 } },
        { { 7, 3, -1, 0 }, { true, true, true, true }, { 3, 0 } }, // unknown identifiers are skipped
        { { 0, 1, 2, 3 }, { false, false, false, false }, {} },
    };

    EffectsSettings base;
    base.slot[0] = slotOf (effectDelay, 0.003f, 0.5f, 0.5f);
    base.slot[1] = slotOf (effectPhaser, 0.5f, 0.3f, 0.6f);
    base.slot[1].modRate = 0.7f;
    base.crusher = { 0.8f, 2.0f, 5.0f, 0.5f, 0.3f };
    base.eqBands[0] = { 2000.0f, 12.0f, 1.0f };
    base.eqBands[1] = { 200.0f, -10.0f, 0.7f };
    base.masterGain = 0.8f;
    const Stereo input = test::noise (2048, 0.6f);

    std::vector<std::vector<float>> results;
    for (const auto& c : cases)
    {
        EffectsSettings settings = base;
        std::copy (std::begin (c.order), std::end (c.order), settings.order);
        settings.slot[0].enabled = c.on[0];
        settings.slot[1].enabled = c.on[1];
        settings.crusherEnabled = c.on[2];
        settings.eqEnabled = c.on[3];

        auto engine = makeEngine (16000);
        Stereo chained = input;
        test::render (*engine, settings, chained, 256);
        ASSERT_EQ (std::vector<std::int32_t> (engine->activeUnits, engine->activeUnits + engine->activeCount), c.active);

        // The same units applied one after the other, each alone in a chain of its own.
        Stereo reference = input;
        for (const std::int32_t id : c.active)
        {
            EffectsSettings alone = base;
            alone.masterGain = 1.0f;
            alone.slot[0].enabled = id == 0;
            alone.slot[1].enabled = id == 1;
            alone.crusherEnabled = id == 2;
            alone.eqEnabled = id == 3;
            auto single = makeEngine (16000);
            test::render (*single, alone, reference, 256);
        }
        for (size_t i = 0; i < input.size(); ++i)
        {
            ASSERT_EQ (chained.left[i], reference.left[i] * 0.8f) << i;
            ASSERT_EQ (chained.right[i], reference.right[i] * 0.8f) << i;
        }
        results.push_back (chained.left);
    }
    // Reordering the same four units changes what comes out.
    EXPECT_NE (results[0], results[1]);
    EXPECT_NE (results[1], results[2]);
    EXPECT_NE (results[4], results[5]); // crusher before the equaliser differs from the reverse
}

//==============================================================================
TEST_F (EffectsChainTest, BlockSizeDoesNotChangeTheOutput)
{
    // Unchanged settings are not re-applied, so tails and glides run on across blocks.
    const Stereo input = test::noise (20000, 0.4f);
    EffectsSettings settings = fullChain();
    settings.slot[1] = slotOf (effectDelay, 0.05f, 0.7f, 0.5f);
    settings.slot[1].modDepth = 0.002f;
    std::vector<float> outputs[3];
    const int blocks[] = { 512, 64, 1000 };
    for (int b = 0; b < 3; ++b)
    {
        auto engine = makeEngine (44100);
        Stereo s = input;
        test::render (*engine, settings, s, blocks[b]);
        outputs[b] = s.left;
    }
    EXPECT_EQ (outputs[0], outputs[1]);
    EXPECT_EQ (outputs[0], outputs[2]);
}

TEST_F (EffectsChainTest, SyncedTwoBarsAtSixtyBpmLandsAtEightSeconds)
{
    const double fs = 48000;
    EXPECT_FLOAT_EQ (syncedDelaySeconds (120.0, 6), 0.5f);          // "1/4"
    EXPECT_FLOAT_EQ (syncedDelaySeconds (120.0, 4), 1.0f / 6.0f);   // "1/8T"
    EXPECT_FLOAT_EQ (syncedDelaySeconds (60.0, 15), 8.0f);          // "2/1"
    EXPECT_FLOAT_EQ (syncedDelaySeconds (60.0, 14), 6.0f);          // "3/2"
    EXPECT_FLOAT_EQ (syncedDelaySeconds (30.0, 15), 8.0f);          // 16 s folded onto the beat
    EXPECT_FLOAT_EQ (syncedDelaySeconds (40.0, 14), 4.5f);          // 9 s folded
    EXPECT_FLOAT_EQ (syncedDelaySeconds (120.0, 99), 4.0f);         // division clamped to "2/1"
    EXPECT_FLOAT_EQ (syncedDelaySeconds (std::numeric_limits<double>::quiet_NaN(), 6), 0.5f);
    EXPECT_FLOAT_EQ (syncedDelaySeconds (1.0e-40, 6), 0.5f); // 60 / tempo overflows: no endless halving

    auto engine = makeEngine (fs);
    EffectsSettings settings;
    settings.slot[0] = slotOf (effectDelay, syncedDelaySeconds (60.0, 15), 0.0f, 1.0f);
    Stereo s = test::impulse ((size_t) (8.1 * fs), 0.1f);
    test::render (*engine, settings, s);
    EXPECT_EQ (test::peakIndex (s.left, 1, s.size()), (size_t) (8 * fs));
    EXPECT_NEAR (s.left[(size_t) (8 * fs)], 0.1f, 0.001f);
}

//==============================================================================
// Preparation (at the same rate or a new one) must leave the chain as a freshly built one would be with the
// same settings: the reverb keeps its size and nothing counted in samples of the old rate survives.
TEST_F (EffectsChainTest, PreparationMakesTheNextBlockReapplyEverySetting)
{
    struct Case { double first, second; };
    const Case cases[] = { { 48000, 48000 }, { 96000, 44100 }, { 44100, 96000 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.first << " -> " << c.second);
        EffectsSettings settings = fullChain();
        settings.slot[0].preDelay = 1.0f;       // the longest pre-delay, a full line at the first rate
        settings.slot[1].time = 0.04f;           // the longest chorus reads
        settings.slot[1].modDepth = 0.012f;

        auto engine = makeEngine (c.first);
        Stereo warm = test::noise ((size_t) (1.2 * c.first));
        test::render (*engine, settings, warm);

        prepareEffectsEngine (*engine, c.second, 512);
        auto fresh = makeEngine (c.second);
        Stereo a = test::noise ((size_t) (1.5 * c.second), 0.3f, 99u), b = a;
        test::render (*engine, settings, a);
        test::render (*fresh, settings, b);
        EXPECT_EQ (a.left, b.left);
        EXPECT_EQ (a.right, b.right);

        // And a delay whose time fills the whole line at the first rate.
        settings.slot[0] = slotOf (effectDelay, maxEffectDelaySeconds, 0.9f, 0.5f);
        settings.slot[0].modDepth = 0.01f;
        test::render (*engine, settings, warm);
        prepareEffectsEngine (*engine, c.first, 512);
        test::render (*engine, settings, a);
        for (float x : a.left)
            ASSERT_TRUE (std::isfinite (x));
    }
}

TEST_F (EffectsChainTest, SwitchingAUnitOnOrChangingItsTypeReplaysNoOldAudio)
{
    struct Case { const char* name; EffectType before, after; bool offInBetween; bool throughDelay = false; };
    const Case cases[] = { { "delay off and on", effectDelay, effectDelay, true },
                           { "reverb off and on", effectReverb, effectReverb, true },
                           { "reverb to delay", effectReverb, effectDelay, false },
                           { "delay to reverb", effectDelay, effectReverb, false },
                           { "chorus off and on", effectChorus, effectChorus, true },
                           // two changes with no audio between them: the second finds the unit already clear
                           { "reverb to delay to reverb", effectReverb, effectReverb, false, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto engine = makeEngine (48000);
        EffectsSettings settings;
        settings.slot[0] = slotOf (c.before, c.before == effectChorus ? 0.02f : 0.3f, 0.9f, 1.0f);
        Stereo loud = test::noise (24000, 0.5f);
        test::render (*engine, settings, loud);

        if (c.offInBetween)
        {
            settings.slot[0].enabled = false;
            Stereo silence (2048);
            test::render (*engine, settings, silence);
        }
        if (c.throughDelay)
        {
            settings.slot[0] = slotOf (effectDelay, 0.3f, 0.9f, 1.0f);
            runEffectsChain (*engine, settings, nullptr, nullptr, 0); // takes the settings, renders nothing
        }
        settings.slot[0] = slotOf (c.after, c.after == effectChorus ? 0.02f : 0.3f, 0.9f, 1.0f);
        Stereo after (48000);
        test::render (*engine, settings, after);
        for (size_t i = 0; i < after.size(); ++i)
            ASSERT_EQ (after.left[i] == 0.0f && after.right[i] == 0.0f, true) << i;
    }
}

//==============================================================================
TEST_F (EffectsChainTest, NonFiniteSettingsNeverReachAnIndex)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    using Field = float EffectSlotSettings::*;
    const Field fields[] = { &EffectSlotSettings::time, &EffectSlotSettings::feedback, &EffectSlotSettings::mix,
                             &EffectSlotSettings::modRate, &EffectSlotSettings::modDepth, &EffectSlotSettings::preDelay,
                             &EffectSlotSettings::phaserBase, &EffectSlotSettings::pan };
    for (const EffectType type : { effectDelay, effectReverb, effectPhaser, effectChorus })
        for (const float bad : { nan, inf, -inf })
            for (size_t f = 0; f <= std::size (fields) + 1; ++f)
            {
                SCOPED_TRACE (testing::Message() << "type " << type << " field " << f << " value " << bad);
                EffectsSettings settings;
                settings.slot[0] = slotOf (type, 0.2f, 0.5f, 0.5f);
                settings.slot[0].preDelay = 0.01f;
                settings.slot[0].modDepth = 0.001f;
                settings.slot[0].bandGains[1] = 0.5f;
                if (f < std::size (fields)) settings.slot[0].*fields[f] = bad;
                else if (f == std::size (fields)) settings.slot[0].crossovers[f % 3] = bad;
                else settings.slot[0].bandGains[2] = bad;
                settings.crusherEnabled = settings.eqEnabled = true;
                settings.crusher = { 0.5f, bad, bad, bad, bad };
                settings.eqBands[0] = { bad, bad, bad };

                auto engine = makeEngine (44100, 256);
                Stereo s = test::noise (1024, 0.5f);
                test::render (*engine, settings, s, 256);
                for (size_t i = 0; i < s.size(); ++i)
                    ASSERT_TRUE (std::isfinite (s.left[i]) && std::isfinite (s.right[i])) << i;
            }
}

TEST_F (EffectsChainTest, ProcessingAllocatesNothingEvenWhenEverySettingMoves)
{
    auto engine = makeEngine (48000);
    EffectsSettings settings = fullChain();
    Stereo s = test::noise (512 * 40);
    test::AllocationScope scope;
    for (int block = 0; block < 40; ++block)
    {
        const float t = (float) block / 40.0f;
        settings.slot[0].time = 0.025f + 0.4f * t;
        settings.slot[0].preDelay = block % 3 == 0 ? 0.0f : 0.1f * t;
        settings.slot[1].type = (block / 5) % 4;
        settings.slot[1].feedback = t;
        settings.slot[1].phaserBase = 200.0f + 2000.0f * t;
        settings.slot[1].modDepth = 0.01f * t;
        settings.slot[1].enabled = block % 7 != 0;
        settings.eqBands[0].frequency = 100.0f + 5000.0f * t;
        settings.crusher.bits = 2.0f + 14.0f * t;
        settings.order[0] = block % 4;
        settings.order[block % 4 == 0 ? 1 : 0] = 0;
        runEffectsChain (*engine, settings, s.left.data() + 512 * block, s.right.data() + 512 * block, 512);
    }
    EXPECT_EQ (scope.count(), 0u);
}
} // namespace
} // namespace kest
