#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>

// A minimal VST3 host around JUCE's hosting code: what a DAW does to scan, load and drive the built bundle.
namespace kest::test
{
juce::String builtBundlePath();
std::optional<juce::PluginDescription> describeBuiltPlugin();
std::unique_ptr<juce::AudioPluginInstance> loadBuiltPlugin (double sampleRate, int blockSize);

// The VST3 wrapper adds parameters of its own (bypass, MIDI controllers); these count only the synth's.
int countOwnParameters (juce::AudioPluginInstance& plugin);
juce::String hostedParameterId (const juce::String& id);
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& id);
} // namespace kest::test
