/*
 * Checks, through the hosted VST3 instance, the pitch of a single note, that an eight-note chord
 * sounds eight pitches and loses its oldest voice to a ninth, and that a released note ends in
 * exact zeros. HostedSynth owns one loaded instance and appends every processed block to its left
 * and right sample vectors. Tests send notes with block, let time pass with seconds, then measure
 * stretches of that recording picked out with at. Each test builds its own instances, and the
 * destructor releases resources only when loading succeeded.
 */
#include "tests/host/vst3_host.h"
#include "tests/support/signal_measure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

// What a DAW user hears from the built VST3 bundle: pitch, chords, voice stealing and clean note ends.
namespace kest::test
{
namespace
{
// Equal-tempered frequency with key 69 at 440 Hz; key 57 is twelve keys lower, giving 440 * 2^-1 =
// 220 Hz.
double keyHz (int key) { return 440.0 * std::pow (2.0, (key - 69) / 12.0); }

struct HostedSynth
{
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    double sampleRate;
    int blockSize;
    std::vector<float> left, right;

    HostedSynth (double fs = 48000.0, int block = 512) : plugin (loadBuiltPlugin (fs, block)), sampleRate (fs), blockSize (block) {}
    ~HostedSynth()
    {
        if (plugin != nullptr)
            plugin->releaseResources();
    }

