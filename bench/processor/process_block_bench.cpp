#include "processor/engine_probe.h"
#include "processor/plugin_processor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

// The whole block callback as a host drives it at 48 kHz with 512-sample blocks: snapshots, event loop,
// voices, effects and the output stage. Reports the share of one core that real time needs
// ("realtime_percent") and how many times faster than real time one block runs ("x_realtime").
// The machine may be shared, so run with --benchmark_repetitions and read the
// minimum.
namespace
{
using kest::KestV2AudioProcessor;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

void set (KestV2AudioProcessor& p, const char* id, float plainValue)
{
    auto* parameter = p.parameters.getParameter (id);
    if (parameter == nullptr)
    {
        std::fprintf (stderr, "process_block_bench: no parameter %s\n", id);
        std::abort();
    }
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

// 8 voices x 4 oscillators x unison 3, a ladder and an SVF, 4 envelopes, 4 per-voice LFOs, 8 modulation
// slots, reverb + delay, crusher, EQ and the limiter.
void makeHeavyPatch (KestV2AudioProcessor& p)
{
    const char* osc[4] = { "osc1_", "osc2_", "osc3_", "osc4_" };
    const float waves[4] = { 2, 3, 1, 4 };
    for (int i = 0; i < 4; ++i)
    {
        const juce::String prefix (osc[i]);
        set (p, (prefix + "enabled").toRawUTF8(), 1.0f);
        set (p, (prefix + "carrierWave").toRawUTF8(), waves[i]);
        set (p, (prefix + "level").toRawUTF8(), 0.5f);
        set (p, (prefix + "spread").toRawUTF8(), 0.2f); // unison 3
        set (p, (prefix + "filterBalance").toRawUTF8(), 0.25f * (float) i);
        set (p, (prefix + "octave").toRawUTF8(), i == 3 ? 1.0f : 0.0f);
    }
    set (p, "xyFm1", 0.3f);
    set (p, "xyFm3", 0.2f);

    set (p, "filter1_mode", 12.0f); // Ladder 24
    set (p, "filter1_cutoff", 1800.0f);
    set (p, "filter1_resonance", 3.0f);
    set (p, "filter1_env1Amount", 0.25f);
    set (p, "filter2_mode", 0.0f);  // SVF LP 12
    set (p, "filter2_cutoff", 4000.0f);
    set (p, "filter2_env2Amount", 0.1f);

    const char* lfo[4] = { "lfo1_", "lfo2_", "lfo3_", "lfo4_" };
    for (int k = 0; k < 4; ++k)
    {
        const juce::String prefix (lfo[k]);
        set (p, (prefix + "freeRun").toRawUTF8(), 0.0f); // one LFO per voice
        set (p, (prefix + "rate").toRawUTF8(), 0.5f + (float) k);
        set (p, (prefix + "waveform").toRawUTF8(), (float) k);
    }

    struct Slot
    {
        int source, destination; // choice indices: destination 0 is "none"
        float amount;
    };
    const Slot slots[8] = { { kest::modSourceLfo1, kest::modDestCutoff1 + 1, 0.2f },
                            { kest::modSourceLfo1 + 1, kest::modDestPitch1 + 2, 0.02f },
                            { kest::modSourceEnv1 + 2, kest::modDestLevel1 + 3, 0.5f },
                            { kest::modSourceEnv1 + 3, kest::modDestResonance1 + 2, 0.2f },
                            { kest::modSourceLfo1 + 2, kest::modDestPan1 + 1, 0.3f },
                            { kest::modSourceLfo1 + 3, kest::modDestCutoff1 + 2, 0.1f },
                            { kest::modSourceVelocity, kest::modDestFine1 + 1, 0.2f },
                            { kest::modSourceModWheel, kest::modDestSlotAmount1 + 1, 0.5f } };
    for (int s = 0; s < 8; ++s)
    {
        const juce::String prefix ("mod" + juce::String (s + 1) + "_");
        set (p, (prefix + "enabled").toRawUTF8(), 1.0f);
        set (p, (prefix + "source").toRawUTF8(), (float) slots[s].source);
        set (p, (prefix + "destination").toRawUTF8(), (float) slots[s].destination);
        set (p, (prefix + "amount").toRawUTF8(), slots[s].amount);
    }

    set (p, "delay1_enabled", 1.0f);
    set (p, "delay1_type", 1.0f); // Reverb
    set (p, "delay1_mix", 0.3f);
    set (p, "delay2_enabled", 1.0f);
    set (p, "delay2_type", 0.0f); // Delay
    set (p, "delay2_mix", 0.3f);
    set (p, "crusher_enabled", 1.0f);
    set (p, "crusher_mix", 0.5f);
    set (p, "crusher_bits", 10.0f);
    set (p, "crusher_rateReduction", 2.0f);
    set (p, "eq_enabled", 1.0f);
    set (p, "eq1_gain", 3.0f);
    set (p, "eq2_gain", -3.0f);
    set (p, "limiterEnabled", 1.0f);
}

enum class Patch
{
    idle,  // no voice, effects off
    heavy, // makeHeavyPatch
    init   // the parameters' defaults, as a new instance starts
};

// notes: how many of the patch's notes are held (0 with the idle patch). spread: eight notes start and every
// other one is let go, so that the four held ones lie in both groups of voices, as playing leaves them.
void runBlocks (benchmark::State& state, Patch patch, int notes, bool spread = false)
{
    auto processor = std::make_unique<KestV2AudioProcessor>();
    const bool heavy = patch == Patch::heavy;
    if (heavy)
        makeHeavyPatch (*processor);
    // Prepared after the patch, so the wavetables for it are built here rather than on a message thread.
    processor->setPlayConfigDetails (0, 2, sampleRate, blockSize);
    processor->prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize (256);
    if (patch != Patch::idle)
        for (int v = 0; v < (spread ? 8 : notes); ++v)
            midi.addEvent (juce::MidiMessage::noteOn (1, 48 + 3 * v, (juce::uint8) 100), v);
    processor->processBlock (buffer, midi);
    midi.clear();
    for (int i = 0; i < (int) (0.25 * sampleRate / blockSize); ++i) // past the attacks and the smoothing
        processor->processBlock (buffer, midi);
    if (spread)
    {
        for (int v = 0; v < 8; v += 2)
            midi.addEvent (juce::MidiMessage::noteOff (1, 48 + 3 * v), v);
        processor->processBlock (buffer, midi);
        midi.clear();
        for (int i = 0; i < (int) (4.0 * sampleRate / blockSize); ++i) // past the releases
            processor->processBlock (buffer, midi);
    }

    // The figures mean something only if the patch is what the name says.
    const auto& engine = kest::EngineProbe::engine (*processor);
    int active = 0;
    bool fullVoices = true;
    for (const auto& v : engine.voices)
    {
        active += v.active ? 1 : 0;
        for (int o = 0; o < 4; ++o)
            fullVoices = fullVoices && (! heavy || ! v.active || v.unisonCount[o] == 3);
        fullVoices = fullVoices
                  && (! heavy || ! v.active || (v.filters[0].mode == kest::filterDiodeLp24 && v.filters[1].mode == kest::filterSvfLp12));
    }
    const bool effectsAsNamed = patch == Patch::init || engine.effects.activeCount == (heavy ? 4 : 0);
    if (active != notes || ! fullVoices || ! effectsAsNamed)
    {
        state.SkipWithError ("the patch is not the one this benchmark is named after");
        return;
    }

    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        processor->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    const double ns = std::chrono::duration<double, std::nano> (std::chrono::steady_clock::now() - start).count();
    const double blockNs = ns / (double) state.iterations();
    const double realTimeNs = blockSize * 1.0e9 / sampleRate;
    state.counters["realtime_percent"] = blockNs / realTimeNs * 100.0;
    state.counters["x_realtime"] = realTimeNs / blockNs;
    state.counters["voices"] = active;
    processor->releaseResources();
}

void BM_ProcessBlockIdle48k512 (benchmark::State& state) { runBlocks (state, Patch::idle, 0); }
BENCHMARK (BM_ProcessBlockIdle48k512)->Unit (benchmark::kMicrosecond);

void BM_ProcessBlockHeavy48k512 (benchmark::State& state) { runBlocks (state, Patch::heavy, 8); }
BENCHMARK (BM_ProcessBlockHeavy48k512)->Unit (benchmark::kMicrosecond);

// Four held notes of the heavy patch in both groups of voices (the others released).
void BM_ProcessBlockHeavyFourNotesSpread48k512 (benchmark::State& state) { runBlocks (state, Patch::heavy, 4, true); }
BENCHMARK (BM_ProcessBlockHeavyFourNotesSpread48k512)->Unit (benchmark::kMicrosecond);

// A single held note of the heavy patch: a melody line, the most common load.
void BM_ProcessBlockHeavyOneNote48k512 (benchmark::State& state) { runBlocks (state, Patch::heavy, 1); }
BENCHMARK (BM_ProcessBlockHeavyOneNote48k512)->Unit (benchmark::kMicrosecond);

// The heavy patch in 64-sample blocks (1.33 ms of audio), for the worst-block benchmarks: untimed blocks to set
// a scene, then one timed block at a time. "realtime_percent" above 100 would mean a dropout at that buffer size.
struct SmallBlocks
{
    static constexpr int size = 64;
    std::unique_ptr<KestV2AudioProcessor> processor = std::make_unique<KestV2AudioProcessor>();
    juce::AudioBuffer<float> buffer { 2, size };
    juce::MidiBuffer midi;
    double ns = 0.0;

    SmallBlocks()
    {
        makeHeavyPatch (*processor);
        processor->setPlayConfigDetails (0, 2, sampleRate, size);
        processor->prepareToPlay (sampleRate, size);
        midi.ensureSize (256);
    }

    // One block with the events in `midi`, then `seconds` of blocks without any.
    void settle (double seconds)
    {
        processor->processBlock (buffer, midi);
        midi.clear();
        for (int i = 0; i < (int) (seconds * sampleRate / size); ++i)
            processor->processBlock (buffer, midi);
    }

    void timedBlock()
    {
        const auto start = std::chrono::steady_clock::now();
        processor->processBlock (buffer, midi);
        ns += std::chrono::duration<double, std::nano> (std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    void report (benchmark::State& state)
    {
        const double blockNs = ns / (double) state.iterations();
        state.counters["realtime_percent"] = blockNs / (size * 1.0e9 / sampleRate) * 100.0;
        state.counters["block_us"] = blockNs / 1000.0;
        processor->releaseResources();
    }

    // Eight notes of the chord on `root` going on or off at the block's first sample.
    void chord (int root, bool on)
    {
        for (int v = 0; v < 8; ++v)
            midi.addEvent (on ? juce::MidiMessage::noteOn (1, root + 3 * v, (juce::uint8) 100) : juce::MidiMessage::noteOff (1, root + 3 * v), 0);
    }
};

// The worst block a player causes: a chord change of the heavy patch, eight notes let go and eight new ones
// started at the block's first sample. Every timed block is such a change.
void BM_ProcessBlockHeavyChordChange48k64 (benchmark::State& state)
{
    SmallBlocks blocks;
    int root = 48;
    const auto change = [&] {
        blocks.midi.clear();
        blocks.chord (root, false);
        root = root == 48 ? 50 : 48;
        blocks.chord (root, true);
    };
    change();
    blocks.settle (0.25);
    for (auto _ : state)
    {
        change();
        blocks.timedBlock();
    }
    blocks.report (state);
}
BENCHMARK (BM_ProcessBlockHeavyChordChange48k64)->Unit (benchmark::kMicrosecond);

// A preset change while playing: every timed block moves every envelope parameter (times, levels, curves and
// loops of all four) between two sets while the heavy patch's eight notes are held (notes:0), or as a chord of
// eight starts in the same block (notes:1).
void BM_ProcessBlockEnvelopeChange48k64 (benchmark::State& state)
{
    const bool chordStarts = state.range (0) != 0;
    SmallBlocks blocks;
    std::vector<juce::AudioProcessorParameter*> envelopeParameters;
    for (auto* parameter : blocks.processor->getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter); ranged != nullptr && ranged->paramID.startsWith ("env"))
            envelopeParameters.push_back (parameter);
    int set = 0;
    const auto change = [&] {
        set = 1 - set;
        for (size_t i = 0; i < envelopeParameters.size(); ++i)
            envelopeParameters[i]->setValueNotifyingHost ((float) ((i * 7 + (size_t) set * 3) % 10) / 9.0f);
    };
    if (! chordStarts)
    {
        blocks.chord (48, true);
        blocks.settle (0.25);
    }
    for (auto _ : state)
    {
        change();
        if (chordStarts)
            blocks.chord (48, true);
        blocks.timedBlock();
        if (chordStarts)
        {
            state.PauseTiming();
            blocks.midi.clear();
            blocks.chord (48, false);
            blocks.settle (0.05);
            state.ResumeTiming();
        }
    }
    blocks.report (state);
}
BENCHMARK (BM_ProcessBlockEnvelopeChange48k64)->ArgNames ({ "notes" })->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);

// Eight held notes of a new instance's patch, as most playing is: far lighter than the heavy patch.
void BM_ProcessBlockInitPatchEightNotes48k512 (benchmark::State& state) { runBlocks (state, Patch::init, 8); }
BENCHMARK (BM_ProcessBlockInitPatchEightNotes48k512)->Unit (benchmark::kMicrosecond);
} // namespace
