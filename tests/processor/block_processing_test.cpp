#include "bench/processor/heavy_patch.h"
#include "tests/processor/processor_rig.h"
#include "tests/support/alloc_counter.h"
#include "tests/support/signal_measure.h"

#include "dsp/fft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace kest::test
{
namespace
{
TEST (BlockRoad, ANoteAtA4SoundsAt440Hz)
{
    for (const double fs : { 44100.0, 48000.0, 96000.0 })
    {
        ProcessorRig rig (fs, 512);
        rig.block (ProcessorRig::noteOn (69));
        rig.seconds (0.6);
        const auto from = (size_t) (0.2 * fs), to = (size_t) (0.6 * fs);
        const double hz = zeroCrossingFrequency (rig.left, from, to, fs);
        EXPECT_NEAR (centsBetween (hz, 440.0), 0.0, 0.1) << fs << " Hz: measured " << hz;
        EXPECT_GT (rms (rig.left, from, to), 0.01);
    }
}

// The largest component of the last 32768 samples that lies away from every multiple of f0, in dB below the
// largest component of all (a four-term Blackman-Harris window: its sidelobes lie below -92 dB).
double strongestNonHarmonicDb (const std::vector<float>& x, double f0, double fs)
{
    constexpr int order = 15, n = 1 << order;
    RealFft fft;
    prepareRealFft (fft, order);
    std::vector<float> windowed ((size_t) n);
    const double twoPi = 6.283185307179586;
    for (int i = 0; i < n; ++i)
    {
        const double t = twoPi * i / n;
        const double w = 0.35875 - 0.48829 * std::cos (t) + 0.14128 * std::cos (2 * t) - 0.01168 * std::cos (3 * t);
        windowed[(size_t) i] = (float) (w * x[x.size() - (size_t) n + (size_t) i]);
    }
    std::vector<FftComplex> spectrum ((size_t) n / 2 + 1);
    performRealForward (fft, windowed.data(), spectrum.data());
    const double binHz = fs / n;
    double strongest = 0.0, strongestElsewhere = 0.0;
    for (int k = 10; k < n / 2; ++k)
    {
        const double magnitude = std::abs (spectrum[(size_t) k]);
        strongest = std::max (strongest, magnitude);
        const double harmonic = std::max (1.0, std::round (k * binHz / f0));
        if (std::abs (k * binHz - harmonic * f0) > 10 * binHz)
            strongestElsewhere = std::max (strongestElsewhere, magnitude);
    }
    return 20.0 * std::log10 (std::max (strongestElsewhere, 1.0e-12) / strongest);
}

// Mean power in octave bands from 31.25 Hz to 8 kHz over [from, to) seconds, in dB: Hann frames of about 85 ms
// (the same resolution in hertz at every rate), half overlapping.
std::vector<double> octaveBandsDb (const std::vector<float>& x, double fs, double from, double to)
{
    const int order = (int) std::lround (std::log2 (fs / 48000.0)) + 12, n = 1 << order;
    RealFft fft;
    prepareRealFft (fft, order);
    std::vector<float> frame ((size_t) n);
    std::vector<FftComplex> spectrum ((size_t) n / 2 + 1);
    std::vector<double> power (8, 0.0);
    for (size_t start = (size_t) (from * fs); start + (size_t) n <= (size_t) (to * fs); start += (size_t) n / 2)
    {
        for (int i = 0; i < n; ++i)
            frame[(size_t) i] = (float) (0.5 - 0.5 * std::cos (6.283185307179586 * i / n)) * x[start + (size_t) i];
        performRealForward (fft, frame.data(), spectrum.data());
        for (int k = 1; k < n / 2; ++k)
        {
            const int band = (int) std::floor (std::log2 (k * fs / n / 31.25));
            if (band >= 0 && band < (int) power.size())
                power[(size_t) band] += std::norm (spectrum[(size_t) k]);
        }
    }
    std::vector<double> db;
    for (const double p : power)
        db.push_back (10.0 * std::log10 (p / ((double) n * n) + 1.0e-30));
    return db;
}

// Bright waves at the top of the keyboard and bent up an octave: every harmonic a table holds stays below
// Nyquist, so nothing folds back between them. The filters are linear and wide open (a saturating filter adds
// harmonics of its own).
TEST (BlockRoad, OscillatorsDoNotAliasAtTheTopOfTheKeyboardOrUnderABend)
{
    struct Case
    {
        int wave, note;
        bool bentUpAnOctave;
    };
    for (const auto c : { Case { waveSquare, 108, false }, Case { waveSquare, 120, false }, Case { waveSquare, 96, true },
                          Case { waveNoiseWave, 96, false }, Case { waveNoiseWave, 108, true } })
    {
        constexpr double fs = 44100.0;
        ProcessorRig rig (fs, 512);
        rig.set ("osc1_carrierWave", (float) c.wave);
        rig.set ("pitchBendRange", 12.0f);
        rig.set ("amp_sustain", 1.0f);
        for (const char* filter : { "filter1_", "filter2_" })
        {
            rig.set (juce::String (filter) + "mode", (float) filterSvfLp12);
            rig.set (juce::String (filter) + "cutoff", 20000.0f);
        }
        for (int i = 0; i < 3; ++i) // the tables for the wave, built and taken up
        {
            rig.block ({});
            rig.processor.handleUpdateNowIfNeeded();
        }
        auto midi = ProcessorRig::noteOn (c.note);
        if (c.bentUpAnOctave)
            midi.addEvent (juce::MidiMessage::pitchWheel (1, 16383), 0);
        rig.block (midi);
        rig.seconds (1.0);
        const double semitones = c.bentUpAnOctave ? 12.0 * 8191.0 / 8192.0 : 0.0;
        const double f0 = 440.0 * std::pow (2.0, (c.note + semitones - 69.0) / 12.0);
        EXPECT_LT (strongestNonHarmonicDb (rig.left, f0, fs), -80.0)
            << "wave " << c.wave << ", note " << c.note << (c.bentUpAnOctave ? ", bent up an octave" : "");
    }
}

TEST (BlockRoad, ANoteStartsOnItsSample)
{
    ProcessorRig with (48000.0, 256), without (48000.0, 256);
    with.block (ProcessorRig::noteOn (60, 100));
    without.block ({});
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ (with.left[(size_t) i], without.left[(size_t) i]) << i;
    EXPECT_GT (peakAbs (with.left, 100, 256), 0.0f);
}

TEST (BlockRoad, ReleaseEndsInExactZerosAndFreesTheVoice)
{
    ProcessorRig rig (48000.0, 512);
    rig.set ("amp_release", 0.05f);
    rig.block (ProcessorRig::noteOn (57));
    rig.seconds (0.3);
    EXPECT_EQ (rig.activeVoices(), 1);
    rig.block (ProcessorRig::noteOff (57));
    rig.seconds (0.5);
    EXPECT_EQ (rig.activeVoices(), 0);
    const auto tail = rig.left.size() - 4800;
    for (size_t i = tail; i < rig.left.size(); ++i)
    {
        ASSERT_EQ (rig.left[i], 0.0f) << i;
        ASSERT_EQ (rig.right[i], 0.0f) << i;
    }
}

// A chord held while the voice mode goes to Mono (a preset change or automation): once its keys are let go, every
// note ends and the output falls to exact zeros, whichever order the keys come up in.
TEST (BlockRoad, AChordHeldAcrossASwitchToMonoEndsWithItsKeys)
{
    for (const bool lowestFirst : { true, false })
    {
        ProcessorRig rig (48000.0, 256);
        rig.set ("amp_release", 0.05f);
        const int keys[] = { 48, 52, 55, 59 };
        juce::MidiBuffer chord;
        for (const int key : keys)
            chord.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 100), 0);
        rig.block (chord);
        rig.seconds (0.1);
        rig.set ("voiceMode", 1.0f);
        rig.seconds (0.1);
        EXPECT_EQ (rig.activeVoices(), 4);
        for (int i = 0; i < 4; ++i)
            rig.block (ProcessorRig::noteOff (keys[lowestFirst ? i : 3 - i]));
        rig.seconds (0.5);
        EXPECT_EQ (rig.activeVoices(), 0) << (lowestFirst ? "lowest key first" : "highest key first");
        for (size_t i = rig.left.size() - 4800; i < rig.left.size(); ++i)
        {
            ASSERT_EQ (rig.left[i], 0.0f) << i;
            ASSERT_EQ (rig.right[i], 0.0f) << i;
        }
    }
}

