/*
 * Tests two envelope generators against exact sample timings and against each other. The
 * multi-stage envelope is built by makeEnvelope, then driven by startEnvelope, stepEnvelope,
 * releaseEnvelope, advanceEnvelope and the four-lane stepEnvelopeLanes. The tests read its public
 * fields (stage, level, samplesLeft, length, running) to check stage lengths, loop clamping,
 * curves, velocity scaling, shared curve tables and live edits. The amplitude envelope is built by
 * makeAmp and stepped through its attack, decay, sustain, release and idle states to check its
 * coefficients, segment end thresholds, restart speed and velocity gain. Both four-lane steps must
 * match their scalar counterparts bit for bit without allocating.
 */
#include "dsp/envelope.h"
#include "tests/support/alloc_counter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace kest
{
namespace
{
// The rate is set before the settings are applied because the stage lengths that configureEnvelope
// computes depend on it. The same default settings give different lengths at 44.1 and 48 kHz.
std::unique_ptr<MultiStageEnvelope> makeEnvelope (double sampleRate, const EnvelopeSettings& settings = {})
{
    auto e = std::make_unique<MultiStageEnvelope>();
    prepareEnvelope (*e, sampleRate);
    configureEnvelope (*e, settings);
    return e;
}

// ---- Multi-stage envelope ----

TEST (StageLength, ExactProductsStayExact)
{
    // Each product lies on or near a whole sample count that float rounding could push either way.
    // 0.12f is slightly under 0.12, so 0.12f × 44100 ≈ 5291.9999 must still give 5292. 0.0123456 ×
    // 44100 ≈ 544.44 gives 544, so the result is rounded rather than truncated or raised. 0.00001
    // s × 44100 = 0.441 still gives 1 sample.
    const struct
    {
        float seconds;
        double sampleRate;
        int samples;
    } cases[] = {
        { 0.01f, 44100, 441 }, { 0.12f, 44100, 5292 }, { 0.2f, 44100, 8820 }, { 0.3f, 44100, 13230 }, { 0.0005f, 44100, 22 },
        { 0.01f, 48000, 480 }, { 0.12f, 48000, 5760 }, { 0.0005f, 48000, 24 }, { 0.3f, 48000, 14400 }, { 10.0f, 192000, 1920000 },
        { 0.00001f, 44100, 1 }, { 0.0123456f, 44100, 544 }, { 1.0f / 3.0f, 44100, 14700 }, { 0.7f, 96000, 67200 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (stageLengthInSamples (c.seconds, c.sampleRate), c.samples) << c.seconds << " s at " << c.sampleRate;
}

// One recorded stage change: the sample from which the new stage is in force, the stage (−1 once
// stopped) and the level at that moment.
struct Transition
{
    long sample;
    int stage;
    float level;
};

// Steps a held note for `heldSamples`, releases it, and records every stage change with the level reached.
std::vector<Transition> timeline (MultiStageEnvelope& e, long heldSamples, long* endSample)
{
    std::vector<Transition> changes;
    startEnvelope (e, false);
    int stage = e.stage;
    long n = 0;
    // The ten-million-sample cap stops an envelope that never ends from hanging the test. A change
    // is stamped n + 1 because the step at index n produces sample n, so the new stage holds from
    // the next sample. The release is stamped n because it takes effect before that sample's step.
    for (; e.running && n < 10000000; ++n)
    {
        if (n == heldSamples)
        {
            releaseEnvelope (e);
            changes.push_back ({ n, e.stage, e.level });
            // Taking the released stage here keeps the step that follows from recording the
            // release a second time.
            stage = e.stage;
        }
        stepEnvelope (e);
        if (e.stage != stage || ! e.running)
        {
            changes.push_back ({ n + 1, e.running ? e.stage : -1, e.level });
            stage = e.stage;
        }
    }
    *endSample = n;
    return changes;
}

TEST (MultiStageEnvelope, DefaultTimelineAtBothRates)
{
    for (double fs : { 44100.0, 48000.0 })
    {
        auto e = makeEnvelope (fs);
        const int l[8] = { e->length[0], e->length[1], e->length[2], e->length[3], e->length[4], e->length[5], e->length[6], e->length[7] };
        // The default stage times are 0.01 and 0.12 s, four of 0.2 s, then 0.0005 and 0.3 s. At
        // 44.1 kHz, 0.0005 s is 22.05 samples, rounded to 22.
        const int at44[8] = { 441, 5292, 8820, 8820, 8820, 8820, 22, 13230 };
        const int at48[8] = { 480, 5760, 9600, 9600, 9600, 9600, 24, 14400 };
        const int* expected = fs == 44100.0 ? at44 : at48;
        for (int s = 0; s < 8; ++s)
            EXPECT_EQ (l[s], expected[s]) << fs << " stage " << s;

        // At 44.1 kHz, attack and decay take 441 + 5292 = 5733 samples and one loop round takes 4
        // × 8820 + 22 = 35302. The 88200 held samples therefore end about a third of the way into
        // the third round.
        const long held = (long) fs * 2; // attack, decay, then two loop rounds and more
        long end = 0;
        const auto changes = timeline (*e, held, &end);

        // Stage 0 reaches 1 after its length, stage 1 reaches 0.72 after its own.
        ASSERT_GE (changes.size(), 3u);
        EXPECT_EQ (changes[0].sample, l[0]);
        EXPECT_EQ (changes[0].stage, 1);
        // Exact equality: a stage ends on its target level, not merely near it.
        EXPECT_EQ (changes[0].level, 1.0f);
        EXPECT_EQ (changes[1].sample, l[0] + l[1]);
        EXPECT_EQ (changes[1].stage, 2);
        EXPECT_EQ (changes[1].level, 0.72f);

        // The held loop: 2, 3, 4, 5, 6, back to 2, at 0.72 throughout.
        long at = l[0] + l[1];
        int stage = 2;
        std::size_t i = 1;
        // Walks the loop changes that come before the release. Each expected sample is the
        // previous one plus the length of the stage just left, and stage 6 wraps back to 2.
        for (; i + 1 < changes.size() && changes[i + 1].sample <= held - 1; ++i)
        {
            at += l[stage];
            stage = stage == 6 ? 2 : stage + 1;
            EXPECT_EQ (changes[i + 1].sample, at) << fs;
            EXPECT_EQ (changes[i + 1].stage, stage) << fs;
            EXPECT_EQ (changes[i + 1].level, 0.72f) << fs;
        }

        // Release: stage 7 from the held level, 0.3 s to exactly 0, then stopped.
        const Transition release = changes[i + 1];
        EXPECT_EQ (release.sample, held);
        EXPECT_EQ (release.stage, 7);
        EXPECT_EQ (release.level, 0.72f);
        const Transition stop = changes.back();
        EXPECT_EQ (stop.stage, -1);
        // Release lasts exactly its stage length, 13230 samples at 44.1 kHz, after which the level
        // is exactly 0.
        EXPECT_EQ (stop.sample, held + l[7]);
        EXPECT_EQ (stop.level, 0.0f);
        // A stopped envelope keeps returning 0 from further steps.
        EXPECT_EQ (stepEnvelope (*e), 0.0f);
    }
}

TEST (MultiStageEnvelope, LoopPointsAreClamped)
{
    // The cases show the clamping. The start is kept within 1..6, and the end within 1..6 and
    // never below the start, so (3, 1) becomes (3, 3), (7, 9) becomes (6, 6) and (−4, 5) becomes
    // (1, 5).
    const struct
    {
        int start, end, clampedStart, clampedEnd;
    } cases[] = { { 0, 0, 1, 1 }, { 3, 1, 3, 3 }, { 7, 9, 6, 6 }, { 1, 1, 1, 1 }, { -4, 5, 1, 5 }, { 2, 6, 2, 6 } };
    for (const auto& c : cases)
    {
        EnvelopeSettings settings;
        settings.loopStart = c.start;
        settings.loopEnd = c.end;
        auto e = makeEnvelope (44100.0, settings);
        EXPECT_EQ (e->loopStart, c.clampedStart) << c.start << "," << c.end;
        EXPECT_EQ (e->loopEnd, c.clampedEnd) << c.start << "," << c.end;
    }
}

TEST (MultiStageEnvelope, SingleStageLoopRepeatsThatStage)
{
    EnvelopeSettings settings;
    settings.loopStart = 1;
    settings.loopEnd = 1;
    settings.level[0] = 0.0f;
    settings.level[1] = 1.0f;
    // At 1000 Hz the default stage 0 lasts 10 samples and stage 1 lasts 120, so the loop count
    // covers stage 0 and then three rounds of stage 1.
    auto e = makeEnvelope (1000.0, settings);
    startEnvelope (*e, false);
    std::vector<int> stages;
    for (int n = 0; n < 10 + 3 * 120; ++n)
    {
        stepEnvelope (*e);
        // Only a change of stage is recorded, so a one-stage loop shows as a single 1 however
        // often it restarts.
        if (stages.empty() || stages.back() != e->stage)
            stages.push_back (e->stage);
    }
    EXPECT_EQ (stages, (std::vector<int> { 0, 1 }));
    // From 0 to 1 once, then stage 1 restarts at its own target: it holds at 1.
    EXPECT_EQ (e->level, 1.0f);
}

TEST (MultiStageEnvelope, ShortAndZeroStageTimes)
{
    EnvelopeSettings settings;
    // Stage 0 with zero time gets length 0. The zero and negative times of later stages come out
    // at 22 samples at 44.1 kHz, the same as the 0.5 ms stage, so 0.5 ms acts as their floor.
    // Stages 3 to 5 keep 0.2 s and are not checked.
    settings.time = { 0.0f, 0.0f, -1.0f, 0.2f, 0.2f, 0.2f, 0.0005f, 0.0f };
    settings.level[0] = 0.4f;
    auto e = makeEnvelope (44100.0, settings);
    EXPECT_EQ (e->length[0], 0);
    // A zero-length stage stores an inverse length of 0.
    EXPECT_EQ (e->inverseLength[0], 0.0f);
    for (int s = 1; s < 8; ++s)
        if (s < 3 || s > 5)
            EXPECT_EQ (e->length[(std::size_t) s], 22) << s;

    // A stage 0 of no length is skipped: the envelope starts at its level in stage 1.
    startEnvelope (*e, false);
    EXPECT_EQ (e->stage, 1);
    EXPECT_EQ (e->level, 0.4f);
    // Stage 1 starts from stage 0's target level.
    EXPECT_EQ (e->startLevel, 0.4f);

    // At a very low rate the 0.5 ms stages still last one sample.
    auto slow = makeEnvelope (100.0, settings);
    // 0.0005 s × 100 Hz = 0.05 samples, which becomes 1.
    EXPECT_EQ (slow->length[1], 1);
}

TEST (MultiStageEnvelope, CurvesFollowTheirPowerLaw)
{
    // The expected exponents fit 8 raised to −curve, with the curve limited to ±1. Curve 0.5 gives
    // 8^−0.5 = 2^−1.5, while curves 2 and −5 give the same exponents as 1 and −1.
    const struct
    {
        float curve;
        double exponent;
        double tolerance; // the table is coarse where a strongly curved stage is steepest
    } cases[] = { { 1.0f, 0.125, 3e-3 }, { -1.0f, 8.0, 1e-4 }, { 0.5f, std::pow (2.0, -1.5), 1e-3 }, { 2.0f, 0.125, 3e-3 }, { -5.0f, 8.0, 1e-4 } };
    for (const auto& c : cases)
    {
        EnvelopeSettings settings;
        settings.curve[1] = c.curve;
        settings.time[1] = 1.0f;
        settings.level[0] = 0.0f;
        settings.level[1] = 1.0f;
        auto e = makeEnvelope (10000.0, settings);
        startEnvelope (*e, false);
        // Skips the default 10 ms stage 0, which is 100 samples at 10 kHz.
        while (e->stage == 0)
            stepEnvelope (*e);
        double worst = 0.0, worstAbove = 0.0;
        for (int n = 0; n < e->length[1] - 1; ++n)
        {
            // p is taken before the step because the first step of stage 1 outputs the level at
            // progress 0. The loop stops one sample short, where the stage hands over to the next.
            const double p = (double) n / e->length[1];
            stepEnvelope (*e);
            const double error = std::abs (e->level - std::pow (p, c.exponent));
            worst = std::max (worst, error);
            // Errors below p = 0.001 are judged only by the looser per-case tolerance, since a
            // 0.125 exponent rises steepest there.
            if (p >= 1e-3)
                worstAbove = std::max (worstAbove, error);
        }
        EXPECT_LT (worst, c.tolerance) << "curve " << c.curve;
        EXPECT_LT (worstAbove, 1.5e-4) << "curve " << c.curve;
    }

    // Curve 0 is exactly linear.
    EnvelopeSettings linear;
    linear.level[0] = 0.0f;
    linear.level[1] = 1.0f;
    auto e = makeEnvelope (44100.0, linear);
    startEnvelope (*e, false);
    while (e->stage == 0)
        stepEnvelope (*e);
    for (int n = 0; n < e->length[1] - 1; ++n)
    {
        // ASSERT_EQ demands the identical float, so p is formed from samplesLeft and inverseLength
        // before the step, in float.
        const float p = 1.0f - (float) e->samplesLeft * e->inverseLength[1];
        stepEnvelope (*e);
        ASSERT_EQ (e->level, 0.0f + (1.0f - 0.0f) * p) << n;
    }
}

// A voice that takes its curve tables from the shared ones plays exactly as one that builds its own, whatever the
// voice held before and whatever preset the shared tables hold (the settings' own, another's, or none yet): a
// table always travels with its curve. Out-of-range, NaN and negative-zero curves included.
TEST (MultiStageEnvelope, SharedCurveTablesPlayAsTablesBuiltInPlace)
{
    // Builds a preset from eight curves, with stage times of 4, 8, … 32 ms and levels 0, 0.1, 0.2,
    // 0.3, 0.4, 0, 0.1, 0.2.
    const auto settingsWith = [] (std::array<float, 8> curves) {
        EnvelopeSettings s;
        for (int i = 0; i < 8; ++i)
        {
            s.curve[(size_t) i] = curves[(size_t) i];
            s.time[(size_t) i] = 0.004f * (float) (i + 1);
            s.level[(size_t) i] = 0.1f * (float) (i % 5);
        }
        return s;
    };
    // Presets 0 and 2 differ only in stage 3's curve. Preset 1 holds curves beyond ±1, a NaN and a
    // −0.0.
    const EnvelopeSettings presets[] = {
        settingsWith ({ 0.3f, -0.7f, 1.0f, -1.0f, 0.0f, 0.25f, -0.5f, 0.9f }),
        settingsWith ({ 2.0f, -3.0f, std::numeric_limits<float>::quiet_NaN(), -0.0f, 0.3f, 0.3f, 0.1f, -0.9f }),
        settingsWith ({ 0.3f, -0.7f, 1.0f, 0.5f, 0.0f, 0.25f, -0.5f, 0.9f }),
    };
    // Plays 2000 held samples, then 2000 after release. At 44.1 kHz the stages last 176 to 1411
    // samples.
    const auto play = [] (MultiStageEnvelope& e) {
        std::vector<float> out;
        startEnvelope (e, false);
        for (int n = 0; n < 2000; ++n)
            out.push_back (stepEnvelope (e));
        releaseEnvelope (e);
        for (int n = 0; n < 2000; ++n)
            out.push_back (stepEnvelope (e));
        return out;
    };
    EnvelopeCurveTables shared;
    // Runs all 27 combinations of what the shared tables hold, what the voice was first configured
    // with, and what it is reconfigured to.
    for (const auto& held : presets)
        for (const auto& before : presets)
            for (const auto& after : presets)
            {
                refreshCurveTables (shared, held);
                auto built = makeEnvelope (44100.0, before);
                auto copied = makeEnvelope (44100.0, before);
                configureEnvelope (*built, after);
                // copied takes the shared tables before it is reconfigured, while built is only
                // reconfigured. Both must end with equal tables and equal output.
                adoptCurveTables (*copied, shared);
                configureEnvelope (*copied, after);
                EXPECT_EQ (copied->curveTable, built->curveTable);
                EXPECT_EQ (play (*copied), play (*built));
            }

    // Fresh tables of nothing yet copy nothing.
    auto untouched = makeEnvelope (44100.0, presets[0]);
    const auto tablesBefore = untouched->curveTable;
    // Default-constructed shared tables must leave the voice's tables as they were.
    adoptCurveTables (*untouched, EnvelopeCurveTables {});
    EXPECT_EQ (untouched->curveTable, tablesBefore);
}

TEST (MultiStageEnvelope, ReleaseDuringAttackPlaysPostLoopStagesFromThePresentLevel)
{
    EnvelopeSettings settings;
    settings.loopStart = 2;
    settings.loopEnd = 4;
    settings.level[5] = 0.3f;
    auto e = makeEnvelope (44100.0, settings);
    startEnvelope (*e, false);
    // 200 samples into the default 441-sample attack.
    for (int n = 0; n < 200; ++n)
        stepEnvelope (*e);
    const float reached = e->level;
    EXPECT_GT (reached, 0.3f);
    EXPECT_LT (reached, 0.6f);

    releaseEnvelope (*e);
    // Released before the loop was reached, the envelope goes to stage 5, the one after loopEnd 4.
    // It starts from the present level with that stage's full length.
    EXPECT_EQ (e->stage, 5);
    EXPECT_EQ (e->startLevel, reached);
    EXPECT_EQ (e->samplesLeft, e->length[5]);
    stepEnvelope (*e);
    releaseEnvelope (*e); // a second release changes nothing
    // Only the step took a sample off, so the second release did not reset samplesLeft.
    EXPECT_EQ (e->samplesLeft, e->length[5] - 1);
    std::vector<int> stages { 5 };
    while (e->running)
    {
        stepEnvelope (*e);
        // After stage 5 the post-loop stages run in order until the envelope stops, and the
        // stopping step is not recorded as a stage.
        if (e->running && stages.back() != e->stage)
            stages.push_back (e->stage);
    }
    EXPECT_EQ (stages, (std::vector<int> { 5, 6, 7 }));
    EXPECT_EQ (e->level, 0.0f);
}

TEST (MultiStageEnvelope, VelocityScalesLevels)
{
    // The cases fit a scale of 1 + sensitivity × (velocity − 1): velocity 0.5 at sensitivity 1
    // gives 0.5, and velocity 0 at −1 gives 2. Sensitivity 0 gives 1 at any velocity, and −3 at
    // velocity 0 still gives 2, not 4.
    const struct
    {
        float velocity, sensitivity, scale;
    } cases[] = { { 0.0f, 1.0f, 0.0f }, { 1.0f, 2.0f, 1.0f }, { 0.0f, -1.0f, 2.0f }, { 0.5f, 1.0f, 0.5f }, { 0.2f, 0.0f, 1.0f }, { 0.0f, -3.0f, 2.0f } };
    for (const auto& c : cases)
    {
        auto e = makeEnvelope (44100.0);
        setEnvelopeVelocity (*e, c.velocity, c.sensitivity);
        EXPECT_FLOAT_EQ (e->velocityScale, c.scale);
        for (int s = 0; s < 8; ++s)
            EXPECT_EQ (e->scaledLevel[(std::size_t) s], e->stageLevel[(std::size_t) s] * e->velocityScale);
    }
}

TEST (MultiStageEnvelope, ControlRateAdvanceKeepsTheSameStageTiming)
{
    EnvelopeSettings settings;
    settings.curve = { 0.5f, -0.3f, 0.0f, 1.0f, 0.0f, -1.0f, 0.0f, 0.2f };
    // Short stages of 0.5 to 11 ms (24 to 528 samples at 48 kHz) make stage changes frequent and
    // put them at varied points within blocks.
    settings.time = { 0.0013f, 0.011f, 0.0005f, 0.004f, 0.002f, 0.0007f, 0.003f, 0.009f };
    auto audio = makeEnvelope (48000.0, settings);
    auto control = makeEnvelope (48000.0, settings);
    startEnvelope (*audio, false);
    startEnvelope (*control, false);
    for (int block = 0; block < 400 && audio->running; ++block)
    {
        if (block == 300)
        {
            // Both envelopes are released at the start of block 300, before that block's samples.
            releaseEnvelope (*audio);
            releaseEnvelope (*control);
        }
        for (int n = 0; n < envelopeControlBlock; ++n)
            stepEnvelope (*audio);
        // Each block compares only stage, samplesLeft and running. The level is checked only at
        // the end, where both must reach exactly 0.
        advanceEnvelope (*control, envelopeControlBlock);
        ASSERT_EQ (control->stage, audio->stage) << block;
        ASSERT_EQ (control->samplesLeft, audio->samplesLeft) << block;
        ASSERT_EQ (control->running, audio->running) << block;
    }
    EXPECT_FALSE (control->running);
    EXPECT_EQ (control->level, 0.0f);
}

TEST (MultiStageEnvelope, EditingTheTimeOfThePlayingStageKeepsItsProgress)
{
    EnvelopeSettings settings;
    settings.level[0] = 0.0f;
    settings.level[1] = 1.0f;
    settings.time[1] = 1.0f;
    // At 1000 Hz stage 0 lasts 10 samples and stage 1 lasts 1000.
    auto e = makeEnvelope (1000.0, settings);
    startEnvelope (*e, false);
    while (e->stage == 0)
        stepEnvelope (*e);
    for (int n = 0; n < 250; ++n)
        stepEnvelope (*e);
    const float before = e->level;

    settings.time[1] = 0.5f; // shorten to half: a quarter through stays a quarter through
    configureEnvelope (*e, settings);
    // With 250 of 1000 samples done, three quarters remain, and three quarters of the new 500 is
    // 375.
    EXPECT_EQ (e->samplesLeft, 375);
    stepEnvelope (*e);
    // Keeping the fraction done means the edit causes no jump in level.
    EXPECT_NEAR (e->level, before, 0.005f);
    int rest = 0;
    while (e->stage == 1)
    {
        stepEnvelope (*e);
        ++rest;
    }
    // The 375 samples left, less the step already taken.
    EXPECT_EQ (rest, 374);
}

TEST (MultiStageEnvelope, FourLaneStepMatchesScalarStepBitForBit)
{
    EnvelopeSettings a, b, c, d;
    b.curve = { 1.0f, -1.0f, 0.3f, -0.7f, 0.9f, 0.1f, -0.2f, 0.6f };
    b.time = { 0.002f, 0.003f, 0.001f, 0.0015f, 0.002f, 0.001f, 0.0007f, 0.004f };
    c.curve = { -0.5f, 0.5f, 0.0f, 0.25f, -0.25f, 1.0f, -1.0f, 0.0f };
    c.loopStart = 1;
    c.loopEnd = 3;
    c.time[0] = 0.0f;
    d.time = b.time;
    // Row 0 is driven by the four-lane step and row 1 by the scalar step, with matching lanes. The
    // lanes use default settings, curved shorter stages, a loop of 1 to 3 with no stage 0, and
    // default curves with b's times.
    std::unique_ptr<MultiStageEnvelope> lanes[2][4];
    for (auto& set : lanes)
    {
        set[0] = makeEnvelope (48000.0, a);
        set[1] = makeEnvelope (48000.0, b);
        set[2] = makeEnvelope (48000.0, c);
        set[3] = makeEnvelope (48000.0, d);
        // Only lane 1 gets a velocity, in both rows.
        setEnvelopeVelocity (*set[1], 0.6f, 0.8f);
        for (int k = 0; k < 3; ++k) // lane 3 stays stopped
            startEnvelope (*set[k], false);
    }
    MultiStageEnvelope* const simd[4] = { lanes[0][0].get(), lanes[0][1].get(), lanes[0][2].get(), lanes[0][3].get() };
    MultiStageEnvelope* const scalar[4] = { lanes[1][0].get(), lanes[1][1].get(), lanes[1][2].get(), lanes[1][3].get() };

    // Stepping, releasing, starting and reconfiguring inside the loop must allocate nothing.
    test::AllocationScope allocations;
    for (int n = 0; n < 30000; ++n)
    {
        if (n == 9000)
            for (int k = 0; k < 4; ++k)
            {
                releaseEnvelope (*simd[k]);
                releaseEnvelope (*scalar[k]);
            }
        if (n == 20000)
        {
            // Lane 3 first starts here, with true as the second argument, while the other lanes
            // are releasing or already stopped.
            startEnvelope (*simd[3], true);
            startEnvelope (*scalar[3], true);
        }
        if (n == 25000) // a live edit of the playing envelopes, as the processor makes on the audio thread
            for (auto* lanes : { simd, scalar })
            {
                // The configurations are swapped between lanes mid-note, identically in both rows.
                configureEnvelope (*lanes[1], c);
                configureEnvelope (*lanes[3], b);
            }
        float outSimd[4], outScalar[4];
        stepEnvelopeLanes (simd, outSimd);
        stepEnvelopeLanesScalar (scalar, outScalar);
        for (int k = 0; k < 4; ++k)
        {
            // Output, level and stage must all match exactly on every sample.
            ASSERT_EQ (outSimd[k], outScalar[k]) << n << " lane " << k;
            ASSERT_EQ (simd[k]->level, scalar[k]->level) << n << " lane " << k;
            ASSERT_EQ (simd[k]->stage, scalar[k]->stage) << n << " lane " << k;
        }
    }
    EXPECT_EQ (allocations.count(), 0u);
}

// ---- Amplitude envelope ----

AmpEnvelope makeAmp (double sampleRate, const AmpEnvelopeSettings& settings, float velocity = 1.0f)
{
    // The velocity is applied with the settings' own sensitivity.
    AmpEnvelope amp;
    prepareAmpEnvelope (amp, sampleRate);
    configureAmpEnvelope (amp, settings);
    setAmpVelocity (amp, velocity, settings.velocitySensitivity);
    return amp;
}

TEST (AmpEnvelope, CoefficientsCoverSixtyDecibelsInTheirTime)
{
    auto amp = makeAmp (44100.0, {});
    // 1 − e^(−6.907755 / 441) ≈ 0.01554 for the 441-sample default attack. Since 6.907755 is ln
    // 1000, the distance to the target shrinks a thousandfold, 60 dB, over the attack time.
    EXPECT_NEAR (amp.attackCoefficient, 0.015542f, 2e-6f);
    EXPECT_NEAR (amp.fadeCoefficient, 0.0508731f, 2e-6f);

    AmpEnvelopeSettings tiny;
    tiny.release = 0.0f;
    tiny.attack = 0.0001f;
    AmpEnvelopeSettings minimum;
    minimum.release = 0.0005f;
    minimum.attack = 0.0005f;
    // A zero release and a 0.1 ms attack give the same coefficients as 0.5 ms, so 0.5 ms is the
    // floor.
    EXPECT_EQ (makeAmp (44100.0, tiny).releaseCoefficient, makeAmp (44100.0, minimum).releaseCoefficient);
    EXPECT_EQ (makeAmp (44100.0, tiny).attackCoefficient, makeAmp (44100.0, minimum).attackCoefficient);

    // After the attack time the remaining distance is about a thousandth.
    AmpEnvelopeSettings slow;
    slow.attack = 0.5f;
    amp = makeAmp (48000.0, slow);
    startAmpEnvelope (amp, false);
    for (int n = 0; n < 23000; ++n)
        stepAmpEnvelope (amp);
    // After n of N = 24000 attack samples the distance is e^(−6.907755 n/N) = 0.001 × e^(6.907755
    // (1 − n/N)). At n = 23000 that is about 0.00133.
    EXPECT_NEAR (1.0f - amp.level, 0.001f * std::exp (6.907755f * (1.0f - 23000.0f / 24000.0f)), 2e-4f);
}

TEST (AmpEnvelope, DefaultNoteRunsAttackDecaySustainReleaseToExactIdle)
{
    auto amp = makeAmp (44100.0, {});
    startAmpEnvelope (amp, false);
    std::vector<std::pair<int, int>> changes; // sample, new state
    int state = amp.state;
    for (int n = 0; n < 44100 * 3; ++n)
    {
        if (n == 44100)
            releaseAmpEnvelope (amp);
        stepAmpEnvelope (amp);
        if (amp.state != state)
        {
            changes.emplace_back (n + 1, amp.state);
            state = amp.state;
        }
        // The sustain level is held exactly, not approached.
        if (state == ampSustain)
            ASSERT_EQ (amp.level, 0.72f);
    }
    ASSERT_EQ (changes.size(), 4u);
    EXPECT_EQ (changes[0].second, ampDecay);
    // Decay begins after the 441-sample default attack.
    EXPECT_NEAR (changes[0].first, 441, 3);
    EXPECT_EQ (changes[1].second, ampSustain);
    // Decay from 1 toward 0.72 ends when the remaining 0.28 has shrunk to 0.001. That takes 5292 ×
    // ln 280 / ln 1000 ≈ 4317 samples, about 4758 from the start.
    EXPECT_NEAR (changes[1].first, 441 + 5292 * (std::log (0.28 / 0.001) / 6.907755), 20);
    EXPECT_EQ (changes[2], std::make_pair (44100 + 1, (int) ampRelease)); // released before the step of sample 44100
    EXPECT_EQ (changes[3].second, ampIdle);
    // Release ends when the level falls to 1e−4, after 13230 × ln 7200 / ln 1000 ≈ 17011 samples.
    // The level is then exactly 0.
    EXPECT_NEAR (changes[3].first, 44100 + 13230 * (std::log (0.72 / 1e-4) / 6.907755), 30);
    EXPECT_EQ (amp.level, 0.0f);
}

TEST (AmpEnvelope, LongSegmentsReachTheirTargets)
{
    const struct
    {
        float attack, decay;
        double sampleRate;
    } cases[] = { { 5.3f, 0.1f, 44100 }, { 10.0f, 0.1f, 44100 }, { 10.0f, 0.1f, 48000 }, { 10.0f, 10.0f, 96000 },
                  { 10.0f, 6.0f, 192000 }, { 0.01f, 6.0f, 44100 } };
    for (const auto& c : cases)
    {
        AmpEnvelopeSettings settings;
        settings.attack = c.attack;
        settings.decay = c.decay;
        auto amp = makeAmp (c.sampleRate, settings);
        startAmpEnvelope (amp, false);
        // The sustain must arrive within 10% more than the set attack and decay times.
        const long limit = (long) ((c.attack + c.decay) * 1.1 * c.sampleRate);
        long n = 0;
        while (amp.state != ampSustain && n < limit)
        {
            const float before = amp.level;
            stepAmpEnvelope (amp);
            ASSERT_LT (std::abs (amp.level - before), 0.02f) << "no audible jump at the end of a segment";
            ++n;
        }
        EXPECT_EQ (amp.state, ampSustain) << c.attack << " s / " << c.decay << " s at " << c.sampleRate;
        // The decay ends exactly on the sustain level.
        EXPECT_EQ (amp.level, 0.72f);
    }
}

TEST (AmpEnvelope, RestartNeverRisesFasterThanTheFade)
{
    AmpEnvelopeSettings fast;
    fast.attack = 0.0005f;
    auto amp = makeAmp (44100.0, fast);
    startAmpEnvelope (amp, false);
    // A start from silence uses the set attack coefficient.
    EXPECT_EQ (amp.attackCoefficientInUse, amp.attackCoefficient);
    for (int n = 0; n < 100; ++n)
        stepAmpEnvelope (amp);
    releaseAmpEnvelope (amp);
    for (int n = 0; n < 2000; ++n)
        stepAmpEnvelope (amp);
    const float present = amp.level;
    ASSERT_GT (present, 0.0f);
    // Restarted at a level above 0 after the fast 0.5 ms attack, the envelope keeps its level and
    // rises with the fade coefficient instead.
    startAmpEnvelope (amp, true);
    EXPECT_EQ (amp.level, present);
    EXPECT_EQ (amp.attackCoefficientInUse, amp.fadeCoefficient);

    AmpEnvelopeSettings slow;
    slow.attack = 1.0f;
    auto gentle = makeAmp (44100.0, slow);
    // With a 1 s attack the restart keeps the attack coefficient.
    startAmpEnvelope (gentle, true);
    EXPECT_EQ (gentle.attackCoefficientInUse, gentle.attackCoefficient);
}

TEST (AmpEnvelope, VelocityGainIsNotClampedAndSustainFollowsEdits)
{
    AmpEnvelopeSettings settings;
    settings.velocitySensitivity = 2.0f;
    auto amp = makeAmp (44100.0, settings, 0.25f);
    // 1 + 2 × (0.25 − 1) = −0.5, so the gain goes below 0 unclamped. The attack aims at the gain,
    // and the sustain at 0.72 × −0.5 = −0.36.
    EXPECT_FLOAT_EQ (amp.velocityGain, -0.5f);
    EXPECT_FLOAT_EQ (amp.attackTarget, -0.5f);
    EXPECT_FLOAT_EQ (amp.sustainTarget, -0.36f);

    amp = makeAmp (44100.0, {}, 0.5f);
    startAmpEnvelope (amp, false);
    while (amp.state != ampSustain)
        stepAmpEnvelope (amp);
    settings = {};
    settings.sustain = 0.2f;
    // Editing the sustain while sustaining moves the level on the next step to 0.2 × the 0.5 gain
    // = 0.1.
    configureAmpEnvelope (amp, settings);
    stepAmpEnvelope (amp);
    EXPECT_FLOAT_EQ (amp.level, 0.1f);
    releaseAmpEnvelope (amp);
    EXPECT_EQ (amp.state, ampRelease);

    AmpEnvelope idle = makeAmp (44100.0, {});
    // Releasing an idle envelope leaves it idle.
    releaseAmpEnvelope (idle);
    EXPECT_EQ (idle.state, ampIdle);
}

// What a four-lane step reports must be what the records' states say.
void expectFactsMatchStates (int facts, const AmpEnvelope (&lanes)[4], int n)
{
    // The flags are rebuilt from the states after the step and compared with the returned bits.
    bool allSustained = true, anyIdle = false;
    for (const AmpEnvelope& e : lanes)
    {
        allSustained = allSustained && e.state == ampSustain;
        anyIdle = anyIdle || e.state == ampIdle;
    }
    EXPECT_EQ ((facts & ampLanesAllSustained) != 0, allSustained) << n;
    EXPECT_EQ ((facts & ampLanesAnyIdle) != 0, anyIdle) << n;
}

TEST (AmpEnvelope, FourLaneStepMatchesScalarStepBitForBit)
{
    const AmpEnvelopeSettings settings[4] = { {}, { 0.002f, 0.3f, 0.0f, 0.05f, 1.0f }, { 3.0f, 1.0f, 0.5f, 2.0f, 0.5f }, {} };
    AmpEnvelope simd[4], scalar[4];
    for (int k = 0; k < 4; ++k)
    {
        // The lane velocities are 0.3, 0.5, 0.7 and 0.9, and each lane's scalar twin starts as a
        // copy.
        simd[k] = scalar[k] = makeAmp (48000.0, settings[k], 0.3f + 0.2f * (float) k);
        if (k < 3) // lane 3 stays idle
        {
            startAmpEnvelope (simd[k], false);
            startAmpEnvelope (scalar[k], false);
        }
    }
    AmpEnvelope* const simdLanes[4] = { &simd[0], &simd[1], &simd[2], &simd[3] };
    AmpEnvelope* const scalarLanes[4] = { &scalar[0], &scalar[1], &scalar[2], &scalar[3] };

    test::AllocationScope allocations;
    for (int n = 0; n < 48000 * 4; ++n)
    {
        // At n = 39999 and 119999 every lane releases, and at 79999 and 159999 every lane
        // restarts. Idle lane 3 first plays at 79999, and its earlier release leaves it idle.
        if (n % 40000 == 39999)
            for (int k = 0; k < 4; ++k)
            {
                const bool restart = (n / 40000) % 2 == 1;
                if (restart)
                {
                    startAmpEnvelope (simd[k], true);
                    startAmpEnvelope (scalar[k], true);
                }
                else
                {
                    releaseAmpEnvelope (simd[k]);
                    releaseAmpEnvelope (scalar[k]);
                }
            }
        float a[4], b[4];
        const int factsA = stepAmpEnvelopeLanes (simdLanes, a);
        const int factsB = stepAmpEnvelopeLanesScalar (scalarLanes, b);
        ASSERT_EQ (factsA, factsB) << n;
        for (int k = 0; k < 4; ++k)
        {
            ASSERT_EQ (a[k], b[k]) << n << " lane " << k;
            ASSERT_EQ (simd[k].state, scalar[k].state) << n << " lane " << k;
        }
        // The returned flags must agree with the scalar records' states.
        expectFactsMatchStates (factsB, scalar, n);
    }
    EXPECT_EQ (allocations.count(), 0u);
}

// Segments so slow that a step no longer moves the level short of the threshold: the four-lane step must end
// them as the scalar step does, whichever lanes stall, next to lanes that do not.
TEST (AmpEnvelope, FourLaneStepEndsStalledSegmentsAsTheScalarStep)
{
    struct Case
    {
        AmpEnvelopeState state;
        float level; // where the segment stands when the steps begin (a sustaining lane lands on its target from any)
        AmpEnvelopeState after; // after the first step
    };
    // Each group fills four lanes, mixing lanes that change state on the first step with lanes
    // that do not. A sustaining lane starts from NaN.
    const Case cases[][4] = {
        { { ampAttack, 0.997f, ampDecay }, { ampDecay, 0.723f, ampSustain }, { ampRelease, 2.0e-4f, ampIdle },
          { ampRelease, 0.5f, ampRelease } },
        { { ampRelease, 0.5f, ampRelease }, { ampAttack, 0.997f, ampDecay }, { ampSustain, std::numeric_limits<float>::quiet_NaN(), ampSustain },
          { ampDecay, 0.723f, ampSustain } },
        // notes started together: all four in one segment
        { { ampAttack, 0.5f, ampAttack }, { ampAttack, 0.997f, ampDecay }, { ampAttack, 0.2f, ampAttack },
          { ampAttack, 0.998f, ampDecay } },
        { { ampDecay, 0.723f, ampSustain }, { ampDecay, 0.9f, ampDecay }, { ampDecay, 0.7235f, ampSustain },
          { ampDecay, 0.95f, ampDecay } },
        { { ampRelease, 0.5f, ampRelease }, { ampRelease, 2.0e-4f, ampIdle }, { ampRelease, 0.3f, ampRelease },
          { ampRelease, 3.0e-4f, ampIdle } },
    };
    AmpEnvelopeSettings slow;
    slow.attack = slow.decay = slow.release = 1.0e4f;
    AmpEnvelopeSettings usual;
    for (const auto& group : cases)
    {
        AmpEnvelope simd[4], scalar[4];
        for (int k = 0; k < 4; ++k)
        {
            // A lane meant to change state on the first step gets 10000 s segments, so its step is
            // too small to move the level. The other lanes keep the usual times and keep moving.
            const bool stalls = group[k].after != group[k].state;
            simd[k] = makeAmp (48000.0, stalls ? slow : usual);
            startAmpEnvelope (simd[k], false);
            // State and level are forced after the start, and the scalar lane is copied from the
            // four-lane one so that both begin identical.
            simd[k].state = group[k].state;
            simd[k].level = group[k].level;
            scalar[k] = simd[k];
        }
        AmpEnvelope* const simdLanes[4] = { &simd[0], &simd[1], &simd[2], &simd[3] };
        AmpEnvelope* const scalarLanes[4] = { &scalar[0], &scalar[1], &scalar[2], &scalar[3] };
        for (int n = 0; n < 3; ++n)
        {
            float a[4], b[4];
            const int factsA = stepAmpEnvelopeLanes (simdLanes, a);
            const int factsB = stepAmpEnvelopeLanesScalar (scalarLanes, b);
            ASSERT_EQ (factsA, factsB) << n;
            expectFactsMatchStates (factsB, scalar, n);
            for (int k = 0; k < 4; ++k)
            {
                ASSERT_EQ (a[k], b[k]) << n << " lane " << k;
                ASSERT_EQ (simd[k].level, scalar[k].level) << n << " lane " << k;
                ASSERT_EQ (simd[k].state, scalar[k].state) << n << " lane " << k;
                // Only the first step's states are checked against the table, while later steps
                // must still match between the two paths.
                if (n == 0)
                    EXPECT_EQ (simd[k].state, group[k].after) << "lane " << k;
            }
        }
    }
}
} // namespace
} // namespace kest
