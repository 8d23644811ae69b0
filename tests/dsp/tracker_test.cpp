#include "dsp/tracker.h"
#include "tests/support/alloc_counter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace kest
{
namespace
{
enum class Op
{
    start,
    glide,
    pitch,
    lfo,
    release,
    arpLfoRestart
};

struct VoiceCall
{
    Op op;
    int voice;
    int note;
    float velocity;
    int block;
};

// Eight stand-in voices that record every call the tracker makes. A released voice falls silent
// (inactive) after releaseBlocks blocks; allocation follows the processor's rule (first free voice, else the
// longest released, else the oldest) and gives up the tracker's claim like the processor does.
struct FakeVoices
{
    TrackerState* tracker = nullptr;
    bool active[trackerVoiceCount] {};
    bool released[trackerVoiceCount] {};
    int note[trackerVoiceCount] {};
    std::uint64_t startedAt[trackerVoiceCount] {};
    std::uint64_t releasedAt[trackerVoiceCount] {};
    int releasedInBlock[trackerVoiceCount] {};
    std::uint64_t clock = 0;
    int releaseBlocks = 2;
    int block = 0;
    std::vector<VoiceCall> calls;

    FakeVoices() { calls.reserve (1 << 16); }

    void record (Op op, int v, int n, float vel) { calls.push_back ({ op, v, n, vel, block }); }

    void start (int v, int n)
    {
        active[v] = true;
        released[v] = false;
        note[v] = n;
        startedAt[v] = ++clock;
    }

    void endOfBlock()
    {
        for (int v = 0; v < trackerVoiceCount; ++v)
            if (active[v] && released[v] && block - releasedInBlock[v] + 1 >= releaseBlocks)
                active[v] = false;
    }

    static FakeVoices& self (void* c) { return *static_cast<FakeVoices*> (c); }

    TrackerVoiceOps ops()
    {
        TrackerVoiceOps o;
        o.context = this;
        o.isActive = [] (void* c, int v) { return self (c).active[v]; };
        o.isReleased = [] (void* c, int v) { return self (c).released[v]; };
        o.allocateVoice = [] (void* c) {
            auto& f = self (c);
            int chosen = -1;
            for (int v = 0; v < trackerVoiceCount && chosen < 0; ++v)
                if (! f.active[v])
                    chosen = v;
            for (int v = 0; v < trackerVoiceCount && chosen < 0; ++v)
                if (f.released[v])
                    chosen = v;
            if (chosen >= 0 && f.active[chosen])
                for (int v = 0; v < trackerVoiceCount; ++v)
                    if (f.released[v] && f.releasedAt[v] < f.releasedAt[chosen])
                        chosen = v;
            if (chosen < 0)
            {
                chosen = 0;
                for (int v = 1; v < trackerVoiceCount; ++v)
                    if (f.startedAt[v] < f.startedAt[chosen])
                        chosen = v;
            }
            releaseTrackerVoiceSlot (*f.tracker, chosen);
            return chosen;
        };
        o.startNote = [] (void* c, int v, int n, float vel, bool) {
            self (c).start (v, n);
            self (c).record (Op::start, v, n, vel);
        };
        o.glideToNote = [] (void* c, int v, int n, float vel, float) {
            self (c).note[v] = n;
            self (c).record (Op::glide, v, n, vel);
        };
        o.updatePitch = [] (void* c, int v, int n, float) {
            self (c).note[v] = n;
            self (c).record (Op::pitch, v, n, 0.0f);
        };
        o.retriggerLfos = [] (void* c, int v) { self (c).record (Op::lfo, v, -1, 0.0f); };
        o.releaseNote = [] (void* c, int v) {
            auto& f = self (c);
            if (f.active[v] && ! f.released[v])
            {
                f.released[v] = true;
                f.releasedAt[v] = ++f.clock;
                f.releasedInBlock[v] = f.block;
            }
            f.record (Op::release, v, -1, 0.0f);
        };
        o.restartArpLfos = [] (void* c) { self (c).record (Op::arpLfoRestart, -1, -1, 0.0f); };
        return o;
    }
};

// The block road as the processor runs it, around the tracker: block start, events, render, advance.
struct Rig
{
    TrackerState t;
    FakeVoices voices;
    TrackerVoiceOps ops;
    TrackerSettings s;
    double sampleRate = 48000.0;
    double bpm = 120.0;
    int block = 0;
    long long samples = 0;

    Rig()
    {
        voices.tracker = &t;
        ops = voices.ops();
        s.enabled = true;
    }

    void press (int key, int velocity = 100) { handleTrackerMidi (t, ops, 0x90, key, velocity); }
    void lift (int key) { handleTrackerMidi (t, ops, 0x80, key, 0); }

    template <typename Events>
    void runBlock (int numSamples, Events&& events)
    {
        voices.block = block;
        beginTrackerBlock (t, ops, s.enabled);
        events();
        finishTrackerBlock (t, ops, s, s.enabled, numSamples, sampleRate, bpm);
        voices.endOfBlock();
        ++block;
        samples += numSamples;
    }
    void runBlock (int numSamples) { runBlock (numSamples, [] {}); }
    void runBlocks (int count, int numSamples)
    {
        for (int i = 0; i < count; ++i)
            runBlock (numSamples);
    }
    void runUntilBlock (int lastBlock, int numSamples)
    {
        while (block <= lastBlock)
            runBlock (numSamples);
    }

    std::vector<VoiceCall> callsOf (Op op) const
    {
        std::vector<VoiceCall> r;
        for (const auto& c : voices.calls)
            if (c.op == op)
                r.push_back (c);
        return r;
    }
    std::vector<VoiceCall> callsIn (int b) const
    {
        std::vector<VoiceCall> r;
        for (const auto& c : voices.calls)
            if (c.block == b)
                r.push_back (c);
        return r;
    }
    void clearCalls() { voices.calls.clear(); }

    void clearPattern()
    {
        for (auto& step : s.cells)
            for (auto& cell : step)
                cell.state = trackerCellEmpty;
    }
    TrackerCell& cell (int step, int lane) { return s.cells[step][lane]; }
};

void expectCalls (const std::vector<VoiceCall>& actual, const std::vector<VoiceCall>& expected)
{
    ASSERT_EQ (actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE (testing::Message() << "call " << i);
        EXPECT_EQ (actual[i].op, expected[i].op);
        EXPECT_EQ (actual[i].voice, expected[i].voice);
        EXPECT_EQ (actual[i].note, expected[i].note);
        EXPECT_NEAR (actual[i].velocity, expected[i].velocity, 1e-6f);
        EXPECT_EQ (actual[i].block, expected[i].block);
    }
}

constexpr float v100 = 100.0f / 127.0f;

// ---- Pure logic -------------------------------------------------------------------------------------

TEST (Tracker, PickMaskedKeyTable)
{
    struct Case
    {
        std::uint32_t mask;
        int counter, held;
        bool wrap;
        int expected;
    };
    const Case cases[] = {
        { 0b101, 0, 2, false, 1 },        // ranks 1 and 3, two keys: rank 1
        { 0b101, 1, 2, false, 1 },        // rank 3 is out of reach, the next candidate is taken
        { 0b101, 1, 2, true, 1 },         // wrapped: (3 - 1) mod 2 + 1
        { 0b101, 1, 3, false, 3 },
        { 0b101, 2, 3, false, 1 },        // the counter walks the candidates round
        { 0b1100, 0, 2, false, 0 },       // ranks 3 and 4 with two keys: nothing
        { 0b1100, 1, 3, true, 1 },        // the first candidate tried (rank 4) is wrapped: (4 - 1) mod 3 + 1
        { 0, 0, 5, false, 0 },
        { 0b1, 0, 0, false, 0 },
        { 0x10000u | 0b10, 0, 4, false, 2 }, // bits above 15 are ignored
        { 0x10000u, 0, 4, false, 0 },
        { 0x8000, 0, 16, false, 16 },
        { 0b111, 7, 3, false, 2 },        // counter 7 mod 3 = 1
        { 0b111, -1, 3, false, 3 },       // a negative counter still lands on a candidate
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "mask " << c.mask << " counter " << c.counter << " held " << c.held
                                         << " wrap " << c.wrap);
        EXPECT_EQ (pickMaskedKey (c.mask, c.counter, c.held, c.wrap), c.expected);
    }
}

TEST (Tracker, SettingsDefaultsAndRawConversion)
{
    const TrackerSettings s;
    EXPECT_EQ (s.rate, 4);
    EXPECT_EQ (s.length, 16);
    EXPECT_FALSE (s.enabled);
    EXPECT_TRUE (s.legato);
    for (int step = 0; step < 16; ++step)
        for (int lane = 0; lane < 4; ++lane)
        {
            const bool on = (step == 0 && lane < 2) || (step == 4 && lane == 2);
            EXPECT_EQ (s.cells[step][lane].state, on ? trackerCellNoteOn : trackerCellEmpty);
            EXPECT_EQ (s.cells[step][lane].velocity, on ? 96 : 100);
            EXPECT_EQ (s.cells[step][lane].index, lane + 1);
            EXPECT_EQ (s.cells[step][lane].octave, 0);
            EXPECT_EQ (s.cells[step][lane].arp, 0);
        }

    const TrackerCell c = trackerCellFromRaw (1.9f, 3.99f, -1.5f, 199.7f, 65535.0f);
    EXPECT_EQ (c.state, 1);
    EXPECT_EQ (c.index, 3);
    EXPECT_EQ (c.octave, -1);
    EXPECT_EQ (c.velocity, 199);
    EXPECT_EQ (c.arp, 65535);
    EXPECT_EQ (trackerCellFromRaw (NAN, INFINITY, -INFINITY, 1e30f, 0.0f).state, 0);

    TrackerSettings other;
    EXPECT_TRUE (other == s);
    other.cells[15][3].arp = 1;
    EXPECT_TRUE (other != s);

    EXPECT_EQ (trackerStepBeats (-5), 1.0);
    EXPECT_EQ (trackerStepBeats (99), 0.0625);
}

// ---- Held keys ---------------------------------------------------------------------------------------

TEST (Tracker, HeldKeyBookkeeping)
{
    Rig r;
    EXPECT_EQ (highestHeldKey (r.t), -1);

    r.press (60, 127);
    r.press (48, 64);
    handleTrackerMidi (r.t, r.ops, 0x95, 72, 1); // any channel
    EXPECT_EQ (heldKeyCount (r.t), 3);
    EXPECT_EQ (highestHeldKey (r.t), 72);
    EXPECT_FLOAT_EQ (r.t.heldVelocities[60].load(), 1.0f);
    EXPECT_FLOAT_EQ (r.t.heldVelocities[48].load(), 64.0f / 127.0f);

    handleTrackerMidi (r.t, r.ops, 0x90, 72, 0); // note-on with velocity 0 is a note-off
    EXPECT_FALSE (r.t.heldKeys[72].load());
    EXPECT_EQ (r.t.heldVelocities[72].load(), 0.0f);

    // A raw message: a status byte alone does nothing, a two-byte note-on reads as velocity 0.
    const std::uint8_t noteOn[] = { 0x90, 50, 90 };
    handleTrackerMidi (r.t, r.ops, noteOn, 3);
    EXPECT_TRUE (r.t.heldKeys[50].load());
    handleTrackerMidi (r.t, r.ops, noteOn, 2);
    EXPECT_FALSE (r.t.heldKeys[50].load());
    handleTrackerMidi (r.t, r.ops, noteOn, 1);
    handleTrackerMidi (r.t, r.ops, nullptr, 3);
    EXPECT_EQ (heldKeyCount (r.t), 2);

    // Controllers 120 and 123 clear every key, on any channel; other controllers do not.
    for (int controller : { 120, 123 })
    {
        r.press (30);
        r.press (31);
        handleTrackerMidi (r.t, r.ops, 0xB0 | 9, 7, 0);
        EXPECT_GE (heldKeyCount (r.t), 2);
        handleTrackerMidi (r.t, r.ops, 0xB0 | 9, controller, 0);
        EXPECT_EQ (heldKeyCount (r.t), 0);
        EXPECT_EQ (highestHeldKey (r.t), -1);
    }
}

TEST (Tracker, NoteNumbersOutsideTheKeyRangeAreIgnored)
{
    Rig r;
    // Bytes a malformed host message could carry. None may touch the key table or its neighbours.
    for (int key : { 128, 200, 255, -1, 1000 })
    {
        handleTrackerMidi (r.t, r.ops, 0x90, key, 100);
        handleTrackerMidi (r.t, r.ops, 0x80, key, 0);
    }
    const std::uint8_t bad[] = { 0x90, 0xFF, 0x7F };
    handleTrackerMidi (r.t, r.ops, bad, 3);
    EXPECT_EQ (heldKeyCount (r.t), 0);
    EXPECT_FALSE (r.t.trackerRestartPending);

    // An out-of-range velocity byte still stores a level of at most 1.
    handleTrackerMidi (r.t, r.ops, 0x90, 127, 255);
    EXPECT_TRUE (r.t.heldKeys[127].load());
    EXPECT_FLOAT_EQ (r.t.heldVelocities[127].load(), 1.0f);
}

TEST (Tracker, CellCanPlayQueries)
{
    Rig r;
    r.cell (2, 1) = { trackerCellNoteOn, 2, 0, 100, 0 };
    r.cell (2, 2) = { trackerCellNoteOn, 1, 0, 100, 0b1100 }; // ranks 3 and 4
    r.cell (2, 3) = { trackerCellNoteOff, 9, 0, 100, 0 };

    EXPECT_FALSE (trackerCellCanPlay (r.t, r.s, -1, 0));
    EXPECT_FALSE (trackerCellCanPlay (r.t, r.s, 16, 0));
    EXPECT_FALSE (trackerCellCanPlay (r.t, r.s, 0, 4));
    EXPECT_TRUE (trackerCellCanPlay (r.t, r.s, 3, 0)); // empty
    EXPECT_TRUE (trackerCellCanPlay (r.t, r.s, 2, 3)); // note off
    EXPECT_FALSE (trackerCellCanPlay (r.t, r.s, 2, 1)); // no key held

    r.press (60);
    EXPECT_TRUE (trackerCellCanPlay (r.t, r.s, 2, 1));   // a rank above the held count still counts as playable
    EXPECT_FALSE (trackerCellCanPlay (r.t, r.s, 2, 2));  // no candidate of the mask is held
    r.s.wrap = true;
    EXPECT_TRUE (trackerCellCanPlay (r.t, r.s, 2, 2));
}

// ---- The pattern through recorded voice calls --------------------------------------------------------

// 120 BPM at 48 kHz, "1/16": a step every 6000 samples, so with 600-sample blocks step k plays at the end
// of block 10k - 1.
TEST (Tracker, DefaultPatternWithThreeHeldKeys)
{
    Rig r;
    r.runBlock (600, [&] {
        r.press (67, 127);
        r.press (60, 100);
        r.press (64, 80);
    });
    EXPECT_EQ (r.t.trackerDisplayStep.load(), 0);
    r.runUntilBlock (160, 600);

    const float v96 = 0.96f * v100, v96b = 0.96f * 80.0f / 127.0f, v96c = 0.96f;
    expectCalls (r.voices.calls, {
                                     { Op::arpLfoRestart, -1, -1, 0, 0 },
                                     { Op::start, 0, 60, v96, 0 },      // step 1: lanes 1 and 2
                                     { Op::start, 1, 64, v96b, 0 },
                                     { Op::start, 2, 67, v96c, 39 },    // step 5: lane 3, third key
                                     { Op::release, 0, -1, 0, 159 },    // step 1 again: each lane restarts
                                     { Op::start, 3, 60, v96, 159 },
                                     { Op::release, 1, -1, 0, 159 },
                                     { Op::start, 4, 64, v96b, 159 },
                                 });
    EXPECT_EQ (r.t.laneVoice[0], 3);
    EXPECT_EQ (r.t.laneVoice[1], 4);
    EXPECT_EQ (r.t.laneVoice[2], 2);
    EXPECT_TRUE (r.t.trackerOwnsVoice[2]);
    EXPECT_FALSE (r.t.trackerOwnsVoice[0]);
    EXPECT_EQ (r.t.trackerDisplayStep.load(), 0);
    EXPECT_EQ (r.t.trackerStep, 1);
}

TEST (Tracker, RatesAndTripletsPlaceStepsOnTheClock)
{
    // Step lengths at 120 BPM, 48 kHz.
    const double lengths[8] = { 24000, 8000, 12000, 4000, 6000, 2000, 3000, 1500 };
    for (int rate = -1; rate <= 8; ++rate)
    {
        SCOPED_TRACE (testing::Message() << "rate " << rate);
        const double length = lengths[rate < 0 ? 0 : (rate > 7 ? 7 : rate)];
        Rig r;
        r.s.rate = rate;
        r.clearPattern();
        for (int step = 0; step < 16; ++step)
            r.cell (step, 0).state = trackerCellNoteOn;

        const int blockSize = 64;
        r.runBlock (blockSize, [&] { r.press (60); });
        while (r.samples < (long long) (20.5 * length))
            r.runBlock (blockSize);

        const auto starts = r.callsOf (Op::start);
        ASSERT_EQ ((int) starts.size(), 21);
        for (int k = 0; k < (int) starts.size(); ++k)
        {
            // The step sounds at the end of the block in which it fell due: block-granular, never early.
            const double onset = (starts[k].block + 1) * (double) blockSize;
            const double due = k * length;
            EXPECT_GE (onset, due - 1e-6) << "step " << k;
            EXPECT_LT (onset, due + blockSize + 1e-6) << "step " << k;
        }
    }
}

TEST (Tracker, ArpeggioTicksEvery1500SamplesAndWalksTheCapturedKeys)
{
    Rig r;
    r.clearPattern();
    r.cell (0, 0) = { trackerCellNoteOn, 1, 1, 100, 0b101 }; // ranks 1 and 3, one octave up
    r.runBlock (100, [&] {
        r.press (50);
        r.press (55);
        r.press (57);
    });
    // Another chord after the start changes nothing: the lane plays the keys it captured.
    r.runBlock (100, [&] {
        r.lift (55);
        r.press (70);
        r.press (71);
    });
    r.runUntilBlock (60, 100);

    const auto starts = r.callsOf (Op::start);
    ASSERT_EQ (starts.size(), 1u);
    EXPECT_EQ (starts[0].note, 62);
    EXPECT_EQ (starts[0].block, 0);

    // The arpeggio clock starts with the first advance; ticks follow every 1500 samples after it.
    const auto pitches = r.callsOf (Op::pitch);
    ASSERT_EQ (pitches.size(), 4u);
    const int expectedNotes[] = { 69, 62, 69, 62 };
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (pitches[i].block, 15 * (i + 1));
        EXPECT_EQ (pitches[i].voice, 0);
        EXPECT_EQ (pitches[i].note, expectedNotes[i]);
    }
}

