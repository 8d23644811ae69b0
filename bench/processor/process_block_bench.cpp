#include "bench/processor/heavy_patch.h"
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
using kest::bench::makeHeavyPatch;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

enum class Patch
{
    idle,      // no voice, effects off
    heavy,     // makeHeavyPatch
    init,      // the parameters' defaults, as a new instance starts
    randomLfo  // the defaults with the third LFO Random: four LFOs running for the whole instance, one of them drawing
};

// What was played before the timed blocks.
enum class Scene
{
    held,     // `notes` notes started and held
    spread,   // eight notes started and every other one let go, so that the four held ones lie in both groups of
              // voices, as playing leaves them
    released, // eight notes played and let go ten seconds before: an instance waiting in a song
    never     // no note since preparation: an instance nobody has played yet
};

// notes: how many of the patch's notes sound in the timed blocks (0 with the idle patch).
void runBlocks (benchmark::State& state, Patch patch, int notes, Scene scene = Scene::held)
{
    const bool spread = scene == Scene::spread;
    auto processor = std::make_unique<KestV2AudioProcessor>();
    const bool heavy = patch == Patch::heavy;
    if (heavy)
        makeHeavyPatch (*processor);
    if (patch == Patch::randomLfo)
        kest::bench::set (*processor, "lfo3_waveform", 3.0f);
    // Prepared after the patch, so the wavetables for it are built here rather than on a message thread.
    processor->setPlayConfigDetails (0, 2, sampleRate, blockSize);
    processor->prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize (256);
    const bool eightStarted = spread || scene == Scene::released;
    if (patch != Patch::idle && patch != Patch::randomLfo && scene != Scene::never)
        for (int v = 0; v < (eightStarted ? 8 : notes); ++v)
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
    if (scene == Scene::released)
    {
        for (int v = 0; v < 8; ++v)
            midi.addEvent (juce::MidiMessage::noteOff (1, 48 + 3 * v), v);
        processor->processBlock (buffer, midi);
        midi.clear();
        for (int i = 0; i < (int) (10.0 * sampleRate / blockSize); ++i)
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
    bool lfosAsNamed = true;
    for (int k = 0; k < kest::lfoCount; ++k)
        lfosAsNamed = lfosAsNamed && (patch != Patch::randomLfo || kest::runsGlobally (engine.globalLfos.settings[k]));
    if (active != notes || ! fullVoices || ! effectsAsNamed || ! lfosAsNamed)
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
void BM_ProcessBlockHeavyFourNotesSpread48k512 (benchmark::State& state) { runBlocks (state, Patch::heavy, 4, Scene::spread); }
BENCHMARK (BM_ProcessBlockHeavyFourNotesSpread48k512)->Unit (benchmark::kMicrosecond);

// The heavy patch ten seconds after its last note was let go, every effect still switched on: what an instance
// waiting in a song costs. The budget is 0.05 % of a core.
void BM_ProcessBlockHeavyIdleAfterRelease48k512 (benchmark::State& state) { runBlocks (state, Patch::heavy, 0, Scene::released); }
BENCHMARK (BM_ProcessBlockHeavyIdleAfterRelease48k512)->Unit (benchmark::kMicrosecond);

// The heavy patch with no note ever played. The budget is 0.05 % of a core.
void BM_ProcessBlockHeavyNeverPlayed48k512 (benchmark::State& state) { runBlocks (state, Patch::heavy, 0, Scene::never); }
BENCHMARK (BM_ProcessBlockHeavyNeverPlayed48k512)->Unit (benchmark::kMicrosecond);

// A new instance's patch with a Random global LFO, no note ever played: the LFOs run on with nothing to hear.
// It should cost what the idle row does.
void BM_ProcessBlockRandomLfoNeverPlayed48k512 (benchmark::State& state) { runBlocks (state, Patch::randomLfo, 0, Scene::never); }
BENCHMARK (BM_ProcessBlockRandomLfoNeverPlayed48k512)->Unit (benchmark::kMicrosecond);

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
