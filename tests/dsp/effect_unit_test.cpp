#include "dsp/effect_unit.h"
#include "dsp/fast_math.h"
#include "effects_signal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <memory>

namespace kest
{
namespace
{
using test::Stereo;

EffectSlotSettings slotOf (EffectType type, float time, float feedback, float mix)
{
    EffectSlotSettings s = test::slotOf (type, time, feedback, mix);
    s.modRate = 0.0f;
    return s;
}

std::unique_ptr<EffectUnit> makeUnit (double sampleRate, const EffectSlotSettings& slot)
{
    auto unit = std::make_unique<EffectUnit>();
    unit->prepare (sampleRate, maxEffectDelaySeconds);
    unit->applySettings (slot);
    return unit;
}

double sumAround (const std::vector<float>& x, double centre, int halfWidth = 4)
{
    double s = 0.0;
    const long c = std::lround (centre);
    for (long i = c - halfWidth; i <= c + halfWidth; ++i)
        if (i >= 0 && i < (long) x.size()) s += x[(size_t) i];
    return s;
}

// Plays a through `single` sample by sample and b through `blocks` in runs of the given lengths, taken in turn;
// beforeRun (k) may change both units' settings ahead of run k.
template <typename BeforeRun>
void playSamplesAndBlocks (EffectUnit& single, EffectUnit& blocks, Stereo& a, Stereo& b, const std::vector<int>& lengths,
                           BeforeRun beforeRun)
{
    for (size_t start = 0, k = 0; start < b.size(); ++k)
    {
        beforeRun (k);
        const int n = (int) std::min ((size_t) lengths[k % lengths.size()], b.size() - start);
        for (int i = 0; i < n; ++i)
            single.processSample (a.left[start + (size_t) i], a.right[start + (size_t) i]);
        blocks.processBlock (b.left.data() + start, b.right.data() + start, n);
        start += (size_t) n;
    }
}

void expectSameBits (const Stereo& a, const Stereo& b)
{
    for (size_t i = 0; i < a.size(); ++i)
    {
        ASSERT_EQ (std::memcmp (&a.left[i], &b.left[i], sizeof (float)), 0) << i;
        ASSERT_EQ (std::memcmp (&a.right[i], &b.right[i], sizeof (float)), 0) << i;
    }
}

class EffectUnitTest : public ::testing::Test
{
protected:
    // Decaying tails would otherwise run into denormals, as they never do inside the processor's blocks.
    test::FlushDenormals flushDenormals;
};

//==============================================================================
TEST_F (EffectUnitTest, DelayEchoesLandAtTheDelayTimeAndDecayByTheFeedback)
{
    struct Case { double fs; float time, feedback; };
    const Case cases[] = { { 48000, 0.25f, 0.5f }, { 44100, 0.0101f, 0.3f }, { 44100, 4.0f, 0.5f }, { 96000, 1.3f, 0.7f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "fs " << c.fs << " time " << c.time);
        auto unit = makeUnit (c.fs, slotOf (effectDelay, c.time, c.feedback, 1.0f));
        const double d = c.time * c.fs;
        Stereo s = test::impulse ((size_t) (3.0 * d) + 64);
        test::render (*unit, s);

        double echo[3];
        for (int k = 1; k <= 3; ++k)
        {
            const size_t from = (size_t) ((k - 0.5) * d), to = (size_t) ((k + 0.5) * d);
            const size_t peak = test::peakIndex (s.left, from, to);
            EXPECT_NEAR ((double) peak, k * d, 1.0) << "echo " << k;
            echo[k - 1] = sumAround (s.left, k * d);
            EXPECT_EQ (s.left[peak], s.right[peak]);
        }
        EXPECT_NEAR (echo[0], fastTanh (0.1f), 1e-4);
        EXPECT_NEAR (echo[1] / echo[0], c.feedback, 0.01 * c.feedback);
        EXPECT_NEAR (echo[2] / echo[1], c.feedback, 0.01 * c.feedback);
        // Nothing between the echoes.
        EXPECT_LT (std::fabs (s.left[(size_t) (1.5 * d)]), 1e-6f);
    }
}

TEST_F (EffectUnitTest, PingPongAlternatesBetweenTheChannels)
{
    auto slot = slotOf (effectDelay, 0.1f, 0.5f, 1.0f);
    slot.pingPong = true;
    auto unit = makeUnit (48000, slot);
    Stereo s = test::impulse (4 * 4800, 0.1f, true);
    test::render (*unit, s);

    const double first = fastTanh (0.05f); // the mono sum (L + R) / 2 enters on the left
    EXPECT_NEAR (sumAround (s.left, 4800), first, 1e-5);
    EXPECT_NEAR (sumAround (s.right, 4800), 0.0, 1e-9);
    EXPECT_NEAR (sumAround (s.left, 9600), 0.0, 1e-9);
    EXPECT_NEAR (sumAround (s.right, 9600), 0.5 * first, 0.005 * first);
    EXPECT_NEAR (sumAround (s.left, 14400), 0.25 * first, 0.005 * first);
    EXPECT_NEAR (sumAround (s.right, 14400), 0.0, 1e-9);
}

TEST_F (EffectUnitTest, DelayTimeChangeGlidesWithoutJumps)
{
    const double fs = 48000;
    auto slot = slotOf (effectDelay, 0.1f, 0.0f, 1.0f);
    auto unit = makeUnit (fs, slot);
    Stereo s = test::sine (48000, 50.0, fs);
    Stereo in = s;

    for (size_t i = 0; i < 12000; ++i)
        unit->processSample (s.left[i], s.right[i]);
    // 0.05 s more is half a period of the 50 Hz sine: a jump would flip the output's sign.
    slot.time = 0.15f;
    unit->applySettings (slot);
    for (size_t i = 12000; i < s.size(); ++i)
        unit->processSample (s.left[i], s.right[i]);

    float largestStep = 0.0f;
    for (size_t i = 12000; i < s.size(); ++i)
        largestStep = std::max (largestStep, std::fabs (s.left[i] - s.left[i - 1]));
    EXPECT_LT (largestStep, 0.05f); // a jump would be up to 0.9

    // Settled: the output is the input 0.15 s late.
    for (size_t i = 40000; i < s.size(); i += 97)
        EXPECT_NEAR (s.left[i], fastTanh (in.left[i - 7200]), 2e-3f) << i;
}

//==============================================================================
// The phaser's base frequency jumping under automation, with the feedback at its top, never makes the loop
// grow. (In their plain form, y = s - a x, s = x + a y, the allpasses' state meant something else for each
// coefficient, and jumps between 50 Hz and 10 kHz every 64 samples took this loop far past its input.)
TEST_F (EffectUnitTest, PhaserStaysBoundedWhileItsBaseJumps)
{
    const double fs = 48000;
    auto slot = slotOf (effectPhaser, 0.5f, 1.0f, 1.0f); // feedback clamped to 0.985, fully wet
    slot.modDepth = 0.0f;
    slot.modRate = 0.0f;
    slot.phaserBase = 80.0f;
    auto unit = makeUnit (fs, slot);

    const Stereo input = test::noise (64, 0.25f, 7u);
    float peak = 0.0f;
    for (int block = 0; block < 3000; ++block)
    {
        slot.phaserBase = block % 2 == 0 ? 50.0f : 10000.0f;
        unit->applySettings (slot);
        Stereo s = input;
        unit->processBlock (s.left.data(), s.right.data(), (int) s.size());
        for (size_t i = 0; i < s.size(); ++i)
            peak = std::max ({ peak, std::abs (s.left[i]), std::abs (s.right[i]) });
    }
    // A lossless loop with feedback 0.985 around it: the level of its input over (1 - 0.985) at the very most, in
    // practice a few times the input.
    EXPECT_LT (peak, 4.0f) << peak;
}

TEST_F (EffectUnitTest, PhaserNotchesSitWhereTheAllpassPhasesPredict)
{
    const double fs = 48000;
    auto slot = slotOf (effectPhaser, 0.5f, 0.0f, 0.5f);
    slot.modDepth = 0.0f;   // range 0: the sweep spans only +-0.1 octave
    slot.phaserBase = 700.0f;
    slot.modRate = 0.0f;    // the sweep rests at its lowest point, 700 Hz x 2^-0.1
    auto unit = makeUnit (fs, slot);

    Stereo s = test::impulse (4096, 1.0f);
    test::render (*unit, s);

    const auto magnitude = [&s, fs] (double f) {
        std::complex<double> acc = 0.0, turn = std::polar (1.0, -2.0 * M_PI * f / fs), w = 1.0;
        for (float h : s.left)
        {
            acc += (double) h * w;
            w *= turn;
        }
        return std::abs (acc);
    };
    const auto deepest = [&magnitude] (double from, double to, double step) {
        double best = from, bestValue = 1e9;
        for (double f = from; f <= to; f += step)
            if (const double m = magnitude (f); m < bestValue) { bestValue = m; best = f; }
        return std::make_pair (best, bestValue);
    };

    const double t = std::tan (M_PI * 700.0 * std::exp2 (-0.1) / fs);
    const double expected1 = fs / M_PI * std::atan (std::tan (M_PI / 8.0) * t);
    const double expected2 = fs / M_PI * std::atan (std::tan (3.0 * M_PI / 8.0) * t);
    const auto notch1 = deepest (150.0, 450.0, 1.0);
    const auto notch2 = deepest (1000.0, 2600.0, 2.0);
    EXPECT_NEAR (notch1.first, expected1, 0.03 * expected1);
    EXPECT_NEAR (notch2.first, expected2, 0.03 * expected2);
    EXPECT_LT (notch1.second, 0.05);
    EXPECT_LT (notch2.second, 0.05);
    EXPECT_NEAR (magnitude (700.0 * std::exp2 (-0.1) * 0.02), 1.0, 0.05); // far below: dry + wet in phase

    // The coefficient table is rebuilt only when range or base move.
    const int builds = unit->phaser.tableBuilds;
    slot.mix = 0.7f;
    unit->applySettings (slot);
    EXPECT_EQ (unit->phaser.tableBuilds, builds);
    slot.modDepth = 0.02f;
    unit->applySettings (slot);
    EXPECT_EQ (unit->phaser.tableBuilds, builds + 1);
}

//==============================================================================
TEST_F (EffectUnitTest, ChorusWetSignalArrivesWithinItsDelayWindow)
{
    const double fs = 48000;
    struct Case { float feedback, pan, rate; };
    const Case cases[] = { { 0.0f, 0.0f, 1.0f }, { 0.95f, 1.0f, 8.0f }, { 0.5f, -0.5f, 3.0f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "feedback " << c.feedback << " pan " << c.pan);
        auto slot = slotOf (effectChorus, 0.01f, c.feedback, 1.0f);
        slot.modDepth = 0.002f;
        slot.modRate = c.rate;
        slot.pan = c.pan;
        auto unit = makeUnit (fs, slot);
        Stereo s = test::impulse (2000, 1.0f);
        test::render (*unit, s);

        const double base = 0.01 * fs, depth = 0.002 * fs;
        for (const auto* channel : { &s.left, &s.right })
        {
            const size_t first = test::firstAbove (*channel, 1e-7f);
            size_t last = first;
            for (size_t i = first; i < channel->size(); ++i)
                if (std::fabs ((*channel)[i]) > 1e-7f) last = i;
            EXPECT_GE ((double) first, base - 1.0);
            EXPECT_LE ((double) last, base + depth + 1.0);
            EXPECT_NEAR (test::energy (*channel, 0, channel->size()) > 0.0, true, 0);
        }
    }
}

TEST_F (EffectUnitTest, ChorusTapCountFollowsFeedback)
{
    const std::pair<float, int> cases[] = { { 0.0f, 1 }, { 0.5f, 3 }, { 0.95f, 4 }, { -0.3f, 1 }, { 2.0f, 4 } };
    for (const auto& [feedback, taps] : cases)
    {
        auto unit = makeUnit (44100, slotOf (effectChorus, 0.01f, feedback, 1.0f));
        EXPECT_EQ (unit->chorus.taps, taps) << feedback;
    }
}

//==============================================================================
struct ReverbRun
{
    float size, decay, preDelay = 0.0f, pan = 1.0f;
};

Stereo reverbImpulse (const ReverbRun& r, double fs, double seconds, bool leftOnly = false)
{
    auto slot = slotOf (effectReverb, r.size, r.decay, 1.0f);
    slot.preDelay = r.preDelay;
    slot.pan = r.pan;
    auto unit = makeUnit (fs, slot);
    Stereo s = test::impulse ((size_t) (seconds * fs), 0.5f, leftOnly);
    test::render (*unit, s);
    return s;
}

TEST_F (EffectUnitTest, ReverbTailDecaysSteadily)
{
    const double fs = 48000;
    const Stereo s = reverbImpulse ({ 0.2f, 0.3f }, fs, 2.6);
    const size_t window = (size_t) (0.2 * fs);
    double previous = test::energy (s.left, window, 2 * window);
    ASSERT_GT (previous, 1e-6);
    for (size_t start = 2 * window; start + window <= s.size(); start += window)
    {
        const double e = test::energy (s.left, start, start + window);
        EXPECT_LT (e, previous) << "window at " << start / fs << " s";
        previous = e;
    }
    EXPECT_LT (previous, 1e-3 * test::energy (s.left, window, 2 * window));
}

TEST_F (EffectUnitTest, MoreDecayGivesALongerTailAndMoreSizeALaterOnset)
{
    const double fs = 48000;
    const auto tailRatio = [fs] (const ReverbRun& r) {
        const Stereo s = reverbImpulse (r, fs, 1.6);
        return test::energy (s.left, (size_t) (1.0 * fs), (size_t) (1.6 * fs)) / test::energy (s.left, 0, (size_t) (0.4 * fs));
    };
    for (const float size : { 0.025f, 0.25f, 0.49f })
    {
        SCOPED_TRACE (size);
        const double low = tailRatio ({ size, 0.1f }), mid = tailRatio ({ size, 0.35f }), high = tailRatio ({ size, 0.6f });
        EXPECT_GT (mid, 3.0 * low);
        EXPECT_GT (high, 3.0 * mid);
    }

    // The size stretches every comb and diffuser, so the first reflections come later.
    size_t previousOnset = 0;
    for (const float size : { 0.025f, 0.1f, 0.25f, 0.49f })
    {
        const size_t onset = test::firstAbove (reverbImpulse ({ size, 0.3f }, fs, 0.3).left, 1e-5f);
        EXPECT_GT (onset, previousOnset) << size;
        previousOnset = onset;
    }
}

TEST_F (EffectUnitTest, ReverbWidthZeroGivesEqualChannels)
{
    const Stereo s = reverbImpulse ({ 0.3f, 0.4f, 0.0f, 0.0f }, 44100, 0.5, true);
    for (size_t i = 1; i < s.size(); ++i)
        ASSERT_EQ (s.left[i], s.right[i]) << i;
    const Stereo wide = reverbImpulse ({ 0.3f, 0.4f, 0.0f, 1.0f }, 44100, 0.5, true);
    double side = 0.0, total = 0.0;
    for (size_t i = 1; i < wide.size(); ++i)
    {
        side += std::pow (wide.left[i] - wide.right[i], 2.0);
        total += std::pow (wide.left[i] + wide.right[i], 2.0);
    }
    EXPECT_GT (side, 0.2 * total);
}

TEST_F (EffectUnitTest, PreDelayShiftsTheOnset)
{
    const double fs = 48000;
    const size_t dry = test::firstAbove (reverbImpulse ({ 0.2f, 0.3f }, fs, 0.4).left, 1e-6f);
    const size_t delayed = test::firstAbove (reverbImpulse ({ 0.2f, 0.3f, 0.05f }, fs, 0.4).left, 1e-6f);
    EXPECT_NEAR ((double) delayed - (double) dry, 0.05 * fs, 2.0);
}

TEST_F (EffectUnitTest, PreDelayUnderOneSampleReadsNoOldAudio)
{
    // With a pre-delay of 0.7 samples the reverb once read the line's oldest slot, so the impulse came back
    // into the room a second later.
    const double fs = 48000;
    const Stereo s = reverbImpulse ({ 0.025f, 0.0f, (float) (0.7 / fs) }, fs, 1.4);
    const double before = test::energy (s.left, (size_t) (0.7 * fs), (size_t) (1.0 * fs));
    const double after = test::energy (s.left, (size_t) (1.05 * fs), (size_t) (1.35 * fs));
    EXPECT_LT (after, before);
    EXPECT_GT (test::energy (s.left, 0, (size_t) (0.2 * fs)), 1e5 * after);
}

TEST_F (EffectUnitTest, RaisingThePreDelayReplaysNothingStale)
{
    const double fs = 48000;
    auto slot = slotOf (effectReverb, 0.025f, 0.0f, 1.0f);
    slot.preDelay = 0.2f;
    auto unit = makeUnit (fs, slot);

    Stereo loud = test::noise ((size_t) (0.5 * fs), 0.5f);
    test::render (*unit, loud);
    slot.preDelay = 0.0f; // bypassed: the pre-delay lines keep what they held
    unit->applySettings (slot);
    Stereo quiet ((size_t) (3.0 * fs));
    test::render (*unit, quiet);

    slot.preDelay = 0.5f;
    unit->applySettings (slot);
    Stereo after ((size_t) (1.0 * fs));
    test::render (*unit, after);
    for (size_t i = 0; i < after.size(); ++i)
        ASSERT_LT (std::fabs (after.left[i]) + std::fabs (after.right[i]), 1e-6f) << i;
}

//==============================================================================
// One NaN from upstream must not poison a unit for good.
TEST_F (EffectUnitTest, OneNonFiniteInputSampleLeavesLaterOutputFinite)
{
    const double fs = 44100;
    struct Case { EffectType type; float preDelay; float feedback; };
    const Case cases[] = { { effectReverb, 0.0f, 0.5f }, { effectReverb, 0.02f, 0.5f }, { effectDelay, 0.0f, 0.8f },
                           { effectPhaser, 0.0f, 0.7f }, { effectChorus, 0.0f, 0.9f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "type " << c.type << " pre-delay " << c.preDelay);
        auto slot = slotOf (c.type, c.type == effectChorus ? 0.01f : 0.05f, c.feedback, 0.5f);
        slot.preDelay = c.preDelay;
        slot.modRate = 0.5f;
        auto unit = makeUnit (fs, slot);
        Stereo s = test::noise ((size_t) (0.5 * fs), 0.2f);
        s.left[100] = std::numeric_limits<float>::quiet_NaN();
        s.right[200] = std::numeric_limits<float>::infinity();
        test::render (*unit, s);
        for (size_t i = 201; i < s.size(); ++i)
            ASSERT_TRUE (std::isfinite (s.left[i]) && std::isfinite (s.right[i])) << i;
        EXPECT_GT (test::energy (s.left, s.size() / 2, s.size()), 1.0);
    }
}

TEST_F (EffectUnitTest, ReverbCombKernelMatchesItsScalarTwinBitForBit)
{
    for (const float size : { 0.025f, 0.3f, 0.49f })
    {
        SCOPED_TRACE (size);
        auto unit = makeUnit (44100, slotOf (effectReverb, size, 0.9f, 1.0f));
        Reverb simd = unit->reverb;
        // Loud, random diffused input drives the compression and the energy guard as well.
        const Stereo drive = test::noise (6000, 3.0f, 7u);
        std::uint32_t seed = 3u;
        for (auto& comb : simd.combs)
            for (float& x : comb.line)
            {
                seed = seed * 1664525u + 1013904223u;
                x = (float) (seed >> 8) / 8388608.0f - 1.0f;
            }
        Reverb scalar = simd;

        for (size_t i = 0; i < drive.size(); ++i)
        {
            float a1, b1, a2, b2;
            processReverbCombs (simd, drive.left[i], drive.right[i], a1, b1);
            processReverbCombsScalar (scalar, drive.left[i], drive.right[i], a2, b2);
            ASSERT_EQ (std::memcmp (&a1, &a2, sizeof (float)), 0) << i;
            ASSERT_EQ (std::memcmp (&b1, &b2, sizeof (float)), 0) << i;
        }
        EXPECT_EQ (std::memcmp (simd.dampingStates, scalar.dampingStates, sizeof (simd.dampingStates)), 0);
        EXPECT_EQ (std::memcmp (simd.combValues, scalar.combValues, sizeof (simd.combValues)), 0);
        EXPECT_EQ (std::memcmp (simd.lfoPhases, scalar.lfoPhases, sizeof (simd.lfoPhases)), 0);
        EXPECT_EQ (std::memcmp (simd.combWritePositions, scalar.combWritePositions, sizeof (simd.combWritePositions)), 0);
        for (int c = 0; c < Reverb::numCombs; ++c)
        {
            EXPECT_EQ (simd.combs[c].line, scalar.combs[c].line);
            for (float x : simd.combs[c].line)
                ASSERT_LE (std::fabs (x), 1.5f);
        }
    }
}

TEST_F (EffectUnitTest, ReverbBlocksGiveTheSameBitsAsSingleSamples)
{
    // The block path takes each chunk's comb and diffuser reads before its writes; at low rates and small sizes
    // the chunks must shrink so that no read misses a write of its own chunk.
    struct Case { double fs; float size, decay, preDelaySamples; bool bandEq = true; };
    const Case cases[] = { { 48000, 0.3f, 0.5f, 0.0f }, { 44100, 0.025f, 0.9f, 0.7f }, { 8000, 0.025f, 0.6f, 0.0f },
                           { 3000, 0.49f, 1.0f, 3.5f }, { 96000, 0.49f, 0.2f, 960.0f },
                           // the longest pre-delays: the read sits just ahead of the write round the line
                           { 3000, 0.3f, 0.5f, 3000.0f }, { 3000, 0.3f, 0.5f, 2999.5f },
                           // no wet band EQ: the mix is taken four samples at a time
                           { 48000, 0.3f, 0.5f, 0.0f, false }, { 8000, 0.025f, 0.6f, 2.5f, false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "fs " << c.fs << " size " << c.size << " band EQ " << c.bandEq);
        auto slot = slotOf (effectReverb, c.size, c.decay, 0.7f);
        slot.preDelay = c.preDelaySamples / (float) c.fs;
        slot.modDepth = 0.004f;
        slot.pan = 0.6f;
        if (c.bandEq) slot.bandGains[2] = 0.5f;
        auto single = makeUnit (c.fs, slot);
        auto blocks = makeUnit (c.fs, slot);

        Stereo a = test::noise (9000, 2.0f, 5u); // loud enough to drive the compression and the energy guard
        a.left[50] = std::numeric_limits<float>::quiet_NaN();
        Stereo b = a;
        test::render (*single, a);
        const int lengths[] = { 1, 37, 200, 64, 511, 3 };
        for (size_t start = 0, k = 0; start < b.size(); ++k)
        {
            const int n = (int) std::min ((size_t) lengths[k % std::size (lengths)], b.size() - start);
            blocks->processBlock (b.left.data() + start, b.right.data() + start, n);
            start += (size_t) n;
        }
        expectSameBits (a, b);
        for (int k = 0; k < Reverb::numCombs; ++k)
            EXPECT_EQ (single->reverb.combs[k].line, blocks->reverb.combs[k].line);
    }
}

TEST_F (EffectUnitTest, DelayBlocksGiveTheSameBitsAsSingleSamples)
{
    // The block path keeps the delay's running values in locals over a run; a glide after a time change, the
    // vibrato, the wet band EQ, ping-pong and a line not yet filled after a type change must all match.
    struct Case { float time, feedback; bool pingPong; float modDepth; bool bandEq; };
    const Case cases[] = { { 0.01f, 0.6f, false, 0.0f, false }, { 0.004f, 0.9f, true, 0.0f, true },
                           { 0.02f, 0.5f, false, 0.002f, true }, { 0.0001f, 0.985f, true, 0.001f, false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "time " << c.time << " ping-pong " << c.pingPong);
        auto slot = slotOf (effectReverb, 0.05f, 0.5f, 0.6f); // a reverb first: the switch to the delay clears it
        auto single = makeUnit (44100, slot);
        auto blocks = makeUnit (44100, slot);
        slot.type = effectDelay;
        slot.time = c.time;
        slot.feedback = c.feedback;
        slot.pingPong = c.pingPong;
        slot.modDepth = c.modDepth;
        slot.modRate = 2.0f;
        slot.pan = 0.4f;
        if (c.bandEq) slot.bandGains[1] = 0.4f;

        Stereo a = test::noise (6000, 1.5f, 9u);
        a.right[70] = std::numeric_limits<float>::infinity();
        Stereo b = a;
        playSamplesAndBlocks (*single, *blocks, a, b, { 1, 37, 200, 64, 511, 3 }, [&] (size_t k) {
            if (k == 0 || k == 9)
            {
                if (k == 9) slot.time *= 1.7f; // glides from here on
                single->applySettings (slot);
                blocks->applySettings (slot);
            }
        });
        expectSameBits (a, b);
        EXPECT_EQ (single->delay.lineLeft, blocks->delay.lineLeft);
    }
}

TEST_F (EffectUnitTest, SteadyDelayBlocksGiveTheSameBitsAsSingleSamples)
{
    // A delay time that holds still lets the block path take whole stretches at once. At 1 kHz the eight-second
    // lines wrap within the signal; the lines fill from empty first; times in whole and in fractional samples,
    // close to the line's end and close to the shortest stretch; a nudge whose glide settles short of its target.
    struct Case { float time, feedback; bool pingPong, bandEq, nudge; };
    const Case cases[] = { { 0.05f, 0.6f, false, false, false }, { 0.0305f, 0.9f, true, true, false },
                           { 7.99f, 0.5f, false, true, true },   { 0.0093f, 0.985f, false, false, true },
                           { 0.0072f, 0.7f, true, false, false }, { 1.2345f, 0.4f, true, true, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "time " << c.time << " ping-pong " << c.pingPong);
        auto slot = slotOf (effectDelay, c.time, c.feedback, 0.6f);
        slot.pingPong = c.pingPong;
        slot.pan = -0.3f;
        if (c.bandEq) slot.bandGains[2] = 0.4f;
        auto single = makeUnit (1000, slot);
        auto blocks = makeUnit (1000, slot);

        Stereo a = test::noise (20000, 1.5f, 3u);
        a.left[90] = std::numeric_limits<float>::quiet_NaN();
        a.right[9000] = -std::numeric_limits<float>::infinity();
        Stereo b = a;
        playSamplesAndBlocks (*single, *blocks, a, b, { 256, 1, 37, 200, 64, 255, 3 }, [&] (size_t k) {
            if (c.nudge && k == 20)
            {
                slot.time *= 1.000001f;
                single->applySettings (slot);
                blocks->applySettings (slot);
            }
        });
        expectSameBits (a, b);
        EXPECT_EQ (single->delay.lineLeft, blocks->delay.lineLeft);
        EXPECT_EQ (single->delay.lineRight, blocks->delay.lineRight);
        EXPECT_EQ (single->delay.smoothedDelay, blocks->delay.smoothedDelay);
    }
}

TEST_F (EffectUnitTest, UnpreparedUnitPassesThrough)
{
    EffectUnit unit;
    unit.applySettings (slotOf (effectReverb, 0.3f, 0.5f, 1.0f));
    float l = 0.25f, r = -0.5f;
    unit.processSample (l, r);
    EXPECT_EQ (l, 0.25f);
    EXPECT_EQ (r, -0.5f);
}

TEST_F (EffectUnitTest, BandEqShapesTheWetSignal)
{
    // Gains 1, 0, 0, 0 keep only the band below crossover 1, a one-pole low-pass there.
    const double fs = 48000;
    const auto wetLevel = [fs] (float gain1, double frequency) {
        auto slot = slotOf (effectChorus, 0.01f, 0.0f, 1.0f);
        slot.crossovers[0] = 500.0f;
        slot.bandGains[0] = gain1;
        for (int b = 1; b < 4; ++b) slot.bandGains[b] = gain1 == 1.0f ? 1.0f : 0.0f;
        auto unit = makeUnit (fs, slot);
        Stereo s = test::sine (24000, frequency, fs);
        test::render (*unit, s);
        return test::amplitudeAt (s.left, frequency, fs, 4800, 24000);
    };
    const double flat = wetLevel (1.0f, 500.0);
    EXPECT_NEAR (test::toDb (wetLevel (1.0f, 500.0) / 0.5), 0.0, 0.2); // gains 1: unfiltered
    EXPECT_NEAR (test::toDb (wetLevel (0.999f, 500.0) / flat), -3.0, 0.4);
    EXPECT_LT (test::toDb (wetLevel (0.999f, 8000.0) / flat), -20.0);
}
} // namespace
} // namespace kest