TEST (BlockRoad, EightNotesSoundEightVoicesAndANinthSteals)
{
    ProcessorRig rig (48000.0, 512);
    juce::MidiBuffer chord;
    for (int i = 0; i < 8; ++i)
        chord.addEvent (juce::MidiMessage::noteOn (1, 48 + i * 3, (juce::uint8) 100), i);
    rig.block (chord);
    EXPECT_EQ (rig.activeVoices(), 8);
    rig.block (ProcessorRig::noteOn (90));
    EXPECT_EQ (rig.activeVoices(), 8);
    int found = 0;
    bool firstGone = true;
    for (const auto& v : EngineProbe::engine (rig.processor).voices)
    {
        found += v.note == 90 ? 1 : 0;
        firstGone = firstGone && v.note != 48; // the oldest note is the one taken
    }
    EXPECT_EQ (found, 1);
    EXPECT_TRUE (firstGone);
}

TEST (BlockRoad, AnOversizedBlockEqualsTheSameSamplesInPieces)
{
    ProcessorRig big (48000.0, 256), pieces (48000.0, 256);
    juce::MidiBuffer notes;
    notes.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), 10);
    notes.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90), 300);
    big.block (notes, 1024);

    juce::MidiBuffer first, second;
    first.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), 10);
    second.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90), 300 - 256);
    pieces.block (first, 256);
    pieces.block (second, 256);
    pieces.block ({}, 256);
    pieces.block ({}, 256);

    ASSERT_EQ (big.left.size(), pieces.left.size());
    for (size_t i = 0; i < big.left.size(); ++i)
        ASSERT_EQ (big.left[i], pieces.left[i]) << i;
}

