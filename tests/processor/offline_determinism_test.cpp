#include "processor/engine_probe.h"
#include "tests/processor/processor_rig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

// A host's offline render (isNonRealtime) of the same project twice gives the same bits. What
// varied from one render to the next:
// - the wavetables: a change of a table setting was built on the message thread and taken up by whichever block
//   came after the build finished, so the block where the new tables began depended on thread timing. Offline, the
//   block that sees the change now builds them itself (processor/wavetable_handover.h);
// - the note random values (a modulation source): they came from one counter for the whole process, which every
//   note of every instance and every earlier render moved on. Each processor now has its own, started again by
//   prepareToPlay.
namespace kest::test
{
namespace
{
using Settings = std::vector<std::pair<const char*, float>>;

// Two oscillators on tables, the note random value and a random LFO in the matrix, a noise oscillator, both filters,
// a delay and the limiter off.
const Settings patch {
    { "osc1_enabled", 1.0f }, { "osc1_carrierWave", 1.0f }, { "osc1_fmAmount", 0.3f }, { "osc1_level", 0.7f },
    { "osc2_enabled", 1.0f }, { "osc2_carrierWave", 2.0f }, { "osc2_spectralMorph", 0.2f }, { "osc2_level", 0.5f },
    { "osc3_enabled", 1.0f }, { "osc3_noiseMode", 1.0f }, { "osc3_level", 0.1f },
    { "filter1_mode", 14.0f }, { "filter1_cutoff", 2500.0f }, { "filter1_resonance", 2.0f },
    { "filter2_mode", 25.0f }, { "filter2_cutoff", 5000.0f },
    { "lfo1_freeRun", 0.0f }, { "lfo1_waveform", 4.0f }, { "lfo1_rate", 3.0f },
    { "mod1_enabled", 1.0f }, { "mod1_source", (float) modSourceNoteRandom }, { "mod1_destination", (float) (modDestCutoff1 + 1) }, { "mod1_amount", 0.4f },
    { "mod2_enabled", 1.0f }, { "mod2_source", (float) modSourceNoteRandom }, { "mod2_destination", (float) (modDestPitch1 + 2) }, { "mod2_amount", 0.05f },
    { "mod3_enabled", 1.0f }, { "mod3_source", (float) modSourceLfo1 }, { "mod3_destination", (float) (modDestLevel1 + 1) }, { "mod3_amount", 0.3f },
    { "delay1_enabled", 1.0f }, { "delay1_mix", 0.3f }, { "delay1_time", 0.2f },
    { "limiterEnabled", 0.0f },
};

// Host automation, block by block: table settings moving through the render (the carrier, the morph and the FM
// amount, each a rebuild of the tables), and a filter sweep.
void automate (ProcessorRig& rig, int block, int blocks)
{
    const float t = (float) block / (float) blocks;
    if (block == blocks / 4)
        rig.set ("osc1_carrierWave", 6.0f);
    if (block == blocks / 2)
        rig.set ("osc2_carrierWave", 4.0f);
    if (block > blocks / 3 && block < 2 * blocks / 3 && block % 3 == 0)
    {
        rig.set ("osc2_spectralMorph", t);
        rig.set ("osc1_fmAmount", 1.0f - t);
    }
    rig.set ("filter1_cutoff", 300.0f + 4000.0f * t);
}

juce::MidiBuffer notesFor (int block)
{
    juce::MidiBuffer midi;
    if (block % 20 == 0)
        for (int k = 0; k < 3; ++k)
            midi.addEvent (juce::MidiMessage::noteOn (1, 48 + (block / 20 % 5) * 2 + 4 * k, (juce::uint8) (70 + 10 * k)), 17 * k);
    if (block % 20 == 12)
        for (int k = 0; k < 3; ++k)
            midi.addEvent (juce::MidiMessage::noteOff (1, 48 + (block / 20 % 5) * 2 + 4 * k), 5);
    return midi;
}

// One offline render of the project: the patch, prepared, the notes and the automation. The message thread gets
// its turn after every `messageEvery` blocks, as a host's would at some pace of its own (a build it was asked for
// runs then).
std::vector<float> bounce (ProcessorRig& rig, int messageEvery)
{
    for (const auto& [id, value] : patch)
        rig.set (id, value);
    rig.set ("osc1_carrierWave", 1.0f);
    rig.set ("osc2_carrierWave", 2.0f);
    rig.set ("osc2_spectralMorph", 0.2f);
    rig.set ("osc1_fmAmount", 0.3f);
    rig.processor.setNonRealtime (true);
    rig.prepare (48000.0, 512);
    rig.left.clear();
    rig.right.clear();
    const int blocks = 300; // 3.2 s
    for (int b = 0; b < blocks; ++b)
    {
        automate (rig, b, blocks);
        rig.block (notesFor (b));
        if (b % messageEvery == 0)
            rig.processor.handleUpdateNowIfNeeded();
    }
    std::vector<float> out (rig.left);
    out.insert (out.end(), rig.right.begin(), rig.right.end());
    return out;
}

// The first sample where two renders differ, or -1.
long firstDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        return 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::memcmp (&a[i], &b[i], sizeof (float)) != 0)
            return (long) i;
    return -1;
}