namespace kest
{
namespace
{
// The delay's vibrato, the phaser's sweep and the chorus's taps keep their rate however slow the rate and high the
// sample rate: a float phase rounds an increment of a few 1e-8 to its ulp (6e-8 above phase 0.5), which ran a
// 0.03 Hz chorus 4 % slow at 48 kHz and 18 % slow at 384 kHz, and stopped a 0.01 Hz sweep at phase 0.5 for good.
TEST_F (EffectUnitTest, SlowModulationKeepsItsRateAtHighSampleRates)
{
    struct Case { EffectType type; double fs; float rate; };
    const Case cases[] = { { effectPhaser, 384000, 0.01f }, { effectDelay, 384000, 0.01f }, { effectChorus, 384000, 0.03f },
                           { effectPhaser, 192000, 0.01f }, { effectChorus, 48000, 0.03f },  { effectDelay, 44100, 2.0f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "type " << (int) c.type << ", " << c.rate << " Hz at " << c.fs);
        EffectSlotSettings slot = slotOf (c.type, c.type == effectChorus ? 0.01f : 0.2f, 0.0f, 0.5f);
        slot.modRate = c.rate;
        slot.modDepth = c.type == effectChorus ? 0.003f : 0.001f;
        auto unit = makeUnit (c.fs, slot);
        // From just below 0.5, where a float phase is coarsest.
        const double start = 0.49;
        unit->modulationPhase = start;
        unit->chorus.tapPhases[0] = start;
        const double seconds = 2.0;
        Stereo s = test::sine ((size_t) (seconds * c.fs), 220.0, c.fs, 0.1f);
        for (size_t from = 0; from < s.size(); from += 512)
            unit->processBlock (s.left.data() + from, s.right.data() + from, (int) std::min<size_t> (512, s.size() - from));
        const double end = c.type == effectChorus ? (double) unit->chorus.tapPhases[0] : (double) unit->modulationPhase;
        const double cycles = (double) c.rate * seconds;
        // How far the phase ended from where the rate puts it, in cycles (whole cycles aside).
        const double off = std::remainder (end - start - cycles, 1.0);
        EXPECT_NEAR (off, 0.0, 1.0e-4 * cycles) << "moved " << end - start << " of " << cycles;
    }
}
} // namespace
} // namespace kest

