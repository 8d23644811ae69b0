/*
 * Checks the voice functions on voice 0 of a VoiceRig: the per-note random draw, resetting with
 * prepareVoice, fresh and stolen starts, glides, retunes and releases. Each test starts a note and
 * often renders some samples, so the voice's phase, envelopes and filters move off their start
 * values. It then calls one voice function and reads the voice's fields directly. Every test that
 * renders holds a FlushDenormals for its whole body.
 */
#include "dsp/voice/voice.h"

#include "tests/dsp/voice/voice_rig.h"
#include "tests/support/flush_denormals.h"

#include <gtest/gtest.h>


using namespace kest;
using kest::test::VoiceRig;

namespace
{
using kest::test::FlushDenormals;
} // namespace

TEST (Voice, NoteRandomHashAndKeepCurrent)
{
    // Pins the exact outputs for two counters that are 0x9E3779B9 apart, so any change to the hash
    // moves at least one of them.
    EXPECT_NEAR (noteRandomFromCounter (1831565813u), -0.8042345f, 1e-6f);
    EXPECT_NEAR (noteRandomFromCounter (1831565813u + 0x9E3779B9u), -0.8506624f, 1e-6f);

    auto voice = std::make_unique<Voice>();
    // With keepCurrent false the new draw goes into both noteRandom and freshNoteRandom, and it
    // lies in [-1, 1).
    drawNoteRandom (*voice, false);
    const float first = voice->noteRandom;
    EXPECT_EQ (voice->freshNoteRandom, first);
    EXPECT_GE (first, -1.0f);
    EXPECT_LT (first, 1.0f);
    // With keepCurrent true only freshNoteRandom takes the new draw and noteRandom keeps the
    // earlier one; the inequality also shows that the second draw moved on from the first.
    drawNoteRandom (*voice, true);
    EXPECT_EQ (voice->noteRandom, first);
    EXPECT_NE (voice->freshNoteRandom, first);
}

TEST (Voice, PreparationLeavesTheVoiceSilentAndFree)
{
    FlushDenormals ftz;
    VoiceRig rig;
    // The voice is started and rendered first, so the reset below acts on a voice that is
    // sounding.
    rig.start (0, 60);
    rig.renderLeft (256);
    ASSERT_TRUE (rig.voices[0].active);
    // prepareVoice frees the voice and recomputes its rate-dependent coefficients; the two
    // expected coefficients hold only for the 44100 Hz passed here.
    prepareVoice (rig.voices[0], 44100.0);
    EXPECT_FALSE (rig.voices[0].active);
    EXPECT_FALSE (rig.voices[0].released);
    EXPECT_EQ (rig.voices[0].ampEnvelope.state, ampIdle);
    EXPECT_NEAR (rig.voices[0].dcCoefficient, 0.999003166f, 1e-7f);
    EXPECT_NEAR (rig.voices[0].cutoffSmoothing, 0.0056529f, 1e-6f);

    // The next note on that voice is a fresh start: attack from 0 at the attack coefficient.
    rig.start (0, 60);
    // Level 0 and the plain attack coefficient set this start apart from the stolen-voice start in
    // RestartKeepsLevelsAndFiltersFreshStartClearsThem.
    EXPECT_EQ (rig.voices[0].ampEnvelope.level, 0.0f);
    EXPECT_EQ (rig.voices[0].ampEnvelope.attackCoefficientInUse, rig.voices[0].ampEnvelope.attackCoefficient);
}

TEST (Voice, RetriggerModesResetThePhase)
{
    FlushDenormals ftz;
    // retrigger mode x {new note, legato glide, non-legato glide, arpeggio retune} -> phase reset?
    const bool expected[3][4] { { false, false, false, false }, { true, true, true, false }, { true, false, true, false } };
    // Rows are retrigger modes 0 to 2. Mode 0 never resets the phase. Mode 1 resets on everything
    // but an arpeggio retune. Mode 2 resets on a new note and on a non-legato glide only. No mode
    // resets on a retune.
    for (int mode = 0; mode < 3; ++mode)
        for (int action = 0; action < 4; ++action)
        {
            // A new rig for each pair, so no phase or mode carries over from the pair before.
            VoiceRig rig;
            rig.oscillators[0].retrigger = mode;
            rig.start (0, 60);
            // 101 rendered samples move the first unison phase off zero, so a reset to zero can be
            // seen.
            rig.renderLeft (101);
            ASSERT_NE (rig.voices[0].unison[0][0].phase, 0.0f);
            // Action 0 starts a new note on the same voice and action 3 retunes. Actions 1 and 2
            // glide, with legato true for 1 and false for 2.
            if (action == 0)
                rig.start (0, 62);
            else if (action == 3)
                updateVoicePitch (rig.voices[0], 62, rig.oscillators, 0.0f);
            else
                glideToNote (rig.voices[0], 62, 1.0f, rig.oscillators, rig.filters, 0.0f, action == 1);
            EXPECT_EQ (rig.voices[0].unison[0][0].phase == 0.0f, expected[mode][action]) << "mode " << mode << " action " << action;
        }
}

