#include "processor/global_lfos.h"
#include "tests/processor/processor_rig.h"
#include "tests/support/signal_measure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace kest::test
{
namespace
{
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// A host transport: reports what it is given, and moves on by each block when asked to.
struct FakePlayHead : juce::AudioPlayHead
{
    bool reportsPosition = true;
    std::optional<double> bpm, ppq;

    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! reportsPosition)
            return {};
        PositionInfo info;
        if (bpm)
            info.setBpm (*bpm);
        if (ppq)
            info.setPpqPosition (*ppq);
        info.setIsPlaying (true);
        return info;
    }
};

double fraction (double x) { return x - std::floor (x); }

// A rig with LFO 1 running globally and tempo-synced, and a host transport driving it.
struct SyncedLfoRig
{
    static constexpr double fs = 48000.0;
    static constexpr int blockSize = 480;
    ProcessorRig rig { fs, blockSize };
    FakePlayHead head;
    std::vector<float> lfoOutput; // LFO 1's buffer, block after block

    SyncedLfoRig (int division, bool triplet, int waveform = lfoSine)
    {
        rig.set ("lfo1_sync", 1.0f);
        rig.set ("lfo1_division", (float) division);
        rig.set ("lfo1_triplet", triplet ? 1.0f : 0.0f);
        rig.set ("lfo1_freeRun", 1.0f);
        rig.set ("lfo1_waveform", (float) waveform);
        rig.processor.setPlayHead (&head);
        head.bpm = 120.0;
        head.ppq = 0.0;
        // A held note reads the LFO's samples; with nothing sounding they are not written at all.
        rig.block (ProcessorRig::noteOn (60), 1);
    }

    GlobalLfos& lfos() { return EngineProbe::engine (rig.processor).globalLfos; }
    double phase() { return lfos().lfos.lfos[0].phase; }
    double beatsPerSample() const { return *head.bpm / (60.0 * fs); }

    // One host block: the transport reports its position at the block start, then moves on.
    void hostBlock (int n = blockSize)
    {
        rig.block ({}, n);
        const auto& buffer = lfos().buffers[0];
        lfoOutput.insert (lfoOutput.end(), buffer.begin(), buffer.begin() + n);
        if (head.ppq)
            *head.ppq += n * beatsPerSample();
    }
};

TEST (GlobalLfos, SyncedQuarterAt120BpmRunsAt2HzOnTheHostsBeat)
{
    for (const bool triplet : { false, true })
    {
        SCOPED_TRACE (triplet ? "triplet" : "straight");
        const double cyclesPerBeat = triplet ? 1.5 : 1.0;
        SyncedLfoRig r (4, triplet); // "1/4"
        r.head.ppq = 7.3;            // the host is somewhere in its song
        for (int b = 0; b < 200; ++b)
        {
            const double start = *r.head.ppq;
            r.hostBlock();
            // The phase after the block's last sample, straight from the host's time line.
            const double expected = fraction (cyclesPerBeat * (start + (SyncedLfoRig::blockSize - 1) * r.beatsPerSample()));
            ASSERT_NEAR (r.phase(), expected, 1.0e-9) << "block " << b;
            ASSERT_NEAR (r.rig.processor.displayFeed().lfoDisplayValue (0), (float) expected, 1.0e-6f) << "block " << b;
        }
        EXPECT_EQ (r.rig.processor.displayFeed().globalLfoRate (0), triplet ? 3.0f : 2.0f);
        EXPECT_NEAR (zeroCrossingFrequency (r.lfoOutput, 0, r.lfoOutput.size(), SyncedLfoRig::fs), triplet ? 3.0 : 2.0, 0.002);
    }
}

TEST (GlobalLfos, DivisionsGiveTheirRatesAtTheHostTempo)
{
    const float cyclesPerBeat[] = { 0.0625f, 0.125f, 0.25f, 0.5f, 1.0f, 2.0f, 4.0f, 8.0f };
    for (int division = 0; division < 8; ++division)
    {
        SyncedLfoRig r (division, false);
        r.head.bpm = 90.0;
        r.hostBlock();
        EXPECT_FLOAT_EQ (r.rig.processor.displayFeed().globalLfoRate (0), cyclesPerBeat[division] * 1.5f) << "division " << division;
    }
}

