#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// Binding editor controls to parameters by id. A control takes its range (interval and skew) or its choice texts
// from its parameter, never from a copy of its own, and carries the id it was bound to, so every binding can be
// walked and checked (editor/test_probes.h reads it). A control whose id the tree lacks stays unbound; the editor still opens.
namespace kest
{
using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
using ComboBoxAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;

// Gives the slider the parameter's range (interval and skew included) and binds it: value texts, typed entry,
// the double-click default and the current value all come from the parameter.
std::unique_ptr<SliderAttachment> makeSliderAttachment (juce::AudioProcessorValueTreeState& parameters,
                                                        const juce::String& parameterId, juce::Slider& slider);
std::unique_ptr<ButtonAttachment> makeButtonAttachment (juce::AudioProcessorValueTreeState& parameters,
                                                        const juce::String& parameterId, juce::Button& button);
// Fills the box with the parameter's choice texts (item ids 1 ... count) and binds it.
std::unique_ptr<ComboBoxAttachment> makeComboBoxAttachment (juce::AudioProcessorValueTreeState& parameters,
                                                            const juce::String& parameterId, juce::ComboBox& box);
// The same with captions of the box's own, which must name the parameter's choices one for one.
std::unique_ptr<ComboBoxAttachment> makeComboBoxAttachment (juce::AudioProcessorValueTreeState& parameters,
                                                            const juce::String& parameterId, juce::ComboBox& box,
                                                            const juce::StringArray& captions);

// For controls a panel drives by hand (one set of controls showing the selected LFO's parameters): the
// parameter's range, or its choice texts, without a binding. Both mark the control with the id.
void showParameterRange (const juce::AudioProcessorValueTreeState& parameters, const juce::String& parameterId, juce::Slider& slider);
void showParameterChoices (const juce::AudioProcessorValueTreeState& parameters, const juce::String& parameterId, juce::ComboBox& box);
// For a control that shows, for a while, a combination of parameters no single range describes.
void forgetBoundParameter (juce::Component& control);

// A choice parameter's texts; empty for an id the tree lacks or a parameter that is not a choice.
juce::StringArray parameterChoiceTexts (const juce::AudioProcessorValueTreeState& parameters, const juce::String& parameterId);

std::unique_ptr<SliderAttachment> makeTempoAttachment (juce::AudioProcessorValueTreeState& parameters, juce::Slider& slider);
std::unique_ptr<ButtonAttachment> makeSeriesButtonAttachment (juce::AudioProcessorValueTreeState& parameters, juce::Button& button);
} // namespace kest
