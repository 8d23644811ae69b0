#include "processor/plugin_processor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

// The message loop's one step, declared by JUCE for every platform but in its headers only where modal loops are
// permitted (they are not here).
namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

// Parameter bursts as a host sends them when it loads a project or a program: a 64-sample
// block at 48 kHz (1.33 ms of audio) that carries a change of every one of the 759 parameters, between two full
// random sets, while eight notes sound. The target: the host's setting of the values and the block together cost
// at most 0.5 ms ("burst_us"), and one changed parameter costs at most a few hundred nanoseconds beyond the block
// ("change_ns", the mean over every parameter of a block with that one change less the same block without).
// The message thread's wavetable builds run untimed between the blocks, as a host's message thread would; the
// adoption of a built bank falls into the next timed block, as it does in a host.
namespace
{
using kest::KestV2AudioProcessor;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 64;

// Two full parameter sets from a seed: a third of the values at an end of their range. The first oscillator and the
// amplitude's sustain stay audible and the limiter on, so that the eight notes sound in both sets.
std::vector<float> randomSet (KestV2AudioProcessor& p, int seed)
{
    juce::Random random (seed);
    std::vector<float> values;
    for (auto* parameter : p.getParameters())
    {
        const float u = random.nextFloat();
        float value = u < 0.17f ? 0.0f : (u < 0.34f ? 1.0f : random.nextFloat());
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
        {
            const auto& id = ranged->paramID;
            if (id == "osc1_enabled" || id == "limiterEnabled")
                value = 1.0f;
            else if (id == "amp_sustain" || id == "osc1_level")
                value = 0.5f + 0.5f * random.nextFloat();
            else if (id == "tracker_enabled")
                value = 0.0f;
        }
        values.push_back (value);
    }
    return values;
}

struct BurstRig
{
    std::unique_ptr<KestV2AudioProcessor> processor = std::make_unique<KestV2AudioProcessor>();
    juce::Array<juce::AudioProcessorParameter*> parameters = processor->getParameters();
    std::vector<float> sets[2];
    juce::AudioBuffer<float> buffer { 2, blockSize };
    juce::MidiBuffer midi;

    BurstRig()
    {
        sets[0] = randomSet (*processor, 11);
        sets[1] = randomSet (*processor, 12);
        apply (0);
        processor->setPlayConfigDetails (0, 2, sampleRate, blockSize);
        processor->prepareToPlay (sampleRate, blockSize);
        midi.ensureSize (256);
        for (int v = 0; v < 8; ++v)
            midi.addEvent (juce::MidiMessage::noteOn (1, 48 + 3 * v, (juce::uint8) 100), 0);
        processor->processBlock (buffer, midi);
        midi.clear();
        for (int i = 0; i < (int) (0.1 * sampleRate / blockSize); ++i)
            processor->processBlock (buffer, midi);
        runMessageThread();
    }

    void apply (int set)
    {
        const auto& values = sets[set];
        for (int i = 0; i < parameters.size(); ++i)
            parameters[i]->setValueNotifyingHost (values[(size_t) i]);
    }

    // The host's message thread: the wavetable build the last block asked for, if any.
    void runMessageThread()
    {
        if (processor->isUpdatePending())
            processor->handleUpdateNowIfNeeded();
        while (juce::dispatchNextMessageOnSystemQueue (true))
        {
        }
    }

