#include "tests/processor/processor_rig.h"
#include "tests/support/signal_measure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace kest::test
{
namespace
{
// A seeded random value, a third of the time at an end of the parameter's range, where odd corners (full
// resonance and drive, extreme envelope times, any filter code or effect order) meet.
void setRandomValue (juce::AudioProcessorParameter& parameter, juce::Random& random)
{
    const float u = random.nextFloat();
    parameter.setValueNotifyingHost (u < 0.17f ? 0.0f : (u < 0.34f ? 1.0f : random.nextFloat()));
}

// Every parameter so; the first oscillator and the amplitude's sustain are kept audible, so that most patches sound.
void randomisePatch (ProcessorRig& rig, juce::Random& random)
{
    for (auto* parameter : rig.processor.getParameters())
        setRandomValue (*parameter, random);
    rig.set ("osc1_enabled", 1.0f);
    rig.set ("osc1_level", 0.5f + 0.5f * random.nextFloat());
    rig.set ("amp_sustain", 0.3f + 0.7f * random.nextFloat());
}

// Automation as a host sends it: forty parameters jump between two blocks (filter codes and effect types
// switching under sounding notes among them). The limiter's switch stays where the case put it.
void automate (ProcessorRig& rig, juce::Random& random)
{
    const auto& parameters = rig.processor.getParameters();
    const auto* limiter = rig.processor.parameters.getParameter ("limiterEnabled");
    for (int k = 0; k < 40; ++k)
        if (auto* parameter = parameters[random.nextInt (parameters.size())]; parameter != limiter)
            setRandomValue (*parameter, random);
}

// Chords, bends, the mod wheel, pressure and sustain at random samples of each block, then every note off.
juce::MidiBuffer playedBlock (juce::Random& random, int index, int blocks, int blockSize)
{
    juce::MidiBuffer midi;
    const auto at = [&] { return random.nextInt (blockSize); };
    if (index % 8 == 0 && index < blocks * 2 / 3)
        for (int i = 0, notes = 1 + random.nextInt (6); i < notes; ++i)
            midi.addEvent (juce::MidiMessage::noteOn (1 + random.nextInt (2), 24 + random.nextInt (90), (juce::uint8) (1 + random.nextInt (127))),
                           at());
    midi.addEvent (juce::MidiMessage::pitchWheel (1, random.nextInt (16384)), at());
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, random.nextInt (128)), at());
    midi.addEvent (juce::MidiMessage::channelPressureChange (1, random.nextInt (128)), at());
    if (index % 5 == 0)
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, random.nextBool() ? 127 : 0), at());
    if (index == blocks * 2 / 3)
        for (int channel = 1; channel <= 2; ++channel)
        {
            midi.addEvent (juce::MidiMessage::controllerEvent (channel, 64, 0), 0);
            midi.addEvent (juce::MidiMessage::allNotesOff (channel), 0);
        }
    return midi;
}
} // namespace

// Whatever the patch, the output is a number at every sample, and with the safety limiter on it never leaves
// [-1, 1]: one NaN or infinity from any corner of the engine would silence the host's track or blow the speakers.
// A patch may rightly stay silent here (the step sequencer on empty steps, a long fully wet delay), but most sound.
TEST (RandomPatches, OutputStaysFiniteAndTheLimiterHoldsItsCeiling)
{
    struct Case
    {
        int seed;
        double fs;
        int block;
        bool limiter, automated;
    };
    const Case cases[] { { 1, 48000.0, 256, true, false },   { 2, 44100.0, 64, false, true },  { 3, 96000.0, 511, true, true },
                         { 4, 48000.0, 32, false, false },   { 5, 48000.0, 1024, true, true }, { 6, 44100.0, 128, true, false },
                         { 7, 22050.0, 200, false, true },   { 8, 48000.0, 512, true, false }, { 9, 88200.0, 96, false, false },
                         { 10, 48000.0, 128, true, true },   { 11, 48000.0, 256, false, true }, { 12, 44100.0, 333, true, false },
                         { 13, 96000.0, 32, true, true },    { 14, 48000.0, 64, true, true },   { 15, 192000.0, 256, true, true },
                         { 16, 176400.0, 100, false, false } };
    int sounding = 0;
    for (const auto& c : cases)
    {
        ProcessorRig rig (c.fs, c.block);
        juce::Random random (c.seed);
        randomisePatch (rig, random);
        rig.set ("limiterEnabled", c.limiter ? 1.0f : 0.0f);
        const int blocks = std::max (24, (int) (0.6 * c.fs) / c.block);
        for (int b = 0; b < blocks; ++b)
        {
            if (c.automated && b % 3 == 1)
                automate (rig, random);
            rig.block (playedBlock (random, b, blocks, c.block));
        }
        SCOPED_TRACE (testing::Message() << "seed " << c.seed << ", " << c.fs << " Hz, block " << c.block << (c.automated ? ", automated" : ""));
        EXPECT_TRUE (allFinite (rig.left));
        EXPECT_TRUE (allFinite (rig.right));
        float peak = 0.0f;
        for (size_t i = 0; i < rig.left.size(); ++i)
            peak = std::max ({ peak, std::abs (rig.left[i]), std::abs (rig.right[i]) });
        if (c.limiter)
        {
            EXPECT_LE (peak, 1.0f);
        }
        sounding += peak > 1.0e-4f ? 1 : 0;
    }
    EXPECT_GE (sounding, 10);
}
} // namespace kest::test