namespace kest
{
namespace
{
// The reverb's damping and the delay's glide are stepped once per sample; a project opened at a higher rate keeps
// their sound. (Stepped with their 48 kHz coefficients, the reverb's tail lost up to 11 dB less around 6 kHz at
// 192 kHz, and the delay glided to a new time two and four times as fast. What differences remain, up to 3.5 dB,
// come from the comb reads' linear interpolation, which dulls the highs a little more at 48 kHz.)
TEST_F (EffectUnitTest, ReverbToneAndDelayGlideDoNotDependOnTheSampleRate)
{
    // How much darker the tail is than the impulse that started it: its energy around 6 kHz against its energy
    // around 1 kHz from 0.5 s to 0.7 s, in dB (an impulse is flat at every rate up to its Nyquist frequency).
    const auto tailTilt = [] (double fs, float damping) {
        EffectSlotSettings slot = slotOf (effectReverb, 0.5f, 0.7f, 1.0f);
        slot.modDepth = damping;
        auto unit = makeUnit (fs, slot);
        Stereo s ((size_t) (0.7 * fs));
        s.left[0] = s.right[0] = 1.0f;
        unit->processBlock (s.left.data(), s.right.data(), (int) s.size());
        const auto band = [&] (double centre) {
            double e = 0.0;
            for (double f = 0.8 * centre; f <= 1.2 * centre; f += 0.02 * centre)
            {
                const double a = test::amplitudeAt (s.left, f, fs, (size_t) (0.5 * fs), s.size());
                e += a * a;
            }
            return e;
        };
        return 10.0 * std::log10 (band (6000.0) / band (1000.0));
    };
    // Where the delay's time has glided to 20 ms after it was moved from 0.1 s to 0.3 s, in seconds.
    const auto glidedTo = [] (double fs) {
        auto unit = makeUnit (fs, slotOf (effectDelay, 0.1f, 0.3f, 0.5f));
        Stereo s ((size_t) (0.02 * fs));
        unit->processBlock (s.left.data(), s.right.data(), 64);
        unit->applySettings (slotOf (effectDelay, 0.3f, 0.3f, 0.5f));
        unit->processBlock (s.left.data(), s.right.data(), (int) s.size());
        return unit->delay.smoothedDelay / fs;
    };
    for (const float damping : { 0.0f, 0.02f, 0.05f })
    {
        const double reference = tailTilt (48000.0, damping);
        for (const double fs : { 96000.0, 192000.0 })
            EXPECT_NEAR (tailTilt (fs, damping), reference, 4.0) << "damping " << damping << ", fs " << fs;
    }
    const double reference = glidedTo (48000.0);
    EXPECT_GT (reference, 0.2); // under way, not there
    EXPECT_LT (reference, 0.29);
    for (const double fs : { 96000.0, 192000.0, 384000.0 })
        EXPECT_NEAR (glidedTo (fs), reference, 0.002) << fs;
}
} // namespace
} // namespace kest