TEST (GlobalLfos, AJumpInTheHostsPositionLandsOnTheNextBlocksFirstSample)
{
    SyncedLfoRig r (4, false);
    for (int b = 0; b < 10; ++b)
        r.hostBlock();

    // The host relocates (a loop back, a click in the time line): the first sample is at the new phase.
    for (const double target : { 10.25, 2.0, 33.875, -3.75 })
    {
        SCOPED_TRACE (target);
        r.head.ppq = target;
        r.hostBlock (1);
        EXPECT_NEAR (r.phase(), fraction (target), 1.0e-12);

        // What the voices read in that block equals what a host that was there all along gives.
        SyncedLfoRig there (4, false);
        there.head.ppq = target;
        r.head.ppq = target;
        r.hostBlock();
        there.hostBlock();
        EXPECT_NEAR (r.lfoOutput[r.lfoOutput.size() - SyncedLfoRig::blockSize], there.lfoOutput[0], 1.0e-6f);
        EXPECT_NEAR (r.lfoOutput.back(), there.lfoOutput.back(), 1.0e-6f);
    }
}

TEST (GlobalLfos, WithoutHostPositionTheBeatKeepsRunning)
{
    SyncedLfoRig r (4, false);
    r.head.ppq = 5.5;
    r.hostBlock();
    for (const double ppq : { nan, inf, -inf, 1.0e300, -1.0e13 })
    {
        SCOPED_TRACE (ppq);
        const double before = r.lfos().beatPosition;
        r.head.ppq = ppq;
        r.hostBlock();
        EXPECT_NEAR (r.lfos().beatPosition, before + SyncedLfoRig::blockSize * r.beatsPerSample(), 1.0e-9);
        EXPECT_TRUE (std::isfinite (r.phase()));
    }
    r.head.ppq.reset(); // a transport that reports no position at all
    const double before = r.lfos().beatPosition;
    r.hostBlock();
    EXPECT_NEAR (r.lfos().beatPosition, before + SyncedLfoRig::blockSize * r.beatsPerSample(), 1.0e-9);
    EXPECT_TRUE (allFinite (r.lfoOutput));
}

TEST (GlobalLfos, TempoComesFromTheHostElseTheStandaloneControl)
{
    const auto sensible = 140.0;
    struct Case
    {
        bool reportsPosition;
        std::optional<double> bpm;
        double expected;
    };
    const double standalone = 90.0;
    const Case cases[] = {
        { true, sensible, sensible },
        { true, 1000.0, 1000.0 },
        { true, std::nullopt, standalone }, // a transport without a tempo
        { false, std::nullopt, standalone },
        { true, 0.0, standalone },
        { true, -120.0, standalone },
        { true, nan, standalone },
        { true, inf, standalone },
        { true, 5000.0, standalone }, // absurd
        { true, 1.0e300, standalone },
        { true, 0.5, standalone },
        { true, 1.0e-40, standalone }, // 60 / tempo overflows a float
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bpm ? juce::String (*c.bpm) : juce::String ("none"));
        SyncedLfoRig r (4, false);
        r.rig.set ("standaloneTempo", (float) standalone);
        r.rig.set ("delay1_enabled", 1.0f); // everything that works from the tempo: a synced delay...
        r.rig.set ("delay1_sync", 1.0f);
        r.rig.set ("delay1_division", 15.0f);
        r.rig.set ("tracker_enabled", 1.0f); // ...and the tracker's clock
        r.head.reportsPosition = c.reportsPosition;
        r.head.bpm = c.bpm;
        r.rig.block ({});
        EXPECT_EQ (EngineProbe::engine (r.rig.processor).snapshot.bpm, c.expected);
        EXPECT_FLOAT_EQ (r.rig.processor.displayFeed().globalLfoRate (0), (float) (c.expected / 60.0));
        EXPECT_TRUE (std::isfinite (r.lfos().beatPosition));
        EXPECT_TRUE (allFinite (r.rig.left));
    }

    // No play head at all: the standalone control, and 120 when even that is unusable.
    ProcessorRig plain (48000.0, 256);
    plain.set ("lfo1_sync", 1.0f);
    plain.set ("lfo1_division", 4.0f);
    plain.set ("standaloneTempo", 75.0f);
    plain.block ({});
    EXPECT_EQ (EngineProbe::engine (plain.processor).snapshot.bpm, 75.0);
    EXPECT_FLOAT_EQ (plain.processor.displayFeed().globalLfoRate (0), 1.25f);

    std::atomic<float> broken { std::numeric_limits<float>::quiet_NaN() };
    EXPECT_EQ (chooseTempo (false, 0.0, &broken), 120.0);
    EXPECT_EQ (chooseTempo (true, nan, nullptr), 120.0);
    EXPECT_EQ (chooseTempo (true, 133.0, &broken), 133.0);
}