    void block (const juce::MidiBuffer& events = {})
    {
        // A fresh, cleared buffer each call, so what is recorded is only the plugin's output and
        // never a previous block's.
        juce::AudioBuffer<float> buffer (2, blockSize);
        buffer.clear();
        // Copied because processBlock takes a modifiable MidiBuffer while events is const.
        juce::MidiBuffer midi (events);
        plugin->processBlock (buffer, midi);
        left.insert (left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
        right.insert (right.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + blockSize);
    }

    void seconds (double duration)
    {
        // Rounds up to whole blocks: 0.6 s at 48 kHz in 512-sample blocks is 28800 / 512 = 56.25,
        // so 57 blocks, about 0.608 s.
        for (int i = 0, n = (int) std::ceil (duration * sampleRate / blockSize); i < n; ++i)
            block();
    }

    // Index 0 is the first sample of the first block, so times count from the block that carried
    // the note-on.
    size_t at (double second) const { return (size_t) (second * sampleRate); }
    double now() const { return (double) left.size() / sampleRate; }
};

juce::MidiBuffer notesOn (std::initializer_list<int> keys)
{
    juce::MidiBuffer midi;
    int position = 0;
    for (int key : keys)
        midi.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 100), position++);
    return midi;
}

TEST (Vst3Sound, ANoteAtA4MeasuresA440)
{
    HostedSynth synth;
    ASSERT_NE (synth.plugin, nullptr);
    synth.block (notesOn ({ 69 }));
    synth.seconds (0.6);
    // The window starts at 0.2 s, leaving the note's onset out of the measurement.
    const auto from = synth.at (0.2), to = synth.at (0.6);
    const double hz = zeroCrossingFrequency (synth.left, from, to, synth.sampleRate);
    EXPECT_NEAR (centsBetween (hz, 440.0), 0.0, 0.1) << "measured " << hz << " Hz";
    EXPECT_NEAR (centsBetween (zeroCrossingFrequency (synth.right, from, to, synth.sampleRate), 440.0), 0.0, 0.1);
    EXPECT_GT (rms (synth.left, from, to), 0.05);
}

TEST (Vst3Sound, AnEightNoteChordSoundsEightPitchesAndANinthNoteStillPlays)
{
    // Keys far enough apart for each to own its spectral line in a half-second window.
    const int keys[8] = { 57, 60, 64, 67, 71, 74, 77, 81 };
    HostedSynth single, chord;
    ASSERT_NE (single.plugin, nullptr);
    ASSERT_NE (chord.plugin, nullptr);
    single.block (notesOn ({ 69 }));
    single.seconds (0.75);
    chord.block (notesOn ({ keys[0], keys[1], keys[2], keys[3], keys[4], keys[5], keys[6], keys[7] }));
    chord.seconds (0.75);

    const auto from = chord.at (0.25), to = chord.at (0.75);
    EXPECT_GT (rms (chord.left, from, to), 2.0 * rms (single.left, from, to)) << "eight voices are louder than one";

    // The single note's 440 Hz amplitude is the yardstick: a chord key counts as sounding above
    // half of it and as silent below a tenth.
    const double reference = toneAmplitude (single.left, from, to, 440.0, 48000.0);
    ASSERT_GT (reference, 0.05);
    const auto sounds = [&] (size_t a, size_t b, double hz) { return toneAmplitude (chord.left, a, b, hz, 48000.0) > 0.5 * reference; };
    const auto silent = [&] (size_t a, size_t b, double hz) { return toneAmplitude (chord.left, a, b, hz, 48000.0) < 0.1 * reference; };
    for (int key : keys)
    {
        EXPECT_TRUE (sounds (from, to, keyHz (key))) << "key " << key;
        // Half a semitone above every key there is next to nothing.
        EXPECT_TRUE (silent (from, to, keyHz (key) * std::pow (2.0, 0.5 / 12.0))) << "between key " << key << " and the next";
    }

    // A ninth key while all eight sound: it is heard, and the oldest note makes room for it.
    chord.block (notesOn ({ 84 }));
    chord.seconds (0.8);
    // Only the last half second is measured, after the ninth note has had about 0.8 s to take its
    // voice.
    const auto later = chord.at (chord.now() - 0.5), end = chord.left.size();
    EXPECT_TRUE (sounds (later, end, keyHz (84))) << "the ninth key";
    // Key 57 went first in the chord's block, at sample 0, so it is the oldest note.
    EXPECT_TRUE (silent (later, end, keyHz (57))) << "the oldest note went";
    for (int i = 1; i < 8; ++i)
        EXPECT_TRUE (sounds (later, end, keyHz (keys[i]))) << "key " << keys[i];
}

TEST (Vst3Sound, AReleasedNoteEndsInExactZeros)
{
    HostedSynth synth;
    ASSERT_NE (synth.plugin, nullptr);
    // A short release, set the way a DAW automates it: the normalised value of the parameter's skewed range.
    auto* release = findParameter (*synth.plugin, "amp_release");
    ASSERT_NE (release, nullptr);
    // Converts 0.05 s into the normalised value of a 0.0005 to 10 s range with skew 0.35, the
    // value the plugin turns back into that plain release time.
    release->setValueNotifyingHost (juce::NormalisableRange<float> (0.0005f, 10.0f, 0.0f, 0.35f).convertTo0to1 (0.05f));

    synth.block (notesOn ({ 57 }));
    synth.seconds (0.4);
    EXPECT_GT (rms (synth.left, synth.at (0.1), synth.at (0.4)), 0.05);

    juce::MidiBuffer off;
    off.addEvent (juce::MidiMessage::noteOff (1, 57), 0);
    // The first sample of the note-off block; every sample from here on is checked.
    const auto releasedAt = synth.left.size();
    synth.block (off);
    synth.seconds (0.6);

    for (const auto* channel : { &synth.left, &synth.right })
    {
        // Subnormal floats would show a tail decaying towards zero instead of reaching it.
        for (size_t i = releasedAt; i < channel->size(); ++i)
            ASSERT_NE (std::fpclassify ((*channel)[i]), FP_SUBNORMAL) << i;
        // 0.05 s release: well within 0.3 s the output is silent, sample for sample.
        for (size_t i = releasedAt + synth.at (0.3); i < channel->size(); ++i)
            ASSERT_EQ ((*channel)[i], 0.0f) << "sample " << i - releasedAt << " after the note-off";
    }
}
} // namespace
} // namespace kest::test
