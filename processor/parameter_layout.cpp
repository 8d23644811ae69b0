#include "parameter_layout.h"

namespace kest
{
// Placeholder until the full table lands.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "masterLevel", 1 }, "Master Level",
                                                             juce::NormalisableRange<float> (-60.0f, 6.0f), 0.0f));
    return layout;
}
} // namespace kest