TEST (Tracker, AnArpeggioWithNoCandidateLeftReleasesItsVoice)
{
    Rig r;
    r.clearPattern();
    r.s.wrap = true;
    r.cell (0, 0) = { trackerCellNoteOn, 1, 0, 100, 0b1000 }; // rank 4 only: with two keys it wraps to rank 2
    r.runBlock (100, [&] {
        r.press (40);
        r.press (41);
    });
    const auto starts = r.callsOf (Op::start);
    ASSERT_EQ (starts.size(), 1u);
    EXPECT_EQ (starts[0].note, 41);
    EXPECT_EQ (r.t.laneKeyCount[0], 2);

    // Wrap switched off: the next tick finds no captured key for rank 4, releases the voice, clears the lane.
    r.s.wrap = false;
    r.runUntilBlock (15, 100);
    const auto releases = r.callsOf (Op::release);
    ASSERT_EQ (releases.size(), 1u);
    EXPECT_EQ (releases[0].block, 15);
    EXPECT_EQ (releases[0].voice, 0);
    EXPECT_TRUE (r.callsOf (Op::pitch).empty());
    EXPECT_EQ (r.t.laneVoice[0], -1);
    EXPECT_EQ (r.t.laneMask[0], 0);
    EXPECT_EQ (r.t.laneKeyCount[0], 0);
    EXPECT_FALSE (r.t.trackerOwnsVoice[0]);
}

