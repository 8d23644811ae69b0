#include "dsp/voice/voice_render.h"
#include "dsp/voice/test_probes.h"
#include "dsp/fast_math.h"

#include "tests/dsp/voice/voice_rig.h"
#include "tests/support/flush_denormals.h"
#include "tests/support/signal_measure.h"
#include "tests/support/alloc_counter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

using namespace kest;
using kest::test::VoiceRig;

namespace
{
using kest::test::FlushDenormals;

bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
}

size_t firstDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        if (std::memcmp (&a[i], &b[i], sizeof (float)) != 0)
            return i;
    return a.size() == b.size() ? (size_t) -1 : std::min (a.size(), b.size());
}

// A busy patch: three oscillators with unison, cross-FM, an LFO on the cutoff, the filter envelope, an
// envelope on an oscillator level and a velocity-driven pan.
void busyPatch (VoiceRig& rig, int mode, float drive)
{
    for (int i = 0; i < 3; ++i)
    {
        rig.oscillators[i].enabled = true;
        rig.oscillators[i].level = 0.6f;
        rig.oscillators[i].spread = i == 1 ? 0.3f : 0.0f;
        rig.oscillators[i].octave = i - 1;
        rig.oscillators[i].filterBalance = 0.3f * (float) i;
    }
    rig.oscillators[3].enabled = true;
    rig.oscillators[3].noise = true;
    rig.oscillators[3].carrierSlope = -0.5f;
    rig.oscillators[3].level = 0.2f;
    rig.fm[0] = 0.4f;
    rig.filters[0].mode = mode;
    rig.filters[0].cutoff = 2500.0f;
    rig.filters[0].resonance = 2.0f;
    rig.filters[0].drive = drive;
    rig.filters[0].env1Amount = 0.3f;
    rig.filters[1].mode = mode;
    rig.filters[1].cutoff = 900.0f;
    rig.filters[1].drive = drive;
    rig.filters[1].pan = -0.4f;
    rig.lfos[0].freeRun = false;
    rig.lfos[0].rate = 5.0f;
    rig.lfos[1].freeRun = false;
    rig.lfos[1].waveform = lfoRandom;
    rig.lfos[1].rate = 3.0f;
    rig.slots[0] = { true, modSourceLfo1, modDestCutoff1, 0.3f };
    rig.slots[1] = { true, modSourceEnv1 + 2, modDestLevel1 + 1, 0.7f };
    rig.slots[2] = { true, modSourceVelocity, modDestPan1, 0.5f };
    rig.slots[3] = { true, modSourceLfo1 + 1, modDestPitch1 + 2, 0.05f };
    rig.slots[4] = { true, modSourceOsc1, modDestCutoff1 + 1, 0.1f };
}

void setStaticFm (VoiceRig& rig)
{
    for (auto& v : rig.voices)
        applyCrossFm (v, rig.fm);
}

// A four-note chord, one note per lane, velocities rising from lane to lane, with the rig's cross-FM applied.
void startChord (VoiceRig& rig, const int (&notes)[4], float velocity, float velocityStep)
{
    for (int lane = 0; lane < 4; ++lane)
        rig.start (lane, notes[lane], velocity + velocityStep * (float) lane);
    setStaticFm (rig);
}

// The same chord with lane l's note started `starts[l]` samples into the render (as playing leaves them, each lane's
// 16-sample ticks on samples of their own), `afterStart (lane)` called as each note starts.
template <class AfterStart>
void startChordOnSamples (VoiceRig& rig, const int (&notes)[4], float velocity, float velocityStep, const int (&starts)[4],
                          AfterStart&& afterStart)
{
    std::vector<float> left (1), right (1);
    for (int lane = 0, done = 0; lane < 4; ++lane)
    {
        for (; done < starts[lane]; ++done)
            renderVoices (rig.group, *rig.bank, left.data(), right.data(), 1, rig.options);
        rig.start (lane, notes[lane], velocity + velocityStep * (float) lane);
        applyCrossFm (rig.voices[(size_t) lane], rig.fm);
        afterStart (lane);
    }
}

// The first render of a comparison becomes the reference; every later one must equal it to the bit.
::testing::AssertionResult matchesFirst (std::vector<float>& reference, const std::vector<float>& rendered)
{
    if (reference.empty())
    {
        reference = rendered;
        return ::testing::AssertionSuccess();
    }
    if (sameBits (reference, rendered))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "differs from sample " << firstDifference (reference, rendered);
}
// Four oscillators of three waves, the fourth an octave up, at level 0.5 (a level read wrongly is heard), each
// sent a step further towards filter 2, with the rig's wavetables built for them.
void useFourOscillators (VoiceRig& rig, float spread, float balanceStep, const bool running[4] = nullptr)
{
    for (int i = 0; i < 4; ++i)
    {
        auto& o = rig.oscillators[i];
        o.enabled = running == nullptr || running[i];
        o.level = 0.5f;
        o.spread = spread;
        o.octave = i == 3 ? 1 : 0;
        o.carrierWave = i == 0 ? waveSaw : (i == 1 ? waveSquare : waveSine2);
        o.filterBalance = balanceStep * (float) i;
        buildWavetable (rig.bank->wavetables[(size_t) i], o, rig.sampleRate);
    }
}
} // namespace

TEST (VoiceRender, NoteA4SoundsAt440Hz)
{
    FlushDenormals ftz;
    for (double fs : { 44100.0, 48000.0, 96000.0 })
    {
        VoiceRig rig (fs);
        rig.start (0, 69);
        const auto left = rig.renderLeft ((int) fs + 4800);
        const double f = kest::test::zeroCrossingFrequency (left, 4800, left.size(), fs);
        EXPECT_LT (std::fabs (kest::test::centsBetween (f, 440.0)), 0.1) << "fs " << fs << " measured " << f;
    }
}

TEST (VoiceRender, UnisonSpreadDetunesBySpreadTimes18Cents)
{
    struct Case
    {
        float spread;
        int count;
    };
    for (const Case c : { Case { 0.0f, 1 }, Case { 5e-6f, 1 }, Case { 0.5f, 3 }, Case { 1.0f, 3 } })
    {
        VoiceRig rig;
        rig.oscillators[0].spread = c.spread;
        rig.start (0, 60);
        const Voice& v = rig.voices[0];
        ASSERT_EQ (v.unisonCount[0], c.count) << c.spread;
        EXPECT_FLOAT_EQ (v.unisonGain[0], 1.0f / (float) c.count);
        const double centre = noteFrequency (60) / 48000.0;
        if (c.count == 1)
        {
            EXPECT_NEAR (v.unison[0][0].increment / centre, 1.0, 1e-6);
            continue;
        }
        const double cents = c.spread * 18.0;
        EXPECT_NEAR (v.unison[0][0].increment / centre, std::exp2 (-cents / 1200.0), 1e-6);
        EXPECT_NEAR (v.unison[0][1].increment / centre, 1.0, 1e-6);
        EXPECT_NEAR (v.unison[0][2].increment / centre, std::exp2 (cents / 1200.0), 1e-6);
    }
}

TEST (VoiceRender, LongGlideFinishesAtTheTargetPitch)
{
    FlushDenormals ftz;
    const double fs = 96000.0;
    VoiceRig rig (fs);
    rig.amp.release = 0.01f;
    rig.start (0, 60);
    rig.renderLeft (960);
    glideToNote (rig.voices[0], 72, 1.0f, rig.oscillators, rig.filters, 0.5f, true);
    ASSERT_TRUE (rig.voices[0].unison[0][0].gliding);
    rig.renderLeft ((int) (fs * 10.0), 512);
    const auto& u = rig.voices[0].unison[0][0];
    EXPECT_FALSE (u.gliding);
    EXPECT_EQ (u.increment, u.targetIncrement);
    const auto left = rig.renderLeft ((int) fs);
    EXPECT_LT (std::fabs (kest::test::centsBetween (kest::test::zeroCrossingFrequency (left, 0, left.size(), fs), noteFrequency (72))), 0.1);
}

TEST (VoiceRender, OscillatorSettingsChangeKeepsAGlideGoing)
{
    VoiceRig rig;
    rig.start (0, 48);
    rig.renderLeft (100);
    glideToNote (rig.voices[0], 60, 1.0f, rig.oscillators, rig.filters, 0.2f, true);
    rig.renderLeft (100);
    const float before = rig.voices[0].unison[0][0].increment;
    rig.oscillators[0].level = 0.5f;
    rig.oscillators[0].fineCents = 10.0f;
    setupOscillators (rig.voices[0], rig.oscillators, *rig.bank, false);
    const auto& u = rig.voices[0].unison[0][0];
    EXPECT_TRUE (u.gliding);
    EXPECT_EQ (u.increment, before);
    EXPECT_NEAR (u.targetIncrement, noteFrequency (60) * std::exp2 (10.0 / 1200.0) / 48000.0, 1e-9);
}

TEST (VoiceRender, SameSampleLegatoUndoesTheRelease)
{
    FlushDenormals ftz;
    VoiceRig rig;
    rig.start (0, 60);
    rig.renderLeft (4800);
    Voice& v = rig.voices[0];
    const int stageBefore = v.envelopes[0].stage;
    releaseNote (v);
    glideToNote (v, 64, 1.0f, rig.oscillators, rig.filters, 0.05f, true);
    EXPECT_FALSE (v.released);
    EXPECT_NE (v.ampEnvelope.state, ampRelease);
    EXPECT_EQ (v.envelopes[0].stage, stageBefore);
    const auto left = rig.renderLeft (48000);
    EXPECT_TRUE (v.active);
    float peak = 0.0f;
    for (size_t i = 40000; i < left.size(); ++i)
        peak = std::max (peak, std::fabs (left[i]));
    EXPECT_GT (peak, 0.3f);
}

TEST (VoiceRender, ReleaseEndsInExactZerosAndFreesTheVoice)
{
    FlushDenormals ftz;
    VoiceRig rig;
    rig.amp.release = 0.05f;
    rig.start (2, 57);
    rig.renderLeft (2400);
    releaseNote (rig.voices[2]);
    releaseNote (rig.voices[2]); // a second release changes nothing
    std::vector<float> left (48000, 0.0f), right (48000, 0.0f);
    int idleAt = -1;
    for (int n = 0; n < 48000; ++n)
    {
        renderVoices (rig.group, *rig.bank, left.data() + n, right.data() + n, 1);
        if (idleAt < 0 && ! rig.voices[2].active)
            idleAt = n;
    }
    ASSERT_GT (idleAt, 0);
    EXPECT_NE (left[(size_t) idleAt - 1], 0.0f);
    for (size_t n = (size_t) idleAt; n < left.size(); ++n)
        ASSERT_EQ (left[n], 0.0f) << n;

    // With no active voice the group leaves the buffers alone.
    std::vector<float> l (64, 0.25f), r (64, -0.25f);
    renderVoices (rig.group, *rig.bank, l.data(), r.data(), 64);
    for (int n = 0; n < 64; ++n)
        ASSERT_TRUE (l[(size_t) n] == 0.25f && r[(size_t) n] == -0.25f);
    releaseNote (rig.voices[2]); // releasing an inactive voice does nothing
    EXPECT_FALSE (rig.voices[2].active);
    EXPECT_EQ (rig.voices[2].ampEnvelope.state, ampIdle);
}

