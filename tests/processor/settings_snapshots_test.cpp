#include "dsp/effects.h"
#include "processor/settings_snapshots.h"
#include "tests/processor/processor_rig.h"
#include "tests/processor/raw_parameters.h"
#include "tests/support/signal_measure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace kest::test
{
namespace
{
const float nan = std::numeric_limits<float>::quiet_NaN();

// ---- Conversions from raw parameter values --------------------------------------------------------------

TEST (SettingsSnapshots, CarrierSourceAndNoiseSwitchGiveTheTableAndTheNoiseFlag)
{
    struct Case
    {
        float carrier, noiseSwitch;
        bool noise;
        int carrierWave;
    };
    const Case cases[] = {
        { 7.0f, 0.0f, true, 6 },   // "NOISE" builds the "Triangle" table
        { 1.0f, 1.0f, true, 1 },   // the noise switch with "Saw" keeps the saw table
        { 1.0f, 0.0f, false, 1 },
        { 1.0f, 0.49f, false, 1 }, // a switch is on from 0.5
        { 6.9f, 0.0f, false, 6 },  // choices truncate
        { 1.0e9f, 0.0f, true, 6 }, // out of range: clamped, and at or above "NOISE"
        { -3.0f, 0.0f, false, 0 },
        { nan, 0.0f, false, 0 },
    };
    for (const auto& c : cases)
    {
        RawParameters raw;
        raw.set ("osc2_carrierWave", c.carrier);
        raw.set ("osc2_noiseMode", c.noiseSwitch);
        OscillatorSettings s[4];
        readOscillatorSettings (raw.pointers, s);
        EXPECT_EQ (s[1].noise, c.noise) << c.carrier << " / " << c.noiseSwitch;
        EXPECT_EQ (s[1].carrierWave, c.carrierWave) << c.carrier << " / " << c.noiseSwitch;
        EXPECT_FALSE (s[0].noise);
    }
}

TEST (SettingsSnapshots, FilterCodesFoldOntoTheirBaseModeAndSlope)
{
    struct Case
    {
        float code, slopeSwitch;
        int mode;
        bool slope24;
    };
    const Case cases[] = {
        { 1, 0, 0, true },    // "SVF LP 24": the slope is in the name
        { 15, 0, 0, false },  // legacy 12 dB low-pass follows the switch
        { 15, 1, 0, true },
        { 3, 0, 2, true },    { 17, 0, 2, false },  { 5, 0, 4, true }, { 16, 1, 4, true },
        { 7, 0, 6, true },    { 18, 0, 6, false },  { 9, 0, 8, true }, { 36, 0, 30, true },
        { 12, 0, 14, false }, // "Ladder 24" and "OTA 24" share the ladder engine, which has no slope switch
        { 13, 1, 14, false },
        { 10, 1, 10, false }, // a formant mode ignores the switch
        { 0, 1, 0, true },    { 0, 0, 0, false },   { 19, 1, 19, true }, { 24, 1, 24, false },
        { 99, 1, 99, false }, // unknown codes pass unchanged; the filter clamps them
    };
    for (const auto& c : cases)
    {
        RawParameters raw;
        raw.set ("filter2_mode", c.code);
        raw.set ("filter2_slope24", c.slopeSwitch);
        raw.set ("filterRoutingSeries", 1.0f);
        FilterSettings f[2];
        readFilterSettings (raw.pointers, f);
        EXPECT_EQ (f[1].mode, c.mode) << "code " << c.code << " switch " << c.slopeSwitch;
        EXPECT_EQ (f[1].slope24, c.slope24) << "code " << c.code << " switch " << c.slopeSwitch;
        EXPECT_TRUE (f[0].seriesRouting && f[1].seriesRouting);

        int mode = -1;
        bool slope = ! c.slope24;
        foldFilterMode ((int) c.code, c.slopeSwitch >= 0.5f, mode, slope);
        EXPECT_EQ (mode, c.mode);
        EXPECT_EQ (slope, c.slope24);
    }
}

TEST (SettingsSnapshots, AModulationSlotIsOnOnlyWithASourceAndADestination)
{
    struct Case
    {
        float source, destination;
        bool enabled;
        int code;
    };
    const Case cases[] = {
        { 2, 5, true, 4 },   // choice k is destination code k - 1
        { 0, 5, false, 4 },  // source "Off"
        { 2, 0, false, -1 }, // destination "Off"
        { 0, 0, false, -1 },
        { 1, 1, true, 0 },
    };
    for (const auto& c : cases)
    {
        RawParameters raw;
        raw.set ("mod7_source", c.source);
        raw.set ("mod7_destination", c.destination);
        raw.set ("mod7_amount", -0.25f);
        ModulationSlot slots[numModulationSlots];
        readModulationSlots (raw.pointers, slots);
        EXPECT_EQ (slots[6].enabled, c.enabled) << c.source << " -> " << c.destination;
        EXPECT_EQ (slots[6].destination, c.code) << c.source << " -> " << c.destination;
        EXPECT_EQ (slots[6].amount, -0.25f);
        EXPECT_FALSE (slots[0].enabled);
    }
    // The per-slot enable switch is not even among the values the engine reads.
    EXPECT_EQ (RawParameters().values.count ("mod7_enabled"), 0u);
}

TEST (SettingsSnapshots, EffectOrderIsRepairedToAPermutation)
{
    struct Case
    {
        float requested[4];
        std::int32_t order[4];
    };
    const Case cases[] = {
        { { 1, 1, 3, 0 }, { 1, 0, 3, 2 } },
        { { 5, 0, 0, 0 }, { 0, 1, 2, 3 } },
        { { 3, 3, 3, 3 }, { 3, 0, 1, 2 } },
        { { 2, 3, 0, 1 }, { 2, 3, 0, 1 } },
        { { -1, 2, 9, 2 }, { 0, 2, 1, 3 } },
        { { nan, nan, nan, nan }, { 0, 1, 2, 3 } },
    };
    for (const auto& c : cases)
    {
        RawParameters raw;
        for (int j = 0; j < 4; ++j)
            raw.set ("effectsOrder" + juce::String (j + 1), c.requested[j]);
        const auto s = readEffectsSettings (raw.pointers, 120.0);
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ (s.order[j], c.order[j]) << "entry " << j << " of " << c.requested[0] << "," << c.requested[1] << ","
                                                << c.requested[2] << "," << c.requested[3];
    }
}

TEST (SettingsSnapshots, SyncedDelayTimeFollowsTempoAndDivision)
{
    struct Case
    {
        double tempo;
        float division;
        float seconds;
    };
    const Case cases[] = {
        { 120.0, 6, 0.5f },            // "1/4"
        { 120.0, 4, 1.0f / 6.0f },     // "1/8T"
        { 120.0, 0, 0.0625f },         // "1/32"
        { 120.0, 15, 4.0f },           // "2/1"
        { 90.0, 3, 1.0f / 3.0f },      // "1/8"
        { 120.0, 40, 4.0f },           // divisions clamp to "2/1"
        { 40.0, 15, 6.0f },            // 12 s does not fit the lines: halved onto the beat grid
    };
    for (const auto& c : cases)
    {
        RawParameters raw;
        raw.set ("delay1_type", 0);
        raw.set ("delay1_sync", 1);
        raw.set ("delay1_division", c.division);
        raw.set ("delay1_time", 1.25f);
        const auto s = readEffectsSettings (raw.pointers, c.tempo);
        EXPECT_NEAR (s.slot[0].time, c.seconds, 1.0e-6f) << c.tempo << " bpm, division " << c.division;
    }

    RawParameters unsynced;
    unsynced.set ("delay1_time", 1.25f);
    EXPECT_EQ (readEffectsSettings (unsynced.pointers, 120.0).slot[0].time, 1.25f);
}

TEST (SettingsSnapshots, ReverbChorusAndPhaserMapTheTimeControl)
{
    struct Case
    {
        float type, time, sync;
        float expectedTime, expectedModRate;
    };
    const float modRate = 0.3f;
    const Case cases[] = {
        { 1, 0.001f, 0, 0.025f, modRate },            // reverb: smallest room
        { 1, 0.0f, 0, 0.025f, modRate },
        { 1, 4.0f, 0, 0.49f, modRate },               // largest room
        { 1, 10.0f, 0, 0.49f, modRate },
        { 1, 4.0f, 1, 0.49f, modRate },               // sync applies to the delay only
        { 1, nan, 0, 0.025f, modRate },
        { 3, 0.5f, 0, 0.0167173f, modRate },          // chorus delay in seconds
        { 2, 1.0f, 0, 1.0f, 4.0785f },                // phaser: rate from time, time left alone
        { 0, 0.7f, 0, 0.7f, modRate },                // delay keeps its time
    };
    for (const auto& c : cases)
    {
        RawParameters raw;
        raw.set ("delay2_type", c.type);
        raw.set ("delay2_time", c.time);
        raw.set ("delay2_sync", c.sync);
        raw.set ("delay2_division", 6);
        raw.set ("delay2_modRate", modRate);
        raw.set ("delay2_pingPong", 1);
        const auto s = readEffectsSettings (raw.pointers, 120.0).slot[1];
        EXPECT_NEAR (s.time, c.expectedTime, 2.0e-5f) << "type " << c.type << " time " << c.time;
        EXPECT_NEAR (s.modRate, c.expectedModRate, 2.0e-4f) << "type " << c.type << " time " << c.time;
        EXPECT_EQ (s.pingPong, c.type == 0) << "type " << c.type;
    }
}

TEST (SettingsSnapshots, MasterLevelInDecibelsBecomesALinearGain)
{
    struct Case
    {
        float decibels, gain, tolerance;
    };
    const Case cases[] = {
        { 0.0f, 1.0f, 0.0f },
        { -6.0f, 0.501187f, 1.0e-5f },
        { 6.0f, 1.995262f, 1.0e-5f },
        { -99.9f, 1.0116e-5f, 1.0e-8f },
        { -100.0f, 0.0f, 0.0f },
        { -150.0f, 0.0f, 0.0f },
        { -std::numeric_limits<float>::infinity(), 0.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        RawParameters raw;
        raw.set ("masterLevel", c.decibels);
        EXPECT_NEAR (readEffectsSettings (raw.pointers, 120.0).masterGain, c.gain, c.tolerance) << c.decibels << " dB";
        EXPECT_NEAR (masterGainFromDecibels (c.decibels), c.gain, c.tolerance) << c.decibels << " dB";
    }
    // NaN: silence from the conversion itself; a parameter holding it reads as 0 dB before that.
    EXPECT_EQ (masterGainFromDecibels (nan), 0.0f);
    RawParameters raw;
    raw.set ("masterLevel", nan);
    EXPECT_EQ (readEffectsSettings (raw.pointers, 120.0).masterGain, 1.0f);
}

// What slot 1 plays of a noise burst and its tail through the effects chain, with these raw values.
std::vector<float> renderSlotOne (const RawParameters& raw)
{
    constexpr double rate = 48000.0;
    constexpr int length = 48000, burst = 2400, block = 256; // a second: the delay's second echo
    EffectsEngine engine;
    prepareEffectsEngine (engine, rate, block);
    const auto settings = readEffectsSettings (raw.pointers, 120.0);
    std::vector<float> left (length, 0.0f), right (length, 0.0f);
    juce::Random random (7);
    for (int i = 0; i < burst; ++i)
    {
        left[(size_t) i] = random.nextFloat() - 0.5f;
        right[(size_t) i] = random.nextFloat() - 0.5f;
    }
    for (int start = 0; start < length; start += block)
        runEffectsChain (engine, settings, left.data() + start, right.data() + start, std::min (block, length - start));
    left.insert (left.end(), right.begin(), right.end());
    return left;
}

// A control the panel shows for a type (its row gives the field a caption, or reads the switch) changes what the
// slot plays, and one it hides does not: no dead control on screen, no hidden one that moves the sound.
TEST (SettingsSnapshots, EachEffectTypeHearsExactlyTheSlotControlsItsRowShows)
{
    struct Control
    {
        const char* field;
        int slotField; // a SlotField; -1 the PING switch, -2 SYNC
        float value, other;
    };
    // Two values per control that every type reading it plays differently.
    const Control controls[] = {
        { "time", slotTime, 0.3f, 0.9f },          { "feedback", slotFeedback, 0.5f, 0.2f },
        { "mix", slotMix, 0.5f, 0.8f },            { "modRate", slotModRate, 1.0f, 3.0f },
        { "modDepth", slotModDepth, 0.002f, 0.01f }, { "phaserBase", slotPhaserBase, 700.0f, 1500.0f },
        { "pan", slotPan, 0.3f, -0.7f },           { "preDelay", slotPreDelay, 0.01f, 0.03f },
        { "pingPong", -1, 0.0f, 1.0f },            { "sync", -2, 0.0f, 1.0f },
    };
    const auto setUp = [&] (RawParameters& raw, int type)
    {
        raw.set ("delay1_enabled", 1.0f);
        raw.set ("delay1_type", (float) type);
        raw.set ("delay1_division", 6.0f); // 1/4: 0.5 s at 120 bpm
        const float crossovers[] = { 250.0f, 1000.0f, 4500.0f };
        for (int c = 0; c < 3; ++c)
            raw.set ("delay1_crossover" + juce::String (c + 1), crossovers[c]);
        for (int b = 1; b <= 4; ++b)
            raw.set ("delay1_band" + juce::String (b), 1.0f);
        for (const auto& control : controls)
            raw.set ("delay1_" + juce::String (control.field), control.value);
    };

    for (const auto& row : effectTypeTable)
    {
        RawParameters plain;
        setUp (plain, row.type);
        const auto played = renderSlotOne (plain);
        for (const auto& control : controls)
        {
            RawParameters moved;
            setUp (moved, row.type);
            moved.set ("delay1_" + juce::String (control.field), control.other);
            const bool shown = control.slotField == -1   ? row.readsPingPong
                               : control.slotField == -2 ? row.readsSync
                                                         : row.fields[control.slotField].caption != nullptr;
            EXPECT_EQ (renderSlotOne (moved) != played, shown) << row.caption << " " << control.field;
        }
    }
}

// ---- Change detection through the processor ---------------------------------------------------------------

const Voice* soundingVoice (const ProcessorRig& rig)
{
    for (const auto& v : EngineProbe::engine (rig.processor).voices)
        if (v.active)
            return &v;
    return nullptr;
}

// The block road asks for at most one table build per change: once one is pending, a quiet block asks again
// only if something new happened. Drops the pending request so the next check starts clean.
bool takeRebuildRequest (ProcessorRig& rig)
{
    const bool pending = rig.processor.isUpdatePending();
    rig.processor.cancelPendingUpdate();
    return pending;
}

TEST (ChangeDetection, TheFirstBlockAfterPrepareRequestsNothing)
{
    ProcessorRig rig (48000.0, 256);
    rig.set ("osc1_carrierWave", 1.0f); // before prepare: the in-place build covers it
    rig.prepare (48000.0, 256);
    rig.block ({});
    EXPECT_FALSE (rig.processor.isUpdatePending());
    rig.block (ProcessorRig::noteOn (60));
    rig.blocks (3);
    EXPECT_FALSE (rig.processor.isUpdatePending());
    EXPECT_EQ (EngineProbe::engine (rig.processor).wavetables.readyBankIndex.load(), -1);
}

TEST (ChangeDetection, ALevelChangeReachesTheSoundingVoiceWithoutATableBuild)
{
    ProcessorRig rig (48000.0, 256);
    // Linear filters, so the output level follows the oscillator level.
    rig.set ("filter1_mode", 0.0f);
    rig.set ("filter2_mode", 0.0f);
    rig.block (ProcessorRig::noteOn (57));
    rig.seconds (0.3);
    const auto* voice = soundingVoice (rig);
    ASSERT_NE (voice, nullptr);
    EXPECT_FLOAT_EQ (voice->oscLevel[0], 0.8f);
    const size_t before = rig.left.size();
    const double loud = rms (rig.left, before - 4800, before);

    rig.set ("osc1_level", 0.2f);
    rig.block ({});
    EXPECT_FALSE (takeRebuildRequest (rig));
    EXPECT_FLOAT_EQ (voice->oscLevel[0], 0.2f);
    EXPECT_TRUE (voice->active);
    rig.seconds (0.2);
    const double quiet = rms (rig.left, rig.left.size() - 4800, rig.left.size());
    EXPECT_NEAR (quiet / loud, 0.25, 0.02) << loud << " -> " << quiet;

    // Tuning, unison and balance reach the voice the same way.
    const struct
    {
        const char* id;
        float value;
    } others[] = { { "osc1_fineCents", 30.0f }, { "osc1_octave", 1.0f }, { "osc1_filterBalance", 0.2f },
                   { "osc1_spread", 0.3f }, { "osc1_retrigger", 0.0f }, { "osc2_enabled", 1.0f }, { "osc1_noiseMode", 1.0f } };
    for (const auto& o : others)
    {
        rig.set (o.id, o.value);
        rig.block ({});
        EXPECT_FALSE (takeRebuildRequest (rig)) << o.id;
    }
    EXPECT_EQ (voice->unisonCount[0], 3);
    EXPECT_FLOAT_EQ (voice->filterBalance[0], 0.2f);
    EXPECT_TRUE (voice->oscEnabled[1]);
    EXPECT_TRUE (voice->unison[0][0].noise);
    EXPECT_TRUE (voice->active);
}

TEST (ChangeDetection, ATableShapingChangeRequestsOneBuild)
{
    const struct
    {
        const char* id;
        float value;
    } changes[] = { { "osc1_carrierWave", 2.0f }, { "osc1_modulatorWave", 1.0f }, { "osc1_carrierSlope", 0.5f },
                    { "osc1_modulatorSlope", -0.5f }, { "osc1_modulatorOctaves", 1.0f }, { "osc1_fmAmount", 0.5f },
                    { "osc3_spectralMorph", 0.5f } }; // a silent oscillator's table counts as well
    for (const auto& change : changes)
    {
        SCOPED_TRACE (change.id);
        ProcessorRig rig (48000.0, 256);
        rig.block (ProcessorRig::noteOn (60));
        rig.block ({});
        ASSERT_FALSE (takeRebuildRequest (rig));

        rig.set (change.id, change.value);
        rig.block ({});
        EXPECT_TRUE (takeRebuildRequest (rig));
        rig.blocks (2); // nothing moved since: no further request
        EXPECT_FALSE (takeRebuildRequest (rig));
    }
}

TEST (ChangeDetection, AnOnlyAmpReleaseChangeLeavesEnvelopesAndFiltersAlone)
{
    ProcessorRig rig (48000.0, 256);
    rig.block (ProcessorRig::noteOn (60));
    rig.block ({});
    auto& voice = EngineProbe::engine (rig.processor).voices[0];
    ASSERT_TRUE (voice.active);

    // Marks in the voice that only a reconfiguration would overwrite.
    voice.filterSettings[0].cutoff = 123.0f;
    voice.envelopeVelocitySensitivity[2] = 0.625f;
    rig.set ("amp_release", 1.5f);
    rig.block ({});
    EXPECT_EQ (voice.filterSettings[0].cutoff, 123.0f);
    EXPECT_EQ (voice.envelopeVelocitySensitivity[2], 0.625f);
    EXPECT_EQ (EngineProbe::engine (rig.processor).lastAmp.release, 1.5f);
}

TEST (ChangeDetection, AVelocitySensitivityChangeRescalesAHeldNoteInPlace)
{
    ProcessorRig rig (48000.0, 256);
    rig.set ("filter1_mode", 0.0f);
    rig.set ("filter2_mode", 0.0f);
    rig.block (ProcessorRig::noteOn (57, 0, 64));
    rig.seconds (0.5);
    const auto& voice = EngineProbe::engine (rig.processor).voices[0];
    ASSERT_EQ (voice.ampEnvelope.state, ampSustain);
    const float v = voice.velocity;
    EXPECT_NEAR (voice.ampEnvelope.sustainTarget, v * 0.72f, 1.0e-6f); // full sensitivity: gain = velocity
    const double before = rms (rig.left, rig.left.size() - 4800, rig.left.size());

    rig.set ("amp_velocitySensitivity", 0.5f);
    rig.block ({});
    const float g = 1.0f + (v - 1.0f) * 0.5f;
    EXPECT_NEAR (voice.ampEnvelope.velocityGain, g, 1.0e-6f);
    EXPECT_NEAR (voice.ampEnvelope.sustainTarget, g * 0.72f, 1.0e-6f);
    EXPECT_EQ (voice.ampEnvelope.state, ampSustain); // not restarted

    rig.seconds (0.3);
    const double after = rms (rig.left, rig.left.size() - 4800, rig.left.size());
    EXPECT_NEAR (after / before, g / v, 0.02 * g / v);
}

TEST (ChangeDetection, AReapplyRequestPushesEverythingAgainOnTheNextBlock)
{
    ProcessorRig rig (48000.0, 256);
    rig.set ("lfo2_sync", 1.0f);
    rig.set ("lfo2_division", 4.0f);
    rig.block (ProcessorRig::noteOn (60));
    rig.block ({});
    ASSERT_FALSE (takeRebuildRequest (rig));
    auto& e = EngineProbe::engine (rig.processor);
    auto& voice = e.voices[0];
    ASSERT_TRUE (voice.active);
    const float cutoff = voice.filterSettings[0].cutoff;
    const float sensitivity = voice.envelopeVelocitySensitivity[2];

    // Settings in the voice and the global LFOs that have drifted from the parameters; a block with nothing
    // changed leaves them as they are...
    voice.oscLevel[0] = 0.0f;
    voice.filterSettings[0].cutoff = 123.0f;
    voice.envelopeVelocitySensitivity[2] = 0.625f;
    e.globalLfos.rates[1].store (99.0f);
    rig.block ({});
    EXPECT_FALSE (takeRebuildRequest (rig));
    EXPECT_EQ (voice.oscLevel[0], 0.0f);
    EXPECT_EQ (voice.filterSettings[0].cutoff, 123.0f);

    // ...while after a reapply request the next block pushes everything and asks for a table build.
    rig.processor.requestSettingsReapply();
    rig.block ({});
    EXPECT_TRUE (takeRebuildRequest (rig));
    EXPECT_FLOAT_EQ (voice.oscLevel[0], 0.8f);
    EXPECT_EQ (voice.filterSettings[0].cutoff, cutoff);
    EXPECT_EQ (voice.envelopeVelocitySensitivity[2], sensitivity);
    EXPECT_FLOAT_EQ (e.globalLfos.rates[1].load(), 2.0f);

    rig.block ({}); // once only
    EXPECT_FALSE (takeRebuildRequest (rig));
}
// A host can hand a parameter a NaN (a normalised NaN passes the parameter's range unchanged). It reads as 0,
// like a NaN choice or switch already does: the note stays finite, and a table field that holds it does not
// ask for a build every block (a NaN never equals itself, so each new bank would be stale on arrival).
TEST (ChangeDetection, AParameterHeldAtNaNReadsAsZero)
{
    for (const char* id : { "osc1_level", "osc1_fineCents", "amp_sustain", "osc1_carrierSlope", "osc1_fmAmount",
                            "filter1_cutoff", "env1_stage2_level", "pitchBendRange", "voiceGlide" })
    {
        SCOPED_TRACE (id);
        ProcessorRig rig (48000.0, 256);
        rig.block (ProcessorRig::noteOn (60));
        rig.blocks (2);
        auto* parameter = rig.processor.parameters.getParameter (id);
        parameter->setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());
        ASSERT_TRUE (std::isnan (rig.processor.parameters.getRawParameterValue (id)->load()));

        int requests = 0;
        for (int i = 0; i < 10; ++i)
        {
            rig.block ({});
            requests += takeRebuildRequest (rig) ? 1 : 0;
        }
        EXPECT_LE (requests, 1);
        EXPECT_TRUE (allFinite (rig.left));
        EXPECT_TRUE (allFinite (rig.right));
    }

    RawParameters raw;
    raw.set ("osc1_level", nan);
    raw.set ("filter1_cutoff", nan);
    OscillatorSettings o[4];
    readOscillatorSettings (raw.pointers, o);
    FilterSettings f[2];
    readFilterSettings (raw.pointers, f);
    EXPECT_EQ (o[0].level, 0.0f);
    EXPECT_EQ (f[0].cutoff, 0.0f);
}
// The cached reader converts only the cells whose raw values moved; block after block it must give what
// the full conversion gives, through edits, NaN and values a range would never let through.
TEST (SettingsSnapshots, TheCachedTrackerReaderMatchesTheFullOne)
{
    RawParameters raw;
    TrackerCellCache cache;
    const float notANumber = std::numeric_limits<float>::quiet_NaN();
    struct Edit
    {
        const char* id;
        float value;
    };
    const Edit edits[] = { { "tracker_s1_c1_state", 1.0f },   { "tracker_s1_c1_index", 3.7f },  { "tracker_s5_c3_octave", -2.0f },
                           { "tracker_s16_c4_arp", 65535.0f }, { "tracker_s16_c4_arp", notANumber },    { "tracker_s2_c2_velocity", 1.0e12f },
                           { "tracker_s2_c2_velocity", -0.0f }, { "tracker_s1_c1_index", 3.2f }, { "tracker_s1_c1_state", 0.0f } };
    for (int block = 0; block <= (int) std::size (edits); ++block)
    {
        if (block > 0)
            raw.set (edits[block - 1].id, edits[block - 1].value);
        TrackerSettings cached, full;
        readTrackerSettings (raw.pointers, cached, cache);
        readTrackerSettings (raw.pointers, full);
        for (int step = 0; step < trackerStepCount; ++step)
            for (int lane = 0; lane < trackerLaneCount; ++lane)
                ASSERT_TRUE (cached.cells[step][lane] == full.cells[step][lane]) << "block " << block << " step " << step << " lane " << lane;
        EXPECT_TRUE (cached == full) << "block " << block;
    }
}
} // namespace
} // namespace kest::test