// While nothing sounds the road skips buffers nobody reads and settled controllers; a note after a long
// silence, with controllers moved in it, must sound exactly as without those shortcuts.
TEST (BlockRoad, ANoteAfterALongSilenceSoundsAsWithoutTheIdleShortcuts)
{
    ProcessorRig fast (48000.0, 480), reference (48000.0, 480);
    EngineProbe::engine (reference.processor).idleShortcuts = false;
    EngineProbe::engine (reference.processor).globalLfos.fastPath = false;
    for (auto* rig : { &fast, &reference })
    {
        rig->set ("lfo2_waveform", (float) lfoTriangle);
        rig->set ("lfo2_attack", 0.05f);
        rig->set ("lfo2_rate", 3.0f);
        rig->set ("lfo3_waveform", (float) lfoSquare);
        rig->set ("lfo3_shape", 0.3f);
        rig->set ("lfo3_release", 0.01f);
        rig->set ("lfo4_shape", -1.0f);
        rig->set ("lfo4_rate", 7.0f);
        rig->setSlots ({ { modSourceLfo1, modDestPitch1 + 1, 0.05f },     { modSourceLfo1 + 1, modDestLevel1 + 1, 0.4f },
                         { modSourceLfo1 + 2, modDestPan1 + 1, 0.5f },    { modSourceLfo1 + 3, modDestFine1 + 1, 0.3f },
                         { modSourceModWheel, modDestCutoff1 + 1, 0.3f }, { modSourceAftertouch, modDestLevel1 + 1, -0.3f } });

        juce::MidiBuffer controllers;
        controllers.addEvent (juce::MidiMessage::pitchWheel (1, 12000), 33);
        controllers.addEvent (juce::MidiMessage::controllerEvent (1, 1, 90), 34);
        controllers.addEvent (juce::MidiMessage::channelPressureChange (1, 70), 35);
        rig->blocks (20);
        rig->block (controllers);
        rig->blocks (200); // long past the controller smoothing
        rig->block (ProcessorRig::noteOn (57, 100));
        rig->blocks (30);
        juce::MidiBuffer moves;
        moves.addEvent (juce::MidiMessage::pitchWheel (1, 3000), 200);
        moves.addEvent (juce::MidiMessage::noteOff (1, 57), 300);
        rig->block (moves);
        rig->blocks (100); // the release ends
        juce::MidiBuffer back;
        back.addEvent (juce::MidiMessage::pitchWheel (1, 8192), 5);
        rig->block (back); // still moving when the next note starts
        rig->block (ProcessorRig::noteOn (64, 7));
        rig->blocks (200); // the bend comes to rest at the centre, where the pitch ratio is exactly 1
    }
    ASSERT_EQ (fast.activeVoices(), 1);
    ASSERT_EQ (EngineProbe::engine (fast.processor).bendRatioBuffer[0], 1.0f);
    ASSERT_EQ (fast.left.size(), reference.left.size());
    EXPECT_GT (peakAbs (fast.left, 0, fast.left.size()), 0.01f);
    for (size_t i = 0; i < fast.left.size(); ++i)
    {
        ASSERT_EQ (fast.left[i], reference.left[i]) << i;
        ASSERT_EQ (fast.right[i], reference.right[i]) << i;
    }
    const auto& a = EngineProbe::engine (fast.processor);
    const auto& b = EngineProbe::engine (reference.processor);
    EXPECT_EQ (a.pitchBendValue, b.pitchBendValue);
    EXPECT_EQ (a.modWheelValue, b.modWheelValue);
    EXPECT_EQ (a.channelPressureValue, b.channelPressureValue);
    for (int j = 0; j < lfoCount; ++j)
    {
        EXPECT_EQ (a.globalLfos.lfos.lfos[(size_t) j].phase, b.globalLfos.lfos.lfos[(size_t) j].phase) << j;
        EXPECT_EQ (a.globalLfos.lfos.lfos[(size_t) j].output, b.globalLfos.lfos.lfos[(size_t) j].output) << j;
    }
}