// The same scripted note in lane 0 alone, lane 3 alone and lane 1 beside other notes (one of which dies
// half way) sounds the same.
TEST (VoiceRender, LanePositionInvariance)
{
    FlushDenormals ftz;
    struct Case
    {
        int mode;
        float drive;
        float tolerance; // 0: bit-exact
    };
    const Case cases[] { { filterSvfLp12, 0.0f, 0.0f }, { filterSvfBp24, 0.0f, 0.0f }, { filterDiodeLp24, 0.0f, 0.0f },
                         { filterWaspLp, 0.0f, 0.0f },  { filterSvfLp12, 6.0f, 0.0f }, { filterFormantMale, 0.0f, 0.0f },
                         { filterLushLp, 3.0f, 1e-4f } };
    const int samples = 6016;
    for (const Case& c : cases)
    {
        std::vector<float> outputs[3];
        const int lanesUsed[3] { 0, 3, 1 };
        for (int scenario = 0; scenario < 3; ++scenario)
        {
            VoiceRig rig;
            busyPatch (rig, c.mode, c.drive);
            const int lane = lanesUsed[scenario];
            if (scenario == 2)
            {
                rig.start (0, 48, 0.6f);
                rig.start (2, 67, 0.9f);
                rig.start (3, 71, 0.3f);
            }
            rig.start (lane, 62, 0.8f);
            setStaticFm (rig);
            std::vector<float> mine ((size_t) samples, 0.0f), l, r;
            rig.render (l, r, samples, 64, [&] (int done) {
                rig.options.laneLeft[lane] = mine.data() + done;
                if (scenario == 2 && done == 1024)
                    releaseNote (rig.voices[0]);
                if (done == 3008)
                    releaseNote (rig.voices[(size_t) lane]);
            });
            float peak = 0.0f;
            for (float x : mine)
                peak = std::max (peak, std::fabs (x));
            ASSERT_GT (peak, 0.01f) << "mode " << c.mode;
            outputs[scenario] = mine;
        }
        for (int s = 1; s < 3; ++s)
        {
            if (c.tolerance == 0.0f)
            {
                EXPECT_TRUE (sameBits (outputs[0], outputs[s]))
                    << "mode " << c.mode << " drive " << c.drive << " scenario " << s << " differs from sample "
                    << firstDifference (outputs[0], outputs[s]);
            }
            else
            {
                for (int n = 0; n < samples; ++n)
                    ASSERT_NEAR (outputs[0][(size_t) n], outputs[s][(size_t) n], c.tolerance) << "mode " << c.mode << " n " << n;
            }
        }
    }
}

// Lanes without a sounding voice hold stand-ins of a sounding one whose output is discarded: the group then
// renders as four sounding lanes. What is heard, and what the voices' records hold afterwards, must be what
// the lanes one by one give, through note ends inside a call and filters with their own state (comb, formant).
TEST (VoiceRender, StandInsForSilentLanesChangeNothingThatIsHeard)
{
    FlushDenormals ftz;
    struct Case
    {
        std::vector<int> lanes; // the lanes that sound
        int mode;
        double standInRate; // a stand-in prepared at another rate cannot stand in: the call goes one by one
    };
    const Case cases[] { { { 0 }, filterDiodeLp24, 48000.0 },        { { 3 }, filterSvfBp24, 48000.0 },
                         { { 1, 2 }, filterCombPositive, 48000.0 },  { { 0, 1, 3 }, filterFormantFemale, 48000.0 },
                         { { 2 }, filterCombNegative, 96000.0 },      { { 0, 2 }, filterWaspLp, 96000.0 } };
    const int samples = 9000;
    for (const Case& c : cases)
    {
        std::vector<float> reference[2];
        std::vector<float> records;
        for (bool standIns : { false, true })
        {
            VoiceRig rig;
            busyPatch (rig, c.mode, 2.0f);
            rig.amp.release = 0.01f;
            rig.envelopes[0].curve[1] = 0.7f;
            for (auto& v : rig.standIns)
                prepareVoice (v, c.standInRate);
            if (! standIns)
                rig.options.standIns = nullptr;
            for (size_t k = 0; k < c.lanes.size(); ++k)
                rig.start (c.lanes[k], 45 + 7 * (int) k, 0.5f + 0.1f * (float) k);
            setStaticFm (rig);
            std::vector<float> l, r;
            rig.render (l, r, samples, 128, [&] (int done) {
                // the first note ends inside a later call while the others sound on
                if (done == 2048)
                    releaseNote (rig.voices[(size_t) c.lanes[0]]);
            });
            EXPECT_FALSE (rig.voices[(size_t) c.lanes[0]].active) << "the released note ended";
            std::vector<float> state;
            for (const Voice& v : rig.voices)
            {
                state.insert (state.end(), std::begin (v.filterOutput), std::end (v.filterOutput));
                state.insert (state.end(), std::begin (v.oscillatorOutput), std::end (v.oscillatorOutput));
                state.push_back (v.active ? 1.0f : 0.0f);
                state.push_back (v.ampEnvelope.level);
            }
            if (! standIns)
            {
                reference[0] = l;
                reference[1] = r;
                records = state;
                continue;
            }
            EXPECT_GT (*std::max_element (reference[0].begin(), reference[0].end()), 0.01f);
            EXPECT_TRUE (sameBits (reference[0], l)) << "mode " << c.mode << " left differs from sample " << firstDifference (reference[0], l);
            EXPECT_TRUE (sameBits (reference[1], r)) << "mode " << c.mode << " right differs from sample " << firstDifference (reference[1], r);
            EXPECT_TRUE (sameBits (records, state)) << "mode " << c.mode << " voice records differ";
        }
    }
}

// The processor packs the sounding voices into as few groups as they fill, in voice order. Each voice renders
// the same in any lane and the groups add their lanes into the mix one after another, so the mix must keep
// every bit of what the eight voices give in their own groups.
TEST (VoiceRender, PackingSoundingVoicesIntoFewerGroupsKeepsEveryBitOfTheMix)
{
    FlushDenormals ftz;
    const int sounding[] { 1, 2, 5 };
    std::vector<float> mix[2][2];
    for (int packed = 0; packed < 2; ++packed)
    {
        VoiceRig rig;
        busyPatch (rig, filterDiodeLp24, 1.0f);
        rig.voices.resize (8);
        for (auto& v : rig.voices)
            prepareVoice (v, rig.sampleRate);
        for (int k = 0; k < 3; ++k)
            rig.start (sounding[k], 48 + 5 * k, 0.6f + 0.1f * (float) k);
        setStaticFm (rig);
        Voice* const v = rig.voices.data();
        Voice* const own[2][4] { { &v[0], &v[1], &v[2], &v[3] }, { &v[4], &v[5], &v[6], &v[7] } };
        Voice* const together[4] { &v[1], &v[2], &v[5], &v[0] };
        const int samples = 6144;
        std::vector<float> left ((size_t) samples, 0.0f), right ((size_t) samples, 0.0f);
        for (int done = 0; done < samples; done += 128)
        {
            if (done == 2048)
                releaseNote (v[2]); // ends inside a later call
            for (auto& voice : rig.voices)
                if (voice.active)
                    updateModulationRouting (voice, rig.slots);
            if (packed != 0)
                renderVoices (together, *rig.bank, left.data() + done, right.data() + done, 128, rig.options);
            else
                for (const auto& group : own)
                    renderVoices (group, *rig.bank, left.data() + done, right.data() + done, 128, rig.options);
        }
        mix[packed][0] = left;
        mix[packed][1] = right;
    }
    EXPECT_GT (*std::max_element (mix[0][0].begin(), mix[0][0].end()), 0.01f);
    for (int c = 0; c < 2; ++c)
        EXPECT_TRUE (sameBits (mix[0][c], mix[1][c])) << "channel " << c << " differs from sample " << firstDifference (mix[0][c], mix[1][c]);
}

// The processor renders its two groups as a pair, side by side, sample by sample. The mix, the per-lane copies
// and every voice record must keep every bit of what the groups give rendered one after the other: with both
// groups full, with stand-ins in either group, with notes (or a whole group) ending inside a call, and with
// calls too short for the vector state.
TEST (VoiceRender, PairOfGroupsRendersAsTheGroupsInTurn)
{
    FlushDenormals ftz;
    struct Case
    {
        std::vector<int> sounding; // of voices 0-7: 0-3 the first group, 4-7 the second
        std::vector<int> released; // at sample 1024, each ending inside a later call
        int block;
        int mode;
        bool sharedStandIns;
    };
    const Case cases[] {
        { { 0, 1, 2, 3, 4, 5, 6, 7 }, { 5 }, 128, filterDiodeLp24, true },
        { { 0, 1, 2, 3, 4, 5, 6, 7 }, { 4, 5, 6, 7 }, 96, filterSvfLp24, true },  // the second group stops first
        { { 0, 1, 2, 3, 4, 5, 6, 7 }, { 0, 1, 2, 3 }, 128, filterDiodeLp24, true }, // the first group stops first
        { { 0, 1, 2, 3, 6 }, { 2 }, 64, filterWaspLp, true },                   // stand-ins in the second group
        { { 1, 2, 5 }, {}, 64, filterDiodeLp24, true },                         // lanes to stand in for in both groups
        { { 1, 2, 5 }, {}, 64, filterCombPositive, false },                     // without stand-ins
        { { 0, 1, 2, 3, 4, 5, 6, 7 }, { 3 }, 3, filterDiodeLp24, true },        // calls too short for the vector state
        { { 0, 1, 2, 3, 4, 5, 6, 7 }, {}, 1, filterSvfBp24, true },
    };
    const int samples = 4096;
    for (const Case& c : cases)
    {
        std::vector<float> outputs[2][3];
        std::vector<float> records[2];
        for (int paired = 0; paired < 2; ++paired)
        {
            VoiceRig rig;
            busyPatch (rig, c.mode, 1.0f);
            rig.amp.release = 0.01f;
            rig.voices.resize (8);
            for (auto& v : rig.voices)
                prepareVoice (v, rig.sampleRate);
            for (size_t k = 0; k < c.sounding.size(); ++k)
                rig.start (c.sounding[k], 41 + 4 * (int) k, 0.4f + 0.07f * (float) k, false, 77u + (std::uint32_t) k);
            setStaticFm (rig);
            VoiceRenderOptions first = rig.options, second = rig.options;
            if (! c.sharedStandIns)
                first.standIns = second.standIns = nullptr;
            std::vector<float> left ((size_t) samples, 0.0f), right ((size_t) samples, 0.0f), lane ((size_t) samples, 0.0f);
            Voice* const v = rig.voices.data();
            Voice* const groups[2][4] { { &v[0], &v[1], &v[2], &v[3] }, { &v[4], &v[5], &v[6], &v[7] } };
            for (int done = 0; done < samples; done += c.block)
            {
                const int n = std::min (c.block, samples - done);
                if (done <= 1024 && 1024 < done + c.block)
                    for (int k : c.released)
                        releaseNote (v[k]);
                for (auto& voice : rig.voices)
                    if (voice.active)
                        updateModulationRouting (voice, rig.slots);
                first.laneLeft[1] = lane.data() + done;
                if (paired != 0)
                    renderVoicePair (groups[0], groups[1], *rig.bank, left.data() + done, right.data() + done, n, first, second);
                else
                {
                    renderVoices (groups[0], *rig.bank, left.data() + done, right.data() + done, n, first);
                    renderVoices (groups[1], *rig.bank, left.data() + done, right.data() + done, n, second);
                }
            }
            for (int k : c.released)
                EXPECT_FALSE (v[k].active) << "a released note ended";
            outputs[paired][0] = left;
            outputs[paired][1] = right;
            outputs[paired][2] = lane;
            for (const Voice& voice : rig.voices)
            {
                auto& state = records[paired];
                state.insert (state.end(), std::begin (voice.filterOutput), std::end (voice.filterOutput));
                state.insert (state.end(), std::begin (voice.oscillatorOutput), std::end (voice.oscillatorOutput));
                state.push_back (voice.active ? 1.0f : 0.0f);
                state.push_back (voice.ampEnvelope.level);
                state.push_back (voice.filters[0].ladder.s3);
            }
        }
        EXPECT_GT (*std::max_element (outputs[0][0].begin(), outputs[0][0].end()), 0.01f);
        for (int k = 0; k < 3; ++k)
            EXPECT_TRUE (sameBits (outputs[0][k], outputs[1][k]))
                << "block " << c.block << ", mode " << c.mode << ": output " << k << " differs from sample "
                << firstDifference (outputs[0][k], outputs[1][k]);
        EXPECT_TRUE (sameBits (records[0], records[1])) << "block " << c.block << ", mode " << c.mode << ": voice records differ";
    }
}

