#include "tests/processor/processor_rig.h"
#include "tests/support/signal_measure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

// The tracker inside the block road: held keys, the switch, and steps whose notes start at the block ends the
// step clock names.
namespace kest::test
{
namespace
{
struct VoiceStart
{
    int block;
    int voice;
    int note;
};

// Voices that began at the end of the block just processed: the tracker plays its steps after rendering, so
// their notes have not rendered a sample yet.
void collectStarts (const ProcessorRig& rig, int block, std::vector<VoiceStart>& starts)
{
    const auto& voices = EngineProbe::engine (rig.processor).voices;
    for (int v = 0; v < numVoices; ++v)
        if (voices[v].active && ! voices[v].released && voices[v].age == 0)
            starts.push_back ({ block, v, voices[v].note });
}

juce::MidiBuffer chord (std::initializer_list<int> keys)
{
    juce::MidiBuffer midi;
    for (int key : keys)
        midi.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 100), 0);
    return midi;
}

TEST (TrackerRoad, HeldKeysPlayTheDefaultPatternOnTheStepClock)
{
    // 120 bpm, "1/16" at 48 kHz: a step every 6000 samples, played at the end of the 512-sample block in which
    // it falls due; the clock starts with the block that sees the switch.
    ProcessorRig rig (48000.0, 512);
    rig.set ("amp_release", 0.0005f);
    rig.block (chord ({ 67, 60, 64 }));
    rig.blocks (3);
    EXPECT_EQ (rig.activeVoices(), 3);
    EXPECT_EQ (rig.processor.displayFeed().trackerDisplayStep(), -1);

    rig.set ("tracker_enabled", 1.0f);
    const size_t enableStart = rig.left.size();
    const int blocks = 400; // two rounds of 16 steps and the start of a third
    std::vector<int> shown;
    std::vector<VoiceStart> starts;
    for (int b = 0; b < blocks; ++b)
    {
        rig.block ({});
        if (b == 0)
        {
            // The switch released what the keys were playing; the tracker's notes are not yet there.
            for (const auto& v : EngineProbe::engine (rig.processor).voices)
                EXPECT_TRUE (! v.active || v.released || v.age == 0);
        }
        shown.push_back (rig.processor.displayFeed().trackerDisplayStep());
        collectStarts (rig, b, starts);
    }

    const double stepSamples = 6000.0;
    auto blockOfStep = [&] (int n) { return std::max (0, (int) std::ceil (n * stepSamples / 512.0) - 1); };
    for (int b = 0; b < blocks; ++b)
    {
        // Steps played after block b: the step at n * 6000 samples is due once the block ends at or after it.
        const int played = (int) std::floor ((b + 1) * 512.0 / stepSamples) + 1;
        ASSERT_EQ (shown[(size_t) b], (played - 1) % 16) << "block " << b;
    }

    // The default pattern: ranks 1 and 2 on step 1, rank 3 on step 5, in every round.
    std::vector<VoiceStart> expected;
    for (int round = 0; blockOfStep (round * 16) < blocks; ++round)
    {
        expected.push_back ({ blockOfStep (round * 16), 0, 60 });
        expected.push_back ({ blockOfStep (round * 16), 0, 64 });
        if (blockOfStep (round * 16 + 4) < blocks)
            expected.push_back ({ blockOfStep (round * 16 + 4), 0, 67 });
    }
    ASSERT_EQ (expected.size(), 8u); // three rounds begun, the third up to its first step
    const auto byBlockAndNote = [] (const VoiceStart& a, const VoiceStart& b)
    { return a.block != b.block ? a.block < b.block : a.note < b.note; };
    std::sort (starts.begin(), starts.end(), byBlockAndNote);
    ASSERT_EQ (starts.size(), expected.size());
    for (size_t i = 0; i < starts.size(); ++i)
    {
        EXPECT_EQ (starts[i].block, expected[i].block) << i;
        EXPECT_EQ (starts[i].note, expected[i].note) << i;
    }

    // Heard: silence once the released notes have faded, the first step's notes from the next block on.
    const size_t firstOnset = enableStart + 512;
    for (size_t i = firstOnset - 256; i < firstOnset; ++i)
        ASSERT_EQ (rig.left[i], 0.0f) << i;
    EXPECT_GT (peakAbs (rig.left, firstOnset, firstOnset + 512), 0.01f);
}

