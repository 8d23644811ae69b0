#include "tests/processor/processor_rig.h"
#include "tests/support/signal_measure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

// A parameter burst drove the output (limiter off) from below 9 to 220 and then to 10^4 and
// 10^5, while each patch before and after the burst played alone stays quiet. The cause was the master equaliser:
// its peaking bands ran as direct-form biquads, whose history (the last two inputs and outputs) means something
// only for the coefficients that made it. A band moved from a high frequency to a low one by a burst (here band 2
// from 2 kHz to 30 Hz at Q 12) reads a history made of a fast oscillation as the start of a slow one; the
// difference of two successive outputs, divided by the new small sin(w), becomes an oscillation some hundreds of
// times larger, ringing at 30 Hz for the band's decay. Each further jump could take it further. A history kept
// while the equaliser was off came back the same way when it was switched on again.
namespace kest::test
{
namespace
{
using Settings = std::vector<std::pair<const char*, float>>;

// The patch before the burst: a chord of sines through the equaliser, band 2 a narrow +18 dB peak on its top note
// (1975.5 Hz), at -18 dB master with the limiter off (as in the report, at 22,050 Hz in small blocks).
const Settings before {
    { "osc1_enabled", 1.0f }, { "osc1_carrierWave", (float) waveSine }, { "osc1_level", 1.0f },
    { "amp_attack", 0.001f }, { "amp_sustain", 1.0f }, { "filter1_cutoff", 20000.0f }, { "filter2_cutoff", 20000.0f },
    { "eq_enabled", 1.0f }, { "eq1_gain", 0.0f }, { "eq2_frequency", 1975.5f }, { "eq2_gain", 18.0f }, { "eq2_q", 12.0f },
    { "masterLevel", -18.0f }, { "limiterEnabled", 0.0f },
};

// The burst: band 2 to 30 Hz, with a dozen other parameters a host's program change moves at the same time
// (the filters' modes and slopes, drive and resonance, both effect slots' types left off).
const Settings burst {
    { "eq2_frequency", 30.0f }, { "filter1_mode", 22.0f }, { "filter1_slope24", 1.0f }, { "filter1_drive", 11.35f },
    { "filter2_resonance", 5.1f }, { "filter2_slope24", 1.0f }, { "delay1_type", 2.0f }, { "delay2_type", 1.0f },
    { "voiceMode", 1.0f }, { "pitchBendRange", 24.0f },
};

const std::vector<int> chord { 55, 60, 64, 67, 72, 95 }; // 95: 1975.5 Hz

void apply (ProcessorRig& rig, const Settings& settings)
{
    for (const auto& [id, value] : settings)
        rig.set (id, value);
}

float peakOf (const std::vector<float>& left, const std::vector<float>& right, size_t from)
{
    float peak = 0.0f;
    for (size_t i = from; i < left.size(); ++i)
        peak = std::max ({ peak, std::abs (left[i]), std::abs (right[i]) });
    return peak;
}

// The chord struck and held for `seconds`; the peak of everything rendered so far.
float strikeChord (ProcessorRig& rig, double seconds, const std::vector<int>& notes = chord)
{
    juce::MidiBuffer midi;
    for (const int note : notes)
        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
    rig.block (midi);
    rig.seconds (seconds);
    return peakOf (rig.left, rig.right, 0);
}

// A state rendered alone: prepared, the chord struck, `seconds` of it.
float peakAlone (const juce::MemoryBlock& state, double fs, int block, double seconds, const std::vector<int>& notes = chord)
{
    auto rig = std::make_unique<ProcessorRig> (fs, block);
    rig->processor.setStateInformation (state.getData(), (int) state.getSize());
    rig->prepare (fs, block);
    return strikeChord (*rig, seconds, notes);
}
} // namespace

TEST (ParameterBurst, AnEqualiserBandJumpingDownUnderAChordStaysAtThePatchesLevels)
{
    constexpr double fs = 22050.0;
    constexpr int block = 10;
    ProcessorRig rig (fs, block);
    apply (rig, before);
    rig.prepare (fs, block); // the tables for the saw built here
    juce::MemoryBlock stateBefore, stateAfter;
    rig.processor.getStateInformation (stateBefore);

    const float peakBefore = strikeChord (rig, 0.3);

    // The burst arrives in one 10-sample block while the chord sounds; a second one moves the band up and down
    // again a little later.
    const size_t burstAt = rig.left.size();
    apply (rig, burst);
    rig.seconds (0.1);
    rig.set ("eq2_frequency", 1975.5f);
    rig.seconds (0.1);
    rig.set ("eq2_frequency", 30.0f);
    rig.seconds (0.4);
    const float peakAfter = peakOf (rig.left, rig.right, burstAt);
    rig.processor.getStateInformation (stateAfter);

    const float aloneBefore = peakAlone (stateBefore, fs, block, 0.5);
    const float aloneAfter = peakAlone (stateAfter, fs, block, 0.5);
    SCOPED_TRACE (testing::Message() << "peak before the burst " << peakBefore << ", after " << peakAfter << "; alone: before "
                                     << aloneBefore << ", after " << aloneAfter);
    EXPECT_TRUE (allFinite (rig.left) && allFinite (rig.right));
    EXPECT_GT (aloneBefore, 0.05f); // the chord sounds
    EXPECT_LE (peakAfter, 2.0f * std::max (aloneBefore, aloneAfter));
}

// A broad +18 dB band near Nyquist (12.7 kHz, placed at 9.9 kHz at 22,050 Hz) boosting a note under it, moved down
// to 4 kHz in one block: the band's integrators held the old frequency's large g in their states, and the new
// coefficients let it out as a click at three times the peak of the patch before, eight times that of the patch after.
TEST (ParameterBurst, AnEqualiserBandMovedDownFromNyquistClicksNoLouderThanThePatches)
{
    constexpr double fs = 22050.0;
    constexpr int block = 1;
    const std::vector<int> notes { 122 }; // 9.4 kHz
    const Settings patch { { "osc1_enabled", 1.0f }, { "osc1_carrierWave", (float) waveSine }, { "osc1_level", 1.0f },
                           { "amp_attack", 0.001f }, { "amp_sustain", 1.0f },
                           { "filter1_cutoff", 20000.0f }, { "filter2_cutoff", 20000.0f }, { "eq_enabled", 1.0f },
                           { "eq1_frequency", 12726.0f }, { "eq1_gain", 18.0f }, { "eq1_q", 0.45f }, { "eq2_gain", 0.0f },
                           { "masterLevel", -6.0f }, { "limiterEnabled", 0.0f } };
    float loudest = 0.0f, aloneBefore = 0.0f, aloneAfter = 0.0f;
    // The click depends on where in the top note's cycle the band moves: a few places in it.
    for (int offset = 0; offset < 5; ++offset)
    {
        ProcessorRig rig (fs, block);
        apply (rig, patch);
        rig.prepare (fs, block);
        juce::MemoryBlock stateBefore, stateAfter;
        rig.processor.getStateInformation (stateBefore);
        strikeChord (rig, 0.2 + offset / fs, notes);

        const size_t movedAt = rig.left.size();
        rig.set ("eq1_frequency", 4032.0f);
        rig.seconds (0.1);
        loudest = std::max (loudest, peakOf (rig.left, rig.right, movedAt));
        rig.processor.getStateInformation (stateAfter);
        if (offset == 0)
        {
            aloneBefore = peakAlone (stateBefore, fs, block, 0.3, notes);
            aloneAfter = peakAlone (stateAfter, fs, block, 0.3, notes);
        }
    }
    SCOPED_TRACE (testing::Message() << "peak after the move " << loudest << "; alone: before " << aloneBefore << ", after "
                                     << aloneAfter);
    EXPECT_GT (aloneBefore, 0.05f);
    EXPECT_LE (loudest, 2.0f * std::max (aloneBefore, aloneAfter));
}

// The history kept while the equaliser is off does not come back when it is switched on again: a chord through a
// +18 dB, Q 12 band on its top note, the equaliser off, the chord released, the band moved to 30 Hz, then on again.
TEST (ParameterBurst, SwitchingTheEqualiserOnAgainStartsFromSilence)
{
    constexpr double fs = 22050.0;
    constexpr int block = 10;
    ProcessorRig rig (fs, block);
    apply (rig, before);
    rig.prepare (fs, block);
    const float peakBefore = strikeChord (rig, 0.3);
    rig.set ("eq_enabled", 0.0f);
    for (const int note : chord)
        rig.block (ProcessorRig::noteOff (note));
    rig.set ("amp_release", 0.01f);
    rig.seconds (0.2);
    rig.set ("eq2_frequency", 30.0f);
    const size_t onAt = rig.left.size();
    rig.set ("eq_enabled", 1.0f);
    rig.seconds (0.3);
    const float peakAfter = peakOf (rig.left, rig.right, onAt);
    SCOPED_TRACE (testing::Message() << "peak while playing " << peakBefore);
    EXPECT_LE (peakAfter, 1.0e-6f); // no note sounds: nothing comes out
}
} // namespace kest::test
