#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace kest
{
// All the preset manager may ask of the processor it serves: read the parameters, hear them move, and apply a
// state tree. The processor implements it; the presets never see the processor itself.
class PresetHost
{
public:
    // The parameters as a state document tree (a copy).
    virtual juce::ValueTree readParameterState() = 0;

    // Every parameter at its default, in the same form: the Default patch.
    virtual juce::ValueTree readDefaultParameterState() = 0;

    // Registers or removes a listener to parameter changes (called on the thread that moves the parameter).
    virtual void addParameterListener (juce::AudioProcessorListener& listener) = 0;
    virtual void removeParameterListener (juce::AudioProcessorListener& listener) = 0;

    // Applies a loaded preset's tree the way a state is applied (upgraded, the project's theme kept) and returns
    // the state as applied; an invalid tree applies nothing and returns an invalid tree.
    virtual juce::ValueTree applyPresetState (const juce::ValueTree& tree) = 0;

protected:
    ~PresetHost() = default;
};
} // namespace kest