TEST (GlobalLfos, ASyncedRandomLfoRepeatsItsValuesWhenTheHostLoops)
{
    SyncedLfoRig r (5, false, lfoRandom); // "1/8": two random cycles per beat
    constexpr int blocksPerPass = 200;    // two beats
    for (int pass = 0; pass < 2; ++pass)
    {
        r.head.ppq = 4.0;
        for (int b = 0; b < blocksPerPass; ++b)
            r.hostBlock();
    }
    const size_t n = (size_t) blocksPerPass * SyncedLfoRig::blockSize;
    ASSERT_EQ (r.lfoOutput.size(), 2 * n);
    int changes = 0;
    for (size_t i = 0; i < n; ++i)
    {
        ASSERT_EQ (r.lfoOutput[i], r.lfoOutput[n + i]) << i;
        changes += i > 0 && r.lfoOutput[i] != r.lfoOutput[i - 1];
    }
    EXPECT_GE (changes, 60); // sixteen steps per cycle, four cycles: it does move

    // A Random LFO on a time line far before zero or far out stays defined.
    for (const double ppq : { -1.0e11, 9.9e11, -0.5 })
    {
        r.head.ppq = ppq;
        r.hostBlock();
        EXPECT_TRUE (allFinite (r.lfoOutput)) << ppq;
        EXPECT_GE (r.phase(), 0.0);
        EXPECT_LT (r.phase(), 1.0);
    }
}

TEST (GlobalLfos, ATempoChangeRetimesOnlyTheSyncedLfos)
{
    SyncedLfoRig r (4, false);
    r.rig.set ("lfo2_freeRun", 1.0f);
    r.rig.set ("lfo2_rate", 3.0f);
    r.hostBlock();
    const double freePhase = r.lfos().lfos.lfos[1].phase;
    EXPECT_FLOAT_EQ (r.rig.processor.displayFeed().globalLfoRate (1), 3.0f);

    r.head.bpm = 150.0;
    r.hostBlock();
    EXPECT_FLOAT_EQ (r.rig.processor.displayFeed().globalLfoRate (0), 2.5f);
    EXPECT_FLOAT_EQ (r.rig.processor.displayFeed().globalLfoRate (1), 3.0f);
    // The free one ran on at its own rate, undisturbed.
    EXPECT_NEAR (r.lfos().lfos.lfos[1].phase, fraction (freePhase + 3.0 * SyncedLfoRig::blockSize / SyncedLfoRig::fs), 1.0e-6);
}
TEST (GlobalLfos, AnArpeggiatorRestartStartsASyncedCycleAtTheCurrentBeat)
{
    constexpr double fs = 48000.0;
    GlobalLfos g;
    LfoSettings settings[lfoCount];
    settings[0].sync = true;
    settings[0].division = 4; // "1/4"
    settings[0].arpReset = true;
    settings[0].freeRun = false;
    settings[1].freeRun = true; // free-running, no arpeggiator reset: left alone
    settings[1].rate = 1.0f;
    prepareGlobalLfos (g, fs, 512, settings, 120.0);

    updateBeatPosition (g, 120.0, true, 10.3);
    advanceGlobalLfos (g, 0, 512);
    const double freePhase = g.lfos.lfos[1].phase;
    EXPECT_NEAR (g.lfos.lfos[0].phase, fraction (10.3 + 511.0 / 24000.0), 1.0e-9);

    const double restartAt = g.beatPosition;
    resetGlobalLfos (g, settings);
    EXPECT_EQ (g.startBeat[0], restartAt);
    EXPECT_EQ (g.lfos.lfos[0].phase, 0.0);
    EXPECT_EQ (g.lfos.lfos[1].phase, freePhase);

    // The cycle now counts from the restart, not from the host's beat 0.
    updateBeatPosition (g, 120.0, false, 0.0);
    advanceGlobalLfos (g, 0, 100);
    EXPECT_NEAR (g.lfos.lfos[0].phase, 99.0 / 24000.0, 1.0e-9);

    // Switching sync off and on again counts from beat 0 once more.
    settings[0].sync = false;
    configureGlobalLfos (g, settings, 120.0);
    settings[0].sync = true;
    configureGlobalLfos (g, settings, 120.0);
    EXPECT_EQ (g.startBeat[0], 0.0);
}

