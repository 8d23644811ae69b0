#include "tests/host/vst3_host.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kest::test
{
namespace
{
void runBlocks (juce::AudioPluginInstance& plugin, int count)
{
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    for (int i = 0; i < count; ++i)
    {
        buffer.clear();
        plugin.processBlock (buffer, midi);
    }
}

// What a DAW does with a project: move controls, save the project, reopen it in a new instance, save again.
TEST (StateRecall, ProjectComesBackExactlyThroughTheVst3Wrapper)
{
    auto original = loadBuiltPlugin (48000.0, 256);
    ASSERT_NE (original, nullptr);

    // Every parameter of ours moves, through the wrapper, to a value off its default: switches, choices,
    // integers, stepped and skewed ranges alike.
    juce::Random random (20261214);
    std::vector<std::pair<juce::String, float>> moved;
    for (auto* parameter : original->getParameters())
    {
        auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter);
        const auto name = parameter->getName (256);
        if (hosted == nullptr || name == "Bypass" || name.startsWith ("MIDI CC "))
            continue;
        // Switches, choices and integers get a value on one of their steps, as a host's own control would send.
        auto value = random.nextFloat();
        if (const auto steps = parameter->getNumSteps(); steps >= 2 && steps < 100000)
            value = static_cast<float> (random.nextInt (steps)) / static_cast<float> (steps - 1);
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (value);
        parameter->endChangeGesture();
        moved.emplace_back (hosted->getParameterID(), 0.0f);
    }
    ASSERT_GT (moved.size(), 700u);
    runBlocks (*original, 2);

    juce::MemoryBlock saved;
    original->getStateInformation (saved);
    ASSERT_GT (saved.getSize(), 1000u);

    // The host's side of the wrapper remembers the values it sent, not the values the parameters took on their
    // steps; giving the instance its own project back makes the host read what the instance really holds.
    original->setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    for (auto& [id, value] : moved)
        for (auto* parameter : original->getParameters())
            if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter); hosted != nullptr && hosted->getParameterID() == id)
                value = parameter->getValue();

    auto reopened = loadBuiltPlugin (48000.0, 256);
    ASSERT_NE (reopened, nullptr);
    reopened->setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    runBlocks (*reopened, 2);

    juce::MemoryBlock savedAgain;
    reopened->getStateInformation (savedAgain);
    EXPECT_EQ (savedAgain.getSize(), saved.getSize());
    EXPECT_TRUE (savedAgain == saved) << "the second save differs from the first";

    int compared = 0;
    for (auto* parameter : reopened->getParameters())
    {
        auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter);
        if (hosted == nullptr)
            continue;
        for (const auto& [id, value] : moved)
            if (id == hosted->getParameterID())
            {
                EXPECT_NEAR (parameter->getValue(), value, 1e-6) << parameter->getName (256);
                ++compared;
            }
    }
    EXPECT_EQ (compared, static_cast<int> (moved.size()));

    original->releaseResources();
    reopened->releaseResources();
}

TEST (StateRecall, DamagedProjectLeavesTheInstanceAsItWas)
{
    auto plugin = loadBuiltPlugin (48000.0, 256);
    ASSERT_NE (plugin, nullptr);
    auto* cutoff = findParameter (*plugin, "filter1_cutoff");
    ASSERT_NE (cutoff, nullptr);
    cutoff->setValueNotifyingHost (0.25f);
    runBlocks (*plugin, 1);

    juce::MemoryBlock saved;
    plugin->getStateInformation (saved);

    // Cut the project in half: the host's own wrapper then fails to read, or hands us a broken document.
    juce::MemoryBlock damaged (saved.getData(), saved.getSize() / 2);
    plugin->setStateInformation (damaged.getData(), static_cast<int> (damaged.getSize()));
    runBlocks (*plugin, 1);
    EXPECT_NEAR (cutoff->getValue(), 0.25f, 1e-6);

    juce::MemoryBlock after;
    plugin->getStateInformation (after);
    EXPECT_TRUE (after == saved);
    plugin->releaseResources();
}
} // namespace
} // namespace kest::test