TEST (VoiceRender, BlockSizeDoesNotChangeTheOutput)
{
    FlushDenormals ftz;
    std::vector<float> reference;
    for (int block : { 512, 1, 3, 7, 64 })
    {
        VoiceRig rig;
        busyPatch (rig, filterDiodeLp24, 2.0f);
        rig.start (0, 50, 0.7f);
        rig.start (1, 57, 0.9f);
        setStaticFm (rig);
        const auto left = rig.renderLeft (4096, block);
        EXPECT_TRUE (matchesFirst (reference, left)) << "block " << block;
    }
}

TEST (VoiceRender, DirectReadAndSimdGiveTheGeneralLoopResult)
{
    FlushDenormals ftz;
    // Static notes (direct reads), then pitch bend so the general path and mip crossfades run.
    std::vector<float> ratio (8192, 1.0f);
    for (size_t n = 2048; n < ratio.size(); ++n)
        ratio[n] = (float) std::exp2 (2.0 * std::sin ((double) n * 0.002));

    std::vector<float> reference;
    for (int variant = 0; variant < 4; ++variant)
    {
        VoiceRig rig;
        rig.oscillators[1].enabled = true;
        rig.oscillators[1].level = 0.5f;
        rig.oscillators[1].spread = 0.4f;
        rig.options.directRead = (variant & 1) != 0;
        rig.options.simd = (variant & 2) != 0;
        rig.start (0, 40);
        rig.start (1, 76);
        rig.start (3, 95);
        rig.voices[1].pitchRatioInput = ratio.data();
        std::vector<float> left (ratio.size(), 0.0f), right (ratio.size(), 0.0f);
        for (size_t done = 0; done < ratio.size(); done += 256)
        {
            rig.voices[1].pitchRatioInput = ratio.data() + done;
            renderVoices (rig.group, *rig.bank, left.data() + done, right.data() + done, 256, rig.options);
        }
        EXPECT_TRUE (matchesFirst (reference, left)) << "variant " << variant;
    }
}

// With four sounding voices the SIMD path keeps sub-voice phases and group-ticked LFOs in vectors through a
// render call and hands them back to the records around glides, mip crossfades, LFO wraps and a voice that
// dies inside a block; the plain loops step the records throughout.
TEST (VoiceRender, GroupStateKeptInVectorsMatchesThePlainLoops)
{
    FlushDenormals ftz;
    std::vector<float> reference;
    for (bool simd : { false, true })
    {
        VoiceRig rig;
        busyPatch (rig, filterSvfLp12, 0.0f);
        rig.lfos[0].rate = 37.0f; // wraps every 1300 samples
        rig.lfos[2] = rig.lfos[0];
        rig.lfos[2].waveform = lfoSquare;
        rig.lfos[2].shape = 0.3f;
        rig.lfos[2].rate = 23.0f;
        rig.lfos[3] = rig.lfos[0];
        rig.lfos[3].waveform = lfoTriangle;
        rig.lfos[3].shape = -1.0f;
        rig.lfos[3].rate = 11.0f;
        rig.slots[5] = { true, modSourceLfo1 + 2, modDestPitch1, 0.03f };
        rig.slots[6] = { true, modSourceLfo1 + 3, modDestResonance1 + 1, 0.1f };
        rig.slots[7] = { true, modSourceOsc1, modDestPitch1 + 1, 0.01f }; // audio-rate pitch
        rig.amp.release = 0.01f;
        rig.envelopes[0].curve = { 0.6f, -0.4f, 0.3f, 0.0f, 0.5f, -0.7f, 0.2f, 0.4f };
        rig.envelopes[0].time[2] = rig.envelopes[0].time[3] = 0.03f;
        rig.envelopes[0].level[3] = 0.2f;
        rig.envelopes[2].curve[1] = -0.8f;
        rig.options.simd = simd;
        startChord (rig, { 45, 52, 60, 67 }, 0.6f, 0.1f);

        std::vector<float> left, right;
        rig.render (left, right, 12000, 200, [&] (int done) {
            if (done == 4000)
                releaseNote (rig.voices[2]); // 10 ms release: dies inside a block
            if (done == 6000)
                glideToNote (rig.voices[1], 71, 0.7f, rig.oscillators, rig.filters, 0.03f, true);
        });
        EXPECT_FALSE (rig.voices[2].active);
        EXPECT_TRUE (matchesFirst (reference, left));
    }
}

// All four envelopes at audio rate on level stretches (a loop through stages that hold their level, one of them
// curved), with a lane whose envelopes finish while its voice still sounds, and one LFO smoothed where the
// others are not: every block size on the vector path gives the plain loops' output.
TEST (VoiceRender, EnvelopesOnLevelStretchesMatchThePlainLoops)
{
    FlushDenormals ftz;
    std::vector<float> reference;
    for (const int block : { 64, 1, 7, 64, 512 })
    {
        VoiceRig rig;
        busyPatch (rig, filterSvfLp12, 0.0f);
        for (int k = 0; k < 4; ++k)
        {
            EnvelopeSettings& e = rig.envelopes[k];
            e.time = { 0.004f, 0.01f, 0.02f + 0.01f * (float) k, 0.003f, 0.015f, 0.0005f, 0.01f, 0.004f };
            e.level = { 1.0f, 0.5f, 0.5f, 0.5f, 0.8f, 0.8f, 0.8f, 0.0f };
            e.loopStart = 2;
            e.loopEnd = 5;
            rig.lfos[k].freeRun = false;
        }
        rig.envelopes[2].curve[3] = 0.7f; // curved, though its level stays
        rig.lfos[2].rate = 30.0f;
        rig.lfos[2].attack = 0.02f;
        rig.lfos[2].release = 0.005f;
        rig.amp.release = 0.5f;           // the voice outlives its envelopes' release
        rig.filters[1].env2Amount = 0.2f;
        rig.slots[5] = { true, modSourceEnv1 + 3, modDestPan1 + 1, 0.4f };
        rig.slots[6] = { true, modSourceLfo1 + 2, modDestLevel1, 0.2f };
        rig.slots[7] = { true, modSourceLfo1 + 3, modDestFine1 + 1, 0.3f };
        rig.options.simd = ! reference.empty();
        startChord (rig, { 48, 55, 59, 64 }, 0.5f, 0.15f);
        std::vector<float> left, right;
        rig.render (left, right, 9000, block, [&] (int done) {
            if (done == 3584) // a block start at every size
                releaseNote (rig.voices[1]);
        });
        ASSERT_TRUE (rig.voices[1].active);
        EXPECT_FALSE (rig.voices[1].envelopes[0].running);
        EXPECT_TRUE (rig.voices[0].envelopes[0].running);
        EXPECT_TRUE (matchesFirst (reference, left)) << "block " << block;
    }
}

// Every waveform at once (one per LFO), with ramp shapes, a skewed triangle and rise/fall smoothing, all LFOs
// and envelopes stepped by the group: the vector path gives the plain loops' output to the bit.
TEST (VoiceRender, LfoShapesAndSmoothingMatchThePlainLoops)
{
    FlushDenormals ftz;
    struct Case
    {
        float shape;
        float attack, release;
    };
    const Case cases[] = { { -1.0f, 0.0f, 0.0f }, { 1.0f, 0.01f, 0.003f }, { 0.4f, 0.002f, 0.0f }, { -0.6f, 0.0f, 0.02f } };
    for (const Case& c : cases)
    {
        std::vector<float> reference;
        for (const int block : { 64, 64, 7 })
        {
            VoiceRig rig;
            busyPatch (rig, filterSvfLp12, 0.0f);
            for (int k = 0; k < 4; ++k)
            {
                rig.lfos[k].freeRun = false;
                rig.lfos[k].waveform = k; // sine, triangle, square, random
                rig.lfos[k].rate = 7.0f + 5.0f * (float) k;
                rig.lfos[k].shape = c.shape;
                rig.lfos[k].attack = c.attack;
                rig.lfos[k].release = c.release;
            }
            rig.filters[1].env2Amount = 0.2f;
            rig.slots[0] = { true, modSourceLfo1, modDestCutoff1, 0.3f };
            rig.slots[3] = { true, modSourceLfo1 + 1, modDestPitch1 + 2, 0.05f };
            rig.slots[5] = { true, modSourceEnv1 + 3, modDestPan1 + 1, 0.4f };
            rig.slots[6] = { true, modSourceLfo1 + 2, modDestLevel1, 0.2f };
            rig.slots[7] = { true, modSourceLfo1 + 3, modDestFine1 + 1, 0.3f };
            rig.options.simd = ! reference.empty();
            startChord (rig, { 50, 57, 62, 66 }, 0.6f, 0.1f);
            std::vector<float> left, right;
            rig.render (left, right, 6000, block);
            EXPECT_TRUE (matchesFirst (reference, left)) << "shape " << c.shape << " block " << block;
        }
    }
}

