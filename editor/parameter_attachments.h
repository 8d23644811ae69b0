#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// Binding editor controls to parameters by id. A control whose id the tree lacks stays unbound and keeps its
// own range; the editor still opens.
namespace kest
{
using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
using ComboBoxAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;

// Gives the slider the parameter's range (interval and skew included) and binds it: value texts, typed entry,
// the double-click default and the current value all come from the parameter.
std::unique_ptr<SliderAttachment> makeSliderAttachment (juce::AudioProcessorValueTreeState& parameters,
                                                        const juce::String& parameterId, juce::Slider& slider);

std::unique_ptr<SliderAttachment> makeTempoAttachment (juce::AudioProcessorValueTreeState& parameters, juce::Slider& slider);
std::unique_ptr<ButtonAttachment> makeSeriesButtonAttachment (juce::AudioProcessorValueTreeState& parameters, juce::Button& button);
} // namespace kest