TEST (GlobalLfos, DisplayFollowsTheNewestHeldVoiceOrTheGlobalLfo)
{
    ProcessorRig rig (48000.0, 256);
    rig.set ("lfo1_freeRun", 0.0f); // LFO 1 runs in each voice
    rig.set ("lfo1_rate", 3.0f);
    rig.set ("mod1_source", 5.0f);      // "LFO 1", so the voices run it...
    rig.set ("mod1_destination", 5.0f); // ...into "Filter 1 Cutoff"
    rig.set ("mod1_amount", 0.1f);
    auto& p = rig.processor;
    const auto& voices = EngineProbe::engine (p).voices;

    // No voice: the global record, which does not move for a per-voice LFO.
    rig.blocks (2);
    const float idle = p.displayFeed().lfoDisplayValue (0);
    rig.blocks (2);
    EXPECT_EQ (p.displayFeed().lfoDisplayValue (0), idle);

    rig.block (ProcessorRig::noteOn (60));
    rig.seconds (0.1);
    rig.block (ProcessorRig::noteOn (64));
    rig.seconds (0.05);
    ASSERT_TRUE (voices[0].active && voices[1].active);
    EXPECT_EQ (p.displayFeed().lfoDisplayValue (0), (float) voices[1].lfos[0].phase); // the newest
    EXPECT_NE (voices[0].lfos[0].phase, voices[1].lfos[0].phase);

    rig.block (ProcessorRig::noteOff (64));
    ASSERT_TRUE (voices[1].active && voices[1].released);
    EXPECT_EQ (p.displayFeed().lfoDisplayValue (0), (float) voices[0].lfos[0].phase); // held beats newer but released

    // Out-of-range indices are clamped, and a global LFO shows its own record.
    EXPECT_EQ (p.displayFeed().lfoDisplayValue (-3), p.displayFeed().lfoDisplayValue (0));
    EXPECT_EQ (p.displayFeed().lfoDisplayValue (17), (float) EngineProbe::engine (p).globalLfos.lfos.lfos[3].phase);
    EXPECT_EQ (p.displayFeed().globalLfoRate (9), p.displayFeed().globalLfoRate (3));
}

TEST (GlobalLfos, RandomStepsBeforeAnyRandomCycleUseSeedZero)
{
    ProcessorRig rig (48000.0, 256);
    float steps[16];
    rig.processor.displayFeed().globalLfoRandomSteps (2, steps);
    for (int m = 0; m < 16; ++m)
        EXPECT_EQ (steps[m], randomStep ((std::uint32_t) m)) << m;

    // A synced global Random LFO publishes the seed of its present cycle: 16 per cycle on the time line.
    SyncedLfoRig r (4, false, lfoRandom);
    r.head.ppq = 5.5; // cycle 5
    r.hostBlock();
    r.rig.processor.displayFeed().globalLfoRandomSteps (0, steps);
    for (int m = 0; m < 16; ++m)
        EXPECT_EQ (steps[m], randomStep (80u + (std::uint32_t) m)) << m;
}
} // namespace
} // namespace kest::test