// Four voices started at different samples (so their 16-sample rhythms tick apart), with different velocities,
// every kind of matrix work the group can evaluate for all four at once (a slot scaling
// another, per-block and per-sample pitch, level, cross-FM, pan, volume and fine tune) and an amount change
// and a new slot between blocks: the vector path gives the plain loops' output to the bit.
TEST (VoiceRender, FourMatricesAtOnceMatchThePlainLoops)
{
    FlushDenormals ftz;
    std::vector<float> referenceLeft, referenceRight;
    for (bool simd : { false, true })
    {
        VoiceRig rig;
        busyPatch (rig, filterSvfLp12, 0.0f);
        for (int k = 0; k < 4; ++k)
        {
            rig.lfos[k].freeRun = false;
            rig.lfos[k].rate = 3.0f + 7.0f * (float) k;
            rig.lfos[k].waveform = k == 1 ? lfoRandom : k;
        }
        rig.filters[1].env2Amount = 0.2f;
        rig.slots[0] = { true, modSourceLfo1, modDestCutoff1, 0.3f };
        rig.slots[1] = { true, modSourceLfo1 + 1, modDestPitch1 + 1, 0.05f };
        rig.slots[2] = { true, modSourceEnv1 + 2, modDestLevel1 + 1, 0.7f };
        rig.slots[3] = { true, modSourceEnv1 + 3, modDestResonance1 + 1, 0.3f };
        rig.slots[4] = { true, modSourceLfo1 + 2, modDestPan1, 0.5f };
        rig.slots[5] = { true, modSourceLfo1 + 3, modDestFine1, -0.4f };
        rig.slots[6] = { true, modSourceVelocity, modDestVolume, -0.3f };
        rig.slots[7] = { true, modSourceEnv1 + 1, modDestCrossFm1, 0.5f };
        rig.slots[8] = { true, modSourceEnv1, modDestSlotAmount1, -0.6f };
        rig.slots[9] = { true, modSourceOsc1, modDestPitch1 + 2, 0.02f };
        rig.slots[10] = { true, modSourceVelocity, modDestCutoff1 + 1, 0.2f };
        rig.envelopes[0].time[2] = rig.envelopes[0].time[3] = 0.03f;
        rig.envelopes[0].level[3] = 0.2f;
        rig.options.simd = simd;
        const int notes[4] { 45, 52, 60, 67 };
        rig.start (0, notes[0], 0.5f, false, 11u);
        rig.start (1, notes[1], 0.9f, false, 12u);
        setStaticFm (rig);

        std::vector<float> left, right;
        rig.render (left, right, 6000, 50, [&] (int done) {
            if (done == 50 || done == 100)
            {
                const int lane = done / 50 + 1;
                rig.start (lane, notes[lane], 0.3f + 0.2f * (float) lane, false, 13u + (std::uint32_t) lane);
                applyCrossFm (rig.voices[(size_t) lane], rig.fm);
            }
            if (done == 2000)
                rig.slots[4].amount = -0.8f; // smoothing
            if (done == 3000)
                rig.slots[11] = { true, modSourceLfo1 + 1, modDestPitch1 + 3, 0.1f };
        });
        EXPECT_TRUE (matchesFirst (referenceLeft, left)) << "left";
        EXPECT_TRUE (matchesFirst (referenceRight, right)) << "right";
    }
}

// Four tonal oscillators with unison, cross-FM, a control-rate pitch ramp from the velocity and a fast, wide
// LFO sweep over every mip level: the vector path steps settled oscillators without per-sub-voice tests and
// skips the mip range test while the pitch stays where it is known to pass, so the sweep keeps leaving that
// range for the records and coming back. The tables differ per level, so a wrong level would be heard. A
// control-rate level modulation, where present, takes the vector stage's level factor in and out of use.
TEST (VoiceRender, SettledOscillatorsMatchThePlainLoopsThroughPitchSweeps)
{
    FlushDenormals ftz;
    struct Case
    {
        float sweep;      // LFO 2 -> pitch of oscillator 2
        bool releaseOne;  // a voice dies inside a block, leaving a dead lane
        float levelSweep; // LFO 1 -> level of oscillator 4 (0: none)
    };
    for (const Case c : { Case { 0.0f, false, 0.0f }, Case { 0.6f, false, 0.0f }, Case { 0.6f, true, 0.0f },
                          Case { 0.6f, true, 0.9f } })
    {
        std::vector<float> reference;
        for (bool simd : { false, true })
        {
            VoiceRig rig;
            useFourOscillators (rig, 0.25f, 0.3f);
            rig.fm[0] = 0.3f;
            rig.fm[2] = 0.2f;
            rig.lfos[1].freeRun = false;
            rig.lfos[1].rate = 9.0f;
            rig.slots[0] = { true, modSourceLfo1 + 1, modDestPitch1 + 1, c.sweep };
            rig.slots[1] = { true, modSourceVelocity, modDestFine1, 0.2f };
            rig.slots[2] = { true, modSourceEnv1 + 2, modDestLevel1 + 2, 0.5f };
            if (c.levelSweep != 0.0f)
            {
                rig.lfos[0].freeRun = false;
                rig.lfos[0].rate = 4.0f;
                rig.slots[3] = { true, modSourceLfo1, modDestLevel1 + 3, c.levelSweep };
            }
            rig.amp.release = 0.01f;
            rig.options.simd = simd;
            startChord (rig, { 40, 55, 64, 83 }, 0.5f, 0.15f);

            std::vector<float> left, right;
            rig.render (left, right, 9600, 160, [&] (int done) {
                if (c.releaseOne && done == 3200)
                    releaseNote (rig.voices[1]);
            });
            EXPECT_TRUE (matchesFirst (reference, left)) << "sweep " << c.sweep << " release " << c.releaseOne << " level " << c.levelSweep;
        }
    }
}

// Four oscillators with three sub-voices each, settled and forward: each takes the step its input stage asks for
// (nothing moves; a phase input; a pitch ramp; both), including a phase input that stays exactly 0 (a slot from the
// mod wheel at rest) and notes started one sample apart, so that the lanes start their pitch ramps on different
// samples. The vector path gives the plain loops' output.
TEST (VoiceRender, FullUnisonOscillatorsMatchThePlainLoops)
{
    FlushDenormals ftz;
    struct Case
    {
        const char* name;
        bool restingPhaseInput; // mod wheel -> phase of oscillator 3
        bool staggered;         // notes one sample apart
    };
    for (const Case c : { Case { "aligned", false, false }, Case { "resting phase input", true, false }, Case { "staggered", true, true } })
    {
        std::vector<float> reference;
        for (bool simd : { false, true })
        {
            VoiceRig rig;
            useFourOscillators (rig, 0.2f, 0.25f);
            rig.fm[0] = 0.3f;
            rig.fm[2] = 0.2f;
            rig.lfos[1].freeRun = false;
            rig.lfos[1].rate = 3.0f;
            rig.slots[0] = { true, modSourceLfo1 + 1, modDestPitch1 + 1, 0.02f };
            rig.slots[1] = { true, modSourceVelocity, modDestFine1, 0.2f };
            rig.slots[2] = { true, modSourceEnv1 + 2, modDestLevel1 + 2, 0.5f };
            if (c.restingPhaseInput)
                rig.slots[3] = { true, modSourceModWheel, modDestPhase1 + 2, 0.5f };
            rig.options.simd = simd;
            const int notes[4] { 48, 51, 54, 57 };
            std::vector<float> left, right, start;
            for (int lane = 0; lane < 4; ++lane)
            {
                rig.start (lane, notes[lane], 0.8f);
                setStaticFm (rig);
                if (c.staggered)
                    rig.render (start, right, 1, 1);
            }
            rig.render (left, right, 6000, 128);
            EXPECT_TRUE (matchesFirst (reference, left)) << c.name << ", simd " << simd;
        }
    }
}

// Four sounding voices whose oscillators are settled when each render call starts: every call's first sample
// takes the settled step (direct reads, a phase input, a pitch sweep), and short calls start often. Each block
// size on the vector path gives the plain loops' output.
TEST (VoiceRender, CallStartsOnSettledOscillatorsMatchThePlainLoops)
{
    FlushDenormals ftz;
    struct Case
    {
        const char* name;
        float fm;    // oscillator 1 -> phase of oscillator 2
        float sweep; // LFO 1 -> pitch of oscillator 1
    };
    for (const Case c : { Case { "static", 0.0f, 0.0f }, Case { "phase input", 0.35f, 0.0f }, Case { "pitch sweep", 0.0f, 0.4f } })
    {
        std::vector<float> reference;
        for (const int block : { 0, 1, 5, 64, 300 }) // 0: the plain loops, in blocks of 64
        {
            VoiceRig rig;
            for (int i = 0; i < 2; ++i)
            {
                rig.oscillators[i].enabled = true;
                rig.oscillators[i].level = 0.5f;
                rig.oscillators[i].spread = i == 0 ? 0.3f : 0.0f;
                rig.oscillators[i].octave = i;
                rig.oscillators[i].carrierWave = i == 0 ? waveSaw : waveSquare; // a level read wrongly is heard
                buildWavetable (rig.bank->wavetables[(size_t) i], rig.oscillators[i], rig.sampleRate);
            }
            rig.fm[0] = c.fm;
            rig.lfos[0].freeRun = false;
            rig.lfos[0].rate = 6.0f;
            rig.slots[0] = { true, modSourceLfo1, modDestPitch1, c.sweep };
            rig.options.simd = block != 0;
            startChord (rig, { 38, 50, 69, 90 }, 0.5f, 0.1f);
            std::vector<float> left, right;
            rig.render (left, right, 3000, block != 0 ? block : 64);
            EXPECT_TRUE (matchesFirst (reference, left)) << c.name << ", block " << block;
        }
    }
}

