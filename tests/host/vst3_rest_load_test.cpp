#include "tests/host/vst3_host.h"
#include "tests/support/golden_parameters.h"

#include "bench/processor/heavy_patch_values.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <iostream>

namespace kest::test
{
namespace
{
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
    for (const auto& [id, value] : bench::heavyPatchValues())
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