// Plays in real time for a while, as a user would between two bounces: other notes, other table settings, builds
// taken up whenever the message thread gets to them.
void playLive (ProcessorRig& rig)
{
    rig.processor.setNonRealtime (false);
    rig.prepare (44100.0, 256);
    rig.set ("osc1_carrierWave", 3.0f);
    for (int b = 0; b < 120; ++b)
    {
        juce::MidiBuffer midi;
        if (b % 7 == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60 + b % 13, (juce::uint8) 90), 3);
        if (b % 7 == 5)
            midi.addEvent (juce::MidiMessage::noteOff (1, 60 + (b - 5) % 13), 3);
        rig.block (midi);
        if (b % 9 == 0)
            rig.processor.handleUpdateNowIfNeeded();
    }
}
} // namespace

TEST (OfflineDeterminism, TwoOfflineRendersOfTheSameProjectGiveTheSameBits)
{
    auto rig = std::make_unique<ProcessorRig> (48000.0, 512);
    const auto first = bounce (*rig, 1);

    double sum = 0.0;
    for (float x : first)
        sum += (double) x * x;
    ASSERT_GT (sum / (double) first.size(), 1.0e-4); // it sounds

    // The same instance again, after playing live in between (as bouncing a song twice is).
    playLive (*rig);
    const auto second = bounce (*rig, 3);
    EXPECT_EQ (firstDifference (first, second), -1) << "of " << first.size() << " samples (the same instance)";

    // Another instance, made after the first went away (its memory may come back to the new one), while the first
    // one's counterpart plays live in the same process.
    rig.reset();
    auto other = std::make_unique<ProcessorRig> (44100.0, 128);
    playLive (*other);
    auto fresh = std::make_unique<ProcessorRig> (48000.0, 512);
    const auto third = bounce (*fresh, 7);
    EXPECT_EQ (firstDifference (first, third), -1) << "of " << first.size() << " samples (a new instance)";
}

// Offline, a change of a table setting is heard from the block it arrives in, without the message thread.
TEST (OfflineDeterminism, AnOfflineRenderTakesNewTablesInTheBlockOfTheChange)
{
    ProcessorRig rig (48000.0, 256);
    rig.processor.setNonRealtime (true);
    rig.prepare (48000.0, 256);
    rig.block (ProcessorRig::noteOn (57));
    rig.blocks (4);
    const auto& wavetables = EngineProbe::engine (rig.processor).wavetables;
    const float sampleBefore = wavetables.current().wavetables[0].tables[0][100];
    rig.set ("osc1_carrierWave", (float) waveSquare);
    rig.block ({});
    EXPECT_FALSE (rig.processor.isUpdatePending()); // nothing asked of the message thread
    EXPECT_NE (wavetables.current().wavetables[0].tables[0][100], sampleBefore);
    EXPECT_TRUE (wavetables.currentSettings[0].sameWavetableAs (EngineProbe::engine (rig.processor).snapshot.oscillators[0]));
}
} // namespace kest::test
