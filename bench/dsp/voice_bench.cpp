#include "dsp/inlining.h"
#include "dsp/simd/denormals.h"
#include "dsp/voice/voice_render.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

// Voice rendering cost. Each case renders held notes block by block with the processor's per-block work on
// every active voice (routing update, LFO configuration) and reports ns per voice-sample and the share of
// one core needed for real time ("realtime_percent").
namespace
{
using namespace kest;

struct Patch
{
    int voices = 8;
    int oscillators = 4;
    bool unison = true;
    int filterMode1 = filterDiodeLp24;
    int filterMode2 = filterSvfLp12;
    int slots = 8;
    // Notes start one sample apart, as playing leaves them: the voices' control ticks then fall on different
    // samples (together, every voice ticks on the same sample).
    bool staggered = false;
    // Phase modulation from oscillator 1 into 2 and from 2 into 4 (the XY grid): each oscillator then waits for
    // the one that feeds it within the sample.
    bool crossFm = true;
};

struct Engine
{
    double sampleRate;
    std::unique_ptr<WavetableBank> bank = std::make_unique<WavetableBank>();
    std::vector<Voice> voices = std::vector<Voice> (numVoices);
    std::vector<Voice> standIns = std::vector<Voice> (3);
    VoiceRenderOptions options;
    OscillatorSettings oscillators[4];
    EnvelopeSettings envelopes[4];
    AmpEnvelopeSettings amp;
    FilterSettings filters[2];
    LfoSettings lfos[4];
    ModulationSlot slots[16];
    float fm[4] { 0.3f, 0.0f, 0.2f, 0.0f };
    std::vector<float> left, right;

    Engine (double fs, int maxBlock, const Patch& patch) : sampleRate (fs), left ((size_t) maxBlock), right ((size_t) maxBlock)
    {
        if (! patch.crossFm)
            std::fill (std::begin (fm), std::end (fm), 0.0f);
        makeDefaultEnvelopeSettings (envelopes);
        for (int i = 0; i < 4; ++i)
        {
            auto& o = oscillators[i];
            o.enabled = i < patch.oscillators;
            o.carrierWave = i == 0 ? waveSaw : (i == 1 ? waveSquare : waveSine2);
            o.level = 0.5f;
            o.spread = patch.unison ? 0.2f : 0.0f;
            o.octave = i == 3 ? 1 : 0;
            o.filterBalance = 0.25f * (float) i;
            buildWavetable (bank->wavetables[(size_t) i], o, fs);
        }
        filters[0].mode = patch.filterMode1;
        filters[0].cutoff = 1800.0f;
        filters[0].resonance = 3.0f;
        filters[0].env1Amount = 0.25f;
        filters[1].mode = patch.filterMode2;
        filters[1].cutoff = 4000.0f;
        filters[1].env2Amount = 0.1f;
        for (int k = 0; k < 4; ++k)
        {
            lfos[k].freeRun = false;
            lfos[k].rate = 0.5f + (float) k;
            lfos[k].waveform = k == 3 ? lfoRandom : k;
        }
        const ModulationSlot all[8] { { true, modSourceLfo1, modDestCutoff1, 0.2f },
                                      { true, modSourceLfo1 + 1, modDestPitch1 + 1, 0.02f },
                                      { true, modSourceEnv1 + 2, modDestLevel1 + 2, 0.5f },
                                      { true, modSourceEnv1 + 3, modDestResonance1 + 1, 0.2f },
                                      { true, modSourceLfo1 + 2, modDestPan1, 0.3f },
                                      { true, modSourceLfo1 + 3, modDestCutoff1 + 1, 0.1f },
                                      { true, modSourceVelocity, modDestFine1, 0.2f },
                                      { true, modSourceModWheel, modDestSlotAmount1, 0.5f } };
        for (int k = 0; k < patch.slots && k < 8; ++k)
            slots[k] = all[k];

        for (auto& v : voices)
            prepareVoice (v, fs);
        for (auto& v : standIns)
            prepareVoice (v, fs);
        options.standIns = standIns.data();
        for (int v = 0; v < patch.voices; ++v)
        {
            Voice& voice = voices[(size_t) v];
            configureLfos (voice, lfos, 120.0);
            startNote (voice, 48 + 3 * v, 0.8f, oscillators, *bank, fm, envelopes, amp, filters, false, 99u, slots);
            updateModulationRouting (voice, slots);
            applyCrossFm (voice, fm);
            if (patch.staggered)
                render (1, maxBlock);
        }
        render ((int) (0.2 * fs), maxBlock); // past the attacks and the smoothing
    }

    void renderBlock (int n)
    {
        for (auto& v : voices)
            if (v.active)
            {
                updateModulationRouting (v, slots);
                configureLfos (v, lfos, 120.0);
            }
        // Both groups sounding render as a pair, as the processor renders them.
        Voice* groups[2][4];
        bool any[2] {};
        for (int g = 0; g < 2; ++g)
            for (int l = 0; l < 4; ++l)
            {
                groups[g][l] = &voices[(size_t) (g * 4 + l)];
                any[g] = any[g] || groups[g][l]->active;
            }
        if (any[0] && any[1])
            renderVoicePair (groups[0], groups[1], *bank, left.data(), right.data(), n, options, options);
        else
            for (int g = 0; g < 2; ++g)
                if (any[g])
                    renderVoices (groups[g], *bank, left.data(), right.data(), n, options);
    }