namespace kest::test
{
namespace
{
void expectSameLfo (const Lfo& a, const Lfo& b, int lfo)
{
    SCOPED_TRACE (lfo);
    EXPECT_EQ (std::memcmp (&a.phase, &b.phase, sizeof (double)), 0) << a.phase << " vs " << b.phase;
    EXPECT_EQ (std::memcmp (&a.output, &b.output, sizeof (float)), 0) << a.output << " vs " << b.output;
    EXPECT_EQ (a.randomValue, b.randomValue);
    EXPECT_EQ (a.randomCounter, b.randomCounter);
    EXPECT_EQ (a.randomSeed, b.randomSeed);
    EXPECT_EQ (a.segment, b.segment);
    EXPECT_EQ (a.cycleStarted, b.cycleStarted);
}

struct LaneCase
{
    const char* name;
    LfoSettings settings[lfoCount];
};

LfoSettings lfoWith (int waveform, float rate, float shape = 0.0f, float attack = 0.0f, float release = 0.0f, bool freeRun = true)
{
    LfoSettings s;
    s.waveform = waveform;
    s.rate = rate;
    s.shape = shape;
    s.attack = attack;
    s.release = release;
    s.freeRun = freeRun;
    return s;
}
} // namespace

// The four-lane path against the one-LFO-at-a-time loop: every buffer value and every bit of LFO state,
// over uneven ranges, through wraps, with and without smoothing, and with some LFOs left to the voices.
TEST (GlobalLfos, TheLanePathMatchesTheOneAtATimePathBitForBit)
{
    LfoSettings synced = lfoWith (lfoSine, 1.0f);
    synced.sync = true;
    const LaneCase cases[] = {
        { "defaults", { lfoWith (lfoSine, 1.0f), lfoWith (lfoSine, 1.0f), lfoWith (lfoSine, 1.0f), lfoWith (lfoSine, 1.0f) } },
        { "shapes and rates",
          { lfoWith (lfoSine, 7.3f, 0.4f), lfoWith (lfoTriangle, 0.001f, -1.0f), lfoWith (lfoSquare, 230.0f, 0.5f),
            lfoWith (lfoTriangle, 2999.0f, 1.0f) } },
        { "smoothed",
          { lfoWith (lfoSquare, 3.0f, 0.0f, 0.01f, 0.2f), lfoWith (lfoSine, 11.0f, -0.3f, 0.0f, 0.05f),
            lfoWith (lfoTriangle, 0.5f, 0.0f, 1.0f, 0.0f), lfoWith (lfoSine, 40.0f, 0.9f, 0.002f, 0.002f) } },
        { "some in the voices",
          { lfoWith (lfoSine, 5.0f, 0.0f, 0.0f, 0.0f, false), lfoWith (lfoSquare, 9.0f, -0.5f),
            lfoWith (lfoSteps, 2.0f, 0.0f, 0.0f, 0.0f, false), lfoWith (lfoSine, 3.0f, -1.0f, 0.03f, 0.0f) } },
        { "random and synced take the plain loop",
          { lfoWith (lfoRandom, 13.0f), synced, lfoWith (lfoSine, 4.0f), lfoWith (lfoSteps, 6.0f) } },
    };
    constexpr double fs = 44100.0;
    constexpr int blockSize = 512;
    const int ranges[] = { 0, 37, 1, 0, 300, 174, 512, 2, 509 };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        GlobalLfos lanes, reference;
        reference.fastPath = false;
        prepareGlobalLfos (lanes, fs, blockSize, c.settings, 120.0);
        prepareGlobalLfos (reference, fs, blockSize, c.settings, 120.0);
        for (auto* g : { &lanes, &reference })
        {
            configureGlobalLfos (*g, c.settings, 120.0);
            updateBeatPosition (*g, 120.0, true, 3.25);
            for (auto& b : g->buffers)
                std::fill (b.begin(), b.end(), -7.0f);
        }

        for (int block = 0; block < 40; ++block)
        {
            int start = 0;
            for (const int length : ranges)
            {
                const int n = std::min (length, blockSize - start);
                advanceGlobalLfos (lanes, start, n);
                advanceGlobalLfos (reference, start, n);
                start += n;
            }
            for (int j = 0; j < lfoCount; ++j)
                ASSERT_EQ (std::memcmp (lanes.buffers[j].data(), reference.buffers[j].data(), sizeof (float) * blockSize), 0)
                    << "block " << block << " LFO " << j;
            // A silent stretch: the buffers stay untouched, the LFOs move on exactly the same.
            advanceGlobalLfos (lanes, 0, 300, false);
            advanceGlobalLfos (reference, 0, 300);
        }
        for (int j = 0; j < lfoCount; ++j)
        {
            expectSameLfo (lanes.lfos.lfos[(size_t) j], reference.lfos.lfos[(size_t) j], j);
            EXPECT_EQ (lanes.displaySeeds[j].load(), reference.displaySeeds[j].load());
            EXPECT_EQ (lanes.displayPhases[j].load(), reference.displayPhases[j].load());
        }
        EXPECT_EQ (lanes.beatPosition, reference.beatPosition);
    }
}