// Tempo must hold on average for any block size, also when a step is shorter than a block, and a switch
// to small blocks afterwards must not release a burst of owed steps.
TEST (Tracker, StepClockKeepsTempoWithBlocksLongerThanAStep)
{
    for (int rate : { 6, 7 }) // "1/32" (3000 samples), "1/64" (1500 samples)
    {
        SCOPED_TRACE (testing::Message() << "rate " << rate);
        const long long length = rate == 6 ? 3000 : 1500;
        Rig r;
        r.s.rate = rate;
        r.clearPattern();
        for (int step = 0; step < 16; ++step)
            r.cell (step, 0).state = trackerCellNoteOn;

        auto stepsSoFar = [&] { return (long long) r.callsOf (Op::start).size(); };
        r.runBlock (4096, [&] { r.press (60); });
        for (int i = 0; i < 120; ++i) // about 10 s
        {
            r.runBlock (4096);
            // Every step due by the end of this block has played, and none beyond.
            ASSERT_EQ (stepsSoFar(), r.samples / length + 1) << "after block " << r.block;
        }

        for (int i = 0; i < 2000; ++i)
        {
            const long long before = stepsSoFar();
            r.runBlock (64);
            ASSERT_LE (stepsSoFar() - before, 1) << "burst after block " << r.block;
            ASSERT_EQ (stepsSoFar(), r.samples / length + 1) << "after block " << r.block;
        }
    }
}

