/*
 * Scans, loads and prepares the built VST3 bundle the way a DAW would, and matches the synth's
 * string parameter ids to what the hosted instance exposes. describeBuiltPlugin scans the bundle
 * path with JUCE's VST3 format. loadBuiltPlugin turns that description into an instance with no
 * inputs and two outputs, already prepared, so callers can call processBlock at once and later
 * call releaseResources. countOwnParameters and findParameter walk the instance's parameter list:
 * the first skips the wrapper's bypass and MIDI controller entries, and the second matches the
 * hashed id that hostedParameterId derives.
 */
#include "tests/host/vst3_host.h"

namespace kest::test
{
juce::String builtBundlePath()
{
    return juce::File (KEST_VST3_BUNDLE).getFullPathName();
}

std::optional<juce::PluginDescription> describeBuiltPlugin()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, builtBundlePath());
    if (found.isEmpty())
        return std::nullopt;
    // Only the first type found is returned, and an empty scan yields nullopt with no reason
    // given.
    return *found.getFirst();
}

std::unique_ptr<juce::AudioPluginInstance> loadBuiltPlugin (double sampleRate, int blockSize)
{
    const auto description = describeBuiltPlugin();
    if (! description)
        return nullptr;

    juce::VST3PluginFormat format;
    juce::String error;
    auto instance = format.createInstanceFromDescription (*description, sampleRate, blockSize, error);
    // The error text is dropped, so callers see only a null instance.
    if (instance == nullptr)
        return nullptr;

    instance->enableAllBuses();
    instance->setPlayConfigDetails (0, 2, sampleRate, blockSize);
    instance->prepareToPlay (sampleRate, blockSize);
    return instance;
}

static bool isWrapperParameter (juce::AudioProcessorParameter* parameter)
{
    const auto name = parameter->getName (256);
    // Parameters without a hosted id are judged by name alone.
    if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
    {
        const auto id = withId->getParameterID();
        // JUCE's VST3 wrapper publishes its bypass switch and one parameter per MIDI controller and channel.
        return name == "Bypass" || name.startsWith ("MIDI CC ") || id == "Bypass";
    }
    return name == "Bypass" || name.startsWith ("MIDI CC ");
}

int countOwnParameters (juce::AudioPluginInstance& plugin)
{
    int count = 0;
    for (auto* parameter : plugin.getParameters())
        if (! isWrapperParameter (parameter))
            ++count;
    return count;
}

juce::String hostedParameterId (const juce::String& id)
{
    // JUCE's VST3 wrapper publishes each parameter under a 31-bit hash of its string id.
    return juce::String ((juce::uint32) id.hashCode() & 0x7fffffffu);
}

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& id)
{
    const auto hosted = hostedParameterId (id);
    for (auto* parameter : plugin.getParameters())
        if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
            if (withId->getParameterID() == hosted)
                return parameter;
    return nullptr;
}
} // namespace kest::test
