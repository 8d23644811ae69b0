#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace kest
{
// The 759 parameters in their fixed order: the order hosts see and the state files store.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
} // namespace kest
