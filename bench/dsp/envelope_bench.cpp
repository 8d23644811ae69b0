/*
 * Times one per-sample step of four multi-stage envelopes side by side, through the lane routine
 * and its scalar counterpart, with straight and curved segments. It also times four amp envelopes
 * held in their attack, and one envelope being reconfigured after a curve change. EnvelopeLanes
 * prepares, configures and starts the four envelopes that each stepping benchmark then advances
 * one sample per iteration. setLaneSampleCounter turns the iteration count into time per
 * lane-sample.
 */
#include "dsp/envelope.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
using namespace kest;

// Reported as time per lane-sample: one envelope of one voice for one sample.
void setLaneSampleCounter (benchmark::State& state)
{
    // Each iteration steps four lanes, so the count is iterations × 4. kInvert turns lane-samples
    // per second into seconds per lane-sample: 1,000,000 iterations in 0.1 s reads as 25 ns.
    state.counters["per_lane_sample"] = benchmark::Counter ((double) state.iterations() * 4.0,
                                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

struct EnvelopeLanes
{
    // The group owns the four envelopes. The heap objects stay put for the group's lifetime.
    std::unique_ptr<MultiStageEnvelope> envelopes[4];
    // Plain pointers to the owned envelopes, in the array form the step routines take.
    MultiStageEnvelope* lanes[4];

    explicit EnvelopeLanes (bool curved)
    {
        for (int k = 0; k < 4; ++k)
        {
            envelopes[k] = std::make_unique<MultiStageEnvelope>();
            EnvelopeSettings settings;
            if (curved)
                settings.curve = { 0.7f, -0.4f, 0.3f, -0.9f, 0.5f, -0.2f, 0.8f, -0.6f };
            settings.level = { 1.0f, 0.3f, 0.8f, 0.2f, 0.9f, 0.4f, 0.6f, 0.0f };
            // Stage 1's time differs per lane (0.05, 0.06, 0.07, 0.08), so the four lanes are not
            // identical copies.
            settings.time[1] = 0.05f + 0.01f * (float) k;
            // Each envelope is prepared at 48 kHz before it is configured and started, the order
            // every setup in this file follows.
            prepareEnvelope (*envelopes[k], 48000.0);
            configureEnvelope (*envelopes[k], settings);
            startEnvelope (*envelopes[k], false);
            lanes[k] = envelopes[k].get();
        }
    }
};

void BM_EnvelopeLanesLinear (benchmark::State& state)
{
    EnvelopeLanes group (false);
    float out[4];
    for (auto _ : state)
    {
        stepEnvelopeLanes (group.lanes, out);
        benchmark::DoNotOptimize (out);
    }
    setLaneSampleCounter (state);
}
BENCHMARK (BM_EnvelopeLanesLinear);

void BM_EnvelopeLanesCurved (benchmark::State& state)
{
    EnvelopeLanes group (true);
    float out[4];
    for (auto _ : state)
    {
        stepEnvelopeLanes (group.lanes, out);
        benchmark::DoNotOptimize (out);
    }
    setLaneSampleCounter (state);
}
BENCHMARK (BM_EnvelopeLanesCurved);

void BM_EnvelopeLanesLinearScalar (benchmark::State& state)
{
    EnvelopeLanes group (false);
    float out[4];
    for (auto _ : state)
    {
        stepEnvelopeLanesScalar (group.lanes, out);
        benchmark::DoNotOptimize (out);
    }
    setLaneSampleCounter (state);
}
BENCHMARK (BM_EnvelopeLanesLinearScalar);

void BM_EnvelopeLanesCurvedScalar (benchmark::State& state)
{
    EnvelopeLanes group (true);
    float out[4];
    for (auto _ : state)
    {
        stepEnvelopeLanesScalar (group.lanes, out);
        benchmark::DoNotOptimize (out);
    }
    setLaneSampleCounter (state);
}
BENCHMARK (BM_EnvelopeLanesCurvedScalar);

void BM_AmpEnvelopeLanes (benchmark::State& state)
{
    AmpEnvelope amps[4];
    AmpEnvelope* lanes[4];
    for (int k = 0; k < 4; ++k)
    {
        prepareAmpEnvelope (amps[k], 48000.0);
        AmpEnvelopeSettings settings;
        settings.attack = 2.0f + (float) k; // stays in its attack for the whole run
        configureAmpEnvelope (amps[k], settings);
        startAmpEnvelope (amps[k], false);
        lanes[k] = &amps[k];
    }
    float levels[4];
    for (auto _ : state)
    {
        stepAmpEnvelopeLanes (lanes, levels);
        benchmark::DoNotOptimize (levels);
    }
    setLaneSampleCounter (state);
}
BENCHMARK (BM_AmpEnvelopeLanes);

// Four-lane envelope configuration on a note start: a voice configures four of these.
void BM_ConfigureEnvelopeCurveChange (benchmark::State& state)
{
    auto envelope = std::make_unique<MultiStageEnvelope>();
    prepareEnvelope (*envelope, 48000.0);
    EnvelopeSettings settings;
    float curve = 0.0f;
    for (auto _ : state)
    {
        // The curve climbs from 0 in steps of 0.01 and, once past 0.9, jumps to -0.9 (0.91 becomes
        // -0.9). Every configuration therefore sees a changed stage-3 curve.
        curve = curve > 0.9f ? -0.9f : curve + 0.01f;
        settings.curve[3] = curve;
        configureEnvelope (*envelope, settings);
        // Reading the rebuilt curve table keeps the configuration work from being optimised away.
        benchmark::DoNotOptimize (envelope->curveTable[3][7]);
    }
}
BENCHMARK (BM_ConfigureEnvelopeCurveChange)->Unit (benchmark::kMicrosecond);
} // namespace