TEST (Tracker, ABlockLongerThanTheWholePatternStillTerminates)
{
    Rig r;
    r.bpm = 1.0e9; // absurd: far more than a pattern per block
    r.runBlock (512, [&] { r.press (60); });
    r.runBlocks (3, 512);
    EXPECT_GT (r.t.samplesToNextStep, 0.0);
    EXPECT_GT (r.t.samplesToNextArpStep, 0.0);

    // No usable tempo: the clocks hold rather than turn into NaN.
    r.bpm = 0.0;
    const double held = r.t.samplesToNextStep;
    r.runBlocks (2, 512);
    EXPECT_EQ (r.t.samplesToNextStep, held);
    r.bpm = 120.0;
    r.runBlocks (2, 512);
    EXPECT_TRUE (std::isfinite (r.t.samplesToNextStep));
}

TEST (Tracker, PolyRankAboveHeldCountStopsOrWraps)
{
    for (bool wrap : { false, true })
    {
        SCOPED_TRACE (wrap ? "wrap on" : "wrap off");
        Rig r;
        r.s.wrap = wrap;
        r.clearPattern();
        r.cell (0, 0) = { trackerCellNoteOn, 3, 0, 100, 0 };
        r.runBlock (600, [&] {
            r.press (60);
            r.press (64);
        });
        const auto starts = r.callsOf (Op::start);
        if (wrap)
        {
            ASSERT_EQ (starts.size(), 1u);
            EXPECT_EQ (starts[0].note, 60);
            EXPECT_EQ (r.t.laneKeyIndex[0], 1);
        }
        else
        {
            EXPECT_TRUE (starts.empty());
            EXPECT_EQ (r.t.laneVoice[0], -1);
        }
    }
}