// The heavy patch's chord let go: its reverb, delay, crusher and equaliser ring on after the voices end, exactly as
// without resting while anything is heard, then rest and hand back exact zeros; a chord after the rest sounds as
// it would have, within what resting left out under the floor.
TEST (BlockRoad, TheHeavyPatchRingsOutAsWithoutRestingThenRests)
{
    ProcessorRig resting (48000.0, 512), reference (48000.0, 512);
    EngineProbe::engine (reference.processor).effects.restWhenRungOut = false;
    juce::MidiBuffer chord, release;
    for (int v = 0; v < 8; ++v)
    {
        chord.addEvent (juce::MidiMessage::noteOn (1, 48 + 3 * v, (juce::uint8) 100), v);
        release.addEvent (juce::MidiMessage::noteOff (1, 48 + 3 * v), v);
    }
    for (auto* rig : { &resting, &reference })
    {
        bench::makeHeavyPatch (rig->processor);
        rig->processor.setNonRealtime (true); // the tables follow the patch in the first block, in both
        rig->block (chord);
        rig->seconds (0.3);
        rig->block (release);
        rig->seconds (12.0);
    }
    const size_t end = resting.left.size();
    size_t cut = 0;
    while (cut < end && resting.left[cut] == reference.left[cut] && resting.right[cut] == reference.right[cut])
        ++cut;
    ASSERT_LT (cut, end) << "never came to rest";
    EXPECT_LT (peakAbs (reference.left, cut, end), 3.2e-5f);
    EXPECT_LT (peakAbs (reference.right, cut, end), 3.2e-5f);
    EXPECT_GT (cut, (size_t) (48000.0 * 1.5)); // the tails were heard well after the voices ended
    EXPECT_EQ (peakAbs (resting.left, end - 48000, end), 0.0f);
    const auto& effects = EngineProbe::engine (resting.processor).effects;
    EXPECT_TRUE (effects.units[0].stateSilent && effects.units[1].stateSilent);

    for (auto* rig : { &resting, &reference })
    {
        rig->block (chord);
        rig->seconds (0.5);
    }
    float worst = 0.0f;
    for (size_t i = end; i < resting.left.size(); ++i)
        worst = std::max ({ worst, std::fabs (resting.left[i] - reference.left[i]), std::fabs (resting.right[i] - reference.right[i]) });
    // The crusher's 10-bit grid may tip by one step (2^-9, at a mix of 0.5) where the two differ under the floor.
    EXPECT_LT (worst, 0.5f / 512.0f + 3.2e-5f);
    EXPECT_GT (peakAbs (resting.left, end, resting.left.size()), 0.05f);
}

