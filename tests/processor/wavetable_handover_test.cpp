#include "processor/wavetable_handover.h"
#include "tests/processor/processor_rig.h"
#include "tests/support/alloc_counter.h"
#include "tests/support/signal_measure.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

// The message loop step behind MessageManager::runDispatchLoopUntil, which this project's settings
// (no modal loops) compile out; JUCE defines it for every platform.
namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace kest::test
{
namespace
{
// Oscillator settings sets that differ in one table-shaping field of oscillator 1.
struct SettingsSet
{
    OscillatorSettings osc[4];

    explicit SettingsSet (int carrierWave) { osc[0].carrierWave = carrierWave; }
};

// What oscillator 1's table looks like when built from a settings set, to compare banks against.
std::unique_ptr<Wavetable> referenceTable (const SettingsSet& s, double sampleRate)
{
    auto table = std::make_unique<Wavetable>();
    buildWavetable (*table, s.osc[0], sampleRate);
    return table;
}

bool sameTables (const Wavetable& a, const Wavetable& b) { return a.tables == b.tables && a.sampleRate == b.sampleRate; }

struct HandoverFixture : ::testing::Test
{
    static constexpr double fs = 48000.0;
    std::unique_ptr<WavetableHandover> h = std::make_unique<WavetableHandover>();
    const SettingsSet a { waveSine }, b { waveSaw }, c { waveSquare2 };

    void SetUp() override { buildCurrentWavetableBank (*h, a.osc, fs); }
    int current() const { return h->currentBankIndex.load(); }
    int ready() const { return h->readyBankIndex.load(); }
};

// The voices read each row's guard as its last sample's neighbour: it holds the row's first sample in
// whichever bank they play, the one built in place and each one handed over.
TEST_F (HandoverFixture, PlayedTablesKeepTheirGuards)
{
    const auto expectGuards = [this] (const char* after) {
        for (const auto& table : h->current().wavetables)
            for (const auto& row : table.tables)
                ASSERT_EQ (row[wavetableSize], row[0]) << after;
    };
    expectGuards ("building in place");
    for (const SettingsSet* s : { &b, &c, &a })
    {
        ASSERT_TRUE (buildIdleWavetableBank (*h, s->osc, fs));
        ASSERT_EQ (adoptReadyWavetableBank (*h, s->osc, fs), AdoptionResult::adopted);
        expectGuards ("handover");
    }
    buildCurrentWavetableBank (*h, b.osc, 96000.0);
    expectGuards ("rebuilding in place");
}

TEST_F (HandoverFixture, ABuiltBankIsAdoptedAtTheNextBlockStart)
{
    const auto tableB = referenceTable (b, fs);
    EXPECT_EQ (adoptReadyWavetableBank (*h, a.osc, fs), AdoptionResult::nothingReady);

    ASSERT_TRUE (buildIdleWavetableBank (*h, b.osc, fs));
    EXPECT_EQ (current(), 0); // built, not yet played
    EXPECT_EQ (ready(), 1);
    EXPECT_TRUE (sameTables (h->banks[1].wavetables[0], *tableB));

    EXPECT_EQ (adoptReadyWavetableBank (*h, b.osc, fs), AdoptionResult::adopted);
    EXPECT_EQ (current(), 1);
    EXPECT_EQ (ready(), -1);
    EXPECT_EQ (&h->current(), &h->banks[1]);
    EXPECT_TRUE (sameTables (h->current().wavetables[0], *tableB));
    EXPECT_EQ (adoptReadyWavetableBank (*h, b.osc, fs), AdoptionResult::nothingReady);

    // The next build goes into the bank that has just become idle.
    ASSERT_TRUE (buildIdleWavetableBank (*h, a.osc, fs));
    EXPECT_EQ (ready(), 0);
    EXPECT_TRUE (sameTables (h->current().wavetables[0], *tableB));
}

TEST_F (HandoverFixture, ABuildWhileABankWaitsIsRefusedAndLeavesItAlone)
{
    const auto tableB = referenceTable (b, fs);
    ASSERT_TRUE (buildIdleWavetableBank (*h, b.osc, fs));
    EXPECT_FALSE (buildIdleWavetableBank (*h, c.osc, fs));
    EXPECT_FALSE (buildIdleWavetableBank (*h, c.osc, fs));
    EXPECT_EQ (ready(), 1);
    EXPECT_TRUE (sameTables (h->banks[1].wavetables[0], *tableB));
    EXPECT_TRUE (h->builtSettings[0].sameWavetableAs (b.osc[0]));
    EXPECT_EQ (adoptReadyWavetableBank (*h, b.osc, fs), AdoptionResult::adopted);
}

TEST_F (HandoverFixture, AStaleBankIsRejectedAndTheCurrentOneStays)
{
    const auto tableA = referenceTable (a, fs);
    ASSERT_TRUE (buildIdleWavetableBank (*h, b.osc, fs));
    // The control moved on to c while b was being built.
    EXPECT_EQ (adoptReadyWavetableBank (*h, c.osc, fs), AdoptionResult::staleRejected);
    EXPECT_EQ (current(), 0);
    EXPECT_EQ (ready(), -1);
    EXPECT_TRUE (sameTables (h->current().wavetables[0], *tableA));

    // Any one of the four oscillators counts, and fields that shape no table do not.
    SettingsSet moved { waveSaw };
    moved.osc[3].fmAmount = 0.25f;
    ASSERT_TRUE (buildIdleWavetableBank (*h, b.osc, fs));
    EXPECT_EQ (adoptReadyWavetableBank (*h, moved.osc, fs), AdoptionResult::staleRejected);

    SettingsSet retuned { waveSaw };
    retuned.osc[0].level = 0.1f;
    retuned.osc[0].fineCents = 12.0f;
    retuned.osc[2].enabled = true;
    ASSERT_TRUE (buildIdleWavetableBank (*h, b.osc, fs));
    EXPECT_EQ (adoptReadyWavetableBank (*h, retuned.osc, fs), AdoptionResult::adopted);
}

TEST_F (HandoverFixture, ABankBuiltAtAnotherSampleRateIsRejected)
{
    ASSERT_TRUE (buildIdleWavetableBank (*h, b.osc, 44100.0));
    EXPECT_EQ (adoptReadyWavetableBank (*h, b.osc, 96000.0), AdoptionResult::staleRejected);
    EXPECT_EQ (current(), 0);
    EXPECT_EQ (h->current().wavetables[0].sampleRate, fs);

    ASSERT_TRUE (buildIdleWavetableBank (*h, b.osc, 96000.0));
    EXPECT_EQ (adoptReadyWavetableBank (*h, b.osc, 96000.0), AdoptionResult::adopted);
    EXPECT_EQ (h->current().wavetables[0].sampleRate, 96000.0);
}

// The builder never writes the bank the audio thread plays. One thread adopts in a loop, as blocks do, and
// checks before every adoption attempt that the bank it plays still holds exactly the tables it adopted; the
// other builds in a loop, alternating two table shapes so that a write into the played bank changes what it
// holds, and checks that whenever it finds the ready slot freed by an adoption, that adoption is already
// visible in the current index (otherwise it would choose the bank being adopted as idle). The window the
// second check looks for is a few instructions wide natively; under ThreadSanitizer (tools/check.sh thread)
// it widens, and the sanitizer also proves that every bank access is ordered by the hand-over.
TEST_F (HandoverFixture, BuildsNeverTouchTheBankBeingPlayed)
{
    constexpr int wantedBuilds = 200;
    const auto tableA = referenceTable (a, fs);
    const auto tableB = referenceTable (b, fs);

    std::atomic<bool> builderDone { false };
    std::atomic<bool> adoptionIntended { false }; // set by the adopter before it takes a bank
    int builds = 0, adoptionsNotYetVisible = 0;
    std::thread builder (
        [&]
        {
            int published = -1; // the bank this thread built and left waiting
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (60);
            for (unsigned attempts = 1; builds < wantedBuilds; ++attempts)
            {
                if ((attempts & 0xfffu) == 0 && std::chrono::steady_clock::now() > giveUp)
                    break;
                // No pause between attempts: the builder is to be looking at the very moment a bank is taken.
                if (published >= 0)
                {
                    if (h->readyBankIndex.load (std::memory_order_acquire) >= 0)
                        continue;
                    if (adoptionIntended.load() && h->currentBankIndex.load (std::memory_order_acquire) != published)
                        ++adoptionsNotYetVisible;
                    published = -1;
                }
                const int playing = h->currentBankIndex.load (std::memory_order_acquire);
                if (buildIdleWavetableBank (*h, ((builds & 1) != 0 ? a : b).osc, fs))
                {
                    published = 1 - playing;
                    ++builds;
                }
            }
            builderDone.store (true);
        });

    const Wavetable* expected = tableA.get();
    int adoptions = 0, rejections = 0, attempts = 0, corrupted = 0;
    while (! builderDone.load() || ready() >= 0)
    {
        const auto& played = h->current().wavetables[0];
        if (! (played.tables[0] == expected->tables[0] && played.tables[6] == expected->tables[6]))
            ++corrupted;

        if (h->readyBankIndex.load (std::memory_order_acquire) < 0)
            continue;
        // The block's snapshot: usually what the bank was built from, now and then a control that moved on.
        SettingsSet snapshot { waveSine };
        for (int i = 0; i < 4; ++i)
            snapshot.osc[i] = h->builtSettings[i];
        const bool movedOn = ++attempts % 7 == 3;
        if (movedOn)
            snapshot.osc[0].carrierWave = waveTriangle;
        adoptionIntended.store (! movedOn);
        switch (adoptReadyWavetableBank (*h, snapshot.osc, fs))
        {
            case AdoptionResult::adopted:
                ++adoptions;
                expected = snapshot.osc[0].carrierWave == waveSine ? tableA.get() : tableB.get();
                break;
            case AdoptionResult::staleRejected: ++rejections; break;
            case AdoptionResult::nothingReady: ADD_FAILURE() << "a ready bank vanished without the audio thread"; break;
        }
    }
    builder.join();

    EXPECT_EQ (builds, wantedBuilds);
    EXPECT_EQ (corrupted, 0);
    EXPECT_EQ (adoptionsNotYetVisible, 0);
    EXPECT_EQ (adoptions + rejections, wantedBuilds);
    EXPECT_GT (adoptions, wantedBuilds / 2);
    EXPECT_GT (rejections, 0);
}

// ---- Through the processor ------------------------------------------------------------------------------

const Voice& voiceOf (ProcessorRig& rig) { return EngineProbe::engine (rig.processor).voices[0]; }

// The message thread's turn: runs the table build when one was requested.
void runMessageThread (ProcessorRig& rig) { rig.processor.handleUpdateNowIfNeeded(); }

TEST (WavetableHandoverInProcessor, AdoptionKeepsTheSoundingNotesPhase)
{
    constexpr double fs = 48000.0;
    // The same note twice: once with the carrier changed while it sounds, once with the new carrier throughout.
    ProcessorRig changed (fs, 256), throughout (fs, 256);
    throughout.set ("osc1_carrierWave", (float) waveSine2);
    throughout.prepare (fs, 256);
    for (auto* rig : { &changed, &throughout })
    {
        rig->block (ProcessorRig::noteOn (57));
        rig->seconds (0.2);
    }
    const auto& voice = voiceOf (changed);
    auto& wavetables = EngineProbe::engine (changed.processor).wavetables;
    ASSERT_TRUE (voice.active);
    ASSERT_EQ (voice.unison[0][0].table, &wavetables.banks[0].wavetables[0]);

    changed.set ("osc1_carrierWave", (float) waveSine2);
    throughout.set ("osc1_carrierWave", (float) waveSine2); // no change there
    changed.block ({});
    throughout.block ({});
    EXPECT_FALSE (throughout.processor.isUpdatePending());
    ASSERT_TRUE (changed.processor.isUpdatePending());

    runMessageThread (changed);
    EXPECT_EQ (wavetables.readyBankIndex.load(), 1);
    EXPECT_EQ (voice.unison[0][0].table, &wavetables.banks[0].wavetables[0]); // still the old tables

    const auto ampState = voice.ampEnvelope.state;
    changed.block ({});
    throughout.block ({});
    EXPECT_EQ (wavetables.currentBankIndex.load(), 1);
    EXPECT_EQ (wavetables.readyBankIndex.load(), -1);
    EXPECT_EQ (voice.unison[0][0].table, &wavetables.banks[1].wavetables[0]);
    EXPECT_FALSE (changed.processor.isUpdatePending());
    EXPECT_TRUE (voice.active);
    EXPECT_EQ (voice.ampEnvelope.state, ampState);
    // Not restarted: the oscillator is where the one that played the new tables all along is.
    EXPECT_NEAR (voice.unison[0][0].phase, voiceOf (throughout).unison[0][0].phase, 1.0e-6f);

    changed.seconds (0.3);
    throughout.seconds (0.3);
    ASSERT_EQ (changed.left.size(), throughout.left.size());
    const size_t to = changed.left.size(), from = to - 4800;
    std::vector<float> difference (to - from);
    for (size_t i = from; i < to; ++i)
        difference[i - from] = changed.left[i] - throughout.left[i];
    const double signal = rms (throughout.left, from, to);
    EXPECT_GT (signal, 0.01);
    EXPECT_LT (rms (difference, 0, difference.size()), 1.0e-4 * signal);
}

TEST (WavetableHandoverInProcessor, ARunOfControlMovesEndsWithTheLastPosition)
{
    constexpr double fs = 48000.0;
    ProcessorRig rig (fs, 256);
    auto& wavetables = EngineProbe::engine (rig.processor).wavetables;
    rig.block (ProcessorRig::noteOn (60));

    // Several positions before the message thread runs: one build, from the latest.
    for (const int wave : { waveSaw, waveSquare, waveNoiseWave })
    {
        rig.set ("osc1_carrierWave", (float) wave);
        rig.block ({});
    }
    runMessageThread (rig);
    rig.block ({});
    EXPECT_TRUE (sameTables (wavetables.current().wavetables[0], *referenceTable (SettingsSet (waveNoiseWave), fs)));

    // A bank that arrives after the control moved on is rejected and built again.
    rig.set ("osc1_carrierWave", (float) waveSaw);
    rig.block ({});
    runMessageThread (rig);
    rig.set ("osc1_carrierWave", (float) waveTriangle);
    const int before = wavetables.currentBankIndex.load();
    rig.block ({});
    EXPECT_EQ (wavetables.currentBankIndex.load(), before);
    EXPECT_TRUE (rig.processor.isUpdatePending());
    runMessageThread (rig);
    rig.block ({});
    EXPECT_NE (wavetables.currentBankIndex.load(), before);
    EXPECT_TRUE (sameTables (wavetables.current().wavetables[0], *referenceTable (SettingsSet (waveTriangle), fs)));
    EXPECT_EQ (voiceOf (rig).unison[0][0].table, &wavetables.current().wavetables[0]);
}

TEST (WavetableHandoverInProcessor, ABankWaitingAcrossARePrepareIsNotPlayedAtTheNewRate)
{
    ProcessorRig rig (96000.0, 256);
    auto& wavetables = EngineProbe::engine (rig.processor).wavetables;
    rig.set ("osc1_carrierWave", (float) waveSaw);
    rig.block ({});
    runMessageThread (rig);
    ASSERT_GE (wavetables.readyBankIndex.load(), 0); // built for 96 kHz, waiting

    rig.prepare (44100.0, 256);
    EXPECT_EQ (wavetables.current().wavetables[0].sampleRate, 44100.0);
    rig.block (ProcessorRig::noteOn (96));
    EXPECT_EQ (wavetables.current().wavetables[0].sampleRate, 44100.0);
    for (const auto& table : wavetables.current().wavetables)
        EXPECT_EQ (table.sampleRate, 44100.0);
    EXPECT_EQ (wavetables.readyBankIndex.load(), -1);

    // The replacement built at the new rate is taken as usual.
    runMessageThread (rig);
    rig.block ({});
    EXPECT_EQ (wavetables.current().wavetables[0].sampleRate, 44100.0);
    EXPECT_TRUE (sameTables (wavetables.current().wavetables[0], *referenceTable (SettingsSet (waveSaw), 44100.0)));
    rig.seconds (0.2);
    EXPECT_TRUE (allFinite (rig.left));
}

TEST (WavetableHandoverInProcessor, TheMessageLoopDeliversTheBuild)
{
    ProcessorRig rig (48000.0, 256);
    auto& wavetables = EngineProbe::engine (rig.processor).wavetables;
    rig.set ("osc1_carrierWave", (float) waveSaw);
    rig.block ({});
    ASSERT_TRUE (rig.processor.isUpdatePending());

    // The message thread's loop, as a host runs it: whatever is queued, the update among it.
    for (int i = 0; i < 1000 && wavetables.readyBankIndex.load() < 0; ++i)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    EXPECT_EQ (wavetables.readyBankIndex.load(), 1);
    EXPECT_FALSE (rig.processor.isUpdatePending());
    rig.block ({});
    EXPECT_EQ (wavetables.currentBankIndex.load(), 1);
}

// The audio thread's part of the hand-over allocates nothing: the request, the adoption, the rejection of
// a stale bank and the voices' switch to the new tables.
TEST (WavetableHandoverInProcessor, TheAudioThreadsPartAllocatesNothing)
{
    ProcessorRig rig (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    rig.processor.processBlock (buffer, midi);
    midi.clear();
    // Warm-up: a first request, build and adoption.
    rig.set ("osc1_carrierWave", (float) waveSaw);
    rig.processor.processBlock (buffer, midi);
    rig.processor.handleUpdateNowIfNeeded();
    rig.processor.processBlock (buffer, midi);

    std::size_t allocations = 0;
    const int waves[] = { waveSquare, waveSine2, waveTriangle, waveSaw };
    for (int round = 0; round < 4; ++round)
    {
        rig.set ("osc1_carrierWave", (float) waves[round]);
        {
            AllocationScope scope; // change found, build requested
            rig.processor.processBlock (buffer, midi);
            allocations += scope.count();
        }
        EXPECT_TRUE (rig.processor.isUpdatePending());
        rig.processor.handleUpdateNowIfNeeded();
        if (round == 2)
        {
            rig.set ("osc1_carrierWave", (float) waveNoiseWave);
            AllocationScope scope; // the waiting bank is stale: rejected, requested again
            rig.processor.processBlock (buffer, midi);
            allocations += scope.count();
            rig.processor.handleUpdateNowIfNeeded();
        }
        const int before = EngineProbe::engine (rig.processor).wavetables.currentBankIndex.load();
        AllocationScope scope; // adopted, voices switched
        rig.processor.processBlock (buffer, midi);
        allocations += scope.count();
        EXPECT_NE (EngineProbe::engine (rig.processor).wavetables.currentBankIndex.load(), before);
    }
    EXPECT_EQ (allocations, 0u);
    EXPECT_TRUE (EngineProbe::engine (rig.processor).voices[0].active);
}

// Both threads for real: an audio thread renders a held note block after block while the message thread
// moves the carrier control and runs the builds its blocks ask for. The note plays throughout, and once the
// control rests the voice plays tables built from its last position.
TEST (WavetableHandoverInProcessor, ControlMovesWhileAudioRunsEndOnTheLastPosition)
{
    constexpr double fs = 48000.0;
    ProcessorRig rig (fs, 128);
    auto& wavetables = EngineProbe::engine (rig.processor).wavetables;
    const auto pumpMessages = []
    {
        for (int i = 0; i < 3; ++i)
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);
    };

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::thread audio (
        [&]
        {
            rig.block (ProcessorRig::noteOn (52));
            while (! stop.load())
            {
                rig.block ({});
                blocks.fetch_add (1);
            }
        });

    const int positions[] = { waveSaw, waveSquare, waveNoiseWave, waveSine2, waveSquare2, waveTriangle };
    for (int move = 0; move < 40; ++move)
    {
        rig.set ("osc1_carrierWave", (float) positions[move % 6]);
        for (const int seen = blocks.load(); blocks.load() < seen + 2;)
            pumpMessages();
    }
    stop.store (true);
    audio.join();

    // The control rests on the last position; a few more blocks and builds settle the banks.
    for (int i = 0; i < 5; ++i)
    {
        rig.block ({});
        rig.processor.handleUpdateNowIfNeeded();
    }
    const int last = positions[39 % 6];
    EXPECT_TRUE (sameTables (wavetables.current().wavetables[0], *referenceTable (SettingsSet (last), fs)));
    EXPECT_EQ (voiceOf (rig).unison[0][0].table, &wavetables.current().wavetables[0]);
    EXPECT_TRUE (voiceOf (rig).active);
    EXPECT_TRUE (allFinite (rig.left));
    EXPECT_GT (rms (rig.left, rig.left.size() - 2048, rig.left.size()), 0.01);
}
} // namespace
} // namespace kest::test