TEST (Tracker, NotesAndVelocitiesAreClamped)
{
    struct Case
    {
        int key, octave, percent, velocity;
        int note;
        float level;
    };
    const Case cases[] = {
        { 120, 2, 200, 127, 127, 1.0f },
        { 10, -2, 0, 127, 0, 0.0f },
        { 60, 1, 50, 127, 72, 0.5f },
        { 60, -1, 150, 50, 48, 1.5f * 50.0f / 127.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "key " << c.key << " octave " << c.octave);
        Rig r;
        r.clearPattern();
        r.cell (0, 0) = { trackerCellNoteOn, 1, c.octave, c.percent, 0 };
        r.runBlock (600, [&] { r.press (c.key, c.velocity); });
        const auto starts = r.callsOf (Op::start);
        ASSERT_EQ (starts.size(), 1u);
        EXPECT_EQ (starts[0].note, c.note);
        EXPECT_NEAR (starts[0].velocity, c.level, 1e-6f);
    }
}

TEST (Tracker, MonoPlaysTheLastChosenCellOnVoiceZero)
{
    Rig r;
    r.s.mono = true;
    r.s.glideSeconds = 0.1f;
    r.runBlock (600, [&] {
        r.press (60);
        r.press (64);
        r.press (67);
    });
    r.runUntilBlock (39, 600);

    // Step 1 has lanes 1 and 2: the second wins. Step 5 glides voice 0 (legato, voice still held).
    expectCalls (r.voices.calls, {
                                     { Op::arpLfoRestart, -1, -1, 0, 0 },
                                     { Op::start, 0, 64, 0.96f * v100, 0 },
                                     { Op::lfo, 0, -1, 0, 0 },
                                     { Op::glide, 0, 67, 0.96f * v100, 39 },
                                     { Op::lfo, 0, -1, 0, 39 },
                                 });
    EXPECT_EQ (r.t.laneVoice[0], 0);
    EXPECT_EQ (r.t.laneKeyIndex[0], 3);
    EXPECT_EQ (r.t.laneVoice[2], -1);
    EXPECT_TRUE (r.t.trackerOwnsVoice[0]);
}