// Controllers at rest through a block are read once per block by the voices' matrices; when the mod wheel moves again
// its slots (one scaling another slot's amount, one on a per-sample output) must follow it sample by sample: four
// voices sound exactly as without the shortcut, and the move is heard.
TEST (BlockRoad, AModWheelMovingAfterARestSoundsAsWithoutTheIdleShortcuts)
{
    ProcessorRig fast (48000.0, 480), reference (48000.0, 480), unmoved (48000.0, 480);
    EngineProbe::engine (reference.processor).idleShortcuts = false;
    for (auto* rig : { &fast, &reference, &unmoved })
    {
        rig->setSlots ({ { modSourceLfo1, modDestCutoff1 + 1, 0.4f },    { modSourceModWheel, modDestSlotAmount1 + 1, 0.9f },
                         { modSourceModWheel, modDestLevel1 + 1, -0.8f }, { modSourceAftertouch, modDestPan1 + 1, 0.5f },
                         { modSourcePitchBend, modDestFine1 + 1, 0.3f } });
        juce::MidiBuffer chord;
        for (int v = 0; v < 4; ++v) // one sample apart, as playing leaves them
            chord.addEvent (juce::MidiMessage::noteOn (1, 48 + 5 * v, (juce::uint8) 100), v);
        chord.addEvent (juce::MidiMessage::controllerEvent (1, 1, 100), 7);
        chord.addEvent (juce::MidiMessage::channelPressureChange (1, 60), 9);
        rig->block (chord);
        rig->blocks (40); // the controllers come to rest
    }
    for (const auto& v : EngineProbe::engine (fast.processor).voices)
    {
        if (! v.active)
            continue;
        ASSERT_EQ (v.controllerInputsHeld, 7) << "the controllers should be at rest by now";
    }

    juce::MidiBuffer wheel;
    wheel.addEvent (juce::MidiMessage::controllerEvent (1, 1, 5), 100);
    const size_t moveAt = fast.left.size() + 100;
    for (auto* rig : { &fast, &reference })
        rig->block (wheel);
    unmoved.block ({});
    for (const auto& v : EngineProbe::engine (fast.processor).voices)
    {
        if (! v.active)
            continue;
        ASSERT_EQ (v.controllerInputsHeld, 0) << "the mod wheel moves";
    }
    for (auto* rig : { &fast, &reference, &unmoved })
        rig->blocks (40); // moving, then at rest again

    ASSERT_EQ (fast.activeVoices(), 4);
    ASSERT_EQ (fast.left.size(), reference.left.size());
    for (size_t i = 0; i < fast.left.size(); ++i)
    {
        ASSERT_EQ (fast.left[i], reference.left[i]) << i;
        ASSERT_EQ (fast.right[i], reference.right[i]) << i;
    }
    // the move is heard from its sample on, within the block
    for (size_t i = 0; i < moveAt; ++i)
        ASSERT_EQ (fast.left[i], unmoved.left[i]) << i;
    EXPECT_GT (peakAbs (fast.left, moveAt, moveAt + 200), 0.01f);
    bool heard = false;
    for (size_t i = moveAt; i < moveAt + 200 && ! heard; ++i)
        heard = fast.left[i] != unmoved.left[i];
    EXPECT_TRUE (heard);
}