// While nothing sounds the LFOs jump ahead rather than step through every sample; they must land on every bit the
// steps would give: free and synced, every waveform, without smoothing (which rests) and with it (which steps), fast
// enough that the last samples leap about, over odd stretches and a tempo change.
TEST (GlobalLfos, ARestingStretchEndsOnEveryBitOfTheSteppedOne)
{
    LfoSettings syncedRandom = lfoWith (lfoRandom, 1.0f), syncedSquare = lfoWith (lfoSquare, 1.0f, 0.3f);
    syncedRandom.sync = syncedSquare.sync = true;
    syncedRandom.division = 6;
    syncedSquare.division = 3;
    syncedSquare.triplet = true;
    LfoSettings steps = lfoWith (lfoSteps, 9.0f);
    for (size_t k = 0; k < steps.steps.size(); ++k)
        steps.steps[k] = k % 3 == 0 ? 0.0f : 0.9f - 0.11f * (float) k;
    LfoSettings arp = lfoWith (lfoRandom, 4.0f, 0.0f, 0.0f, 0.0f, false);
    arp.arpReset = true;
    const LaneCase cases[] = {
        { "every waveform", { lfoWith (lfoSine, 0.7f), lfoWith (lfoTriangle, 5.0f, 0.3f), lfoWith (lfoRandom, 3.3f), steps } },
        { "synced", { syncedRandom, syncedSquare, lfoWith (lfoSquare, 11.0f, -0.4f), arp } },
        { "ramps", { lfoWith (lfoTriangle, 2.0f, 1.0f), lfoWith (lfoSine, 0.05f, -1.0f), lfoWith (lfoRandom, 0.05f), lfoWith (lfoSquare, 30.0f, 0.9f) } },
        { "fast", { lfoWith (lfoTriangle, 2999.0f), lfoWith (lfoRandom, 2999.0f), lfoWith (lfoSquare, 1500.0f, 0.5f), lfoWith (lfoSine, 1234.5f) } },
        { "smoothed among plain",
          { lfoWith (lfoRandom, 6.0f, 0.0f, 0.01f, 0.0f), lfoWith (lfoSine, 3.0f, 0.0f, 0.0f, 0.05f), lfoWith (lfoRandom, 8.0f),
            lfoWith (lfoTriangle, 1.0f) } },
    };
    constexpr double fs = 44100.0;
    constexpr int blockSize = 512;
    const int stretches[] = { 331, 17, 1, 509, 16, 250, 512, 97, 2, 400 };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        GlobalLfos resting, reference;
        reference.restWhileUnheard = false;
        for (auto* g : { &resting, &reference })
        {
            prepareGlobalLfos (*g, fs, blockSize, c.settings, 127.0);
            updateBeatPosition (*g, 127.0, true, -0.6);
        }
        for (int round = 0; round < 60; ++round)
        {
            for (auto* g : { &resting, &reference })
            {
                if (round == 30)
                {
                    configureGlobalLfos (*g, c.settings, 90.0);
                    updateBeatPosition (*g, 90.0, false, 0.0);
                }
                if (round == 45)
                    resetGlobalLfos (*g, c.settings);
            }
            for (const int n : stretches)
            {
                advanceGlobalLfos (resting, 0, n, false);
                advanceGlobalLfos (reference, 0, n, false);
                ASSERT_EQ (resting.beatPosition, reference.beatPosition) << "round " << round;
                SCOPED_TRACE (::testing::Message() << "round " << round << " stretch " << n);
                for (int j = 0; j < lfoCount; ++j)
                {
                    expectSameLfo (resting.lfos.lfos[(size_t) j], reference.lfos.lfos[(size_t) j], j);
                    EXPECT_EQ (resting.displaySeeds[j].load(), reference.displaySeeds[j].load());
                    EXPECT_EQ (resting.displayPhases[j].load(), reference.displayPhases[j].load());
                }
                if (::testing::Test::HasFailure())
                    return;
            }
        }
    }
}