// Lighter patches (one or two oscillators without unison, few slots) take the oscillator stage's bodies for
// oscillators that do not all run (the first alone, the first two, any other choice; a smaller one where nothing
// moves the pitch or phase of those): gains and cross-FM amounts per running oscillator, the plain direct read for
// an oscillator nothing moves, and only the first two outputs written once the others are 0. The outputs are
// modulation sources, so a wrong one in a voice's record is heard through the cutoff or the pan; a voice that
// dies inside a block changes the live lanes and the plan. Each block size on the vector path gives the plain
// loops' output.
TEST (VoiceRender, LighterPatchesMatchThePlainLoops)
{
    FlushDenormals ftz;
    struct Case
    {
        const char* name;
        bool running[4];
        unsigned slots; // bit k: slot k of the list below
        float fm;       // oscillator 1 -> phase of oscillator 2
        bool releaseOne;
    };
    const ModulationSlot slotList[4] { { true, modSourceLfo1, modDestCutoff1, 0.2f },
                                       { true, modSourceLfo1 + 1, modDestPitch1 + 1, 0.02f },
                                       { true, modSourceOsc1 + 1, modDestCutoff1 + 1, 0.3f },
                                       { true, modSourceOsc1 + 2, modDestPan1, 0.5f } }; // a silent oscillator: 0
    const Case cases[] { { "one oscillator", { true, false, false, false }, 0, 0.0f, false },
                         { "one oscillator, a voice ends", { true, false, false, false }, 0, 0.0f, true },
                         { "one oscillator, outputs as sources", { true, false, false, false }, 0xd, 0.0f, false },
                         { "two, LFOs on cutoff and pitch", { true, true, false, false }, 0x3, 0.3f, false },
                         { "two, outputs as sources", { true, true, false, false }, 0xf, 0.0f, true },
                         { "two that nothing moves", { true, true, false, false }, 0, 0.0f, false },
                         { "two that nothing moves, outputs as sources", { true, true, false, false }, 0xd, 0.0f, true },
                         { "second and fourth", { false, true, false, true }, 0xf, 0.0f, false } };
    for (const Case& c : cases)
    {
        std::vector<float> reference[2];
        for (const int block : { 0, 1, 7, 64, 512 }) // 0: the plain loops, in blocks of 64
        {
            VoiceRig rig;
            useFourOscillators (rig, 0.0f, 0.25f, c.running);
            rig.fm[0] = c.fm;
            rig.filters[0].cutoff = 1800.0f;
            rig.filters[1].mode = filterSvfLp12;
            rig.filters[1].cutoff = 4000.0f;
            for (int k = 0; k < 2; ++k)
            {
                rig.lfos[k].freeRun = false;
                rig.lfos[k].rate = 0.5f + 3.0f * (float) k;
            }
            for (int k = 0; k < 4; ++k)
                if ((c.slots >> k & 1) != 0)
                    rig.slots[k] = slotList[k];
            rig.amp.release = 0.01f;
            rig.options.simd = block != 0;
            startChord (rig, { 36, 48, 57, 76 }, 0.6f, 0.1f);
            std::vector<float> left, right;
            rig.render (left, right, 4800, block != 0 ? block : 64, [&] (int done) {
                if (c.releaseOne && done == 3584) // a block start at every size
                    releaseNote (rig.voices[2]); // 10 ms: dies inside a block
            });
            if (c.releaseOne)
                EXPECT_FALSE (rig.voices[2].active) << c.name;
            ASSERT_GT (*std::max_element (left.begin(), left.end()), 0.01f) << c.name;
            EXPECT_TRUE (matchesFirst (reference[0], left)) << c.name << ", block " << block;
            EXPECT_TRUE (matchesFirst (reference[1], right)) << c.name << ", block " << block << " (right)";
        }
    }
}

TEST (VoiceRender, LaneKernelsMatchTheirLoops)
{
    VoiceRig rig;
    std::mt19937 random (7);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    for (auto& level : rig.bank->wavetables[0].tables)
        for (auto& s : level)
            s = unit (random) * 2.0f - 1.0f;
    setWavetableGuards (rig.bank->wavetables[0]);
    const Wavetable& table = rig.bank->wavetables[0];

    for (int trial = 0; trial < 2000; ++trial)
    {
        int mips[4];
        float phases[4], a[4], b[4];
        for (int l = 0; l < 4; ++l)
        {
            mips[l] = (int) (unit (random) * 11.0f);
            phases[l] = unit (random);
        }
        readWavetableLanes (table, mips, phases, a);
        readWavetableLanesLoop (table, mips, phases, b);
        ASSERT_EQ (0, std::memcmp (a, b, sizeof (a)));

        UnisonVoice u1[4], u2[4];
        float offsets[4], ratios[4], o1[4], o2[4];
        bool changed[4], alive[4];
        for (int l = 0; l < 4; ++l)
        {
            u1[l].phase = unit (random) * 0.999f;
            u1[l].increment = unit (random) * 0.05f;
            u1[l].targetIncrement = unit (random) * 0.05f;
            u1[l].gliding = unit (random) < 0.5f;
            u1[l].glideCoefficient = 0.01f;
            u1[l].sampleRate = 48000.0f;
            u1[l].mipCurrent = mips[l];
            u1[l].mipPrevious = (mips[l] + 1) % 11;
            u1[l].mipTarget = mips[l];
            u1[l].mipCrossfade = unit (random) < 0.5f ? 1.0f : unit (random);
            u1[l].mipCrossfadeStep = 0.01f;
            u2[l] = u1[l];
            offsets[l] = unit (random) < 0.5f ? 0.0f : unit (random) * 2.0f - 1.0f;
            ratios[l] = unit (random) < 0.5f ? 1.0f : unit (random) * 3.0f;
            changed[l] = unit (random) < 0.3f;
            alive[l] = unit (random) < 0.8f;
        }
        UnisonVoice* const p1[4] { &u1[0], &u1[1], &u1[2], &u1[3] };
        UnisonVoice* const p2[4] { &u2[0], &u2[1], &u2[2], &u2[3] };
        renderUnisonLanes (p1, table, offsets, ratios, changed, alive, o1);
        renderUnisonLanesLoop (p2, table, offsets, ratios, changed, alive, o2);
        ASSERT_EQ (0, std::memcmp (o1, o2, sizeof (o1)));
        for (int l = 0; l < 4; ++l)
        {
            ASSERT_EQ (u1[l].phase, u2[l].phase);
            ASSERT_EQ (u1[l].increment, u2[l].increment);
            ASSERT_EQ (u1[l].mipCrossfade, u2[l].mipCrossfade);
        }
        renderDirectLanes (p1, table, alive, o1);
        renderDirectLanesLoop (p2, table, alive, o2);
        ASSERT_EQ (0, std::memcmp (o1, o2, sizeof (o1)));
        for (int l = 0; l < 4; ++l)
            ASSERT_EQ (u1[l].phase, u2[l].phase);
    }
}

// The phase wraps at their edges, against the loops' x - floor (x), bit for bit (signs of zero included): sums that
// land exactly on integers, a tiny negative sum (which wraps to 1 and reads the row's start), negative zeros and
// whole-number offsets, and steps that end exactly on 1.
TEST (VoiceRender, UnisonLanesWrapAtTheEdgesAsTheirLoop)
{
    VoiceRig rig;
    std::mt19937 random (11);
    std::uniform_real_distribution<float> unit (-1.0f, 1.0f);
    for (auto& level : rig.bank->wavetables[0].tables)
        for (auto& s : level)
            s = unit (random);
    setWavetableGuards (rig.bank->wavetables[0]);
    const Wavetable& table = rig.bank->wavetables[0];

    struct Lane
    {
        float phase, offset, increment;
    };
    const Lane rows[][4] {
        { { 0.0f, 0.0f, 0.25f }, { 0.0f, -0.0f, 0.5f }, { 0.5f, -0.5f, 0.5f }, { 0.25f, -1.25f, 0.75f } },
        { { 0.0f, -1.0e-9f, 0.0f }, { 0.999999f, 0.0f, 1.0e-6f }, { 0.3f, 2.0f, 0.7f }, { 0.0f, -3.0f, 1.0f } },
        { { 0.75f, 0.25f, 0.25f }, { 0.1f, -0.1f, 0.9f }, { 0.0f, -0.0f, 0.0f }, { 0.5f, -1.0e-7f, 0.4999999f } },
    };
    for (const auto& row : rows)
        for (const float ratio : { 1.0f, 2.0f })
        {
            UnisonVoice u1[4], u2[4];
            float offsets[4], ratios[4], o1[4], o2[4];
            bool changed[4] {}, alive[4] { true, true, true, true };
            for (int l = 0; l < 4; ++l)
            {
                u1[l].phase = row[l].phase;
                u1[l].increment = u1[l].targetIncrement = row[l].increment;
                u1[l].sampleRate = 48000.0f;
                u1[l].mipCurrent = u1[l].mipPrevious = u1[l].mipTarget = 2;
                u1[l].mipCrossfade = 1.0f;
                u2[l] = u1[l];
                offsets[l] = row[l].offset;
                ratios[l] = ratio;
            }
            UnisonVoice* const p1[4] { &u1[0], &u1[1], &u1[2], &u1[3] };
            UnisonVoice* const p2[4] { &u2[0], &u2[1], &u2[2], &u2[3] };
            for (int step = 0; step < 3; ++step)
            {
                renderUnisonLanes (p1, table, offsets, ratios, changed, alive, o1);
                renderUnisonLanesLoop (p2, table, offsets, ratios, changed, alive, o2);
                ASSERT_EQ (0, std::memcmp (o1, o2, sizeof (o1))) << "ratio " << ratio << ", step " << step;
                for (int l = 0; l < 4; ++l)
                {
                    ASSERT_EQ (0, std::memcmp (&u1[l].phase, &u2[l].phase, sizeof (float))) << "lane " << l << ", step " << step;
                    ASSERT_GE (u1[l].phase, 0.0f);
                    ASSERT_LE (u1[l].phase, 1.0f);
                }
            }
        }
}

// The pitch ramps' four-lane exp2 against fastExp2, bit for bit: both clamps (and their edges), NaN and infinities,
// the top index where t reaches 4096, and a dense sweep through the table's steps and between them.
TEST (VoiceRender, FourLaneExp2MatchesFastExp2)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    std::vector<float> xs { nan, -inf, inf, -1.0e30f, 1.0e30f, -16.0f, 16.0f, std::nextafter (-16.0f, 0.0f), std::nextafter (16.0f, 0.0f),
                            std::nextafter (-16.0f, -17.0f), std::nextafter (16.0f, 17.0f), -0.0f, 0.0f, 15.9921875f, 15.99999f };
    for (int k = -20 * 1024; k <= 20 * 1024; ++k)
        xs.push_back ((float) k / 1024.0f + 0.000123f * (float) (k % 7));
    while (xs.size() % 4 != 0)
        xs.push_back (1.0f);
    for (size_t k = 0; k < xs.size(); k += 4)
    {
        float out[4];
        exp2LanesOf (&xs[k], out);
        for (int l = 0; l < 4; ++l)
        {
            const float expected = fastExp2 (xs[k + (size_t) l]);
            ASSERT_EQ (0, std::memcmp (&expected, &out[l], sizeof (float))) << "x = " << xs[k + (size_t) l];
        }
    }
}

// Between a row's last sample and the end of the cycle the settled and direct reads interpolate towards
// the row's first sample through its guard; the plain loops wrap the index. Every lane sits in that last
// interval, at each level, with rows whose first and last samples differ.
TEST (VoiceRender, ReadsPastTheLastSampleInterpolateTowardsTheFirst)
{
    VoiceRig rig;
    std::mt19937 random (11);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    Wavetable& table = rig.bank->wavetables[0];
    for (auto& level : table.tables)
        for (int k = 0; k < wavetableSize; ++k)
            level[(size_t) k] = unit (random) * 2.0f - 1.0f;
    setWavetableGuards (table);

    const float fractions[] { 0.0f, 0.25f, 0.5f, 0.999f };
    for (int level = 0; level < wavetableLevels; ++level)
        for (bool direct : { false, true })
        {
            UnisonVoice u1[4], u2[4];
            for (int l = 0; l < 4; ++l)
            {
                u1[l].phase = (2047.0f + fractions[l]) / 2048.0f;
                u1[l].increment = 0.001f;
                u1[l].sampleRate = 48000.0f;
                u1[l].mipCurrent = u1[l].mipTarget = u1[l].mipPrevious = level;
                u1[l].mipCrossfade = 1.0f;
                u2[l] = u1[l];
            }
            UnisonVoice* const p1[4] { &u1[0], &u1[1], &u1[2], &u1[3] };
            UnisonVoice* const p2[4] { &u2[0], &u2[1], &u2[2], &u2[3] };
            const bool alive[4] { true, true, true, true }, unchanged[4] {};
            const float noOffsets[4] {}, unitRatios[4] { 1.0f, 1.0f, 1.0f, 1.0f };
            float o1[4], o2[4];
            if (direct)
            {
                renderDirectLanes (p1, table, alive, o1);
                renderDirectLanesLoop (p2, table, alive, o2);
            }
            else
            {
                renderUnisonLanes (p1, table, noOffsets, unitRatios, unchanged, alive, o1);
                renderUnisonLanesLoop (p2, table, noOffsets, unitRatios, unchanged, alive, o2);
            }
            ASSERT_EQ (0, std::memcmp (o1, o2, sizeof (o1))) << "level " << level << (direct ? " direct" : " settled");
            EXPECT_EQ (o1[0], table.tables[(size_t) level][2047]);
        }
}