TEST (TrackerRoad, AverageTempoHoldsForEveryRateAndBlockSize)
{
    struct Case
    {
        int rate;     // tracker_rate index
        int block;
        double stepSamples; // at 120 bpm, 48 kHz
    };
    // "1/8T" with small blocks, "1/16" with a block close to a step, "1/64" with blocks of several steps.
    for (const auto c : { Case { 1, 64, 8000.0 }, Case { 4, 4096, 6000.0 }, Case { 7, 4096, 1500.0 } })
    {
        ProcessorRig rig (48000.0, c.block);
        rig.set ("tracker_rate", (float) c.rate);
        rig.set ("tracker_enabled", 1.0f);

        // The first key starts the clock; its block ends with step 1 (and any step due within that block).
        long long played = 0;
        int last = -1;
        const int blocks = (int) (3.0 * 48000.0 / c.block);
        for (int b = 0; b < blocks; ++b)
        {
            rig.block (b == 0 ? chord ({ 48, 55 }) : juce::MidiBuffer());
            const int now = rig.processor.displayFeed().trackerDisplayStep();
            played += ((now - last) % 16 + 16) % 16;
            last = now;
            const double elapsed = (b + 1.0) * c.block;
            ASSERT_EQ (played, (long long) std::floor (elapsed / c.stepSamples) + 1)
                << "rate " << c.rate << ", block " << c.block << ", after block " << b;
        }
        EXPECT_TRUE (allFinite (rig.left));
    }
}

TEST (TrackerRoad, StopsWhenTheKeysAreReleasedAndWhenSwitchedOff)
{
    ProcessorRig rig (48000.0, 512);
    rig.set ("tracker_enabled", 1.0f);
    rig.block (chord ({ 60, 64 }));
    rig.blocks (20);
    EXPECT_GE (rig.processor.displayFeed().trackerDisplayStep(), 0);

    juce::MidiBuffer up;
    up.addEvent (juce::MidiMessage::noteOff (1, 60), 0);
    up.addEvent (juce::MidiMessage::noteOff (1, 64), 0);
    rig.block (up);
    EXPECT_EQ (rig.processor.displayFeed().trackerDisplayStep(), -1);
    for (const auto& v : EngineProbe::engine (rig.processor).voices)
        EXPECT_TRUE (! v.active || v.released);

    // Keys again, then the switch off: the lanes release their voices and the display goes dark.
    rig.block (chord ({ 62 }));
    EXPECT_EQ (rig.processor.displayFeed().trackerDisplayStep(), 0);
    rig.set ("tracker_enabled", 0.0f);
    rig.block ({});
    EXPECT_EQ (rig.processor.displayFeed().trackerDisplayStep(), -1);
    for (const auto& v : EngineProbe::engine (rig.processor).voices)
        EXPECT_TRUE (! v.active || v.released);
}
// An arpeggio on step 1 (ranks 1 and 2, a tick every 1500 samples) and a Note Off on step 3 of the same column,
// every other cell empty: the Note Off ends the arpeggio's note, and the ticks that follow move the fading note
// through the keys without bringing it back. Heard: silence from the release's end until the next round's step 1
// with the keys held, and for good once they are up (the tracker stops with the voice).
TEST (TrackerRoad, AnArpeggioEndsAtItsNoteOffCell)
{
    for (const bool mono : { false, true })
        for (const bool keysHeld : { true, false })
        {
            SCOPED_TRACE (testing::Message() << (mono ? "mono" : "poly") << (keysHeld ? ", keys held" : ", keys up after step 1"));
            ProcessorRig rig (48000.0, 512);
            rig.set ("amp_release", 0.05f);
            rig.set ("voiceMode", mono ? 1.0f : 0.0f);
            for (int step = 1; step <= 16; ++step)
                for (int column = 1; column <= 4; ++column)
                    rig.set ("tracker_s" + juce::String (step) + "_c" + juce::String (column) + "_state", 0.0f);
            rig.set ("tracker_s1_c1_state", 1.0f);
            rig.set ("tracker_s1_c1_arp", 3.0f);
            rig.set ("tracker_s3_c1_state", 2.0f);
            rig.set ("tracker_enabled", 1.0f);

            rig.block (chord ({ 60, 64 })); // step 1 at the end of this block
            rig.blocks (3);
            EXPECT_EQ (rig.activeVoices(), 1);
            if (! keysHeld)
            {
                juce::MidiBuffer up;
                up.addEvent (juce::MidiMessage::noteOff (1, 60), 0);
                up.addEvent (juce::MidiMessage::noteOff (1, 64), 0);
                rig.block (up);
                EXPECT_EQ (rig.activeVoices(), 1); // the arpeggio plays on until its Note Off
            }
            const int blocks = (int) (90000 / 512) - (int) (rig.left.size() / 512);
            rig.blocks (blocks); // up to sample 90000, before the next round's step 1 at 96000

            // Step 3 falls due at sample 12000 and plays at the end of its block; the release lasts 2400 samples.
            EXPECT_GT (peakAbs (rig.left, 4000, 12000), 0.01f);
            EXPECT_EQ (peakAbs (rig.left, 20000, rig.left.size()), 0.0f);
            EXPECT_EQ (peakAbs (rig.right, 20000, rig.right.size()), 0.0f);
            EXPECT_EQ (rig.activeVoices(), 0);
            EXPECT_EQ (rig.processor.displayFeed().trackerDisplayStep() < 0, ! keysHeld);
        }
}
} // namespace
} // namespace kest::test