TEST (BlockRoad, EventsInABlockWithoutSamplesStillCount)
{
    // Hosts may pass events in a call with no samples; a note-off lost there would leave the note hanging.
    ProcessorRig rig (48000.0, 256);
    rig.set ("amp_release", 0.01f);
    rig.block (ProcessorRig::noteOn (64));
    rig.block (ProcessorRig::noteOff (64), 0);
    for (const auto& v : EngineProbe::engine (rig.processor).voices)
        EXPECT_FALSE (v.active && ! v.released) << "note " << v.note << " still held";
    rig.block (ProcessorRig::noteOn (67), 0);
    rig.blocks (20);
    EXPECT_EQ (rig.activeVoices(), 1);
    for (const auto& v : EngineProbe::engine (rig.processor).voices)
        if (v.active)
        {
            EXPECT_EQ (v.note, 67);
        }
    const auto from = rig.left.size() - 2048;
    EXPECT_NEAR (zeroCrossingFrequency (rig.left, from, rig.left.size(), 48000.0), 391.995, 0.5);
}

TEST (BlockRoad, DirectNotesQueuedBeforeABlockWithoutSamplesStillCount)
{
    ProcessorRig rig (48000.0, 256);
    DirectNoteEvent on {};
    on.header = { sizeof (DirectNoteEvent), 0, 0, directNoteOn, 0 };
    on.noteId = 5;
    on.channel = 0;
    on.key = 60;
    on.velocity = 0.8;
    rig.processor.handleDirectEvent (on.header, 0);
    rig.block ({}, 0);
    EXPECT_EQ (rig.activeVoices(), 1);

    auto off = on;
    off.header.type = directNoteOff;
    rig.processor.handleDirectEvent (off.header, 3);
    rig.block ({}, 0);
    for (const auto& v : EngineProbe::engine (rig.processor).voices)
        EXPECT_FALSE (v.active && ! v.released) << "note " << v.note << " still held";
}

TEST (BlockRoad, OutputStaysFiniteAtEverySampleRateAndBlockSize)
{
    struct Case
    {
        double fs;
        int block;
    };
    for (const auto c : { Case { 22050.0, 1 }, Case { 44100.0, 8192 }, Case { 192000.0, 64 }, Case { 96000.0, 333 } })
    {
        ProcessorRig rig (c.fs, c.block);
        rig.set ("filter1_resonance", 20.0f);
        rig.set ("filter1_drive", 24.0f);
        juce::MidiBuffer chord;
        for (int i = 0; i < 4; ++i)
            chord.addEvent (juce::MidiMessage::noteOn (1, 30 + i * 19, (juce::uint8) 127), 0);
        rig.block (chord);
        rig.blocks (std::max (1, (int) (0.2 * c.fs) / c.block));
        EXPECT_TRUE (allFinite (rig.left)) << c.fs << " / " << c.block;
        EXPECT_TRUE (allFinite (rig.right)) << c.fs << " / " << c.block;
    }
}