    double timedBlock()
    {
        const auto start = std::chrono::steady_clock::now();
        processor->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        return std::chrono::duration<double, std::nano> (std::chrono::steady_clock::now() - start).count();
    }
};

// Every parameter moves before each timed block: the host's 759 calls and the block, timed together.
void BM_ParameterBurstAll759Block64At48k (benchmark::State& state)
{
    BurstRig rig;
    int set = 0;
    double totalNs = 0.0, worstNs = 0.0;
    for (auto _ : state)
    {
        set = 1 - set;
        const auto start = std::chrono::steady_clock::now();
        rig.apply (set);
        rig.processor->processBlock (rig.buffer, rig.midi);
        benchmark::DoNotOptimize (rig.buffer.getReadPointer (0));
        const double ns = std::chrono::duration<double, std::nano> (std::chrono::steady_clock::now() - start).count();
        totalNs += ns;
        worstNs = std::max (worstNs, ns);
        state.PauseTiming();
        rig.runMessageThread();
        state.ResumeTiming();
    }
    state.counters["burst_us"] = totalNs / (double) state.iterations() / 1000.0;
    state.counters["worst_us"] = worstNs / 1000.0;
    state.counters["block_share_percent"] = totalNs / (double) state.iterations() / (blockSize * 1.0e9 / sampleRate) * 100.0;
}
BENCHMARK (BM_ParameterBurstAll759Block64At48k)->Unit (benchmark::kMicrosecond)->Iterations (400);

// One parameter moves before each timed block, in turn through all 759 (each back and forth between its two
// values), against the same blocks with no change between them.
void BM_ParameterSingleChangeBlock64At48k (benchmark::State& state)
{
    BurstRig rig;
    // range(0) 1: only the tracker's cells (320 parameters no block reads while the tracker is off, so what a change
    // costs there is the road of a change alone: the host's call, the snapshot's comparison).
    if (state.range (0) == 1)
    {
        juce::Array<juce::AudioProcessorParameter*> cells;
        std::vector<float> cellSets[2];
        for (int i = 0; i < rig.parameters.size(); ++i)
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (rig.parameters[i]); ranged->paramID.startsWith ("tracker_s"))
            {
                cells.add (rig.parameters[i]);
                cellSets[0].push_back (rig.sets[0][(size_t) i]);
                cellSets[1].push_back (rig.sets[1][(size_t) i]);
            }
        rig.parameters = cells;
        rig.sets[0] = cellSets[0];
        rig.sets[1] = cellSets[1];
    }
    double changedNs = 0.0, unchangedNs = 0.0;
    long changed = 0, unchanged = 0;
    int index = 0, set = 0;
    for (auto _ : state)
    {
        // The two timed blocks follow the same untimed work, so that they differ in the one change only.
        state.PauseTiming();
        rig.runMessageThread();
        state.ResumeTiming();
        unchangedNs += rig.timedBlock();
        ++unchanged;
        state.PauseTiming();
        rig.runMessageThread();
        state.ResumeTiming();
        auto* parameter = rig.parameters[index];
        const auto start = std::chrono::steady_clock::now();
        parameter->setValueNotifyingHost (rig.sets[set][(size_t) index]);
        rig.processor->processBlock (rig.buffer, rig.midi);
        benchmark::DoNotOptimize (rig.buffer.getReadPointer (0));
        changedNs += std::chrono::duration<double, std::nano> (std::chrono::steady_clock::now() - start).count();
        ++changed;
        if (++index == rig.parameters.size())
        {
            index = 0;
            set = 1 - set;
        }
    }
    state.counters["block_us"] = unchangedNs / (double) unchanged / 1000.0;
    state.counters["change_ns"] = changedNs / (double) changed - unchangedNs / (double) unchanged;
}
BENCHMARK (BM_ParameterSingleChangeBlock64At48k)->ArgNames ({ "cellsOnly" })->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond)->Iterations (759 * 16);
} // namespace

namespace
{
// The host's side of a change alone: the value set, as the VST3 wrapper does it, with no block after it.
void BM_ParameterSetValueOnly (benchmark::State& state)
{
    BurstRig rig;
    int index = 0, set = 0;
    for (auto _ : state)
    {
        rig.parameters[index]->setValueNotifyingHost (rig.sets[set][(size_t) index]);
        if (++index == rig.parameters.size())
        {
            index = 0;
            set = 1 - set;
        }
    }
}
BENCHMARK (BM_ParameterSetValueOnly)->Unit (benchmark::kNanosecond);
} // namespace
