#include "tests/host/vst3_host.h"
#include "tests/support/golden_parameters.h"

#include "dsp/voice/modulation_slots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <iostream>
#include <utility>
#include <vector>

namespace kest::test
{
namespace
{
// The benchmarks' heavy patch (8 voices of 4 oscillators in unison 3, a ladder and an SVF, four LFOs, eight
// modulation slots, reverb, delay, crusher, EQ, limiter), as plain values a host sets parameter by parameter.
std::vector<std::pair<juce::String, float>> heavyPatch()
{
    std::vector<std::pair<juce::String, float>> values;
    const float waves[4] = { 2, 3, 1, 4 };
    for (int i = 0; i < 4; ++i)
    {
        const juce::String osc = "osc" + juce::String (i + 1) + "_";
        values.insert (values.end(), { { osc + "enabled", 1.0f }, { osc + "carrierWave", waves[i] }, { osc + "level", 0.5f },
                                       { osc + "spread", 0.2f }, { osc + "filterBalance", 0.25f * (float) i },
                                       { osc + "octave", i == 3 ? 1.0f : 0.0f } });
        const juce::String lfo = "lfo" + juce::String (i + 1) + "_";
        values.insert (values.end(), { { lfo + "freeRun", 0.0f }, { lfo + "rate", 0.5f + (float) i }, { lfo + "waveform", (float) i } });
    }
    values.insert (values.end(), { { "xyFm1", 0.3f }, { "xyFm3", 0.2f }, { "filter1_mode", 12.0f }, { "filter1_cutoff", 1800.0f },
                                   { "filter1_resonance", 3.0f }, { "filter1_env1Amount", 0.25f }, { "filter2_mode", 0.0f },
                                   { "filter2_cutoff", 4000.0f }, { "filter2_env2Amount", 0.1f } });
    const int slots[8][2] = { { modSourceLfo1, modDestCutoff1 + 1 },     { modSourceLfo1 + 1, modDestPitch1 + 2 },
                              { modSourceEnv1 + 2, modDestLevel1 + 3 },  { modSourceEnv1 + 3, modDestResonance1 + 2 },
                              { modSourceLfo1 + 2, modDestPan1 + 1 },    { modSourceLfo1 + 3, modDestCutoff1 + 2 },
                              { modSourceVelocity, modDestFine1 + 1 },    { modSourceModWheel, modDestSlotAmount1 + 1 } };
    const float amounts[8] = { 0.2f, 0.02f, 0.5f, 0.2f, 0.3f, 0.1f, 0.2f, 0.5f };
    for (int s = 0; s < 8; ++s)
    {
        const juce::String slot = "mod" + juce::String (s + 1) + "_";
        values.insert (values.end(), { { slot + "enabled", 1.0f }, { slot + "source", (float) slots[s][0] },
                                       { slot + "destination", (float) slots[s][1] }, { slot + "amount", amounts[s] } });
    }
    values.insert (values.end(), { { "delay1_enabled", 1.0f }, { "delay1_type", 1.0f }, { "delay1_mix", 0.3f },
                                   { "delay2_enabled", 1.0f }, { "delay2_type", 0.0f }, { "delay2_mix", 0.3f },
                                   { "crusher_enabled", 1.0f }, { "crusher_mix", 0.5f }, { "crusher_bits", 10.0f },
                                   { "crusher_rateReduction", 2.0f }, { "eq_enabled", 1.0f }, { "eq1_gain", 3.0f },
                                   { "eq2_gain", -3.0f }, { "limiterEnabled", 1.0f } });
    return values;
}

bool setPlainValue (juce::AudioPluginInstance& plugin, const juce::String& id, float plain)
{
    auto* parameter = findParameter (plugin, id);
    const auto row = std::find_if (goldenParameters().begin(), goldenParameters().end(),
                                   [&] (const GoldenParameter& p) { return p.id == id.toStdString(); });
    if (parameter == nullptr || row == goldenParameters().end())
        return false;
    const juce::NormalisableRange<float> range ((float) row->minValue, (float) row->maxValue, (float) row->step,
                                                row->skew > 0 ? (float) row->skew : 1.0f);
    parameter->setValueNotifyingHost (range.convertTo0to1 (plain));
    return true;
}

double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

// CPU seconds the instance takes for this many 512-sample blocks with no note.
double restingSeconds (juce::AudioPluginInstance& plugin, int blocks)
{
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    const double start = threadSeconds();
    for (int b = 0; b < blocks; ++b)
    {
        buffer.clear();
        plugin.processBlock (buffer, midi);
    }
    return threadSeconds() - start;
}
} // namespace

// A measurement for the closing notes of performance work rather than a check: an instance that has never played
// a note, through the VST3 wrapper, with the heavy patch against the default one, as a share of the audio's own
// duration. Runs only when asked for, with the number of 512-sample blocks per round:
//   KEST_VST3_REST_BLOCKS=20000 kest_host_tests --gtest_filter='Vst3Host.RestLoad*'
TEST (Vst3Host, RestLoadOfTheHeavyPatchAgainstTheDefault)
{
    const int blocks = juce::SystemStats::getEnvironmentVariable ("KEST_VST3_REST_BLOCKS", "0").getIntValue();
    if (blocks <= 0)
        GTEST_SKIP() << "a measurement: set KEST_VST3_REST_BLOCKS";
    auto plain = loadBuiltPlugin (48000.0, 512);
    auto heavy = loadBuiltPlugin (48000.0, 512);
    ASSERT_NE (plain, nullptr);
    ASSERT_NE (heavy, nullptr);
    auto randomLfo = loadBuiltPlugin (48000.0, 512);
    ASSERT_NE (randomLfo, nullptr);
    for (const auto& [id, value] : heavyPatch())
        ASSERT_TRUE (setPlainValue (*heavy, id, value)) << id;
    // The default patch with its third LFO, free-running, on the random waveform: the case that once stepped
    // every sample at rest.
    ASSERT_TRUE (setPlainValue (*randomLfo, "lfo3_waveform", 3.0f));
    restingSeconds (*plain, 200);
    restingSeconds (*heavy, 200);
    restingSeconds (*randomLfo, 200);

    // Rounds in turn, so a machine whose speed drifts drifts for both; the best round of each is quoted.
    const double audioSeconds = blocks * 512.0 / 48000.0;
    double bestPlain = 1.0e9, bestHeavy = 1.0e9, bestRandom = 1.0e9;
    for (int round = 0; round < 5; ++round)
    {
        bestPlain = std::min (bestPlain, restingSeconds (*plain, blocks));
        bestHeavy = std::min (bestHeavy, restingSeconds (*heavy, blocks));
        bestRandom = std::min (bestRandom, restingSeconds (*randomLfo, blocks));
    }
    std::cout << "VST3 at rest, share of the audio's duration: default patch " << juce::String (100.0 * bestPlain / audioSeconds, 3)
              << " %, heavy patch " << juce::String (100.0 * bestHeavy / audioSeconds, 3) << " %, heavy / default "
              << juce::String (bestHeavy / bestPlain, 2) << ", random LFO 3 / default " << juce::String (bestRandom / bestPlain, 2)
              << " (best of 5 rounds of " << blocks << " blocks)" << std::endl;

    // The same instances with a chord held afterwards: the heavy patch has taken its settings when it costs more.
    const auto withChord = [] (juce::AudioPluginInstance& plugin)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer chord;
        for (int note : { 48, 52, 55, 60, 64, 67, 72, 76 })
            chord.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
        plugin.processBlock (buffer, chord);
        return restingSeconds (plugin, 400);
    };
    const double chordPlain = withChord (*plain), chordHeavy = withChord (*heavy);
    std::cout << "with an eight-note chord held, heavy / default " << juce::String (chordHeavy / chordPlain, 2) << std::endl;
    EXPECT_GT (chordHeavy, chordPlain) << "the heavy patch did not take its settings";
    plain->releaseResources();
    heavy->releaseResources();
    randomLfo->releaseResources();
}
} // namespace kest::test