// What a player hears: a note that starts in the middle of a block, after the LFOs rested through a while of odd
// blocks and a tempo change, sounds exactly as with LFOs that stepped every sample; and so does what the LFO panel
// shows meanwhile.
TEST (GlobalLfos, ANoteAfterTheLfosRestedHearsThemAsIfTheyHadStepped)
{
    struct RestCase
    {
        const char* name;
        std::vector<std::pair<const char*, float>> settings;
    };
    const RestCase cases[] = {
        { "free", { { "lfo1_rate", 0.7f }, { "lfo2_waveform", (float) lfoTriangle }, { "lfo2_shape", 0.3f }, { "lfo2_rate", 5.0f },
                    { "lfo3_waveform", (float) lfoSquare }, { "lfo3_shape", -0.4f }, { "lfo3_rate", 11.0f },
                    { "lfo4_waveform", (float) lfoTriangle }, { "lfo4_shape", 1.0f }, { "lfo4_rate", 2.0f } } },
        { "random and steps", { { "lfo1_waveform", (float) lfoRandom }, { "lfo1_rate", 3.3f }, { "lfo2_waveform", (float) lfoSteps },
                                { "lfo2_rate", 7.0f }, { "lfo2_step3", 0.8f }, { "lfo2_step9", -0.6f }, { "lfo2_step14", 0.25f },
                                { "lfo3_waveform", (float) lfoRandom }, { "lfo3_rate", 30.0f }, { "lfo4_rate", 29.0f } } },
        { "synced", { { "lfo1_sync", 1.0f }, { "lfo1_division", 4.0f }, { "lfo2_sync", 1.0f }, { "lfo2_waveform", (float) lfoRandom },
                      { "lfo2_division", 6.0f }, { "lfo2_triplet", 1.0f }, { "lfo3_sync", 1.0f }, { "lfo3_waveform", (float) lfoSquare },
                      { "lfo3_division", 5.0f }, { "lfo4_sync", 1.0f }, { "lfo4_waveform", (float) lfoSteps }, { "lfo4_step2", -0.7f },
                      { "lfo4_division", 2.0f } } },
        { "arpeggiator reset", { { "lfo1_freeRun", 0.0f }, { "lfo1_arpReset", 1.0f }, { "lfo1_waveform", (float) lfoRandom },
                                 { "lfo1_rate", 9.0f }, { "lfo2_freeRun", 0.0f }, { "lfo2_arpReset", 1.0f }, { "lfo2_rate", 1.3f } } },
        { "smoothed", { { "lfo1_waveform", (float) lfoRandom }, { "lfo1_rate", 6.0f }, { "lfo1_attack", 0.01f },
                        { "lfo2_release", 0.05f }, { "lfo3_waveform", (float) lfoRandom }, { "lfo3_rate", 8.0f } } },
    };
    constexpr double fs = 44100.0;
    const int idleBlocks[] = { 331, 17, 509, 1, 250, 512, 97, 400, 3 };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ProcessorRig resting (fs, 512), reference (fs, 512);
        EngineProbe::engine (reference.processor).globalLfos.restWhileUnheard = false;
        FakePlayHead heads[2];
        float shownPhases[2] {}, shownSteps[2][16] {};
        for (int r = 0; r < 2; ++r)
        {
            auto& rig = r == 0 ? resting : reference;
            auto& head = heads[r];
            head.bpm = 127.0;
            head.ppq = 1.7;
            rig.processor.setPlayHead (&head);
            for (const auto& [id, value] : c.settings)
                rig.set (id, value);
            rig.setSlots ({ { modSourceLfo1, modDestPitch1 + 1, 0.05f },
                            { modSourceLfo1 + 1, modDestLevel1 + 1, 0.4f },
                            { modSourceLfo1 + 2, modDestPan1 + 1, 0.5f },
                            { modSourceLfo1 + 3, modDestCutoff1 + 1, 0.3f } });
            const auto hostBlock = [&] (juce::MidiBuffer midi, int n) {
                rig.block (midi, n);
                *head.ppq += n * *head.bpm / (60.0 * fs);
            };
            for (int round = 0; round < 12; ++round)
            {
                if (round == 8)
                    head.bpm = 90.0;
                for (const int n : idleBlocks)
                    hostBlock ({}, n);
            }
            shownPhases[r] = rig.processor.displayFeed().lfoDisplayValue (0);
            rig.processor.displayFeed().globalLfoRandomSteps (0, shownSteps[r]);
            hostBlock (ProcessorRig::noteOn (57, 211), 401);
            for (int i = 0; i < 6; ++i)
                hostBlock ({}, 512);
        }
        EXPECT_EQ (shownPhases[0], shownPhases[1]);
        EXPECT_EQ (std::memcmp (shownSteps[0], shownSteps[1], sizeof shownSteps[0]), 0);
        ASSERT_EQ (resting.left.size(), reference.left.size());
        EXPECT_GT (peakAbs (resting.left, 0, resting.left.size()), 0.01f);
        for (size_t i = 0; i < resting.left.size(); ++i)
        {
            ASSERT_EQ (resting.left[i], reference.left[i]) << i;
            ASSERT_EQ (resting.right[i], reference.right[i]) << i;
        }
    }
}
} // namespace kest::test
