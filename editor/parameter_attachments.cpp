#include "editor/parameter_attachments.h"

namespace kest
{
std::unique_ptr<SliderAttachment> makeSliderAttachment (juce::AudioProcessorValueTreeState& parameters,
                                                        const juce::String& parameterId, juce::Slider& slider)
{
    // The framework's attachment asserts and binds nothing for an unknown id; leaving the control unbound is
    // the same outcome without the assertion.
    auto* parameter = parameters.getParameter (parameterId);
    if (parameter == nullptr)
        return nullptr;
    const auto& range = parameter->getNormalisableRange();
    slider.setNormalisableRange ({ (double) range.start, (double) range.end, (double) range.interval,
                                   (double) range.skew, range.symmetricSkew });
    return std::make_unique<SliderAttachment> (parameters, parameterId, slider);
}

std::unique_ptr<SliderAttachment> makeTempoAttachment (juce::AudioProcessorValueTreeState& parameters, juce::Slider& slider)
{
    return makeSliderAttachment (parameters, "standaloneTempo", slider);
}

std::unique_ptr<ButtonAttachment> makeSeriesButtonAttachment (juce::AudioProcessorValueTreeState& parameters, juce::Button& button)
{
    if (parameters.getParameter ("filterRoutingSeries") == nullptr)
        return nullptr;
    return std::make_unique<ButtonAttachment> (parameters, "filterRoutingSeries", button);
}
} // namespace kest