TEST (Tracker, MonoWithoutLegatoRestartsAndNoteOffReleases)
{
    Rig r;
    r.s.mono = true;
    r.s.legato = false;
    r.clearPattern();
    r.cell (0, 0) = { trackerCellNoteOn, 1, 0, 100, 0 };
    r.cell (0, 2) = { trackerCellNoteOn, 2, 0, 100, 0 }; // columns 1 and 3: column 3 sounds
    r.cell (1, 0) = { trackerCellNoteOn, 1, 0, 100, 0 };
    r.cell (2, 3) = { trackerCellNoteOff, 1, 0, 100, 0 };
    r.runBlock (600, [&] {
        r.press (60);
        r.press (64);
    });
    r.runUntilBlock (19, 600);
    expectCalls (r.voices.calls, {
                                     { Op::arpLfoRestart, -1, -1, 0, 0 },
                                     { Op::start, 0, 64, v100, 0 },
                                     { Op::lfo, 0, -1, 0, 0 },
                                     { Op::start, 0, 60, v100, 9 },
                                     { Op::lfo, 0, -1, 0, 9 },
                                     { Op::release, 0, -1, 0, 19 },
                                 });
    EXPECT_EQ (r.t.laneVoice[0], -1);
    EXPECT_FALSE (r.t.trackerOwnsVoice[0]);
}

TEST (Tracker, MonoLegatoArpeggioRetunesWithoutRestarting)
{
    Rig r;
    r.s.mono = true;
    r.clearPattern();
    r.cell (0, 0) = { trackerCellNoteOn, 1, 0, 100, 0 };
    r.cell (1, 1) = { trackerCellNoteOn, 1, 0, 100, 0b11 };
    r.runBlock (600, [&] {
        r.press (60);
        r.press (62);
    });
    r.runUntilBlock (9, 600);
    const auto last = r.callsIn (9);
    ASSERT_FALSE (last.empty());
    EXPECT_EQ (last[0].op, Op::pitch);
    EXPECT_EQ (last[0].note, 60);
    EXPECT_TRUE (r.callsOf (Op::glide).empty());
    EXPECT_EQ (r.callsOf (Op::start).size(), 1u);
    EXPECT_EQ (r.t.laneMask[0], 0b11);
    EXPECT_EQ (r.t.laneKeyCount[0], 2);
}

TEST (Tracker, SwitchingToMonoMidPatternReleasesTheOtherLanesVoices)
{
    Rig r;
    r.runBlock (600, [&] {
        r.press (60);
        r.press (64);
        r.press (67);
    });
    r.runUntilBlock (44, 600); // lanes 1-3 sound on voices 0, 1 and 2
    ASSERT_EQ (r.t.laneVoice[2], 2);
    r.clearCalls();

    r.s.mono = true;
    r.runUntilBlock (160, 600);
    // The next step (block 49) hands the poly lanes' voices back; voice 0 stays with lane 1 and glides at
    // the pattern's first step.
    expectCalls (r.voices.calls, {
                                     { Op::release, 1, -1, 0, 49 },
                                     { Op::release, 2, -1, 0, 49 },
                                     { Op::glide, 0, 64, 0.96f * v100, 159 },
                                     { Op::lfo, 0, -1, 0, 159 },
                                 });
    for (int v = 1; v < trackerVoiceCount; ++v)
        EXPECT_FALSE (r.t.trackerOwnsVoice[v]) << v;
    for (int lane = 1; lane < trackerLaneCount; ++lane)
        EXPECT_EQ (r.t.laneVoice[lane], -1) << lane;
}

TEST (Tracker, SwitchingToMonoReleasesAPolyVoiceOfLaneOne)
{
    Rig r;
    r.clearPattern();
    r.cell (0, 0) = { trackerCellNoteOn, 1, 0, 100, 0 };
    r.voices.start (0, 30); // voice 0 busy with a note of its own, so lane 1 lands elsewhere
    r.runBlock (600, [&] { r.press (60); });
    ASSERT_EQ (r.t.laneVoice[0], 1);
    r.clearCalls();
    r.s.mono = true;
    r.runUntilBlock (159, 600);
    // Lane 1 moves to voice 0; its old voice is released rather than left sounding.
    const auto calls = r.callsIn (159);
    ASSERT_GE (calls.size(), 2u);
    EXPECT_EQ (calls[0].op, Op::release);
    EXPECT_EQ (calls[0].voice, 1);
    EXPECT_FALSE (r.t.trackerOwnsVoice[1]);
    EXPECT_EQ (r.t.laneVoice[0], 0);
}