TEST (VoiceRender, FastMipSelectionMatchesTheTable)
{
    VoiceRig rig;
    for (double fs : { 44100.0, 48000.0, 96000.0 })
    {
        rig.bank->wavetables[0].sampleRate = fs;
        for (float f = 0.25f; f < 60000.0f; f *= 1.0007f)
            for (float g : { f, std::nextafter (f, 0.0f), std::nextafter (f, 1e9f) })
                ASSERT_EQ (mipLevelForFrequency (rig.bank->wavetables[0], g), selectMipLevel (rig.bank->wavetables[0], g)) << fs << " " << g;
        // Exact boundaries: n harmonics fit where fs/2/f crosses an integer.
        for (int n : { 1, 2, 511, 512, 1022, 1023 })
            for (double f : { fs * 0.5 / n, fs * 0.5 / (n + 1) })
            {
                const float g = (float) f;
                for (float h : { g, std::nextafter (g, 0.0f), std::nextafter (g, 1e9f) })
                    ASSERT_EQ (mipLevelForFrequency (rig.bank->wavetables[0], h), selectMipLevel (rig.bank->wavetables[0], h)) << fs << " " << h;
            }
    }
    EXPECT_EQ (mipLevelForFrequency (rig.bank->wavetables[0], std::nanf ("")), selectMipLevel (rig.bank->wavetables[0], std::nan ("")));

    // The cached form follows a wandering pitch, and a table whose rate changes, without disagreeing.
    std::mt19937 random (3);
    std::uniform_real_distribution<float> step (-0.01f, 0.01f);
    UnisonVoice u;
    float f = 440.0f;
    for (int n = 0; n < 200000; ++n)
    {
        if (n == 100000)
            rig.bank->wavetables[0].sampleRate = 44100.0;
        f = std::min (40000.0f, std::max (0.5f, f * std::exp2 (step (random))));
        ASSERT_EQ (cachedMipLevel (u, rig.bank->wavetables[0], f), selectMipLevel (rig.bank->wavetables[0], f)) << n << " " << f;
    }
}

// Four sounding voices take a shorter way through the filters and the mix on the SIMD path: series routing,
// the cascade stage, saturating drive and per-lane copies must come out as the plain loops give them.
TEST (VoiceRender, FourSoundingLanesMixAsThePlainLoops)
{
    FlushDenormals ftz;
    struct Case
    {
        int mode1, mode2;
        bool slope24, series, laneCopies;
        float drive;
        bool mixedPan = false; // lanes 1 and 3 without the pan modulation: their pan stays put
    };
    const Case cases[] { { filterDiodeLp24, filterSvfLp12, true, true, false, 6.0f },
                         { filterSvfBp24, filterSvfHp12, true, false, true, 9.0f },
                         { filterFormantFemale, filterCombPositive, false, true, true, 3.0f },
                         { filterTptLp, filterLushLp, false, false, false, 4.0f },
                         { filterDiodeLp24, filterSvfLp12, false, false, false, 0.0f, true } };
    for (const Case& c : cases)
    {
        std::vector<float> reference[3];
        for (bool simd : { false, true })
        {
            VoiceRig rig;
            busyPatch (rig, c.mode1, c.drive);
            rig.filters[1].mode = c.mode2;
            rig.filters[0].slope24 = rig.filters[1].slope24 = c.slope24;
            rig.filters[0].seriesRouting = c.series;
            rig.amp.release = 0.01f;
            rig.options.simd = simd;
            startChord (rig, { 43, 55, 62, 70 }, 0.5f, 0.1f);
            ModulationSlot unpanned[16];
            std::copy (std::begin (rig.slots), std::end (rig.slots), unpanned);
            unpanned[2].enabled = false;
            auto slotsOf = [&] (int lane) { return c.mixedPan && lane % 2 == 1 ? unpanned : rig.slots; };

            const int samples = 4800;
            std::vector<float> left (samples, 0.0f), right (samples, 0.0f), copy (samples, 0.0f);
            for (int done = 0; done < samples; done += 160)
            {
                if (done == 2400)
                    releaseNote (rig.voices[1]); // dies inside a block: the general path takes over
                rig.options.laneLeft[2] = c.laneCopies ? copy.data() + done : nullptr;
                for (int lane = 0; lane < 4; ++lane)
                    if (rig.voices[(size_t) lane].active)
                        updateModulationRouting (rig.voices[(size_t) lane], slotsOf (lane));
                renderVoices (rig.group, *rig.bank, left.data() + done, right.data() + done, 160, rig.options);
            }
            const std::vector<float>* outputs[3] { &left, &right, &copy };
            for (int k = 0; k < 3; ++k)
            {
                if (! simd)
                    reference[k] = *outputs[k];
                else
                    EXPECT_TRUE (sameBits (reference[k], *outputs[k]))
                        << "modes " << c.mode1 << "/" << c.mode2 << " output " << k << " differs from sample "
                        << firstDifference (reference[k], *outputs[k]);
            }
        }
        ASSERT_GT (*std::max_element (reference[0].begin(), reference[0].end()), 0.001f) << "modes " << c.mode1 << "/" << c.mode2;
    }
}

TEST (VoiceRender, FilterSmoothingArrivesAndStops)
{
    FlushDenormals ftz;
    for (double fs : { 44100.0, 96000.0 })
    {
        VoiceRig rig (fs);
        rig.start (0, 60);
        rig.renderLeft (256);
        rig.filters[0].cutoff = 700.0f;
        rig.filters[0].resonance = 7.0f;
        rig.filters[0].drive = 9.0f;
        configureFilters (rig.voices[0], rig.filters);
        rig.renderLeft ((int) (fs * 0.2));
        const Voice& v = rig.voices[0];
        EXPECT_EQ (v.cutoffSmoothed[0], v.cutoffTarget[0]);
        EXPECT_EQ (v.resonanceSmoothed[0], 7.0f);
        EXPECT_EQ (v.driveSmoothed[0], 9.0f);
        EXPECT_FALSE (v.filterDirty[0]);
    }
}

TEST (VoiceRender, MixLaws)
{
    FlushDenormals ftz;
    struct Result
    {
        std::vector<float> left, right;
        float filter1Source = 0.0f;
    };
    auto run = [] (float pan, bool series, float volumeAmount) {
        VoiceRig rig;
        rig.oscillators[0].filterBalance = 0.0f; // all into filter 1
        rig.filters[0].pan = pan;
        rig.filters[0].seriesRouting = series;
        rig.filters[0].cutoff = 3000.0f;
        rig.filters[1].pan = pan;
        if (volumeAmount != 0.0f)
            rig.slots[0] = { true, modSourceVelocity, modDestVolume, volumeAmount };
        rig.start (0, 57);
        Result r;
        rig.render (r.left, r.right, 2048);
        r.filter1Source = rig.voices[0].filterOutput[0];
        return r;
    };
    const Result hardLeft = run (-1.0f, false, 0.0f);
    const Result centre = run (0.0f, false, 0.0f);
    const Result hardRight = run (1.0f, false, 0.0f);
    float peak = 0.0f;
    for (size_t n = 0; n < 2048; ++n)
    {
        EXPECT_EQ (hardLeft.right[n], 0.0f);
        EXPECT_LE (std::fabs (hardRight.left[n]), 1e-6f * std::fabs (hardRight.right[n]) + 1e-30f);
        EXPECT_EQ (centre.left[n], centre.right[n]);
        EXPECT_NEAR (centre.left[n], hardLeft.left[n] * 0.70710677f, 1e-6f);
        peak = std::max (peak, std::fabs (hardLeft.left[n]));
    }
    EXPECT_GT (peak, 0.1f);
    EXPECT_NE (centre.filter1Source, 0.0f);

    // Series: filter 1 feeds filter 2 and is not heard itself; its source reads 0.
    const Result series = run (0.0f, true, 0.0f);
    EXPECT_EQ (series.filter1Source, 0.0f);
    EXPECT_FALSE (series.left == centre.left);
    float seriesPeak = 0.0f;
    for (float x : series.left)
        seriesPeak = std::max (seriesPeak, std::fabs (x));
    EXPECT_GT (seriesPeak, 0.05f);

    // Volume: -1 silences, +1 cannot raise the level.
    const Result silent = run (0.0f, false, -1.0f);
    for (float x : silent.left)
        ASSERT_EQ (x, 0.0f);
    const Result louder = run (0.0f, false, 1.0f);
    EXPECT_TRUE (sameBits (louder.left, centre.left));
}

TEST (VoiceRender, ModulatedPanStartsAtItsTarget)
{
    FlushDenormals ftz;
    VoiceRig rig;
    rig.oscillators[0].filterBalance = 0.0f;
    rig.slots[0] = { true, modSourceVelocity, modDestPan1, 0.5f };
    rig.start (0, 69, 1.0f);
    std::vector<float> left, right;
    rig.render (left, right, 32, 32);
    const double angle = (0.5 + 1.0) * 3.14159265358979323846 / 4.0;
    for (int n = 1; n < 32; ++n)
    {
        ASSERT_NE (left[(size_t) n], 0.0f) << n;
        EXPECT_NEAR (right[(size_t) n] / left[(size_t) n], std::tan (angle), 1e-4) << n;
    }
}

TEST (VoiceRender, ControlCountersWrapWithoutChangingTheRhythm)
{
    FlushDenormals ftz;
    std::vector<float> outputs[2];
    for (int variant = 0; variant < 2; ++variant)
    {
        VoiceRig rig;
        busyPatch (rig, filterSvfLp12, 0.0f);
        rig.start (0, 60);
        if (variant == 1)
        {
            rig.voices[0].envelopeControlCounter = 0xFFFFFFF0u;
            rig.voices[0].filterControlCounter = 0xFFFFFFF0u;
        }
        outputs[variant] = rig.renderLeft (1024);
    }
    EXPECT_TRUE (sameBits (outputs[0], outputs[1]));
}