namespace kest::test
{
// Fifteen seconds of playing on a random patch: keys going down and up, bends and the mod wheel, and every few
// seconds twenty parameters jumping, the voice mode often among them; in the MPE cases on all sixteen channels
// while the lower zone's layout keeps changing (its channel count, or no zone at all). Once every key is up,
// every note ends within its release, whatever the patch went through: a voice that never ends is a note the
// player can no longer stop. (The tracker stays off: its arpeggios end at their pattern's Note Off.)
TEST (RandomPatches, EveryNoteEndsOnceItsKeysAreUp)
{
    struct Case
    {
        int seed;
        bool mpe;
    };
    const Case cases[] { { 1, false }, { 2, false }, { 3, false }, { 4, false }, { 5, false }, { 6, false },
                         { 7, false }, { 8, false }, { 1, true },  { 2, true },  { 3, true },  { 4, true } };
    for (const auto [seed, mpe] : cases)
    {
        juce::Random random (seed * 7919);
        const int block = 1 + random.nextInt (1024);
        ProcessorRig rig (48000.0, block);
        randomisePatch (rig, random);
        rig.set ("tracker_enabled", 0.0f);
        const auto* tracker = rig.processor.parameters.getParameter ("tracker_enabled");
        const auto& parameters = rig.processor.getParameters();

        bool held[16][128] {};
        const int playBlocks = (int) (15.0 * 48000.0 / block);
        for (int b = 0; b < playBlocks; ++b)
        {
            juce::MidiBuffer midi;
            if (mpe && (b == 0 || random.nextInt (300) == 0))
                for (const auto meta : juce::MPEMessages::setLowerZone (random.nextInt (16), 48, 2))
                    midi.addEvent (meta.getMessage(), 0);
            if (random.nextInt (6) == 0)
            {
                const int channel = 1 + random.nextInt (mpe ? 16 : 2), key = 24 + random.nextInt (90);
                bool& down = held[channel - 1][key];
                midi.addEvent (down ? juce::MidiMessage::noteOff (channel, key)
                                    : juce::MidiMessage::noteOn (channel, key, (juce::uint8) (1 + random.nextInt (127))),
                               random.nextInt (block));
                down = ! down;
            }
            if (random.nextInt (4) == 0)
                midi.addEvent (juce::MidiMessage::pitchWheel (1, random.nextInt (16384)), random.nextInt (block));
            if (random.nextInt (8) == 0)
                midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, random.nextInt (128)), random.nextInt (block));
            if (random.nextInt (200) == 0)
            {
                for (int k = 0; k < 20; ++k)
                    if (auto* parameter = parameters[random.nextInt (parameters.size())]; parameter != tracker)
                        setRandomValue (*parameter, random);
                // (a preset change under held keys often switches the voice mode)
                if (random.nextInt (3) == 0)
                    rig.set ("voiceMode", random.nextBool() ? 1.0f : 0.0f);
            }
            juce::AudioBuffer<float> buffer (2, block);
            rig.processor.processBlock (buffer, midi);
        }
        // A short release from here on (the amplitude envelopes take it at once, released notes too), so that a
        // short tail tells a note that ends from one that never does.
        rig.set ("amp_release", 0.05f);
        juce::MidiBuffer up;
        for (int channel = 1; channel <= 16; ++channel)
            for (int key = 0; key < 128; ++key)
                if (held[channel - 1][key])
                    up.addEvent (juce::MidiMessage::noteOff (channel, key), 0);
        rig.block (up);
        rig.seconds (1.0);
        EXPECT_EQ (rig.activeVoices(), 0) << "seed " << seed << (mpe ? ", MPE" : "") << ", block " << block;
        EXPECT_TRUE (allFinite (rig.left) && allFinite (rig.right)) << "seed " << seed;
    }
}
} // namespace kest::test