TEST (Tracker, KeysReleasedMidPattern)
{
    Rig r;
    r.runBlock (600, [&] {
        r.press (60);
        r.press (64);
        r.press (67);
    });
    r.runUntilBlock (49, 600);
    r.clearCalls();

    r.runBlock (600, [&] { r.lift (67); }); // the lane on the third key stops at once
    r.runUntilBlock (59, 600);
    r.runBlock (600, [&] { r.lift (60); }); // two keys -> one: the lane on rank 2 stops
    r.runUntilBlock (69, 600);
    r.runBlock (600, [&] { r.lift (64); }); // last key: the tracker stops
    EXPECT_EQ (r.t.trackerDisplayStep.load(), -1);
    EXPECT_EQ (r.t.trackerStep, 0);
    EXPECT_FALSE (r.t.trackerClockRunning);
    r.runUntilBlock (79, 600);
    r.runBlock (600, [&] { r.press (62); }); // a new key starts the pattern from step 1
    r.runUntilBlock (88, 600);

    expectCalls (r.voices.calls, {
                                     { Op::release, 2, -1, 0, 50 },
                                     { Op::release, 1, -1, 0, 60 },
                                     { Op::release, 0, -1, 0, 70 },
                                     { Op::arpLfoRestart, -1, -1, 0, 80 },
                                     { Op::start, 0, 62, 0.96f * v100, 80 },
                                 });
    EXPECT_EQ (r.t.trackerDisplayStep.load(), 0);
    EXPECT_EQ (r.t.laneVoice[1], -1); // rank 2 with one key: nothing
}

TEST (Tracker, ArpeggiatingLaneLatchesUntilANoteOffCell)
{
    Rig r;
    r.clearPattern();
    r.cell (0, 0) = { trackerCellNoteOn, 1, 0, 100, 0b11 };
    r.cell (7, 0) = { trackerCellNoteOff, 1, 0, 100, 0 };
    r.runBlock (100, [&] {
        r.press (60);
        r.press (64);
    });
    r.runUntilBlock (99, 100);
    r.runBlock (100, [&] {
        r.lift (60);
        r.lift (64);
    });
    // No key is held, yet the lane keeps running on its captured keys.
    EXPECT_NE (r.t.trackerDisplayStep.load(), -1);
    r.runUntilBlock (400, 100);
    EXPECT_EQ (r.t.trackerDisplayStep.load(), 6);
    EXPECT_TRUE (r.callsOf (Op::release).empty());
    EXPECT_FALSE (r.callsOf (Op::pitch).empty());
    EXPECT_EQ (r.callsOf (Op::pitch).back().note, r.callsOf (Op::pitch).size() % 2 == 1 ? 64 : 60);

    // Step 8 (due at 42000 samples, block 419) holds the Note Off: the voice is released, the lane kept.
    r.runUntilBlock (419, 100);
    const auto releases = r.callsOf (Op::release);
    ASSERT_EQ (releases.size(), 1u);
    EXPECT_EQ (releases[0].block, 419);
    EXPECT_EQ (r.t.laneMask[0], 0b11);
    EXPECT_TRUE (r.t.trackerOwnsVoice[0]);

    // Once the release has ended the tracker stops at the next advance.
    r.runBlocks (3, 100);
    EXPECT_EQ (r.t.trackerDisplayStep.load(), -1);
    EXPECT_EQ (r.t.laneVoice[0], -1);
    EXPECT_FALSE (r.t.trackerOwnsVoice[0]);
    EXPECT_TRUE (r.callsOf (Op::start).size() == 1u);
}

TEST (Tracker, RestoreMidPatternStopsAtTheNextBlock)
{
    Rig r;
    r.runBlock (600, [&] {
        r.press (60);
        r.press (64);
        r.press (67);
    });
    r.runUntilBlock (45, 600);
    r.clearCalls();

    // The restore arrives on another thread while the audio thread is between blocks.
    std::thread restore ([&] { requestTrackerStop (r.t); });
    restore.join();
    EXPECT_EQ (r.t.trackerDisplayStep.load(), -1);
    EXPECT_TRUE (r.voices.calls.empty()); // nothing touched the voices off the audio thread
    EXPECT_EQ (r.t.laneVoice[2], 2);

    r.runBlock (600);
    expectCalls (r.voices.calls, {
                                     { Op::release, 0, -1, 0, 46 },
                                     { Op::release, 1, -1, 0, 46 },
                                     { Op::release, 2, -1, 0, 46 },
                                 });
    for (int lane = 0; lane < trackerLaneCount; ++lane)
        EXPECT_EQ (r.t.laneVoice[lane], -1);
    for (bool owns : r.t.trackerOwnsVoice)
        EXPECT_FALSE (owns);
    EXPECT_FALSE (r.t.trackerStopRequested.load());
    EXPECT_EQ (r.t.trackerDisplayStep.load(), -1);

    // The keys are still held, so the pattern carries on from where it was.
    r.clearCalls();
    r.runUntilBlock (159, 600);
    const auto starts = r.callsOf (Op::start);
    ASSERT_EQ (starts.size(), 2u);
    EXPECT_EQ (starts[0].block, 159);
    EXPECT_TRUE (r.callsOf (Op::release).empty());

    // A second block without a new request does nothing more.
    EXPECT_FALSE (takeTrackerStopRequest (r.t, r.ops));
}