// A filter tick that would pass the filter the arguments it already has, and a pan ramp whose angle stays put,
// reuse what they computed last time. Forgetting that before every block (so each block sets the filters and
// computes the pan gains again) renders the same samples, for every kind of filter.
TEST (VoiceRender, RepeatedFilterArgumentsAndPanAnglesAreReused)
{
    FlushDenormals ftz;
    for (int mode : { filterSvfLp12, filterDiodeLp24, filterFormantMale, filterWaspLp, filterTptLp, filterLushLp,
                      filterHuovilainenLp, filterCombPositive })
    {
        std::vector<float> referenceLeft, referenceRight;
        for (bool forget : { false, true })
        {
            VoiceRig rig;
            rig.oscillators[1].enabled = true;
            rig.oscillators[1].level = 0.5f;
            rig.oscillators[1].octave = 1;
            rig.oscillators[1].filterBalance = 0.7f;
            for (auto& f : rig.filters)
            {
                f.mode = mode;
                f.cutoff = 1200.0f;
                f.resonance = 3.0f;
                f.drive = 4.0f;
            }
            rig.filters[1].slope24 = true;
            // Held modulation: the same arguments at every tick once the smoothing has settled; a square LFO
            // moves the second pan only at its flips.
            rig.lfos[0].freeRun = false;
            rig.lfos[0].waveform = lfoSquare;
            rig.lfos[0].rate = 20.0f;
            rig.slots[0] = { true, modSourceVelocity, modDestCutoff1, 0.3f };
            rig.slots[1] = { true, modSourceVelocity, modDestResonance1 + 1, 0.2f };
            rig.slots[2] = { true, modSourceModWheel, modDestCutoff1 + 1, 0.4f };
            rig.slots[3] = { true, modSourceVelocity, modDestPan1, -0.5f };
            rig.slots[4] = { true, modSourceLfo1, modDestPan1 + 1, 0.6f };
            startChord (rig, { 48, 55, 60, 64 }, 0.5f, 0.1f);
            std::vector<float> left, right;
            rig.render (left, right, 6000, 64, [&] (int) {
                if (! forget)
                    return;
                for (auto& v : rig.voices)
                    for (int f = 0; f < numVoiceFilters; ++f)
                    {
                        v.lastFilterCall[f].valid = false;
                        v.panAngle[f] = std::numeric_limits<float>::quiet_NaN();
                    }
            });
            EXPECT_TRUE (matchesFirst (referenceLeft, left)) << "mode " << mode << " left";
            EXPECT_TRUE (matchesFirst (referenceRight, right)) << "mode " << mode << " right";
        }
    }
}

// A group with one sounding voice steps that voice's filter on its own; the lanes, which repeat the sounding
// lane's filter, give the same samples. Every mode, driven, with its parameters moving and a loud input.
TEST (VoiceRender, ALoneFilterStepsAsItsRepeatedLanes)
{
    FlushDenormals ftz;
    std::mt19937 random (7u);
    std::uniform_real_distribution<float> noise (-1.5f, 1.5f);
    for (int mode = 0; mode < filterModeCount; ++mode)
        for (float drive : { 0.0f, 9.0f })
        {
            MultimodeFilter alone, lanes;
            alone.prepare (48000.0);
            lanes.prepare (48000.0);
            bool stepped = true;
            for (int n = 0; n < 2048 && stepped; ++n)
            {
                if (n % 16 == 0)
                {
                    const float cutoff = 200.0f + 40.0f * (float) (n % 256);
                    const float resonance = 0.5f + 0.01f * (float) (n % 1000);
                    alone.setParameters (mode, cutoff, resonance, drive);
                    lanes.setParameters (mode, cutoff, resonance, drive);
                }
                const float x = noise (random);
                MultimodeFilter* const repeated[4] { &lanes, &lanes, &lanes, &lanes };
                const float in[4] { x, x, x, x };
                float out[4];
                if (! processFilterLanes (repeated, in, out))
                    out[0] = lanes.processSample (x);
                const float y = alone.processSample (x);
                stepped = std::memcmp (&y, &out[0], sizeof y) == 0;
                EXPECT_TRUE (stepped) << "mode " << mode << " drive " << drive << " sample " << n;
            }
        }
}

// The four-lane path counts its voices' ages and control counters in batches, and hands its LFO and envelope
// values to the voices' records only when something reads them: between blocks (all four sounding, then after
// a release and a voice dying in a block) they stand where the plain loops leave them, and so does what is heard.
// Both with every modulator run per sample and with a lighter patch, whose other envelopes run at control rate
// (their 16-sample ticks inside the batches) and whose other LFOs no lane ticks, one of them after a routing change;
// and with the notes started on different samples, as playing leaves them, so that each lane's filter, pitch and
// pan ticks fall on samples of their own.
TEST (VoiceRender, FourLanePathLeavesTheCountersOfThePlainLoops)
{
    FlushDenormals ftz;
    struct Counters
    {
        std::int64_t age, releaseAge;
        std::uint32_t envelopeCounter, filterCounter;
        std::uint8_t pitchCounter, panCounter;
        float noteRandom;
        bool active;
        float envelopeOutput[numVoiceEnvelopes], lfoValue[numVoiceLfos]; // the modulators' values left in the records
        float envelopeLevel[numVoiceEnvelopes];
        std::int32_t envelopeStage[numVoiceEnvelopes], envelopeSamplesLeft[numVoiceEnvelopes];
        float panGains[4], panSteps[4]; // the pan ramps where they stand
    };
    const auto everyModulator = [] (VoiceRig& rig) {
        busyPatch (rig, filterSvfLp12, 0.0f);
        // every LFO and envelope running per sample in every lane, and the filters modulated at control rate (so
        // that they settle and the control steps run in batches)
        rig.slots[4] = { true, modSourceVelocity, modDestCutoff1 + 1, 0.1f };
        rig.slots[5] = { true, modSourceLfo1 + 2, modDestPan1 + 1, 0.2f };
        rig.slots[6] = { true, modSourceLfo1 + 3, modDestFine1, 0.1f };
        rig.slots[7] = { true, modSourceEnv1 + 1, modDestCutoff1 + 1, 0.2f };
        rig.slots[8] = { true, modSourceEnv1 + 3, modDestResonance1, 0.2f };
        for (auto& lfo : rig.lfos)
            lfo.freeRun = false;
    };
    const auto lighter = [] (VoiceRig& rig) {
        // one oscillator, envelope 1 on the cutoff and LFO 2 on the pitch: envelopes 2 to 4 looping at control
        // rate, LFOs 1, 3 and 4 unused (until LFO 1 takes LFO 2's place)
        rig.oscillators[0].carrierWave = waveSaw;
        rig.filters[0].mode = filterSvfLp12;
        rig.filters[0].cutoff = 1200.0f;
        rig.filters[0].env1Amount = 0.3f;
        rig.lfos[0].freeRun = false;
        rig.lfos[1].freeRun = false;
        rig.lfos[1].rate = 6.0f;
        rig.slots[0] = { true, modSourceLfo1 + 1, modDestPitch1, 0.02f };
        for (int k = 1; k < 4; ++k)
            rig.envelopes[k].time = { 0.002f, 0.003f + 0.001f * (float) k, 0.004f, 0.005f, 0.003f, 0.002f, 0.006f, 0.01f };
    };
    const auto filterLimits = [everyModulator] (VoiceRig& rig) {
        everyModulator (rig);
        // the filters' modulated arguments past their limits on the ticks: cutoffs above the top and below 20 Hz,
        // resonances above 20 and below 0.1
        rig.filters[0].cutoff = 15000.0f;
        rig.filters[0].env1Amount = 1.0f;
        rig.filters[0].resonance = 18.0f;
        rig.filters[1].cutoff = 30.0f;
        rig.filters[1].env2Amount = -1.0f;
        rig.filters[1].resonance = 0.5f;
        rig.slots[8] = { true, modSourceEnv1 + 3, modDestResonance1, 1.0f };
        rig.slots[9] = { true, modSourceLfo1 + 1, modDestResonance1 + 1, -1.0f };
    };
    struct Case
    {
        std::function<void (VoiceRig&)> patch;
        int starts[4]; // the sample each lane's note starts on
    };
    const Case cases[] { { everyModulator, { 0, 0, 0, 0 } },
                         { filterLimits, { 0, 0, 0, 0 } },
                         { lighter, { 0, 0, 0, 0 } },
                         { everyModulator, { 0, 1, 3, 6 } },
                         { filterLimits, { 0, 1, 3, 6 } },
                         { lighter, { 0, 2, 3, 13 } } };
    for (const auto& row : cases)
    {
        SCOPED_TRACE (::testing::Message() << "case " << &row - cases);
        std::vector<Counters> reference[2];
        std::vector<float> heard;
        for (bool simd : { false, true })
        {
            VoiceRig rig;
            row.patch (rig);
            rig.amp.release = 0.01f;
            rig.options.simd = simd;
            startChordOnSamples (rig, { 45, 52, 57, 64 }, 0.6f, 0.1f, row.starts, [&rig] (int l) {
                // still gliding in the first blocks
                rig.voices[(size_t) l].noteRandom = 0.0f;
                rig.voices[(size_t) l].freshNoteRandom = 0.2f * (float) l - 0.3f;
                rig.voices[(size_t) l].noteRandomGlide = 0.01f;
            });
            std::vector<Counters> counters[2];
            std::vector<float> left, right;
            const auto take = [&rig] (std::vector<Counters>& into) {
                for (const auto& v : rig.voices)
                {
                    Counters c { v.age, v.releaseAge, v.envelopeControlCounter, v.filterControlCounter, v.pitchRampCounter,
                                 v.panRampCounter, v.noteRandom, v.active, {}, {}, {}, {}, {}, {}, {} };
                    std::memcpy (c.envelopeOutput, v.envelopeOutput, sizeof v.envelopeOutput);
                    std::memcpy (c.lfoValue, v.lfoValue, sizeof v.lfoValue);
                    std::memcpy (c.panGains, v.panGainsRamped, sizeof c.panGains);
                    std::memcpy (c.panSteps, v.panGainSteps, sizeof c.panSteps);
                    for (int k = 0; k < numVoiceEnvelopes; ++k)
                    {
                        c.envelopeLevel[k] = v.envelopes[k].level;
                        c.envelopeStage[k] = v.envelopes[k].stage;
                        c.envelopeSamplesLeft[k] = v.envelopes[k].samplesLeft;
                    }
                    into.push_back (c);
                }
            };
            rig.render (left, right, 4000, 100, [&] (int done) {
                if (done == 1000)
                {
                    take (counters[0]);
                    releaseNote (rig.voices[1]);
                }
                if (done == 2100) // the LFO left unticked keeps its value
                    rig.slots[0].source = rig.slots[0].source == modSourceLfo1 ? modSourceLfo1 + 1 : modSourceLfo1;
            });
            take (counters[1]);
            EXPECT_TRUE (counters[0][1].active);
            EXPECT_FALSE (counters[1][1].active);
            EXPECT_GT (counters[1][1].releaseAge, 0);
            EXPECT_TRUE (matchesFirst (heard, left)) << "simd " << simd;
            for (int at = 0; at < 2; ++at)
            {
                if (reference[at].empty())
                {
                    reference[at] = counters[at];
                    continue;
                }
                for (size_t l = 0; l < 4; ++l)
                {
                    const Counters& c = counters[at][l];
                    const Counters& r = reference[at][l];
                    EXPECT_EQ (c.age, r.age) << at << " " << l;
                    EXPECT_EQ (c.releaseAge, r.releaseAge) << at << " " << l;
                    EXPECT_EQ (c.envelopeCounter, r.envelopeCounter) << at << " " << l;
                    EXPECT_EQ (c.filterCounter, r.filterCounter) << at << " " << l;
                    EXPECT_EQ (c.pitchCounter, r.pitchCounter) << at << " " << l;
                    EXPECT_EQ (c.panCounter, r.panCounter) << at << " " << l;
                    EXPECT_EQ (std::memcmp (c.panGains, r.panGains, sizeof c.panGains), 0) << at << " " << l;
                    EXPECT_EQ (std::memcmp (c.panSteps, r.panSteps, sizeof c.panSteps), 0) << at << " " << l;
                    EXPECT_EQ (std::memcmp (&c.noteRandom, &r.noteRandom, sizeof (float)), 0) << at << " " << l;
                    EXPECT_EQ (std::memcmp (c.envelopeOutput, r.envelopeOutput, sizeof c.envelopeOutput), 0) << at << " " << l;
                    EXPECT_EQ (std::memcmp (c.lfoValue, r.lfoValue, sizeof c.lfoValue), 0) << at << " " << l;
                    EXPECT_EQ (std::memcmp (c.envelopeLevel, r.envelopeLevel, sizeof c.envelopeLevel), 0) << at << " " << l;
                    for (int k = 0; k < numVoiceEnvelopes; ++k)
                    {
                        EXPECT_EQ (c.envelopeStage[k], r.envelopeStage[k]) << at << " " << l << " " << k;
                        EXPECT_EQ (c.envelopeSamplesLeft[k], r.envelopeSamplesLeft[k]) << at << " " << l << " " << k;
                    }
                }
            }
        }
    }
}