TEST (BlockRoad, PlainMidiAllocatesNothing)
{
    ProcessorRig rig (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    midi.ensureSize (1024);
    for (int round = 0; round < 3; ++round) // warm-up: first uses of lazily built tables
    {
        midi.clear();
        midi.addEvent (juce::MidiMessage::noteOn (1, 60 + round, (juce::uint8) 100), 17);
        rig.processor.processBlock (buffer, midi);
    }

    AllocationScope scope;
    for (int round = 0; round < 20; ++round)
    {
        midi.clear();
        midi.addEvent (juce::MidiMessage::noteOn (1, 40 + round, (juce::uint8) 100), round * 7);
        midi.addEvent (juce::MidiMessage::noteOff (1, 39 + round), round * 11);
        midi.addEvent (juce::MidiMessage::pitchWheel (1, 9000), 100);
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, 64), 200);
        rig.processor.processBlock (buffer, midi);
    }
    EXPECT_EQ (scope.count(), 0u);
}

// A project opened at 96 or 192 kHz sounds as it did at 48 kHz: the same power in every octave band that matters,
// while the notes sound and in the effects' tail. One patch takes the ladder filters down to their lowest
// cutoffs; the other puts a bright chord through a slow chorus, a reverb and a low equaliser band.
TEST (BlockRoad, APatchSoundsTheSameAtHigherSampleRates)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<const char*, float>> settings;
        std::vector<int> notes;
    };
    const Case cases[] = {
        { "low ladders",
          { { "filter1_mode", 14.0f }, { "filter1_cutoff", 40.0f }, { "filter1_resonance", 4.0f }, { "filter2_mode", 19.0f },
            { "filter2_cutoff", 45.0f }, { "filter2_resonance", 2.0f }, { "osc1_filterBalance", 0.5f } },
          { 24, 31 } },
        { "chorus, reverb and equaliser",
          { { "filter1_mode", 25.0f }, { "filter2_mode", 25.0f }, { "delay1_enabled", 1.0f }, { "delay1_type", 3.0f }, { "delay1_mix", 0.5f },
            { "delay1_modRate", 0.03f }, { "delay1_modDepth", 0.01f }, { "delay2_enabled", 1.0f }, { "delay2_type", 1.0f },
            { "delay2_mix", 0.5f }, { "delay2_modDepth", 0.02f }, { "eq_enabled", 1.0f }, { "eq1_frequency", 40.0f },
            { "eq1_gain", 9.0f }, { "eq1_q", 8.0f } },
          { 36, 48, 55, 64 } },
    };
    const auto render = [] (const Case& c, double fs) {
        ProcessorRig rig (fs, 512);
        rig.set ("osc1_carrierWave", (float) waveSaw);
        for (int i = 0; i < 3; ++i) // the table is built on the message thread
        {
            rig.block ({});
            rig.processor.handleUpdateNowIfNeeded();
        }
        for (const auto& [id, value] : c.settings)
            rig.set (id, value);
        juce::MidiBuffer on, off;
        for (const int note : c.notes)
        {
            on.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
            off.addEvent (juce::MidiMessage::noteOff (1, note), 0);
        }
        rig.left.clear();
        rig.block (on);
        rig.seconds (1.0);
        rig.block (off);
        rig.seconds (1.5);
        return rig.left;
    };
    for (const auto& c : cases)
    {
        const auto reference = render (c, 48000.0);
        for (const double fs : { 96000.0, 192000.0 })
        {
            const auto x = render (c, fs);
            for (const auto& [from, to] : { std::pair { 0.3, 1.0 }, std::pair { 1.3, 2.4 } })
            {
                const auto expected = octaveBandsDb (reference, 48000.0, from, to), measured = octaveBandsDb (x, fs, from, to);
                const double loudest = *std::max_element (expected.begin(), expected.end());
                for (size_t k = 0; k < expected.size(); ++k)
                {
                    if (expected[k] > loudest - 40.0 && expected[k] > -80.0) // (the bands that matter)
                    {
                        EXPECT_NEAR (measured[k], expected[k], 1.5)
                            << c.name << ", fs " << fs << ", " << from << " s on, octave from " << 31.25 * (1 << k) << " Hz";
                    }
                }
            }
        }
    }
}
} // namespace
} // namespace kest::test