// The panel reads the held keys and the playing step, and a restore raises its stop, while blocks run.
// Under the thread sanitizer this shows that no plain member is shared across threads.
TEST (Tracker, PanelReadsAndRestoresRunAlongsideBlocks)
{
    Rig r;
    r.s.rate = 7;
    std::atomic<bool> done { false };
    std::atomic<int> seenSteps { 0 };

    std::thread panel ([&] {
        const TrackerCell cell = r.s.cells[0][0];
        while (! done.load())
        {
            const int step = r.t.trackerDisplayStep.load();
            EXPECT_TRUE (step >= -1 && step < trackerStepCount);
            seenSteps += step >= 0 ? 1 : 0;
            const int held = heldKeyCount (r.t);
            EXPECT_LE (highestHeldKey (r.t), 127);
            EXPECT_GE (pickMaskedKey (0b1010, 0, held, false), 0);
            (void) trackerCellCanPlay (r.t, cell, false);
            for (int k = 0; k < trackerKeyCount; ++k)
                EXPECT_LE (r.t.heldVelocities[k].load(), 1.0f);
        }
    });
    std::thread restore ([&] {
        for (int i = 0; i < 20 && ! done.load(); ++i)
        {
            requestTrackerStop (r.t);
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    for (int i = 0; i < 4000; ++i)
        r.runBlock (128, [&] {
            if (i % 50 == 0)
                r.press (60 + (i / 50) % 12, 90);
            if (i % 50 == 25)
                r.lift (60 + (i / 50) % 12);
        });
    restore.join();
    done = true;
    panel.join();

    // Whatever the interleaving, a request raised before a block is carried out when that block starts.
    r.press (60);
    r.runBlocks (3, 128);
    ASSERT_NE (r.t.laneVoice[0], -1);
    requestTrackerStop (r.t);
    r.runBlock (16, [&] {
        for (bool owns : r.t.trackerOwnsVoice)
            EXPECT_FALSE (owns);
        for (int lane = 0; lane < trackerLaneCount; ++lane)
            EXPECT_EQ (r.t.laneVoice[lane], -1);
        EXPECT_FALSE (r.t.trackerStopRequested.load());
    });
}

TEST (Tracker, SwitchingOnReleasesSoundingVoicesAndSwitchingOffStopsOnce)
{
    Rig r;
    r.s.enabled = false;
    r.voices.start (5, 40); // a note the processor started while the tracker was off
    r.runBlock (600, [&] { r.press (60); });
    EXPECT_TRUE (r.voices.calls.empty());
    EXPECT_EQ (r.t.trackerDisplayStep.load(), -1);

    r.s.enabled = true;
    r.runBlock (600);
    expectCalls (r.voices.calls, {
                                     { Op::release, 5, -1, 0, 1 },
                                     { Op::arpLfoRestart, -1, -1, 0, 1 },
                                     { Op::start, 0, 60, 0.96f * v100, 1 },
                                 });
    r.clearCalls();

    r.s.enabled = false;
    r.runBlocks (3, 600);
    expectCalls (r.voices.calls, { { Op::release, 0, -1, 0, 2 } });
    EXPECT_EQ (r.t.trackerDisplayStep.load(), -1);
    EXPECT_FALSE (r.t.trackerOwnsVoice[0]);
}

TEST (Tracker, ReleaseVoiceSlotDropsOnlyTheClaim)
{
    Rig r;
    r.clearPattern();
    r.cell (0, 1) = { trackerCellNoteOn, 1, 0, 100, 0b11 };
    r.runBlock (100, [&] {
        r.press (60);
        r.press (64);
    });
    r.runUntilBlock (15, 100); // one arpeggio tick
    ASSERT_EQ (r.t.laneVoice[1], 0);
    ASSERT_EQ (r.t.laneArpCounter[1], 1);
    r.clearCalls();

    releaseTrackerVoiceSlot (r.t, 6); // a voice no lane uses
    EXPECT_EQ (r.t.laneVoice[1], 0);
    EXPECT_TRUE (r.t.trackerOwnsVoice[0]);

    releaseTrackerVoiceSlot (r.t, 0);
    EXPECT_EQ (r.t.laneVoice[1], -1);
    EXPECT_EQ (r.t.laneMask[1], 0);
    EXPECT_EQ (r.t.laneKeyCount[1], 0);
    EXPECT_EQ (r.t.laneArpCounter[1], 1);
    EXPECT_FALSE (r.t.trackerOwnsVoice[0]);
    releaseTrackerVoiceSlot (r.t, -1);
    releaseTrackerVoiceSlot (r.t, 8);
    EXPECT_TRUE (r.voices.calls.empty()); // the voice itself is left to the allocator
}

TEST (Tracker, AudioPathAllocatesNothing)
{
    Rig r;
    r.cell (2, 3) = { trackerCellNoteOn, 2, 1, 120, 0b1011 };
    r.cell (9, 3) = { trackerCellNoteOff, 1, 0, 100, 0 };
    r.s.rate = 7;
    r.runBlock (256, [&] { r.press (60); }); // warms up whatever the recorder needs

    test::AllocationScope scope;
    for (int i = 0; i < 3000; ++i)
    {
        r.runBlock (256, [&] {
            if (i % 700 == 10)
            {
                r.press (64);
                r.press (67);
            }
            if (i % 700 == 400)
            {
                r.lift (64);
                r.lift (67);
            }
            if (i == 1500)
                requestTrackerStop (r.t);
            if (i == 2000)
                r.s.mono = true;
        });
    }
    EXPECT_EQ (scope.count(), 0u);
    EXPECT_GT (r.callsOf (Op::start).size(), 20u);
}
} // namespace
} // namespace kest