TEST (Voice, RestartKeepsLevelsAndFiltersFreshStartClearsThem)
{
    FlushDenormals ftz;
    VoiceRig rig;
    // A short attack lets 3000 samples lift the amp level above 0.5, so the level that is kept can
    // be told from a reset.
    rig.amp.attack = 0.0005f;
    rig.start (0, 60);
    rig.renderLeft (3000);
    Voice& v = rig.voices[0];
    const float ampLevel = v.ampEnvelope.level;
    const float envelopeLevel = v.envelopes[0].level;
    const float filterState = v.filters[0].stageA.low;
    ASSERT_GT (ampLevel, 0.5f);
    ASSERT_NE (filterState, 0.0f);

    // Starting over a sounding voice continues from its current amp level, envelope level and
    // filter state. The attack runs at the smaller of the attack and fade coefficients.
    rig.start (0, 64); // stolen while sounding
    EXPECT_EQ (v.ampEnvelope.level, ampLevel);
    EXPECT_EQ (v.envelopes[0].startLevel, envelopeLevel);
    EXPECT_EQ (v.filters[0].stageA.low, filterState);
    EXPECT_EQ (v.ampEnvelope.attackCoefficientInUse, std::min (v.ampEnvelope.attackCoefficient, v.ampEnvelope.fadeCoefficient));
    EXPECT_EQ (v.ampEnvelope.state, ampAttack);

    // After prepareVoice the same start counts as fresh, and amp, envelope and filter state all
    // begin at 0.
    prepareVoice (v, rig.sampleRate);
    rig.start (0, 64);
    EXPECT_EQ (v.ampEnvelope.level, 0.0f);
    EXPECT_EQ (v.envelopes[0].level, 0.0f);
    EXPECT_EQ (v.filters[0].stageA.low, 0.0f);
}

TEST (Voice, StartScalesByVelocityAndSkipsAZeroAttack)
{
    VoiceRig rig;
    rig.amp.velocitySensitivity = 1.0f;
    rig.envelopes[0].time[0] = 0.0f;
    rig.envelopes[0].level[0] = 0.6f;
    rig.envelopes[1].velocitySensitivity = -1.0f;
    rig.envelopes[2].velocitySensitivity = 2.0f;
    // Velocity 0 with amp sensitivity 1 gives an attack target of 0. Envelope 0's zero-length
    // first stage is skipped, leaving it at stage 1 with that stage's level 0.6. At this velocity
    // a sensitivity of -1 gives a scale of 2 and a sensitivity of 2 gives 0.
    rig.start (0, 60, 0.0f);
    const Voice& v = rig.voices[0];
    EXPECT_EQ (v.ampEnvelope.attackTarget, 0.0f);
    EXPECT_EQ (v.envelopes[0].stage, 1);
    EXPECT_EQ (v.envelopes[0].level, 0.6f);
    EXPECT_EQ (v.envelopes[1].velocityScale, 2.0f);
    EXPECT_EQ (v.envelopes[2].velocityScale, 0.0f);
}

TEST (Voice, GlideThresholdsAndReleaseRules)
{
    FlushDenormals ftz;
    VoiceRig rig;
    rig.start (0, 60);
    Voice& v = rig.voices[0];
    // A glide time of 1e-4 is too short to glide, so the increment jumps straight to note 67's
    // frequency at the rig's 48000 Hz.
    glideToNote (v, 67, 1.0f, rig.oscillators, rig.filters, 1e-4f, true);
    EXPECT_FALSE (v.unison[0][0].gliding);
    EXPECT_NEAR (v.unison[0][0].increment, noteFrequency (67) / 48000.0, 1e-9);
    glideToNote (v, 67, 1.0f, rig.oscillators, rig.filters, 0.3f, true);
    EXPECT_FALSE (v.unison[0][0].gliding); // same increment: nothing to glide
    // A move from 67 down to 55 with a 0.3 glide time does start a glide.
    glideToNote (v, 55, 1.0f, rig.oscillators, rig.filters, 0.3f, true);
    EXPECT_TRUE (v.unison[0][0].gliding);

    rig.renderLeft (1000);
    // Release moves envelope 0 to the stage after loopEnd and the amp envelope to ampRelease.
    releaseNote (v);
    EXPECT_TRUE (v.released);
    EXPECT_EQ (v.envelopes[0].stage, rig.envelopes[0].loopEnd + 1);
    EXPECT_EQ (v.ampEnvelope.state, ampRelease);
    const auto before = v.envelopes[0].samplesLeft;
    rig.renderLeft (16, 16);
    // samplesLeft dropped only by the 16 rendered samples, so the second call did not restart the
    // release stage.
    releaseNote (v); // a second release changes nothing
    EXPECT_EQ (v.envelopes[0].samplesLeft, before - 16);

    // An arpeggio's retune moves the fading note to another key and leaves its release running.
    const float ampLevel = v.ampEnvelope.level;
    // The retune changes the note and increment at once (glide time 0) and leaves every release
    // field as it was.
    updateVoicePitch (v, 72, rig.oscillators, 0.0f);
    EXPECT_TRUE (v.released);
    EXPECT_EQ (v.envelopes[0].stage, rig.envelopes[0].loopEnd + 1);
    EXPECT_EQ (v.envelopes[0].samplesLeft, before - 16);
    EXPECT_EQ (v.ampEnvelope.state, ampRelease);
    EXPECT_EQ (v.ampEnvelope.level, ampLevel);
    EXPECT_EQ (v.note, 72);
    EXPECT_NEAR (v.unison[0][0].increment, noteFrequency (72) / 48000.0, 1e-9);
}