    void render (int samples, int block)
    {
        for (int done = 0; done < samples; done += block)
            renderBlock (std::min (block, samples - done));
    }
};

// The timed blocks alone, out of line: a profile reads one timed block's cost from this function's calls.
KEST_NEVER_INLINE void renderTimedBlock (Engine& engine, int block)
{
    engine.renderBlock (block);
}

void runCase (benchmark::State& state, double fs, int block, const Patch& patch)
{
    std::optional<kest::ScopedFlushDenormals> flush;
    flush.emplace();
    Engine engine (fs, block, patch);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        renderTimedBlock (engine, block);
        benchmark::DoNotOptimize (engine.left.data());
    }
    const double ns = std::chrono::duration<double, std::nano> (std::chrono::steady_clock::now() - start).count();
    flush.reset();
    // Plain numbers: wall time per voice-sample in ns, and the share of one core that real time needs, in percent.
    // The machine may be shared: run with --benchmark_repetitions and read the minimum.
    const double samples = (double) state.iterations() * block;
    state.counters["ns_per_voice_sample"] = ns / (samples * patch.voices);
    state.counters["realtime_percent"] = ns / (samples * 1.0e9 / fs) * 100.0;
}

// The heavy voice: 4 oscillators × unison 3, a ladder and an SVF, 4 envelopes, 4 LFOs, 8 slots, and cross-FM
// from oscillator 1 into 2 and from 2 into 4.
void BM_HeavyVoices48k (benchmark::State& state)
{
    Patch patch;
    patch.voices = (int) state.range (0);
    runCase (state, 48000.0, (int) state.range (1), patch);
}
BENCHMARK (BM_HeavyVoices48k)->ArgNames ({ "voices", "block" })->Args ({ 8, 128 })->Args ({ 1, 128 })->Args ({ 4, 128 })
    ->Args ({ 5, 128 })->Args ({ 8, 32 })->Args ({ 8, 1024 })->Unit (benchmark::kMicrosecond);

void BM_HeavyVoicesStaggered48k (benchmark::State& state)
{
    Patch patch;
    patch.staggered = true;
    runCase (state, 48000.0, (int) state.range (0), patch);
}
BENCHMARK (BM_HeavyVoicesStaggered48k)->ArgNames ({ "block" })->Arg (128)->Arg (512)->Unit (benchmark::kMicrosecond);

// The heavy voice as above without the cross-FM between its oscillators.
void BM_HeavyVoicesWithoutCrossFm48k (benchmark::State& state)
{
    Patch patch;
    patch.crossFm = false;
    patch.staggered = state.range (1) != 0;
    patch.voices = (int) state.range (0);
    runCase (state, 48000.0, 128, patch);
}
BENCHMARK (BM_HeavyVoicesWithoutCrossFm48k)->ArgNames ({ "voices", "staggered" })->Args ({ 8, 0 })->Args ({ 8, 1 })
    ->Unit (benchmark::kMicrosecond);

void BM_VoicesBySampleRate (benchmark::State& state)
{
    Patch patch;
    runCase (state, (double) state.range (0), 256, patch);
}
BENCHMARK (BM_VoicesBySampleRate)->ArgNames ({ "fs" })->Arg (44100)->Arg (96000)->Unit (benchmark::kMicrosecond);

void BM_VoicesByLoad (benchmark::State& state)
{
    Patch patch;
    patch.oscillators = (int) state.range (0);
    patch.unison = state.range (1) != 0;
    patch.slots = (int) state.range (2);
    runCase (state, 48000.0, 256, patch);
}
BENCHMARK (BM_VoicesByLoad)->ArgNames ({ "osc", "unison", "slots" })->Args ({ 1, 0, 0 })->Args ({ 4, 0, 0 })
    ->Args ({ 1, 1, 0 })->Args ({ 4, 1, 0 })->Args ({ 2, 0, 2 })->Args ({ 4, 1, 8 })->Unit (benchmark::kMicrosecond);

void BM_VoicesByFilter (benchmark::State& state)
{
    Patch patch;
    patch.filterMode1 = (int) state.range (0);
    patch.filterMode2 = (int) state.range (0);
    runCase (state, 48000.0, 256, patch);
}
BENCHMARK (BM_VoicesByFilter)->ArgNames ({ "mode" })->Arg (filterSvfLp12)->Arg (filterFormantMale)->Arg (filterDiodeLp24)
    ->Arg (filterWaspLp)->Arg (filterTptLp)->Arg (filterLushLp)->Arg (filterHuovilainenLp)->Arg (filterCombPositive)
    ->Arg (filterLushLp24)->Arg (filterDiodeHp24)->Arg (filterFormantFemale)
    ->Unit (benchmark::kMicrosecond);
} // namespace