// A pan slot taken on mid-note starts its ramps' 16-sample rhythm apart from the filters' (modulated at control
// rate, so that they settle): the ramps then aim at the modulated pans on samples where the control steps do
// nothing but count, which the four-lane path must hear as the plain loops do. Also with the notes started on
// different samples (each lane's ramp ticking alone) and a second pan slot that takes the pan's modulation past
// its limits, either way.
TEST (VoiceRender, PanRampsTickingBetweenControlStepsMatchThePlainLoops)
{
    FlushDenormals ftz;
    struct Case
    {
        int starts[4];
        float pan;
        float secondPanAmount; // a velocity slot on the same pan (0: none)
    };
    // (a limit of the modulation is heard where the pan leaves it room: below -1 with the pan right of centre)
    const Case cases[] { { { 0, 0, 0, 0 }, -0.4f, 0.0f }, { { 0, 1, 2, 5 }, 0.4f, -0.9f }, { { 0, 3, 4, 9 }, -0.4f, 0.9f } };
    for (const auto& row : cases)
    {
        SCOPED_TRACE (::testing::Message() << "case " << &row - cases);
        std::vector<float> referenceLeft, referenceRight;
        for (bool simd : { false, true })
        {
            VoiceRig rig;
            rig.oscillators[0].filterBalance = 0.5f;
            rig.filters[0].env1Amount = 0.2f;
            rig.filters[1].env2Amount = -0.2f;
            rig.filters[1].pan = row.pan;
            for (auto& lfo : rig.lfos)
                lfo.freeRun = false;
            rig.lfos[3].rate = 9.0f;
            // every LFO and envelope running per sample in every lane, as the four-lane path needs
            rig.slots[0] = { true, modSourceLfo1, modDestCutoff1, 0.3f };
            rig.slots[1] = { true, modSourceLfo1 + 1, modDestCutoff1 + 1, 0.2f };
            rig.slots[2] = { true, modSourceLfo1 + 2, modDestResonance1, 0.2f };
            rig.slots[3] = { true, modSourceEnv1 + 2, modDestLevel1, 0.5f };
            rig.slots[4] = { true, modSourceEnv1 + 3, modDestResonance1 + 1, 0.3f };
            rig.options.simd = simd;
            if (row.secondPanAmount != 0.0f)
                rig.slots[6] = { true, modSourceVelocity, modDestPan1 + 1, row.secondPanAmount };
            startChordOnSamples (rig, { 48, 55, 60, 64 }, 0.5f, 0.1f, row.starts, [] (int) {});
            std::vector<float> left, right;
            // (3000 is 8 past a multiple of 16; the new slot's fade-in takes the four lanes apart for ~2,800 samples)
            rig.render (left, right, 8000, 50, [&] (int done) {
                if (done == 3000)
                    rig.slots[5] = { true, modSourceLfo1 + 3, modDestPan1 + 1, 0.9f };
            });
            EXPECT_TRUE (matchesFirst (referenceLeft, left)) << "left";
            EXPECT_TRUE (matchesFirst (referenceRight, right)) << "right";
        }
    }
}

TEST (VoiceRender, RenderingAndNoteOperationsAllocateNothing)
{
    FlushDenormals ftz;
    VoiceRig rig;
    busyPatch (rig, filterDiodeLp24, 3.0f);
    for (int i = 0; i < 4; ++i)
    {
        rig.oscillators[i].enabled = true;
        rig.oscillators[i].spread = 0.2f;
    }
    rig.oscillators[3].noise = true;
    rig.filters[1].mode = filterDiodeLp24;
    std::vector<float> left (512, 0.0f), right (512, 0.0f);
    std::vector<float> ratio (512, 1.01f);
    // A group with one sounding lane: its silent lanes take stand-ins.
    VoiceRig partial;
    busyPatch (partial, filterCombPositive, 0.0f);
    partial.start (1, 60);

    kest::test::AllocationScope scope;
    renderVoices (partial.group, *partial.bank, left.data(), right.data(), 512, partial.options);
    for (int lane = 0; lane < 4; ++lane)
        rig.start (lane, 50 + 5 * lane);
    rig.voices[2].pitchRatioInput = ratio.data();
    renderVoices (rig.group, *rig.bank, left.data(), right.data(), 512, rig.options);
    glideToNote (rig.voices[1], 70, 0.5f, rig.oscillators, rig.filters, 0.1f, true);
    releaseNote (rig.voices[3]);
    rig.slots[6] = { true, modSourceModWheel, modDestSlotAmount1, 1.0f };
    updateModulationRouting (rig.voices[0], rig.slots);
    renderVoices (rig.group, *rig.bank, left.data(), right.data(), 512);
    // What the processor applies to sounding voices from the audio thread.
    rig.envelopes[1].time[2] = 0.4f;
    rig.filters[0].cutoff = 500.0f;
    rig.oscillators[0].fineCents = 5.0f;
    for (auto& v : rig.voices)
    {
        configureLfos (v, rig.lfos, 140.0);
        configureEnvelopes (v, rig.envelopes);
        configureAmpEnvelope (v, rig.amp);
        configureFilters (v, rig.filters);
        setupOscillators (v, rig.oscillators, *rig.bank, false);
        applyCrossFm (v, rig.fm);
    }
    retriggerEnvelopes (rig.voices[0], rig.envelopes, rig.amp);
    retriggerLfos (rig.voices[0], 77u);
    renderVoices (rig.group, *rig.bank, left.data(), right.data(), 512);
    VoiceDisplay display;
    publishVoiceDisplay (rig.voices.data(), 4, display);
    EXPECT_EQ (scope.count(), 0u);
}

TEST (VoiceRender, DisplayFollowsTheNewestVoice)
{
    FlushDenormals ftz;
    VoiceRig rig;
    VoiceDisplay display;
    publishVoiceDisplay (rig.voices.data(), 4, display);
    EXPECT_EQ (display.newestVoice.load(), -1);
    EXPECT_EQ (display.newestAmpState.load(), -1);
    EXPECT_EQ (display.newestEnvelopeTime[0].load(), -1.0f);

    rig.start (2, 60);
    rig.renderLeft (4800);
    rig.start (1, 64);
    rig.renderLeft (480);
    publishVoiceDisplay (rig.voices.data(), 4, display);
    EXPECT_EQ (display.newestVoice.load(), 1);
    EXPECT_EQ (display.newestAmpState.load(), (int) rig.voices[1].ampEnvelope.state);
    // 480 samples of the default envelope: stage 0 (10 ms) done, 0.0 s into... 10 ms exactly.
    EXPECT_NEAR (display.newestEnvelopeTime[0].load(), 0.01f, 2.0f / 48000.0f);

    releaseNote (rig.voices[1]);
    publishVoiceDisplay (rig.voices.data(), 4, display);
    EXPECT_EQ (display.newestVoice.load(), 1);
    EXPECT_EQ (display.newestHeldVoice.load(), 2);
}

// The four lanes' amplitude envelopes pass through attack, decay and release together or each on samples of its
// own (notes started apart, one released later), in blocks that cut the segments anywhere: the group's rendering
// follows the plain loops to the bit, and every release runs to its end.
TEST (VoiceRender, AmplitudeSegmentsOfFourLanesMatchThePlainLoops)
{
    FlushDenormals ftz;
    struct Case
    {
        int starts[4];
        int lateRelease; // samples after the others that lane 2 is let go
        int block;
    };
    const Case cases[] { { { 0, 0, 0, 0 }, 0, 160 }, { { 0, 3, 7, 12 }, 0, 64 }, { { 0, 1, 2, 3 }, 333, 97 } };
    for (const Case& c : cases)
    {
        std::vector<float> reference;
        for (bool simd : { false, true })
        {
            VoiceRig rig;
            busyPatch (rig, filterSvfLp12, 0.0f);
            rig.amp.attack = 0.004f;
            rig.amp.decay = 0.02f;
            rig.amp.release = 0.01f;
            rig.options.simd = simd;
            startChordOnSamples (rig, { 43, 55, 62, 70 }, 0.5f, 0.1f, c.starts, [] (int) {});
            const int samples = 7200;
            std::vector<float> left (samples, 0.0f), right (samples, 0.0f);
            for (int done = 0; done < samples; done += c.block)
            {
                for (int n = done; n < done + c.block; ++n)
                {
                    if (n == 2400)
                        for (int lane : { 0, 1, 3 })
                            releaseNote (rig.voices[(size_t) lane]);
                    if (n == 2400 + c.lateRelease)
                        releaseNote (rig.voices[2]);
                }
                renderVoices (rig.group, *rig.bank, left.data() + done, right.data() + done, std::min (c.block, samples - done),
                              rig.options);
            }
            EXPECT_TRUE (matchesFirst (reference, left)) << "starts " << c.starts[1] << " block " << c.block << " simd " << simd;
            for (const Voice& v : rig.voices)
                EXPECT_FALSE (v.active) << "every release ended";
        }
    }
}
